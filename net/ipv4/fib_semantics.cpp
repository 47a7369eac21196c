/* Route attributes and next hops: fib_info records made from route
 * requests, validated against the devices and the tables, shared between
 * every trie entry with the same attributes through a global hash, marked
 * dead or link-down as devices and addresses come and go, and written as
 * route messages. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/skbuff.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/inetdevice.h>
#include <kovra/neighbour.h>
#include <kovra/lwtunnel.h>
#include <kovra/l3mdev.h>
#include <kovra/flow_dissector.h>
#include <kovra/dst.h>
#include <kovra/tcp.h>
#include <kovra/in.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/arp.h>
#include "fib_lookup.h"

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(fib_info_lock);
static struct hlist_head *fib_info_hash;
static struct hlist_head *fib_info_laddrhash;
static unsigned int fib_info_hash_size;
static unsigned int fib_info_cnt;

#define DEVINDEX_HASHBITS 8
#define DEVINDEX_HASHSIZE (1U << DEVINDEX_HASHBITS)
static struct hlist_head fib_info_devhash[DEVINDEX_HASHSIZE];

bool fib_nh_linkdown_ignored(const struct fib_nh *nh)
{
	struct in_device *in_dev;

	if (!nh->nh_dev)
		return false;
	in_dev = __in_dev_get_rcu(nh->nh_dev);
	return in_dev && IN_DEV_CONF_GET(in_dev, IGNORE_ROUTES_WITH_LINKDOWN);
}

/* Release. */

static void free_fib_info_rcu(struct rcu_head *head)
{
	struct fib_info *fi = container_of(head, struct fib_info, rcu);
	int i;

	for (i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];

		/* The cached routes hold their own device references. */
		fib_nh_free_route_caches(nh);
		if (nh->nh_dev)
			dev_put(nh->nh_dev);
		lwtstate_put(nh->nh_lwtstate);
		if (nh->nh_pcpu_rth_output)
			free_percpu(nh->nh_pcpu_rth_output);
	}
	if (fi->fib_metrics != (u32 *)dst_default_metrics)
		kfree(fi->fib_metrics);
	kfree(fi);
}

void free_fib_info(struct fib_info *fi)
{
	int i;

	if (fi->fib_dead == 0) {
		pr_warn("Freeing alive fib_info %p\n", fi);
		return;
	}
	fib_info_cnt--;
	for (i = 0; i < fi->fib_nhs; i++)
		if (fi->fib_nh[i].nh_tclassid && fi->fib_net)
			fi->fib_net->ipv4.fib_num_tclassid_users--;
	call_rcu(&fi->rcu, free_fib_info_rcu);
}
EXPORT_SYMBOL(free_fib_info);

void fib_release_info(struct fib_info *fi)
{
	spin_lock_bh(&fib_info_lock);
	if (fi && --fi->fib_treeref == 0) {
		int i;

		hlist_del(&fi->fib_hash);
		if (fi->fib_prefsrc)
			hlist_del(&fi->fib_lhash);
		for (i = 0; i < fi->fib_nhs; i++)
			if (fi->fib_nh[i].nh_dev)
				hlist_del(&fi->fib_nh[i].nh_hash);
		fi->fib_dead = 1;
		spin_unlock_bh(&fib_info_lock);
		fib_info_put(fi);
		return;
	}
	spin_unlock_bh(&fib_info_lock);
}

/* Hashes. */

static inline unsigned int fib_devindex_hashfn(unsigned int val)
{
	unsigned int mask = DEVINDEX_HASHSIZE - 1;

	return (val ^ (val >> DEVINDEX_HASHBITS) ^ (val >> (DEVINDEX_HASHBITS * 2))) & mask;
}

static inline unsigned int fib_info_hashfn(const struct fib_info *fi)
{
	unsigned int mask = fib_info_hash_size - 1;
	unsigned int val = fi->fib_nhs;
	int i;

	val ^= (fi->fib_protocol << 8) | fi->fib_scope;
	val ^= (u32)fi->fib_prefsrc;
	val ^= fi->fib_priority;
	for (i = 0; i < fi->fib_nhs; i++)
		val ^= fib_devindex_hashfn(fi->fib_nh[i].nh_oif);
	return (val ^ (val >> 7) ^ (val >> 12)) & mask;
}

static inline unsigned int fib_laddr_hashfn(__be32 val)
{
	unsigned int mask = fib_info_hash_size - 1;

	return ((u32)val ^ ((u32)val >> 7) ^ ((u32)val >> 14)) & mask;
}

static unsigned int fib_hash_order(size_t bytes)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < bytes)
		order++;
	return order;
}

static struct hlist_head *fib_info_hash_alloc(size_t bytes)
{
	if (bytes <= PAGE_SIZE)
		return (struct hlist_head *)kzalloc(bytes, GFP_KERNEL);
	return (struct hlist_head *)__get_free_pages(GFP_KERNEL | __GFP_ZERO,
						     fib_hash_order(bytes));
}

static void fib_info_hash_free(struct hlist_head *hash, size_t bytes)
{
	if (!hash)
		return;
	if (bytes <= PAGE_SIZE)
		kfree(hash);
	else
		free_pages((unsigned long)hash, fib_hash_order(bytes));
}

