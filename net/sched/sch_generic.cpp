/* The queueing-discipline core: allocation and release of a qdisc, the
 * built-in disciplines noop, noqueue and pfifo_fast, the run loop that
 * hands packets to the driver, rate precomputation; and, per device, the
 * activation and deactivation of the qdiscs, carrier changes and the
 * transmit watchdog. */
#include <kovra/sch_generic.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/rtnetlink.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/module.h>
#include <kovra/export.h>
#include <kovra/timer.h>
#include <kovra/jiffies.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/netlink.h>
#include <kovra/if_vlan.h>

KOVRA_BEGIN_DECLS

const struct Qdisc_ops *default_qdisc_ops = &pfifo_fast_ops;
/* Packets one run of a qdisc may send before it yields to NET_TX. */
EXPORT_SYMBOL(default_qdisc_ops);

int qdisc_drop(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	skb->next = *to_free;
	*to_free = skb;
	sch->qstats.drops++;
	return NET_XMIT_DROP;
}

/* ---- the run loop ---- */

static void qdisc_qstats_backlog_dec(struct Qdisc *sch, const struct sk_buff *skb)
{
	sch->qstats.backlog -= qdisc_pkt_len(skb);
}

static void qdisc_qstats_backlog_inc(struct Qdisc *sch, const struct sk_buff *skb)
{
	sch->qstats.backlog += qdisc_pkt_len(skb);
}

static int dev_requeue_skb(struct sk_buff *skb, struct Qdisc *q)
{
	q->gso_skb = skb;
	q->qstats.requeues++;
	q->q.qlen++;
	qdisc_qstats_backlog_inc(q, skb);
	__netif_schedule(q);
	return 0;
}

static void try_bulk_dequeue_skb(struct Qdisc *q, struct sk_buff *skb,
				 const struct netdev_queue *txq, int *packets)
{
	int bytelimit = (int)(txq->dql.adj_limit - txq->dql.num_queued) - (int)skb->len;

	while (bytelimit > 0) {
		struct sk_buff *nskb = q->dequeue(q);

		if (!nskb)
			break;
		bytelimit -= nskb->len;
		skb->next = nskb;
		skb = nskb;
		(*packets)++;
	}
	skb->next = nullptr;
}

/* Without one transmit queue: packets for the same queue only; the first
 * for another waits in skb_bad_txq. */
static void try_bulk_dequeue_skb_slow(struct Qdisc *q, struct sk_buff *skb, int *packets)
{
	int mapping = skb->queue_mapping;
	struct sk_buff *nskb;
	int cnt = 0;

	do {
		nskb = q->dequeue(q);
		if (!nskb)
			break;
		if (nskb->queue_mapping != mapping) {
			q->skb_bad_txq = nskb;
			q->q.qlen++;
			qdisc_qstats_backlog_inc(q, nskb);
			break;
		}
		skb->next = nskb;
		skb = nskb;
	} while (++cnt < 8);
	(*packets) += cnt;
	skb->next = nullptr;
}

static struct sk_buff *dequeue_skb(struct Qdisc *q, bool *validate, int *packets)
{
	struct sk_buff *skb = q->gso_skb;
	const struct netdev_queue *txq = q->dev_queue;

	*packets = 1;
	if (unlikely(skb)) {
		/* A refused list: already made to fit. */
		*validate = false;
		txq = netdev_get_tx_queue(txq->dev, skb->queue_mapping);
		if (!netif_xmit_frozen_or_stopped(txq)) {
			q->gso_skb = nullptr;
			qdisc_qstats_backlog_dec(q, skb);
			q->q.qlen--;
		} else {
			skb = nullptr;
		}
		return skb;
	}
	*validate = true;
	skb = q->skb_bad_txq;
	if (unlikely(skb)) {
		txq = netdev_get_tx_queue(txq->dev, skb->queue_mapping);
		if (netif_xmit_frozen_or_stopped(txq))
			return nullptr;
		q->skb_bad_txq = nullptr;
		qdisc_qstats_backlog_dec(q, skb);
		q->q.qlen--;
		goto bulk;
	}
	if (!(q->flags & QDISC_F_ONETXQUEUE) || !netif_xmit_frozen_or_stopped(txq))
		skb = q->dequeue(q);
	if (!skb)
		return nullptr;
bulk:
	if (q->flags & QDISC_F_ONETXQUEUE)
		try_bulk_dequeue_skb(q, skb, q->dev_queue, packets);
	else
		try_bulk_dequeue_skb_slow(q, skb, packets);
	return skb;
}

