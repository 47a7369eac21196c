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
 * Interface ioctls and interface lookups: not built yet.  No interface
 * exists, so every command is unknown to the device layer and no name or
 * index finds one. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct softnet_data, softnet_data);
DEFINE_PER_CPU(int, xmit_recursion);
int weight_p = 64;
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

KOVRA_BEGIN_DECLS

int dev_ioctl(struct net *net, unsigned int cmd, void __user *arg)
{
	return -ENOTTY;
}

struct net_device *dev_get_by_name_rcu(struct net *net, const char *name)
{
	return nullptr;
}

int netdev_get_name(struct net *net, char *name, int ifindex)
{
	return -ENODEV;
}

KOVRA_END_DECLS
