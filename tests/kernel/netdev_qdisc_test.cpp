/* Queueing disciplines on a driver double: the default qdiscs a device
 * gets when it opens, link watch following the carrier, pfifo_fast's
 * bands and limit, the requeue of a busy driver, and the transmit
 * watchdog. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/sch_generic.h>
#include <kovra/skbuff.h>
#include <kovra/rtnetlink.h>
#include <kovra/notifier.h>
#include <kovra/bottom_half.h>
#include <kovra/spinlock.h>
#include <kovra/delay.h>
#include <kovra/jiffies.h>
#include <kovra/string.h>
#include <kovra/errno.h>

static struct net_device *make(struct kselftest_ctx *__kst_ctx, const char *name,
			       const struct kt_netdev_opts *opts = nullptr)
{
	struct net_device *dev = kt_netdev_alloc(name, opts);

	KT_EXPECT(dev);
	if (dev && !KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

static void open_dev(struct net_device *dev)
{
	rtnl_lock();
	dev_open(dev);
	rtnl_unlock();
}

static struct Qdisc *active(struct net_device *dev, unsigned int i)
{
	return rcu_access_pointer(netdev_get_tx_queue(dev, i)->qdisc);
}

KT_TASK_TEST(netdev_default_qdiscs)
{
	struct kt_netdev_opts noq = { .txqs = 4, .no_queue = true };
	struct kt_netdev_opts mq = { .txqs = 8, .real_txqs = 4 };
	struct net_device *one = make(__kst_ctx, "q1");
	struct net_device *nq = make(__kst_ctx, "qnone", &noq);
	struct net_device *multi = make(__kst_ctx, "qmulti", &mq);

	if (!one || !nq || !multi)
		return;
	KT_EXPECT(one->qdisc == &noop_qdisc);
	open_dev(one);
	open_dev(nq);
	open_dev(multi);

	/* One queue: pfifo_fast, shared by the queue and the device. */
	struct Qdisc *q = one->qdisc;
	KT_EXPECT_STREQ(q->ops->id, "pfifo_fast");
	KT_EXPECT_EQ(q->refcnt.read(), 2);
	KT_EXPECT_EQ(q->flags & (QDISC_F_ONETXQUEUE | QDISC_F_NOPARENT),
		     QDISC_F_ONETXQUEUE | QDISC_F_NOPARENT);
	KT_EXPECT(active(one, 0) == q);
	KT_EXPECT_EQ(q->parent, TC_H_ROOT);

	/* IFF_NO_QUEUE: noqueue everywhere, with no enqueue. */
	KT_EXPECT(nq->priv_flags & IFF_NO_QUEUE);
	for (unsigned int i = 0; i < nq->num_tx_queues; i++) {
		KT_EXPECT_STREQ(active(nq, i)->ops->id, "noqueue");
		KT_EXPECT(!active(nq, i)->enqueue);
	}

	/* 8 queues, 4 active: an mq root, children hashed only for the
	 * active queues. */
	KT_EXPECT_STREQ(multi->qdisc->ops->id, "mq");
	KT_EXPECT(multi->qdisc->flags & QDISC_F_MQROOT);
	for (unsigned int i = 0; i < 8; i++) {
		struct Qdisc *child = active(multi, i);

		KT_EXPECT_STREQ(child->ops->id, "pfifo_fast");
		KT_EXPECT_EQ(child->parent, TC_H_MAKE(0, i + 1));
		kselftest_checkf(__kst_ctx, hlist_unhashed(&child->hash) == (i >= 4), __FILE__,
				 __LINE__, "queue %u hashed: %d", i, !hlist_unhashed(&child->hash));
	}
	KT_EXPECT_EQ(mq_qdisc_ops.cl_ops->get(multi->qdisc, 0), 0);
	KT_EXPECT_EQ(mq_qdisc_ops.cl_ops->get(multi->qdisc, 9), 0);
	KT_EXPECT_EQ(mq_qdisc_ops.cl_ops->get(multi->qdisc, 8), 8);

	/* noop refuses without counting. */
	struct sk_buff *to_free = nullptr;
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KT_EXPECT_EQ(noop_qdisc.enqueue(skb, &noop_qdisc, &to_free), NET_XMIT_CN);
	KT_EXPECT(to_free == skb);
	KT_EXPECT_EQ(noop_qdisc.qstats.drops, 0u);
	kfree_skb(to_free);

	kt_netdev_destroy(multi);
	kt_netdev_destroy(nq);
	kt_netdev_destroy(one);
}

