/* The congestion-control settings under /proc/sys/net/ipv4: CUBIC and
 * Reno are registered and CUBIC is the default, the allowed list refuses
 * an unknown name without changing, and takes a known one. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <string.h>
#include <sys/stat.h>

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

	/* CUBIC's parameters as module parameter files; the scale of the
	 * curve is read-only. */
	static const struct {
		const char *name, *value;
		unsigned int mode;
	} params[] = {
		{ "beta", "717\n", 0644 },
		{ "bic_scale", "41\n", 0444 },
		{ "fast_convergence", "1\n", 0644 },
		{ "hystart", "1\n", 0644 },
		{ "hystart_detect", "3\n", 0644 },
		{ "hystart_low_window", "16\n", 0644 },
		{ "hystart_ack_delta", "2\n", 0644 },
		{ "initial_ssthresh", "0\n", 0644 },
		{ "tcp_friendliness", "1\n", 0644 },
	};
	for (unsigned int i = 0; i < sizeof(params) / sizeof(params[0]); i++) {
		char path[128];
		struct stat st;
		int s;

		snprintf(path, sizeof(path), "/sys/module/tcp_cubic/parameters/%s", params[i].name);
		n = read_text(path, buf, sizeof(buf));
		s = stat(path, &st);
		check(n > 0 && strcmp(buf, params[i].value) == 0 && s == 0 &&
			      (st.st_mode & 07777) == params[i].mode,
		      params[i].name, "read %ld: '%s' mode %o", n, n > 0 ? buf : "",
		      s == 0 ? (unsigned int)(st.st_mode & 07777) : 0u);
	}
	return tap_end();
}
