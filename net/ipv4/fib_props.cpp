/* Route-type properties, multipath balancing and metric conversion: the
 * arithmetic of route attributes, apart from the device-facing part so
 * that the host tests compile it as it is. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/random.h>
#include <kovra/netlink.h>
#include <kovra/tcp.h>
#include <kovra/ip_fib.h>
#include "fib_lookup.h"

KOVRA_BEGIN_DECLS

const struct fib_prop fib_props[RTN_MAX + 1] = {
	[RTN_UNSPEC] = { 0, RT_SCOPE_NOWHERE },
	[RTN_UNICAST] = { 0, RT_SCOPE_UNIVERSE },
	[RTN_LOCAL] = { 0, RT_SCOPE_HOST },
	[RTN_BROADCAST] = { 0, RT_SCOPE_LINK },
	[RTN_ANYCAST] = { 0, RT_SCOPE_LINK },
	[RTN_MULTICAST] = { 0, RT_SCOPE_UNIVERSE },
	[RTN_BLACKHOLE] = { -EINVAL, RT_SCOPE_UNIVERSE },
	[RTN_UNREACHABLE] = { -EHOSTUNREACH, RT_SCOPE_UNIVERSE },
	[RTN_PROHIBIT] = { -EACCES, RT_SCOPE_UNIVERSE },
	[RTN_THROW] = { -EAGAIN, RT_SCOPE_UNIVERSE },
	[RTN_NAT] = { -EINVAL, RT_SCOPE_NOWHERE },
	[RTN_XRESOLVE] = { -EINVAL, RT_SCOPE_NOWHERE },
};

/* Drawn the first time a multipath route is balanced. */
u32 fib_multipath_secret;
static bool fib_multipath_secret_drawn;

static bool fib_nh_counts(const struct fib_nh *nh)
{
	if (nh->nh_flags & NH_FLAG_DEAD)
		return false;
	return !((nh->nh_flags & NH_FLAG_LINKDOWN) && fib_nh_linkdown_ignored(nh));
}

void fib_rebalance(struct fib_info *fi)
{
	int total = 0, w = 0;
	int i;

	if (fi->fib_nhs < 2)
		return;
	for (i = 0; i < fi->fib_nhs; i++)
		if (fib_nh_counts(&fi->fib_nh[i]))
			total += fi->fib_nh[i].nh_weight;
	/* Each live next hop owns the hash range up to its bound, in
	 * proportion to its weight; 2^31 spans the whole 31-bit hash. */
	for (i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		int upper_bound = -1;

		if (fib_nh_counts(nh)) {
			u64 scaled;

			w += nh->nh_weight;
			scaled = ((u64)w << 31);
			upper_bound = (int)((scaled + (u64)total / 2) / (u64)total) - 1;
		}
		nh->nh_upper_bound.set(upper_bound);
	}
	if (!fib_multipath_secret_drawn) {
		get_random_bytes(&fib_multipath_secret, sizeof(fib_multipath_secret));
		fib_multipath_secret_drawn = true;
	}
}

int fib_convert_metrics(struct fib_info *fi, const struct fib_config *cfg)
{
	bool ecn_ca = false;
	struct nlattr *nla;
	int remaining;

	if (!cfg->fc_mx)
		return 0;
	nla_for_each_attr(nla, cfg->fc_mx, cfg->fc_mx_len, remaining) {
		int type = nla_type(nla);
		u32 val;

		if (!type)
			continue;
		if (type > RTAX_MAX)
			return -EINVAL;
		if (type == RTAX_CC_ALGO) {
			char tmp[TCP_CA_NAME_MAX];

			nla_strlcpy(tmp, nla, sizeof(tmp));
			val = tcp_ca_get_key_by_name(tmp, &ecn_ca);
			if (val == TCP_CA_UNSPEC)
				return -EINVAL;
		} else {
			if (nla_len(nla) < (int)sizeof(u32))
				return -EINVAL;
			val = nla_get_u32(nla);
		}
		/* What the IPv4 header and the TCP options can carry. */
		if (type == RTAX_ADVMSS && val > 65535 - 40)
			val = 65535 - 40;
		if (type == RTAX_MTU && val > 65535 - 15)
			val = 65535 - 15;
		if (type == RTAX_HOPLIMIT && val > 255)
			val = 255;
		if (type == RTAX_FEATURES && (val & ~RTAX_FEATURE_MASK))
			return -EINVAL;
		fi->fib_metrics[type - 1] = val;
	}
	if (ecn_ca)
		fi->fib_metrics[RTAX_FEATURES - 1] |= DST_FEATURE_ECN_CA;
	return 0;
}

int fib_count_nexthops(struct rtnexthop *rtnh, int remaining)
{
	int nhs = 0;

	while (rtnh_ok(rtnh, remaining)) {
		nhs++;
		rtnh = rtnh_next(rtnh, &remaining);
	}
	/* Leftover bytes mean a malformed list. */
	return remaining > 0 ? 0 : nhs;
}

KOVRA_END_DECLS
