/* Test double of a network driver with traffic: np0 and np1 crossed like
 * the two ends of a cable.  Transmit puts the frame on the peer's receive
 * queue of the same number and kicks an irq_work, which schedules that
 * queue's NAPI context as a device interrupt would; the poll classifies
 * the frame and hands it to GRO.  In tap mode np0's wire ends in
 * /dev/kst_tap: reading it takes what np0 sent (never waiting), writing
 * it makes np0 receive.  Loaded as a module it makes its devices at once (parameters
 * as below); built into the self-test image the tests make them. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irq_work.h>
#include <kovra/miscdevice.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/err.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/uaccess.h>
#include <kovra/mm_util.h>
#include <asm/uaccess.h>
#include <kovra/fs.h>
#include <kovra/atomic.h>
#include <kovra/etherdevice.h>
#include <kovra/net_namespace.h>
#include "kst_netpair.h"

KOVRA_BEGIN_DECLS

#ifdef MODULE
static bool tap;
module_param(tap, bool, 0444);
static int busy;
module_param(busy, int, 0444);
static int drop_nth;
module_param(drop_nth, int, 0444);
static bool no_offloads;
module_param(no_offloads, bool, 0444);
#endif

#define NP_TAP_MAX 64		/* frames waiting for the tap's reader */

struct np_rxq {
	struct napi_struct napi;
	struct sk_buff_head queue;
	struct irq_work kick;
	unsigned int index;
};

struct np_priv {
	struct net_device *peer;	/* null: the wire is the tap */
	struct np_rxq rxq[KST_NETPAIR_QUEUES];
	atomic_t sent;			/* frames offered to transmit */
	atomic_t busy_left;
	int drop_nth;
	atomic64_t tx_packets, tx_bytes, tx_dropped, rx_packets, rx_bytes;
};

static struct net_device *np_devs[2];
static struct sk_buff_head np_tap_queue;	/* what np0 sent, tap mode */
static bool np_tap_mode;

static inline struct np_priv *np_priv(const struct net_device *dev)
{
	return (struct np_priv *)netdev_priv(dev);
}

static void np_queue_init(struct sk_buff_head *q)
{
	__skb_queue_head_init(q);
	spin_lock_init(&q->lock);
}

/* The wire: onto the receive queue and a kick, as a device interrupt. */
static void np_deliver(struct net_device *to, struct sk_buff *skb, unsigned int q)
{
	struct np_rxq *rxq = &np_priv(to)->rxq[q % KST_NETPAIR_QUEUES];

	skb_queue_tail(&rxq->queue, skb);
	irq_work_queue(&rxq->kick);
}

static void np_kick(struct irq_work *work)
{
	struct np_rxq *rxq = container_of(work, struct np_rxq, kick);

	napi_schedule(&rxq->napi);
}

static int np_poll(struct napi_struct *napi, int budget)
{
	struct np_rxq *rxq = container_of(napi, struct np_rxq, napi);
	struct net_device *dev = napi->dev;
	struct np_priv *priv = np_priv(dev);
	int done = 0;

	while (done < budget) {
		struct sk_buff *skb = skb_dequeue(&rxq->queue);

		if (!skb)
			break;
		priv->rx_packets.inc();
		priv->rx_bytes.add(skb->len);
		skb->protocol = eth_type_trans(skb, dev);
		skb_record_rx_queue(skb, rxq->index);
		napi_gro_receive(napi, skb);
		done++;
	}
	if (done < budget) {
		napi_complete_done(napi, done);
		/* A frame queued after the last dequeue found the context
		 * still scheduled: poll again for it. */
		if (!skb_queue_empty(&rxq->queue))
			napi_schedule(napi);
	}
	return done;
}

