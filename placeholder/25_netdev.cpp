/* Network device layer and traffic control: the parts that are not built
 * yet.
 *
 * Device-layer tunables: not built yet.  They hold their start-up values
 * and net.core may change them, but no receive or transmit path reads
 * them, and no driver has asked for the hash key yet (it stays zero).
 * The per-CPU queues hold only the flow-limit table that net.core
 * gives them.
 *
 * Receive checksum faults: no device exists to blame, so a report is
 * dropped.
 *
 * Any-context release of packet buffers: no interrupt handler of a device
 * frees buffers yet, so the buffer is released at once.
 *
 * Transmit path: not built yet.  No CPU ever transmits, so none is inside
 * a nested transmission.
 *
 * Queueing disciplines: not built yet.  The default stays pfifo_fast, and
 * no other name is registered.
 *
 * Receive path: not built yet.  No protocol handler can be registered,
 * and a packet handed up is dropped.
 *
 * Transmit path: not built yet; a packet's network protocol is taken
 * without looking under VLAN tags.
 *
 * Ethernet header operations: not built yet.  A received frame's type is
 * taken as it stands, without the broadcast, multicast or 802.3 rules.
 *
 * Transmit path, NAPI, packet steering, netpoll, ethtool, VLAN devices,
 * XDP: not built yet.  The run loop of the queueing disciplines hands
 * each packet straight to the driver, nothing schedules a qdisc for
 * later, no steering map, netpoll client, VLAN device or XDP program
 * can exist, and no driver reports link settings.
 *
 * Qdisc registry and hash, size tables, rate estimators, statistics
 * dumps: not built yet.  The hash keeps the non-root qdiscs of a device
 * by handle; nothing else can be attached or dumped. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct softnet_data, softnet_data);
DEFINE_PER_CPU(int, xmit_recursion);
int netdev_max_backlog = 1000;
int netdev_tstamp_prequeue = 1;
int netdev_budget = 300;
int netdev_flow_limit_table_len = 4096;
u8 netdev_rss_key[NETDEV_RSS_KEY_LEN];
struct rps_sock_flow_table __rcu *rps_sock_flow_table;
u32 rps_cpu_mask;
struct static_key rps_needed = STATIC_KEY_INIT_FALSE;

void qdisc_get_default(char *name, size_t len)
{
	strscpy(name, "pfifo_fast", len);
}

int qdisc_set_default(const char *name)
{
	return strcmp(name, "pfifo_fast") ? -ENOENT : 0;
}


void netdev_rx_csum_fault(struct net_device *dev) {}

void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason)
{
	if (reason == SKB_REASON_CONSUMED)
		consume_skb(skb);
	else
		kfree_skb(skb);
}

/* Receive time stamps: no device receives yet, so nothing counts the
 * users. */
void net_enable_timestamp(void) {}
void net_disable_timestamp(void) {}

KOVRA_END_DECLS

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The network class and priority controllers: not built yet.  Their
 * descriptors only make and free empty per-group records. */
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *net_cls_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void net_cls_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

struct cgroup_subsys net_cls_cgrp_subsys = {
	.css_alloc = net_cls_css_alloc,
	.css_free = net_cls_css_free,
};

KOVRA_END_DECLS
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *net_prio_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void net_prio_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

struct cgroup_subsys net_prio_cgrp_subsys = {
	.css_alloc = net_prio_css_alloc,
	.css_free = net_prio_css_free,
};

KOVRA_END_DECLS

#include <kovra/etherdevice.h>

KOVRA_BEGIN_DECLS

#define PTYPE_LIST_INIT(i) { &ptype_base[i], &ptype_base[i] }
struct list_head ptype_all = LIST_HEAD_INIT(ptype_all);
struct list_head ptype_base[PTYPE_HASH_SIZE] = {
	PTYPE_LIST_INIT(0), PTYPE_LIST_INIT(1), PTYPE_LIST_INIT(2), PTYPE_LIST_INIT(3),
	PTYPE_LIST_INIT(4), PTYPE_LIST_INIT(5), PTYPE_LIST_INIT(6), PTYPE_LIST_INIT(7),
	PTYPE_LIST_INIT(8), PTYPE_LIST_INIT(9), PTYPE_LIST_INIT(10), PTYPE_LIST_INIT(11),
	PTYPE_LIST_INIT(12), PTYPE_LIST_INIT(13), PTYPE_LIST_INIT(14), PTYPE_LIST_INIT(15),
};

/* Without the transmit path's tag walk, the buffer's own protocol. */
__be16 skb_network_protocol(struct sk_buff *skb, int *depth)
{
	*depth = skb->mac_len ? skb->mac_len : ETH_HLEN;
	return skb->protocol;
}

