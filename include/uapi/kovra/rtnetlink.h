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

/* Address and route scopes: larger values are narrower. */
enum rt_scope_t {
	RT_SCOPE_UNIVERSE = 0,
	RT_SCOPE_SITE = 200,
	RT_SCOPE_LINK = 253,
	RT_SCOPE_HOST = 254,
	RT_SCOPE_NOWHERE = 255
};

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

/* Route attributes. */
#define RTA_METRICS	8
#define RTA_MULTIPATH	9	/* struct rtnexthop records */
#define RTA_CACHEINFO	12
#define RTA_ENCAP_TYPE	21	/* u16 LWTUNNEL_ENCAP_* */
#define RTA_ENCAP	22	/* nested, by encapsulation type */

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

#endif
