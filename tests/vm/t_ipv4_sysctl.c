/* /proc/sys/net/ipv4 as a program sees it: every row of the global and
 * of the per-namespace table with its mode and start value, read and
 * written back as root and refused to a user, the bounds of the bounded
 * rows, the port and ping group ranges, the reserved ports, the Fast Open
 * key, and what a new namespace gets. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIR_ "/proc/sys/net/ipv4/"

/* start: the value read in the initial namespace before anything is
 * written, or NULL where start-up sizes it from the machine. */
struct row {
	const char *name;
	unsigned mode;
	const char *start;
	int per_net;
};

static const struct row rows[] = {
	{ "tcp_timestamps", 0644, "1", 0 },
	{ "tcp_window_scaling", 0644, "1", 0 },
	{ "tcp_sack", 0644, "1", 0 },
	{ "tcp_retrans_collapse", 0644, "1", 0 },
	{ "tcp_max_orphans", 0644, NULL, 0 },
	{ "tcp_max_tw_buckets", 0644, NULL, 0 },
	{ "tcp_fastopen", 0644, "1", 0 },
	{ "tcp_fastopen_key", 0600, "00000000-00000000-00000000-00000000", 0 },
	{ "tcp_tw_recycle", 0644, "0", 0 },
	{ "tcp_abort_on_overflow", 0644, "0", 0 },
	{ "tcp_stdurg", 0644, "0", 0 },
	{ "tcp_rfc1337", 0644, "0", 0 },
	{ "tcp_max_syn_backlog", 0644, NULL, 0 },
	{ "inet_peer_threshold", 0644, NULL, 0 },
	{ "inet_peer_minttl", 0644, "120", 0 },
	{ "inet_peer_maxttl", 0644, "600", 0 },
	{ "tcp_fack", 0644, "1", 0 },
	{ "tcp_recovery", 0644, "1", 0 },
	{ "tcp_max_reordering", 0644, "300", 0 },
	{ "tcp_dsack", 0644, "1", 0 },
	{ "tcp_mem", 0644, NULL, 0 },
	{ "tcp_wmem", 0644, NULL, 0 },
	{ "tcp_rmem", 0644, NULL, 0 },
	{ "tcp_app_win", 0644, "31", 0 },
	{ "tcp_adv_win_scale", 0644, "1", 0 },
	{ "tcp_tw_reuse", 0644, "0", 0 },
	{ "tcp_frto", 0644, "2", 0 },
	{ "tcp_min_rtt_wlen", 0644, "300", 0 },
	{ "tcp_low_latency", 0644, "0", 0 },
	{ "tcp_no_metrics_save", 0644, "0", 0 },
	{ "tcp_moderate_rcvbuf", 0644, "1", 0 },
	{ "tcp_tso_win_divisor", 0644, "3", 0 },
	{ "tcp_congestion_control", 0644, NULL, 0 },
	{ "tcp_workaround_signed_windows", 0644, "0", 0 },
	{ "tcp_limit_output_bytes", 0644, "262144", 0 },
	{ "tcp_challenge_ack_limit", 0644, "1000", 0 },
	{ "tcp_slow_start_after_idle", 0644, "1", 0 },
	{ "tcp_available_congestion_control", 0444, NULL, 0 },
	{ "tcp_allowed_congestion_control", 0644, NULL, 0 },
	{ "tcp_thin_linear_timeouts", 0644, "0", 0 },
	{ "tcp_thin_dupack", 0644, "0", 0 },
	{ "tcp_early_retrans", 0644, "3", 0 },
	{ "tcp_min_tso_segs", 0644, "2", 0 },
	{ "tcp_pacing_ss_ratio", 0644, "200", 0 },
	{ "tcp_pacing_ca_ratio", 0644, "120", 0 },
	{ "tcp_autocorking", 0644, "1", 0 },
	{ "tcp_invalid_ratelimit", 0644, "500", 0 },
	{ "icmp_msgs_per_sec", 0644, "1000", 0 },
	{ "icmp_msgs_burst", 0644, "50", 0 },
	{ "udp_mem", 0644, NULL, 0 },
	{ "udp_rmem_min", 0644, "4096", 0 },
	{ "udp_wmem_min", 0644, "4096", 0 },

	{ "icmp_echo_ignore_all", 0644, "0", 1 },
	{ "icmp_echo_ignore_broadcasts", 0644, "1", 1 },
	{ "icmp_ignore_bogus_error_responses", 0644, "1", 1 },
	{ "icmp_errors_use_inbound_ifaddr", 0644, "0", 1 },
	{ "icmp_ratelimit", 0644, "1000", 1 },
	{ "icmp_ratemask", 0644, "6168", 1 },
	{ "ping_group_range", 0644, "1\t0", 1 },
	{ "tcp_ecn", 0644, "2", 1 },
	{ "tcp_ecn_fallback", 0644, "1", 1 },
	{ "ip_dynaddr", 0644, "0", 1 },
	{ "ip_early_demux", 0644, "1", 1 },
	{ "ip_default_ttl", 0644, "64", 1 },
	{ "ip_local_port_range", 0644, "32768\t60999", 1 },
	{ "ip_local_reserved_ports", 0644, "", 1 },
	{ "ip_no_pmtu_disc", 0644, "0", 1 },
	{ "ip_forward_use_pmtu", 0644, "0", 1 },
	{ "ip_nonlocal_bind", 0644, "0", 1 },
	{ "fwmark_reflect", 0644, "0", 1 },
	{ "tcp_fwmark_accept", 0644, "0", 1 },
	{ "tcp_l3mdev_accept", 0644, "0", 1 },
	{ "tcp_mtu_probing", 0644, "0", 1 },
	{ "tcp_base_mss", 0644, "1024", 1 },
	{ "tcp_probe_threshold", 0644, "8", 1 },
	{ "tcp_probe_interval", 0644, "600", 1 },
	{ "igmp_link_local_mcast_reports", 0644, "1", 1 },
	{ "igmp_max_memberships", 0644, "20", 1 },
	{ "igmp_max_msf", 0644, "10", 1 },
	{ "igmp_qrv", 0644, "2", 1 },
	{ "tcp_keepalive_time", 0644, "7200", 1 },
	{ "tcp_keepalive_probes", 0644, "9", 1 },
	{ "tcp_keepalive_intvl", 0644, "75", 1 },
	{ "tcp_syn_retries", 0644, "6", 1 },
	{ "tcp_synack_retries", 0644, "5", 1 },
	{ "tcp_syncookies", 0644, "1", 1 },
	{ "tcp_reordering", 0644, "3", 1 },
	{ "tcp_retries1", 0644, "3", 1 },
	{ "tcp_retries2", 0644, "15", 1 },
	{ "tcp_orphan_retries", 0644, "0", 1 },
	{ "tcp_fin_timeout", 0644, "60", 1 },
	{ "tcp_notsent_lowat", 0644, "-1", 1 },
	{ "fib_multipath_use_neigh", 0644, "0", 1 },
};
#define NROWS (sizeof(rows) / sizeof(rows[0]))

