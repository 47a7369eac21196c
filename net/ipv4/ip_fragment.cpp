/* IPv4 fragment reassembly over the shared fragment-queue core: the
 * queue key, insertion in offset order with overlaps trimmed, the
 * distance check against a source host's fragment counter, the glueing
 * of a complete datagram, the timer's time-exceeded report and the
 * ipfrag_* sysctls. */
#include <kovra/ip.h>
#include <kovra/inet_frag.h>
#include <kovra/inetpeer.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/dst.h>
#include <kovra/l3mdev.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/jhash.h>
#include <kovra/checksum.h>
#include <kovra/err.h>
#include <kovra/random.h>
#include <kovra/sysctl.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/bug.h>
#include <kovra/jiffies.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

/* The control block while a buffer sits in a queue. */
struct ipfrag_skb_cb {
	struct inet_skb_parm h;
	int offset;
};
static_assert(sizeof(struct ipfrag_skb_cb) <= sizeof(((struct sk_buff *)0)->cb));

#define FRAG_CB(skb) ((struct ipfrag_skb_cb *)((skb)->cb))

/* Time exceeded, code 1: reassembly time ran out. */
#define IPFRAG_ICMP_EXC_FRAGTIME	1

/* ECN code points seen in a queue, one bit each. */
#define IPFRAG_ECN_NOT_ECT	0x01
#define IPFRAG_ECN_ECT_1	0x02
#define IPFRAG_ECN_ECT_0	0x04
#define IPFRAG_ECN_CE		0x08

/* The IPv4 queue. */
struct ipq {
	struct inet_frag_queue q;
	u32 user;
	__be32 saddr;
	__be32 daddr;
	__be16 id;
	u8 protocol;
	u8 ecn;
	u16 max_df_size;
	int iif;
	int vif;
	unsigned int rid;
	struct inet_peer *peer;
};

/* The lookup key. */
struct ip4_create_arg {
	struct iphdr *iph;
	u32 user;
	int vif;
};

/* What the reassembled header's ECN field becomes for each set of code
 * points; 0xff: not-ECT mixed with another, which cannot be glued. */
static const u8 ip_frag_ecn_table[16] = {
	0, 0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 3, 0xff, 3, 0xff, 3, 0xff,
};

static struct inet_frags ip4_frags;
static bool ip4_frags_rnd_ready;

static u8 ip4_frag_ecn(u8 tos)
{
	return (u8)(1 << (tos & INET_ECN_MASK));
}

static unsigned int ipqhashfn(__be16 id, __be32 saddr, __be32 daddr, u8 prot)
{
	u32 words[3];

	/* The secret is drawn once, when the first fragment arrives. */
	if (!__atomic_load_n(&ip4_frags_rnd_ready, __ATOMIC_ACQUIRE)) {
		u32 rnd;

		get_random_bytes(&rnd, sizeof(rnd));
		u32 expected = 0;
		__atomic_compare_exchange_n(&ip4_frags.rnd, &expected, rnd, false, __ATOMIC_RELAXED,
					    __ATOMIC_RELAXED);
		__atomic_store_n(&ip4_frags_rnd_ready, true, __ATOMIC_RELEASE);
	}
	words[0] = ((u32)id << 16) | prot;
	words[1] = (u32)saddr;
	words[2] = (u32)daddr;
	return jhash2(words, 3, ip4_frags.rnd) & (INETFRAGS_HASHSZ - 1);
}

static unsigned int ip4_hashfn(const struct inet_frag_queue *q)
{
	const struct ipq *ipq = container_of(q, struct ipq, q);

	return ipqhashfn(ipq->id, ipq->saddr, ipq->daddr, ipq->protocol);
}

static bool ip4_frag_match(const struct inet_frag_queue *q, const void *a)
{
	const struct ipq *qp = container_of(q, struct ipq, q);
	const struct ip4_create_arg *arg = (const struct ip4_create_arg *)a;

	return qp->id == arg->iph->id && qp->saddr == arg->iph->saddr &&
	       qp->daddr == arg->iph->daddr && qp->protocol == arg->iph->protocol &&
	       qp->user == arg->user && qp->vif == arg->vif;
}

static struct net *ipq_net(const struct inet_frag_queue *q)
{
	return container_of(q->net, struct net, ipv4.frags);
}

