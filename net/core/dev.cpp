/* Network interfaces: allocation with the driver's private area and the
 * queue arrays, naming and renaming, the per-namespace lists and hashes
 * with their lookups, registration and unregistration with the deferred
 * wait for the last reference, the notifier chain, and device-prefixed
 * messages. */
#include <kovra/netdevice.h>
#include <kovra/dst.h>
#include <kovra/sch_generic.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/ethtool.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/gfp.h>
#include <kovra/hash.h>
#include <kovra/stringhash.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/delay.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/workqueue.h>
#include <kovra/random.h>
#include <kovra/seqlock.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

DEFINE_RWLOCK(dev_base_lock);
EXPORT_SYMBOL(dev_base_lock);
struct raw_notifier_head netdev_chain = RAW_NOTIFIER_INIT(netdev_chain);
int dev_boot_phase = 1;
LIST_HEAD(net_todo_list);
DECLARE_WAIT_QUEUE_HEAD(netdev_unregistering_wq);
static seqcount_t devnet_rename_seq;

void rtnl_assert_failed(const char *file, int line)
{
	/* The path from the source root, without the extension. */
	const char *name = file;
	for (const char *p = file; (p = strstr(p, "/net/")) != nullptr; p++)
		name = p + 1;
	const char *dot = strrchr(name, '.');
	int len = dot ? (int)(dot - name) : (int)strlen(name);
	char path[64];

	snprintf(path, sizeof(path), "%.*s", len, name);
	pr_err("RTNL: assertion failed at %s (%d)\n", path, line);
	dump_stack();
}

/* ---- hashing and listing ---- */

static struct hlist_head *dev_name_hash(struct net *net, const char *name)
{
	unsigned int hash = full_name_hash(net, name, strnlen(name, IFNAMSIZ));

	return &net->dev_name_head[hash_32(hash, NETDEV_HASHBITS)];
}

static struct hlist_head *dev_index_hash(struct net *net, int ifindex)
{
	return &net->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)];
}

static void dev_base_seq_inc(struct net *net)
{
	while (++net->dev_base_seq == 0)
		;
}

void list_netdevice(struct net_device *dev)
{
	struct net *net = dev_net(dev);

	ASSERT_RTNL();
	write_lock_bh(&dev_base_lock);
	list_add_tail_rcu(&dev->dev_list, &net->dev_base_head);
	hlist_add_head_rcu(&dev->name_hlist, dev_name_hash(net, dev->name));
	hlist_add_head_rcu(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
	write_unlock_bh(&dev_base_lock);
	dev_base_seq_inc(net);
}

void unlist_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	write_lock_bh(&dev_base_lock);
	list_del_rcu(&dev->dev_list);
	hlist_del_rcu(&dev->name_hlist);
	hlist_del_rcu(&dev->index_hlist);
	write_unlock_bh(&dev_base_lock);
	dev_base_seq_inc(dev_net(dev));
}

/* ---- lookups ---- */

struct net_device *__dev_get_by_name(struct net *net, const char *name)
{
	struct net_device *dev;

	hlist_for_each_entry(dev, dev_name_hash(net, name), name_hlist)
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_get_by_name);

struct net_device *dev_get_by_name_rcu(struct net *net, const char *name)
{
	struct net_device *dev;

	hlist_for_each_entry_rcu(dev, dev_name_hash(net, name), name_hlist)
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(dev_get_by_name_rcu);

struct net_device *dev_get_by_name(struct net *net, const char *name)
{
	struct net_device *dev;

	rcu_read_lock();
	dev = dev_get_by_name_rcu(net, name);
	if (dev)
		dev_hold(dev);
	rcu_read_unlock();
	return dev;
}
EXPORT_SYMBOL(dev_get_by_name);

struct net_device *__dev_get_by_index(struct net *net, int ifindex)
{
	struct net_device *dev;

