/* The congestion-control settings under /proc/sys/net/ipv4: CUBIC and
 * Reno are registered and CUBIC is the default, the allowed list refuses
 * an unknown name without changing, and takes a known one. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <string.h>

#define IPV4 "/proc/sys/net/ipv4/"

int main(int argc, char **argv)
{
	char buf[2048];
	long n;

	(void)argc;
	tap_start(argv[0]);

	n = read_text(IPV4 "tcp_available_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "cubic reno\n") == 0, "the available algorithms are \"cubic reno\"",
	      "read %ld: '%s'", n, n > 0 ? buf : "");
	n = read_text(IPV4 "tcp_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "cubic\n") == 0, "the default algorithm is \"cubic\"",
	      "read %ld: '%s'", n, n > 0 ? buf : "");
	n = read_text(IPV4 "tcp_allowed_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "cubic reno\n") == 0, "the default is allowed", "read %ld: '%s'", n,
	      n > 0 ? buf : "");

	n = write_text(IPV4 "tcp_allowed_congestion_control", "nosuch");
	check(n == -ENOENT, "an unknown name in the allowed list fails with ENOENT", "write %ld", n);
	n = read_text(IPV4 "tcp_allowed_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "cubic reno\n") == 0, "and the list is unchanged", "read %ld: '%s'",
	      n, n > 0 ? buf : "");
	n = write_text(IPV4 "tcp_allowed_congestion_control", "reno");
	check(n == 4, "a known name is taken", "write %ld", n);
	n = read_text(IPV4 "tcp_allowed_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "reno\n") == 0, "and reads back", "read %ld: '%s'", n,
	      n > 0 ? buf : "");

	n = write_text(IPV4 "tcp_congestion_control", "nosuch");
	check(n == -ENOENT, "an unknown default fails with ENOENT", "write %ld", n);
	n = write_text(IPV4 "tcp_congestion_control", "reno");
	check(n == 4, "Reno can be made the default", "write %ld", n);
	n = read_text(IPV4 "tcp_available_congestion_control", buf, sizeof(buf));
	check(n > 0 && strcmp(buf, "reno cubic\n") == 0, "the default heads the list",
	      "read %ld: '%s'", n, n > 0 ? buf : "");

	/* Leave the settings as start-up made them for the programs after. */
	n = write_text(IPV4 "tcp_congestion_control", "cubic");
	check(n == 5, "CUBIC can be made the default again", "write %ld", n);
	n = write_text(IPV4 "tcp_allowed_congestion_control", "cubic reno");
	check(n == 10, "and both allowed again", "write %ld", n);
	return tap_end();
}
