/* The receive path: the per-CPU backlog that netif_rx fills, receive
 * packet and flow steering, and protocol delivery to the taps, the VLAN
 * layer, a device's receive handler and the protocol handlers.
 *
 * Handlers are delivered one behind: the last matching handler is only
 * called when the next is found or the stage ends, so that the final one
 * receives the caller's own reference without a count operation. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/if_vlan.h>
#include <kovra/flow_dissector.h>
#include <kovra/byteorder.h>
#include <kovra/sock.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/workqueue.h>
#include <kovra/jump_label.h>
#include <kovra/net_utils.h>
#include <kovra/printk.h>
#include <kovra/cpumask.h>
#include <kovra/ktime.h>
#include <uapi/kovra/if_ether.h>
#include <kovra/atomic.h>
#include <kovra/preempt.h>
#include <kovra/interrupt.h>
#include <kovra/bug.h>
#include <kovra/netfilter.h>

KOVRA_BEGIN_DECLS

int netdev_max_backlog = 1000;
int netdev_tstamp_prequeue = 1;
int netdev_flow_limit_table_len = 4096;
u8 netdev_rss_key[NETDEV_RSS_KEY_LEN];
struct rps_sock_flow_table __rcu *rps_sock_flow_table;
u32 rps_cpu_mask;
struct static_key rps_needed = STATIC_KEY_INIT_FALSE;
struct static_key ingress_needed = STATIC_KEY_INIT_FALSE;

static DEFINE_SPINLOCK(ptype_lock);
struct list_head ptype_base[PTYPE_HASH_SIZE] = {
#define PTYPE_INIT(i) { &ptype_base[i], &ptype_base[i] }
	PTYPE_INIT(0), PTYPE_INIT(1), PTYPE_INIT(2), PTYPE_INIT(3),
	PTYPE_INIT(4), PTYPE_INIT(5), PTYPE_INIT(6), PTYPE_INIT(7),
	PTYPE_INIT(8), PTYPE_INIT(9), PTYPE_INIT(10), PTYPE_INIT(11),
	PTYPE_INIT(12), PTYPE_INIT(13), PTYPE_INIT(14), PTYPE_INIT(15),
#undef PTYPE_INIT
};
LIST_HEAD(ptype_all);

/* ---- handler registry ---- */

static struct list_head *ptype_head(const struct packet_type *pt)
{
	if (pt->type == cpu_to_be16(ETH_P_ALL))
		return pt->dev ? &pt->dev->ptype_all : &ptype_all;
	return pt->dev ? &pt->dev->ptype_specific
		       : &ptype_base[be16_to_cpu(pt->type) & PTYPE_HASH_MASK];
}

void dev_add_pack(struct packet_type *pt)
{
	struct list_head *head = ptype_head(pt);

	spin_lock(&ptype_lock);
	list_add_rcu(&pt->list, head);
	spin_unlock(&ptype_lock);
}
EXPORT_SYMBOL(dev_add_pack);

void __dev_remove_pack(struct packet_type *pt)
{
	struct list_head *head = ptype_head(pt);
	struct packet_type *pt1;

	spin_lock(&ptype_lock);
	list_for_each_entry(pt1, head, list) {
		if (pt == pt1) {
			list_del_rcu(&pt->list);
			goto out;
		}
	}
	pr_warn("dev_remove_pack: %p not found\n", pt);
out:
	spin_unlock(&ptype_lock);
}
EXPORT_SYMBOL(__dev_remove_pack);

void dev_remove_pack(struct packet_type *pt)
{
	__dev_remove_pack(pt);
	synchronize_net();
}
EXPORT_SYMBOL(dev_remove_pack);

bool netdev_is_rx_handler_busy(struct net_device *dev)
{
	ASSERT_RTNL();
	return dev && rtnl_dereference(dev->rx_handler);
}
EXPORT_SYMBOL_GPL(netdev_is_rx_handler_busy);

int netdev_rx_handler_register(struct net_device *dev, rx_handler_func_t *rx_handler,
			       void *rx_handler_data)
{
	ASSERT_RTNL();
	if (dev->rx_handler)
		return -EBUSY;
	rcu_assign_pointer(dev->rx_handler_data, rx_handler_data);
	rcu_assign_pointer(dev->rx_handler, rx_handler);
	return 0;
}
EXPORT_SYMBOL_GPL(netdev_rx_handler_register);