static char path[256];

static const char *row_path(const char *name)
{
	snprintf(path, sizeof(path), DIR_ "%s", name);
	return path;
}

/* The value without its newline, or NULL with errno set. */
static const char *get(const char *name, char *buf, size_t size)
{
	int n = read_text(row_path(name), buf, size);

	if (n < 0) {
		errno = -n;
		return NULL;
	}
	if (n > 0 && buf[n - 1] == '\n')
		buf[n - 1] = 0;
	return buf;
}

/* One write(2) of text: 0 or -errno (of open or of the write). */
static int put(const char *name, const char *text)
{
	int fd = open(row_path(name), O_WRONLY);
	ssize_t n;
	int err;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	err = n < 0 ? -errno : (size_t)n == strlen(text) ? 0 : -EIO;
	close(fd);
	return err;
}

/* The number of kernel log records holding what. */
static int kmsg_count(const char *what)
{
	char buf[4096];
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK), found = 0;
	ssize_t n;

	if (fd < 0)
		return -1;
	while ((n = read(fd, buf, sizeof(buf) - 1)) > 0 || (n < 0 && errno == EPIPE)) {
		if (n <= 0)
			continue;
		buf[n] = 0;
		found += strstr(buf, what) != NULL;
	}
	close(fd);
	return found;
}

/* Set in a child in a namespace of its own, which has no global rows. */
static int own_net;

/* Runs fn in a child (in a new network namespace when newnet, as uid
 * 65534 when user); its exit status is its number of failed checks. */