static netdev_tx_t np_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct np_priv *priv = np_priv(dev);
	int n = priv->sent.inc_return();
	struct net_device *peer;

	if (priv->busy_left.read() > 0 && priv->busy_left.dec_return() >= 0) {
		priv->sent.dec();
		return NETDEV_TX_BUSY;
	}
	if (n == priv->drop_nth)
		goto drop;

	priv->tx_packets.inc();
	priv->tx_bytes.add(skb->len);
	skb_orphan(skb);
	if (!priv->peer) {
		if (skb_queue_len(&np_tap_queue) >= NP_TAP_MAX)
			goto drop;
		skb_queue_tail(&np_tap_queue, skb);
		return NETDEV_TX_OK;
	}
	peer = priv->peer;
	if (!netif_running(peer))
		goto drop;
	skb_scrub_packet(skb, !net_eq(dev_net(dev), dev_net(peer)));
	np_deliver(peer, skb, skb_get_queue_mapping(skb));
	return NETDEV_TX_OK;

drop:
	priv->tx_dropped.inc();
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

static int np_open(struct net_device *dev)
{
	struct np_priv *priv = np_priv(dev);

	for (auto &rxq : priv->rxq)
		napi_enable(&rxq.napi);
	netif_carrier_on(dev);
	netif_tx_wake_all_queues(dev);
	return 0;
}

static int np_stop(struct net_device *dev)
{
	struct np_priv *priv = np_priv(dev);

	netif_tx_stop_all_queues(dev);
	for (auto &rxq : priv->rxq) {
		irq_work_sync(&rxq.kick);
		napi_disable(&rxq.napi);
		skb_queue_purge(&rxq.queue);
	}
	return 0;
}

static int np_change_carrier(struct net_device *dev, bool on)
{
	if (on)
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	return 0;
}

static struct rtnl_link_stats64 *np_get_stats64(struct net_device *dev,
						struct rtnl_link_stats64 *s)
{
	struct np_priv *priv = np_priv(dev);

	s->tx_packets = priv->tx_packets.read();
	s->tx_bytes = priv->tx_bytes.read();
	s->tx_dropped = priv->tx_dropped.read();
	s->rx_packets = priv->rx_packets.read();
	s->rx_bytes = priv->rx_bytes.read();
	return s;
}

static const struct net_device_ops np_ops = {
	.ndo_open = np_open,
	.ndo_stop = np_stop,
	.ndo_start_xmit = np_xmit,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_get_stats64 = np_get_stats64,
	.ndo_change_carrier = np_change_carrier,
};

static struct net_device *np_alloc(int unit, const struct kst_netpair_opts *opts)
{
	static const netdev_features_t offloads = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO |
						  NETIF_F_TSO6 | NETIF_F_GSO | NETIF_F_GRO;
	struct net_device *dev = alloc_netdev_mqs(sizeof(struct np_priv), "np%d",
						  NET_NAME_UNKNOWN, ether_setup,
						  KST_NETPAIR_QUEUES, KST_NETPAIR_QUEUES);
	struct np_priv *priv;

	if (!dev)
		return nullptr;
	snprintf(dev->name, IFNAMSIZ, "np%d", unit);
	dev->netdev_ops = &np_ops;
	dev->dev_addr[0] = 0x02;
	dev->dev_addr[5] = (u8)(unit + 1);
	dev->hw_features = offloads;
	dev->features = opts->no_offloads ? (netdev_features_t)0 : offloads;
	priv = np_priv(dev);
	priv->busy_left.set(opts->busy);
	priv->drop_nth = opts->drop_nth;
	for (unsigned int i = 0; i < KST_NETPAIR_QUEUES; i++) {
		struct np_rxq *rxq = &priv->rxq[i];

		rxq->index = i;
		np_queue_init(&rxq->queue);
		init_irq_work(&rxq->kick, np_kick);
		netif_napi_add(dev, &rxq->napi, np_poll, 64);
	}
	return dev;
}

void kst_netpair_destroy(void)
{
	for (auto &dev : np_devs)
		if (dev && dev->reg_state == NETREG_REGISTERED)
			unregister_netdev(dev);
	for (auto &dev : np_devs) {
		if (dev)
			free_netdev(dev);
		dev = nullptr;
	}
	skb_queue_purge(&np_tap_queue);
	np_tap_mode = false;
}

