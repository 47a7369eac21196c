/* ARP from user space, in a namespace of the test's own with dummy0
 * (NOARP cleared) carrying 192.168.1.10/24: an unanswered next hop goes
 * INCOMPLETE, then FAILED; a permanent entry shows in /proc/net/arp and in
 * busybox "arp -a"; the ARP ioctls refuse a do-not-publish entry that is
 * not published and a read without a device. */
#define _GNU_SOURCE
#include "tap.h"
#include "busybox_run.h"
#include "lib/nl_link.h"
#include "neigh_nl.h"
#include "netns_rtnl.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>
#include <kovra/neighbour.h>

struct state_q {
	uint32_t ip;
	int state;
};

static void collect_state(const struct nlmsghdr *nlh, void *arg)
{
	struct state_q *q = arg;
	const struct ndmsg *nd = NLMSG_DATA(nlh);
	struct nlattr *tb[NDA_MAX + 1];

	if (nlh->nlmsg_type != RTM_NEWNEIGH || nd->ndm_family != AF_INET)
		return;
	nl_parse_msg(tb, NDA_MAX, nlh, sizeof(*nd));
	if (tb[NDA_DST] && nl_attr_u32(tb[NDA_DST]) == q->ip)
		q->state = nd->ndm_state;
}

/* The state of ip's entry, -1 without one. */
static int neigh_state(int fd, const char *ip)
{
	struct nl_msg m;
	struct ndmsg *nd = nl_msg_init(&m, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, ++seqno,
				       sizeof(*nd));
	struct state_q q = { inet_addr(ip), -1 };

	nd->ndm_family = AF_INET;
	if (nl_dump(fd, &m, 8192, collect_state, &q, NULL) < 0)
		return -2;
	return q.state;
}

static long slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t n = 0;
	long r;

	if (fd < 0)
		return -errno;
	while (n < size - 1 && (r = read(fd, buf + n, size - 1 - n)) > 0)
		n += r;
	r = r < 0 ? -errno : (long)n;
	close(fd);
	buf[n] = 0;
	return r;
}

static char buf[16384];

static void test_unanswered(int fd, int ifindex)
{
	struct timespec ts = { 0, 50 * 1000 * 1000 };
	int st;
	long e;

	/* Asking to use an entry starts its resolution. */
	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.1.77", NEIGH_STATE_NONE,
		      NEIGH_FLAG_USE, NULL);
	st = neigh_state(fd, "192.168.1.77");
	check(e == 0 && st == NEIGH_STATE_INCOMPLETE, "next_hop_incomplete", "req %ld state %#x",
	      e, st);
	/* Three probes a second apart, then failure: wait up to 60 s of
	 * guest time. */
	for (int i = 0; i < 1200 && st == NEIGH_STATE_INCOMPLETE; i++) {
		nanosleep(&ts, NULL);
		st = neigh_state(fd, "192.168.1.77");
	}
	check(st == NEIGH_STATE_FAILED, "next_hop_failed", "state %#x", st);
}

static void test_listing(int fd, int ifindex)
{
	static const uint8_t mac[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	char *const argv[] = { "busybox", "arp", "-an", NULL };
	long e, n;
	int st;

	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.1.5", NEIGH_STATE_PERMANENT, 0,
		      mac);
	check(e == 0, "permanent_entry", "got %ld", e);
	n = slurp("/proc/net/arp", buf, sizeof(buf));
	check(n > 0 &&
		      strncmp(buf, "IP address       HW type     Flags       HW address            Mask     Device\n",
			      79) == 0 &&
		      strstr(buf, "192.168.1.5      0x1         0x6         02:11:22:33:44:55     *        dummy0\n"),
	      "proc_net_arp", "got %ld: '%.600s'", n, buf);

	if (access("/bin/busybox", X_OK)) {
		skip("busybox_arp_a", "no busybox in this image");
		return;
	}
	/* busybox arp opens an IPv4 socket before it reads the file. */
	st = socket(AF_INET, SOCK_DGRAM, 0);
	if (st < 0) {
		check(0, "busybox_arp_a", "no IPv4 socket (errno %d)", errno);
		return;
	}
	close(st);
	st = busybox(argv, buf, sizeof(buf));
	check(st == 0 && strstr(buf, "(192.168.1.5) at 02:11:22:33:44:55 [ether] PERM on dummy0"),
	      "busybox_arp_a", "status %d: '%.600s'", st, buf);
}

static void test_ioctls(void)
{
	struct arpreq r;
	struct sockaddr_in *sin = (struct sockaddr_in *)&r.arp_pa;
	int s = socket(AF_INET, SOCK_DGRAM, 0);

	if (s < 0) {
		check(0, "siocsarp_dontpub_einval", "no IPv4 socket (errno %d)", errno);
		check(0, "siocgarp_without_device_enodev", "no IPv4 socket");
		return;
	}
	memset(&r, 0, sizeof(r));
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = inet_addr("192.168.1.6");
	strcpy(r.arp_dev, "dummy0");
	r.arp_flags = ATF_DONTPUB;
	check(ioctl(s, SIOCSARP, &r) < 0 && errno == EINVAL, "siocsarp_dontpub_einval", "errno %d",
	      errno);
	memset(r.arp_dev, 0, sizeof(r.arp_dev));
	r.arp_flags = 0;
	check(ioctl(s, SIOCGARP, &r) < 0 && errno == ENODEV, "siocgarp_without_device_enodev",
	      "errno %d", errno);
	close(s);
}

int main(int argc, char **argv)
{
	int fd, ifindex;
	long e;

	tap_start(argv[0]);
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	ifindex = if_nametoindex("dummy0");
	check(e == 0 && ifindex > 0, "dummy0", "got %ld index %d", e, ifindex);
	if (ifindex > 0) {
		e = link_flags(fd, ifindex, IFF_UP, IFF_UP | IFF_NOARP);
		if (e == 0)
			e = addr_add(fd, ifindex, "192.168.1.10", 24);
		check(e == 0, "dummy0_arp_on", "got %ld", e);
		test_unanswered(fd, ifindex);
		test_listing(fd, ifindex);
		test_ioctls();
	}
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