static void harmonize_lock_owner(struct netdev_queue *txq, int cpu)
{
	txq->xmit_lock_owner = cpu;
}

int sch_direct_xmit(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev,
		    struct netdev_queue *txq, spinlock_t *root_lock, bool validate)
	__no_thread_safety_analysis
{
	int ret = NETDEV_TX_BUSY;

	spin_unlock(root_lock);

	if (validate)
		skb = validate_xmit_skb_list(skb, dev);

	if (likely(skb)) {
		if (!(dev->features & NETIF_F_LLTX)) {
			spin_lock(&txq->_xmit_lock);
			harmonize_lock_owner(txq, smp_processor_id());
		}
		if (!netif_xmit_frozen_or_stopped(txq))
			skb = dev_hard_start_xmit(skb, dev, txq, &ret);
		if (!(dev->features & NETIF_F_LLTX)) {
			harmonize_lock_owner(txq, -1);
			spin_unlock(&txq->_xmit_lock);
		}
	} else {
		spin_lock(root_lock);
		return q->q.qlen;
	}
	spin_lock(root_lock);

	if (dev_xmit_complete(ret)) {
		ret = q->q.qlen;
	} else {
		if (unlikely(ret != NETDEV_TX_BUSY && net_ratelimit()))
			pr_warn("BUG %s code %d qlen %d\n", dev->name, ret, q->q.qlen);
		ret = dev_requeue_skb(skb, q);
	}

	if (ret && netif_xmit_frozen_or_stopped(txq))
		ret = 0;
	return ret;
}

static int qdisc_restart(struct Qdisc *q, int *packets)
{
	struct netdev_queue *txq;
	struct net_device *dev;
	spinlock_t *root_lock;
	struct sk_buff *skb;
	bool validate;

	skb = dequeue_skb(q, &validate, packets);
	if (unlikely(!skb))
		return 0;
	root_lock = qdisc_lock(q);
	dev = qdisc_dev(q);
	txq = netdev_get_tx_queue(dev, skb->queue_mapping);
	return sch_direct_xmit(skb, q, dev, txq, root_lock, validate);
}

void __qdisc_run(struct Qdisc *q)
{
	int quota = weight_p;
	int packets;

	while (qdisc_restart(q, &packets)) {
		quota -= packets;
		if (quota <= 0 || need_resched()) {
			__netif_schedule(q);
			break;
		}
	}
	qdisc_run_end(q);
}

/* ---- built-in disciplines ---- */

static int noop_enqueue(struct sk_buff *skb, struct Qdisc *qdisc, struct sk_buff **to_free)
{
	skb->next = *to_free;
	*to_free = skb;
	return NET_XMIT_CN;
}

static struct sk_buff *noop_dequeue(struct Qdisc *qdisc)
{
	return nullptr;
}

struct Qdisc_ops noop_qdisc_ops = {
	.id = "noop",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

struct netdev_queue noop_netdev_queue = {
	.qdisc = &noop_qdisc,
	.qdisc_sleeping = &noop_qdisc,
};

struct Qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = QDISC_F_BUILTIN,
	.ops = &noop_qdisc_ops,
	.dev_queue = &noop_netdev_queue,
	.q = { .lock = __SPIN_LOCK_UNLOCKED(noop_qdisc.q.lock) },
	.busylock = __SPIN_LOCK_UNLOCKED(noop_qdisc.busylock),
};
EXPORT_SYMBOL(noop_qdisc);

static int noqueue_init(struct Qdisc *qdisc, struct nlattr *opt)
{
	/* No enqueue: the transmit path calls the driver directly. */
	qdisc->enqueue = nullptr;
	return 0;
}

struct Qdisc_ops noqueue_qdisc_ops = {
	.id = "noqueue",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
	.init = noqueue_init,
};

static const u8 prio2band[TC_PRIO_MAX + 1] = { 1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };

#define PFIFO_FAST_BANDS 3

struct pfifo_fast_priv {
	u32 bitmap;
	struct qdisc_skb_head q[PFIFO_FAST_BANDS];
};

