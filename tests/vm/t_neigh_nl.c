/* Neighbour entries and tables from user space, in a namespace of the
 * test's own with dummy0 (NOARP cleared) carrying 192.168.7.10/24: adds
 * without the replace flag keep a reachable address, deletes leave a
 * FAILED entry listed, proxy dumps, the per-device neigh files and their
 * packet-count views, the statistics file, table settings refused from a
 * child namespace, and busybox "ip neigh". */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "busybox_run.h"
#include "lib/nl_link.h"
#include "neigh_nl.h"
#include "netns_rtnl.h"

#include <stdio.h>
#include <stdlib.h>
#include <kovra/rtnetlink.h>
#include <kovra/neighbour.h>

static const uint8_t mac_a[6] = { 0x02, 0, 0, 0, 0, 0xa1 };
static const uint8_t mac_b[6] = { 0x02, 0, 0, 0, 0, 0xb2 };
static char text[16384];

struct seen {
	uint32_t ip;
	int state;		/* -1: not listed */
	uint8_t flags;
	uint8_t ll[6];
	int count;
};

static void collect(const struct nlmsghdr *nlh, void *arg)
{
	struct seen *q = arg;
	const struct ndmsg *nd = NLMSG_DATA(nlh);
	struct nlattr *tb[NDA_MAX + 1];

	if (nlh->nlmsg_type != RTM_NEWNEIGH)
		return;
	q->count++;
	nl_parse_msg(tb, NDA_MAX, nlh, sizeof(*nd));
	if (!tb[NDA_DST] || nl_attr_u32(tb[NDA_DST]) != q->ip)
		return;
	q->state = nd->ndm_state;
	q->flags = nd->ndm_flags;
	if (tb[NDA_LLADDR] && nl_attr_len(tb[NDA_LLADDR]) == 6)
		memcpy(q->ll, nl_attr_data(tb[NDA_LLADDR]), 6);
}

/* What a dump with the given ndm_flags says of ip. */
static struct seen dump(int fd, const char *ip, uint8_t ntf)
{
	struct nl_msg m;
	struct ndmsg *nd = nl_msg_init(&m, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, ++seqno,
				       sizeof(*nd));
	struct seen q = { inet_addr(ip), -1, 0, { 0 }, 0 };

	nd->ndm_family = AF_INET;
	nd->ndm_flags = ntf;
	if (nl_dump(fd, &m, 8192, collect, &q, NULL) < 0)
		q.state = -2;
	return q;
}

static void test_requests(int fd, int ifindex)
{
	struct seen s;
	long e;

	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.7.5", NEIGH_STATE_PERMANENT,
		      0, mac_a);
	read_whole("/proc/net/arp", text, sizeof(text));
	check(e == 0 && strstr(text, "192.168.7.5") && strstr(text, "02:00:00:00:00:a1"),
	      "permanent_in_proc_net_arp", "req %ld: '%.300s'", e, text);

	/* Without the replace flag a reachable entry keeps its address. */
	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.7.6",
		      NEIGH_STATE_REACHABLE, 0, mac_a);
	if (e == 0)
		e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.7.6",
			      NEIGH_STATE_REACHABLE, 0, mac_b);
	s = dump(fd, "192.168.7.6", 0);
	check(e == 0 && !memcmp(s.ll, mac_a, 6), "add_without_replace_keeps_lladdr",
	      "req %ld last byte %#x", e, s.ll[5]);
	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, ifindex, "192.168.7.6",
		      NEIGH_STATE_REACHABLE, 0, mac_b);
	check(e == -EEXIST, "add_exclusive_eexist", "got %ld", e);
	e = neigh_msg(fd, RTM_NEWNEIGH, 0, ifindex, "192.168.7.99", NEIGH_STATE_REACHABLE, 0,
		      mac_b);
	check(e == -ENOENT, "add_without_create_enoent", "got %ld", e);

	/* Deleted: FAILED, still listed until the collector comes. */
	e = neigh_msg(fd, RTM_DELNEIGH, 0, ifindex, "192.168.7.6", 0, 0, NULL);
	s = dump(fd, "192.168.7.6", 0);
	check(e == 0 && s.state == NEIGH_STATE_FAILED, "delete_leaves_failed_entry",
	      "req %ld state %#x", e, s.state);
	e = neigh_msg(fd, RTM_DELNEIGH, 0, ifindex, "192.168.7.98", 0, 0, NULL);
	check(e == -ENOENT, "delete_unknown_enoent", "got %ld", e);

	/* A proxy entry shows only in a dump asking for proxies alone. */
	e = neigh_msg(fd, RTM_NEWNEIGH, NLM_F_CREATE, ifindex, "192.168.7.44", 0, NEIGH_FLAG_PROXY,
		      NULL);
	s = dump(fd, "192.168.7.44", NEIGH_FLAG_PROXY);
	check(e == 0 && s.state == 0 && (s.flags & NEIGH_FLAG_PROXY), "proxy_dump_lists_proxy",
	      "req %ld state %d flags %#x", e, s.state, s.flags);
	s = dump(fd, "192.168.7.44", NEIGH_FLAG_PROXY | NEIGH_FLAG_ROUTER);
	check(s.state == -1 && s.count > 0, "proxy_router_dump_lists_neighbours",
	      "state %d of %d", s.state, s.count);
	s = dump(fd, "192.168.7.5", NEIGH_FLAG_PROXY | NEIGH_FLAG_ROUTER);
	check(s.state == NEIGH_STATE_PERMANENT, "proxy_router_dump_has_permanent", "state %#x",
	      s.state);
}

