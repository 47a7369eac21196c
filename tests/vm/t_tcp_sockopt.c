/* TCP-level socket options over the loopback device of the test's own
 * namespace: the connection information record (168 bytes, shorter on
 * request) of a connection and of a listener, choosing the congestion
 * control by name, the bounds of the integer options with their read-back
 * values, the deferred-accept seconds, repair mode's queue selection, the
 * saved SYN read once, MD5 keys refused while no digest exists, and the
 * option numbers nobody serves. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "inet_loop.h"

#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

/* Option numbers of level 6. */
#define K_SOL_TCP 6
#define K_TCP_NODELAY 1
#define K_TCP_MAXSEG 2
#define K_TCP_CORK 3
#define K_TCP_KEEPIDLE 4
#define K_TCP_KEEPINTVL 5
#define K_TCP_KEEPCNT 6
#define K_TCP_SYNCNT 7
#define K_TCP_LINGER2 8
#define K_TCP_DEFER_ACCEPT 9
#define K_TCP_WINDOW_CLAMP 10
#define K_TCP_INFO 11
#define K_TCP_CONGESTION 13
#define K_TCP_MD5SIG 14
#define K_TCP_THIN_LINEAR_TIMEOUTS 16
#define K_TCP_USER_TIMEOUT 18
#define K_TCP_REPAIR 19
#define K_TCP_REPAIR_QUEUE 20
#define K_TCP_QUEUE_SEQ 21
#define K_TCP_SAVE_SYN 27
#define K_TCP_SAVED_SYN 28

/* The connection information record as this kernel lays it out. */
#define K_TCP_INFO_LEN 168
#define K_TCPI_STATE 0
#define K_TCPI_SND_MSS 16
#define K_TCPI_UNACKED 24
#define K_TCPI_SACKED 28
#define K_TCPI_RTT 68
#define K_TCPI_SND_CWND 80
#define K_TCPI_SEGS_OUT 136
#define K_TCPI_NOTSENT_BYTES 144
#define K_TCPI_DATA_SEGS_OUT 156

#define K_TCP_ESTABLISHED 1
#define K_TCP_LISTEN 10
/* The MD5 key record is 216 bytes. */
#define K_TCP_MD5SIG_LEN 216

#define PORT 5017

static uint32_t u32_at(const unsigned char *p, unsigned int off)
{
	uint32_t v;

	memcpy(&v, p + off, sizeof(v));
	return v;
}

static int set_int(int fd, int opt, int val)
{
	return setsockopt(fd, K_SOL_TCP, opt, &val, sizeof(val)) ? -errno : 0;
}

static int get_int(int fd, int opt, int *val)
{
	socklen_t len = sizeof(*val);

	*val = -12345;
	return getsockopt(fd, K_SOL_TCP, opt, val, &len) ? -errno : (int)len;
}

