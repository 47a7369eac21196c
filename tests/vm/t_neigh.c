/* Neighbour and neighbour-table requests of routing netlink with ARP as
 * the only neighbour family: dumps answer, the table dump shows ARP's
 * table, and add, delete and table settings are refused with the error
 * the request earns (malformed, unknown device, a family without a table,
 * an unknown table). */
#include "tap.h"

#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/neighbour.h>

#define AF_NL 16

struct req {
	struct nlmsghdr h;
	char body[512];
};

static uint32_t seqno = 500;

static void req_init(struct req *r, int type, int flags, const void *hdr, int hdrlen)
{
	memset(r, 0, sizeof(*r));
	r->h.nlmsg_len = NLMSG_LENGTH(hdrlen);
	r->h.nlmsg_type = type;
	r->h.nlmsg_flags = NLM_F_REQUEST | flags;
	r->h.nlmsg_seq = ++seqno;
	memcpy(NLMSG_DATA(&r->h), hdr, hdrlen);
}

static void put_attr(struct req *r, int type, const void *data, int len)
{
	struct nlattr *a = (struct nlattr *)((char *)r + NLMSG_ALIGN(r->h.nlmsg_len));

	a->nla_type = type;
	a->nla_len = NLA_HDRLEN + len;
	memcpy((char *)a + NLA_HDRLEN, data, len);
	r->h.nlmsg_len = NLMSG_ALIGN(r->h.nlmsg_len) + NLA_ALIGN(a->nla_len);
}

/* The request's error (0 or -errno), or for a dump the number of
 * messages before its end (negative: the error that ended it). */
static int transact(int fd, struct req *r, int dump)
{
	char buf[8192];
	int n, msgs = 0;

	if (!dump)
		r->h.nlmsg_flags |= NLM_F_ACK;
	if (send(fd, r, r->h.nlmsg_len, 0) < 0)
		return -1000 - errno;
	for (;;) {
		n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0)
			return -1000 - errno;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_seq != r->h.nlmsg_seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR) {
				int err = ((struct nlmsgerr *)NLMSG_DATA(h))->error;

				return dump && !err ? msgs : err;
			}
			if (h->nlmsg_type == NLMSG_DONE)
				return msgs;
			msgs++;
		}
	}
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	struct sockaddr_nl sa = { .nl_family = AF_NL };
	int fd = socket(AF_NL, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
	uint32_t ip = 0x0100000a;
	struct req r;
	int err;

	check(fd >= 0 && bind(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0, "route_socket",
	      "errno %d", errno);
	if (fd < 0)
		return tap_end();

	struct ndmsg nd0 = { .ndm_family = 0 };

	req_init(&r, RTM_GETNEIGH, NLM_F_DUMP, &nd0, sizeof(nd0));
	err = transact(fd, &r, 1);
	check(err >= 0, "getneigh_dump", "got %d", err);
	nd0.ndm_flags = NEIGH_FLAG_PROXY;
	req_init(&r, RTM_GETNEIGH, NLM_F_DUMP, &nd0, sizeof(nd0));
	err = transact(fd, &r, 1);
	check(err >= 0, "getneigh_proxy_dump", "got %d", err);
	struct ndtmsg ndt = { .ndtm_family = 0 };

	req_init(&r, RTM_GETNEIGHTBL, NLM_F_DUMP, &ndt, sizeof(ndt));
	err = transact(fd, &r, 1);
	/* ARP's table, with its default parameters and one set per IPv4 device. */
	check(err >= 1, "getneightbl_dump_has_arp_cache", "got %d", err);

	static const struct {
		const char *name;
		int type;
		int family;
		int ifindex;
		int with_dst;
		uint8_t flags;
		int err;
	} cases[] = {
		{ "newneigh_without_dst_einval", RTM_NEWNEIGH, 2, 1, 0, 0, -EINVAL },
		{ "newneigh_unknown_device_enodev", RTM_NEWNEIGH, 2, 99999, 1, 0, -ENODEV },
		{ "newneigh_no_table_eafnosupport", RTM_NEWNEIGH, 10, 1, 1, 0, -EAFNOSUPPORT },
		{ "newneigh_proxy_no_table_eafnosupport", RTM_NEWNEIGH, 10, 0, 1, NEIGH_FLAG_PROXY,
		  -EAFNOSUPPORT },
		{ "delneigh_without_dst_einval", RTM_DELNEIGH, 2, 1, 0, 0, -EINVAL },
		{ "delneigh_no_table_eafnosupport", RTM_DELNEIGH, 10, 1, 1, 0, -EAFNOSUPPORT },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct ndmsg nd = { .ndm_family = cases[i].family, .ndm_ifindex = cases[i].ifindex,
				    .ndm_state = NEIGH_STATE_PERMANENT, .ndm_flags = cases[i].flags };

		req_init(&r, cases[i].type, NLM_F_CREATE, &nd, sizeof(nd));
		if (cases[i].with_dst)
			put_attr(&r, NDA_DST, &ip, 4);
		err = transact(fd, &r, 0);
		check(err == cases[i].err, cases[i].name, "got %d", err);
	}

	req_init(&r, RTM_SETNEIGHTBL, 0, &ndt, sizeof(ndt));
	err = transact(fd, &r, 0);
	check(err == -EINVAL, "setneightbl_without_name_einval", "got %d", err);
	req_init(&r, RTM_SETNEIGHTBL, 0, &ndt, sizeof(ndt));
	put_attr(&r, NDTA_NAME, "nd_nothing", 11);
	err = transact(fd, &r, 0);
	check(err == -ENOENT, "setneightbl_unknown_table_enoent", "got %d", err);

	close(fd);
	return tap_end();
}
