/* The VM test runner: process 1 of a test boot.  Runs every program in
 * /bin that starts with "t_", each in its own child, reaps every child and
 * orphan, reports TAP on the console and ends the run with reboot(2). */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

static int run_one(const char *path)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		char *argv[] = { (char *)path, NULL };
		execv(path, argv);
		_exit(127);
	}
	int status = 0;
	for (;;) {
		pid_t w = wait(&status);
		if (w == pid)
			break;
		if (w < 0)
			return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(void)
{
	int n = 0, failed = 0;
	DIR *d = opendir("/bin");
	struct dirent *e;

	setvbuf(stdout, NULL, _IONBF, 0);
	while (d && (e = readdir(d))) {
		char path[256];
		if (strncmp(e->d_name, "t_", 2))
			continue;
		snprintf(path, sizeof(path), "/bin/%s", e->d_name);
		int rc = run_one(path);
		n++;
		if (rc) {
			failed++;
			printf("not ok %d %s (status %d)\n", n, e->d_name, rc);
		} else {
			printf("ok %d %s\n", n, e->d_name);
		}
	}
	printf("1..%d\n", n);
	sync();
	reboot(RB_AUTOBOOT);
	return failed != 0;
}