static int tcp_socket(void)
{
	return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

static struct sockaddr_in lo_addr(void)
{
	struct sockaddr_in a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(PORT);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

/* Integer options: set a value, expect a result and, on success, what
 * reading gives back. */
static void int_options(void)
{
	static const struct {
		const char *name;
		int opt, val, err, readback;
	} cases[] = {
		{ "maxseg_87_einval", K_TCP_MAXSEG, 87, -EINVAL, 0 },
		{ "maxseg_32768_einval", K_TCP_MAXSEG, 32768, -EINVAL, 0 },
		{ "maxseg_0_einval", K_TCP_MAXSEG, 0, -EINVAL, 0 },
		/* Unconnected, the read gives the default segment size. */
		{ "maxseg_88", K_TCP_MAXSEG, 88, 0, 536 },
		{ "maxseg_32767", K_TCP_MAXSEG, 32767, 0, 536 },
		{ "keepidle_0_einval", K_TCP_KEEPIDLE, 0, -EINVAL, 0 },
		{ "keepidle_32768_einval", K_TCP_KEEPIDLE, 32768, -EINVAL, 0 },
		{ "keepidle_32767", K_TCP_KEEPIDLE, 32767, 0, 32767 },
		{ "keepintvl_0_einval", K_TCP_KEEPINTVL, 0, -EINVAL, 0 },
		{ "keepintvl_1", K_TCP_KEEPINTVL, 1, 0, 1 },
		{ "keepcnt_128_einval", K_TCP_KEEPCNT, 128, -EINVAL, 0 },
		{ "keepcnt_127", K_TCP_KEEPCNT, 127, 0, 127 },
		{ "syncnt_0_einval", K_TCP_SYNCNT, 0, -EINVAL, 0 },
		{ "syncnt_5", K_TCP_SYNCNT, 5, 0, 5 },
		{ "nodelay_on", K_TCP_NODELAY, 7, 0, 1 },
		{ "nodelay_off", K_TCP_NODELAY, 0, 0, 0 },
		{ "cork_on", K_TCP_CORK, 1, 0, 1 },
		{ "cork_off", K_TCP_CORK, 0, 0, 0 },
		{ "linger2_negative", K_TCP_LINGER2, -5, 0, -1 },
		{ "linger2_10s", K_TCP_LINGER2, 10, 0, 10 },
		/* Beyond the namespace's FIN timeout (60 s): its default. */
		{ "linger2_beyond_fin_timeout", K_TCP_LINGER2, 100000, 0, 60 },
		{ "defer_accept_3s", K_TCP_DEFER_ACCEPT, 3, 0, 3 },
		{ "defer_accept_0", K_TCP_DEFER_ACCEPT, 0, 0, 0 },
		/* 5 s takes three retransmissions covering 7 s. */
		{ "defer_accept_5s_reads_7", K_TCP_DEFER_ACCEPT, 5, 0, 7 },
		{ "window_clamp_floor", K_TCP_WINDOW_CLAMP, 100, 0, 1152 },
		{ "window_clamp_0_while_closed", K_TCP_WINDOW_CLAMP, 0, 0, 0 },
		{ "user_timeout_negative_einval", K_TCP_USER_TIMEOUT, -1, -EINVAL, 0 },
		{ "user_timeout_1000ms", K_TCP_USER_TIMEOUT, 1000, 0, 1000 },
		{ "thin_lto_2_einval", K_TCP_THIN_LINEAR_TIMEOUTS, 2, -EINVAL, 0 },
		{ "thin_lto_1", K_TCP_THIN_LINEAR_TIMEOUTS, 1, 0, 1 },
		{ "save_syn_2_einval", K_TCP_SAVE_SYN, 2, -EINVAL, 0 },
		{ "save_syn_1", K_TCP_SAVE_SYN, 1, 0, 1 },
	};
	int fd = tcp_socket();

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r = set_int(fd, cases[i].opt, cases[i].val), v = 0, n = 0;

		if (r == 0)
			n = get_int(fd, cases[i].opt, &v);
		check(r == cases[i].err && (r || (n == 4 && v == cases[i].readback)), cases[i].name,
		      "set %d (want %d), read %d len %d", r, cases[i].err, v, n);
	}
	close(fd);
}

/* Lengths and option numbers. */
static void option_errors(void)
{
	static const int unset[] = { 0, 11, 15, 26, 28, 30, 99 };
	static const int unget[] = { 0, 14, 15, 22, 30, 99 };
	unsigned char md5[K_TCP_MD5SIG_LEN];
	int fd = tcp_socket(), bad_set = -1, bad_get = -1, v = 1, r;
	short s = 1;
	socklen_t len;

	for (unsigned int i = 0; i < sizeof(unset) / sizeof(unset[0]); i++)
		if (set_int(fd, unset[i], 1) != -ENOPROTOOPT)
			bad_set = unset[i];
	check(bad_set < 0, "unknown_set_enoprotoopt", "option %d", bad_set);
	for (unsigned int i = 0; i < sizeof(unget) / sizeof(unget[0]); i++)
		if (get_int(fd, unget[i], &v) != -ENOPROTOOPT)
			bad_get = unget[i];
	check(bad_get < 0, "unknown_get_enoprotoopt", "option %d", bad_get);

	r = setsockopt(fd, K_SOL_TCP, K_TCP_NODELAY, &s, sizeof(s)) ? -errno : 0;
	check(r == -EINVAL, "optlen_2_einval", "r %d", r);

	/* A short read gets as many bytes as asked. */
	set_int(fd, K_TCP_NODELAY, 1);
	v = 0;
	len = 2;
	r = getsockopt(fd, K_SOL_TCP, K_TCP_NODELAY, &v, &len) ? -errno : 0;
	check(r == 0 && len == 2 && v == 1, "short_read_2_bytes", "r %d len %u v %d", r,
	      (unsigned int)len, v);

	memset(md5, 0, sizeof(md5));
	r = setsockopt(fd, K_SOL_TCP, K_TCP_MD5SIG, md5, sizeof(md5)) ? -errno : 0;
	check(r == -ENOMEM, "md5sig_enomem_without_digest", "r %d", r);
	close(fd);
}

/* The default algorithm, read before leaving the first namespace. */
static char deflt[32];
static long deflt_len;

static void congestion_names(int fd)
{
	char name[32];
	socklen_t len;
	long n = deflt_len;
	int r;

	memset(name, 'x', sizeof(name));
	len = sizeof(name);
	r = getsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, name, &len) ? -errno : 0;
	check(r == 0 && len == 16 && n > 0 && strcmp(name, deflt) == 0, "congestion_is_default",
	      "r %d len %u '%.16s' default '%s'", r, (unsigned int)len, name, n > 0 ? deflt : "");

	r = setsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, "reno", 4) ? -errno : 0;
	memset(name, 0, sizeof(name));
	len = sizeof(name);
	if (!r)
		r = getsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, name, &len) ? -errno : 0;
	check(r == 0 && strcmp(name, "reno") == 0, "congestion_set_reno", "r %d '%.16s'", r, name);

	r = setsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, "cubic", 5) ? -errno : 0;
	memset(name, 0, sizeof(name));
	len = 3;
	if (!r)
		r = getsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, name, &len) ? -errno : 0;
	check(r == 0 && len == 3 && strcmp(name, "cub") == 0, "congestion_set_cubic_short_read",
	      "r %d len %u '%.16s'", r, (unsigned int)len, name);

	r = setsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, "nosuch", 6) ? -errno : 0;
	check(r == -ENOENT, "congestion_unknown_enoent", "r %d", r);
	r = setsockopt(fd, K_SOL_TCP, K_TCP_CONGESTION, "reno", 0) ? -errno : 0;
	check(r == -EINVAL, "congestion_empty_einval", "r %d", r);
}