	hlist_for_each_entry(dev, dev_index_hash(net, ifindex), index_hlist)
		if (dev->ifindex == ifindex)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_get_by_index);

struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex)
{
	struct net_device *dev;

	hlist_for_each_entry_rcu(dev, dev_index_hash(net, ifindex), index_hlist)
		if (dev->ifindex == ifindex)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(dev_get_by_index_rcu);

struct net_device *dev_get_by_index(struct net *net, int ifindex)
{
	struct net_device *dev;

	rcu_read_lock();
	dev = dev_get_by_index_rcu(net, ifindex);
	if (dev)
		dev_hold(dev);
	rcu_read_unlock();
	return dev;
}
EXPORT_SYMBOL(dev_get_by_index);

int netdev_get_name(struct net *net, char *name, int ifindex)
{
	struct net_device *dev;
	unsigned int seq;

	for (;;) {
		seq = read_seqcount_begin(&devnet_rename_seq);
		rcu_read_lock();
		dev = dev_get_by_index_rcu(net, ifindex);
		if (!dev) {
			rcu_read_unlock();
			return -ENODEV;
		}
		strcpy(name, dev->name);
		rcu_read_unlock();
		if (!read_seqcount_retry(&devnet_rename_seq, seq))
			return 0;
		yield();
	}
}

struct net_device *dev_getbyhwaddr_rcu(struct net *net, unsigned short type, const char *ha)
{
	struct net_device *dev;

	for_each_netdev_rcu(net, dev)
		if (dev->type == type && dev->dev_addr && !memcmp(dev->dev_addr, ha, dev->addr_len))
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(dev_getbyhwaddr_rcu);

struct net_device *__dev_getfirstbyhwtype(struct net *net, unsigned short type)
{
	struct net_device *dev;

	ASSERT_RTNL();
	for_each_netdev(net, dev)
		if (dev->type == type)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_getfirstbyhwtype);

struct net_device *dev_getfirstbyhwtype(struct net *net, unsigned short type)
{
	struct net_device *dev, *ret = nullptr;

	rcu_read_lock();
	for_each_netdev_rcu(net, dev)
		if (dev->type == type) {
			dev_hold(dev);
			ret = dev;
			break;
		}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(dev_getfirstbyhwtype);

struct net_device *__dev_get_by_flags(struct net *net, unsigned short if_flags,
				      unsigned short mask)
{
	struct net_device *dev;

	ASSERT_RTNL();
	for_each_netdev(net, dev)
		if (((dev->flags ^ if_flags) & mask) == 0)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_get_by_flags);

int netdev_refcnt_read(const struct net_device *dev)
{
	int *counters = dev->pcpu_refcnt;
	int i, refcnt = 0;

	for_each_possible_cpu(i)
		refcnt += *per_cpu_ptr(counters, i);
	return refcnt;
}
EXPORT_SYMBOL(netdev_refcnt_read);

/* ---- naming ---- */

bool dev_valid_name(const char *name)
{
	if (*name == '\0')
		return false;
	if (strnlen(name, IFNAMSIZ) == IFNAMSIZ)
		return false;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	while (*name) {
		if (*name == '/' || *name == ':' || isspace(*name))
			return false;
		name++;
	}
	return true;
}
EXPORT_SYMBOL(dev_valid_name);

#define NETDEV_MAX_UNITS (PAGE_SIZE * 8)

/* The name pattern is the format: dev_get_valid_name let through only
 * patterns with one "%d". */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

static int __dev_alloc_name(struct net *net, const char *name, char *buf)
{
	const char *p;
	const int max_netdevices = NETDEV_MAX_UNITS;
	unsigned long *inuse;
	struct net_device *d;
	int i = 0;

	p = strnchr(name, IFNAMSIZ - 1, '%');
	if (p) {
		/* One "%d" and no other conversion. */
		if (p[1] != 'd' || strchr(p + 2, '%'))
			return -EINVAL;

		inuse = (unsigned long *)get_zeroed_page(GFP_ATOMIC);
		if (!inuse)
			return -ENOMEM;

		for_each_netdev(net, d) {
			if (!sscanf(d->name, name, &i))
				continue;
			if (i < 0 || i >= max_netdevices)
				continue;
			/* eth1x must not reserve unit 1 of eth%d. */
			snprintf(buf, IFNAMSIZ, name, i);
			if (!strncmp(buf, d->name, IFNAMSIZ))
				set_bit(i, inuse);
		}
		i = find_first_zero_bit(inuse, max_netdevices);
		free_page((unsigned long)inuse);
	}

	if (buf != name)
		snprintf(buf, IFNAMSIZ, name, i);
	if (!__dev_get_by_name(net, buf))
		return i;
	/* Every unit taken, or a fixed name in use. */
	return -ENFILE;
}

#pragma GCC diagnostic pop

static int dev_alloc_name_ns(struct net *net, struct net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	int ret;

	ret = __dev_alloc_name(net, name, buf);
	if (ret >= 0)
		strscpy(dev->name, buf, IFNAMSIZ);
	return ret;
}

int dev_alloc_name(struct net_device *dev, const char *name)
{
	return dev_alloc_name_ns(dev_net(dev), dev, name);
}
EXPORT_SYMBOL(dev_alloc_name);

int dev_get_valid_name(struct net *net, struct net_device *dev, const char *name)
{
	if (!dev_valid_name(name))
		return -EINVAL;
	if (strchr(name, '%'))
		return dev_alloc_name_ns(net, dev, name);
	if (__dev_get_by_name(net, name))
		return -EEXIST;
	if (dev->name != name)
		strscpy(dev->name, name, IFNAMSIZ);
	return 0;
}
EXPORT_SYMBOL(dev_get_valid_name);

int dev_change_name(struct net_device *dev, const char *newname)
{
	unsigned char old_assign_type;
	char oldname[IFNAMSIZ];
	int err = 0, ret;
	struct net *net;

	ASSERT_RTNL();
	net = dev_net(dev);
	if (dev->flags & IFF_UP)
		return -EBUSY;

	raw_write_seqcount_begin(&devnet_rename_seq);
	if (strncmp(newname, dev->name, IFNAMSIZ) == 0) {
		raw_write_seqcount_end(&devnet_rename_seq);
		return 0;
	}

	memcpy(oldname, dev->name, IFNAMSIZ);
	err = dev_get_valid_name(net, dev, newname);
	if (err < 0) {
		raw_write_seqcount_end(&devnet_rename_seq);
		return err;
	}

	if (oldname[0] && !strchr(oldname, '%'))
		netdev_info(dev, "renamed from %s\n", oldname);

	old_assign_type = dev->name_assign_type;
	dev->name_assign_type = NET_NAME_RENAMED;

rollback:
	ret = device_rename(&dev->dev, dev->name);
	if (ret) {
		memcpy(dev->name, oldname, IFNAMSIZ);
		dev->name_assign_type = old_assign_type;
		raw_write_seqcount_end(&devnet_rename_seq);
		return ret;
	}
	raw_write_seqcount_end(&devnet_rename_seq);

	netdev_adjacent_rename_links(dev, oldname);

	write_lock_bh(&dev_base_lock);
	hlist_del_rcu(&dev->name_hlist);
	write_unlock_bh(&dev_base_lock);
	synchronize_rcu();
	write_lock_bh(&dev_base_lock);
	hlist_add_head_rcu(&dev->name_hlist, dev_name_hash(net, dev->name));
	write_unlock_bh(&dev_base_lock);

	ret = call_netdevice_notifiers(NETDEV_CHANGENAME, dev);
	ret = notifier_to_errno(ret);
	if (ret) {
		/* One rollback only. */
		if (err >= 0) {
			char cur[IFNAMSIZ];

			err = ret;
			raw_write_seqcount_begin(&devnet_rename_seq);
			memcpy(cur, dev->name, IFNAMSIZ);
			memcpy(dev->name, oldname, IFNAMSIZ);
			memcpy(oldname, cur, IFNAMSIZ);
			dev->name_assign_type = old_assign_type;
			old_assign_type = NET_NAME_RENAMED;
			goto rollback;
		}
		pr_err("%s: name change rollback failed: %d\n", dev->name, ret);
	}
	return err;
}

/* ---- messages ---- */

const char *netdev_name(const struct net_device *dev)
{
	if (!dev->name[0] || strchr(dev->name, '%'))
		return "(unnamed net_device)";
	return dev->name;
}

const char *netdev_reg_state(const struct net_device *dev)
{
	static bool warned;

	switch (dev->reg_state) {
	case NETREG_UNINITIALIZED: return " (uninitialized)";
	case NETREG_REGISTERED: return "";
	case NETREG_UNREGISTERING: return " (unregistering)";
	case NETREG_UNREGISTERED: return " (unregistered)";
	case NETREG_RELEASED: return " (released)";
	case NETREG_DUMMY: return " (dummy)";
	}
	if (!warned) {
		warned = true;
		WARN(1, "%s: unknown reg_state %d\n", dev->name, dev->reg_state);
	}
	return " (unknown)";
}

const char *netdev_drivername(const struct net_device *dev)
{
	const struct device *parent = dev->dev.parent;

	if (!parent)
		return "";
	if (parent->driver && parent->driver->name)
		return parent->driver->name;
	return "";
}

static void __netdev_printk(const char *level, const struct net_device *dev, struct va_format *vaf)
{
	if (dev && dev->dev.parent) {
		dev_printk_emit(level[1] - '0', dev->dev.parent, "%s %s %s%s: %pV",
				dev_driver_string(dev->dev.parent), dev_name(dev->dev.parent),
				netdev_name(dev), netdev_reg_state(dev), vaf);
	} else if (dev) {
		printk("%s%s%s: %pV", level, netdev_name(dev), netdev_reg_state(dev), vaf);
	} else {
		printk("%s(NULL net_device): %pV", level, vaf);
	}
}

void netdev_printk(const char *level, const struct net_device *dev, const char *format, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, format);
	vaf.fmt = format;
	vaf.va = &args;
	__netdev_printk(level, dev, &vaf);
	va_end(args);
}
EXPORT_SYMBOL(netdev_printk);

#define define_netdev_printk_level(func, level)                               \
	void func(const struct net_device *dev, const char *fmt, ...)          \
	{                                                                      \
		struct va_format vaf;                                          \
		va_list args;                                                  \
		va_start(args, fmt);                                           \
		vaf.fmt = fmt;                                                 \
		vaf.va = &args;                                                \
		__netdev_printk(level, dev, &vaf);                             \
		va_end(args);                                                  \
	}                                                                      \
	EXPORT_SYMBOL(func);

define_netdev_printk_level(netdev_emerg, KERN_EMERG)
define_netdev_printk_level(netdev_alert, KERN_ALERT)
define_netdev_printk_level(netdev_crit, KERN_CRIT)
define_netdev_printk_level(netdev_err, KERN_ERR)
define_netdev_printk_level(netdev_warn, KERN_WARNING)
define_netdev_printk_level(netdev_notice, KERN_NOTICE)
define_netdev_printk_level(netdev_info, KERN_INFO)

void netdev_warn_on(const struct net_device *dev, const char *file, const char *format, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, format);
	vaf.fmt = format;
	vaf.va = &args;
	warn_slowpath_fmt(file, 0, "netdevice: %s%s\n%pV", netdev_name(dev), netdev_reg_state(dev),
			  &vaf);
	va_end(args);
}

/* ---- allocation ---- */

static void *netdev_zalloc(size_t size)
{
	void *p = kzalloc(size, GFP_KERNEL | __GFP_NOWARN | __GFP_REPEAT);

	return p ? p : vzalloc(size);
}

static int netif_alloc_netdev_queues(struct net_device *dev)
{
	unsigned int count = dev->num_tx_queues;

	if (count < 1 || count > 0xffff)
		return -EINVAL;
	dev->_tx = (struct netdev_queue *)netdev_zalloc(count * sizeof(struct netdev_queue));
	if (!dev->_tx)
		return -ENOMEM;
	for (unsigned int i = 0; i < count; i++) {
		struct netdev_queue *q = &dev->_tx[i];

		spin_lock_init(&q->_xmit_lock);
		q->xmit_lock_owner = -1;
		q->dev = dev;
		q->numa_node = -1;
		dql_init(&q->dql, HZ);
	}
	spin_lock_init(&dev->tx_global_lock);
	return 0;
}

static int netif_alloc_rx_queues(struct net_device *dev)
{
	unsigned int count = dev->num_rx_queues;

	dev->_rx = (struct netdev_rx_queue *)netdev_zalloc(count * sizeof(struct netdev_rx_queue));
	if (!dev->_rx)
		return -ENOMEM;
	for (unsigned int i = 0; i < count; i++)
		dev->_rx[i].dev = dev;
	return 0;
}

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs,
				    unsigned int rxqs)
{
	struct net_device *dev;
	size_t alloc_size;
	char *p;

	BUG_ON(strlen(name) >= sizeof(dev->name));
	if (txqs < 1) {
		pr_err("alloc_netdev: Unable to allocate device with zero queues\n");
		return nullptr;
	}
	if (rxqs < 1) {
		pr_err("alloc_netdev: Unable to allocate device with zero RX queues\n");
		return nullptr;
	}

	alloc_size = sizeof(struct net_device);
	if (sizeof_priv)
		alloc_size = ALIGN(alloc_size, NETDEV_ALIGN) + sizeof_priv;
	alloc_size += NETDEV_ALIGN - 1;

	p = (char *)netdev_zalloc(alloc_size);
	if (!p)
		return nullptr;
	dev = (struct net_device *)PTR_ALIGN(p, NETDEV_ALIGN);
	dev->padded = (unsigned short)((char *)dev - p);

	dev->pcpu_refcnt = alloc_percpu(int);
	if (!dev->pcpu_refcnt)
		goto free_dev;
	if (dev_addr_init(dev))
		goto free_pcpu;
	dev_mc_init(dev);
	dev_uc_init(dev);

	dev_net_set(dev, &init_net);
	dev->gso_max_size = 65536;
	dev->gso_max_segs = 65535;
	INIT_LIST_HEAD(&dev->napi_list);
	INIT_LIST_HEAD(&dev->unreg_list);
	INIT_LIST_HEAD(&dev->close_list);
	INIT_LIST_HEAD(&dev->link_watch_list);
	INIT_LIST_HEAD(&dev->todo_list);
	INIT_LIST_HEAD(&dev->adj_list.upper);
	INIT_LIST_HEAD(&dev->adj_list.lower);
	INIT_LIST_HEAD(&dev->all_adj_list.upper);
	INIT_LIST_HEAD(&dev->all_adj_list.lower);
	INIT_LIST_HEAD(&dev->ptype_all);
	INIT_LIST_HEAD(&dev->ptype_specific);
	for (auto &h : dev->qdisc_hash)
		INIT_HLIST_HEAD(&h);
	dev->priv_flags = IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM;
	spin_lock_init(&dev->addr_list_lock);
	setup(dev);

	if (!dev->tx_queue_len) {
		dev->priv_flags |= IFF_NO_QUEUE;
		dev->tx_queue_len = 1;
	}

	dev->num_tx_queues = txqs;
	dev->real_num_tx_queues = txqs;
	if (netif_alloc_netdev_queues(dev))
		goto free_all;
	dev->num_rx_queues = rxqs;
	dev->real_num_rx_queues = rxqs;
	if (netif_alloc_rx_queues(dev))
		goto free_all;

	strcpy(dev->name, name);
	dev->name_assign_type = name_assign_type;
	dev->group = 0;
	if (!dev->ethtool_ops)
		dev->ethtool_ops = &default_ethtool_ops;
	dev->nf_hooks_ingress = nullptr;
	return dev;

free_all:
	free_netdev(dev);
	return nullptr;

free_pcpu:
	free_percpu(dev->pcpu_refcnt);
free_dev:
	netdev_freemem(dev);
	return nullptr;
}
EXPORT_SYMBOL(alloc_netdev_mqs);

