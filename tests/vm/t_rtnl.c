/* Routing netlink over lo and dummy devices: the permission rule and
 * unknown types, lo's link message and statistics, link notifications,
 * new-link flags on an existing device, statistics requests, and the dummy
 * module: devices at load, creation by kind with its address checks,
 * notifications and uevents for create and delete, removal at unload and
 * the module request for an unloaded kind; default FDB entries on a dummy
 * device. */
#include "tap.h"
#include "read_text.h"

#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_link.h>
#include <kovra/neighbour.h>

#define AF_NL 16
#define MODPATH "/lib/modules/dummy.ko"
#define MODPROBE "/proc/sys/kernel/modprobe"
#define LOG "/umh_record.log"
#define PF_BRIDGE_ 7

struct req {
	struct nlmsghdr h;
	char body[1024];
};

static uint32_t seqno = 100;

static int nl_open(int proto, unsigned groups)
{
	struct sockaddr_nl sa = { .nl_family = AF_NL, .nl_groups = groups };
	int fd = socket(AF_NL, SOCK_RAW | SOCK_CLOEXEC, proto);

	if (fd < 0)
		return -errno;
	if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
		close(fd);
		return -errno;
	}
	return fd;
}

static void req_init(struct req *r, int type, int flags, const void *hdr, int hdrlen)
{
	memset(r, 0, sizeof(*r));
	r->h.nlmsg_len = NLMSG_LENGTH(hdrlen);
	r->h.nlmsg_type = type;
	r->h.nlmsg_flags = NLM_F_REQUEST | flags;
	r->h.nlmsg_seq = ++seqno;
	memcpy(NLMSG_DATA(&r->h), hdr, hdrlen);
}

static struct nlattr *put_attr(struct req *r, int type, const void *data, int len)
{
	struct nlattr *a = (struct nlattr *)((char *)r + NLMSG_ALIGN(r->h.nlmsg_len));

	a->nla_type = type;
	a->nla_len = NLA_HDRLEN + len;
	if (len)
		memcpy((char *)a + NLA_HDRLEN, data, len);
	r->h.nlmsg_len = NLMSG_ALIGN(r->h.nlmsg_len) + NLA_ALIGN(a->nla_len);
	return a;
}

static void put_u32(struct req *r, int type, uint32_t v)
{
	put_attr(r, type, &v, 4);
}

static void put_str(struct req *r, int type, const char *s)
{
	put_attr(r, type, s, strlen(s) + 1);
}

/* IFLA_LINKINFO with IFLA_INFO_KIND. */
static void put_kind(struct req *r, const char *kind)
{
	struct nlattr *li = put_attr(r, IFLA_LINKINFO, NULL, 0);

	put_str(r, IFLA_INFO_KIND, kind);
	li->nla_len = (char *)r + r->h.nlmsg_len - (char *)li;
}

/* Sends a request with an acknowledgement and returns its error (0 or
 * -errno); replies before the acknowledgement go to buf when given. */
static int transact(int fd, struct req *r, char *buf, int size, int *got)
{
	char tmp[16384];
	int n;

	r->h.nlmsg_flags |= NLM_F_ACK;
	if (send(fd, r, r->h.nlmsg_len, 0) < 0)
		return -1000 - errno;
	if (got)
		*got = 0;
	for (;;) {
		n = recv(fd, tmp, sizeof(tmp), 0);
		if (n < 0)
			return -1000 - errno;
		for (struct nlmsghdr *h = (struct nlmsghdr *)tmp; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_seq != r->h.nlmsg_seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
			if (buf && got && *got + (int)h->nlmsg_len <= size) {
				memcpy(buf + *got, h, h->nlmsg_len);
				*got += NLMSG_ALIGN(h->nlmsg_len);
			}
		}
	}
}

static struct nlattr *find_attr(struct nlmsghdr *h, int hdrlen, int type)
{
	int rem = h->nlmsg_len - NLMSG_LENGTH(hdrlen);
	struct nlattr *a = (struct nlattr *)((char *)NLMSG_DATA(h) + NLMSG_ALIGN(hdrlen));

	while (rem >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= rem) {
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		rem -= NLA_ALIGN(a->nla_len);
		a = (struct nlattr *)((char *)a + NLA_ALIGN(a->nla_len));
	}
	return NULL;
}

static void *adata(struct nlattr *a)
{
	return (char *)a + NLA_HDRLEN;
}