static void in_child(const char *what, int newnet, int user, void (*fn)(void))
{
	pid_t pid = fork();
	int status = 0;

	if (pid == 0) {
		own_net = newnet;
		if (newnet && unshare(CLONE_NEWNET)) {
			printf("# %s: unshare: %s\n", tap_prog, strerror(errno));
			_exit(100);
		}
		if (user && (setgid(65534) || setuid(65534))) {
			printf("# %s: setuid: %s\n", tap_prog, strerror(errno));
			_exit(100);
		}
		fn();
		_exit(tap_failed > 99 ? 99 : tap_failed);
	}
	check(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
		      WEXITSTATUS(status) == 0,
	      what, "status 0x%x", status);
}

static char val[4096], again[4096];

static void test_rows_root(void)
{
	unsigned i;

	for (i = 0; i < NROWS; i++) {
		const struct row *r = &rows[i];
		struct stat st;
		const char *v;
		char name[96];
		int err;

		snprintf(name, sizeof(name), "%s_mode_%o", r->name, r->mode);
		check(stat(row_path(r->name), &st) == 0 && st.st_mode == (S_IFREG | r->mode), name,
		      "errno %d mode 0%o", errno, (unsigned)st.st_mode);

		v = get(r->name, val, sizeof(val));
		snprintf(name, sizeof(name), "%s_start", r->name);
		if (r->start)
			check(v && !strcmp(v, r->start), name, "read '%s' (errno %d), want '%s'",
			      v ? v : "", v ? 0 : errno, r->start);
		else
			check(v != NULL, name, "errno %d", errno);
		if (!v || !(r->mode & 0200))
			continue;

		/* The value read is one the row takes back unchanged.  An
		 * empty default name (no congestion-control algorithm
		 * registered) cannot be made the default. */
		snprintf(name, sizeof(name), "%s_rewrite", r->name);
		strcat(val, "\n");
		err = put(r->name, val);
		if (!strcmp(r->name, "tcp_congestion_control") && !strcmp(val, "\n")) {
			check(err == -ENOENT, name, "got %d", err);
			continue;
		}
		v = get(r->name, again, sizeof(again));
		val[strlen(val) - 1] = 0;
		check(err == 0 && v && !strcmp(again, val), name, "write %d, '%s' -> '%s'", err, val,
		      v ? v : "");
	}

	/* A file the global table owns refuses writes to all (0444). */
	check(put("tcp_available_congestion_control", "x\n") == -EACCES,
	      "available_congestion_control_read_only", "writable");
}

static void rows_as_user(void)
{
	unsigned i;

	for (i = 0; i < NROWS; i++) {
		const struct row *r = &rows[i];
		char name[96];
		const char *v;

		if (own_net && !r->per_net)
			continue;
		v = get(r->name, val, sizeof(val));

		snprintf(name, sizeof(name), "user_reads_%s", r->name);
		if (r->mode & 0004)
			check(v != NULL, name, "errno %d", errno);
		else
			check(!v && errno == EACCES, name, "read '%s' errno %d", v ? v : "", errno);
		snprintf(name, sizeof(name), "user_cannot_write_%s", r->name);
		check(put(r->name, "1\n") == -EACCES, name, "not refused");
	}
}

/* name, value refused by the row's bounds. */
static const struct {
	const char *name, *text;
} refused[] = {
	{ "ip_default_ttl", "0" },
	{ "ip_default_ttl", "256" },
	{ "igmp_qrv", "0" },
	{ "tcp_adv_win_scale", "32" },
	{ "tcp_adv_win_scale", "-32" },
	{ "tcp_early_retrans", "5" },
	{ "tcp_min_tso_segs", "0" },
	{ "tcp_min_tso_segs", "65536" },
	{ "tcp_pacing_ss_ratio", "1001" },
	{ "tcp_pacing_ca_ratio", "-1" },
	{ "tcp_autocorking", "2" },
	{ "tcp_syn_retries", "0" },
	{ "tcp_syn_retries", "128" },
	{ "tcp_retries1", "256" },
	{ "tcp_l3mdev_accept", "2" },
	{ "fib_multipath_use_neigh", "2" },
	{ "icmp_msgs_per_sec", "-1" },
	{ "udp_rmem_min", "0" },
	{ "udp_wmem_min", "0" },
	{ "tcp_wmem", "0 16384 65536" },
	{ "ip_local_port_range", "0 1000" },
	{ "ip_local_port_range", "1000 65536" },
	{ "ip_local_port_range", "40000 30000" },
	{ "ping_group_range", "0 2147483648" },
	{ "tcp_fastopen_key", "1-2-3" },
	{ "tcp_fastopen_key", "hello" },
};

