/* The 32-bit ioctl translators on a recording device: loads
 * /lib/modules/ioctlrec.ko and runs /bin/ioctlrec_ia32 with /dev/ioctlrec
 * as its descriptor 3. */
#define _GNU_SOURCE
#include "tap.h"
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int fd, status = -1;
	long r;
	pid_t pid;

	tap_start(argv[0]);
	fd = open("/lib/modules/ioctlrec.ko", O_RDONLY);
	r = fd >= 0 ? syscall(SYS_finit_module, fd, "", 0) : -1;
	check(r == 0, "the recording device loads", "errno %d", errno);
	if (fd >= 0)
		close(fd);
	fd = open("/dev/ioctlrec", O_RDWR);
	check(fd >= 0, "/dev/ioctlrec opens", "errno %d", errno);
	pid = fork();
	if (pid == 0) {
		if (fd < 0 || dup2(fd, 3) != 3)
			_exit(126);
		execl("/bin/ioctlrec_ia32", "ioctlrec_ia32", (char *)NULL);
		_exit(127);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the 32-bit translators",
	      "status %#x (the program's lines above)", status);
	if (fd >= 0)
		close(fd);
	check(syscall(SYS_delete_module, "ioctlrec", O_NONBLOCK) == 0, "the device unloads",
	      "errno %d", errno);
	return tap_end();
}
