/* Backing devices as a program sees them: the test module's device under
 * /sys/class/bdi with its read-ahead and ratio files, its debugfs
 * statistics, and the automatic name suffix that counts registrations. */
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MODPATH "/lib/modules/wbtestfs.ko"
#define DBG "/sys/kernel/debug"

static long load(void)
{
	int fd = open(MODPATH, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, "", 0) ? -errno : 0;
	close(fd);
	return r;
}

static long unload(void)
{
	return syscall(SYS_delete_module, "wbtestfs", O_NONBLOCK) ? -errno : 0;
}

/* The value on the line that starts with key, or -1. */
static long stat_value(const char *text, const char *key)
{
	const char *p = strstr(text, key);

	if (!p)
		return -1;
	p += strlen(key);
	return strtol(p, NULL, 16);
}

static void ratio_files(const char *dir)
{
	static const struct {
		const char *file, *value;
		long want;
		const char *name;
	} cases[] = {
		{ "read_ahead_kb", "7", 1, "read_ahead_kb takes a number of KiB" },
		{ "max_ratio", "101", -EINVAL, "max_ratio above 100 is refused" },
		{ "max_ratio", "30", 2, "max_ratio 30 is taken" },
		{ "min_ratio", "40", -EINVAL, "min_ratio above max_ratio is refused" },
		{ "min_ratio", "30", 2, "min_ratio equal to max_ratio is taken" },
		{ "max_ratio", "29", -EINVAL, "max_ratio below min_ratio is refused" },
		{ "max_ratio", "100", 3, "max_ratio back to 100" },
		{ "min_ratio", "100", -EINVAL, "minimum ratios may not add up to 100" },
		{ "min_ratio", "99", 2, "a minimum ratio of 99 fits" },
		{ "min_ratio", "0", 1, "min_ratio back to 0" },
		{ "min_ratio", "x", -EINVAL, "a min_ratio that is no number is refused" },
	};
	char path[256], buf[64];

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r;

		snprintf(path, sizeof(path), "%s/%s", dir, cases[i].file);
		r = write_text(path, cases[i].value);
		check(r == cases[i].want, cases[i].name, "writing %s to %s gave %ld", cases[i].value,
		      cases[i].file, r);
	}
	snprintf(path, sizeof(path), "%s/read_ahead_kb", dir);
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "4\n"),
	      "7 KiB of read-ahead is one page, read back as 4", "read \"%s\"", buf);
	snprintf(path, sizeof(path), "%s/max_ratio", dir);
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "100\n"), "max_ratio reads back",
	      "read \"%s\"", buf);
	snprintf(path, sizeof(path), "%s/min_ratio", dir);
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "0\n"), "min_ratio reads back",
	      "read \"%s\"", buf);
	snprintf(path, sizeof(path), "%s/stable_pages_required", dir);
	check(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, "0\n"),
	      "stable_pages_required is 0 on a device that does not ask for it", "read \"%s\"", buf);
	check(write_text(path, "1") == -EACCES, "stable_pages_required cannot be written",
	      "not refused");
}

static void stats_file(const char *name)
{
	char path[256], text[2048];
	int mounted = !mkdir(DBG, 0755) || errno == EEXIST;

	mounted = mounted && (!mount("debugfs", DBG, "debugfs", 0, NULL) || errno == EBUSY);
	if (!mounted) {
		skip("debugfs statistics", "debugfs cannot be mounted (%d)", errno);
		return;
	}
	snprintf(path, sizeof(path), DBG "/bdi/%s/stats", name);
	if (read_text(path, text, sizeof(text)) <= 0) {
		check(0, "bdi/<device>/stats exists", "cannot read %s", path);
		return;
	}
	check(strstr(text, "BdiWriteback:       ") == text && strstr(text, " kB\nBdiReclaimable:"),
	      "stats starts with the writeback line", "got:\n%s", text);
	check(stat_value(text, "\nb_dirty:") == 0 && stat_value(text, "\nb_io:") == 0 &&
		      stat_value(text, "\nb_more_io:") == 0 && stat_value(text, "\nb_dirty_time:") == 0,
	      "an idle device has no inode on any list", "got:\n%s", text);
	check(stat_value(text, "\nbdi_list:") == 1, "a registered device is on the device list",
	      "got:\n%s", text);
	check((stat_value(text, "\nstate:") & 1) == 1, "the root context of a registered device accepts work",
	      "got:\n%s", text);
	check(strstr(text, "BdiWriteBandwidth:      102400 kBps\n") != NULL,
	      "a new device starts at 100 MiB/s", "got:\n%s", text);
}