static void test_bounds(void)
{
	unsigned i;

	for (i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		char name[96], text[64];
		const char *before = get(refused[i].name, val, sizeof(val));
		int err;

		snprintf(text, sizeof(text), "%s\n", refused[i].text);
		err = put(refused[i].name, text);
		get(refused[i].name, again, sizeof(again));
		snprintf(name, sizeof(name), "%s_refuses_%s", refused[i].name, refused[i].text);
		check(before && err == -EINVAL && !strcmp(val, again), name,
		      "write %d, '%s' -> '%s'", err, before ? val : "", again);
	}

	/* The edges themselves are taken. */
	check(put("tcp_adv_win_scale", "-31\n") == 0 && put("tcp_adv_win_scale", "1\n") == 0 &&
		      put("igmp_qrv", "1\n") == 0 && put("igmp_qrv", "2\n") == 0 &&
		      put("ip_default_ttl", "255\n") == 0 && put("ip_default_ttl", "64\n") == 0,
	      "bounds_include_their_edges", "refused");
}

static const char parity[] = "ip_local_port_range: prefer different parity for start/end values.";

/* The parity advice comes once per namespace; the pair is kept anyway. */
static void port_range_parity(void)
{
	int before = kmsg_count(parity);
	int e1 = put("ip_local_port_range", "1000 2000\n");
	const char *v = get("ip_local_port_range", val, sizeof(val));
	int e2 = put("ip_local_port_range", "1002 3000\n");
	int after = kmsg_count(parity);

	check(e1 == 0 && e2 == 0 && v && !strcmp(val, "1000\t2000"), "port_range_same_parity_kept",
	      "writes %d %d, read '%s'", e1, e2, v ? val : "");
	check(after == before + 1, "port_range_parity_logged_once", "%d lines before, %d after",
	      before, after);
	get("ip_local_port_range", val, sizeof(val));
	check(!strcmp(val, "1002\t3000"), "port_range_second_pair", "read '%s'", val);
}

static void test_port_range(void)
{
	int err = put("ip_local_port_range", "40000 30000\n");

	get("ip_local_port_range", val, sizeof(val));
	check(err == -EINVAL && !strcmp(val, "32768\t60999"), "port_range_reversed_unchanged",
	      "write %d, read '%s'", err, val);
	port_range_parity();
	/* A second namespace is warned on its own. */
	in_child("port_range_parity_per_namespace", 1, 0, port_range_parity);
	check(put("ip_local_port_range", "32768 60999\n") == 0, "port_range_restored", "refused");
}

static void test_ping_group_range(void)
{
	int err = put("ping_group_range", "100 50\n");

	get("ping_group_range", val, sizeof(val));
	check(err == 0 && !strcmp(val, "1\t0"), "ping_group_reversed_is_empty",
	      "write %d, read '%s'", err, val);
	err = put("ping_group_range", "0 2147483647\n");
	get("ping_group_range", val, sizeof(val));
	check(err == 0 && !strcmp(val, "0\t2147483647"), "ping_group_full_range",
	      "write %d, read '%s'", err, val);
	check(put("ping_group_range", "1 0\n") == 0, "ping_group_restored", "refused");
}

/* In a user namespace that maps only its group 0 (to 1000), owning a
 * network namespace: groups are shown and taken in the writer's terms. */
static void ping_group_userns(void)
{
	char m[64];

	snprintf(m, sizeof(m), "0 1000 1\n");
	if (setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000) ||
	    prctl(PR_SET_DUMPABLE, 1) || unshare(CLONE_NEWUSER | CLONE_NEWNET) ||
	    write_text("/proc/self/uid_map", m) < 0 ||
	    write_text("/proc/self/setgroups", "deny") < 0 ||
	    write_text("/proc/self/gid_map", m) < 0) {
		check(0, "userns_set_up", "errno %d", errno);
		return;
	}
	get("ping_group_range", val, sizeof(val));
	check(!strcmp(val, "65534\t65534"), "userns_unmapped_groups_show_overflow", "read '%s'",
	      val);
	check(put("ping_group_range", "0 0\n") == 0 && get("ping_group_range", val, sizeof(val)) &&
		      !strcmp(val, "0\t0"),
	      "userns_mapped_group_roundtrip", "read '%s'", val);
	check(put("ping_group_range", "0 5\n") == 0 && get("ping_group_range", val, sizeof(val)) &&
		      !strcmp(val, "65534\t65534"),
	      "userns_unmapped_group_stores_empty", "read '%s'", val);
}

