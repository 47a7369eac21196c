/* The per-device IPv4 configuration files, in a namespace of the test's
 * own with dummy devices: net/ipv4/conf/{all,default,<dev>}, "default"
 * reaching only the devices that never had the value written, ip_forward
 * switching every set with netconf notifications, and the names "all" and
 * "default" refused for devices.  A new namespace starts from the
 * initial namespace's current values. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl_link.h"
#include "netns_rtnl.h"

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>

static char path[128], buf[256];

/* The value of net/ipv4/conf/<set>/<name>, or -1000 - errno. */
static int conf_get(const char *set, const char *name)
{
	int n;

	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/conf/%s/%s", set, name);
	n = read_text(path, buf, sizeof(buf));
	return n < 0 ? -1000 + n : atoi(buf);
}

static long conf_put(const char *set, const char *name, const char *val)
{
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/conf/%s/%s", set, name);
	return write_text(path, val);
}

/* Netconf notifications that arrived: index and the attribute's value. */
struct note {
	int ifindex;
	int value;
};

static int drain_notes(int fd, int attr, struct note *out, int max)
{
	static char rbuf[16384] __attribute__((aligned(8)));
	int count = 0;
	long n;

	while ((n = nl_recv(fd, rbuf, sizeof(rbuf), MSG_DONTWAIT)) > 0) {
		int len = (int)n;

		for (struct nlmsghdr *nlh = (struct nlmsghdr *)rbuf; NLMSG_OK(nlh, len);
		     nlh = NLMSG_NEXT(nlh, len)) {
			struct nlattr *tb[NETCONFA_MAX + 1];

			if (nlh->nlmsg_type != RTM_NEWNETCONF)
				continue;
			nl_parse_msg(tb, NETCONFA_MAX, nlh, sizeof(struct netconfmsg));
			if (!tb[NETCONFA_IFINDEX] || !tb[attr])
				continue;
			if (count < max) {
				out[count].ifindex = (int)nl_attr_u32(tb[NETCONFA_IFINDEX]);
				out[count].value = (int)nl_attr_u32(tb[attr]);
			}
			count++;
		}
	}
	return count;
}

static int noted(const struct note *notes, int n, int ifindex, int value)
{
	for (int i = 0; i < n; i++)
		if (notes[i].ifindex == ifindex && notes[i].value == value)
			return 1;
	return 0;
}

static void test_files(void)
{
	int n = 0;

	check(listed("/proc/sys/net/ipv4/conf", "all") && listed("/proc/sys/net/ipv4/conf", "default") &&
		      listed("/proc/sys/net/ipv4/conf", "lo") &&
		      listed("/proc/sys/net/ipv4/conf", "dummy0"),
	      "conf_dirs", "missing a directory");
	check(listed("/proc/sys/net/ipv4/neigh", "dummy0"), "neigh_dev_dir", "missing");
	for (const char *names[] = { "forwarding", "mc_forwarding", "accept_redirects",
				     "secure_redirects", "shared_media", "rp_filter",
				     "send_redirects", "accept_source_route", "accept_local",
				     "src_valid_mark", "proxy_arp", "medium_id", "bootp_relay",
				     "log_martians", "tag", "arp_filter", "arp_announce",
				     "arp_ignore", "arp_accept", "arp_notify", "proxy_arp_pvlan",
				     "force_igmp_version", "igmpv2_unsolicited_report_interval",
				     "igmpv3_unsolicited_report_interval",
				     "ignore_routes_with_linkdown", "drop_gratuitous_arp",
				     "disable_xfrm", "disable_policy", "promote_secondaries",
				     "route_localnet", "drop_unicast_in_l2_multicast", NULL },
			*const *p = names;
	     *p; p++)
		n += listed("/proc/sys/net/ipv4/conf/default", *p);
	check(n == 31, "conf_31_files", "%d of 31", n);
	check(conf_get("default", "accept_source_route") == 1 &&
		      conf_get("all", "accept_source_route") == 0 &&
		      conf_get("dummy0", "accept_source_route") == 1 &&
		      conf_get("all", "igmpv2_unsolicited_report_interval") == 10000 &&
		      conf_get("dummy0", "igmpv3_unsolicited_report_interval") == 1000,
	      "conf_start_values", "default %d all %d dev %d",
	      conf_get("default", "accept_source_route"), conf_get("all", "accept_source_route"),
	      conf_get("dummy0", "accept_source_route"));
	check(conf_put("dummy0", "mc_forwarding", "1") < 0 && conf_get("dummy0", "mc_forwarding") == 0,
	      "mc_forwarding_read_only", "value %d", conf_get("dummy0", "mc_forwarding"));
}