static void ip4_frag_init(struct inet_frag_queue *q, const void *a)
{
	struct ipq *qp = container_of(q, struct ipq, q);
	struct net *net = ipq_net(q);
	const struct ip4_create_arg *arg = (const struct ip4_create_arg *)a;

	qp->protocol = arg->iph->protocol;
	qp->id = arg->iph->id;
	qp->ecn = ip4_frag_ecn(arg->iph->tos);
	qp->saddr = arg->iph->saddr;
	qp->daddr = arg->iph->daddr;
	qp->vif = arg->vif;
	qp->user = arg->user;
	qp->peer = q->net->max_dist ? inet_getpeer_v4(net->ipv4.peers, arg->iph->saddr, arg->vif, 1)
				    : nullptr;
}

static void ip4_frag_free(struct inet_frag_queue *q)
{
	struct ipq *qp = container_of(q, struct ipq, q);

	if (qp->peer)
		inet_putpeer(qp->peer);
}

static void ipq_put(struct ipq *ipq)
{
	inet_frag_put(&ipq->q, &ip4_frags);
}

static void ipq_kill(struct ipq *ipq)
{
	inet_frag_kill(&ipq->q, &ip4_frags);
}

static bool frag_expire_skip_icmp(u32 user)
{
	return user == IP_DEFRAG_AF_PACKET ||
	       (user >= IP_DEFRAG_CONNTRACK_IN && user <= __IP_DEFRAG_CONNTRACK_IN_END) ||
	       (user >= IP_DEFRAG_CONNTRACK_BRIDGE_IN && user <= __IP_DEFRAG_CONNTRACK_BRIDGE_IN_END);
}

static void ipfrag_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

/* The queue's time ran out, or the worker evicts it. */
static void ip_expire(unsigned long arg)
{
	struct ipq *qp = (struct ipq *)arg;
	struct net *net = ipq_net(&qp->q);

	spin_lock(&qp->q.lock);
	if (qp->q.flags & INET_FRAG_COMPLETE)
		goto out;

	ipq_kill(qp);
	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);

	if (hlist_unhashed(&qp->q.list_evictor)) {
		struct sk_buff *head = qp->q.fragments;
		const struct iphdr *iph;
		int err;

		__IP_INC_STATS(net, IPSTATS_MIB_REASMTIMEOUT);
		if (!(qp->q.flags & INET_FRAG_FIRST_IN) || !head)
			goto out;

		rcu_read_lock();
		head->dev = dev_get_by_index_rcu(net, qp->iif);
		if (!head->dev)
			goto out_rcu_unlock;

		/* The report goes out only while the route is still valid. */
		iph = ip_hdr(head);
		ipfrag_dst_drop(head);
		err = ip_route_input_noref(head, iph->daddr, iph->saddr, iph->tos, head->dev);
		if (err)
			goto out_rcu_unlock;

		if (frag_expire_skip_icmp(qp->user) && skb_rtable(head)->rt_type != RTN_LOCAL)
			goto out_rcu_unlock;

		icmp_send(head, ICMP_TIME_EXCEEDED, IPFRAG_ICMP_EXC_FRAGTIME, 0);
out_rcu_unlock:
		rcu_read_unlock();
	}
out:
	spin_unlock(&qp->q.lock);
	ipq_put(qp);
}

static struct ipq *ip_find(struct net *net, struct iphdr *iph, u32 user, int vif)
{
	struct inet_frag_queue *q;
	struct ip4_create_arg arg;
	unsigned int hash;

	arg.iph = iph;
	arg.user = user;
	arg.vif = vif;

	hash = ipqhashfn(iph->id, iph->saddr, iph->daddr, iph->protocol);

	q = inet_frag_find(&net->ipv4.frags, &ip4_frags, &arg, hash);
	if (IS_ERR_OR_NULL(q)) {
		inet_frag_maybe_warn_overflow(q, "IPv4: ");
		return nullptr;
	}
	return container_of(q, struct ipq, q);
}

/* True when more than max_dist fragments of other datagrams from the same
 * host arrived since this queue saw one. */
static bool ip_frag_too_far(struct ipq *qp)
{
	struct inet_peer *peer = qp->peer;
	unsigned int max = (unsigned int)qp->q.net->max_dist;
	unsigned int start, end;
	bool rc;

	if (!peer || !max)
		return false;

	start = qp->rid;
	end = (unsigned int)peer->rid.inc_return();
	qp->rid = end;

	rc = qp->q.fragments && (end - start) > max;
	if (rc)
		__IP_INC_STATS(ipq_net(&qp->q), IPSTATS_MIB_REASMFAILS);
	return rc;
}