/* The lowest non-empty band of each bitmap; -1 when all are empty. */
static const int bitmap2band[] = { -1, 0, 1, 0, 2, 0, 1, 0 };

static void qdisc_skb_head_init(struct qdisc_skb_head *qh)
{
	qh->head = nullptr;
	qh->tail = nullptr;
	qh->qlen = 0;
}

static void __qdisc_enqueue_tail(struct sk_buff *skb, struct qdisc_skb_head *qh)
{
	struct sk_buff *last = qh->tail;

	if (last) {
		skb->next = nullptr;
		last->next = skb;
		qh->tail = skb;
	} else {
		qh->tail = skb;
		qh->head = skb;
	}
	qh->qlen++;
}

static struct sk_buff *__qdisc_dequeue_head(struct qdisc_skb_head *qh)
{
	struct sk_buff *skb = qh->head;

	if (likely(skb)) {
		qh->head = skb->next;
		qh->qlen--;
		if (!qh->head)
			qh->tail = nullptr;
		skb->next = nullptr;
	}
	return skb;
}

static int pfifo_fast_enqueue(struct sk_buff *skb, struct Qdisc *qdisc, struct sk_buff **to_free)
{
	if (qdisc->q.qlen < qdisc_dev(qdisc)->tx_queue_len) {
		int band = prio2band[skb->priority & TC_PRIO_MAX];
		auto *priv = (struct pfifo_fast_priv *)qdisc_priv(qdisc);

		priv->bitmap |= 1U << band;
		qdisc->q.qlen++;
		__qdisc_enqueue_tail(skb, &priv->q[band]);
		qdisc_qstats_backlog_inc(qdisc, skb);
		return NET_XMIT_SUCCESS;
	}
	return qdisc_drop(skb, qdisc, to_free);
}

static struct sk_buff *pfifo_fast_dequeue(struct Qdisc *qdisc)
{
	auto *priv = (struct pfifo_fast_priv *)qdisc_priv(qdisc);
	int band = bitmap2band[priv->bitmap];

	if (likely(band >= 0)) {
		struct qdisc_skb_head *qh = &priv->q[band];
		struct sk_buff *skb = __qdisc_dequeue_head(qh);

		if (likely(skb)) {
			qdisc_qstats_backlog_dec(qdisc, skb);
			qdisc->bstats.bytes += qdisc_pkt_len(skb);
			qdisc->bstats.packets += skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_segs : 1;
		}
		qdisc->q.qlen--;
		if (qh->qlen == 0)
			priv->bitmap &= ~(1U << band);
		return skb;
	}
	return nullptr;
}

static struct sk_buff *pfifo_fast_peek(struct Qdisc *qdisc)
{
	auto *priv = (struct pfifo_fast_priv *)qdisc_priv(qdisc);
	int band = bitmap2band[priv->bitmap];

	return band >= 0 ? priv->q[band].head : nullptr;
}

static void pfifo_fast_reset(struct Qdisc *qdisc)
{
	auto *priv = (struct pfifo_fast_priv *)qdisc_priv(qdisc);

	ASSERT_RTNL();
	for (int prio = 0; prio < PFIFO_FAST_BANDS; prio++) {
		struct qdisc_skb_head *qh = &priv->q[prio];

		if (!qh->qlen)
			continue;
		rtnl_kfree_skbs(qh->head, qh->tail);
		qdisc_skb_head_init(qh);
	}
	priv->bitmap = 0;
	qdisc->qstats.backlog = 0;
	qdisc->q.qlen = 0;
}

static int pfifo_fast_dump(struct Qdisc *qdisc, struct sk_buff *skb)
{
	struct tc_prio_qopt opt = { .bands = PFIFO_FAST_BANDS };

	memcpy(&opt.priomap, prio2band, TC_PRIO_MAX + 1);
	if (nla_put(skb, TCA_OPTIONS, sizeof(opt), &opt))
		return -1;
	return skb->len;
}

static int pfifo_fast_init(struct Qdisc *qdisc, struct nlattr *opt)
{
	auto *priv = (struct pfifo_fast_priv *)qdisc_priv(qdisc);

	for (int prio = 0; prio < PFIFO_FAST_BANDS; prio++)
		qdisc_skb_head_init(&priv->q[prio]);
	qdisc->flags |= QDISC_F_CAN_BYPASS;
	return 0;
}