static int wait_readable(int fd)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };

	return poll(&p, 1, 10000) == 1 ? 0 : -1;
}

static void connection(void)
{
	struct sockaddr_in a = lo_addr();
	unsigned char info[200];
	int lfd = tcp_socket(), cfd = tcp_socket(), afd = -1, v, r;
	uint32_t mss = 0;
	char buf[16];
	socklen_t len;

	if (bind(lfd, (struct sockaddr *)&a, sizeof(a)) || set_int(lfd, K_TCP_SAVE_SYN, 1) ||
	    listen(lfd, 5) || connect(cfd, (struct sockaddr *)&a, sizeof(a)) ||
	    (afd = accept(lfd, NULL, NULL)) < 0) {
		check(0, "loopback_connection", "errno %d", errno);
		goto out;
	}

	/* A round trip gives the client an RTT sample. */
	if (write(cfd, "ping", 4) != 4 || wait_readable(afd) || read(afd, buf, sizeof(buf)) != 4 ||
	    write(afd, "pong", 4) != 4 || wait_readable(cfd) || read(cfd, buf, sizeof(buf)) != 4) {
		check(0, "loopback_round_trip", "errno %d", errno);
		goto out;
	}

	memset(info, 0xee, sizeof(info));
	len = sizeof(info);
	r = getsockopt(cfd, K_SOL_TCP, K_TCP_INFO, info, &len) ? -errno : 0;
	check(r == 0 && len == K_TCP_INFO_LEN && info[K_TCP_INFO_LEN] == 0xee, "info_168_bytes",
	      "r %d len %u", r, (unsigned int)len);
	mss = u32_at(info, K_TCPI_SND_MSS);
	check(info[K_TCPI_STATE] == K_TCP_ESTABLISHED, "info_established", "state %u",
	      info[K_TCPI_STATE]);
	check(u32_at(info, K_TCPI_SND_MSS) >= 88 && u32_at(info, K_TCPI_SND_MSS) <= 65495,
	      "info_snd_mss", "mss %u", u32_at(info, K_TCPI_SND_MSS));
	check(u32_at(info, K_TCPI_RTT) > 0 && u32_at(info, K_TCPI_RTT) < 10000000, "info_rtt",
	      "rtt %u us", u32_at(info, K_TCPI_RTT));
	check(u32_at(info, K_TCPI_SND_CWND) >= 2, "info_cwnd", "cwnd %u",
	      u32_at(info, K_TCPI_SND_CWND));
	check(u32_at(info, K_TCPI_DATA_SEGS_OUT) >= 1 &&
		      u32_at(info, K_TCPI_SEGS_OUT) > u32_at(info, K_TCPI_DATA_SEGS_OUT),
	      "info_segment_counts", "segs %u data %u", u32_at(info, K_TCPI_SEGS_OUT),
	      u32_at(info, K_TCPI_DATA_SEGS_OUT));

	memset(info, 0xee, sizeof(info));
	len = 100;
	r = getsockopt(cfd, K_SOL_TCP, K_TCP_INFO, info, &len) ? -errno : 0;
	check(r == 0 && len == 100 && info[100] == 0xee && info[0] == K_TCP_ESTABLISHED,
	      "info_100_bytes", "r %d len %u", r, (unsigned int)len);

	/* A listener reports its accept queue: length and limit. */
	len = sizeof(info);
	r = getsockopt(lfd, K_SOL_TCP, K_TCP_INFO, info, &len) ? -errno : 0;
	check(r == 0 && info[K_TCPI_STATE] == K_TCP_LISTEN && u32_at(info, K_TCPI_UNACKED) == 0 &&
		      u32_at(info, K_TCPI_SACKED) == 5,
	      "info_listener_queue", "r %d state %u queue %u/%u", r, info[K_TCPI_STATE],
	      u32_at(info, K_TCPI_UNACKED), u32_at(info, K_TCPI_SACKED));

	/* The clamp cannot be dropped on a live connection. */
	r = set_int(cfd, K_TCP_WINDOW_CLAMP, 0);
	check(r == -EINVAL, "window_clamp_0_established_einval", "r %d", r);

	/* Nagle off with data queued: it still arrives. */
	r = set_int(cfd, K_TCP_NODELAY, 1);
	check(r == 0 && write(cfd, "x", 1) == 1 && wait_readable(afd) == 0 &&
		      read(afd, buf, sizeof(buf)) == 1,
	      "nodelay_sends", "r %d errno %d", r, errno);

	/* Corked, a partial segment waits; uncorking with Nagle off sends
	 * it. */
	r = set_int(cfd, K_TCP_CORK, 1);
	len = sizeof(info);
	if (!r && write(cfd, "abc", 3) == 3)
		r = getsockopt(cfd, K_SOL_TCP, K_TCP_INFO, info, &len) ? -errno : 0;
	check(r == 0 && u32_at(info, K_TCPI_NOTSENT_BYTES) == 3, "cork_holds_partial_segment",
	      "r %d notsent %u", r, u32_at(info, K_TCPI_NOTSENT_BYTES));
	r = set_int(cfd, K_TCP_CORK, 0);
	check(r == 0 && wait_readable(afd) == 0 && read(afd, buf, sizeof(buf)) == 3,
	      "uncork_sends_partial_segment", "r %d errno %d", r, errno);

	congestion_names(cfd);

	/* The child kept its SYN's headers: read once, then none. */
	memset(info, 0, sizeof(info));
	len = 10;
	r = getsockopt(afd, K_SOL_TCP, K_TCP_SAVED_SYN, info, &len) ? -errno : 0;
	check(r == -EINVAL && len >= 40, "saved_syn_short_buffer_einval", "r %d len %u", r,
	      (unsigned int)len);
	len = sizeof(info);
	r = getsockopt(afd, K_SOL_TCP, K_TCP_SAVED_SYN, info, &len) ? -errno : 0;
	check(r == 0 && len >= 40 && (info[0] >> 4) == 4 && info[9] == 6, "saved_syn_headers",
	      "r %d len %u first %#x proto %u", r, (unsigned int)len, info[0], info[9]);
	len = sizeof(info);
	r = getsockopt(afd, K_SOL_TCP, K_TCP_SAVED_SYN, info, &len) ? -errno : 0;
	check(r == 0 && len == 0, "saved_syn_read_once", "r %d len %u", r, (unsigned int)len);

	v = 0;
	r = get_int(cfd, K_TCP_MAXSEG, &v);
	check(r == 4 && (uint32_t)v == mss, "maxseg_reads_mss", "r %d v %d mss %u", r, v, mss);
out:
	if (afd >= 0)
		close(afd);
	close(cfd);
	close(lfd);
}