void netdev_freemem(struct net_device *dev)
{
	kvfree((char *)dev - dev->padded);
}

void free_netdev(struct net_device *dev)
{
	struct napi_struct *p, *n;

	kvfree(dev->_tx);
	dev->_tx = nullptr;
	kvfree(dev->_rx);
	dev->_rx = nullptr;
	kfree(rcu_dereference_protected(dev->ingress_queue, 1));
	RCU_INIT_POINTER(dev->ingress_queue, nullptr);

	dev_addr_flush(dev);

	list_for_each_entry_safe(p, n, &dev->napi_list, dev_list)
		netif_napi_del(p);

	free_percpu(dev->pcpu_refcnt);
	dev->pcpu_refcnt = nullptr;

	/* Never registered: nothing else refers to it. */
	if (dev->reg_state == NETREG_UNINITIALIZED) {
		netdev_freemem(dev);
		return;
	}

	BUG_ON(dev->reg_state != NETREG_UNREGISTERED);
	dev->reg_state = NETREG_RELEASED;
	/* The device object's release frees the memory. */
	put_device(&dev->dev);
}
EXPORT_SYMBOL(free_netdev);

int init_dummy_netdev(struct net_device *dev)
{
	memset(dev, 0, sizeof(struct net_device));
	dev->reg_state = NETREG_DUMMY;
	INIT_LIST_HEAD(&dev->napi_list);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
	return 0;
}
EXPORT_SYMBOL(init_dummy_netdev);