static int getlink(int fd, int index, const char *name, char *buf, int size)
{
	struct ifinfomsg ifi = { .ifi_index = index };
	struct req r;
	int got, err;

	req_init(&r, RTM_GETLINK, 0, &ifi, sizeof(ifi));
	if (name)
		put_str(&r, IFLA_IFNAME, name);
	err = transact(fd, &r, buf, size, &got);
	return err ? err : got;
}

static int ifindex_of(int fd, const char *name)
{
	char buf[4096];

	if (getlink(fd, 0, name, buf, sizeof(buf)) <= 0)
		return 0;
	return ((struct ifinfomsg *)NLMSG_DATA((struct nlmsghdr *)buf))->ifi_index;
}

static int setlink(int fd, int type, int flags, struct ifinfomsg *ifi, uint32_t mtu,
		   const char *name)
{
	struct req r;

	req_init(&r, type, flags, ifi, sizeof(*ifi));
	if (mtu)
		put_u32(&r, IFLA_MTU, mtu);
	if (name)
		put_str(&r, IFLA_IFNAME, name);
	return transact(fd, &r, NULL, 0, NULL);
}

/* Messages of a type waiting on a group socket, for one device (0: any);
 * drains what is queued without waiting once the first poll is quiet. */
static int count_msgs(int gfd, int type, int index, int wait_ms)
{
	char buf[16384];
	int count = 0;

	while (poll(&(struct pollfd){ .fd = gfd, .events = POLLIN }, 1, wait_ms) > 0) {
		int n = recv(gfd, buf, sizeof(buf), MSG_DONTWAIT);

		if (n <= 0)
			break;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			struct ifinfomsg *ifi = NLMSG_DATA(h);

			if (h->nlmsg_type == type && (!index || ifi->ifi_index == index))
				count++;
		}
		wait_ms = 0;
	}
	return count;
}

/* RTM_NEWLINK messages for a device that carry a given MTU. */
static int count_mtu_msgs(int gfd, int index, uint32_t mtu, int wait_ms)
{
	char buf[16384];
	int count = 0;

	while (poll(&(struct pollfd){ .fd = gfd, .events = POLLIN }, 1, wait_ms) > 0) {
		int n = recv(gfd, buf, sizeof(buf), MSG_DONTWAIT);

		if (n <= 0)
			break;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			struct ifinfomsg *ifi = NLMSG_DATA(h);
			struct nlattr *a = find_attr(h, sizeof(*ifi), IFLA_MTU);

			if (h->nlmsg_type == RTM_NEWLINK && ifi->ifi_index == index && a &&
			    *(uint32_t *)adata(a) == mtu)
				count++;
		}
		wait_ms = 0;
	}
	return count;
}

static void test_dispatch(int fd)
{
	struct ifinfomsg ifi = { .ifi_index = 1 };
	struct req r;
	char buf[4096];
	int err;

	req_init(&r, 96, 0, &ifi, sizeof(ifi));
	err = transact(fd, &r, NULL, 0, NULL);
	check(err == -EOPNOTSUPP, "type_96_eopnotsupp", "got %d", err);

	/* Unprivileged: queries work, changes do not, even doomed ones. */
	pid_t pid = fork();

	if (pid == 0) {
		int bad = 0;

		if (setuid(65534))
			_exit(90);
		int ufd = nl_open(NETLINK_ROUTE, 0);

		if (ufd < 0)
			_exit(91);
		if (getlink(ufd, 1, NULL, buf, sizeof(buf)) <= 0)
			bad |= 1;
		struct ifinfomsg none = { .ifi_index = 99999 };

		if (setlink(ufd, RTM_SETLINK, 0, &none, 1400, NULL) != -EPERM)
			bad |= 2;
		_exit(bad);
	}
	int status;

	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "unprivileged_get_ok_set_eperm",
	      "status %#x", status);
}

static void test_lo(int fd)
{
	char buf[8192];
	int n = getlink(fd, 1, NULL, buf, sizeof(buf));
	struct nlmsghdr *h = (struct nlmsghdr *)buf;

	if (n <= 0) {
		check(0, "lo_getlink", "got %d", n);
		return;
	}
	struct ifinfomsg *ifi = NLMSG_DATA(h);
	struct nlattr *name = find_attr(h, sizeof(*ifi), IFLA_IFNAME);
	struct nlattr *mtu = find_attr(h, sizeof(*ifi), IFLA_MTU);
	struct nlattr *s32 = find_attr(h, sizeof(*ifi), IFLA_STATS);
	struct nlattr *s64 = find_attr(h, sizeof(*ifi), IFLA_STATS64);

	check(h->nlmsg_type == RTM_NEWLINK && ifi->ifi_index == 1 && ifi->ifi_family == 0 &&
		      name && !strcmp(adata(name), "lo") && mtu && *(uint32_t *)adata(mtu) == 65536,
	      "lo_index_1_mtu_65536", "type %d index %d mtu %u", h->nlmsg_type, ifi->ifi_index,
	      mtu ? *(uint32_t *)adata(mtu) : 0);

	int same = s32 && s64 && s32->nla_len == 4 + 96 && s64->nla_len == 4 + 192;
	for (int i = 0; same && i < 24; i++) {
		uint64_t v;

		memcpy(&v, (char *)adata(s64) + 8 * i, 8);
		same = ((uint32_t *)adata(s32))[i] == (uint32_t)v;
	}
	check(same, "lo_stats_mod_2_32_beside_stats64", "stats len %d stats64 len %d",
	      s32 ? s32->nla_len : 0, s64 ? s64->nla_len : 0);
}