struct Qdisc_ops pfifo_fast_ops = {
	.id = "pfifo_fast",
	.priv_size = sizeof(struct pfifo_fast_priv),
	.enqueue = pfifo_fast_enqueue,
	.dequeue = pfifo_fast_dequeue,
	.peek = pfifo_fast_peek,
	.init = pfifo_fast_init,
	.reset = pfifo_fast_reset,
	.dump = pfifo_fast_dump,
};
EXPORT_SYMBOL(pfifo_fast_ops);

/* ---- allocation and release ---- */

struct Qdisc *qdisc_alloc(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops)
{
	struct net_device *dev = dev_queue->dev;
	size_t size = ALIGN(sizeof(struct Qdisc), 64) + ops->priv_size;
	struct Qdisc *sch;
	void *p;

	p = kzalloc(size, GFP_KERNEL);
	if (!p)
		goto errout;
	sch = (struct Qdisc *)PTR_ALIGN(p, 64);
	if ((void *)sch != p) {
		kfree(p);
		p = kzalloc(size + 63, GFP_KERNEL);
		if (!p)
			goto errout;
		sch = (struct Qdisc *)PTR_ALIGN(p, 64);
		sch->padded = (int)((char *)sch - (char *)p);
	}
	qdisc_skb_head_init(&sch->q);
	spin_lock_init(&sch->q.lock);
	spin_lock_init(&sch->busylock);
	sch->running.sequence = 0;
	sch->ops = ops;
	sch->enqueue = ops->enqueue;
	sch->dequeue = ops->dequeue;
	sch->dev_queue = dev_queue;
	dev_hold(dev);
	sch->refcnt.set(1);
	return sch;
errout:
	return (struct Qdisc *)ERR_PTR(-ENOBUFS);
}

struct Qdisc *qdisc_create_dflt(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops,
				unsigned int parentid)
{
	struct Qdisc *sch;

	if (!try_module_get(ops->owner))
		return nullptr;
	sch = qdisc_alloc(dev_queue, ops);
	if (IS_ERR(sch)) {
		module_put(ops->owner);
		return nullptr;
	}
	sch->parent = parentid;
	if (!ops->init || ops->init(sch, nullptr) == 0)
		return sch;
	qdisc_destroy(sch);
	return nullptr;
}
EXPORT_SYMBOL(qdisc_create_dflt);

static void kfree_skb_list_all(struct sk_buff *skb)
{
	while (skb) {
		struct sk_buff *next = skb->next;

		kfree_skb(skb);
		skb = next;
	}
}

void qdisc_reset(struct Qdisc *qdisc)
{
	const struct Qdisc_ops *ops = qdisc->ops;

	if (ops->reset)
		ops->reset(qdisc);
	kfree_skb(qdisc->skb_bad_txq);
	qdisc->skb_bad_txq = nullptr;
	kfree_skb_list_all(qdisc->gso_skb);
	qdisc->gso_skb = nullptr;
	qdisc->q.qlen = 0;
}
EXPORT_SYMBOL(qdisc_reset);

static void qdisc_rcu_free(struct rcu_head *head)
{
	struct Qdisc *qdisc = container_of(head, struct Qdisc, callback_head);

	if (qdisc->flags & QDISC_F_CPUSTATS) {
		free_percpu(qdisc->cpu_bstats);
		free_percpu(qdisc->cpu_qstats);
	}
	kfree((char *)qdisc - qdisc->padded);
}

void qdisc_destroy(struct Qdisc *qdisc)
{
	const struct Qdisc_ops *ops;

	if (!qdisc || (qdisc->flags & QDISC_F_BUILTIN) || !qdisc->refcnt.dec_and_test())
		return;
	ops = qdisc->ops;
	qdisc_hash_del(qdisc);
	qdisc_put_stab(rtnl_dereference(qdisc->stab));
	gen_kill_estimator(&qdisc->bstats, &qdisc->rate_est);
	if (ops->reset)
		ops->reset(qdisc);
	if (ops->destroy)
		ops->destroy(qdisc);
	module_put(ops->owner);
	dev_put(qdisc_dev(qdisc));
	kfree_skb_list_all(qdisc->gso_skb);
	qdisc->gso_skb = nullptr;
	kfree_skb(qdisc->skb_bad_txq);
	qdisc->skb_bad_txq = nullptr;
	/* The estimator timer may still read it. */
	call_rcu(&qdisc->callback_head, qdisc_rcu_free);
}
EXPORT_SYMBOL(qdisc_destroy);