static int enqueue(struct Qdisc *q, u32 priority)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL), *to_free = nullptr;
	int ret;

	skb->priority = priority;
	skb->dev = qdisc_dev(q);
	skb_put(skb, 10);
	qdisc_skb_cb(skb)->pkt_len = skb->len;
	spin_lock_bh(qdisc_lock(q));
	ret = q->enqueue(skb, q, &to_free);
	spin_unlock_bh(qdisc_lock(q));
	if (to_free)
		kfree_skb(to_free);
	return ret;
}

static void run(struct Qdisc *q)
{
	local_bh_disable();
	spin_lock(qdisc_lock(q));
	qdisc_run(q);
	spin_unlock(qdisc_lock(q));
	local_bh_enable();
}

KT_TASK_TEST(netdev_pfifo_fast)
{
	struct net_device *dev = make(__kst_ctx, "pf0");

	if (!dev)
		return;
	open_dev(dev);
	struct Qdisc *q = dev->qdisc;

	/* Priorities 6 and 7 are band 0; 16 is 0 again (band 1). */
	static const u32 prios[] = { 1, 0, 6, 16, 7 };
	static const u32 order[] = { 6, 7, 0, 16, 1 };
	for (u32 p : prios)
		KT_EXPECT_EQ(enqueue(q, p), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(q->q.qlen, 5u);
	KT_EXPECT_EQ(q->qstats.backlog, 50u);
	spin_lock_bh(qdisc_lock(q));
	for (u32 want : order) {
		struct sk_buff *skb = q->dequeue(q);

		if (!KT_EXPECT(skb))
			break;
		KT_EXPECT_EQ(skb->priority, want);
		kfree_skb(skb);
	}
	KT_EXPECT(!q->dequeue(q));
	spin_unlock_bh(qdisc_lock(q));
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT_EQ(q->bstats.packets, 5u);
	KT_EXPECT_EQ(q->qstats.backlog, 0u);

	/* A busy driver: the packet goes back, counted once, and the
	 * transmit softirq leaves the stopped queue alone. */
	struct kt_netdev_priv *p = kt_netdev_priv(dev);
	p->busy = true;
	KT_EXPECT_EQ(enqueue(q, 0), NET_XMIT_SUCCESS);
	run(q);
	KT_EXPECT_EQ(p->xmit_calls, 1);
	KT_EXPECT_EQ(q->qstats.requeues, 1u);
	KT_EXPECT_EQ(q->q.qlen, 1u);
	KT_EXPECT(q->gso_skb);
	p->busy = false;
	netif_tx_start_queue(netdev_get_tx_queue(dev, 0));
	run(q);
	KT_EXPECT_EQ(p->xmit_calls, 2);
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT(!q->gso_skb);

	/* tx_queue_len 0: everything dropped and counted. */
	dev->tx_queue_len = 0;
	KT_EXPECT_EQ(enqueue(q, 0), NET_XMIT_DROP);
	KT_EXPECT_EQ(enqueue(q, 6), NET_XMIT_DROP);
	KT_EXPECT_EQ(q->qstats.drops, 2u);
	KT_EXPECT_EQ(q->q.qlen, 0u);
	dev->tx_queue_len = 1000;

	/* Closing drops what is queued. */
	KT_EXPECT_EQ(enqueue(q, 0), NET_XMIT_SUCCESS);
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT(active(dev, 0) == &noop_qdisc);
	kt_netdev_destroy(dev);
}

/* Link-watch announcements for one device. */
static struct net_device *lw_dev;
static int lw_changes;

static int kt_lw_watch(struct notifier_block *nb, unsigned long event, void *ptr)
{
	if (netdev_notifier_info_to_dev(ptr) == lw_dev && event == NETDEV_CHANGE)
		lw_changes++;
	return NOTIFY_DONE;
}

static struct notifier_block kt_lw_nb = { .notifier_call = kt_lw_watch };

static bool wait_for(bool (*cond)(struct net_device *), struct net_device *dev)
{
	unsigned long deadline = jiffies + 20 * HZ;

	while (!cond(dev)) {
		if (time_after(jiffies, deadline))
			return false;
		msleep(10);
	}
	return true;
}

static bool lw_idle(struct net_device *dev)
{
	return !test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
}

static bool lw_announced(struct net_device *dev)
{
	return READ_ONCE(lw_changes) > 0;
}

static bool qdisc_active(struct net_device *dev)
{
	return active(dev, 0) != &noop_qdisc;
}

KT_TASK_TEST(netdev_link_watch)
{
	struct net_device *dev = kt_netdev_alloc("lw0", nullptr);

	/* Registered without carrier: down from the start. */
	netif_carrier_off(dev);
	KT_EXPECT_EQ(dev->carrier_changes.read(), 0);
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0))
		return;
	KT_EXPECT_EQ(dev->operstate, IF_OPER_DOWN);

	KT_EXPECT_EQ(register_netdevice_notifier(&kt_lw_nb), 0);
	lw_dev = dev;
	open_dev(dev);
	/* Defaults made, but nothing active until the carrier comes. */
	KT_EXPECT_STREQ(dev->qdisc->ops->id, "pfifo_fast");
	KT_EXPECT(active(dev, 0) == &noop_qdisc);

	/* Carrier on while the queues are off: urgent, handled at once. */
	netif_carrier_on(dev);
	KT_EXPECT(wait_for(qdisc_active, dev));
	KT_EXPECT(wait_for(lw_idle, dev));
	KT_EXPECT_EQ(dev->operstate, IF_OPER_UP);
	KT_EXPECT_EQ(dev->carrier_changes.read(), 1);

	/* Two reports within a second: one handling, one announcement. */
	lw_changes = 0;
	rtnl_lock();
	netif_carrier_off(dev);
	netif_carrier_on(dev);
	netif_carrier_off(dev);
	rtnl_unlock();
	KT_EXPECT(wait_for(lw_announced, dev));
	/* Past the next ordinary run: nothing more comes. */
	msleep(1500);
	KT_EXPECT(lw_idle(dev));
	KT_EXPECT_EQ(lw_changes, 1);
	KT_EXPECT_EQ(dev->operstate, IF_OPER_DOWN);
	KT_EXPECT(active(dev, 0) == &noop_qdisc);
	KT_EXPECT_EQ(dev->carrier_changes.read(), 4);

	/* The sysfs-style carrier switch goes through the driver. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_carrier(dev, true), 0);
	rtnl_unlock();
	KT_EXPECT(wait_for(qdisc_active, dev));

	lw_dev = nullptr;
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_lw_nb), 0);
	kt_netdev_destroy(dev);
}

static bool timed_out(struct net_device *dev)
{
	return kt_netdev_priv(dev)->tx_timeouts > 0;
}

KT_TASK_TEST(netdev_tx_watchdog)
{
	struct kt_netdev_opts quick = { .watchdog_timeo = 2 };
	struct net_device *dflt = make(__kst_ctx, "wd0");
	struct net_device *dev = make(__kst_ctx, "wd1", &quick);

	if (!dflt || !dev)
		return;
	open_dev(dflt);
	KT_EXPECT_EQ(dflt->watchdog_timeo, 1250);
	KT_EXPECT(timer_pending(&dflt->watchdog_timer));

	open_dev(dev);
	KT_EXPECT_EQ(dev->watchdog_timeo, 2);
	struct netdev_queue *txq = netdev_get_tx_queue(dev, 0);
	KT_EXPECT_WARNING("net/sched/sch_generic");
	netif_tx_lock_bh(dev);
	txq->trans_start = jiffies - 100;
	netif_tx_stop_queue(txq);
	netif_tx_unlock_bh(dev);
	KT_EXPECT(wait_for(timed_out, dev));
	KT_EXPECT(txq->trans_timeout >= 1);
	netif_tx_start_queue(txq);

	/* Closing stops the timer and gives back its reference. */
	rtnl_lock();
	dev_close(dev);
	dev_close(dflt);
	rtnl_unlock();
	KT_EXPECT(!timer_pending(&dev->watchdog_timer));
	KT_EXPECT(!timer_pending(&dflt->watchdog_timer));
	kt_netdev_destroy(dev);
	kt_netdev_destroy(dflt);
}

KSELFTEST(netdev_ratecfg)
{
	struct tc_ratespec spec = {};
	struct psched_ratecfg r;

	psched_ratecfg_precompute(&r, &spec, 0);
	KT_EXPECT_EQ(r.mult, 1u);
	KT_EXPECT_EQ(r.shift, 0);
	psched_ratecfg_precompute(&r, &spec, 1000000000ULL);
	KT_EXPECT_EQ(r.mult, 0x80000000u);
	KT_EXPECT_EQ(r.shift, 31);
}