void netdev_rx_handler_unregister(struct net_device *dev)
{
	ASSERT_RTNL();
	RCU_INIT_POINTER(dev->rx_handler, nullptr);
	/* A reader may still hold the handler: its data must outlive it. */
	synchronize_net();
	RCU_INIT_POINTER(dev->rx_handler_data, nullptr);
}
EXPORT_SYMBOL_GPL(netdev_rx_handler_unregister);

/* ---- time stamps ---- */

static struct static_key netstamp_needed = STATIC_KEY_INIT_FALSE;
static atomic_t netstamp_needed_deferred;

static void netstamp_clear(struct work_struct *work)
{
	int deferred = netstamp_needed_deferred.xchg(0);

	while (deferred--)
		static_key_slow_dec(&netstamp_needed);
}
static DECLARE_WORK(netstamp_work, netstamp_clear);

void net_enable_timestamp(void)
{
	int deferred = netstamp_needed_deferred.xchg(0);

	if (deferred) {
		while (--deferred)
			static_key_slow_dec(&netstamp_needed);
		return;
	}
	static_key_slow_inc(&netstamp_needed);
}
EXPORT_SYMBOL(net_enable_timestamp);

void net_disable_timestamp(void)
{
	/* May come from any context: the switch is dropped later. */
	netstamp_needed_deferred.inc();
	schedule_work(&netstamp_work);
}
EXPORT_SYMBOL(net_disable_timestamp);

bool netstamp_wanted(void)
{
	return static_key_false(&netstamp_needed);
}

static inline void net_timestamp_set(struct sk_buff *skb)
{
	skb->tstamp = 0;
	if (static_key_false(&netstamp_needed))
		skb->tstamp = ktime_get_real();
}

static inline void net_timestamp_check(bool cond, struct sk_buff *skb)
{
	if (static_key_false(&netstamp_needed) && cond && !skb->tstamp)
		skb->tstamp = ktime_get_real();
}

void netdev_rx_csum_fault(struct net_device *dev)
{
	if (net_ratelimit()) {
		pr_err("%s: hw csum failure\n", dev ? dev->name : "<unknown>");
		dump_stack();
	}
}
EXPORT_SYMBOL(netdev_rx_csum_fault);

int netif_get_num_default_rss_queues(void)
{
	/* No crash-dump kernel is built here. */
	return min_t(int, 8, num_online_cpus());
}
EXPORT_SYMBOL(netif_get_num_default_rss_queues);

/* ---- steering ---- */

static struct rps_dev_flow *set_rps_cpu(struct net_device *dev, struct sk_buff *skb,
					struct rps_dev_flow *rflow, u16 next_cpu)
{
	if (next_cpu < nr_cpu_ids) {
		/* Hardware flow steering needs a receive-CPU map, which no
		 * driver here provides: the software entry moves alone. */
		rflow->last_qtail = per_cpu(softnet_data, next_cpu).input_queue_head;
	}
	rflow->cpu = next_cpu;
	return rflow;
}

int get_rps_cpu(struct net_device *dev, struct sk_buff *skb, struct rps_dev_flow **rflowp)
{
	const struct rps_sock_flow_table *sock_flow_table;
	struct netdev_rx_queue *rxqueue = dev->_rx;
	struct rps_dev_flow_table *flow_table;
	struct rps_map *map;
	int cpu = -1;
	u32 tcpu;
	u32 hash;

	if (skb_rx_queue_recorded(skb)) {
		u16 index = skb_get_rx_queue(skb);

		if (unlikely(index >= dev->real_num_rx_queues)) {
			if (dev->num_rx_queues > 1)
				WARN_ONCE(1, "%s received packet on queue %u, but number of RX queues is %u\n",
					  dev->name, index, dev->real_num_rx_queues);
			goto done;
		}
		rxqueue += index;
	}

	flow_table = rcu_dereference(rxqueue->rps_flow_table);
	map = rcu_dereference(rxqueue->rps_map);
	if (!flow_table && !map)
		goto done;

	skb_reset_network_header(skb);
	hash = skb_get_hash(skb);
	if (!hash)
		goto done;

	sock_flow_table = rcu_dereference(rps_sock_flow_table);
	if (flow_table && sock_flow_table) {
		struct rps_dev_flow *rflow;
		u32 next_cpu;
		u32 ident;

		ident = sock_flow_table->ents[hash & sock_flow_table->mask];
		if ((ident ^ hash) & ~rps_cpu_mask)
			goto try_rps;

		next_cpu = ident & rps_cpu_mask;
		rflow = &flow_table->flows[hash & flow_table->mask];
		tcpu = rflow->cpu;

		/* Switch only once every packet queued for the flow on the
		 * old CPU has been taken off its backlog. */
		if (unlikely(tcpu != next_cpu) &&
		    (tcpu >= (u32)nr_cpu_ids || !cpu_online(tcpu) ||
		     ((int)(per_cpu(softnet_data, tcpu).input_queue_head - rflow->last_qtail)) >= 0)) {
			tcpu = next_cpu;
			rflow = set_rps_cpu(dev, skb, rflow, next_cpu);
		}
		if (tcpu < (u32)nr_cpu_ids && cpu_online(tcpu)) {
			*rflowp = rflow;
			cpu = tcpu;
			goto done;
		}
	}

try_rps:
	if (map) {
		tcpu = map->cpus[reciprocal_scale(hash, map->len)];
		if (cpu_online(tcpu)) {
			cpu = tcpu;
			goto done;
		}
	}
done:
	return cpu;
}

