/* ARP through the tap of the network test double: np0 carries 10.0.0.1/24
 * and the test plays 10.0.0.2.  An echo request from the peer draws an ARP
 * request for the peer before the reply; requests for the host are
 * answered, those for 127.0.0.1 or a group are not; an unsolicited reply
 * teaches nothing without arp_accept; a second reply within a second keeps
 * the first address; /proc/net/arp shows the peer. */
#include "tap.h"
#include "lib/netframe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static uint8_t frame[NF_MAX_FRAME], in[NF_MAX_FRAME];

static int write_sysctl(const char *path, const char *val)
{
	int fd = open(path, O_WRONLY);
	int r;

	if (fd < 0)
		return -errno;
	r = write(fd, val, strlen(val)) < 0 ? -errno : 0;
	close(fd);
	return r;
}

/* The next ARP reply np0 sends within wait_ms: its sender address, 0 if
 * none came. */
static uint32_t next_reply(struct nf_tap *t, int wait_ms)
{
	struct nf_frame f;
	int n;

	while ((n = nf_tap_recv(t, in, sizeof(in), wait_ms)) > 0) {
		if (nf_parse(in, n, &f) == 0 && f.is_arp && f.arp_op == NF_ARP_REPLY)
			return f.arp_sip;
	}
	return 0;
}

static void request(struct nf_tap *t, uint32_t tip)
{
	static const uint8_t unknown[6];
	unsigned int len = nf_build_arp(frame, nf_bcast_mac, nf_peer_mac, NF_ARP_REQUEST,
					nf_peer_mac, NF_PEER_IP, unknown, tip);

	nf_tap_send(t, frame, len);
}

static void test_requests(struct nf_tap *t)
{
	static const struct {
		const char *name;
		uint32_t tip;
	} ignored[] = {
		{ "request_for_loopback_dropped", NF_ADDR(127, 0, 0, 1) },
		{ "request_for_group_dropped", NF_ADDR(224, 0, 0, 1) },
	};

	for (unsigned i = 0; i < sizeof(ignored) / sizeof(ignored[0]); i++) {
		uint32_t got;

		request(t, ignored[i].tip);
		/* Frames are taken in order: the answer to this one is the
		 * first reply. */
		request(t, NF_HOST_IP);
		got = next_reply(t, 5000);
		check(got == NF_HOST_IP, ignored[i].name, "first reply from %08x", got);
	}
}

static void test_echo_resolves_peer(struct nf_tap *t)
{
	struct nf_frame f;
	uint16_t id = 0x4242;
	int skipped = 0, n;

	nf_tap_send_echo(t, NF_HOST_IP, id, 1, "arp", 3);
	n = nf_tap_recv(t, in, sizeof(in), 5000);
	check(n > 0 && nf_parse(in, n, &f) == 0 && f.is_arp && f.arp_op == NF_ARP_REQUEST &&
		      f.arp_tip == NF_PEER_IP && f.arp_sip == NF_HOST_IP,
	      "echo_draws_arp_request", "len %d", n);
	if (n > 0)
		nf_tap_answer_arp(t, &f);
	n = nf_tap_expect(t, in, sizeof(in), &f, nf_match_icmp_echo_reply, &id, 1, &skipped, 5000);
	check(n > 0 && memcmp(f.dst, nf_peer_mac, 6) == 0, "echo_reply_to_peer_mac", "len %d", n);
}

static void test_learning(struct nf_tap *t)
{
	static const uint8_t mac_a[6] = { 0x02, 0, 0, 0, 0xaa, 0x01 };
	static const uint8_t mac_b[6] = { 0x02, 0, 0, 0, 0xbb, 0x02 };
	uint32_t peer3 = NF_ADDR(10, 0, 0, 3);
	char buf[4096];
	unsigned int len;
	int fd, n;

	/* Without arp_accept an unsolicited reply is ignored. */
	len = nf_build_arp(frame, t->mac, mac_a, NF_ARP_REPLY, mac_a, peer3, t->mac, NF_HOST_IP);
	nf_tap_send(t, frame, len);
	request(t, NF_HOST_IP);
	next_reply(t, 5000);
	fd = open("/proc/net/arp", O_RDONLY);
	n = fd >= 0 ? (int)read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && !strstr(buf, "10.0.0.3 ") && strstr(buf, "10.0.0.2 "), "unsolicited_ignored",
	      "'%s'", buf);

	/* The per-device configuration files come with their own
	 * subsystem; the self-tests set arp_accept directly meanwhile. */
	if (access("/proc/sys/net/ipv4/conf/all/arp_accept", W_OK)) {
		skip("second_reply_within_locktime_kept", "no net/ipv4/conf sysctl files");
		return;
	}
	check(write_sysctl("/proc/sys/net/ipv4/conf/all/arp_accept", "1\n") == 0, "arp_accept_on",
	      "errno %d", errno);
	/* request() reused the frame buffer: build the first reply again. */
	len = nf_build_arp(frame, t->mac, mac_a, NF_ARP_REPLY, mac_a, peer3, t->mac, NF_HOST_IP);
	nf_tap_send(t, frame, len);
	len = nf_build_arp(frame, t->mac, mac_b, NF_ARP_REPLY, mac_b, peer3, t->mac, NF_HOST_IP);
	nf_tap_send(t, frame, len);
	request(t, NF_HOST_IP);
	next_reply(t, 5000);
	fd = open("/proc/net/arp", O_RDONLY);
	n = fd >= 0 ? (int)read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && strstr(buf, "10.0.0.3         0x1         0x2         02:00:00:00:aa:01"),
	      "second_reply_within_locktime_kept", "'%s'", buf);
	write_sysctl("/proc/sys/net/ipv4/conf/all/arp_accept", "0\n");
}

int main(int argc, char **argv)
{
	struct nf_tap t;

	tap_start(argv[0]);
	if (nf_tap_setup(&t)) {
		check(0, "tap_setup", "see above");
		return tap_end();
	}
	test_echo_resolves_peer(&t);
	test_requests(&t);
	test_learning(&t);
	nf_tap_teardown(&t);
	return tap_end();
}