static int ip_frag_reinit(struct ipq *qp)
{
	struct sk_buff *fp;
	unsigned int sum_truesize = 0;

	if (!mod_timer(&qp->q.timer, jiffies + qp->q.net->timeout)) {
		qp->q.refcnt.inc();
		return -ETIMEDOUT;
	}

	fp = qp->q.fragments;
	while (fp) {
		struct sk_buff *xp = fp->next;

		sum_truesize += fp->truesize;
		kfree_skb(fp);
		fp = xp;
	}
	sub_frag_mem_limit(qp->q.net, (int)sum_truesize);

	qp->q.flags = 0;
	qp->q.len = 0;
	qp->q.meat = 0;
	qp->q.fragments = nullptr;
	qp->q.fragments_tail = nullptr;
	qp->iif = 0;
	qp->ecn = 0;
	return 0;
}

/* A buffer's checksum no longer covers its data after a cut. */
static void ipfrag_csum_reset(struct sk_buff *skb)
{
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

static int ip_frag_reasm(struct ipq *qp, struct sk_buff *prev, struct net_device *dev);

/* Queues one fragment; 0 when the datagram is now whole in skb,
 * -EINPROGRESS when queued, else the error (skb freed). */
static int ip_frag_queue(struct ipq *qp, struct sk_buff *skb)
{
	struct sk_buff *prev, *next;
	struct net_device *dev;
	unsigned int fragsize;
	int flags, offset;
	int ihl, end;
	int err = -ENOENT;
	u8 ecn;

	if (qp->q.flags & INET_FRAG_COMPLETE)
		goto err;

	if (!(IPCB(skb)->flags & IPSKB_FRAG_COMPLETE) && ip_frag_too_far(qp)) {
		err = ip_frag_reinit(qp);
		if (err) {
			ipq_kill(qp);
			goto err;
		}
	}

	ecn = ip4_frag_ecn(ip_hdr(skb)->tos);
	offset = ntohs(ip_hdr(skb)->frag_off);
	flags = offset & ~IP_OFFSET;
	offset &= IP_OFFSET;
	offset <<= 3;
	ihl = ip_hdr(skb)->ihl * 4;

	end = offset + (int)skb->len - skb_network_offset(skb) - ihl;
	err = -EINVAL;

	if ((flags & IP_MF) == 0) {
		/* The last fragment: the end must not move once known. */
		if (end < qp->q.len ||
		    ((qp->q.flags & INET_FRAG_LAST_IN) && end != qp->q.len))
			goto err;
		qp->q.flags |= INET_FRAG_LAST_IN;
		qp->q.len = end;
	} else {
		if (end & 7) {
			end &= ~7;
			ipfrag_csum_reset(skb);
		}
		if (end > qp->q.len) {
			if (qp->q.flags & INET_FRAG_LAST_IN)
				goto err;
			qp->q.len = end;
		}
	}
	if (end == offset)
		goto err;

	err = -ENOMEM;
	if (!pskb_pull(skb, skb_network_offset(skb) + ihl))
		goto err;

	err = pskb_trim_rcsum(skb, (unsigned int)(end - offset));
	if (err)
		goto err;

	prev = qp->q.fragments_tail;
	if (!prev || FRAG_CB(prev)->offset < offset) {
		next = nullptr;
		goto found;
	}
	prev = nullptr;
	for (next = qp->q.fragments; next; next = next->next) {
		if (FRAG_CB(next)->offset >= offset)
			break;
		prev = next;
	}

found:
	if (prev) {
		int i = (FRAG_CB(prev)->offset + (int)prev->len) - offset;

		if (i > 0) {
			offset += i;
			err = -EINVAL;
			if (end <= offset)
				goto err;
			err = -ENOMEM;
			if (!pskb_pull(skb, (unsigned int)i))
				goto err;
			ipfrag_csum_reset(skb);
		}
	}

	err = -ENOMEM;

	while (next && FRAG_CB(next)->offset < end) {
		int i = end - FRAG_CB(next)->offset;

		if (i < (int)next->len) {
			/* Cut the front of the next one and stop. */
			if (!pskb_pull(next, (unsigned int)i))
				goto err;
			FRAG_CB(next)->offset += i;
			qp->q.meat -= i;
			ipfrag_csum_reset(next);
			break;
		} else {
			struct sk_buff *free_it = next;

			/* Wholly covered by the new one: freed. */
			next = next->next;
			if (prev)
				prev->next = next;
			else
				qp->q.fragments = next;
			qp->q.meat -= (int)free_it->len;
			sub_frag_mem_limit(qp->q.net, (int)free_it->truesize);
			kfree_skb(free_it);
		}
	}

	FRAG_CB(skb)->offset = offset;

	skb->next = next;
	if (!next)
		qp->q.fragments_tail = skb;
	if (prev)
		prev->next = skb;
	else
		qp->q.fragments = skb;

	dev = skb->dev;
	if (dev) {
		qp->iif = dev->ifindex;
		skb->dev = nullptr;
	}
	qp->q.stamp = skb->tstamp;
	qp->q.meat += (int)skb->len;
	qp->ecn |= ecn;
	add_frag_mem_limit(qp->q.net, (int)skb->truesize);
	if (offset == 0)
		qp->q.flags |= INET_FRAG_FIRST_IN;

	fragsize = skb->len + (unsigned int)ihl;
	if (fragsize > qp->q.max_size)
		qp->q.max_size = (u16)fragsize;
	if ((ip_hdr(skb)->frag_off & htons(IP_DF)) && fragsize > qp->max_df_size)
		qp->max_df_size = (u16)fragsize;

	if (qp->q.flags == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && qp->q.meat == qp->q.len) {
		unsigned long orefdst = skb->_skb_refdst;

		skb->_skb_refdst = 0UL;
		err = ip_frag_reasm(qp, prev, dev);
		skb->_skb_refdst = orefdst;
		return err;
	}

	ipfrag_dst_drop(skb);
	return -EINPROGRESS;

err:
	kfree_skb(skb);
	return err;
}

/* Glues the queue's fragments into one datagram in the buffer that
 * completed it. */
static int ip_frag_reasm(struct ipq *qp, struct sk_buff *prev, struct net_device *dev)
{
	struct net *net = ipq_net(&qp->q);
	struct iphdr *iph;
	struct sk_buff *fp, *head = qp->q.fragments;
	int len;
	int ihlen;
	int err;
	u8 ecn;

	ipq_kill(qp);

	ecn = ip_frag_ecn_table[qp->ecn];
	if (ecn == 0xff) {
		err = -EINVAL;
		goto out_fail;
	}
	/* The buffer that completed the datagram returns to the caller, so
	 * it must become the head. */
	if (prev) {
		head = prev->next;
		fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			goto out_nomem;

		fp->next = head->next;
		if (!fp->next)
			qp->q.fragments_tail = fp;
		prev->next = fp;

		skb_morph(head, qp->q.fragments);
		head->next = qp->q.fragments->next;

		consume_skb(qp->q.fragments);
		qp->q.fragments = head;
	}

	WARN_ON(!head);
	WARN_ON(FRAG_CB(head)->offset != 0);

	ihlen = ip_hdr(head)->ihl * 4;
	len = ihlen + qp->q.len;

	err = -E2BIG;
	if (len > 65535)
		goto out_oversize;

	if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
		goto out_nomem;

	/* A head with a fragment list of its own keeps it in a new buffer
	 * that follows it. */
	if (skb_has_frag_list(head)) {
		struct sk_buff *clone;
		int i, plen = 0;

		clone = alloc_skb(0, GFP_ATOMIC);
		if (!clone)
			goto out_nomem;
		clone->next = head->next;
		head->next = clone;
		skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
		skb_frag_list_init(head);
		for (i = 0; i < skb_shinfo(head)->nr_frags; i++)
			plen += (int)skb_frag_size(&skb_shinfo(head)->frags[i]);
		clone->len = clone->data_len = head->data_len - (unsigned int)plen;
		head->data_len -= clone->len;
		head->len -= clone->len;
		clone->csum = 0;
		clone->ip_summed = head->ip_summed;
		add_frag_mem_limit(qp->q.net, (int)clone->truesize);
	}

	skb_shinfo(head)->frag_list = head->next;
	skb_push(head, (unsigned int)(head->data - skb_network_header(head)));

	for (fp = head->next; fp; fp = fp->next) {
		head->data_len += fp->len;
		head->len += fp->len;
		if (head->ip_summed != fp->ip_summed)
			head->ip_summed = CHECKSUM_NONE;
		else if (head->ip_summed == CHECKSUM_COMPLETE)
			head->csum = csum_add(head->csum, fp->csum);
		head->truesize += fp->truesize;
	}
	sub_frag_mem_limit(qp->q.net, (int)head->truesize);

	head->next = nullptr;
	head->dev = dev;
	head->tstamp = qp->q.stamp;
	IPCB(head)->frag_max_size = qp->max_df_size > qp->q.max_size ? qp->max_df_size
								    : qp->q.max_size;

	iph = ip_hdr(head);
	iph->tot_len = htons((u16)len);
	iph->tos |= ecn;

	/* The largest fragment had DF: forwarding must refragment to it. */
	if (qp->max_df_size == qp->q.max_size) {
		IPCB(head)->flags |= IPSKB_FRAG_PMTU;
		iph->frag_off = htons(IP_DF);
	} else {
		iph->frag_off = 0;
	}
	ip_send_check(iph);

	__IP_INC_STATS(net, IPSTATS_MIB_REASMOKS);
	qp->q.fragments = nullptr;
	qp->q.fragments_tail = nullptr;
	return 0;

out_nomem:
	if (net_ratelimit())
		pr_debug("IPv4: queue_glue: no memory for gluing queue %p\n", qp);
	err = -ENOMEM;
	goto out_fail;
out_oversize:
	if (net_ratelimit())
		pr_info("IPv4: Oversized IP packet from %pI4\n", &qp->saddr);
out_fail:
	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	return err;
}

int ip_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	struct net_device *dev = skb->dev ? skb->dev : (skb_dst(skb) ? skb_dst(skb)->dev : nullptr);
	int vif = dev ? l3mdev_master_ifindex_rcu(dev) : 0;
	struct ipq *qp;

	__IP_INC_STATS(net, IPSTATS_MIB_REASMREQDS);
	skb_orphan(skb);

	qp = ip_find(net, ip_hdr(skb), user, vif);
	if (qp) {
		int ret;

		spin_lock(&qp->q.lock);
		ret = ip_frag_queue(qp, skb);
		spin_unlock(&qp->q.lock);
		ipq_put(qp);
		return ret;
	}

	__IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}
