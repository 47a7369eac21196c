/* Module requests through a user-mode helper: kernel.modprobe set to a
 * recording program, requests from a file system type lookup and from the
 * misc core, the name limit, and an empty loader path. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"

#define MODPROBE "/proc/sys/kernel/modprobe"
#define LOG "/umh_record.log"

static char logbuf[4096];

/* The lines recorded since the last call. */
static const char *new_records(void)
{
	static size_t seen;
	int n = read_text(LOG, logbuf, sizeof(logbuf));

	if (n < 0)
		n = 0;
	const char *s = (size_t)n >= seen ? logbuf + seen : "";
	seen = (size_t)n;
	return s;
}

static void set_recorder(const char *file, const char *value)
{
	if (!value) {
		unlink(file);
		return;
	}
	int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);

	if (fd >= 0) {
		write(fd, value, strlen(value));
		close(fd);
	}
}

static int mount_type(const char *type)
{
	mkdir("/umh_mnt", 0755);
	return mount("none", "/umh_mnt", type, 0, NULL) ? errno : 0;
}

int main(int argc, char **argv)
{
	char saved[256], name[64];
	int n, fd;

	tap_start(argv[0]);
	unlink(LOG);
	n = read_text(MODPROBE, saved, sizeof(saved));
	check(n > 0 && !strcmp(saved, "/sbin/modprobe\n"), "modprobe_default", "%d '%s'", n, saved);
	n = (int)write_text(MODPROBE, "/bin/umh_record\n");
	check(n > 0, "modprobe_set", "write: %d", n);
	new_records();

	n = mount_type("nosuchfs");
	const char *rec = new_records();
	check(n == ENODEV, "unknown_fs_enodev", "mount: %d", n);
	check(!strcmp(rec, "/bin/umh_record -q -- fs-nosuchfs\n"), "unknown_fs_runs_modprobe",
	      "recorded '%s'", rec);

	/* A misc minor nobody provides asks for its module, then fails. */
	unlink("/umh_misc200");
	if (mknod("/umh_misc200", S_IFCHR | 0600, makedev(10, 200))) {
		fd = -1;
		n = errno;
	} else {
		fd = open("/umh_misc200", O_RDONLY);
		n = fd < 0 ? errno : 0;
		if (fd >= 0)
			close(fd);
	}
	rec = new_records();
	check(fd < 0 && n == ENODEV, "misc_missing_enodev", "open: %d errno %d", fd, n);
	check(!strcmp(rec, "/bin/umh_record -q -- char-major-10-200\n"),
	      "misc_missing_runs_modprobe", "recorded '%s'", rec);
	unlink("/umh_misc200");

	/* "fs-" and 52 characters make 55: accepted; one more is too long
	 * and starts nothing. */
	memset(name, 'x', 52);
	name[52] = 0;
	n = mount_type(name);
	rec = new_records();
	check(n == ENODEV && strlen(rec) == strlen("/bin/umh_record -q -- fs-") + 53,
	      "name_55_runs", "mount %d recorded '%s'", n, rec);
	strcat(name, "y");
	n = mount_type(name);
	rec = new_records();
	check(n == ENODEV && !*rec, "name_56_starts_nothing", "mount %d recorded '%s'", n, rec);

	/* A loader's non-zero exit status reaches the caller: the character
	 * device layer then asks for the whole major as well. */
	set_recorder("/umh_record.exit", "1");
	unlink("/umh_chr");
	if (mknod("/umh_chr", S_IFCHR | 0600, makedev(240, 3)) == 0) {
		fd = open("/umh_chr", O_RDONLY);
		n = fd < 0 ? errno : 0;
		if (fd >= 0)
			close(fd);
	} else {
		fd = -1;
		n = -errno;
	}
	rec = new_records();
	check(fd < 0 && !strcmp(rec, "/bin/umh_record -q -- char-major-240-3\n"
				     "/bin/umh_record -q -- char-major-240\n"),
	      "exit_status_returned", "open %d errno %d recorded '%s'", fd, n, rec);
	set_recorder("/umh_record.exit", NULL);
	unlink("/umh_chr");

	/* A killed waiter returns while the loader is still held; the
	 * loader runs on and finishes once let go.  The kill comes when the
	 * loader runs and the waiter sleeps for it. */
	unlink("/umh_record.held");
	set_recorder("/umh_record.hold", "1");
	pid_t pid = fork();

	if (pid == 0) {
		mount_type("slowfs");
		_exit(0);
	}
	int held = WAIT_FOR(access("/umh_record.held", F_OK) == 0) && wait_asleep(pid, 0);
	kill(pid, SIGKILL);
	int status = 0;
	int reaped = WAIT_FOR(waitpid(pid, &status, WNOHANG) == pid);

	rec = new_records();
	check(held && reaped && WIFSIGNALED(status) && !*rec, "killed_waiter_returns",
	      "held %d reaped %d status %#x, recorded '%s'", held, reaped, status, rec);
	set_recorder("/umh_record.hold", NULL);
	if (!reaped)
		waitpid(pid, &status, 0);
	WAIT_FOR(*(rec = new_records()));
	check(!strcmp(rec, "/bin/umh_record -q -- fs-slowfs\n"), "helper_outlives_waiter",
	      "recorded '%s'", rec);
	unlink("/umh_record.held");

	/* An empty path switches requests off. */
	n = (int)write_text(MODPROBE, "\n");
	check(n > 0, "modprobe_clear", "write: %d", n);
	n = mount_type("nosuchfs");
	rec = new_records();
	check(n == ENODEV && !*rec, "empty_path_starts_nothing", "mount %d recorded '%s'", n, rec);

	n = (int)write_text(MODPROBE, saved);
	check(n > 0, "modprobe_restore", "write: %d", n);
	rmdir("/umh_mnt");
	unlink(LOG);
	return tap_end();
}
