/* The platform bus as a program sees it: the serial ports' device with its
 * modalias and override files, its serial lines under it, and the
 * top-level firmware and hypervisor directories. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <sys/stat.h>

#define DEV "/sys/bus/platform/devices/serial8250"

static int is_dir(const char *path)
{
	struct stat st;

	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int main(int argc, char **argv)
{
	static const char *const dirs[] = {
		DEV, DEV "/tty/ttyS0", "/sys/devices/platform/serial8250",
		"/sys/bus/platform/drivers/serial8250", "/sys/firmware", "/sys/hypervisor",
		"/sys/devices/system/container",
	};
	char buf[256];
	int n;

	tap_start(argv[0]);
	for (unsigned i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		check(is_dir(dirs[i]), dirs[i], "no directory");

	n = read_text(DEV "/modalias", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "platform:serial8250\n"), "modalias", "read %d: '%s'", n, buf);
	n = read_text(DEV "/driver_override", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "(null)\n"), "driver_override_unset", "read %d: '%s'", n, buf);
	n = read_text(DEV "/uevent", buf, sizeof(buf));
	check(n > 0 && strstr(buf, "MODALIAS=platform:serial8250\n"), "uevent_modalias",
	      "read %d: '%s'", n, buf);
	return tap_end();
}