void psched_ratecfg_precompute(struct psched_ratecfg *r, const struct tc_ratespec *conf,
			       u64 rate64)
{
	memset(r, 0, sizeof(*r));
	r->overhead = conf->overhead;
	r->rate_bytes_ps = max_t(u64, conf->rate, rate64);
	r->linklayer = conf->linklayer & 0x0F;
	r->mult = 1;
	if (r->rate_bytes_ps > 0) {
		u64 factor = 1000000000ULL;

		for (;;) {
			r->mult = (u32)(factor / r->rate_bytes_ps);
			if (r->mult & (1U << 31) || factor & (1ULL << 63))
				break;
			factor <<= 1;
			r->shift++;
		}
	}
}
EXPORT_SYMBOL(psched_ratecfg_precompute);

/* ---- the transmit lock over all queues ---- */

void netif_tx_lock(struct net_device *dev) __no_thread_safety_analysis
{
	spin_lock(&dev->tx_global_lock);
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, i);

		/* Freeze each queue: a sender that got its lock before us
		 * finds it frozen once we let go. */
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = smp_processor_id();
		set_bit(__QUEUE_STATE_FROZEN, &txq->state);
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	}
}
EXPORT_SYMBOL(netif_tx_lock);

void netif_tx_unlock(struct net_device *dev) __no_thread_safety_analysis
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, i);

		clear_bit(__QUEUE_STATE_FROZEN, &txq->state);
		netif_schedule_queue(txq);
	}
	spin_unlock(&dev->tx_global_lock);
}
EXPORT_SYMBOL(netif_tx_unlock);

void netif_tx_lock_bh(struct net_device *dev)
{
	local_bh_disable();
	netif_tx_lock(dev);
}

void netif_tx_unlock_bh(struct net_device *dev)
{
	netif_tx_unlock(dev);
	local_bh_enable();
}

/* ---- the transmit watchdog ---- */

static void dev_watchdog(unsigned long arg)
{
	struct net_device *dev = (struct net_device *)arg;

	netif_tx_lock(dev);
	if (!qdisc_tx_is_noop(dev)) {
		if (netif_device_present(dev) && netif_running(dev) && netif_carrier_ok(dev)) {
			static bool warned;
			int some_queue_timedout = 0;
			unsigned int i;
			unsigned long trans_start;

			for (i = 0; i < dev->num_tx_queues; i++) {
				struct netdev_queue *txq = netdev_get_tx_queue(dev, i);

				trans_start = txq->trans_start;
				if (netif_xmit_stopped(txq) &&
				    time_after(jiffies, trans_start + dev->watchdog_timeo)) {
					some_queue_timedout = 1;
					txq->trans_timeout++;
					break;
				}
			}

			if (some_queue_timedout) {
				if (!warned) {
					warned = true;
					WARN(1, "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n",
					     dev->name, netdev_drivername(dev), i);
				}
				dev->netdev_ops->ndo_tx_timeout(dev);
			}
			if (!mod_timer(&dev->watchdog_timer,
				       round_jiffies(jiffies + dev->watchdog_timeo)))
				dev_hold(dev);
		}
	}
	netif_tx_unlock(dev);
	dev_put(dev);
}

void __netdev_watchdog_up(struct net_device *dev)
{
	if (dev->netdev_ops->ndo_tx_timeout) {
		if (dev->watchdog_timeo <= 0)
			dev->watchdog_timeo = 5 * HZ;
		if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + dev->watchdog_timeo)))
			dev_hold(dev);
	}
}

static void dev_watchdog_down(struct net_device *dev)
{
	netif_tx_lock_bh(dev);
	if (del_timer(&dev->watchdog_timer))
		dev_put(dev);
	netif_tx_unlock_bh(dev);
}

void netif_carrier_on(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state)) {
		if (dev->reg_state == NETREG_UNINITIALIZED)
			return;
		dev->carrier_changes.inc();
		linkwatch_fire_event(dev);
		if (netif_running(dev))
			__netdev_watchdog_up(dev);
	}
}
EXPORT_SYMBOL(netif_carrier_on);