bool rps_may_expire_flow(struct net_device *dev, u16 rxq_index, u32 flow_id, u16 filter_id)
{
	struct netdev_rx_queue *rxqueue = dev->_rx + rxq_index;
	struct rps_dev_flow_table *flow_table;
	struct rps_dev_flow *rflow;
	bool expire = true;
	unsigned int cpu;

	rcu_read_lock();
	flow_table = rcu_dereference(rxqueue->rps_flow_table);
	if (flow_table && flow_id <= flow_table->mask) {
		rflow = &flow_table->flows[flow_id];
		cpu = READ_ONCE(rflow->cpu);
		if (rflow->filter == filter_id && cpu < (unsigned int)nr_cpu_ids &&
		    ((int)(per_cpu(softnet_data, cpu).input_queue_head - rflow->last_qtail) <
		     (int)(10 * flow_table->mask)))
			expire = false;
	}
	rcu_read_unlock();
	return expire;
}
EXPORT_SYMBOL(rps_may_expire_flow);

/* Queues a steering call to another CPU when this one's softirq ends,
 * or schedules the backlog here. */
static void rps_ipi_queued_or_schedule(struct softnet_data *sd)
{
	struct softnet_data *mysd = this_cpu_ptr(&softnet_data);

	if (sd != mysd) {
		sd->rps_ipi_next = mysd->rps_ipi_list;
		mysd->rps_ipi_list = sd;
		__raise_softirq_irqoff(NET_RX_SOFTIRQ);
		return;
	}
	napi_schedule_on(sd, &sd->backlog);
}

/* The per-CPU flow limit, only once the backlog is half full. */
static bool skb_flow_limit(struct sk_buff *skb, unsigned int qlen)
{
	struct sd_flow_limit *fl;
	struct softnet_data *sd;
	unsigned int old_flow, new_flow;

	if (qlen < (unsigned int)(netdev_max_backlog >> 1))
		return false;

	sd = this_cpu_ptr(&softnet_data);
	rcu_read_lock();
	fl = rcu_dereference(sd->flow_limit);
	if (fl) {
		new_flow = skb_get_hash(skb) & (fl->num_buckets - 1);
		old_flow = fl->history[fl->history_head];
		fl->history[fl->history_head] = new_flow;

		fl->history_head++;
		fl->history_head &= FLOW_LIMIT_HISTORY - 1;

		if (likely(fl->buckets[old_flow]))
			fl->buckets[old_flow]--;

		if (++fl->buckets[new_flow] > (FLOW_LIMIT_HISTORY >> 1)) {
			fl->count++;
			rcu_read_unlock();
			return true;
		}
	}
	rcu_read_unlock();
	return false;
}