static void test_ping_group_userns(void)
{
	char saved[16] = "0";

	if (read_text("/proc/sys/kernel/unprivileged_userns_clone", saved, sizeof(saved)) < 0) {
		skip("ping_group_in_user_namespace", "no unprivileged_userns_clone");
		return;
	}
	write_text("/proc/sys/kernel/unprivileged_userns_clone", "1\n");
	in_child("ping_group_in_user_namespace", 0, 0, ping_group_userns);
	write_text("/proc/sys/kernel/unprivileged_userns_clone", saved);
}

static void test_reserved_ports(void)
{
	int err = put("ip_local_reserved_ports", "1000-1002,5000\n");

	get("ip_local_reserved_ports", val, sizeof(val));
	check(err == 0 && !strcmp(val, "1000-1002,5000"), "reserved_ports_roundtrip",
	      "write %d, read '%s'", err, val);
	err = put("ip_local_reserved_ports", "70000\n");
	check(err == -EINVAL, "reserved_ports_past_65535", "write %d", err);
}

static void test_fastopen_key(void)
{
	int err = put("tcp_fastopen_key", "1-2-3-deadbeef\n");

	get("tcp_fastopen_key", val, sizeof(val));
	check(err == 0 && !strcmp(val, "00000001-00000002-00000003-deadbeef"), "fastopen_key_set",
	      "write %d, read '%s'", err, val);
	err = put("tcp_fastopen_key", "a-b-c-d\n");
	get("tcp_fastopen_key", val, sizeof(val));
	check(err == 0 && !strcmp(val, "0000000a-0000000b-0000000c-0000000d"),
	      "fastopen_key_replaced", "write %d, read '%s'", err, val);
}

/* In a new namespace: its own start values whatever the first one holds,
 * an empty reserved set, its own copies, and no global rows. */
static void fresh_namespace(void)
{
	struct stat st;

	check(get("ip_default_ttl", val, sizeof(val)) && !strcmp(val, "64"), "new_ns_ttl_64",
	      "read '%s'", val);
	check(get("icmp_echo_ignore_all", val, sizeof(val)) && !strcmp(val, "0"),
	      "new_ns_echo_ignore_all_0", "read '%s'", val);
	check(get("ip_local_reserved_ports", val, sizeof(val)) && !strcmp(val, ""),
	      "new_ns_reserved_ports_empty", "read '%s'", val);
	check(get("ip_local_port_range", val, sizeof(val)) && !strcmp(val, "32768\t60999"),
	      "new_ns_port_range", "read '%s'", val);
	check(stat(DIR_ "tcp_timestamps", &st) < 0 && errno == ENOENT,
	      "new_ns_has_no_global_rows", "errno %d", errno);
	check(put("ip_default_ttl", "17\n") == 0 && get("ip_default_ttl", val, sizeof(val)) &&
		      !strcmp(val, "17"),
	      "new_ns_ttl_own_copy", "read '%s'", val);
}

static void test_namespaces(void)
{
	check(put("ip_default_ttl", "100\n") == 0 && put("icmp_echo_ignore_all", "1\n") == 0 &&
		      put("ip_local_reserved_ports", "7\n") == 0,
	      "initial_ns_changed", "refused");
	in_child("new_namespace_start_values", 1, 0, fresh_namespace);
	get("ip_default_ttl", val, sizeof(val));
	check(!strcmp(val, "100"), "initial_ns_ttl_untouched_by_child", "read '%s'", val);
	check(put("ip_default_ttl", "64\n") == 0 && put("icmp_echo_ignore_all", "0\n") == 0 &&
		      put("ip_local_reserved_ports", "\n") == 0,
	      "initial_ns_restored", "refused");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_rows_root();
	in_child("user_reads_and_is_refused_writes", 0, 1, rows_as_user);
	in_child("user_in_new_namespace", 1, 1, rows_as_user);
	test_bounds();
	test_port_range();
	test_ping_group_range();
	test_ping_group_userns();
	test_reserved_ports();
	test_fastopen_key();
	test_namespaces();
	return tap_failed > 99 ? 99 : tap_failed;
}
