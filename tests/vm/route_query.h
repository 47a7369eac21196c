/* Route queries (RTM_GETROUTE without the dump flag) and IPv4 routes
 * added to a chosen table, for the programs that check which route a
 * packet would get.  Addresses are in network order. */
#ifndef KOVRA_VM_ROUTE_QUERY_H
#define KOVRA_VM_ROUTE_QUERY_H

#include "lib/nl_link.h"
#include <kovra/rtnetlink.h>

#define RQ_F_DOREDIRECT 0x01000000u

struct rq {
	uint32_t dst, src;	/* 0: not sent */
	int iif, oif;		/* 0: not sent */
	uint32_t mark;		/* 0: not sent */
	uint8_t tos;
	unsigned int flags;	/* rtm_flags of the request */
};

/* The answer: its header and the attributes that came (has_*). */
struct rq_reply {
	struct rtmsg rtm;
	int has_table, has_dst, has_src, has_oif, has_iif, has_prefsrc, has_gateway, has_mark,
		has_flow, has_metrics, has_cacheinfo;
	uint32_t table, dst, src, oif, iif, prefsrc, gateway, mark, flow;
	uint32_t mtu;		/* the MTU metric, 0 when absent */
};

/* 0 with *r filled, or the request's error. */
static inline long route_query(int fd, const struct rq *q, struct rq_reply *r)
{
	static char reply[8192] __attribute__((aligned(8)));
	struct nlattr *tb[RTA_MAX + 1];
	struct nlmsghdr *nlh = (struct nlmsghdr *)reply;
	struct nl_msg m;
	struct rtmsg *rtm = (struct rtmsg *)nl_msg_init(&m, RTM_GETROUTE, NLM_F_REQUEST, ++seqno,
						       sizeof(*rtm));
	long n;

	memset(r, 0, sizeof(*r));
	rtm->rtm_family = AF_INET;
	rtm->rtm_tos = q->tos;
	rtm->rtm_flags = q->flags;
	if (q->dst)
		nl_attr_put_u32(&m, RTA_DST, q->dst);
	if (q->src)
		nl_attr_put_u32(&m, RTA_SRC, q->src);
	if (q->iif)
		nl_attr_put_u32(&m, RTA_IIF, (uint32_t)q->iif);
	if (q->oif)
		nl_attr_put_u32(&m, RTA_OIF, (uint32_t)q->oif);
	if (q->mark)
		nl_attr_put_u32(&m, RTA_MARK, q->mark);
	n = nl_transact(fd, &m, reply, sizeof(reply));
	if (n < 0)
		return n;
	if (n == 0 || nlh->nlmsg_type != RTM_NEWROUTE)
		return -EPROTO;
	memcpy(&r->rtm, NLMSG_DATA(nlh), sizeof(r->rtm));
	nl_parse_msg(tb, RTA_MAX, nlh, sizeof(struct rtmsg));
#define RQ_U32(attr, field)                                 \
	if (tb[attr]) {                                     \
		r->has_##field = 1;                         \
		r->field = nl_attr_u32(tb[attr]);           \
	}
	RQ_U32(RTA_TABLE, table)
	RQ_U32(RTA_DST, dst)
	RQ_U32(RTA_SRC, src)
	RQ_U32(RTA_OIF, oif)
	RQ_U32(RTA_IIF, iif)
	RQ_U32(RTA_PREFSRC, prefsrc)
	RQ_U32(RTA_GATEWAY, gateway)
	RQ_U32(RTA_MARK, mark)
	RQ_U32(RTA_FLOW, flow)
#undef RQ_U32
	r->has_cacheinfo = tb[RTA_CACHEINFO] != NULL;
	if (tb[RTA_METRICS]) {
		struct nlattr *mx[RTAX_MAX + 1];

		r->has_metrics = 1;
		nl_parse_attrs(mx, RTAX_MAX, nl_attr_data(tb[RTA_METRICS]),
			       nl_attr_len(tb[RTA_METRICS]));
		if (mx[RTAX_MTU])
			r->mtu = nl_attr_u32(mx[RTAX_MTU]);
	}
	return 0;
}

/* dst/len to table out of oif, through gw when it is not 0. */
static inline long route_add(int fd, uint32_t dst, int len, uint32_t table, int oif, uint32_t gw)
{
	struct nl_msg m;
	struct rtmsg *rtm = (struct rtmsg *)nl_msg_init(
		&m, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, ++seqno,
		sizeof(*rtm));

	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = (uint8_t)len;
	rtm->rtm_table = table < 256 ? (uint8_t)table : RT_TABLE_COMPAT;
	rtm->rtm_protocol = RTPROT_STATIC;
	rtm->rtm_scope = gw ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
	rtm->rtm_type = RTN_UNICAST;
	if (len)
		nl_attr_put_u32(&m, RTA_DST, dst);
	nl_attr_put_u32(&m, RTA_TABLE, table);
	nl_attr_put_u32(&m, RTA_OIF, (uint32_t)oif);
	if (gw)
		nl_attr_put_u32(&m, RTA_GATEWAY, gw);
	return nl_transact(fd, &m, NULL, 0);
}

/* A dummy link named name, up, carrying local/plen: its index or -errno. */
static inline long dummy_link(int fd, const char *name, const char *local, int plen)
{
	long e = load_dummy();
	int ifindex;

	if (e == 0)
		e = new_dummy(fd, name);
	if (e)
		return e;
	ifindex = (int)if_nametoindex(name);
	if (ifindex <= 0)
		return -ENODEV;
	e = link_up(fd, ifindex);
	if (e == 0)
		e = addr_add(fd, ifindex, local, plen);
	return e ? e : ifindex;
}

#endif
