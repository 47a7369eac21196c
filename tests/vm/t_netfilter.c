/* The packet-filter logging files of the namespace: the logger listing
 * under /proc/net/netfilter and the net.netfilter.nf_log sysctls. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include "read_text.h"
#include "tap.h"

int main(int argc, char **argv)
{
	static const char expect[] =
		" 0 NONE ()\n 1 NONE ()\n 2 NONE ()\n 3 NONE ()\n 4 NONE ()\n"
		" 5 NONE ()\n 6 NONE ()\n 7 NONE ()\n 8 NONE ()\n 9 NONE ()\n"
		"10 NONE ()\n11 NONE ()\n12 NONE ()\n";
	char buf[1024];
	struct stat st;
	long n;

	tap_start(argv[0]);

	n = read_text("/proc/net/netfilter/nf_log", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, expect), "nf_log lists 13 families without loggers",
	      "%ld: \"%s\"", n, n > 0 ? buf : "");
	check(stat("/proc/net/netfilter/nf_log", &st) == 0 && (st.st_mode & 0777) == 0444,
	      "nf_log has mode 0444", "%o", (unsigned int)st.st_mode);

	n = read_text("/proc/sys/net/netfilter/nf_log/2", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "NONE\n"), "nf_log.2 reads NONE", "%ld: \"%s\"", n,
	      n > 0 ? buf : "");
	check(write_text("/proc/sys/net/netfilter/nf_log/2", "NONE\n") == 5,
	      "NONE written to nf_log.2", "refused");
	n = write_text("/proc/sys/net/netfilter/nf_log/10", "nolog\n");
	check(n == -ENOENT, "a logger nobody registered is refused", "%ld", n);
	n = read_text("/proc/sys/net/netfilter/nf_log/12", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "NONE\n"), "nf_log.12 reads NONE", "%ld", n);
	n = read_text("/proc/sys/net/netfilter/nf_log/13", buf, sizeof(buf));
	check(n == -ENOENT, "no nf_log.13", "%ld", n);

	return tap_end();
}