static void test_notify_and_flags(int fd)
{
	int gfd = nl_open(NETLINK_ROUTE, 1 << (RTNLGRP_LINK - 1));
	struct ifinfomsg ifi = { .ifi_index = 1 };
	int err;

	check(gfd >= 0, "group_socket", "got %d", gfd);
	if (gfd < 0)
		return;
	count_msgs(gfd, RTM_NEWLINK, 0, 0);
	err = setlink(fd, RTM_SETLINK, 0, &ifi, 60000, NULL);
	int n = count_mtu_msgs(gfd, 1, 60000, 2000);

	check(err == 0 && n == 1, "mtu_change_one_newlink_with_new_mtu", "err %d messages %d", err,
	      n);
	setlink(fd, RTM_SETLINK, 0, &ifi, 65536, NULL);

	static const struct {
		const char *name;
		int flags, want;
	} cases[] = {
		{ "newlink_lo_excl_eexist", NLM_F_EXCL, -EEXIST },
		{ "newlink_lo_replace_eopnotsupp", NLM_F_REPLACE, -EOPNOTSUPP },
		{ "newlink_lo_no_create_changes", 0, 0 },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		err = setlink(fd, RTM_NEWLINK, cases[i].flags, &ifi, 0, NULL);
		check(err == cases[i].want, cases[i].name, "got %d", err);
	}

	/* A missing device without NLM_F_CREATE. */
	err = setlink(fd, RTM_NEWLINK, 0, &(struct ifinfomsg){ .ifi_index = 0 }, 0, "nosuch9");
	check(err == -ENODEV, "newlink_missing_enodev", "got %d", err);
	close(gfd);
}

static void test_stats(int fd)
{
	static const struct {
		const char *name;
		int index;
		uint32_t mask;
		int want;
	} cases[] = {
		{ "getstats_mask_0_einval", 1, 0, -EINVAL },
		{ "getstats_index_0_einval", 0, 1, -EINVAL },
		{ "getstats_unknown_enodev", 99999, 1, -ENODEV },
		{ "getstats_mask_1", 1, 1, 0 },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct if_stats_msg m = { .ifindex = cases[i].index, .filter_mask = cases[i].mask };
		char buf[4096];
		struct req r;
		int got, err;

		req_init(&r, RTM_GETSTATS, 0, &m, sizeof(m));
		err = transact(fd, &r, buf, sizeof(buf), &got);
		if (err || cases[i].want) {
			check(err == cases[i].want, cases[i].name, "got %d", err);
			continue;
		}
		struct nlmsghdr *h = (struct nlmsghdr *)buf;
		struct if_stats_msg *rm = NLMSG_DATA(h);
		struct nlattr *a = find_attr(h, sizeof(*rm), IFLA_STATS_LINK_64);
		int attrs = 0, rem = h->nlmsg_len - NLMSG_LENGTH(sizeof(*rm));

		for (struct nlattr *p = (struct nlattr *)(rm + 1); rem >= NLA_HDRLEN;
		     rem -= NLA_ALIGN(p->nla_len), p = (struct nlattr *)((char *)p + NLA_ALIGN(p->nla_len)))
			if (p->nla_type != IFLA_STATS_UNSPEC)
				attrs++;
		check(got > 0 && h->nlmsg_type == RTM_NEWSTATS && rm->family == 0 && rm->pad1 == 0 &&
			      rm->pad2 == 0 && rm->ifindex == 1 && attrs == 1 && a &&
			      a->nla_len == 4 + 192,
		      cases[i].name, "type %d attrs %d", h->nlmsg_type, attrs);
	}
}

static long fload(const char *path, const char *args)
{
	int fd = open(path, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, args, 0) ? -errno : 0;
	close(fd);
	return r;
}

