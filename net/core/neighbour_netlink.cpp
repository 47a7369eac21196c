/* The administrative face of the neighbour tables: neighbour messages and
 * the notifications built from them, the neighbour and table requests of
 * routing netlink, and the per-table statistics file in /proc/net/stat. */
#include <kovra/neighbour.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/netevent.h>
#include <kovra/sock.h>
#include <kovra/socket.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>

KOVRA_BEGIN_DECLS

/* Room for the message header, two addresses, the cache information and
 * the probe count. */
#define NEIGH_NLA_SIZE(payload) NLA_ALIGN(NLA_HDRLEN + (payload))
static constexpr size_t neigh_nlmsg_size(void)
{
	return NLMSG_ALIGN(sizeof(struct ndmsg)) + NEIGH_NLA_SIZE(MAX_ADDR_LEN_NEIGH) +
	       NEIGH_NLA_SIZE(MAX_ADDR_LEN_NEIGH) + NEIGH_NLA_SIZE(sizeof(struct nda_cacheinfo)) +
	       NEIGH_NLA_SIZE(4);
}
static_assert(neigh_nlmsg_size() == 112);

static u32 neigh_age_clock(unsigned long now, unsigned long then)
{
	return (u32)jiffies_to_clock_t(now - then);
}

int neigh_fill_info(struct sk_buff *skb, struct neighbour *neigh, u32 pid, u32 seq, int type,
		    unsigned int flags)
{
	unsigned long now = jiffies;
	struct nda_cacheinfo ci;
	struct nlmsghdr *nlh;
	struct ndmsg *ndm;

	nlh = nlmsg_put(skb, pid, seq, type, sizeof(*ndm), flags);
	if (!nlh)
		return -EMSGSIZE;

	ndm = (struct ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = neigh->ops->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = neigh->flags;
	ndm->ndm_type = neigh->type;
	ndm->ndm_ifindex = neigh->dev->ifindex;

	if (nla_put(skb, NDA_DST, neigh->tbl->key_len, neigh->primary_key))
		goto nla_put_failure;

	read_lock_bh(&neigh->lock);
	ndm->ndm_state = neigh->nud_state;
	if (neigh->nud_state & NEIGH_STATES_VALID) {
		unsigned char haddr[MAX_ADDR_LEN_NEIGH];
		unsigned int s;

		do {
			s = read_seqbegin(&neigh->ha_lock);
			memcpy(haddr, neigh->ha, neigh->dev->addr_len);
		} while (read_seqretry(&neigh->ha_lock, s));
		if (nla_put(skb, NDA_LLADDR, neigh->dev->addr_len, haddr) < 0) {
			read_unlock_bh(&neigh->lock);
			goto nla_put_failure;
		}
	}
	ci.ndm_used = neigh_age_clock(now, neigh->used);
	ci.ndm_confirmed = neigh_age_clock(now, neigh->confirmed);
	ci.ndm_updated = neigh_age_clock(now, neigh->updated);
	ci.ndm_refcnt = neigh->refcnt.read() - 1;
	read_unlock_bh(&neigh->lock);

	if (nla_put_u32(skb, NDA_PROBES, neigh->probes.read()) ||
	    nla_put(skb, NDA_CACHEINFO, sizeof(ci), &ci))
		goto nla_put_failure;

	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}
EXPORT_SYMBOL(neigh_fill_info);

void __neigh_notify(struct neighbour *n, int type, int flags)
{
	struct net *net = dev_net(n->dev);
	struct sk_buff *skb;
	int err = -ENOBUFS;

	skb = nlmsg_new(neigh_nlmsg_size(), GFP_ATOMIC);
	if (!skb)
		goto errout;
	err = neigh_fill_info(skb, n, 0, 0, type, flags);
	if (err < 0) {
		/* The size above is wrong. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_NEIGH, err);
}
EXPORT_SYMBOL(__neigh_notify);

/* ------------------------------------------------------------ requests */

static struct neigh_table *neigh_find_table(int family)
{
	struct neigh_table *tbl = nullptr;

	switch (family) {
	case 2:
		tbl = neigh_tables[NEIGH_ARP_TABLE];
		break;
	case 10:
		tbl = neigh_tables[NEIGH_ND_TABLE];
		break;
	case 12:
		tbl = neigh_tables[NEIGH_DN_TABLE];
		break;
	}
	return tbl;
}

/* The parts of an add or delete request both check. */
struct neigh_req {
	struct ndmsg *ndm;
	struct nlattr *tb[NDA_MAX + 1];
	struct net_device *dev;
	struct neigh_table *tbl;
	const void *dst;
};

static int neigh_parse_req(struct net *net, struct nlmsghdr *nlh, struct neigh_req *req,
			   bool parse)
{
	int err;

	if (nlh->nlmsg_len < (unsigned int)nlmsg_msg_size(sizeof(struct ndmsg)))
		return -EINVAL;
	err = nlmsg_parse(nlh, sizeof(struct ndmsg), req->tb, NDA_MAX, nullptr);
	if (err < 0)
		return parse ? err : -EINVAL;
	req->ndm = (struct ndmsg *)nlmsg_data(nlh);
	if (!req->tb[NDA_DST])
		return -EINVAL;
	req->dev = nullptr;
	if (req->ndm->ndm_ifindex) {
		req->dev = __dev_get_by_index(net, req->ndm->ndm_ifindex);
		if (!req->dev)
			return -ENODEV;
		if (req->tb[NDA_LLADDR] && nla_len(req->tb[NDA_LLADDR]) < req->dev->addr_len)
			return -EINVAL;
	}
	req->tbl = neigh_find_table(req->ndm->ndm_family);
	if (!req->tbl)
		return -EAFNOSUPPORT;
	if (nla_len(req->tb[NDA_DST]) < req->tbl->key_len)
		return -EINVAL;
	req->dst = nla_data(req->tb[NDA_DST]);
	return 0;
}

static int neigh_add(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	u32 flags = NEIGH_UPD_ADMIN | NEIGH_UPD_OVERRIDE;
	struct net *net = sock_net(skb->sk);
	struct neigh_req req;
	struct neighbour *neigh;
	int err;

	ASSERT_RTNL();
	err = neigh_parse_req(net, nlh, &req, true);
	if (err)
		return err;

	if (req.ndm->ndm_flags & NEIGH_FLAG_PROXY) {
		struct pneigh_entry *pn = pneigh_lookup(req.tbl, net, req.dst, req.dev, 1);

		if (!pn)
			return -ENOBUFS;
		pn->flags = req.ndm->ndm_flags;
		return 0;
	}
	if (!req.dev)
		return -EINVAL;

	neigh = neigh_lookup(req.tbl, req.dst, req.dev);
	if (!neigh) {
		if (!(nlh->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		neigh = __neigh_create(req.tbl, req.dst, req.dev, true);
		if (IS_ERR(neigh))
			return PTR_ERR(neigh);
	} else {
		if (nlh->nlmsg_flags & NLM_F_EXCL) {
			neigh_release(neigh);
			return -EEXIST;
		}
		if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
			flags &= ~NEIGH_UPD_OVERRIDE;
	}

	if (req.ndm->ndm_flags & NEIGH_FLAG_USE) {
		neigh_event_send(neigh, nullptr);
		err = 0;
	} else {
		err = neigh_update(neigh,
				   req.tb[NDA_LLADDR] ? (const u8 *)nla_data(req.tb[NDA_LLADDR]) : nullptr,
				   req.ndm->ndm_state, flags);
	}
	neigh_release(neigh);
	return err;
}

static int neigh_delete(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	struct net *net = sock_net(skb->sk);
	struct neighbour *neigh;
	struct neigh_req req;
	int err;

	ASSERT_RTNL();
	err = neigh_parse_req(net, nlh, &req, false);
	if (err)
		return err;

	if (req.ndm->ndm_flags & NEIGH_FLAG_PROXY)
		return pneigh_delete(req.tbl, net, req.dst, req.dev);
	if (!req.dev)
		return -EINVAL;

	neigh = neigh_lookup(req.tbl, req.dst, req.dev);
	if (!neigh)
		return -ENOENT;
	/* The collector removes it later; a dump still shows it failed. */
	err = neigh_update(neigh, nullptr, NEIGH_STATE_FAILED,
			   NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
	neigh_release(neigh);
	return err;
}

/* ------------------------------------------------------------ dumps */

static bool neigh_master_filtered(struct net_device *dev, int master_idx)
{
	struct net_device *master;

	if (!master_idx)
		return false;
	master = netdev_master_upper_dev_get(dev);
	return !master || master->ifindex != master_idx;
}

static bool neigh_ifindex_filtered(struct net_device *dev, int filter_idx)
{
	return filter_idx && dev->ifindex != filter_idx;
}

static int neigh_dump_table(struct neigh_table *tbl, struct sk_buff *skb,
			    struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *nlh = cb->nlh;
	struct nlattr *tb[NDA_MAX + 1];
	struct neigh_hash_table *nht;
	int s_h = cb->args[1];
	int s_idx = cb->args[2];
	int filter_master_idx = 0, filter_idx = 0;
	unsigned int flags = NLM_F_MULTI;
	int h, idx = 0, rc = 0;

	if (nlh->nlmsg_len >= (unsigned int)nlmsg_msg_size(sizeof(struct ndmsg)) &&
	    !nlmsg_parse(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nullptr)) {
		if (tb[NDA_IFINDEX] && nla_len(tb[NDA_IFINDEX]) >= 4)
			filter_idx = nla_get_u32(tb[NDA_IFINDEX]);
		if (tb[NDA_MASTER] && nla_len(tb[NDA_MASTER]) >= 4)
			filter_master_idx = nla_get_u32(tb[NDA_MASTER]);
		if (filter_idx || filter_master_idx)
			flags |= NLM_F_DUMP_FILTERED;
	}

	rcu_read_lock_bh();
	nht = rcu_dereference_bh(tbl->nht);
	for (h = s_h; h < (1 << nht->hash_shift); h++) {
		struct neighbour *n;

		if (h > s_h)
			s_idx = 0;
		for (n = rcu_dereference_bh(nht->hash_buckets[h]), idx = 0; n;
		     n = rcu_dereference_bh(n->next)) {
			if (!net_eq(dev_net(n->dev), net))
				continue;
			if (neigh_ifindex_filtered(n->dev, filter_idx) ||
			    neigh_master_filtered(n->dev, filter_master_idx))
				continue;
			if (idx < s_idx)
				goto next;
			if (neigh_fill_info(skb, n, NETLINK_CB(cb->skb).portid, nlh->nlmsg_seq,
					    RTM_NEWNEIGH, flags) < 0) {
				rc = -1;
				goto out;
			}
next:
			idx++;
		}
	}
	rc = skb->len;
out:
	rcu_read_unlock_bh();
	cb->args[1] = h;
	cb->args[2] = idx;
	return rc;
}

static int pneigh_fill_info(struct sk_buff *skb, struct pneigh_entry *pn, u32 pid, u32 seq,
			    int type, unsigned int flags, struct neigh_table *tbl)
{
	struct nlmsghdr *nlh;
	struct ndmsg *ndm;

	nlh = nlmsg_put(skb, pid, seq, type, sizeof(*ndm), flags);
	if (!nlh)
		return -EMSGSIZE;
	ndm = (struct ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = tbl->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = pn->flags | NEIGH_FLAG_PROXY;
	ndm->ndm_type = 1;
	ndm->ndm_ifindex = pn->dev ? pn->dev->ifindex : 0;
	ndm->ndm_state = NEIGH_STATE_NONE;
	if (nla_put(skb, NDA_DST, tbl->key_len, pn->key)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

static int pneigh_dump_table(struct neigh_table *tbl, struct sk_buff *skb,
			     struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	int s_h = cb->args[3];
	int s_idx = cb->args[4];
	int h, idx = 0, rc = 0;

	read_lock_bh(&tbl->lock);
	for (h = s_h; h <= PNEIGH_HASHMASK; h++) {
		if (h > s_h)
			s_idx = 0;
		idx = 0;
		for (struct pneigh_entry *n = tbl->phash_buckets[h]; n; n = n->next) {
			if (!net_eq(n->net, net))
				continue;
			if (idx < s_idx)
				goto next;
			if (pneigh_fill_info(skb, n, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
					     RTM_NEWNEIGH, NLM_F_MULTI, tbl) < 0) {
				rc = -1;
				goto out;
			}
next:
			idx++;
		}
	}
	rc = skb->len;
out:
	read_unlock_bh(&tbl->lock);
	cb->args[3] = h;
	cb->args[4] = idx;
	return rc;
}

static int neigh_dump_info(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct nlmsghdr *nlh = cb->nlh;
	int family = ((struct rtgenmsg *)nlmsg_data(nlh))->rtgen_family;
	bool proxy = false;
	int t, s_t, err = 0;

	/* Exactly the proxy flag: a listing of proxy entries. */
	if (nlmsg_len(nlh) >= (int)sizeof(struct ndmsg) &&
	    ((struct ndmsg *)nlmsg_data(nlh))->ndm_flags == NEIGH_FLAG_PROXY)
		proxy = true;

	s_t = cb->args[0];
	for (t = 0; t < NEIGH_NR_TABLES; t++) {
		struct neigh_table *tbl = neigh_tables[t];

		if (!tbl)
			continue;
		if (t < s_t || (family && tbl->family != family))
			continue;
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (proxy)
			err = pneigh_dump_table(tbl, skb, cb);
		else
			err = neigh_dump_table(tbl, skb, cb);
		if (err < 0)
			break;
	}
	cb->args[0] = t;
	return skb->len;
}

/* ------------------------------------------------------------ table messages */

static int neightbl_fill_parms(struct sk_buff *skb, struct neigh_parms *parms)
{
	struct nlattr *nest = nla_nest_start(skb, NDTA_PARMS);

	if (!nest)
		return -ENOBUFS;
	if ((parms->dev && nla_put_u32(skb, NDTPA_IFINDEX, parms->dev->ifindex)) ||
	    nla_put_u32(skb, NDTPA_REFCNT, parms->refcnt.read()) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LENBYTES, NEIGH_VAR(parms, QUEUE_LEN_BYTES)) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LEN,
			NEIGH_VAR(parms, QUEUE_LEN_BYTES) / SKB_TRUESIZE_ETH_FRAME) ||
	    nla_put_u32(skb, NDTPA_PROXY_QLEN, NEIGH_VAR(parms, PROXY_QLEN)) ||
	    nla_put_u32(skb, NDTPA_APP_PROBES, NEIGH_VAR(parms, APP_PROBES)) ||
	    nla_put_u32(skb, NDTPA_UCAST_PROBES, NEIGH_VAR(parms, UCAST_PROBES)) ||
	    nla_put_u32(skb, NDTPA_MCAST_PROBES, NEIGH_VAR(parms, MCAST_PROBES)) ||
	    nla_put_u32(skb, NDTPA_MCAST_REPROBES, NEIGH_VAR(parms, MCAST_REPROBES)) ||
	    nla_put_u64_64bit(skb, NDTPA_REACHABLE_TIME, jiffies_to_msecs(parms->reachable_time),
			      NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_BASE_REACHABLE_TIME,
			      jiffies_to_msecs(NEIGH_VAR(parms, BASE_REACHABLE_TIME)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_GC_STALETIME,
			      jiffies_to_msecs(NEIGH_VAR(parms, GC_STALETIME)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_DELAY_PROBE_TIME,
			      jiffies_to_msecs(NEIGH_VAR(parms, DELAY_PROBE_TIME)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_RETRANS_TIME,
			      jiffies_to_msecs(NEIGH_VAR(parms, RETRANS_TIME)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_ANYCAST_DELAY,
			      jiffies_to_msecs(NEIGH_VAR(parms, ANYCAST_DELAY)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_PROXY_DELAY,
			      jiffies_to_msecs(NEIGH_VAR(parms, PROXY_DELAY)), NDTPA_PAD) ||
	    nla_put_u64_64bit(skb, NDTPA_LOCKTIME, jiffies_to_msecs(NEIGH_VAR(parms, LOCKTIME)),
			      NDTPA_PAD)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	return nla_nest_end(skb, nest);
}

/* A table message's header for tbl; null when skb has no room. */
static struct nlmsghdr *neightbl_msg_start(struct sk_buff *skb, struct neigh_table *tbl, u32 pid,
					   u32 seq, int type, unsigned int flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ndtmsg), flags);
	struct ndtmsg *ndtmsg;

	if (!nlh)
		return nullptr;
	ndtmsg = (struct ndtmsg *)nlmsg_data(nlh);
	ndtmsg->ndtm_family = tbl->family;
	ndtmsg->ndtm_pad1 = 0;
	ndtmsg->ndtm_pad2 = 0;
	return nlh;
}

static int neightbl_fill_info(struct sk_buff *skb, struct neigh_table *tbl, u32 pid, u32 seq,
			      int type, int flags)
{
	struct nlmsghdr *nlh = neightbl_msg_start(skb, tbl, pid, seq, type, flags);

	if (!nlh)
		return -EMSGSIZE;
	read_lock_bh(&tbl->lock);

	if (nla_put_string(skb, NDTA_NAME, tbl->id) ||
	    nla_put_u64_64bit(skb, NDTA_GC_INTERVAL, jiffies_to_msecs(tbl->gc_interval), NDTA_PAD) ||
	    nla_put_u32(skb, NDTA_THRESH1, tbl->gc_thresh1) ||
	    nla_put_u32(skb, NDTA_THRESH2, tbl->gc_thresh2) ||
	    nla_put_u32(skb, NDTA_THRESH3, tbl->gc_thresh3))
		goto nla_put_failure;
	{
		unsigned long now = jiffies;
		unsigned int flush_delta = now - tbl->last_flush;
		unsigned int rand_delta = now - tbl->last_rand;
		struct neigh_hash_table *nht = rcu_dereference_protected(tbl->nht, true);
		struct ndt_config ndc = {
			.ndtc_key_len = (u16)tbl->key_len,
			.ndtc_entry_size = (u16)tbl->entry_size,
			.ndtc_entries = (u32)tbl->entries.read(),
			.ndtc_last_flush = jiffies_to_msecs(flush_delta),
			.ndtc_last_rand = jiffies_to_msecs(rand_delta),
			.ndtc_hash_rnd = nht->hash_rnd[0],
			.ndtc_hash_mask = (1U << nht->hash_shift) - 1,
			.ndtc_hash_chain_gc = 0,
			.ndtc_proxy_qlen = skb_queue_len(&tbl->proxy_queue),
		};

		if (nla_put(skb, NDTA_CONFIG, sizeof(ndc), &ndc))
			goto nla_put_failure;
	}
	{
		struct ndt_stats ndst = {};
		int cpu;

		for_each_possible_cpu(cpu) {
			struct neigh_statistics *st = per_cpu_ptr(tbl->stats, cpu);

			ndst.ndts_allocs += st->allocs;
			ndst.ndts_destroys += st->destroys;
			ndst.ndts_hash_grows += st->hash_grows;
			ndst.ndts_res_failed += st->res_failed;
			ndst.ndts_lookups += st->lookups;
			ndst.ndts_hits += st->hits;
			ndst.ndts_rcv_probes_mcast += st->rcv_probes_mcast;
			ndst.ndts_rcv_probes_ucast += st->rcv_probes_ucast;
			ndst.ndts_periodic_gc_runs += st->periodic_gc_runs;
			ndst.ndts_forced_gc_runs += st->forced_gc_runs;
			ndst.ndts_table_fulls += st->table_fulls;
		}
		if (nla_put_64bit(skb, NDTA_STATS, sizeof(ndst), &ndst, NDTA_PAD))
			goto nla_put_failure;
	}
	if (neightbl_fill_parms(skb, &tbl->parms) < 0)
		goto nla_put_failure;

	read_unlock_bh(&tbl->lock);
	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	read_unlock_bh(&tbl->lock);
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

static int neightbl_fill_param_info(struct sk_buff *skb, struct neigh_table *tbl,
				    struct neigh_parms *parms, u32 pid, u32 seq, int type,
				    unsigned int flags)
{
	struct nlmsghdr *nlh = neightbl_msg_start(skb, tbl, pid, seq, type, flags);

	if (!nlh)
		return -EMSGSIZE;
	read_lock_bh(&tbl->lock);
	if (nla_put_string(skb, NDTA_NAME, tbl->id) < 0 || neightbl_fill_parms(skb, parms) < 0) {
		read_unlock_bh(&tbl->lock);
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	read_unlock_bh(&tbl->lock);
	nlmsg_end(skb, nlh);
	return 0;
}

static int neightbl_dump_info(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	int family, tidx, nidx = 0;
	int tbl_skip = cb->args[0];
	int neigh_skip = cb->args[1];

	family = ((struct rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;

	for (tidx = 0; tidx < NEIGH_NR_TABLES; tidx++) {
		struct neigh_table *tbl = neigh_tables[tidx];
		struct neigh_parms *p;

		if (!tbl)
			continue;
		if (tidx < tbl_skip || (family && tbl->family != family))
			continue;
		if (neightbl_fill_info(skb, tbl, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				       RTM_NEWNEIGHTBL, NLM_F_MULTI) < 0)
			break;

		nidx = 0;
		p = list_next_entry(&tbl->parms, list);
		list_for_each_entry_from(p, &tbl->parms_list, list) {
			if (!net_eq(p->net, net))
				continue;
			if (nidx < neigh_skip)
				goto next;
			if (neightbl_fill_param_info(skb, tbl, p, NETLINK_CB(cb->skb).portid,
						     cb->nlh->nlmsg_seq, RTM_NEWNEIGHTBL,
						     NLM_F_MULTI) < 0)
				goto out;
next:
			nidx++;
		}
		neigh_skip = 0;
	}
out:
	cb->args[0] = tidx;
	cb->args[1] = nidx;
	return skb->len;
}

static const struct nla_policy nl_neightbl_policy[NDTA_MAX + 1] = {
	[NDTA_UNSPEC] = {},
	[NDTA_NAME] = { NLA_STRING, 0 },
	[NDTA_THRESH1] = { NLA_U32, 0 },
	[NDTA_THRESH2] = { NLA_U32, 0 },
	[NDTA_THRESH3] = { NLA_U32, 0 },
	[NDTA_CONFIG] = {},
	[NDTA_PARMS] = { NLA_NESTED, 0 },
	[NDTA_STATS] = {},
	[NDTA_GC_INTERVAL] = { NLA_U64, 0 },
	[NDTA_PAD] = {},
};

static const struct nla_policy nl_ntbl_parm_policy[NDTPA_MAX + 1] = {
	[NDTPA_UNSPEC] = {},
	[NDTPA_IFINDEX] = { NLA_U32, 0 },
	[NDTPA_REFCNT] = {},
	[NDTPA_REACHABLE_TIME] = {},
	[NDTPA_BASE_REACHABLE_TIME] = { NLA_U64, 0 },
	[NDTPA_RETRANS_TIME] = { NLA_U64, 0 },
	[NDTPA_GC_STALETIME] = { NLA_U64, 0 },
	[NDTPA_DELAY_PROBE_TIME] = { NLA_U64, 0 },
	[NDTPA_QUEUE_LEN] = { NLA_U32, 0 },
	[NDTPA_APP_PROBES] = { NLA_U32, 0 },
	[NDTPA_UCAST_PROBES] = { NLA_U32, 0 },
	[NDTPA_MCAST_PROBES] = { NLA_U32, 0 },
	[NDTPA_ANYCAST_DELAY] = { NLA_U64, 0 },
	[NDTPA_PROXY_DELAY] = { NLA_U64, 0 },
	[NDTPA_PROXY_QLEN] = { NLA_U32, 0 },
	[NDTPA_LOCKTIME] = { NLA_U64, 0 },
	[NDTPA_QUEUE_LENBYTES] = {},
	[NDTPA_MCAST_REPROBES] = { NLA_U32, 0 },
	[NDTPA_PAD] = {},
};

static struct neigh_parms *lookup_neigh_parms(struct neigh_table *tbl, struct net *net,
					      int ifindex)
{
	struct neigh_parms *p;

	list_for_each_entry(p, &tbl->parms_list, list) {
		if ((p->dev && p->dev->ifindex == ifindex && net_eq(p->net, net)) ||
		    (!p->dev && !ifindex && net_eq(net, &init_net)))
			return p;
	}
	return nullptr;
}

/* Where each table-parameter attribute lands; the time values travel in
 * milliseconds. */
static const struct {
	u8 attr;
	s8 index;
	bool msecs;
} neightbl_parm_map[] = {
	{ NDTPA_BASE_REACHABLE_TIME, NEIGH_VAR_BASE_REACHABLE_TIME, true },
	{ NDTPA_RETRANS_TIME, NEIGH_VAR_RETRANS_TIME, true },
	{ NDTPA_GC_STALETIME, NEIGH_VAR_GC_STALETIME, true },
	{ NDTPA_DELAY_PROBE_TIME, NEIGH_VAR_DELAY_PROBE_TIME, true },
	{ NDTPA_APP_PROBES, NEIGH_VAR_APP_PROBES, false },
	{ NDTPA_UCAST_PROBES, NEIGH_VAR_UCAST_PROBES, false },
	{ NDTPA_MCAST_PROBES, NEIGH_VAR_MCAST_PROBES, false },
	{ NDTPA_ANYCAST_DELAY, NEIGH_VAR_ANYCAST_DELAY, true },
	{ NDTPA_PROXY_DELAY, NEIGH_VAR_PROXY_DELAY, true },
	{ NDTPA_PROXY_QLEN, NEIGH_VAR_PROXY_QLEN, false },
	{ NDTPA_LOCKTIME, NEIGH_VAR_LOCKTIME, true },
	{ NDTPA_QUEUE_LENBYTES, NEIGH_VAR_QUEUE_LEN_BYTES, false },
	{ NDTPA_MCAST_REPROBES, NEIGH_VAR_MCAST_REPROBES, false },
};

static int neightbl_set(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NDTA_MAX + 1];
	struct neigh_table *tbl = nullptr;
	struct ndtmsg *ndtmsg;
	int err;

	err = nlmsg_parse(nlh, sizeof(*ndtmsg), tb, NDTA_MAX, nl_neightbl_policy);
	if (err < 0)
		return err;
	if (!tb[NDTA_NAME])
		return -EINVAL;

	ndtmsg = (struct ndtmsg *)nlmsg_data(nlh);
	for (int tidx = 0; tidx < NEIGH_NR_TABLES; tidx++) {
		struct neigh_table *t = neigh_tables[tidx];

		if (!t)
			continue;
		if (ndtmsg->ndtm_family && t->family != ndtmsg->ndtm_family)
			continue;
		if (!nla_strcmp(tb[NDTA_NAME], t->id)) {
			tbl = t;
			break;
		}
	}
	if (!tbl)
		return -ENOENT;

	write_lock_bh(&tbl->lock);
	if (tb[NDTA_PARMS]) {
		struct nlattr *tbp[NDTPA_MAX + 1];
		struct neigh_parms *p;
		int ifindex = 0;

		err = nla_parse_nested(tbp, NDTPA_MAX, tb[NDTA_PARMS], nl_ntbl_parm_policy);
		if (err < 0)
			goto errout_tbl_lock;
		if (tbp[NDTPA_IFINDEX])
			ifindex = nla_get_u32(tbp[NDTPA_IFINDEX]);
		p = lookup_neigh_parms(tbl, net, ifindex);
		if (!p) {
			err = -ENOENT;
			goto errout_tbl_lock;
		}
		for (int i = 1; i <= NDTPA_MAX; i++) {
			if (!tbp[i])
				continue;
			if (i == NDTPA_QUEUE_LEN) {
				neigh_var_set(p, NEIGH_VAR_QUEUE_LEN_BYTES,
					      nla_get_u32(tbp[i]) * SKB_TRUESIZE_ETH_FRAME);
				continue;
			}
			for (const auto &m : neightbl_parm_map) {
				u32 v;

				if (m.attr != i)
					continue;
				if (m.msecs) {
					u64 ms = 0;

					nla_memcpy(&ms, tbp[i], sizeof(ms));
					v = (u32)msecs_to_jiffies((unsigned int)ms);
				} else {
					v = 0;
					nla_memcpy(&v, tbp[i], sizeof(v));
				}
				neigh_var_set(p, m.index, (int)v);
				if (i == NDTPA_BASE_REACHABLE_TIME)
					p->reachable_time = neigh_rand_reach_time(v);
				else if (i == NDTPA_DELAY_PROBE_TIME)
					call_netevent_notifiers(NETEVENT_DELAY_PROBE_TIME_UPDATE, p);
			}
		}
	}

	err = -ENOENT;
	if ((tb[NDTA_THRESH1] || tb[NDTA_THRESH2] || tb[NDTA_THRESH3] || tb[NDTA_GC_INTERVAL]) &&
	    !net_eq(net, &init_net))
		goto errout_tbl_lock;

	if (tb[NDTA_THRESH1])
		tbl->gc_thresh1 = nla_get_u32(tb[NDTA_THRESH1]);
	if (tb[NDTA_THRESH2])
		tbl->gc_thresh2 = nla_get_u32(tb[NDTA_THRESH2]);
	if (tb[NDTA_THRESH3])
		tbl->gc_thresh3 = nla_get_u32(tb[NDTA_THRESH3]);
	if (tb[NDTA_GC_INTERVAL]) {
		u64 ms = 0;

		nla_memcpy(&ms, tb[NDTA_GC_INTERVAL], sizeof(ms));
		tbl->gc_interval = msecs_to_jiffies((unsigned int)ms);
	}
	err = 0;

errout_tbl_lock:
	write_unlock_bh(&tbl->lock);
	return err;
}

/* ------------------------------------------------------------ /proc listings */

static bool neigh_seq_shows(struct neigh_seq_state *state, struct net *net, struct neighbour *n)
{
	if (!net_eq(dev_net(n->dev), net))
		return false;
	if (state->neigh_sub_iter) {
		loff_t fakep = 0;

		if (!state->neigh_sub_iter(state, n, &fakep))
			return false;
	}
	return !(state->flags & NEIGH_SEQ_SKIP_NOARP) || (n->nud_state & ~NEIGH_STATE_NOARP);
}

/* The first entry shown at or after n, from its bucket on. */
static struct neighbour *neigh_seq_from(struct seq_file *seq, struct neighbour *n)
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;
	struct neigh_hash_table *nht = state->nht;
	struct net *net = seq_file_net(seq);

	for (;;) {
		for (; n; n = rcu_dereference_bh(n->next)) {
			if (neigh_seq_shows(state, net, n))
				return n;
		}
		if (++state->bucket >= (1U << nht->hash_shift))
			return nullptr;
		n = rcu_dereference_bh(nht->hash_buckets[state->bucket]);
	}
}

static struct neighbour *neigh_get_first(struct seq_file *seq)
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;

	state->flags &= ~NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return neigh_seq_from(seq, rcu_dereference_bh(state->nht->hash_buckets[0]));
}

static struct pneigh_entry *pneigh_seq_from(struct seq_file *seq, struct pneigh_entry *pn)
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;
	struct net *net = seq_file_net(seq);

	for (;;) {
		for (; pn; pn = pn->next) {
			if (net_eq(pn->net, net))
				return pn;
		}
		if (++state->bucket > PNEIGH_HASHMASK)
			return nullptr;
		pn = state->tbl->phash_buckets[state->bucket];
	}
}

static struct pneigh_entry *pneigh_get_first(struct seq_file *seq)
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;

	state->flags |= NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return pneigh_seq_from(seq, state->tbl->phash_buckets[0]);
}

/* The item after v in listing order, or null. */
static void *neigh_seq_step(struct seq_file *seq, void *v)
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;
	void *rc;

	if (v == SEQ_START_TOKEN) {
		rc = neigh_get_first(seq);
	} else if (!(state->flags & NEIGH_SEQ_IS_PNEIGH)) {
		rc = neigh_seq_from(seq, rcu_dereference_bh(((struct neighbour *)v)->next));
	} else {
		return pneigh_seq_from(seq, ((struct pneigh_entry *)v)->next);
	}
	if (!rc && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
		rc = pneigh_get_first(seq);
	return rc;
}

void *neigh_seq_start(struct seq_file *seq, loff_t *pos, struct neigh_table *tbl,
		      unsigned int neigh_seq_flags) __no_thread_safety_analysis
{
	struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;
	void *v = SEQ_START_TOKEN;

	state->tbl = tbl;
	state->bucket = 0;
	state->flags = neigh_seq_flags & ~NEIGH_SEQ_IS_PNEIGH;
	rcu_read_lock_bh();
	state->nht = rcu_dereference_bh(tbl->nht);
	for (loff_t i = 0; v && i < *pos; i++)
		v = neigh_seq_step(seq, v);
	return v;
}
EXPORT_SYMBOL(neigh_seq_start);

void *neigh_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return neigh_seq_step(seq, v);
}
EXPORT_SYMBOL(neigh_seq_next);

void neigh_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	rcu_read_unlock_bh();
}
EXPORT_SYMBOL(neigh_seq_stop);

/* ------------------------------------------------------------ /proc/net/stat */

static void *neigh_stat_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct neigh_table *tbl = (struct neigh_table *)seq->private_;

	if (*pos == 0)
		return SEQ_START_TOKEN;
	for (int cpu = *pos - 1; cpu < nr_cpu_ids; ++cpu) {
		if (!cpu_possible(cpu))
			continue;
		*pos = cpu + 1;
		return per_cpu_ptr(tbl->stats, cpu);
	}
	return nullptr;
}

static void *neigh_stat_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct neigh_table *tbl = (struct neigh_table *)seq->private_;

	for (int cpu = *pos; cpu < nr_cpu_ids; ++cpu) {
		if (!cpu_possible(cpu))
			continue;
		*pos = cpu + 1;
		return per_cpu_ptr(tbl->stats, cpu);
	}
	return nullptr;
}

static void neigh_stat_seq_stop(struct seq_file *seq, void *v)
{
}

static int neigh_stat_seq_show(struct seq_file *seq, void *v)
{
	struct neigh_table *tbl = (struct neigh_table *)seq->private_;
	struct neigh_statistics *st = (struct neigh_statistics *)v;

	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "entries  allocs destroys hash_grows  lookups hits  res_failed  "
				"rcv_probes_mcast rcv_probes_ucast  periodic_gc_runs forced_gc_runs "
				"unresolved_discards table_fulls\n");
		return 0;
	}
	seq_printf(seq,
		   "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx "
		   "%08lx\n",
		   tbl->entries.read(), st->allocs, st->destroys, st->hash_grows, st->lookups,
		   st->hits, st->res_failed, st->rcv_probes_mcast, st->rcv_probes_ucast,
		   st->periodic_gc_runs, st->forced_gc_runs, st->unres_discards, st->table_fulls);
	return 0;
}

static const struct seq_operations neigh_stat_seq_ops = {
	.start = neigh_stat_seq_start,
	.stop = neigh_stat_seq_stop,
	.next = neigh_stat_seq_next,
	.show = neigh_stat_seq_show,
};

static int neigh_stat_seq_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &neigh_stat_seq_ops);

	if (!ret)
		((struct seq_file *)file->private_data)->private_ = PDE_DATA(inode);
	return ret;
}

const struct file_operations neigh_stat_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = neigh_stat_seq_open,
	.release = seq_release,
};

static int __init neigh_init(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWNEIGH, neigh_add, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELNEIGH, neigh_delete, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETNEIGH, nullptr, neigh_dump_info, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETNEIGHTBL, nullptr, neightbl_dump_info, nullptr);
	rtnl_register(AF_UNSPEC, RTM_SETNEIGHTBL, neightbl_set, nullptr, nullptr);
	return 0;
}
subsys_initcall(neigh_init);

KOVRA_END_DECLS