/* dummy1 had arp_ignore written, dummy2 got an address through netlink:
 * neither follows "default"; dummy0 does. */
static void test_default(int ev)
{
	struct note notes[16];
	int n;

	check(conf_put("dummy1", "arp_ignore", "2") > 0, "dev_arp_ignore_write", "failed");
	check(conf_put("default", "arp_ignore", "1") > 0 && conf_get("dummy0", "arp_ignore") == 1 &&
		      conf_get("dummy1", "arp_ignore") == 2 && conf_get("dummy2", "arp_ignore") == 0,
	      "default_reaches_unset_devices", "dummy0 %d dummy1 %d dummy2 %d",
	      conf_get("dummy0", "arp_ignore"), conf_get("dummy1", "arp_ignore"),
	      conf_get("dummy2", "arp_ignore"));

	/* The same value again: marked as set by hand, announced to no one. */
	drain_notes(ev, NETCONFA_RP_FILTER, notes, 16);
	conf_put("dummy0", "rp_filter", "0");
	n = drain_notes(ev, NETCONFA_RP_FILTER, notes, 16);
	check(n == 0, "rewrite_sends_no_netconf", "%d notifications", n);
	conf_put("default", "rp_filter", "2");
	n = drain_notes(ev, NETCONFA_RP_FILTER, notes, 16);
	check(conf_get("dummy0", "rp_filter") == 0 && conf_get("dummy1", "rp_filter") == 2 &&
		      n == 1 && noted(notes, n, NETCONFA_IFINDEX_DEFAULT, 2),
	      "rewrite_stops_following_default", "dummy0 %d dummy1 %d notes %d",
	      conf_get("dummy0", "rp_filter"), conf_get("dummy1", "rp_filter"), n);

	/* A route-affecting value of "default" stays there. */
	check(conf_put("default", "disable_policy", "1") > 0 &&
		      conf_get("default", "disable_policy") == 1 &&
		      conf_get("dummy0", "disable_policy") == 0,
	      "flush_value_not_copied", "default %d dummy0 %d", conf_get("default", "disable_policy"),
	      conf_get("dummy0", "disable_policy"));
	check(conf_put("dummy0", "arp_announce", "x") < 0 && conf_get("dummy0", "arp_announce") == 0,
	      "bad_value_refused", "value %d", conf_get("dummy0", "arp_announce"));
}