void netif_carrier_off(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state)) {
		if (dev->reg_state == NETREG_UNINITIALIZED)
			return;
		dev->carrier_changes.inc();
		linkwatch_fire_event(dev);
	}
}
EXPORT_SYMBOL(netif_carrier_off);

unsigned long dev_trans_start(struct net_device *dev)
{
	unsigned long val, res;

	if (is_vlan_dev(dev))
		dev = vlan_dev_real_dev(dev);
	res = netdev_get_tx_queue(dev, 0)->trans_start;
	for (unsigned int i = 1; i < dev->num_tx_queues; i++) {
		val = netdev_get_tx_queue(dev, i)->trans_start;
		if (val && time_after(val, res))
			res = val;
	}
	return res;
}
EXPORT_SYMBOL(dev_trans_start);

/* ---- activation ---- */

static void attach_one_default_qdisc(struct net_device *dev, struct netdev_queue *dev_queue)
{
	const struct Qdisc_ops *ops = default_qdisc_ops;
	struct Qdisc *qdisc;

	if (dev->priv_flags & IFF_NO_QUEUE)
		ops = &noqueue_qdisc_ops;
	qdisc = qdisc_create_dflt(dev_queue, ops, TC_H_ROOT);
	if (!qdisc) {
		netdev_info(dev, "activation failed\n");
		return;
	}
	if (dev->num_tx_queues == 1)
		qdisc->flags |= QDISC_F_ONETXQUEUE | QDISC_F_NOPARENT;
	dev_queue->qdisc_sleeping = qdisc;
}

static void attach_default_qdiscs(struct net_device *dev)
{
	struct netdev_queue *txq = netdev_get_tx_queue(dev, 0);
	struct Qdisc *qdisc;

	if (dev->num_tx_queues <= 1 || (dev->priv_flags & IFF_NO_QUEUE)) {
		for (unsigned int i = 0; i < dev->num_tx_queues; i++)
			attach_one_default_qdisc(dev, netdev_get_tx_queue(dev, i));
		dev->qdisc = txq->qdisc_sleeping;
		dev->qdisc->refcnt.inc();
	} else {
		qdisc = qdisc_create_dflt(txq, &mq_qdisc_ops, TC_H_ROOT);
		if (qdisc) {
			dev->qdisc = qdisc;
			qdisc->ops->attach(qdisc);
		}
	}
	if (dev->qdisc != &noop_qdisc)
		qdisc_hash_add(dev->qdisc);
}

static void transition_one_qdisc(struct net_device *dev, struct netdev_queue *dev_queue,
				 void *need_watchdog)
{
	struct Qdisc *new_qdisc = dev_queue->qdisc_sleeping;
	int *need_watchdog_p = (int *)need_watchdog;

	if (!(new_qdisc->flags & QDISC_F_BUILTIN))
		clear_bit(__QDISC_STATE_DEACTIVATED, &new_qdisc->state);
	rcu_assign_pointer(dev_queue->qdisc, new_qdisc);
	if (need_watchdog_p) {
		dev_queue->trans_start = 0;
		*need_watchdog_p = 1;
	}
}

void dev_activate(struct net_device *dev)
{
	int need_watchdog;

	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);

	if (!netif_carrier_ok(dev))
		/* The next carrier-on completes it. */
		return;

	need_watchdog = 0;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		transition_one_qdisc(dev, netdev_get_tx_queue(dev, i), &need_watchdog);
	struct netdev_queue *ingress = rtnl_dereference(dev->ingress_queue);
	if (ingress)
		transition_one_qdisc(dev, ingress, nullptr);

	if (need_watchdog) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, 0);

		if (txq->trans_start != jiffies)
			txq->trans_start = jiffies;
		__netdev_watchdog_up(dev);
	}
}
EXPORT_SYMBOL(dev_activate);

static void dev_deactivate_queue(struct net_device *dev, struct netdev_queue *dev_queue,
				 struct Qdisc *qdisc_default)
{
	struct Qdisc *qdisc = rtnl_dereference(dev_queue->qdisc);

	if (qdisc) {
		spin_lock_bh(qdisc_lock(qdisc));
		if (!(qdisc->flags & QDISC_F_BUILTIN))
			set_bit(__QDISC_STATE_DEACTIVATED, &qdisc->state);
		rcu_assign_pointer(dev_queue->qdisc, qdisc_default);
		qdisc_reset(qdisc);
		spin_unlock_bh(qdisc_lock(qdisc));
	}
}

