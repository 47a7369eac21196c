/* Forwarding through this host, with the test as the peer 10.0.0.2 behind
 * the network test double's tap (np0, 10.0.0.1/24) and fwd0, a dummy
 * link carrying 192.168.5.1/24 at MTU 1400: a packet for 192.168.5.7 is
 * dropped while ip_forward is 0 and leaves fwd0 once it is 1; TTL 1 draws
 * a time exceeded and a 1500-byte DF packet a fragmentation needed that
 * names MTU 1400, both counted. */
#define _GNU_SOURCE
#include "tap.h"
#include "wait_for.h"
#include "read_text.h"
#include "lib/netframe.h"
#include "lib/nl_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#define WAIT_MS 5000
#define FAR_IP NF_ADDR(192, 168, 5, 7)
#define FWD_PROTO 253

static uint16_t echo_id = 0x5000;

static long tx_packets(void)
{
	char buf[64];

	if (read_text("/sys/class/net/fwd0/statistics/tx_packets", buf, sizeof(buf)) < 0)
		return -1;
	return atol(buf);
}

/* A packet from the peer to dst of len bytes in all. */
static int send_ip(struct nf_tap *t, uint32_t dst, uint8_t ttl, uint16_t frag_off, unsigned int len)
{
	static uint8_t frame[NF_MAX_FRAME], data[NF_MAX_FRAME];
	struct nf_ip ip = { .saddr = NF_PEER_IP, .daddr = dst, .proto = FWD_PROTO, .ttl = ttl,
			    .id = 0x4242, .frag_off = frag_off };
	unsigned int n;

	memset(data, 0x5a, sizeof(data));
	n = nf_build_ip(frame, t->mac, nf_peer_mac, &ip, data, len - NF_IP_HLEN);
	return n ? nf_tap_send(t, frame, n) : -EMSGSIZE;
}

/* What np0 sends before the reply to a fresh echo request, counted:
 * frames are handled in order, so whatever an earlier one drew comes
 * first. */
static int frames_before_sync(struct nf_tap *t)
{
	return nf_tap_frames_before_echo(t, ++echo_id, NULL, NULL, NULL, WAIT_MS);
}

struct icmp_want {
	uint8_t type, code;
};

/* An ICMP error from us to the peer about a packet for FAR_IP. */
static int match_error(const struct nf_frame *f, void *arg)
{
	const struct icmp_want *w = (const struct icmp_want *)arg;

	return f->is_icmp && f->icmp_type == w->type && f->icmp_code == w->code &&
	       f->saddr == NF_HOST_IP && f->daddr == NF_PEER_IP && f->icmp_data_len >= 20 &&
	       !memcmp(f->icmp_data + 16, &(uint32_t){ FAR_IP }, 4);
}

