/* TCP's time-outs against a peer the test plays on the network test
 * double's tap, timed with the guest's clock (wide tolerances): with
 * tcp_syn_retries 2 an unanswered connect sends three SYNs, 1 s and 2 s
 * apart, and fails with ETIMEDOUT after about 7 s; an unanswered SYN-ACK
 * is resent after 1 s and 2 s; with tcp_keepalive_time 2 an idle
 * connection is probed and, its probes unanswered, reset with ETIMEDOUT;
 * a zero window arms window probes whose intervals grow. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "lib/netframe.h"
#include "tcp_tap.h"

#define MAX_SEGS 16

/* Segments from the host to dport with flags, with their guest times,
 * until none comes for quiet_ms or max were seen (ARP answered on the
 * way). */
static int collect(struct nf_tap *t, uint16_t dport, uint8_t flags, int quiet_ms, struct seg *segs,
		   long *when, int max)
{
	uint8_t frame[NF_MAX_FRAME];
	struct seg_match m = { dport, flags };
	struct nf_frame f;
	int n = 0;

	while (n < max && nf_tap_expect(t, frame, sizeof(frame), &f, match_seg, &m, 1, NULL, quiet_ms)) {
		parse_seg(&f, &segs[n]);
		when[n++] = tcp_tap_now_ms();
	}
	return n;
}

static int near(long v, long want, long slack)
{
	return v >= want - slack && v <= want + slack;
}

static void syn_retries(struct nf_tap *t)
{
	char old[16] = "6";
	struct seg segs[MAX_SEGS];
	long when[MAX_SEGS];
	int st = -1, n;
	pid_t child;

	read_text("/proc/sys/net/ipv4/tcp_syn_retries", old, sizeof(old));
	write_text("/proc/sys/net/ipv4/tcp_syn_retries", "2");
	child = fork();
	if (child == 0) {
		int fd = socket(AF_INET, SOCK_STREAM, 0), e;
		long t0 = tcp_tap_now_ms(), took;

		e = connect_peer(fd, 6001);
		took = tcp_tap_now_ms() - t0;
		printf("# t_tcp_timers_tap: connect ended with %d after %ld ms\n", e, took);
		_exit(e == ETIMEDOUT && took >= 4000 && took <= 14000 ? 0 : 1);
	}
	n = collect(t, 6001, TH_SYN, 9000, segs, when, MAX_SEGS);
	waitpid(child, &st, 0);
	check(n == 3, "three_syns_with_syn_retries_2", "%d SYNs", n);
	if (n >= 3)
		check(segs[1].seq == segs[0].seq && near(when[1] - when[0], 1000, 600) &&
			      near(when[2] - when[1], 2000, 1000),
		      "syns_resent_after_1s_and_2s", "gaps %ld %ld ms", when[1] - when[0],
		      when[2] - when[1]);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "connect_etimedout_after_about_7s",
	      "status %#x", st);
	write_text("/proc/sys/net/ipv4/tcp_syn_retries", old);
}

static void synack_resent(struct nf_tap *t)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(6002),
				 .sin_addr.s_addr = NF_HOST_IP };
	char old[16] = "5";
	struct seg segs[MAX_SEGS];
	long when[MAX_SEGS];
	int l = socket(AF_INET, SOCK_STREAM, 0), one = 1, n;

	read_text("/proc/sys/net/ipv4/tcp_synack_retries", old, sizeof(old));
	write_text("/proc/sys/net/ipv4/tcp_synack_retries", "2");
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(l, (struct sockaddr *)&a, sizeof(a)) || listen(l, 4)) {
		check(0, "synack_listener", "errno %d", errno);
		close(l);
		return;
	}
	send_seg(t, PEER_PORT + 2, 6002, 5000, 0, TH_SYN, NULL, 0);
	n = collect(t, PEER_PORT + 2, TH_SYN | TH_ACK, 6000, segs, when, MAX_SEGS);
	check(n == 3 && segs[0].ack == 5001 && segs[1].seq == segs[0].seq,
	      "synack_sent_and_resent_twice", "%d SYN-ACKs", n);
	if (n >= 3)
		check(near(when[1] - when[0], 1000, 600) && near(when[2] - when[1], 2000, 1000),
		      "synacks_resent_after_1s_and_2s", "gaps %ld %ld ms", when[1] - when[0],
		      when[2] - when[1]);
	close(l);
	write_text("/proc/sys/net/ipv4/tcp_synack_retries", old);
}

/* A connection from the host to the peer's port, established by the
 * peer's SYN-ACK offering window win: the socket, its SYN in *syn. */