static bool some_qdisc_is_busy(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *dev_queue = netdev_get_tx_queue(dev, i);
		struct Qdisc *q = dev_queue->qdisc_sleeping;
		spinlock_t *root_lock = qdisc_lock(q);
		bool val;

		spin_lock_bh(root_lock);
		val = qdisc_is_running(q) || test_bit(__QDISC_STATE_SCHED, &q->state);
		spin_unlock_bh(root_lock);
		if (val)
			return true;
	}
	return false;
}

void dev_deactivate_many(struct list_head *head)
{
	struct net_device *dev;
	bool sync_needed = false;

	list_for_each_entry(dev, head, close_list) {
		for (unsigned int i = 0; i < dev->num_tx_queues; i++)
			dev_deactivate_queue(dev, netdev_get_tx_queue(dev, i), &noop_qdisc);
		struct netdev_queue *ingress = rtnl_dereference(dev->ingress_queue);
		if (ingress)
			dev_deactivate_queue(dev, ingress, &noop_qdisc);
		dev_watchdog_down(dev);
		sync_needed |= !dev->dismantle;
	}

	/* Senders that still see the old qdisc pointers are done after
	 * this; a batch of dying devices is waited for by its caller. */
	if (sync_needed)
		synchronize_net();

	list_for_each_entry(dev, head, close_list)
		while (some_qdisc_is_busy(dev))
			yield();
}

void dev_deactivate(struct net_device *dev)
{
	LIST_HEAD(single);

	list_add(&dev->close_list, &single);
	dev_deactivate_many(&single);
	list_del(&single);
}
EXPORT_SYMBOL(dev_deactivate);

static void dev_init_scheduler_queue(struct net_device *dev, struct netdev_queue *dev_queue,
				     struct Qdisc *qdisc)
{
	rcu_assign_pointer(dev_queue->qdisc, qdisc);
	dev_queue->qdisc_sleeping = qdisc;
}

void dev_init_scheduler(struct net_device *dev)
{
	dev->qdisc = &noop_qdisc;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		dev_init_scheduler_queue(dev, netdev_get_tx_queue(dev, i), &noop_qdisc);
	struct netdev_queue *ingress = rtnl_dereference(dev->ingress_queue);
	if (ingress)
		dev_init_scheduler_queue(dev, ingress, &noop_qdisc);
	setup_timer(&dev->watchdog_timer, dev_watchdog, (unsigned long)dev);
}

static void shutdown_scheduler_queue(struct net_device *dev, struct netdev_queue *dev_queue,
				     struct Qdisc *qdisc_default)
{
	struct Qdisc *qdisc = dev_queue->qdisc_sleeping;

	if (qdisc) {
		rcu_assign_pointer(dev_queue->qdisc, qdisc_default);
		dev_queue->qdisc_sleeping = qdisc_default;
		qdisc_destroy(qdisc);
	}
}

void dev_shutdown(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		shutdown_scheduler_queue(dev, netdev_get_tx_queue(dev, i), &noop_qdisc);
	struct netdev_queue *ingress = rtnl_dereference(dev->ingress_queue);
	if (ingress)
		shutdown_scheduler_queue(dev, ingress, &noop_qdisc);
	qdisc_destroy(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	WARN_ON(timer_pending(&dev->watchdog_timer));
}

struct Qdisc *dev_graft_qdisc(struct netdev_queue *dev_queue, struct Qdisc *qdisc)
{
	struct Qdisc *oqdisc = dev_queue->qdisc_sleeping;
	spinlock_t *root_lock;

	root_lock = qdisc_lock(oqdisc);
	spin_lock_bh(root_lock);
	/* Packets of a qdisc no one else holds go now. */
	if (oqdisc && oqdisc->refcnt.read() <= 1)
		qdisc_reset(oqdisc);
	if (!qdisc)
		qdisc = &noop_qdisc;
	dev_queue->qdisc_sleeping = qdisc;
	rcu_assign_pointer(dev_queue->qdisc, &noop_qdisc);
	spin_unlock_bh(root_lock);
	return oqdisc;
}
EXPORT_SYMBOL(dev_graft_qdisc);

KOVRA_END_DECLS
