/* What the forwarding-table files share among themselves. */
#ifndef KOVRA_NET_IPV4_FIB_LOOKUP_H
#define KOVRA_NET_IPV4_FIB_LOOKUP_H

#include <kovra/types.h>
#include <kovra/ip_fib.h>

struct nlattr;

/* Bits 31 of the features metric: the route's congestion control needs
 * ECN. */
#define DST_FEATURE_ECN_CA	(1U << 31)

KOVRA_BEGIN_DECLS
/* Fills fi->fib_metrics from the request's RTAX_* attributes, clamping
 * what the packet formats cannot carry: 0 or -EINVAL. */
int fib_convert_metrics(struct fib_info *fi, const struct fib_config *cfg);
/* The number of valid next-hop records in rtnh[0..remaining), or 0 when
 * there are none or bytes are left over. */
int fib_count_nexthops(struct rtnexthop *rtnh, int remaining);
KOVRA_END_DECLS

static inline int rtnh_ok(const struct rtnexthop *rtnh, int remaining)
{
	return remaining >= (int)sizeof(*rtnh) && rtnh->rtnh_len >= sizeof(*rtnh) &&
	       rtnh->rtnh_len <= remaining;
}

static inline struct rtnexthop *rtnh_next(const struct rtnexthop *rtnh, int *remaining)
{
	int totlen = RTNH_ALIGN(rtnh->rtnh_len);

	*remaining -= totlen;
	return (struct rtnexthop *)((char *)rtnh + totlen);
}

static inline struct nlattr *rtnh_attrs(const struct rtnexthop *rtnh)
{
	return (struct nlattr *)((char *)rtnh + RTNH_ALIGN(sizeof(*rtnh)));
}

static inline int rtnh_attrlen(const struct rtnexthop *rtnh)
{
	return rtnh->rtnh_len - RTNH_ALIGN(sizeof(*rtnh));
}

#endif