void netdev_set_default_ethtool_ops(struct net_device *dev, const struct ethtool_ops *ops)
{
	if (dev->ethtool_ops == &default_ethtool_ops)
		dev->ethtool_ops = ops;
}
EXPORT_SYMBOL(netdev_set_default_ethtool_ops);

/* ---- the notifier chain ---- */

int call_netdevice_notifiers_info(unsigned long val, struct net_device *dev,
				  struct netdev_notifier_info *info)
{
	ASSERT_RTNL();
	info->dev = dev;
	return raw_notifier_call_chain(&netdev_chain, val, info);
}
EXPORT_SYMBOL(call_netdevice_notifiers_info);

int call_netdevice_notifiers(unsigned long val, struct net_device *dev)
{
	struct netdev_notifier_info info;

	return call_netdevice_notifiers_info(val, dev, &info);
}
EXPORT_SYMBOL(call_netdevice_notifiers);

static int call_netdevice_notifier(struct notifier_block *nb, unsigned long val,
				   struct net_device *dev)
{
	struct netdev_notifier_info info = { dev };

	return nb->notifier_call(nb, val, &info);
}

int register_netdevice_notifier(struct notifier_block *nb)
{
	struct net_device *dev, *last;
	struct net *net;
	int err;

	rtnl_lock();
	err = raw_notifier_chain_register(&netdev_chain, nb);
	if (err)
		goto unlock;
	if (dev_boot_phase)
		goto unlock;
	list_for_each_entry(net, &net_namespace_list, list) {
		for_each_netdev(net, dev) {
			err = notifier_to_errno(call_netdevice_notifier(nb, NETDEV_REGISTER, dev));
			if (err)
				goto rollback;
			if (!(dev->flags & IFF_UP))
				continue;
			call_netdevice_notifier(nb, NETDEV_UP, dev);
		}
	}
unlock:
	rtnl_unlock();
	return err;

rollback:
	last = dev;
	list_for_each_entry(net, &net_namespace_list, list) {
		for_each_netdev(net, dev) {
			if (dev == last)
				goto outroll;
			if (dev->flags & IFF_UP) {
				call_netdevice_notifier(nb, NETDEV_GOING_DOWN, dev);
				call_netdevice_notifier(nb, NETDEV_DOWN, dev);
			}
			call_netdevice_notifier(nb, NETDEV_UNREGISTER, dev);
		}
	}
outroll:
	raw_notifier_chain_unregister(&netdev_chain, nb);
	goto unlock;
}
EXPORT_SYMBOL(register_netdevice_notifier);