static void fib_info_hash_move(struct hlist_head *new_info_hash,
			       struct hlist_head *new_laddrhash, unsigned int new_size)
{
	struct hlist_head *old_info_hash, *old_laddrhash;
	unsigned int old_size = fib_info_hash_size;
	unsigned int i;

	spin_lock_bh(&fib_info_lock);
	old_info_hash = fib_info_hash;
	old_laddrhash = fib_info_laddrhash;
	fib_info_hash_size = new_size;
	for (i = 0; i < old_size; i++) {
		struct hlist_head *head = &fib_info_hash[i];
		struct hlist_node *n;
		struct fib_info *fi;

		hlist_for_each_entry_safe(fi, n, head, fib_hash) {
			hlist_del(&fi->fib_hash);
			hlist_add_head(&fi->fib_hash, &new_info_hash[fib_info_hashfn(fi)]);
		}
	}
	fib_info_hash = new_info_hash;
	for (i = 0; i < old_size; i++) {
		struct hlist_head *lhead = &fib_info_laddrhash[i];
		struct hlist_node *n;
		struct fib_info *fi;

		hlist_for_each_entry_safe(fi, n, lhead, fib_lhash) {
			hlist_del(&fi->fib_lhash);
			hlist_add_head(&fi->fib_lhash,
				       &new_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
		}
	}
	fib_info_laddrhash = new_laddrhash;
	spin_unlock_bh(&fib_info_lock);

	fib_info_hash_free(old_info_hash, old_size * sizeof(struct hlist_head));
	fib_info_hash_free(old_laddrhash, old_size * sizeof(struct hlist_head));
}

/* Sharing. */

static int nh_comp(const struct fib_info *fi, const struct fib_info *ofi)
{
	int i;

	for (i = 0; i < fi->fib_nhs; i++) {
		const struct fib_nh *nh = &fi->fib_nh[i];
		const struct fib_nh *onh = &ofi->fib_nh[i];

		if (nh->nh_oif != onh->nh_oif || nh->nh_gw != onh->nh_gw ||
		    nh->nh_scope != onh->nh_scope || nh->nh_weight != onh->nh_weight ||
		    nh->nh_tclassid != onh->nh_tclassid ||
		    lwtunnel_cmp_encap(nh->nh_lwtstate, onh->nh_lwtstate) ||
		    ((nh->nh_flags ^ onh->nh_flags) & ~NH_FLAG_COMPARE_MASK))
			return -1;
	}
	return 0;
}

static struct fib_info *fib_find_info(const struct fib_info *nfi)
{
	struct hlist_head *head;
	struct fib_info *fi;
	unsigned int hash;

	hash = fib_info_hashfn(nfi);
	head = &fib_info_hash[hash];
	hlist_for_each_entry(fi, head, fib_hash) {
		if (!net_eq(fi->fib_net, nfi->fib_net))
			continue;
		if (fi->fib_nhs != nfi->fib_nhs)
			continue;
		if (nfi->fib_protocol == fi->fib_protocol && nfi->fib_scope == fi->fib_scope &&
		    nfi->fib_prefsrc == fi->fib_prefsrc && nfi->fib_priority == fi->fib_priority &&
		    nfi->fib_type == fi->fib_type &&
		    memcmp(nfi->fib_metrics, fi->fib_metrics, sizeof(u32) * RTAX_MAX) == 0 &&
		    !((nfi->fib_flags ^ fi->fib_flags) & ~NH_FLAG_COMPARE_MASK) &&
		    (nfi->fib_nhs == 0 || nh_comp(fi, nfi) == 0))
			return fi;
	}
	return nullptr;
}

/* Checks of a request. */

static int fib_get_nhs(struct fib_info *fi, struct rtnexthop *rtnh, int remaining,
		       struct fib_config *cfg)
{
	struct net *net = cfg->fc_nlinfo.nl_net;
	int i, ret;

