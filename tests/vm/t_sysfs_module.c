/* /sys/module as programs see it: the image's own parameters grouped by
 * module with the modes they were declared with, readable by anyone,
 * writable by root only where the mode allows. */
#include "tap.h"
#include "read_text.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define PRINTK "/sys/module/printk/parameters/"

/* In a child with user 65534: the errno of opening path for writing. */
static int other_user_write_errno(const char *path)
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(200);
		int fd = open(path, O_WRONLY);
		_exit(fd >= 0 ? 0 : errno);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

int main(int argc, char **argv)
{
	struct stat st = { 0 };
	char buf[64], old[64];
	int r;

	tap_start(argv[0]);

	/* Each built-in module is a directory with its "uevent" file. */
	check(stat("/sys/module/printk", &st) == 0 && S_ISDIR(st.st_mode), "printk_directory",
	      "stat: %s", strerror(errno));
	check(stat("/sys/module/printk/uevent", &st) == 0 && (st.st_mode & 07777) == 0200,
	      "uevent_write_only", "mode %o", st.st_mode);

	/* A bool parameter of mode 0644. */
	check(stat(PRINTK "time", &st) == 0 && st.st_mode == (S_IFREG | 0644), "time_mode_0644",
	      "mode %o (%s)", st.st_mode, strerror(errno));
	r = read_text(PRINTK "time", old, sizeof(old));
	check(r == 2 && (old[0] == 'Y' || old[0] == 'N') && old[1] == '\n', "time_reads_Y_or_N",
	      "read %d: \"%s\"", r, r > 0 ? old : "");

	/* Root writes it; the value reads back; then the old one again. */
	const char *flip = old[0] == 'Y' ? "N" : "Y";
	long w = write_text(PRINTK "time", flip);
	r = read_text(PRINTK "time", buf, sizeof(buf));
	check(w == 1 && r == 2 && buf[0] == flip[0], "root_writes", "write %ld, reads \"%s\"", w,
	      r > 0 ? buf : "");
	w = write_text(PRINTK "time", old[0] == 'Y' ? "1\n" : "0\n");
	r = read_text(PRINTK "time", buf, sizeof(buf));
	check(w == 2 && r == 2 && buf[0] == old[0], "root_writes_back", "write %ld, reads \"%s\"", w,
	      r > 0 ? buf : "");
	w = write_text(PRINTK "time", "maybe");
	check(w == -EINVAL, "bad_value_einval", "write %ld", w);

	r = other_user_write_errno(PRINTK "time");
	check(r == EACCES, "non_root_eacces", "child said %d", r);

	/* Names without a module go under "kernel"; files list under
	 * parameters/ only for parameters with a mode. */
	check(stat("/sys/module/kernel", &st) != 0 || S_ISDIR(st.st_mode), "kernel_dir_is_dir",
	      "mode %o", st.st_mode);
	DIR *d = opendir("/sys/module/printk/parameters");
	int n = 0, has_time = 0;
	if (d) {
		struct dirent *e;
		while ((e = readdir(d)))
			if (e->d_name[0] != '.') {
				n++;
				has_time |= !strcmp(e->d_name, "time");
			}
		closedir(d);
	}
	check(n >= 3 && has_time, "printk_parameters_listed", "%d entries, time %d", n, has_time);

	return tap_end();
}