int unregister_netdevice_notifier(struct notifier_block *nb)
{
	struct net_device *dev;
	struct net *net;
	int err;

	rtnl_lock();
	err = raw_notifier_chain_unregister(&netdev_chain, nb);
	if (err)
		goto unlock;
	list_for_each_entry(net, &net_namespace_list, list) {
		for_each_netdev(net, dev) {
			if (dev->flags & IFF_UP) {
				call_netdevice_notifier(nb, NETDEV_GOING_DOWN, dev);
				call_netdevice_notifier(nb, NETDEV_DOWN, dev);
			}
			call_netdevice_notifier(nb, NETDEV_UNREGISTER, dev);
		}
	}
unlock:
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(unregister_netdevice_notifier);

void synchronize_net(void)
{
	if (rtnl_is_locked())
		synchronize_rcu_expedited();
	else
		synchronize_rcu();
}
EXPORT_SYMBOL(synchronize_net);

/* ---- registration ---- */

int dev_new_index(struct net *net)
{
	int ifindex = net->ifindex;

	for (;;) {
		if (++ifindex <= 0)
			ifindex = 1;
		if (!__dev_get_by_index(net, ifindex))
			return net->ifindex = ifindex;
	}
}

int register_netdevice(struct net_device *dev)
{
	struct net *net = dev_net(dev);
	int ret;

	BUG_ON(dev_boot_phase);
	ASSERT_RTNL();
	BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);
	BUG_ON(!net);

	spin_lock_init(&dev->addr_list_lock);

	ret = dev_get_valid_name(net, dev, dev->name);
	if (ret < 0)
		goto out;

	if (dev->netdev_ops->ndo_init) {
		ret = dev->netdev_ops->ndo_init(dev);
		if (ret) {
			if (ret > 0)
				ret = -EIO;
			goto out;
		}
	}

	if (((dev->hw_features | dev->features) & NETIF_F_HW_VLAN_CTAG_FILTER) &&
	    (!dev->netdev_ops->ndo_vlan_rx_add_vid || !dev->netdev_ops->ndo_vlan_rx_kill_vid)) {
		netdev_warn_on(dev, __FILE__, "Buggy VLAN acceleration in driver!\n");
		ret = -EINVAL;
		goto err_uninit;
	}

	ret = -EBUSY;
	if (!dev->ifindex)
		dev->ifindex = dev_new_index(net);
	else if (__dev_get_by_index(net, dev->ifindex))
		goto err_uninit;

	dev->hw_features |= NETIF_F_SOFT_FEATURES;
	dev->features |= NETIF_F_SOFT_FEATURES;
	dev->wanted_features = dev->features & dev->hw_features;
	if (!(dev->flags & IFF_LOOPBACK))
		dev->hw_features |= NETIF_F_NOCACHE_COPY;
	if (dev->hw_features & NETIF_F_TSO)
		dev->hw_features |= NETIF_F_TSO_MANGLEID;
	if (dev->vlan_features & NETIF_F_TSO)
		dev->vlan_features |= NETIF_F_TSO_MANGLEID;
	if (dev->mpls_features & NETIF_F_TSO)
		dev->mpls_features |= NETIF_F_TSO_MANGLEID;
	if (dev->hw_enc_features & NETIF_F_TSO)
		dev->hw_enc_features |= NETIF_F_TSO_MANGLEID;
	dev->vlan_features |= NETIF_F_HIGHDMA;
	dev->hw_enc_features |= NETIF_F_SG | NETIF_F_GSO_PARTIAL;
	dev->mpls_features |= NETIF_F_SG;

	ret = call_netdevice_notifiers(NETDEV_POST_INIT, dev);
	ret = notifier_to_errno(ret);
	if (ret)
		goto err_uninit;

	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;
	dev->reg_state = NETREG_REGISTERED;

	__netdev_update_features(dev);

	set_bit(__LINK_STATE_PRESENT, &dev->state);
	linkwatch_init_dev(dev);
	dev_init_scheduler(dev);
	dev_hold(dev);
	list_netdevice(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);

	if (dev->addr_assign_type == NET_ADDR_PERM)
		memcpy(dev->perm_addr, dev->dev_addr, dev->addr_len);

	ret = call_netdevice_notifiers(NETDEV_REGISTER, dev);
	ret = notifier_to_errno(ret);
	if (ret) {
		rollback_registered(dev);
		dev->reg_state = NETREG_UNREGISTERED;
	}

	if (!dev->rtnl_link_ops || dev->rtnl_link_state == RTNL_LINK_INITIALIZED)
		rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U, GFP_KERNEL);
