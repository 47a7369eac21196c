/* Network device layer and traffic control: the parts that are not built
 * yet.
 *
 * Queueing disciplines: not built yet.  The default stays pfifo_fast, and
 * no other name is registered.
 *
 * Netpoll, ethtool, wireless extensions, XDP: not built yet.  No netpoll
 * client, wireless device or XDP program can exist, and no driver
 * reports link settings.
 *
 * Qdisc registry and hash, size tables, rate estimators, statistics
 * dumps: not built yet.  The hash keeps the non-root qdiscs of a device
 * by handle; nothing else can be attached or dumped. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

void qdisc_get_default(char *name, size_t len)
{
	strscpy(name, "pfifo_fast", len);
}

int qdisc_set_default(const char *name)
{
	return strcmp(name, "pfifo_fast") ? -ENOENT : 0;
}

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

#include <kovra/sch_generic.h>
#include <kovra/ethtool.h>
#include <kovra/wireless.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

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
