/* The power/ directory of a device as a program sees it: the runtime-PM
 * state files, the control switch (root only) and the autosuspend delay
 * of a device that does not use autosuspend; the wake-up switch of the
 * serial port's terminal, which may wake the system. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define PWR "/sys/devices/platform/serial8250/power"
#define TTY_PWR "/sys/class/tty/ttyS0/power"
#define DBG "/sys/kernel/debug"

/* What a write of text to path gives a non-root user: 0 for EACCES. */
static int write_as_nobody(const char *path, const char *text)
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(2);
		_exit(write_text(path, text) == -EACCES ? 0 : 1);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static void check_in(const char *dir, const char *name, const char *want)
{
	char path[128], buf[64];
	int n;

	snprintf(path, sizeof(path), "%s/%s", dir, name);
	n = read_text(path, buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, want), name, "read %d: '%s'", n, n > 0 ? buf : "");
}

static void check_file(const char *name, const char *want)
{
	check_in(PWR, name, want);
}

/* Whether debugfs lists a wakeup source named name. */
static int source_listed(const char *name)
{
	static char buf[16384];
	char line[64];
	int n = read_text(DBG "/wakeup_sources", buf, sizeof(buf));

	snprintf(line, sizeof(line), "\n%-12s\t", name);
	return n > 0 && strstr(buf, line) != NULL;
}

/* ttyS0 may wake the system: its switch makes and drops its source. */
static void check_wakeup(void)
{
	static const char *const stats[] = {
		"wakeup_count", "wakeup_active_count", "wakeup_abort_count",
		"wakeup_expire_count", "wakeup_active", "wakeup_total_time_ms",
		"wakeup_max_time_ms", "wakeup_last_time_ms",
	};
	char path[128];
	struct stat st;
	int mounted = mount("debugfs", DBG, "debugfs", 0, NULL) == 0;
	/* Mounted already (EBUSY) by a program before this one will do. */
	int debugfs = mounted || errno == EBUSY;
	long r;

	/* The source list is read there: without it the source checks fail. */
	check(debugfs, "debugfs_mounts", "mount: %s", strerror(errno));

	check(stat(TTY_PWR "/wakeup", &st) == 0 && (st.st_mode & 0777) == 0644, "wakeup_mode",
	      "mode %o", st.st_mode & 0777);
	check(stat(PWR "/wakeup", &st) < 0 && errno == ENOENT, "wakeup_needs_capability",
	      "serial8250 has a wakeup file");
	check(stat(PWR "/pm_qos_resume_latency_us", &st) < 0 && errno == ENOENT,
	      "no_latency_limit_unexposed", "serial8250 shows a latency limit");
	check_in(TTY_PWR, "wakeup", "disabled\n");
	/* No source: every statistic is an empty line. */
	for (unsigned i = 0; i < sizeof(stats) / sizeof(stats[0]); i++) {
		snprintf(path, sizeof(path), TTY_PWR "/%s", stats[i]);
		check(stat(path, &st) == 0 && (st.st_mode & 0777) == 0444, "wakeup_stat_mode",
		      "%s: mode %o", stats[i], st.st_mode & 0777);
		check_in(TTY_PWR, stats[i], "\n");
	}

	r = write_text(TTY_PWR "/wakeup", "enabled");
	check(r == 7, "wakeup_enable", "write %ld", r);
	check_in(TTY_PWR, "wakeup", "enabled\n");
	check_in(TTY_PWR, "wakeup_count", "0\n");
	check_in(TTY_PWR, "wakeup_active", "0\n");
	check(debugfs && source_listed("ttyS0"), "wakeup_source_listed", "no ttyS0 line");

	r = write_text(TTY_PWR "/wakeup", "on");
	check(r == -EINVAL, "wakeup_bad_word", "write %ld", r);
	check(write_as_nobody(TTY_PWR "/wakeup", "disabled") == 0, "wakeup_nonroot_eacces",
	      "not EACCES");
	check_in(TTY_PWR, "wakeup", "enabled\n");
	r = write_text(TTY_PWR "/wakeup", "disabled\n");
	check(r == 9, "wakeup_disable", "write %ld", r);
	check_in(TTY_PWR, "wakeup", "disabled\n");
	check_in(TTY_PWR, "wakeup_count", "\n");
	check(debugfs && !source_listed("ttyS0"), "wakeup_source_gone", "ttyS0 still listed");
	if (mounted)
		umount(DBG);
}

int main(int argc, char **argv)
{
	/* What a write gives (the byte count or -errno), and what control
	 * reads afterwards. */
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} control_writes[] = {
		{ "on", 2, "on\n" },
		{ "auto\n", 5, "auto\n" },
		{ "on\n\n", 4, "on\n" },
		{ "auto\n\n", 6, "auto\n" },
		{ "autox", -EINVAL, "auto\n" },
	};
	char buf[64];
	struct stat st;
	long r;
	int n;

	tap_start(argv[0]);
	check(stat(PWR, &st) == 0 && S_ISDIR(st.st_mode), "power_dir", "no directory");
	check(stat(PWR "/control", &st) == 0 && (st.st_mode & 0777) == 0644, "control_mode",
	      "mode %o", st.st_mode & 0777);
	check_file("control", "auto\n");
	check_file("runtime_status", "unsupported\n");
	check_file("runtime_enabled", "disabled\n");
	check_file("runtime_usage", "0\n");
	check_file("runtime_active_kids", "0\n");
	check_file("async", "disabled\n");
	check_file("runtime_active_time", "0\n");

	for (unsigned i = 0; i < sizeof(control_writes) / sizeof(control_writes[0]); i++) {
		r = write_text(PWR "/control", control_writes[i].text);
		n = read_text(PWR "/control", buf, sizeof(buf));
		check(r == control_writes[i].ret && n > 0 && !strcmp(buf, control_writes[i].after),
		      "control_write", "'%s': %ld, then '%s'", control_writes[i].text, r, buf);
	}
	/* Forbidding takes a usage reference while the switch is "on". */
	write_text(PWR "/control", "on");
	check_file("runtime_usage", "1\n");
	check_file("runtime_enabled", "disabled & forbidden\n");
	write_text(PWR "/control", "auto");
	check_file("runtime_usage", "0\n");

	check(write_as_nobody(PWR "/control", "on") == 0, "control_nonroot_eacces", "not EACCES");
	check_file("control", "auto\n");

	n = read_text(PWR "/autosuspend_delay_ms", buf, sizeof(buf));
	check(n == -EIO, "autosuspend_unused_read", "read %d", n);
	r = write_text(PWR "/autosuspend_delay_ms", "4294967296");
	check(r == -EIO, "autosuspend_unused_write", "write %ld", r);

	r = write_text(PWR "/async", "enabled\n");
	check(r == 8, "async_enable", "write %ld", r);
	check_file("async", "enabled\n");
	r = write_text(PWR "/async", "enabledx");
	check(r == -EINVAL, "async_bad_word", "write %ld", r);
	write_text(PWR "/async", "disabled");
	check_file("async", "disabled\n");

	check_wakeup();
	return tap_end();
}
