/* Devices in /sys as a program sees them: class directories with their
 * device links, the "dev" files and /sys/dev entries of numbered devices,
 * glue directories of parentless class devices, and the "uevent" file. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int ends_with(const char *s, const char *tail)
{
	size_t a = strlen(s), b = strlen(tail);

	return a >= b && !strcmp(s + a - b, tail);
}

int main(int argc, char **argv)
{
	/* Numbered class devices: their "dev" file, read directly and
	 * through the /sys/dev link. */
	static const struct {
		const char *path, *want;
	} devs[] = {
		{ "/sys/class/tty/ttyS0/dev", "4:64\n" },
		{ "/sys/dev/char/4:64/dev", "4:64\n" },
		{ "/sys/class/tty/console/dev", "5:1\n" },
		{ "/sys/devices/virtual/tty/tty/dev", "5:0\n" },
		{ "/sys/class/mem/null/dev", "1:3\n" },
	};
	char buf[4096], path[PATH_MAX];
	struct stat st;
	long r;
	int n;

	tap_start(argv[0]);

	for (size_t i = 0; i < sizeof(devs) / sizeof(devs[0]); i++) {
		n = read_text(devs[i].path, buf, sizeof(buf));
		check(n > 0 && !strcmp(buf, devs[i].want), devs[i].path, "read %d: '%s'", n,
		      n > 0 ? buf : strerror(-n));
	}

	/* /sys/dev/char/4:64 and /sys/class/tty/ttyS0 resolve to one
	 * directory, below its parent's glue directory "tty". */
	char *a = realpath("/sys/dev/char/4:64", NULL);
	char *b = realpath("/sys/class/tty/ttyS0", path);
	check(a && b && !strcmp(a, b) && ends_with(a, "/tty/ttyS0") && !strncmp(a, "/sys/devices/", 13),
	      "dev_link_resolves", "%s vs %s", a ? a : strerror(errno), b ? b : "-");
	free(a);

	/* Inside a class device: the class's "subsystem" link and the
	 * parent's "device" link; a parentless one has no "device". */
	n = (int)readlink("/sys/class/tty/ttyS0/subsystem", buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && ends_with(buf, "/class/tty"), "subsystem_link", "'%s'", buf);
	check(lstat("/sys/class/tty/ttyS0/device", &st) == 0 && S_ISLNK(st.st_mode),
	      "device_link", "%s", strerror(errno));
	check(lstat("/sys/devices/virtual/tty/tty/device", &st) < 0 && errno == ENOENT,
	      "no_device_link_without_parent", "errno %d", errno);

	/* The uevent file: the device's own variables, in order. */
	n = read_text("/sys/class/tty/ttyS0/uevent", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "MAJOR=4\nMINOR=64\nDEVNAME=ttyS0\n", 31), "uevent_vars",
	      "read %d: '%s'", n, n > 0 ? buf : strerror(-n));

	/* A known action sends the event and consumes the whole write; an
	 * unknown one is refused. */
	r = write_text("/sys/class/tty/ttyS0/uevent", "change\n");
	check(r == 7, "uevent_change", "write: %ld", r);
	r = write_text("/sys/class/tty/ttyS0/uevent", "explode\n");
	check(r == -EINVAL, "uevent_unknown_action", "write: %ld", r);

	return tap_end();
}