static int newdummy(int fd, const char *name, const void *addr, int alen)
{
	struct ifinfomsg ifi = { 0 };
	struct req r;

	req_init(&r, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof(ifi));
	if (name)
		put_str(&r, IFLA_IFNAME, name);
	if (addr)
		put_attr(&r, IFLA_ADDRESS, addr, alen);
	put_kind(&r, "dummy");
	return transact(fd, &r, NULL, 0, NULL);
}

static int dellink(int fd, const char *name)
{
	struct ifinfomsg ifi = { 0 };
	struct req r;

	req_init(&r, RTM_DELLINK, 0, &ifi, sizeof(ifi));
	put_str(&r, IFLA_IFNAME, name);
	return transact(fd, &r, NULL, 0, NULL);
}

/* Reads uevent messages until one starting with prefix arrives. */
static int wait_uevent(int ufd, const char *prefix)
{
	char buf[4096];

	while (poll(&(struct pollfd){ .fd = ufd, .events = POLLIN }, 1, 5000) > 0) {
		int n = recv(ufd, buf, sizeof(buf) - 1, 0);

		if (n <= 0)
			return 0;
		buf[n] = 0;
		if (!strncmp(buf, prefix, strlen(prefix)))
			return 1;
	}
	return 0;
}

static void test_fdb(int fd, int index)
{
	static const unsigned char uc[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	static const struct {
		const char *name;
		int state, flags, vlan_len;
		uint32_t vlan;
		int want;
	} cases[] = {
		{ "fdb_add_permanent", NUD_PERMANENT, 0, 0, 0, 0 },
		{ "fdb_add_again_ok", NUD_PERMANENT, 0, 0, 0, 0 },
		{ "fdb_add_again_excl_eexist", NUD_PERMANENT, NLM_F_EXCL, 0, 0, -EEXIST },
		{ "fdb_nonpermanent_einval", 0x2, 0, 0, 0, -EINVAL },
		{ "fdb_vlan_0_einval", NUD_PERMANENT, 0, 2, 0, -EINVAL },
		{ "fdb_vlan_4095_einval", NUD_PERMANENT, 0, 2, 4095, -EINVAL },
		{ "fdb_vlan_4_bytes_einval", NUD_PERMANENT, 0, 4, 5, -EINVAL },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct ndmsg nd = { .ndm_family = PF_BRIDGE_, .ndm_ifindex = index,
				    .ndm_state = cases[i].state, .ndm_flags = NTF_SELF };
		struct req r;

		req_init(&r, RTM_NEWNEIGH, cases[i].flags | NLM_F_CREATE, &nd, sizeof(nd));
		put_attr(&r, NDA_LLADDR, uc, 6);
		if (cases[i].vlan_len)
			put_attr(&r, NDA_VLAN, &cases[i].vlan, cases[i].vlan_len);
		int err = transact(fd, &r, NULL, 0, NULL);

		check(err == cases[i].want, cases[i].name, "got %d", err);
	}

	/* The dump shows the entry as permanent and "self". */
	struct ifinfomsg ifi = { .ifi_family = PF_BRIDGE_, .ifi_index = index };
	struct req r;
	char buf[16384];
	int got, found = 0;

	req_init(&r, RTM_GETNEIGH, NLM_F_DUMP, &ifi, sizeof(ifi));
	send(fd, &r, r.h.nlmsg_len, 0);
	for (int done = 0; !done;) {
		got = recv(fd, buf, sizeof(buf), 0);
		if (got <= 0)
			break;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, got);
		     h = NLMSG_NEXT(h, got)) {
			if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
				done = 1;
				break;
			}
			struct ndmsg *nd = NLMSG_DATA(h);
			struct nlattr *ll = find_attr(h, sizeof(*nd), NDA_LLADDR);

			if (h->nlmsg_type == RTM_NEWNEIGH && nd->ndm_ifindex == index && ll &&
			    !memcmp(adata(ll), uc, 6) && nd->ndm_state == NUD_PERMANENT &&
			    nd->ndm_flags == NTF_SELF && (h->nlmsg_flags & NLM_F_MULTI))
				found++;
		}
	}
	check(found == 1, "fdb_dump_lists_entry_once", "found %d", found);

	struct ndmsg nd = { .ndm_family = PF_BRIDGE_, .ndm_ifindex = index,
			    .ndm_state = NUD_PERMANENT, .ndm_flags = NTF_SELF };

	req_init(&r, RTM_DELNEIGH, 0, &nd, sizeof(nd));
	put_attr(&r, NDA_LLADDR, uc, 6);
	int err = transact(fd, &r, NULL, 0, NULL);

	check(err == 0, "fdb_del", "got %d", err);
}