static void test_forwarding(struct nf_tap *t)
{
	static uint8_t frame[NF_MAX_FRAME];
	struct icmp_want want;
	struct nf_frame f;
	long tx, n, fwd, hdrerr, fragfail;
	int r;

	tx = tx_packets();
	r = send_ip(t, FAR_IP, 64, 0, 100);
	n = frames_before_sync(t);
	check(r == 0 && n == 0 && tx >= 0 && tx_packets() == tx, "not_forwarded_while_off",
	      "send %d, %ld frames back, tx %ld -> %ld", r, n, tx, tx_packets());

	if (access("/proc/sys/net/ipv4/ip_forward", F_OK)) {
		skip("forwarded_out_fwd0", "no net.ipv4.ip_forward here");
		return;
	}
	r = (int)write_text("/proc/sys/net/ipv4/ip_forward", "1\n");
	check(r > 0, "ip_forward_on", "got %d", r);

	fwd = nf_snmp("Ip", "ForwDatagrams");
	tx = tx_packets();
	r = send_ip(t, FAR_IP, 64, 0, 100);
	check(r == 0 && WAIT_FOR(tx_packets() > tx), "forwarded_out_fwd0", "send %d tx %ld -> %ld",
	      r, tx, tx_packets());
	check(nf_snmp("Ip", "ForwDatagrams") - fwd == 1, "forwarded_counted", "%ld",
	      nf_snmp("Ip", "ForwDatagrams") - fwd);

	hdrerr = nf_snmp("Ip", "InHdrErrors");
	tx = tx_packets();
	send_ip(t, FAR_IP, 1, 0, 100);
	want.type = NF_ICMP_TIME_EXCEEDED;
	want.code = 0;
	n = nf_tap_expect(t, frame, sizeof(frame), &f, match_error, &want, 1, NULL, WAIT_MS);
	check(n > 0 && f.icmp_data[8] == 1, "ttl_1_time_exceeded", "got %ld, quoted ttl %d", n,
	      n > 0 ? f.icmp_data[8] : -1);
	check(nf_snmp("Ip", "InHdrErrors") - hdrerr == 1 && tx_packets() == tx,
	      "ttl_1_counted_not_sent", "%ld header errors, tx %ld -> %ld",
	      nf_snmp("Ip", "InHdrErrors") - hdrerr, tx, tx_packets());

	fragfail = nf_snmp("Ip", "FragFails");
	send_ip(t, FAR_IP, 64, NF_IP_DF, 1500);
	want.type = NF_ICMP_UNREACH;
	want.code = 4;
	n = nf_tap_expect(t, frame, sizeof(frame), &f, match_error, &want, 1, NULL, WAIT_MS);
	check(n > 0 && (f.icmp_rest & 0xffff) == 1400, "df_1500_frag_needed_1400",
	      "got %ld, next-hop mtu %u", n, n > 0 ? f.icmp_rest & 0xffff : 0);
	check(nf_snmp("Ip", "FragFails") - fragfail == 1 && tx_packets() == tx,
	      "df_1500_counted_not_sent", "%ld fragmentation failures, tx %ld -> %ld",
	      nf_snmp("Ip", "FragFails") - fragfail, tx, tx_packets());

	write_text("/proc/sys/net/ipv4/ip_forward", "0\n");
}

static int set_mtu(int sock, const char *name, int mtu)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof(ifr));
	strncpy(ifr.ifr_name, name, sizeof(ifr.ifr_name) - 1);
	ifr.ifr_mtu = mtu;
	return ioctl(sock, SIOCSIFMTU, &ifr) ? -errno : 0;
}

int main(int argc, char **argv)
{
	char ratemask[32] = "";
	struct nf_tap t;
	long e;
	int fd, ifindex;

	tap_start(argv[0]);
	e = nf_tap_setup(&t);
	check(e == 0, "tap_setup", "got %ld", e);
	if (e)
		return tap_end();
	fd = nl_open(NETLINK_ROUTE);
	e = fd >= 0 ? nl_bind(fd, 0, 0) : fd;
	if (e == 0)
		e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "fwd0");
	ifindex = (int)if_nametoindex("fwd0");
	if (e == 0 && ifindex <= 0)
		e = -ENODEV;
	if (e == 0)
		e = set_mtu(t.sock, "fwd0", 1400);
	if (e == 0)
		e = link_up(fd, ifindex);
	if (e == 0)
		e = addr_add(fd, ifindex, "192.168.5.1", 24);
	check(e == 0, "fwd0_configured", "got %ld", e);
	if (e == 0) {
		/* Errors to the peer are limited per destination: earlier
		 * programs may have spent its allowance. */
		read_text("/proc/sys/net/ipv4/icmp_ratemask", ratemask, sizeof(ratemask));
		write_text("/proc/sys/net/ipv4/icmp_ratemask", "0\n");
		test_forwarding(&t);
		if (ratemask[0])
			write_text("/proc/sys/net/ipv4/icmp_ratemask", ratemask);
	}
	if (fd >= 0)
		close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	nf_tap_teardown(&t);
	return tap_end();
}