	for (i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		int attrlen;

		if (!rtnh_ok(rtnh, remaining))
			return -EINVAL;
		if (rtnh->rtnh_flags & (NH_FLAG_DEAD | NH_FLAG_LINKDOWN))
			return -EINVAL;
		nh->nh_flags = (cfg->fc_flags & ~0xFF) | rtnh->rtnh_flags;
		nh->nh_oif = rtnh->rtnh_ifindex;
		nh->nh_weight = rtnh->rtnh_hops + 1;

		attrlen = rtnh_attrlen(rtnh);
		if (attrlen > 0) {
			struct nlattr *nla, *attrs = rtnh_attrs(rtnh);

			nla = nla_find(attrs, attrlen, RTA_GATEWAY);
			nh->nh_gw = (nla && nla_len(nla) >= 4) ? (__be32)nla_get_u32(nla) : 0;
			nla = nla_find(attrs, attrlen, RTA_FLOW);
			nh->nh_tclassid = (nla && nla_len(nla) >= 4) ? nla_get_u32(nla) : 0;
			if (nh->nh_tclassid)
				net->ipv4.fib_num_tclassid_users++;
			nla = nla_find(attrs, attrlen, RTA_ENCAP);
			if (nla) {
				struct lwtunnel_state *lwtstate;
				struct net_device *dev = nullptr;
				struct nlattr *nla_entype;

				nla_entype = nla_find(attrs, attrlen, RTA_ENCAP_TYPE);
				if (!nla_entype || nla_len(nla_entype) < 2)
					return -EINVAL;
				if (cfg->fc_oif)
					dev = __dev_get_by_index(net, cfg->fc_oif);
				ret = lwtunnel_build_state(dev, nla_get_u16(nla_entype), nla, AF_INET,
							   cfg, &lwtstate);
				if (ret)
					return ret;
				nh->nh_lwtstate = lwtstate_get(lwtstate);
			}
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

int fib_nh_match(struct fib_config *cfg, struct fib_info *fi)
{
	struct net *net = cfg->fc_nlinfo.nl_net;
	struct rtnexthop *rtnh;
	int remaining, i;

	if (cfg->fc_priority && cfg->fc_priority != fi->fib_priority)
		return 1;
	if (cfg->fc_oif || cfg->fc_gw) {
		if (cfg->fc_encap) {
			struct lwtunnel_state *lwtstate;
			struct net_device *dev = nullptr;

			if (cfg->fc_oif)
				dev = __dev_get_by_index(net, cfg->fc_oif);
			if (!lwtunnel_build_state(dev, cfg->fc_encap_type, cfg->fc_encap, AF_INET,
						  cfg, &lwtstate)) {
				int differs = lwtunnel_cmp_encap(lwtstate, fi->fib_nh[0].nh_lwtstate);

				lwtstate_put(lwtstate);
				if (differs)
					return 1;
			}
		}
		if ((!cfg->fc_oif || cfg->fc_oif == fi->fib_nh[0].nh_oif) &&
		    (!cfg->fc_gw || cfg->fc_gw == fi->fib_nh[0].nh_gw))
			return 0;
		return 1;
	}
	if (!cfg->fc_mp)
		return 0;

	rtnh = cfg->fc_mp;
	remaining = cfg->fc_mp_len;
	for (i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		int attrlen;

		if (!rtnh_ok(rtnh, remaining))
			return -EINVAL;
		if (rtnh->rtnh_ifindex && rtnh->rtnh_ifindex != nh->nh_oif)
			return 1;
		attrlen = rtnh_attrlen(rtnh);
		if (attrlen > 0) {
			struct nlattr *nla, *attrs = rtnh_attrs(rtnh);

			nla = nla_find(attrs, attrlen, RTA_GATEWAY);
			if (nla && nla_len(nla) >= 4 && (__be32)nla_get_u32(nla) != nh->nh_gw)
				return 1;
			nla = nla_find(attrs, attrlen, RTA_FLOW);
			if (nla && nla_len(nla) >= 4 && nla_get_u32(nla) != nh->nh_tclassid)
				return 1;
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

static int fib_check_nh(struct fib_config *cfg, struct fib_info *fi, struct fib_nh *nh)
{
	struct net *net = cfg->fc_nlinfo.nl_net;
	struct net_device *dev;
	int err;

	if (nh->nh_gw) {
		struct fib_result res = {};

		if (nh->nh_flags & NH_FLAG_ONLINK) {
			unsigned int addr_type;

			if (cfg->fc_scope >= RT_SCOPE_LINK)
				return -EINVAL;
			dev = __dev_get_by_index(net, nh->nh_oif);
			if (!dev)
				return -ENODEV;
			if (!(dev->flags & IFF_UP))
				return -ENETDOWN;
			addr_type = inet_addr_type_dev_table(net, dev, nh->nh_gw);
			if (addr_type != RTN_UNICAST)
				return -EINVAL;
			if (!netif_carrier_ok(dev))
				nh->nh_flags |= NH_FLAG_LINKDOWN;
			nh->nh_dev = dev;
			dev_hold(dev);
			nh->nh_scope = RT_SCOPE_LINK;
			return 0;
		}
		rcu_read_lock();
		{
			struct flowi4 fl4 = {};

			fl4.daddr = nh->nh_gw;
			fl4.flowi4_scope = cfg->fc_scope + 1;
			fl4.flowi4_oif = nh->nh_oif;
			fl4.flowi4_iif = 1;	/* loopback */

			/* The gateway must be reachable without a gateway. */
			if (fl4.flowi4_scope < RT_SCOPE_LINK)
				fl4.flowi4_scope = RT_SCOPE_LINK;
			err = -ENETUNREACH;
			if (cfg->fc_table) {
				struct fib_table *tbl = fib_get_table(net, cfg->fc_table);

				if (tbl)
					err = fib_table_lookup(tbl, &fl4, &res,
							       FIB_LOOKUP_F_IGNORE_LINKSTATE |
								       FIB_LOOKUP_F_NOREF);
			}
			/* Without the request's table, or when it has no
			 * route, the ordinary lookup decides. */
			if (err)
				err = fib_lookup(net, &fl4, &res,
						 FIB_LOOKUP_F_IGNORE_LINKSTATE | FIB_LOOKUP_F_NOREF);
			if (err == -EAGAIN)
				err = -ENETUNREACH;
		}
		if (err) {
			rcu_read_unlock();
			return err;
		}
		err = -EINVAL;
		if (res.type != RTN_UNICAST && res.type != RTN_LOCAL)
			goto out;
		nh->nh_scope = res.scope;
		nh->nh_oif = FIB_RES_OIF(res);
		nh->nh_dev = dev = FIB_RES_DEV(res);
		if (!dev)
			goto out;
		dev_hold(dev);
		if (!netif_carrier_ok(dev))
			nh->nh_flags |= NH_FLAG_LINKDOWN;
		err = (dev->flags & IFF_UP) ? 0 : -ENETDOWN;
out:
		rcu_read_unlock();
		return err;
	}
	{
		struct in_device *in_dev;

		if (nh->nh_flags & (NH_FLAG_DEAD | NH_FLAG_ONLINK))
			return -EINVAL;
		rcu_read_lock();
		err = -ENODEV;
		in_dev = inetdev_by_index(net, nh->nh_oif);
		if (!in_dev)
			goto out_unlock;
		err = -ENETDOWN;
		if (!(in_dev->dev->flags & IFF_UP))
			goto out_unlock;
		nh->nh_dev = in_dev->dev;
		dev_hold(nh->nh_dev);
		nh->nh_scope = RT_SCOPE_HOST;
		if (!netif_carrier_ok(nh->nh_dev))
			nh->nh_flags |= NH_FLAG_LINKDOWN;
		err = 0;
out_unlock:
		rcu_read_unlock();
		return err;
	}
}

__be32 fib_info_update_nh_saddr(struct net *net, struct fib_nh *nh)
{
	nh->nh_saddr = inet_select_addr(nh->nh_dev, nh->nh_gw, nh->nh_parent->fib_scope);
	nh->nh_saddr_genid = net->ipv4.dev_addr_genid.read();
	return nh->nh_saddr;
}

__be32 fib_result_prefsrc(struct net *net, struct fib_result *res)
{
	struct fib_nh *nh = &FIB_RES_NH(*res);

	if (res->fi->fib_prefsrc)
		return res->fi->fib_prefsrc;
	if (nh->nh_saddr_genid == net->ipv4.dev_addr_genid.read())
		return nh->nh_saddr;
	return fib_info_update_nh_saddr(net, nh);
}

static bool fib_valid_prefsrc(struct fib_config *cfg, __be32 fib_prefsrc)
{
	if (cfg->fc_type != RTN_LOCAL || !cfg->fc_dst || fib_prefsrc != cfg->fc_dst) {
		u32 tb_id = cfg->fc_table;
		int rc;

		if (tb_id == RT_TABLE_MAIN)
			tb_id = RT_TABLE_LOCAL;
		rc = inet_addr_type_table(cfg->fc_nlinfo.nl_net, fib_prefsrc, tb_id);
		if (rc != RTN_LOCAL && tb_id != RT_TABLE_LOCAL)
			rc = inet_addr_type_table(cfg->fc_nlinfo.nl_net, fib_prefsrc,
						  RT_TABLE_LOCAL);
		if (rc != RTN_LOCAL)
			return false;
	}
	return true;
}

struct fib_info *fib_create_info(struct fib_config *cfg)
{
	int err;
	struct fib_info *fi = nullptr;
	struct fib_info *ofi;
	int nhs = 1;
	struct net *net = cfg->fc_nlinfo.nl_net;
	int i;

	if (cfg->fc_type > RTN_MAX)
		goto err_inval;
	/* A route cannot be wider than its type allows. */
	if (fib_props[cfg->fc_type].scope > cfg->fc_scope)
		goto err_inval;
	if (cfg->fc_flags & (NH_FLAG_DEAD | NH_FLAG_LINKDOWN))
		goto err_inval;
	if (cfg->fc_mp) {
		nhs = fib_count_nexthops(cfg->fc_mp, cfg->fc_mp_len);
		if (nhs == 0)
			goto err_inval;
	}

	err = -ENOBUFS;
	if (fib_info_cnt >= fib_info_hash_size) {
		unsigned int new_size = fib_info_hash_size << 1;
		struct hlist_head *new_info_hash, *new_laddrhash;
		size_t bytes;

		if (!new_size)
			new_size = 16;
		bytes = new_size * sizeof(struct hlist_head);
		new_info_hash = fib_info_hash_alloc(bytes);
		new_laddrhash = fib_info_hash_alloc(bytes);
		if (!new_info_hash || !new_laddrhash) {
			fib_info_hash_free(new_info_hash, bytes);
			fib_info_hash_free(new_laddrhash, bytes);
		} else {
			fib_info_hash_move(new_info_hash, new_laddrhash, new_size);
		}
		if (!fib_info_hash_size)
			goto failure;
	}

	fi = (struct fib_info *)kzalloc(sizeof(*fi) + nhs * sizeof(struct fib_nh), GFP_KERNEL);
	if (!fi)
		goto failure;
	fib_info_cnt++;
	if (cfg->fc_mx) {
		fi->fib_metrics = (u32 *)kzalloc(sizeof(u32) * RTAX_MAX, GFP_KERNEL);
		if (!fi->fib_metrics)
			goto failure;
	} else {
		fi->fib_metrics = (u32 *)dst_default_metrics;
	}
	fi->fib_net = net;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_scope = cfg->fc_scope;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_type = cfg->fc_type;
	fi->fib_tb_id = cfg->fc_table;
	fi->fib_nhs = nhs;
	for (i = 0; i < nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];

		nh->nh_parent = fi;
		nh->nh_pcpu_rth_output = alloc_percpu(struct rtable *);
		if (!nh->nh_pcpu_rth_output)
			goto failure;
	}

	err = fib_convert_metrics(fi, cfg);
	if (err != 0)
		goto failure;

	if (cfg->fc_mp) {
		err = fib_get_nhs(fi, cfg->fc_mp, cfg->fc_mp_len, cfg);
		if (err != 0)
			goto failure;
		if (cfg->fc_oif && fi->fib_nh->nh_oif != cfg->fc_oif)
			goto err_inval;
		if (cfg->fc_gw && fi->fib_nh->nh_gw != cfg->fc_gw)
			goto err_inval;
		if (cfg->fc_flow && fi->fib_nh->nh_tclassid != cfg->fc_flow)
			goto err_inval;
	} else {
		struct fib_nh *nh = fi->fib_nh;

		if (cfg->fc_encap) {
			struct lwtunnel_state *lwtstate;
			struct net_device *dev = nullptr;

			if (cfg->fc_encap_type == 0)
				goto err_inval;
			if (cfg->fc_oif)
				dev = __dev_get_by_index(net, cfg->fc_oif);
			err = lwtunnel_build_state(dev, cfg->fc_encap_type, cfg->fc_encap, AF_INET,
						   cfg, &lwtstate);
			if (err)
				goto failure;
			nh->nh_lwtstate = lwtstate_get(lwtstate);
		}
		nh->nh_oif = cfg->fc_oif;
		nh->nh_gw = cfg->fc_gw;
		nh->nh_flags = cfg->fc_flags;
		nh->nh_tclassid = cfg->fc_flow;
		if (nh->nh_tclassid)
			net->ipv4.fib_num_tclassid_users++;
		nh->nh_weight = 1;
	}

	if (fib_props[cfg->fc_type].error) {
		if (cfg->fc_gw || cfg->fc_oif || cfg->fc_mp)
			goto err_inval;
		goto link_it;
	}
	switch (cfg->fc_type) {
	case RTN_UNICAST:
	case RTN_LOCAL:
	case RTN_BROADCAST:
	case RTN_ANYCAST:
	case RTN_MULTICAST:
		break;
	default:
		goto err_inval;
	}

	if (cfg->fc_scope > RT_SCOPE_HOST)
		goto err_inval;

	if (cfg->fc_scope == RT_SCOPE_HOST) {
		struct fib_nh *nh = fi->fib_nh;

		/* A host route is the local machine: one next hop, no
		 * gateway. */
		if (nhs != 1 || nh->nh_gw)
			goto err_inval;
		nh->nh_scope = RT_SCOPE_NOWHERE;
		nh->nh_dev = dev_get_by_index(net, fi->fib_nh->nh_oif);
		err = -ENODEV;
		if (!nh->nh_dev)
			goto failure;
	} else {
		int linkdown = 0;

		for (i = 0; i < nhs; i++) {
			struct fib_nh *nh = &fi->fib_nh[i];

			err = fib_check_nh(cfg, fi, nh);
			if (err != 0)
				goto failure;
			if (nh->nh_flags & NH_FLAG_LINKDOWN)
				linkdown++;
		}
		if (linkdown == fi->fib_nhs)
			fi->fib_flags |= NH_FLAG_LINKDOWN;
	}

	if (fi->fib_prefsrc && !fib_valid_prefsrc(cfg, fi->fib_prefsrc))
		goto err_inval;

	for (i = 0; i < nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];

		fib_info_update_nh_saddr(net, nh);
		fi->fib_weight += nh->nh_weight;
	}
	fib_rebalance(fi);

link_it:
	ofi = fib_find_info(fi);
	if (ofi) {
		fi->fib_dead = 1;
		free_fib_info(fi);
		ofi->fib_treeref++;
		return ofi;
	}

	fi->fib_treeref = 1;
	fi->fib_clntref.set(1);
	spin_lock_bh(&fib_info_lock);
	hlist_add_head(&fi->fib_hash, &fib_info_hash[fib_info_hashfn(fi)]);
	if (fi->fib_prefsrc)
		hlist_add_head(&fi->fib_lhash, &fib_info_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
	for (i = 0; i < nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];

		if (!nh->nh_dev)
			continue;
		hlist_add_head(&nh->nh_hash,
			       &fib_info_devhash[fib_devindex_hashfn(nh->nh_dev->ifindex)]);
	}
	spin_unlock_bh(&fib_info_lock);
	return fi;

err_inval:
	err = -EINVAL;
failure:
	if (fi) {
		fi->fib_dead = 1;
		free_fib_info(fi);
	}
	return (struct fib_info *)ERR_PTR(err);
}

/* Route messages. */

static size_t fib_nlmsg_size(struct fib_info *fi)
{
	size_t payload = NLMSG_ALIGN(sizeof(struct rtmsg)) + nla_total_size(4) /* RTA_TABLE */
			 + nla_total_size(4)	/* RTA_DST */
			 + nla_total_size(4)	/* RTA_PRIORITY */
			 + nla_total_size(4)	/* RTA_PREFSRC */
			 + nla_total_size(TCP_CA_NAME_MAX);
	int i;

	payload += nla_total_size((RTAX_MAX * nla_total_size(4)));
	if (fi->fib_nhs) {
		size_t nh_encapsize = 0;
		/* rtnexthop, RTA_GATEWAY, RTA_FLOW */
		size_t nhsize = nla_total_size(sizeof(struct rtnexthop)) + nla_total_size(4) +
				nla_total_size(4);

		for (i = 0; i < fi->fib_nhs; i++)
			if (fi->fib_nh[i].nh_lwtstate)
				nh_encapsize += lwtunnel_get_encap_size(fi->fib_nh[i].nh_lwtstate) +
						nla_total_size(2);
		payload += nla_total_size(fi->fib_nhs * nhsize) + nh_encapsize;
	}
	return payload;
}

int fib_dump_info(struct sk_buff *skb, u32 portid, u32 seq, int event, u32 tb_id, u32 type,
		  __be32 dst, int dst_len, u8 tos, struct fib_info *fi, unsigned int flags)
{
	struct nlmsghdr *nlh;
	struct rtmsg *rtm;

	nlh = nlmsg_put(skb, portid, seq, event, sizeof(*rtm), flags);
	if (!nlh)
		return -EMSGSIZE;
	rtm = (struct rtmsg *)nlmsg_data(nlh);
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = dst_len;
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = tos;
	rtm->rtm_table = tb_id < 256 ? tb_id : RT_TABLE_COMPAT;
	if (nla_put_u32(skb, RTA_TABLE, tb_id))
		goto nla_put_failure;
	rtm->rtm_type = type;
	rtm->rtm_flags = fi->fib_flags;
	rtm->rtm_scope = fi->fib_scope;
	rtm->rtm_protocol = fi->fib_protocol;

	if (rtm->rtm_dst_len && nla_put(skb, RTA_DST, 4, &dst))
		goto nla_put_failure;
	if (fi->fib_priority && nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority))
		goto nla_put_failure;
	if (rtnetlink_put_metrics(skb, fi->fib_metrics) < 0)
		goto nla_put_failure;
	if (fi->fib_prefsrc && nla_put(skb, RTA_PREFSRC, 4, &fi->fib_prefsrc))
		goto nla_put_failure;
	if (fi->fib_nhs == 1) {
		struct fib_nh *nh = &fi->fib_nh[0];

		if (nh->nh_gw && nla_put(skb, RTA_GATEWAY, 4, &nh->nh_gw))
			goto nla_put_failure;
		if (nh->nh_oif && nla_put_u32(skb, RTA_OIF, nh->nh_oif))
			goto nla_put_failure;
		if ((nh->nh_flags & NH_FLAG_LINKDOWN) && fib_nh_linkdown_ignored(nh))
			rtm->rtm_flags |= NH_FLAG_DEAD;
		if (nh->nh_tclassid && nla_put_u32(skb, RTA_FLOW, nh->nh_tclassid))
			goto nla_put_failure;
		if (nh->nh_lwtstate && lwtunnel_fill_encap(skb, nh->nh_lwtstate) < 0)
			goto nla_put_failure;
	}
	if (fi->fib_nhs > 1) {
		struct nlattr *mp;
		int i;

		mp = nla_nest_start(skb, RTA_MULTIPATH);
		if (!mp)
			goto nla_put_failure;
		for (i = 0; i < fi->fib_nhs; i++) {
			struct fib_nh *nh = &fi->fib_nh[i];
			struct rtnexthop *rtnh;

			rtnh = (struct rtnexthop *)nla_reserve_nohdr(skb, sizeof(*rtnh));
			if (!rtnh)
				goto nla_put_failure;
			rtnh->rtnh_flags = nh->nh_flags & 0xFF;
			if ((nh->nh_flags & NH_FLAG_LINKDOWN) && fib_nh_linkdown_ignored(nh))
				rtnh->rtnh_flags |= NH_FLAG_DEAD;
			rtnh->rtnh_hops = nh->nh_weight - 1;
			rtnh->rtnh_ifindex = nh->nh_oif;
			if (nh->nh_gw && nla_put(skb, RTA_GATEWAY, 4, &nh->nh_gw))
				goto nla_put_failure;
			if (nh->nh_tclassid && nla_put_u32(skb, RTA_FLOW, nh->nh_tclassid))
				goto nla_put_failure;
			if (nh->nh_lwtstate && lwtunnel_fill_encap(skb, nh->nh_lwtstate) < 0)
				goto nla_put_failure;
			/* The record covers its own attributes. */
			rtnh->rtnh_len = skb_tail_pointer(skb) - (unsigned char *)rtnh;
		}
		nla_nest_end(skb, mp);
	}
	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
	       struct nl_info *info, unsigned int nlm_flags)
{
	struct sk_buff *skb;
	u32 seq = info->nlh ? info->nlh->nlmsg_seq : 0;
	int err = -ENOBUFS;

	skb = nlmsg_new(fib_nlmsg_size(fa->fa_info), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_dump_info(skb, info->portid, seq, event, tb_id, fa->fa_type, key, dst_len,
			    fa->fa_tos, fa->fa_info, nlm_flags);
	if (err < 0) {
		/* The size above is the worst case of this record. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, info->nl_net, info->portid, RTNLGRP_IPV4_ROUTE, info->nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(info->nl_net, RTNLGRP_IPV4_ROUTE, err);
}

/* Device and address events. */

int fib_sync_down_addr(struct net_device *dev, __be32 local)
{
	int ret = 0;
	unsigned int hash = fib_laddr_hashfn(local);
	struct hlist_head *head;
	struct net *net = dev_net(dev);
	int tb_id = l3mdev_fib_table_rcu(dev);
	struct fib_info *fi;

	if (!fib_info_laddrhash || local == 0)
		return 0;
	head = &fib_info_laddrhash[hash];
	hlist_for_each_entry(fi, head, fib_lhash) {
		if (!net_eq(fi->fib_net, net) || fi->fib_tb_id != (u32)tb_id)
			continue;
		if (fi->fib_prefsrc == local) {
			fi->fib_flags |= NH_FLAG_DEAD;
			ret++;
		}
	}
	return ret;
}

int fib_sync_down_dev(struct net_device *dev, unsigned long event, bool force)
{
	int ret = 0;
	int scope = RT_SCOPE_NOWHERE;
	struct fib_info *prev_fi = nullptr;
	unsigned int hash = fib_devindex_hashfn(dev->ifindex);
	struct hlist_head *head = &fib_info_devhash[hash];
	struct fib_nh *nh;

	if (force)
		scope = -1;
	hlist_for_each_entry(nh, head, nh_hash) {
		struct fib_info *fi = nh->nh_parent;
		int dead, i;

		BUG_ON(!fi->fib_nhs);
		if (nh->nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		dead = 0;
		for (i = 0; i < fi->fib_nhs; i++) {
			struct fib_nh *nexthop_nh = &fi->fib_nh[i];

			if (nexthop_nh->nh_flags & NH_FLAG_DEAD)
				dead++;
			else if (nexthop_nh->nh_dev == dev && nexthop_nh->nh_scope != scope) {
				switch (event) {
				case NETDEV_DOWN:
				case NETDEV_UNREGISTER:
					nexthop_nh->nh_flags |= NH_FLAG_DEAD;
					[[fallthrough]];
				case NETDEV_CHANGE:
					nexthop_nh->nh_flags |= NH_FLAG_LINKDOWN;
					break;
				}
				dead++;
			}
			if (event == NETDEV_UNREGISTER && nexthop_nh->nh_dev == dev) {
				dead = fi->fib_nhs;
				break;
			}
		}
		if (dead == fi->fib_nhs) {
			switch (event) {
			case NETDEV_DOWN:
			case NETDEV_UNREGISTER:
				fi->fib_flags |= NH_FLAG_DEAD;
				[[fallthrough]];
			case NETDEV_CHANGE:
				fi->fib_flags |= NH_FLAG_LINKDOWN;
				break;
			}
			ret++;
		}
		fib_rebalance(fi);
	}
	return ret;
}

int fib_sync_up(struct net_device *dev, unsigned int nh_flags)
{
	struct fib_info *prev_fi;
	unsigned int hash;
	struct hlist_head *head;
	struct fib_nh *nh;
	int ret;

	if (!(dev->flags & IFF_UP))
		return 0;
	if (nh_flags & NH_FLAG_DEAD) {
		unsigned int flags = dev_get_flags(dev);

		if (flags & (IFF_RUNNING | IFF_LOWER_UP))
			nh_flags |= NH_FLAG_LINKDOWN;
	}
	prev_fi = nullptr;
	hash = fib_devindex_hashfn(dev->ifindex);
	head = &fib_info_devhash[hash];
	ret = 0;
	hlist_for_each_entry(nh, head, nh_hash) {
		struct fib_info *fi = nh->nh_parent;
		int alive, i;

		BUG_ON(!fi->fib_nhs);
		if (nh->nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		alive = 0;
		for (i = 0; i < fi->fib_nhs; i++) {
			struct fib_nh *nexthop_nh = &fi->fib_nh[i];

			if (!(nexthop_nh->nh_flags & nh_flags)) {
				alive++;
				continue;
			}
			if (!nexthop_nh->nh_dev || !(nexthop_nh->nh_dev->flags & IFF_UP))
				continue;
			if (nexthop_nh->nh_dev != dev || !__in_dev_get_rtnl(dev))
				continue;
			alive++;
			nexthop_nh->nh_flags &= ~nh_flags;
		}
		if (alive > 0) {
			fi->fib_flags &= ~nh_flags;
			ret++;
		}
		fib_rebalance(fi);
	}
	return ret;
}

int ip_fib_check_default(__be32 gw, struct net_device *dev)
{
	struct hlist_head *head;
	struct fib_nh *nh;
	unsigned int hash;

	spin_lock_bh(&fib_info_lock);
	hash = fib_devindex_hashfn(dev->ifindex);
	head = &fib_info_devhash[hash];
	hlist_for_each_entry(nh, head, nh_hash) {
		if (nh->nh_dev == dev && nh->nh_gw == gw && !(nh->nh_flags & NH_FLAG_DEAD)) {
			spin_unlock_bh(&fib_info_lock);
			return 0;
		}
	}
	spin_unlock_bh(&fib_info_lock);
	return -1;
}

/* Path selection. */

static inline void fib_alias_accessed_rcu(struct fib_alias *fa)
{
	if (!(fa->fa_state & FA_S_ACCESSED))
		fa->fa_state |= FA_S_ACCESSED;
}

static inline void fib_result_assign(struct fib_result *res, struct fib_info *fi)
{
	res->fi = fi;
}

static int fib_detect_death(struct fib_info *fi, int order, struct fib_info **last_resort,
			    int *last_idx, int dflt)
{
	struct neighbour *n;
	int state = NEIGH_STATE_NONE;

	n = __ipv4_neigh_lookup_noref(fi->fib_nh[0].nh_dev, (u32)fi->fib_nh[0].nh_gw);
	if (n)
		state = n->nud_state;
	else
		return 0;
	if (state == NEIGH_STATE_REACHABLE)
		return 0;
	if ((state & NEIGH_STATES_VALID) && order != dflt)
		return 0;
	if ((state & NEIGH_STATES_VALID) ||
	    (*last_idx < 0 && order > dflt && state != NEIGH_STATE_INCOMPLETE)) {
		*last_resort = fi;
		*last_idx = order;
	}
	return 1;
}

void fib_select_default(const struct flowi4 *flp, struct fib_result *res)
{
	struct fib_info *fi = nullptr, *last_resort = nullptr;
	struct hlist_head *fa_head = res->fa_head;
	struct fib_table *tb = res->table;
	u8 slen = 32 - res->prefixlen;
	int order = -1, last_idx = -1;
	struct fib_alias *fa, *fa1 = nullptr;
	u32 last_prio = res->fi->fib_priority;
	u8 last_tos = 0;

	hlist_for_each_entry_rcu(fa, fa_head, fa_list) {
		struct fib_info *next_fi = fa->fa_info;

		if (fa->fa_slen != slen)
			continue;
		if (fa->fa_tos && fa->fa_tos != flp->flowi4_tos)
			continue;
		if (fa->tb_id != tb->tb_id)
			continue;
		if (next_fi->fib_priority > last_prio && fa->fa_tos == last_tos) {
			if (last_tos)
				continue;
			break;
		}
		if (next_fi->fib_flags & NH_FLAG_DEAD)
			continue;
		last_tos = fa->fa_tos;
		last_prio = next_fi->fib_priority;
		if (next_fi->fib_scope != res->scope || fa->fa_type != RTN_UNICAST)
			continue;
		if (!next_fi->fib_nh[0].nh_gw || next_fi->fib_nh[0].nh_scope != RT_SCOPE_LINK)
			continue;
		fib_alias_accessed_rcu(fa);
		if (!fi) {
			if (next_fi != res->fi)
				break;
			fa1 = fa;
		} else if (!fib_detect_death(fi, order, &last_resort, &last_idx,
					     fa1->fa_default)) {
			fib_result_assign(res, fi);
			fa1->fa_default = order;
			goto out;
		}
		fi = next_fi;
		order++;
	}
	if (order <= 0 || !fi) {
		if (fa1)
			fa1->fa_default = -1;
		goto out;
	}
	if (!fib_detect_death(fi, order, &last_resort, &last_idx, fa1->fa_default)) {
		fib_result_assign(res, fi);
		fa1->fa_default = order;
		goto out;
	}
	if (last_idx >= 0)
		fib_result_assign(res, last_resort);
	fa1->fa_default = last_idx;
out:
	return;
}

void fib_select_multipath(struct fib_result *res, int hash)
{
	struct fib_info *fi = res->fi;
	struct net *net = fi->fib_net;
	bool first = false;
	int i;

	for (i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];

		if (hash > nh->nh_upper_bound.read())
			continue;
		if (!net->ipv4.sysctl_fib_multipath_use_neigh || nh->nh_scope != RT_SCOPE_LINK) {
			res->nh_sel = i;
			return;
		}
		{
			struct neighbour *n;
			int state = NEIGH_STATE_NONE;

			rcu_read_lock_bh();
			n = __ipv4_neigh_lookup_noref(nh->nh_dev, (u32)nh->nh_gw);
			if (n)
				state = READ_ONCE(n->nud_state);
			rcu_read_unlock_bh();
			if (!n || (state & NEIGH_STATES_VALID)) {
				res->nh_sel = i;
				return;
			}
		}
		if (!first) {
			res->nh_sel = i;
			first = true;
		}
	}
}

static int fib_multipath_hash(const struct flowi4 *fl4)
{
	struct flow_keys keys;

	memset(&keys, 0, sizeof(keys));
	keys.control.addr_type = FLOW_DISSECTOR_KEY_IPV4_ADDRS;
	keys.addrs.v4addrs.src = fl4->saddr;
	keys.addrs.v4addrs.dst = fl4->daddr;
	keys.ports.src = fl4->fl4_sport;
	keys.ports.dst = fl4->fl4_dport;
	keys.basic.ip_proto = fl4->flowi4_proto;
	return flow_hash_from_keys(&keys) >> 1;
}

void fib_select_path(struct net *net, struct fib_result *res, struct flowi4 *fl4, int mp_hash)
{
	bool oif_check = (fl4->flowi4_oif == 0 || fl4->flowi4_flags & FLOW_FLAG_SKIP_NEXTHOP_OIF);

	if (res->fi->fib_nhs > 1 && oif_check) {
		int h = mp_hash < 0 ? fib_multipath_hash(fl4) : mp_hash;

		fib_select_multipath(res, h);
	} else if (!res->prefixlen && res->table->tb_num_default > 1 &&
		   res->type == RTN_UNICAST && oif_check) {
		fib_select_default(fl4, res);
	}
	if (!fl4->saddr) {
		struct fib_nh *nh = &FIB_RES_NH(*res);

		if (res->fi->fib_prefsrc)
			fl4->saddr = res->fi->fib_prefsrc;
		else if (nh->nh_saddr_genid == net->ipv4.dev_addr_genid.read())
			fl4->saddr = nh->nh_saddr;
		else
			fl4->saddr = fib_info_update_nh_saddr(net, nh);
	}
}

KOVRA_END_DECLS
