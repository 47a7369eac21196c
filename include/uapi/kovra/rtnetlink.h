/* Routing netlink (netlink protocol 0): message types, multicast groups
 * and the headers shared by its messages. */
#ifndef _UAPI_KOVRA_RTNETLINK_H
#define _UAPI_KOVRA_RTNETLINK_H

#include <stdint.h>

/* Message types; (type - RTM_BASE) & 3 is the kind: new, delete, get, set. */
#define RTM_BASE	16
#define RTM_NEWLINK	16
#define RTM_DELLINK	17
#define RTM_GETLINK	18
#define RTM_SETLINK	19
#define RTM_NEWADDR	20
#define RTM_DELADDR	21
#define RTM_GETADDR	22
#define RTM_NEWROUTE	24
#define RTM_DELROUTE	25
#define RTM_GETROUTE	26
#define RTM_NEWNEIGH	28
#define RTM_DELNEIGH	29
#define RTM_GETNEIGH	30
#define RTM_NEWRULE	32
#define RTM_DELRULE	33
#define RTM_GETRULE	34
#define RTM_NEWNEIGHTBL	64
#define RTM_GETNEIGHTBL	66
#define RTM_SETNEIGHTBL	67
#define RTM_NEWNETCONF	80
#define RTM_GETNETCONF	82
#define RTM_NEWSTATS	92
#define RTM_GETSTATS	94
#define RTM_MAX		95
#define RTM_NR_MSGTYPES	(RTM_MAX + 1 - RTM_BASE)
#define RTM_NR_FAMILIES	(RTM_NR_MSGTYPES >> 2)

/* Multicast groups. */
enum rtnetlink_groups {
	RTNLGRP_NONE,
	RTNLGRP_LINK,
	RTNLGRP_NOTIFY,
	RTNLGRP_NEIGH,
	RTNLGRP_TC,
	RTNLGRP_IPV4_IFADDR,
	RTNLGRP_IPV4_MROUTE,
	RTNLGRP_IPV4_ROUTE,
	RTNLGRP_IPV4_RULE,
	RTNLGRP_IPV6_IFADDR,
	RTNLGRP_IPV6_MROUTE,
	RTNLGRP_IPV6_ROUTE,
	RTNLGRP_IPV6_IFINFO,
	RTNLGRP_DECnet_IFADDR,
	RTNLGRP_NOP2,
	RTNLGRP_DECnet_ROUTE,
	RTNLGRP_DECnet_RULE,
	RTNLGRP_NOP4,
	RTNLGRP_IPV6_PREFIX,
	RTNLGRP_IPV6_RULE,
	RTNLGRP_ND_USEROPT,
	RTNLGRP_PHONET_IFADDR,
	RTNLGRP_PHONET_ROUTE,
	RTNLGRP_DCB,
	RTNLGRP_IPV4_NETCONF,
	RTNLGRP_IPV6_NETCONF,
	RTNLGRP_MDB,
	RTNLGRP_MPLS_ROUTE,
	RTNLGRP_NSID,
	__RTNLGRP_MAX
};
#define RTNLGRP_MAX	(__RTNLGRP_MAX - 1)

/* The one-byte family every request starts with. */
struct rtgenmsg {
	unsigned char rtgen_family;
};

/* Header of link messages. */
struct ifinfomsg {
	unsigned char ifi_family;
	unsigned char __ifi_pad;
	unsigned short ifi_type;
	int ifi_index;
	unsigned int ifi_flags;
	unsigned int ifi_change;
};

/* Header of route messages. */
struct rtmsg {
	unsigned char rtm_family;
	unsigned char rtm_dst_len;
	unsigned char rtm_src_len;
	unsigned char rtm_tos;
	unsigned char rtm_table;	/* 252 for ids above 255: see RTA_TABLE */
	unsigned char rtm_protocol;	/* RTPROT_* */
	unsigned char rtm_scope;	/* RT_SCOPE_* */
	unsigned char rtm_type;		/* RTN_* */
	unsigned int rtm_flags;
};

/* Route types. */
enum {
	RTN_UNSPEC,
	RTN_UNICAST,		/* a gateway or a direct route */
	RTN_LOCAL,		/* accepted locally */
	RTN_BROADCAST,		/* accepted locally as broadcast, sent as broadcast */
	RTN_ANYCAST,
	RTN_MULTICAST,
	RTN_BLACKHOLE,		/* dropped silently */
	RTN_UNREACHABLE,
	RTN_PROHIBIT,
	RTN_THROW,		/* not in this table */
	RTN_NAT,
	RTN_XRESOLVE,
	__RTN_MAX
};
#define RTN_MAX (__RTN_MAX - 1)

/* Who made a route (rtm_protocol). */
#define RTPROT_UNSPEC	0
#define RTPROT_REDIRECT	1
#define RTPROT_KERNEL	2	/* made for an interface address */
#define RTPROT_BOOT	3	/* by hand, or by the old ioctls */
#define RTPROT_STATIC	4