out:
	return ret;

err_uninit:
	if (dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	goto out;
}
EXPORT_SYMBOL(register_netdevice);

int register_netdev(struct net_device *dev)
{
	int err;

	rtnl_lock();
	err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(register_netdev);

/* The per-CPU items that flush the receive backlogs of a dying batch. */
static DEFINE_PER_CPU(struct work_struct, flush_works);

static void flush_backlog_work(struct work_struct *work)
{
	flush_backlog(nullptr);
}

/* High priority like the system's own queue, but usable under memory
 * reclaim: namespace teardown, which runs on such a queue, waits for it. */
static struct workqueue_struct *flush_backlog_wq;

static void flush_all_backlogs(void)
{
	unsigned int cpu;

	get_online_cpus();
	for_each_online_cpu(cpu)
		queue_work_on(cpu, flush_backlog_wq, per_cpu_ptr(&flush_works, cpu));
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(&flush_works, cpu));
	put_online_cpus();
}

void rollback_registered_many(struct list_head *head)
{
	struct net_device *dev, *tmp;
	LIST_HEAD(close_head);

	BUG_ON(dev_boot_phase);
	ASSERT_RTNL();

	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		if (dev->reg_state == NETREG_UNINITIALIZED) {
			pr_debug("unregister_netdevice: device %s/%p never was registered\n",
				 dev->name, dev);
			WARN_ON(1);
			list_del(&dev->unreg_list);
			continue;
		}
		dev->dismantle = true;
		BUG_ON(dev->reg_state != NETREG_REGISTERED);
	}

	list_for_each_entry(dev, head, unreg_list)
		list_add_tail(&dev->close_list, &close_head);
	dev_close_many(&close_head, true);

	list_for_each_entry(dev, head, unreg_list) {
		unlist_netdevice(dev);
		dev->reg_state = NETREG_UNREGISTERING;
	}
	flush_all_backlogs();
	synchronize_net();

	list_for_each_entry(dev, head, unreg_list) {
		struct sk_buff *skb = nullptr;

		dev_shutdown(dev);
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
		/* The announcement is written while the driver can still
		 * report on the device, and sent once it has let go. */
		if (!dev->rtnl_link_ops || dev->rtnl_link_state == RTNL_LINK_INITIALIZED)
			skb = rtmsg_ifinfo_build_skb(RTM_DELLINK, dev, ~0U, GFP_KERNEL);
		dev_uc_flush(dev);
		dev_mc_flush(dev);
		if (dev->netdev_ops->ndo_uninit)
			dev->netdev_ops->ndo_uninit(dev);
		if (skb)
			rtmsg_ifinfo_send(skb, dev, GFP_KERNEL);
		WARN_ON(netdev_has_any_upper_dev(dev));
		netdev_unregister_kobject(dev);
		netif_reset_xps_queues_gt(dev, 0);
	}

	synchronize_net();
	list_for_each_entry(dev, head, unreg_list)
		dev_put(dev);
}