int netif_receive_skb(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	__be16 proto;

	skb->dev = dev;
	skb_reset_mac_header(skb);
	memcpy(&proto, skb->data + 12, sizeof(proto));
	skb_pull(skb, ETH_HLEN);
	return proto;
}

KOVRA_END_DECLS

#include <kovra/sch_generic.h>
#include <kovra/ethtool.h>
#include <kovra/wireless.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

/* The NET_TX softirq does not exist yet: a qdisc left with packets runs
 * again on the next transmission (or drops them when deactivated). */
void __netif_schedule(struct Qdisc *q) {}

void netif_schedule_queue(struct netdev_queue *txq) {}

void netif_tx_wake_queue(struct netdev_queue *txq)
{
	clear_bit(__QUEUE_STATE_DRV_XOFF, &txq->state);
}

/* Nothing needs segmenting or checksumming yet: packets pass as they
 * are. */
struct sk_buff *validate_xmit_skb_list(struct sk_buff *skb, struct net_device *dev)
{
	return skb;
}

/* Each packet straight to the driver; the first it refuses comes back
 * with the rest behind it. */
struct sk_buff *dev_hard_start_xmit(struct sk_buff *first, struct net_device *dev,
				    struct netdev_queue *txq, int *ret)
{
	struct sk_buff *skb = first;
	int rc = NETDEV_TX_OK;

	while (skb) {
		struct sk_buff *next = skb->next;

		skb->next = nullptr;
		rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
		if (!dev_xmit_complete(rc)) {
			skb->next = next;
			break;
		}
		skb = next;
	}
	*ret = rc;
	return skb;
}

/* No CPU keeps a receive backlog yet. */
void flush_backlog(void *arg) {}

void netif_napi_del(struct napi_struct *napi)
{
	list_del_init(&napi->dev_list);
}

/* Transmit packet steering: no map can exist yet. */
void netif_reset_xps_queues_gt(struct net_device *dev, u16 index) {}

int netif_set_xps_queue(struct net_device *dev, const struct cpumask *mask, u16 index)
{
	return -EOPNOTSUPP;
}

bool netif_xps_queue_has_cpu(struct net_device *dev, u16 index, unsigned int cpu)
{
	return false;
}

/* No netpoll client exists yet. */
void netpoll_poll_disable(struct net_device *dev) {}
void netpoll_poll_enable(struct net_device *dev) {}

/* ethtool: no driver reports link settings yet. */
const struct ethtool_ops default_ethtool_ops = {};

int __ethtool_get_link_ksettings(struct net_device *dev, u32 *speed, u8 *duplex)
{
	return -EOPNOTSUPP;
}

/* ethtool commands: not built yet. */
int dev_ethtool(struct net *net, struct ifreq *ifr)
{
	return -EOPNOTSUPP;
}

/* Wireless extensions: not built yet; no device is wireless and there is
 * no file to show. */
int wext_handle_ioctl(struct net *net, struct ifreq *ifr, unsigned int cmd, void __user *arg)
{
	return -EOPNOTSUPP;
}

int wext_proc_init(struct net *net)
{
	return 0;
}

void wext_proc_exit(struct net *net) {}

/* No VLAN device can be made yet. */
struct net_device *vlan_dev_real_dev(const struct net_device *dev)
{
	return const_cast<struct net_device *>(dev);
}

/* XDP attach: no program can be loaded yet. */
int dev_change_xdp_fd(struct net_device *dev, int fd)
{
	return -EOPNOTSUPP;
}

/* The qdisc hash keeps only qdiscs below a root, by handle. */
static bool qdisc_hashable(const struct Qdisc *q)
{
	return q->parent != TC_H_ROOT && !(q->flags & QDISC_F_INGRESS);
}

void qdisc_hash_add(struct Qdisc *q)
{
	if (qdisc_hashable(q))
		hlist_add_head_rcu(&q->hash, &qdisc_dev(q)->qdisc_hash[hash_32(q->handle, 4)]);
}

void qdisc_hash_del(struct Qdisc *q)
{
	if (qdisc_hashable(q) && !hlist_unhashed(&q->hash))
		hlist_del_init(&q->hash);
}

/* Size tables and rate estimators: none can be attached yet. */
void qdisc_put_stab(struct qdisc_size_table *tab) {}

void gen_kill_estimator(struct gnet_stats_basic_packed *bstats,
			struct gnet_stats_rate_est64 *rate_est) {}

/* No dump is ever started yet. */
int gnet_stats_copy_basic(const seqcount_t *running, struct gnet_dump *d,
			  struct gnet_stats_basic_packed *b)
{
	return 0;
}

int gnet_stats_copy_queue(struct gnet_dump *d, struct gnet_stats_queue *q, u32 qlen)
{
	return 0;
}

KOVRA_END_DECLS
