/* /sys/kernel/debug/wakeup_sources: the header, one line per registered
 * source, and the "deleted" line last. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#define DBG "/sys/kernel/debug"

static const char header[] =
	"name\t\tactive_count\tevent_count\twakeup_count\texpire_count\tactive_since\t"
	"total_time\tmax_time\tlast_change\tprevent_suspend_time\n";

int main(int argc, char **argv)
{
	static char buf[16384];
	const char *last;
	int mounted, n;

	tap_start(argv[0]);
	mounted = mount("debugfs", DBG, "debugfs", 0, NULL) == 0;
	n = read_text(DBG "/wakeup_sources", buf, sizeof(buf));
	check(n > 0, "readable", "read: %s", strerror(n < 0 ? -n : 0));
	check(n > 0 && !strncmp(buf, header, strlen(header)), "header_line", "got '%.80s'", buf);
	/* The last line accumulates destroyed sources. */
	last = n > 1 ? buf + n - 2 : buf;
	while (last > buf && *last != '\n')
		last--;
	check(!strncmp(last, "\ndeleted     \t", 14), "deleted_line_last", "got '%s'", last);
	if (mounted)
		umount(DBG);
	return tap_end();
}