EXPORT_SYMBOL(ip_defrag);

struct sk_buff *ip_check_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	struct iphdr iph;
	int netoff;
	u32 len;

	if (skb->protocol != htons(ETH_P_IP))
		return skb;

	netoff = skb_network_offset(skb);
	if (skb_copy_bits(skb, netoff, &iph, sizeof(iph)) < 0)
		return skb;
	if (iph.ihl < 5 || iph.version != 4)
		return skb;

	len = ntohs(iph.tot_len);
	if (skb->len < (unsigned int)netoff + len || len < (u32)(iph.ihl * 4))
		return skb;

	if (ip_is_fragment(&iph)) {
		if (skb_shared(skb)) {
			struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);

			consume_skb(skb);
			skb = nskb;
		}
		if (skb) {
			if (!pskb_may_pull(skb, (unsigned int)netoff + iph.ihl * 4))
				return skb;
			if (pskb_trim_rcsum(skb, (unsigned int)netoff + len))
				return skb;
			memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
			if (ip_defrag(net, skb, user))
				return nullptr;
			skb->hash = 0;
			skb->l4_hash = 0;
			skb->sw_hash = 0;
		}
	}
	return skb;
}
EXPORT_SYMBOL(ip_check_defrag);

unsigned int ip_frag_mem(struct net *net)
{
	int sum = sum_frag_mem_limit(&net->ipv4.frags);

	return sum > 0 ? (unsigned int)sum : 0;
}

