/* The multiqueue root "mq": one independent default child per transmit
 * queue of a device, grouped under one root whose classes are the
 * queues. */
#include <kovra/sch_generic.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>
#include <kovra/netlink.h>

KOVRA_BEGIN_DECLS

struct mq_sched {
	struct Qdisc **qdiscs;
};

/* Class n is transmit queue n - 1. */
static struct netdev_queue *mq_queue_get(struct Qdisc *sch, unsigned long cl)
{
	struct net_device *dev = qdisc_dev(sch);
	unsigned long ntx = cl - 1;

	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, ntx);
}

static void mq_destroy(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	auto *priv = (struct mq_sched *)qdisc_priv(sch);

	if (!priv->qdiscs)
		return;
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues && priv->qdiscs[ntx]; ntx++)
		qdisc_destroy(priv->qdiscs[ntx]);
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

static int mq_init(struct Qdisc *sch, struct nlattr *opt)
{
	struct net_device *dev = qdisc_dev(sch);
	auto *priv = (struct mq_sched *)qdisc_priv(sch);
	struct Qdisc *qdisc;

	if (sch->parent != TC_H_ROOT)
		return -EOPNOTSUPP;
	if (dev->num_tx_queues <= 1)
		return -EOPNOTSUPP;

	priv->qdiscs = (struct Qdisc **)kcalloc(dev->num_tx_queues, sizeof(priv->qdiscs[0]),
						GFP_KERNEL);
	if (!priv->qdiscs)
		return -ENOMEM;

	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		const struct Qdisc_ops *ops = ntx < dev->real_num_tx_queues ? default_qdisc_ops
									     : &pfifo_fast_ops;

		qdisc = qdisc_create_dflt(netdev_get_tx_queue(dev, ntx), ops,
					  TC_H_MAKE(TC_H_MAJ(sch->handle), TC_H_MIN(ntx + 1)));
		if (!qdisc) {
			mq_destroy(sch);
			return -ENOMEM;
		}
		priv->qdiscs[ntx] = qdisc;
		qdisc->flags |= QDISC_F_ONETXQUEUE | QDISC_F_NOPARENT;
	}
	sch->flags |= QDISC_F_MQROOT;
	return 0;
}

static void mq_attach(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	auto *priv = (struct mq_sched *)qdisc_priv(sch);
	struct Qdisc *qdisc, *old;

	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		qdisc = priv->qdiscs[ntx];
		old = dev_graft_qdisc(qdisc->dev_queue, qdisc);
		if (old)
			qdisc_destroy(old);
		if (ntx < dev->real_num_tx_queues)
			qdisc_hash_add(qdisc);
	}
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

static int mq_dump(struct Qdisc *sch, struct sk_buff *skb)
{
	struct net_device *dev = qdisc_dev(sch);
	struct Qdisc *qdisc;

	sch->q.qlen = 0;
	memset(&sch->bstats, 0, sizeof(sch->bstats));
	memset(&sch->qstats, 0, sizeof(sch->qstats));

	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		qdisc = netdev_get_tx_queue(dev, ntx)->qdisc_sleeping;
		spin_lock_bh(qdisc_lock(qdisc));
		sch->q.qlen += qdisc->q.qlen;
		sch->bstats.bytes += qdisc->bstats.bytes;
		sch->bstats.packets += qdisc->bstats.packets;
		sch->qstats.backlog += qdisc->qstats.backlog;
		sch->qstats.drops += qdisc->qstats.drops;
		sch->qstats.requeues += qdisc->qstats.requeues;
		sch->qstats.overlimits += qdisc->qstats.overlimits;
		spin_unlock_bh(qdisc_lock(qdisc));
	}
	return 0;
}

static struct netdev_queue *mq_select_queue(struct Qdisc *sch, struct tcmsg *tcm)
{
	unsigned int ntx = TC_H_MIN(tcm->tcm_parent);
	struct netdev_queue *q = mq_queue_get(sch, ntx);

	return q ? q : netdev_get_tx_queue(qdisc_dev(sch), 0);
}

static int mq_graft(struct Qdisc *sch, unsigned long cl, struct Qdisc *new_, struct Qdisc **old)
{
	struct netdev_queue *dev_queue = mq_queue_get(sch, cl);
	struct net_device *dev = qdisc_dev(sch);

	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	*old = dev_graft_qdisc(dev_queue, new_);
	if (new_)
		new_->flags |= QDISC_F_ONETXQUEUE | QDISC_F_NOPARENT;
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	return 0;
}

static struct Qdisc *mq_leaf(struct Qdisc *sch, unsigned long cl)
{
	return mq_queue_get(sch, cl)->qdisc_sleeping;
}

static unsigned long mq_get(struct Qdisc *sch, u32 classid)
{
	unsigned int ntx = TC_H_MIN(classid);

	if (!mq_queue_get(sch, ntx))
		return 0;
	return ntx;
}

static void mq_put(struct Qdisc *sch, unsigned long cl)
{
}

static int mq_dump_class(struct Qdisc *sch, unsigned long cl, struct sk_buff *skb,
			 struct tcmsg *tcm)
{
	struct netdev_queue *dev_queue = mq_queue_get(sch, cl);

	tcm->tcm_parent = TC_H_ROOT;
	tcm->tcm_handle |= TC_H_MIN(cl);
	tcm->tcm_info = dev_queue->qdisc_sleeping->handle;
	return 0;
}

static int mq_dump_class_stats(struct Qdisc *sch, unsigned long cl, struct gnet_dump *d)
{
	struct netdev_queue *dev_queue = mq_queue_get(sch, cl);

	sch = dev_queue->qdisc_sleeping;
	if (gnet_stats_copy_basic(&sch->running, d, &sch->bstats) < 0 ||
	    gnet_stats_copy_queue(d, &sch->qstats, sch->q.qlen) < 0)
		return -1;
	return 0;
}

static void mq_walk(struct Qdisc *sch, struct qdisc_walker *arg)
{
	struct net_device *dev = qdisc_dev(sch);

	if (arg->stop)
		return;
	arg->count = arg->skip;
	for (unsigned int ntx = arg->skip; ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

static const struct Qdisc_class_ops mq_class_ops = {
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.get = mq_get,
	.put = mq_put,
	.walk = mq_walk,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};

static int mq_noop_enqueue(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	return noop_qdisc_ops.enqueue(skb, sch, to_free);
}

static struct sk_buff *mq_noop_dequeue(struct Qdisc *sch)
{
	return nullptr;
}

struct Qdisc_ops mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(struct mq_sched),
	/* Never used: every queue points at its own child. */
	.enqueue = mq_noop_enqueue,
	.dequeue = mq_noop_dequeue,
	.peek = mq_noop_dequeue,
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.dump = mq_dump,
};

KOVRA_END_DECLS