int kst_netpair_create(const struct kst_netpair_opts *opts, struct net_device **np0,
		       struct net_device **np1)
{
	int n = opts->tap ? 1 : 2, err = 0;

	if (np_devs[0])
		return -EBUSY;
	np_queue_init(&np_tap_queue);
	np_tap_mode = opts->tap;
	for (int i = 0; i < n; i++) {
		np_devs[i] = np_alloc(i, opts);
		if (!np_devs[i]) {
			kst_netpair_destroy();
			return -ENOMEM;
		}
	}
	if (n == 2) {
		np_priv(np_devs[0])->peer = np_devs[1];
		np_priv(np_devs[1])->peer = np_devs[0];
	}
	for (int i = 0; i < n && !err; i++)
		err = register_netdev(np_devs[i]);
	if (err) {
		kst_netpair_destroy();
		return err;
	}
	if (np0)
		*np0 = np_devs[0];
	if (np1)
		*np1 = np_devs[1];
	return 0;
}

int kst_tap_take(void *buf, unsigned int len)
{
	struct sk_buff *skb = skb_dequeue(&np_tap_queue);
	unsigned int n;

	if (!skb)
		return 0;
	n = min(len, skb->len);
	if (skb_copy_bits(skb, 0, buf, n))
		n = 0;
	kfree_skb(skb);
	return n;
}

int kst_tap_put(const void *frame, unsigned int len)
{
	struct net_device *dev = np_devs[0];
	struct sk_buff *skb;

	if (!dev || !np_tap_mode)
		return -ENODEV;
	if (len < ETH_HLEN || len > dev->mtu + ETH_HLEN)
		return -EINVAL;
	skb = netdev_alloc_skb(dev, len);
	if (!skb)
		return -ENOMEM;
	memcpy(skb_put(skb, len), frame, len);
	np_deliver(dev, skb, 0);
	return 0;
}

#ifdef MODULE
/* ---- /dev/kst_tap ---- */

/* Reads never wait: -EAGAIN while np0 has sent nothing. */
static ssize_t np_tap_read(struct file *file, char __user *ubuf, size_t size, loff_t *ppos)
{
	struct sk_buff *skb = skb_dequeue(&np_tap_queue);
	unsigned int n;
	int err = 0;

	if (!skb)
		return -EAGAIN;
	n = min_t(size_t, size, skb->len);
	if (skb_linearize(skb) || _copy_to_user(ubuf, skb->data, n))
		err = -EFAULT;
	kfree_skb(skb);
	return err ? err : n;
}

static ssize_t np_tap_write(struct file *file, const char __user *ubuf, size_t size,
			    loff_t *ppos)
{
	void *frame;
	int err;

	if (size < ETH_HLEN || size > 65535)
		return -EINVAL;
	frame = memdup_user(ubuf, size);
	if (IS_ERR(frame))
		return PTR_ERR(frame);
	err = kst_tap_put(frame, size);
	kfree(frame);
	return err ? err : (ssize_t)size;
}

static const struct file_operations np_tap_fops = {
	.owner = THIS_MODULE,
	.read = np_tap_read,
	.write = np_tap_write,
};

static struct miscdevice np_tap_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "kst_tap",
	.fops = &np_tap_fops,
};

static bool np_tap_registered;

static void __exit kst_netpair_exit(void)
{
	if (np_tap_registered)
		misc_deregister(&np_tap_dev);
	kst_netpair_destroy();
}

static int __init kst_netpair_init(void)
{
	struct kst_netpair_opts opts = {
		.tap = tap,
		.busy = busy,
		.drop_nth = drop_nth,
		.no_offloads = no_offloads,
	};
	int err = kst_netpair_create(&opts, nullptr, nullptr);

	if (err || !tap)
		return err;
	err = misc_register(&np_tap_dev);
	if (err)
		kst_netpair_destroy();
	else
		np_tap_registered = true;
	return err;
}

module_init(kst_netpair_init);
module_exit(kst_netpair_exit);
#endif

KOVRA_END_DECLS