/* Repair mode: only CLOSE or ESTABLISHED sockets; the queue must be one
 * of the three. */
static void repair(void)
{
	int fd = tcp_socket(), v, r;

	r = set_int(fd, K_TCP_REPAIR_QUEUE, 1);
	check(r == -EPERM, "repair_queue_outside_repair_eperm", "r %d", r);
	r = get_int(fd, K_TCP_REPAIR_QUEUE, &v);
	check(r == -EINVAL, "repair_queue_read_outside_repair_einval", "r %d", r);
	r = set_int(fd, K_TCP_REPAIR, 2);
	check(r == -EINVAL, "repair_2_einval", "r %d", r);
	r = set_int(fd, K_TCP_REPAIR, 1);
	check(r == 0 && get_int(fd, K_TCP_REPAIR, &v) == 4 && v == 1, "repair_on", "r %d v %d",
	      r, v);
	check(set_int(fd, K_TCP_REPAIR_QUEUE, 3) == -EINVAL &&
		      set_int(fd, K_TCP_REPAIR_QUEUE, -1) == -EINVAL,
	      "repair_queue_out_of_range_einval", "accepted");
	r = set_int(fd, K_TCP_QUEUE_SEQ, 5);
	check(r == -EINVAL, "queue_seq_without_queue_einval", "r %d", r);
	r = set_int(fd, K_TCP_REPAIR_QUEUE, 2);
	if (!r)
		r = set_int(fd, K_TCP_QUEUE_SEQ, 123456);
	check(r == 0 && get_int(fd, K_TCP_QUEUE_SEQ, &v) == 4 && v == 123456,
	      "queue_seq_send_queue", "r %d v %d", r, v);
	close(fd);
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	deflt_len = read_text("/proc/sys/net/ipv4/tcp_congestion_control", deflt, sizeof(deflt));
	if (deflt_len > 0 && deflt[deflt_len - 1] == '\n')
		deflt[deflt_len - 1] = 0;
	if (unshare(CLONE_NEWNET) || loopback_up(0)) {
		check(0, "netns_lo_up", "errno %d", errno);
		return tap_end();
	}
	int_options();
	option_errors();
	connection();
	repair();
	return tap_end();
}