/* ---------------------------------------------------------------- sysctl */

static int ip4_frags_secret_interval_unused = 10 * 60 * HZ;
static int dist_min;

#define IPFRAG_NS(member) (&init_net.ipv4.frags.member)

static struct ctl_table ip4_frags_ns_ctl_table[] = {
	{ .procname = "ipfrag_high_thresh", .data = IPFRAG_NS(high_thresh), .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec_minmax, .poll = nullptr,
	  .extra1 = IPFRAG_NS(low_thresh), .extra2 = nullptr },
	{ .procname = "ipfrag_low_thresh", .data = IPFRAG_NS(low_thresh), .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec_minmax, .poll = nullptr,
	  .extra1 = &dist_min, .extra2 = IPFRAG_NS(high_thresh) },
	{ .procname = "ipfrag_time", .data = IPFRAG_NS(timeout), .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec_jiffies, .poll = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	{ .procname = "ipfrag_max_dist", .data = IPFRAG_NS(max_dist), .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec_minmax, .poll = nullptr,
	  .extra1 = &dist_min, .extra2 = nullptr },
	{},
};

/* Accepted and kept for old tools; the secret is renewed on demand. */
static struct ctl_table ip4_frags_ctl_table[] = {
	{ .procname = "ipfrag_secret_interval", .data = &ip4_frags_secret_interval_unused,
	  .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
	  .proc_handler = proc_dointvec_jiffies, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{},
};

static int ip4_frags_ns_ctl_register(struct net *net)
{
	struct ctl_table *table = ip4_frags_ns_ctl_table;
	struct ctl_table_header *hdr;

	if (!net_eq(net, &init_net)) {
		table = (struct ctl_table *)kmemdup(table, sizeof(ip4_frags_ns_ctl_table), GFP_KERNEL);
		if (!table)
			goto err_alloc;
		table[0].data = &net->ipv4.frags.high_thresh;
		table[0].extra1 = &net->ipv4.frags.low_thresh;
		/* No namespace may allow more than the initial one. */
		table[0].extra2 = &init_net.ipv4.frags.high_thresh;
		table[1].data = &net->ipv4.frags.low_thresh;
		table[1].extra2 = &net->ipv4.frags.high_thresh;
		table[2].data = &net->ipv4.frags.timeout;
		table[3].data = &net->ipv4.frags.max_dist;
	}

	hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!hdr)
		goto err_reg;
	net->ipv4.frags_hdr = hdr;
	return 0;

err_reg:
	if (!net_eq(net, &init_net))
		kfree(table);
err_alloc:
	return -ENOMEM;
}

static void ip4_frags_ns_ctl_unregister(struct net *net)
{
	struct ctl_table *table = net->ipv4.frags_hdr->ctl_table_arg;

	unregister_net_sysctl_table(net->ipv4.frags_hdr);
	net->ipv4.frags_hdr = nullptr;
	if (table != ip4_frags_ns_ctl_table)
		kfree(table);
}

static int ipv4_frags_init_net(struct net *net)
{
	int res;

	net->ipv4.frags.high_thresh = 4 * 1024 * 1024;
	net->ipv4.frags.low_thresh = 3 * 1024 * 1024;
	net->ipv4.frags.timeout = 30 * HZ;
	net->ipv4.frags.max_dist = 64;

	res = init_frag_mem_limit(&net->ipv4.frags);
	if (res)
		return res;
	res = ip4_frags_ns_ctl_register(net);
	if (res) {
		percpu_counter_destroy(&net->ipv4.frags.mem);
		return res;
	}
	return 0;
}

static void ipv4_frags_exit_net(struct net *net)
{
	ip4_frags_ns_ctl_unregister(net);
	inet_frags_exit_net(&net->ipv4.frags, &ip4_frags);
}

static struct pernet_operations ip4_frags_ops = {
	.init = ipv4_frags_init_net,
	.exit = ipv4_frags_exit_net,
};

void ipfrag_init(void)
{
	if (!register_net_sysctl(&init_net, "net/ipv4", ip4_frags_ctl_table))
		pr_warn("IPv4: ipfrag_secret_interval is not available\n");

	ip4_frags.hashfn = ip4_hashfn;
	ip4_frags.constructor = ip4_frag_init;
	ip4_frags.destructor = ip4_frag_free;
	ip4_frags.qsize = sizeof(struct ipq);
	ip4_frags.match = ip4_frag_match;
	ip4_frags.frag_expire = ip_expire;
	ip4_frags.frags_cache_name = "ip4-frags";
	if (inet_frags_init(&ip4_frags))
		panic("IP: failed to allocate ip4_frags cache\n");
	/* The table is filled before the first namespace can queue. */
	register_pernet_subsys(&ip4_frags_ops);
}

KOVRA_END_DECLS