int enqueue_to_backlog(struct sk_buff *skb, int cpu, unsigned int *qtail)
{
	struct softnet_data *sd;
	unsigned long flags;
	unsigned int qlen;

	sd = &per_cpu(softnet_data, cpu);

	local_irq_save(flags);
	spin_lock(&sd->input_pkt_queue.lock);
	if (!netif_running(skb->dev))
		goto drop;
	qlen = skb_queue_len(&sd->input_pkt_queue);
	if (qlen <= (unsigned int)netdev_max_backlog && !skb_flow_limit(skb, qlen)) {
		if (qlen) {
enqueue:
			__skb_queue_tail(&sd->input_pkt_queue, skb);
			*qtail = ++sd->input_queue_tail;
			spin_unlock(&sd->input_pkt_queue.lock);
			local_irq_restore(flags);
			return NET_RX_SUCCESS;
		}
		/* The first packet schedules the backlog unless it already
		 * is; only this lock guards its scheduled bit. */
		if (!__test_and_set_bit(NAPI_STATE_SCHED, &sd->backlog.state))
			rps_ipi_queued_or_schedule(sd);
		goto enqueue;
	}

drop:
	sd->dropped++;
	spin_unlock(&sd->input_pkt_queue.lock);
	local_irq_restore(flags);

	skb->dev->rx_dropped.inc();
	kfree_skb(skb);
	return NET_RX_DROP;
}

/* ---- entry points ---- */

static int netif_rx_internal(struct sk_buff *skb)
{
	unsigned int qtail;
	int ret;

	net_timestamp_check(netdev_tstamp_prequeue, skb);

	if (static_key_false(&rps_needed)) {
		struct rps_dev_flow voidflow, *rflow = &voidflow;
		int cpu;

		preempt_disable();
		rcu_read_lock();
		cpu = get_rps_cpu(skb->dev, skb, &rflow);
		if (cpu < 0)
			cpu = smp_processor_id();
		ret = enqueue_to_backlog(skb, cpu, &rflow->last_qtail);
		rcu_read_unlock();
		preempt_enable();
	} else {
		ret = enqueue_to_backlog(skb, get_cpu(), &qtail);
		put_cpu();
	}
	return ret;
}

int netif_rx(struct sk_buff *skb)
{
	return netif_rx_internal(skb);
}
EXPORT_SYMBOL(netif_rx);

int netif_rx_ni(struct sk_buff *skb)
{
	int err;

	preempt_disable();
	err = netif_rx_internal(skb);
	if (local_softirq_pending())
		do_softirq();
	preempt_enable();
	return err;
}
EXPORT_SYMBOL(netif_rx_ni);

static inline int deliver_skb(struct sk_buff *skb, struct packet_type *pt_prev,
			      struct net_device *orig_dev)
{
	if (unlikely(skb_orphan_frags(skb, GFP_ATOMIC)))
		return -ENOMEM;
	skb->users.inc();
	return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
}

/* Packets from emergency reserves, while reserve sockets exist, only go
 * to the protocols that may need them to free memory. */
static inline bool skb_pfmemalloc_protocol(struct sk_buff *skb)
{
	switch (be16_to_cpu(skb->protocol)) {
	case ETH_P_ARP:
	case ETH_P_IP:
	case ETH_P_IPV6:
	case ETH_P_8021Q:
	case ETH_P_8021AD:
		return true;
	default:
		return false;
	}
}

static void deliver_ptype_list_skb(struct sk_buff *skb, struct packet_type **pt,
				   struct net_device *orig_dev, __be16 type,
				   struct list_head *ptype_list)
{
	struct packet_type *ptype, *pt_prev = *pt;

	list_for_each_entry_rcu(ptype, ptype_list, list) {
		if (ptype->type != type)
			continue;
		if (pt_prev)
			deliver_skb(skb, pt_prev, orig_dev);
		pt_prev = ptype;
	}
	*pt = pt_prev;
}