static void test_dummy(int fd)
{
	char text[256], saved[256], rec[512];
	long r = fload(MODPATH, "numdummies=3");

	check(r == 0, "insmod_numdummies_3", "got %ld", r);
	if (r)
		return;

	int ok = 1;

	for (int i = 0; i < 3; i++) {
		char path[64], name[16];
		unsigned a0 = 0;

		snprintf(name, sizeof(name), "dummy%d", i);
		snprintf(path, sizeof(path), "/sys/class/net/%s/addr_assign_type", name);
		ok &= ifindex_of(fd, name) > 0 && read_text(path, text, sizeof(text)) > 0 &&
		      !strcmp(text, "1\n");
		snprintf(path, sizeof(path), "/sys/class/net/%s/address", name);
		ok &= read_text(path, text, sizeof(text)) > 0 && sscanf(text, "%x:", &a0) == 1 &&
		      (a0 & 2) && !(a0 & 1);
	}
	check(ok, "dummy0_2_random_local_unicast", "last %s", text);

	static const unsigned char five[5] = { 2, 0, 0, 0, 1 };
	static const unsigned char mcast[6] = { 1, 0, 0x5e, 0, 0, 1 };
	int err = newdummy(fd, NULL, five, 5);

	check(err == -EINVAL, "dummy_5_byte_address_einval", "got %d", err);
	err = newdummy(fd, NULL, mcast, 6);
	check(err == -EADDRNOTAVAIL, "dummy_multicast_address_eaddrnotavail", "got %d", err);

	int gfd = nl_open(NETLINK_ROUTE, 1 << (RTNLGRP_LINK - 1));
	int ufd = nl_open(15, 1);

	count_msgs(gfd, RTM_NEWLINK, 0, 0);
	err = newdummy(fd, NULL, NULL, 0);
	int idx = ifindex_of(fd, "dummy3");

	check(err == 0 && idx > 0, "dummy_kind_without_name_next_dummy3", "err %d index %d", err,
	      idx);
	int news = count_msgs(gfd, RTM_NEWLINK, idx, 2000);

	check(ufd >= 0 && wait_uevent(ufd, "add@/devices/virtual/net/dummy3"),
	      "dummy_create_add_uevent", "socket %d", ufd);

	if (idx > 0)
		test_fdb(fd, idx);

	err = dellink(fd, "dummy3");
	int dels = count_msgs(gfd, RTM_DELLINK, idx, 2000);

	check(err == 0 && news >= 1 && dels == 1, "dummy_create_delete_notified",
	      "err %d new %d del %d", err, news, dels);
	check(ufd >= 0 && wait_uevent(ufd, "remove@/devices/virtual/net/dummy3"),
	      "dummy_delete_remove_uevent", "socket %d", ufd);
	if (ufd >= 0)
		close(ufd);
	if (gfd >= 0)
		close(gfd);

	/* lo has no link type: group deletes and plain deletes refuse. */
	err = dellink(fd, "lo");
	check(err == -EOPNOTSUPP, "dellink_lo_eopnotsupp", "got %d", err);

	r = syscall(SYS_delete_module, "dummy", O_NONBLOCK) ? -errno : 0;
	ok = r == 0;
	for (int i = 0; i < 3; i++) {
		char name[16];

		snprintf(name, sizeof(name), "dummy%d", i);
		ok &= ifindex_of(fd, name) == 0;
	}
	check(ok, "rmmod_removes_every_dummy", "rmmod %ld", r);

	/* Unloaded, the kind is asked of the module loader. */
	int saved_n = read_text(MODPROBE, saved, sizeof(saved));

	unlink(LOG);
	write_text(MODPROBE, "/bin/umh_record\n");
	err = newdummy(fd, NULL, NULL, 0);
	int n = read_text(LOG, rec, sizeof(rec));

	check(err == -EOPNOTSUPP && n > 0 && !strcmp(rec, "/bin/umh_record -q -- rtnl-link-dummy\n"),
	      "unloaded_kind_requests_rtnl_link_dummy", "err %d recorded '%s'", err, n > 0 ? rec : "");
	unlink(LOG);
	if (saved_n > 0)
		write_text(MODPROBE, saved);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	int fd = nl_open(NETLINK_ROUTE, 0);

	check(fd >= 0, "route_socket", "got %d", fd);
	if (fd < 0)
		return 1;
	test_dispatch(fd);
	test_lo(fd);
	test_notify_and_flags(fd);
	test_stats(fd);
	test_dummy(fd);
	close(fd);
	return tap_end();
}