static int established(struct nf_tap *t, uint16_t port, uint16_t win, struct seg *syn)
{
	int fd = nb_socket(), e;
	struct seg a;

	e = connect_peer(fd, port);
	if (e != EINPROGRESS || !expect_seg(t, port, TH_SYN, syn, NULL, NULL)) {
		close(fd);
		return -1;
	}
	send_seg_win(t, port, syn->sport, 9000, syn->seq + 1, TH_SYN | TH_ACK, win, NULL, 0);
	if (!expect_seg(t, port, TH_ACK, &a, NULL, NULL) || settled_error(fd)) {
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, 0);
	return fd;
}

static void keepalive(struct nf_tap *t)
{
	static const char *const names[] = { "tcp_keepalive_time", "tcp_keepalive_intvl",
					     "tcp_keepalive_probes" };
	static const char *const vals[] = { "2", "1", "2" };
	char old[3][16], path[64];
	struct seg syn, segs[MAX_SEGS];
	long when[MAX_SEGS], t0;
	int fd, one = 1, n, err = -1;
	socklen_t l = sizeof(err);
	struct pollfd p;

	for (int i = 0; i < 3; i++) {
		snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", names[i]);
		old[i][0] = 0;
		read_text(path, old[i], sizeof(old[i]));
		write_text(path, vals[i]);
	}
	fd = established(t, 6003, 65535, &syn);
	check(fd >= 0, "keepalive_connection", "no handshake");
	if (fd < 0)
		goto out;
	setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
	t0 = tcp_tap_now_ms();
	n = collect(t, 6003, TH_ACK, 4000, segs, when, MAX_SEGS);
	check(n >= 2 && segs[0].seq == syn.seq && near(when[0] - t0, 2000, 1200),
	      "idle_connection_probed_after_2s", "%d probes, first seq %+d after %ld ms", n,
	      n ? (int)(segs[0].seq - syn.seq) : 0, n ? when[0] - t0 : 0);
	p.fd = fd;
	p.events = POLLIN;
	p.revents = 0;
	poll(&p, 1, 5000);
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
	check((p.revents & POLLERR) && err == ETIMEDOUT, "unanswered_probes_end_in_etimedout",
	      "revents %#x error %d", p.revents, err);
	close(fd);
out:
	for (int i = 0; i < 3; i++)
		if (old[i][0]) {
			snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", names[i]);
			write_text(path, old[i]);
		}
}

static void zero_window(struct nf_tap *t)
{
	struct seg syn, segs[MAX_SEGS];
	long when[MAX_SEGS];
	int fd, n, grows = 1;

	fd = established(t, 6004, 0, &syn);
	check(fd >= 0, "zero_window_connection", "no handshake");
	if (fd < 0)
		return;
	check(write(fd, "held", 4) == 4, "write_into_zero_window", "errno %d", errno);
	/* Each probe is answered with the same zero window. */
	n = 0;
	while (n < 4) {
		uint8_t frame[NF_MAX_FRAME];
		struct seg_match m = { 6004, TH_ACK };
		struct nf_frame f;

		if (!nf_tap_expect(t, frame, sizeof(frame), &f, match_seg, &m, 1, NULL, 10000))
			break;
		parse_seg(&f, &segs[n]);
		when[n] = tcp_tap_now_ms();
		send_seg_win(t, 6004, syn.sport, 9001, syn.seq + 1, TH_ACK, 0, NULL, 0);
		n++;
	}
	for (int i = 2; i < n; i++)
		if (when[i] - when[i - 1] <= when[i - 1] - when[i - 2])
			grows = 0;
	check(n >= 3, "zero_window_probed", "%d probes", n);
	check(n >= 3 && grows, "probe_intervals_grow", "%d probes, gaps %ld %ld ms", n,
	      n >= 2 ? when[1] - when[0] : 0, n >= 3 ? when[2] - when[1] : 0);
	send_seg(t, 6004, syn.sport, 9001, 0, TH_RST, NULL, 0);
	close(fd);
}

int main(int argc, char **argv)
{
	struct nf_tap t;
	int r;

	tap_start(argv[0]);
	r = nf_tap_setup(&t);
	check(r == 0, "tap_setup", "%d", r);
	if (r == 0) {
		syn_retries(&t);
		synack_resent(&t);
		keepalive(&t);
		zero_window(&t);
	}
	r = nf_tap_teardown(&t);
	check(r == 0, "tap_teardown", "%d", r);
	return tap_end();
}