static int __netif_receive_skb_core(struct sk_buff *skb, bool pfmemalloc)
{
	struct packet_type *ptype, *pt_prev;
	rx_handler_func_t *rx_handler;
	struct net_device *orig_dev;
	bool deliver_exact = false;
	int ret = NET_RX_DROP;
	__be16 type;

	net_timestamp_check(!netdev_tstamp_prequeue, skb);

	orig_dev = skb->dev;

	skb_reset_network_header(skb);
	if (!skb_transport_header_was_set(skb))
		skb_reset_transport_header(skb);
	skb_reset_mac_len(skb);

	pt_prev = nullptr;

another_round:
	skb->skb_iif = skb->dev->ifindex;

	this_cpu_ptr(&softnet_data)->processed++;

	if (skb->protocol == cpu_to_be16(ETH_P_8021Q) || skb->protocol == cpu_to_be16(ETH_P_8021AD)) {
		skb = skb_vlan_untag(skb);
		if (unlikely(!skb))
			goto out;
	}

	if (skb_skip_tc_classify(skb))
		goto skip_classify;

	if (pfmemalloc)
		goto skip_taps;

	list_for_each_entry_rcu(ptype, &ptype_all, list) {
		if (pt_prev)
			ret = deliver_skb(skb, pt_prev, orig_dev);
		pt_prev = ptype;
	}

	list_for_each_entry_rcu(ptype, &skb->dev->ptype_all, list) {
		if (pt_prev)
			ret = deliver_skb(skb, pt_prev, orig_dev);
		pt_prev = ptype;
	}

skip_taps:
	if (static_key_false(&ingress_needed)) {
		/* No classifier can be attached yet; the packet-filter
		 * hooks are the only ingress users. */
		if (rcu_access_pointer(skb->dev->nf_hooks_ingress)) {
			if (pt_prev) {
				ret = deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = nullptr;
			}
			if (nf_hook_ingress(skb) < 0)
				goto out;
		}
	}
	skb_reset_tc(skb);
skip_classify:
	if (pfmemalloc && !skb_pfmemalloc_protocol(skb))
		goto drop;

	if (skb_vlan_tag_present(skb)) {
		if (pt_prev) {
			ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		if (vlan_do_receive(&skb))
			goto another_round;
		else if (unlikely(!skb))
			goto out;
	}

	rx_handler = rcu_dereference(skb->dev->rx_handler);
	if (rx_handler) {
		if (pt_prev) {
			ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		switch (rx_handler(&skb)) {
		case RX_HANDLER_CONSUMED:
			ret = NET_RX_SUCCESS;
			goto out;
		case RX_HANDLER_ANOTHER:
			goto another_round;
		case RX_HANDLER_EXACT:
			deliver_exact = true;
		case RX_HANDLER_PASS:
			break;
		default:
			BUG();
		}
	}

	if (unlikely(skb_vlan_tag_present(skb))) {
		/* No VLAN device took it: a tag for a real VLAN makes the
		 * packet someone else's. */
		if (skb_vlan_tag_get_id(skb))
			skb->pkt_type = PACKET_OTHERHOST;
		skb->vlan_tci = 0;
	}

	type = skb->protocol;

	if (likely(!deliver_exact))
		deliver_ptype_list_skb(skb, &pt_prev, orig_dev, type,
				       &ptype_base[be16_to_cpu(type) & PTYPE_HASH_MASK]);

	deliver_ptype_list_skb(skb, &pt_prev, orig_dev, type, &orig_dev->ptype_specific);

	if (unlikely(skb->dev != orig_dev))
		deliver_ptype_list_skb(skb, &pt_prev, orig_dev, type, &skb->dev->ptype_specific);

	if (pt_prev) {
		if (unlikely(skb_orphan_frags(skb, GFP_ATOMIC)))
			goto drop;
		ret = pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	} else {
drop:
		if (!deliver_exact)
			skb->dev->rx_dropped.inc();
		else
			skb->dev->rx_nohandler.inc();
		kfree_skb(skb);
		ret = NET_RX_DROP;
	}

out:
	return ret;
}

int __netif_receive_skb(struct sk_buff *skb)
{
	int ret;

	if (sk_memalloc_socks() && skb_pfmemalloc(skb)) {
		unsigned long pflags = current->flags;

		current->flags |= PF_MEMALLOC;
		ret = __netif_receive_skb_core(skb, true);
		current->flags = (current->flags & ~PF_MEMALLOC) | (pflags & PF_MEMALLOC);
	} else {
		ret = __netif_receive_skb_core(skb, false);
	}
	return ret;
}

int netif_receive_skb_internal(struct sk_buff *skb)
{
	int ret;

	net_timestamp_check(netdev_tstamp_prequeue, skb);

	rcu_read_lock();
	if (static_key_false(&rps_needed)) {
		struct rps_dev_flow voidflow, *rflow = &voidflow;
		int cpu = get_rps_cpu(skb->dev, skb, &rflow);

		if (cpu >= 0) {
			ret = enqueue_to_backlog(skb, cpu, &rflow->last_qtail);
			rcu_read_unlock();
			return ret;
		}
	}
	ret = __netif_receive_skb(skb);
	rcu_read_unlock();
	return ret;
}

int netif_receive_skb(struct sk_buff *skb)
{
	return netif_receive_skb_internal(skb);
}
EXPORT_SYMBOL(netif_receive_skb);

KOVRA_END_DECLS