/* The value of a decimal "Key:   N kB" line, or -1. */
static long kb_value(const char *text, const char *key)
{
	const char *p = strstr(text, key);

	return p ? strtol(p + strlen(key), NULL, 10) : -1;
}

/* The dirty-limit settings act: a byte limit replaces the ratio, and the
 * device's statistics show the thresholds they give. */
static void dirty_limits(const char *name)
{
	char path[256], text[2048], buf[64];

	check(write_text("/proc/sys/vm/dirty_bytes", "10000000") == 8,
	      "dirty_bytes takes 10000000", "refused");
	check(read_text("/proc/sys/vm/dirty_ratio", buf, sizeof(buf)) > 0 && !strcmp(buf, "0\n"),
	      "a byte limit clears dirty_ratio", "read \"%s\"", buf);
	check(write_text("/proc/sys/vm/dirty_bytes", "8191") == -EINVAL,
	      "a byte limit below two pages is refused", "taken");
	check(read_text("/proc/sys/vm/dirty_bytes", buf, sizeof(buf)) > 0 && !strcmp(buf, "10000000\n"),
	      "a refused byte limit keeps the old one", "read \"%s\"", buf);
	snprintf(path, sizeof(path), DBG "/bdi/%s/stats", name);
	if (read_text(path, text, sizeof(text)) > 0) {
		/* 10000000 bytes are 2442 pages (rounded up); the background
		 * ratio is above that and gives half of it. */
		check(kb_value(text, "\nDirtyThresh:") == 2442 * 4, "the byte limit gives the threshold",
		      "got:\n%s", text);
		check(kb_value(text, "\nBackgroundThresh:") == 1221 * 4,
		      "a background threshold above the limit becomes half of it", "got:\n%s", text);
	} else {
		skip("the byte limit gives the threshold", "no statistics file");
	}
	check(write_text("/proc/sys/vm/dirty_ratio", "20") == 2, "dirty_ratio back to 20", "refused");
	check(read_text("/proc/sys/vm/dirty_bytes", buf, sizeof(buf)) > 0 && !strcmp(buf, "0\n"),
	      "a ratio clears dirty_bytes", "read \"%s\"", buf);
	check(write_text("/proc/sys/vm/dirty_background_bytes", "4096") == 4 &&
		      read_text("/proc/sys/vm/dirty_background_ratio", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "0\n"),
	      "a background byte limit clears the background ratio", "read \"%s\"", buf);
	check(write_text("/proc/sys/vm/dirty_background_ratio", "10") == 2 &&
		      read_text("/proc/sys/vm/dirty_background_bytes", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "0\n"),
	      "a background ratio clears the background byte limit", "read \"%s\"", buf);
}

int main(int argc, char **argv)
{
	struct stat st;
	long r;
	char name[64], dir[128];

	tap_start(argv[0]);
	r = load();
	check(r == 0, "the test module with its backing device loads", "got %ld", r);
	if (r)
		return tap_failed;

	/* Other programs may have loaded it before: find the suffix. */
	dir[0] = 0;
	for (int n = 1; n < 100 && !dir[0]; n++) {
		snprintf(name, sizeof(name), "wbtestfs-%d", n);
		snprintf(dir, sizeof(dir), "/sys/class/bdi/%s", name);
		if (stat(dir, &st))
			dir[0] = 0;
	}
	check(dir[0] != 0, "the device appears under /sys/class/bdi", "no wbtestfs-N found");
	if (!dir[0])
		return tap_failed;

	ratio_files(dir);
	stats_file(name);
	dirty_limits(name);

	r = unload();
	check(r == 0 && stat(dir, &st) && errno == ENOENT, "unregistering removes the class device",
	      "unload %ld, stat errno %d", r, errno);

	r = load();
	{
		char next[128];
		int n = atoi(name + strlen("wbtestfs-"));

		snprintf(next, sizeof(next), "/sys/class/bdi/wbtestfs-%d", n + 1);
		check(r == 0 && !stat(next, &st), "the next registration takes the next suffix",
		      "load %ld, %s missing", r, next);
	}
	unload();
	/* Later programs mount debugfs themselves. */
	umount(DBG);
	return tap_failed;
}