static int neigh_get(const char *dev, const char *name)
{
	char path[128], buf[64];
	int n;

	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/neigh/%s/%s", dev, name);
	n = read_text(path, buf, sizeof(buf));
	return n < 0 ? -1000 + n : atoi(buf);
}

static long neigh_put(const char *dev, const char *name, const char *val)
{
	char path[128];

	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/neigh/%s/%s", dev, name);
	return write_text(path, val);
}

static void test_sysctl(void)
{
	int before = neigh_get("dummy0", "ucast_solicit");

	check(neigh_put("dummy0", "unres_qlen", "10") > 0 &&
		      neigh_get("dummy0", "unres_qlen_bytes") == 20900,
	      "unres_qlen_in_bytes", "bytes %d", neigh_get("dummy0", "unres_qlen_bytes"));
	check(neigh_put("dummy0", "unres_qlen_bytes", "65536") > 0 &&
		      neigh_get("dummy0", "unres_qlen") == 31,
	      "unres_qlen_bytes_in_packets", "packets %d", neigh_get("dummy0", "unres_qlen"));
	check(neigh_put("dummy0", "ucast_solicit", "-1") == -EINVAL &&
		      neigh_get("dummy0", "ucast_solicit") == before,
	      "ucast_solicit_negative_refused", "value %d (was %d)",
	      neigh_get("dummy0", "ucast_solicit"), before);
	check(neigh_put("dummy0", "retrans_time_ms", "2500") > 0 &&
		      neigh_get("dummy0", "retrans_time") == 250,
	      "retrans_time_views", "retrans_time %d", neigh_get("dummy0", "retrans_time"));
	check(neigh_get("dummy0", "gc_interval") < -1000 && neigh_get("dummy0", "locktime") >= 0,
	      "device_dir_has_no_gc_entries", "gc_interval %d", neigh_get("dummy0", "gc_interval"));
}

/* Header plus one line per possible CPU. */
static void test_stat_file(void)
{
	char possible[64];
	int lines = 0, cpus;

	read_text("/sys/devices/system/cpu/possible", possible, sizeof(possible));
	cpus = last_of_list(possible) + 1;
	text[0] = 0;
	read_whole("/proc/net/stat/arp_cache", text, sizeof(text));
	for (char *p = text; *p; p++)
		lines += *p == '\n';
	check(!strncmp(text, "entries  allocs destroys hash_grows  lookups hits  res_failed  "
			     "rcv_probes_mcast rcv_probes_ucast  periodic_gc_runs forced_gc_runs "
			     "unresolved_discards table_fulls\n",
		       128) &&
		      lines == cpus + 1,
	      "arp_cache_stat_file", "%d lines for %d CPUs: '%.200s'", lines, cpus, text);
}

/* The table's thresholds belong to the initial namespace. */
static void test_table_set(int fd)
{
	struct nl_msg m;
	long e;

	nl_msg_init(&m, RTM_SETNEIGHTBL, NLM_F_REQUEST | NLM_F_ACK, ++seqno, 4);
	((uint8_t *)NLMSG_DATA(&m.nlh))[0] = AF_INET;
	nl_attr_put_str(&m, NDTA_NAME, "arp_cache");
	nl_attr_put_u32(&m, NDTA_THRESH1, 64);
	e = nl_transact(fd, &m, NULL, 0);
	check(e == -ENOENT, "settbl_thresh_from_child_enoent", "got %ld", e);
}

static void test_busybox(void)
{
	char *const argv[] = { "busybox", "ip", "neigh", "show", "dev", "dummy0", NULL };
	int st;

	if (access("/bin/busybox", X_OK)) {
		skip("busybox_ip_neigh", "no busybox in this image");
		return;
	}
	st = busybox(argv, text, sizeof(text));
	check(st == 0 && strstr(text, "192.168.7.5 ") && strstr(text, "lladdr 02:00:00:00:00:a1") &&
		      strstr(text, "PERMANENT"),
	      "busybox_ip_neigh", "status %d: '%.400s'", st, text);
}

int main(int argc, char **argv)
{
	int fd, ifindex;
	long e;

	tap_start(argv[0]);
	/* The statistics files are the initial namespace's. */
	test_stat_file();
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	ifindex = (int)if_nametoindex("dummy0");
	check(e == 0 && ifindex > 0, "dummy0", "got %ld index %d", e, ifindex);
	if (ifindex > 0) {
		e = link_flags(fd, ifindex, IFF_UP, IFF_UP | IFF_NOARP);
		if (e == 0)
			e = addr_add(fd, ifindex, "192.168.7.10", 24);
		check(e == 0, "dummy0_arp_on", "got %ld", e);
		test_requests(fd, ifindex);
		test_sysctl();
		test_table_set(fd);
		test_busybox();
	}
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