void rollback_registered(struct net_device *dev)
{
	LIST_HEAD(single);

	list_add(&dev->unreg_list, &single);
	rollback_registered_many(&single);
	list_del(&single);
}

void net_set_todo(struct net_device *dev)
{
	list_add_tail(&dev->todo_list, &net_todo_list);
	dev_net(dev)->dev_unreg_count++;
}

void unregister_netdevice_queue(struct net_device *dev, struct list_head *head)
{
	ASSERT_RTNL();
	if (head) {
		list_move_tail(&dev->unreg_list, head);
	} else {
		rollback_registered(dev);
		net_set_todo(dev);
	}
}
EXPORT_SYMBOL(unregister_netdevice_queue);

void unregister_netdevice_many(struct list_head *head)
{
	struct net_device *dev;

	if (!list_empty(head)) {
		rollback_registered_many(head);
		list_for_each_entry(dev, head, unreg_list)
			net_set_todo(dev);
		list_del(head);
	}
}
EXPORT_SYMBOL(unregister_netdevice_many);

void unregister_netdev(struct net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}
EXPORT_SYMBOL(unregister_netdev);

/* Waits, without limit, for the last reference; every second the
 * holders are asked again to let go, every ten the wait is reported. */
static void netdev_wait_allrefs(struct net_device *dev)
{
	unsigned long rebroadcast_time, warning_time;
	int refcnt;

	linkwatch_forget_dev(dev);

	rebroadcast_time = warning_time = jiffies;
	refcnt = netdev_refcnt_read(dev);

	while (refcnt != 0) {
		if (time_after(jiffies, rebroadcast_time + 1 * HZ)) {
			rtnl_lock();
			call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
			__rtnl_unlock();
			rcu_barrier();
			rtnl_lock();
			call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
			if (test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
				linkwatch_run_queue();
			__rtnl_unlock();
			rebroadcast_time = jiffies;
		}

		msleep(250);
		refcnt = netdev_refcnt_read(dev);

		if (time_after(jiffies, warning_time + 10 * HZ)) {
			pr_emerg("unregister_netdevice: waiting for %s to become free. Usage count = %d\n",
				 dev->name, refcnt);
			warning_time = jiffies;
		}
	}
}

void netdev_run_todo(void)
{
	struct list_head list;

	list_replace_init(&net_todo_list, &list);
	__rtnl_unlock();

	if (!list_empty(&list))
		rcu_barrier();

	while (!list_empty(&list)) {
		struct net_device *dev = list_first_entry(&list, struct net_device, todo_list);

		list_del(&dev->todo_list);

		rtnl_lock();
		call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
		__rtnl_unlock();

		if (unlikely(dev->reg_state != NETREG_UNREGISTERING)) {
			pr_err("network todo '%s' but state %d\n", dev->name, dev->reg_state);
			dump_stack();
			continue;
		}

		dev->reg_state = NETREG_UNREGISTERED;
		netdev_wait_allrefs(dev);

		BUG_ON(netdev_refcnt_read(dev));
		BUG_ON(!list_empty(&dev->ptype_all));
		BUG_ON(!list_empty(&dev->ptype_specific));
		WARN_ON(dev->ip_ptr);
		WARN_ON(dev->ip6_ptr);
		WARN_ON(dev->dn_ptr);

		if (dev->destructor)
			dev->destructor(dev);

		rtnl_lock();
		dev_net(dev)->dev_unreg_count--;
		__rtnl_unlock();
		wake_up(&netdev_unregistering_wq);

		kobject_put(&dev->dev.kobj);
	}
}

/* ---- start-up ---- */

int net_dev_init(void)
{
	unsigned int cpu;
	int rc;

	BUG_ON(!dev_boot_phase);
	for_each_possible_cpu(cpu)
		INIT_WORK(per_cpu_ptr(&flush_works, cpu), flush_backlog_work);
	flush_backlog_wq = alloc_workqueue("flush_backlog", WQ_HIGHPRI | WQ_MEM_RECLAIM, 0);
	if (!flush_backlog_wq)
		return -ENOMEM;
	rc = netdev_kobject_init();
	if (rc)
		return rc;
	softnet_init();
	rc = dev_proc_init();
	if (rc)
		return rc;
	dst_subsys_init();
	dev_boot_phase = 0;
	/* The namespace operations register lo, which needs the device
	 * layer up. */
	return netdev_ns_init();
}
subsys_initcall(net_dev_init);

KOVRA_END_DECLS