/* rtm_flags of requests. */
#define RTM_F_NOTIFY		0x100
#define RTM_F_CLONED		0x200	/* asks for cached routes */
#define RTM_F_EQUALIZE		0x400
#define RTM_F_PREFIX		0x800
#define RTM_F_LOOKUP_TABLE	0x1000

/* Reserved table ids. */
enum rt_class_t {
	RT_TABLE_UNSPEC = 0,
	RT_TABLE_COMPAT = 252,
	RT_TABLE_DEFAULT = 253,
	RT_TABLE_MAIN = 254,
	RT_TABLE_LOCAL = 255,
	RT_TABLE_MAX = 0xFFFFFFFF
};

/* Distance to the destination (rtm_scope, ifa_scope): larger values are
 * narrower. */
enum rt_scope_t {
	RT_SCOPE_UNIVERSE = 0,
	RT_SCOPE_SITE = 200,
	RT_SCOPE_LINK = 253,
	RT_SCOPE_HOST = 254,
	RT_SCOPE_NOWHERE = 255
};

/* Route attributes. */
enum rtattr_type_t {
	RTA_UNSPEC,
	RTA_DST,
	RTA_SRC,
	RTA_IIF,
	RTA_OIF,
	RTA_GATEWAY,
	RTA_PRIORITY,
	RTA_PREFSRC,
	RTA_METRICS,		/* nested RTAX_* */
	RTA_MULTIPATH,		/* struct rtnexthop records */
	RTA_PROTOINFO,
	RTA_FLOW,
	RTA_CACHEINFO,
	RTA_SESSION,
	RTA_MP_ALGO,
	RTA_TABLE,
	RTA_MARK,
	RTA_MFC_STATS,
	RTA_VIA,
	RTA_NEWDST,
	RTA_PREF,
	RTA_ENCAP_TYPE,		/* u16 LWTUNNEL_ENCAP_* */
	RTA_ENCAP,		/* nested, by encapsulation type */
	RTA_EXPIRES,
	RTA_PAD,
	__RTA_MAX
};
#define RTA_MAX (__RTA_MAX - 1)

/* Next-hop flags (rtnh_flags, and rtm_flags of route messages). */
#define RTNH_F_DEAD		1
#define RTNH_F_PERVASIVE	2
#define RTNH_F_ONLINK		4
#define RTNH_F_OFFLOAD		8
#define RTNH_F_LINKDOWN		16

/* One next hop of RTA_MULTIPATH, followed by its own attributes. */
struct rtnexthop {
	unsigned short rtnh_len;
	unsigned char rtnh_flags;
	unsigned char rtnh_hops;
	int rtnh_ifindex;
};
#define RTNH_ALIGNTO	4
#define RTNH_ALIGN(len)	(((len) + RTNH_ALIGNTO - 1) & ~(RTNH_ALIGNTO - 1))
#define RTNH_LENGTH(len) (RTNH_ALIGN(sizeof(struct rtnexthop)) + (len))

/* Request and answer of the forwarding-lookup protocol (netlink 10). */
struct fib_result_nl {
	uint32_t fl_addr;	/* network order */
	uint32_t fl_mark;
	unsigned char fl_tos;
	unsigned char fl_scope;
	unsigned char tb_id_in;
	unsigned char tb_id;
	unsigned char prefixlen;
	unsigned char nh_sel;
	unsigned char type;
	unsigned char scope;
	int err;
};

/* Route metrics: RTAX_* number i+1 is index i of a metrics array. */
#define RTAX_LOCK	1
#define RTAX_MTU	2
#define RTAX_WINDOW	3
#define RTAX_RTT	4
#define RTAX_RTTVAR	5
#define RTAX_SSTHRESH	6
#define RTAX_CWND	7
#define RTAX_ADVMSS	8
#define RTAX_REORDERING	9
#define RTAX_HOPLIMIT	10
#define RTAX_INITCWND	11
#define RTAX_FEATURES	12
#define RTAX_RTO_MIN	13
#define RTAX_INITRWND	14
#define RTAX_QUICKACK	15
#define RTAX_CC_ALGO	16
#define RTAX_MAX	16
#define RTAX_FEATURE_MASK	0xf

struct rta_cacheinfo {
	uint32_t rta_clntref;
	uint32_t rta_lastuse;
	int32_t rta_expires;
	uint32_t rta_error;
	uint32_t rta_used;
	uint32_t rta_id;
	uint32_t rta_ts;
	uint32_t rta_tsage;
};

#ifdef __cplusplus
static_assert(sizeof(struct rtmsg) == 12);
static_assert(sizeof(struct rtnexthop) == 8);
static_assert(sizeof(struct fib_result_nl) == 20);
static_assert(__builtin_offsetof(struct fib_result_nl, err) == 16);
static_assert(RTA_TABLE == 15 && RTA_MARK == 16 && RTA_ENCAP == 22);
#endif

#endif