static void test_forward(int ev, int lo, int d0)
{
	struct note notes[32];
	int n, ok;

	drain_notes(ev, NETCONFA_FORWARDING, notes, 32);
	check(write_text("/proc/sys/net/ipv4/ip_forward", "1\n") == 2, "ip_forward_write", "failed");
	n = drain_notes(ev, NETCONFA_FORWARDING, notes, 32);
	ok = conf_get("all", "forwarding") == 1 && conf_get("default", "forwarding") == 1 &&
	     conf_get("lo", "forwarding") == 1 && conf_get("dummy0", "forwarding") == 1 &&
	     conf_get("dummy2", "forwarding") == 1 && conf_get("all", "accept_redirects") == 0 &&
	     conf_get("default", "accept_redirects") == 1;
	check(ok, "ip_forward_sets_every_device", "all %d dflt %d dummy0 %d redirects %d",
	      conf_get("all", "forwarding"), conf_get("default", "forwarding"),
	      conf_get("dummy0", "forwarding"), conf_get("all", "accept_redirects"));
	check(noted(notes, n, NETCONFA_IFINDEX_ALL, 1) && noted(notes, n, NETCONFA_IFINDEX_DEFAULT, 1) &&
		      noted(notes, n, lo, 1) && noted(notes, n, d0, 1),
	      "ip_forward_netconf", "%d notifications", n);

	/* "default" alone announces itself and reaches no device. */
	conf_put("default", "forwarding", "0");
	n = drain_notes(ev, NETCONFA_FORWARDING, notes, 32);
	check(n == 1 && noted(notes, n, NETCONFA_IFINDEX_DEFAULT, 0) &&
		      conf_get("dummy0", "forwarding") == 1,
	      "default_forwarding_alone", "%d notifications, dummy0 %d", n,
	      conf_get("dummy0", "forwarding"));
	conf_put("dummy0", "forwarding", "0");
	n = drain_notes(ev, NETCONFA_FORWARDING, notes, 32);
	check(n == 1 && noted(notes, n, d0, 0) && conf_get("all", "forwarding") == 1,
	      "device_forwarding_alone", "%d notifications", n);

	write_text("/proc/sys/net/ipv4/ip_forward", "0");
	check(conf_get("all", "accept_redirects") == 1 && conf_get("dummy2", "forwarding") == 0,
	      "ip_forward_off", "redirects %d", conf_get("all", "accept_redirects"));
}

/* A new namespace copies the initial one's current values. */
static void test_new_namespace(void)
{
	int old = conf_get("default", "arp_announce"), status = -1;
	pid_t pid;

	if (conf_put("default", "arp_announce", "2") < 0) {
		check(0, "netns_copies_current_values", "write failed");
		return;
	}
	pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNET))
			_exit(2);
		_exit(conf_get("default", "arp_announce") == 2 && conf_get("lo", "arp_announce") == 2 ? 0 : 1);
	}
	waitpid(pid, &status, 0);
	snprintf(buf, sizeof(buf), "%d", old);
	conf_put("default", "arp_announce", buf);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "netns_copies_current_values",
	      "status %#x", status);
}

int main(int argc, char **argv)
{
	int fd, ev, lo, d0, d2;
	long e;

	tap_start(argv[0]);
	/* The table's own parameters are the initial namespace's. */
	check(listed("/proc/sys/net/ipv4/neigh", "default") &&
		      listed("/proc/sys/net/ipv4/neigh", "lo") &&
		      listed("/proc/sys/net/ipv4/conf", "lo") && !access("/proc/sys/net/ipv4/ip_forward", W_OK),
	      "init_net_dirs", "missing a directory");
	test_new_namespace();
	fd = netns_route_socket();
	if (fd < 0)
		return tap_end();
	ev = nl_open(NETLINK_ROUTE);
	check(ev >= 0 && nl_bind(ev, 0, 0) == 0 && nl_join(ev, RTNLGRP_IPV4_NETCONF) == 0,
	      "netconf_listener", "fd %d", ev);
	e = load_dummy();
	if (e == 0)
		e = new_dummy(fd, "dummy0");
	if (e == 0)
		e = new_dummy(fd, "dummy1");
	if (e == 0)
		e = new_dummy(fd, "dummy2");
	lo = (int)if_nametoindex("lo");
	d0 = (int)if_nametoindex("dummy0");
	d2 = (int)if_nametoindex("dummy2");
	check(e == 0 && d0 > 0 && d2 > 0, "dummies", "got %ld", e);
	if (d2 > 0) {
		link_up(fd, lo);
		e = addr_add(fd, d2, "10.9.0.1", 24);
		check(e == 0, "dummy2_address", "got %ld", e);
		test_files();
		test_default(ev);
		test_forward(ev, lo, d0);
	}
	check(new_dummy(fd, "all") == -EINVAL && new_dummy(fd, "default") == -EINVAL &&
		      if_nametoindex("all") == 0,
	      "device_named_all_refused", "all %ld", new_dummy(fd, "all"));
	close(ev);
	close(fd);
	syscall(SYS_delete_module, "dummy", O_NONBLOCK);
	return tap_end();
}
