/* Hardware address lists: a device's own addresses and the unicast and
 * multicast addresses its receive filter must accept, reference counted,
 * and their synchronisation into a lower device or into the hardware. */
#include <kovra/netdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>
#include <kovra/rculist.h>

KOVRA_BEGIN_DECLS

static void ha_rcu_free(struct rcu_head *head)
{
	kfree(container_of(head, struct netdev_hw_addr, rcu_head));
}

/* ---- list primitives ---- */

int __hw_addr_create_ex(struct netdev_hw_addr_list *list, const unsigned char *addr,
			int addr_len, unsigned char addr_type, bool global, bool sync)
{
	struct netdev_hw_addr *ha;

	/* Callers hold a spin lock: no sleeping. */
	ha = (struct netdev_hw_addr *)kmalloc(sizeof(*ha), GFP_ATOMIC);
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, addr_len);
	ha->type = addr_type;
	ha->refcount = 1;
	ha->global_use = global;
	ha->synced = sync ? 1 : 0;
	ha->sync_cnt = 0;
	list_add_tail_rcu(&ha->list, &list->list);
	list->count++;
	return 0;
}

int __hw_addr_add_ex(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		     unsigned char addr_type, bool global, bool sync, int sync_count)
{
	struct netdev_hw_addr *ha;

	if (addr_len > MAX_ADDR_LEN)
		return -EINVAL;

	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && ha->type == addr_type) {
			if (global) {
				/* One global reference at most. */
				if (ha->global_use)
					return 0;
				ha->global_use = true;
			}
			if (sync) {
				if (ha->synced && sync_count)
					return -EEXIST;
				ha->synced++;
			}
			ha->refcount++;
			return 0;
		}
	}
	return __hw_addr_create_ex(list, addr, addr_len, addr_type, global, sync);
}

static int __hw_addr_add(struct netdev_hw_addr_list *list, const unsigned char *addr,
			 int addr_len, unsigned char addr_type)
{
	return __hw_addr_add_ex(list, addr, addr_len, addr_type, false, false, 0);
}

int __hw_addr_del_entry(struct netdev_hw_addr_list *list, struct netdev_hw_addr *ha,
			bool global, bool sync)
{
	if (global && !ha->global_use)
		return -ENOENT;
	if (sync && !ha->synced)
		return -ENOENT;
	if (global)
		ha->global_use = false;
	if (sync)
		ha->synced--;
	if (--ha->refcount)
		return 0;
	list_del_rcu(&ha->list);
	call_rcu(&ha->rcu_head, ha_rcu_free);
	list->count--;
	return 0;
}

int __hw_addr_del_ex(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		     unsigned char addr_type, bool global, bool sync)
{
	struct netdev_hw_addr *ha;

	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && (ha->type == addr_type || !addr_type))
			return __hw_addr_del_entry(list, ha, global, sync);
	}
	return -ENOENT;
}

static int __hw_addr_del(struct netdev_hw_addr_list *list, const unsigned char *addr,
			 int addr_len, unsigned char addr_type)
{
	return __hw_addr_del_ex(list, addr, addr_len, addr_type, false, false);
}

static int __hw_addr_sync_one(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr *ha,
			      int addr_len)
{
	int err;

	err = __hw_addr_add_ex(to_list, ha->addr, addr_len, ha->type, false, true, ha->sync_cnt);
	if (err && err != -EEXIST)
		return err;
	if (!err) {
		ha->sync_cnt++;
		ha->refcount++;
	}
	return 0;
}

static void __hw_addr_unsync_one(struct netdev_hw_addr_list *to_list,
				 struct netdev_hw_addr_list *from_list, struct netdev_hw_addr *ha,
				 int addr_len)
{
	int err;

	err = __hw_addr_del_ex(to_list, ha->addr, addr_len, ha->type, false, true);
	if (err)
		return;
	ha->sync_cnt--;
	/* The reference the synchronisation held. */
	__hw_addr_del_entry(from_list, ha, false, false);
}

int __hw_addr_sync_multiple(struct netdev_hw_addr_list *to_list,
			    struct netdev_hw_addr_list *from_list, int addr_len)
{
	struct netdev_hw_addr *ha, *tmp;
	int err = 0;

	list_for_each_entry_safe(ha, tmp, &from_list->list, list) {
		if (ha->sync_cnt == ha->refcount) {
			__hw_addr_unsync_one(to_list, from_list, ha, addr_len);
		} else {
			err = __hw_addr_sync_one(to_list, ha, addr_len);
			if (err)
				break;
		}
	}
	return err;
}
EXPORT_SYMBOL(__hw_addr_sync_multiple);

int __hw_addr_sync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
		   int addr_len)
{
	struct netdev_hw_addr *ha, *tmp;
	int err = 0;

	list_for_each_entry_safe(ha, tmp, &from_list->list, list) {
		if (!ha->sync_cnt) {
			err = __hw_addr_sync_one(to_list, ha, addr_len);
			if (err)
				break;
		} else if (ha->refcount == 1) {
			__hw_addr_unsync_one(to_list, from_list, ha, addr_len);
		}
	}
	return err;
}
EXPORT_SYMBOL(__hw_addr_sync);

void __hw_addr_unsync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
		      int addr_len)
{
	struct netdev_hw_addr *ha, *tmp;

	list_for_each_entry_safe(ha, tmp, &from_list->list, list)
		if (ha->sync_cnt)
			__hw_addr_unsync_one(to_list, from_list, ha, addr_len);
}
EXPORT_SYMBOL(__hw_addr_unsync);

int __hw_addr_sync_dev(struct netdev_hw_addr_list *list, struct net_device *dev,
		       int (*sync)(struct net_device *, const unsigned char *),
		       int (*unsync)(struct net_device *, const unsigned char *))
{
	struct netdev_hw_addr *ha, *tmp;
	int err;

	/* Entries only the hardware still holds. */
	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		if (!ha->sync_cnt || ha->refcount != 1)
			continue;
		if (unsync && unsync(dev, ha->addr))
			continue;
		ha->sync_cnt--;
		__hw_addr_del_entry(list, ha, false, false);
	}

	/* Entries the hardware does not hold yet. */
	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		if (ha->sync_cnt)
			continue;
		err = sync(dev, ha->addr);
		if (err)
			return err;
		ha->sync_cnt++;
		ha->refcount++;
	}
	return 0;
}
EXPORT_SYMBOL(__hw_addr_sync_dev);

void __hw_addr_unsync_dev(struct netdev_hw_addr_list *list, struct net_device *dev,
			  int (*unsync)(struct net_device *, const unsigned char *))
{
	struct netdev_hw_addr *ha, *tmp;

	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		if (!ha->sync_cnt)
			continue;
		if (unsync && unsync(dev, ha->addr))
			continue;
		ha->sync_cnt--;
		__hw_addr_del_entry(list, ha, false, false);
	}
}
EXPORT_SYMBOL(__hw_addr_unsync_dev);

void __hw_addr_flush(struct netdev_hw_addr_list *list)
{
	struct netdev_hw_addr *ha, *tmp;

	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		list_del_rcu(&ha->list);
		call_rcu(&ha->rcu_head, ha_rcu_free);
	}
	list->count = 0;
}

void __hw_addr_init(struct netdev_hw_addr_list *list)
{
	INIT_LIST_HEAD(&list->list);
	list->count = 0;
}
EXPORT_SYMBOL(__hw_addr_init);

/* ---- the device's own addresses ---- */

void dev_addr_flush(struct net_device *dev)
{
	__hw_addr_flush(&dev->dev_addrs);
	dev->dev_addr = nullptr;
}
EXPORT_SYMBOL(dev_addr_flush);

int dev_addr_init(struct net_device *dev)
{
	unsigned char addr[MAX_ADDR_LEN];
	struct netdev_hw_addr *ha;
	int err;

	__hw_addr_init(&dev->dev_addrs);
	memset(addr, 0, sizeof(addr));
	err = __hw_addr_add(&dev->dev_addrs, addr, sizeof(addr), NETDEV_HW_ADDR_T_LAN);
	if (!err) {
		ha = list_first_entry(&dev->dev_addrs.list, struct netdev_hw_addr, list);
		dev->dev_addr = ha->addr;
	}
	return err;
}
EXPORT_SYMBOL(dev_addr_init);

int dev_addr_add(struct net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	int err;

	ASSERT_RTNL();
	err = __hw_addr_add(&dev->dev_addrs, addr, dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}
EXPORT_SYMBOL(dev_addr_add);

int dev_addr_del(struct net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	struct netdev_hw_addr *ha;
	int err;

	ASSERT_RTNL();
	/* dev_addr points into the primary entry: it stays. */
	ha = list_first_entry(&dev->dev_addrs.list, struct netdev_hw_addr, list);
	if (!memcmp(ha->addr, addr, dev->addr_len) && (ha->type == addr_type || !addr_type) &&
	    ha->refcount == 1)
		return -ENOENT;
	err = __hw_addr_del(&dev->dev_addrs, addr, dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}
EXPORT_SYMBOL(dev_addr_del);

/* ---- receive lists ---- */

static int dev_addr_add_excl(struct net_device *dev, struct netdev_hw_addr_list *list,
			     const unsigned char *addr, unsigned char type)
{
	struct netdev_hw_addr *ha;
	int err;

	spin_lock_bh(&dev->addr_list_lock);
	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, dev->addr_len) && ha->type == type) {
			err = -EEXIST;
			goto out;
		}
	}
	err = __hw_addr_create_ex(list, addr, dev->addr_len, type, true, false);
	if (!err)
		__dev_set_rx_mode(dev);
out:
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

static int dev_list_add(struct net_device *dev, struct netdev_hw_addr_list *list,
			const unsigned char *addr, unsigned char type, bool global)
{
	int err;

	spin_lock_bh(&dev->addr_list_lock);
	err = __hw_addr_add_ex(list, addr, dev->addr_len, type, global, false, 0);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

static int dev_list_del(struct net_device *dev, struct netdev_hw_addr_list *list,
			const unsigned char *addr, unsigned char type, bool global)
{
	int err;

	spin_lock_bh(&dev->addr_list_lock);
	err = __hw_addr_del_ex(list, addr, dev->addr_len, type, global, false);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_uc_add_excl(struct net_device *dev, const unsigned char *addr)
{
	return dev_addr_add_excl(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST);
}
EXPORT_SYMBOL(dev_uc_add_excl);

int dev_uc_add(struct net_device *dev, const unsigned char *addr)
{
	return dev_list_add(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}
EXPORT_SYMBOL(dev_uc_add);

int dev_uc_del(struct net_device *dev, const unsigned char *addr)
{
	return dev_list_del(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}
EXPORT_SYMBOL(dev_uc_del);

int dev_mc_add_excl(struct net_device *dev, const unsigned char *addr)
{
	return dev_addr_add_excl(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST);
}
EXPORT_SYMBOL(dev_mc_add_excl);

static int __dev_mc_add(struct net_device *dev, const unsigned char *addr, bool global)
{
	return dev_list_add(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, global);
}

int dev_mc_add(struct net_device *dev, const unsigned char *addr)
{
	return __dev_mc_add(dev, addr, false);
}
EXPORT_SYMBOL(dev_mc_add);

int dev_mc_add_global(struct net_device *dev, const unsigned char *addr)
{
	return __dev_mc_add(dev, addr, true);
}
EXPORT_SYMBOL(dev_mc_add_global);

static int __dev_mc_del(struct net_device *dev, const unsigned char *addr, bool global)
{
	return dev_list_del(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, global);
}

int dev_mc_del(struct net_device *dev, const unsigned char *addr)
{
	return __dev_mc_del(dev, addr, false);
}
EXPORT_SYMBOL(dev_mc_del);

int dev_mc_del_global(struct net_device *dev, const unsigned char *addr)
{
	return __dev_mc_del(dev, addr, true);
}
EXPORT_SYMBOL(dev_mc_del_global);

/* The source's lock is held by its caller (the source's receive-mode
 * callback); the target's nests inside it. */
static void lock_target(struct net_device *to) __no_thread_safety_analysis
{
	int subclass = 0;

	if (to->netdev_ops && to->netdev_ops->ndo_get_lock_subclass)
		subclass = to->netdev_ops->ndo_get_lock_subclass(to);
	(void)subclass;
	spin_lock(&to->addr_list_lock);
}

static int dev_list_sync(struct net_device *to, struct net_device *from,
			 struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
			 bool multiple) __no_thread_safety_analysis
{
	int err;

	if (to->addr_len != from->addr_len)
		return -EINVAL;
	lock_target(to);
	err = multiple ? __hw_addr_sync_multiple(to_list, from_list, to->addr_len)
		       : __hw_addr_sync(to_list, from_list, to->addr_len);
	if (!err)
		__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	return err;
}

static void dev_list_unsync(struct net_device *to, struct net_device *from,
			    struct netdev_hw_addr_list *to_list,
			    struct netdev_hw_addr_list *from_list) __no_thread_safety_analysis
{
	if (to->addr_len != from->addr_len)
		return;
	spin_lock_bh(&from->addr_list_lock);
	lock_target(to);
	__hw_addr_unsync(to_list, from_list, to->addr_len);
	__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	spin_unlock_bh(&from->addr_list_lock);
}

int dev_uc_sync(struct net_device *to, struct net_device *from)
{
	return dev_list_sync(to, from, &to->uc, &from->uc, false);
}
EXPORT_SYMBOL(dev_uc_sync);

int dev_uc_sync_multiple(struct net_device *to, struct net_device *from)
{
	return dev_list_sync(to, from, &to->uc, &from->uc, true);
}
EXPORT_SYMBOL(dev_uc_sync_multiple);

void dev_uc_unsync(struct net_device *to, struct net_device *from)
{
	dev_list_unsync(to, from, &to->uc, &from->uc);
}
EXPORT_SYMBOL(dev_uc_unsync);

int dev_mc_sync(struct net_device *to, struct net_device *from)
{
	return dev_list_sync(to, from, &to->mc, &from->mc, false);
}
EXPORT_SYMBOL(dev_mc_sync);

int dev_mc_sync_multiple(struct net_device *to, struct net_device *from)
{
	return dev_list_sync(to, from, &to->mc, &from->mc, true);
}
EXPORT_SYMBOL(dev_mc_sync_multiple);

void dev_mc_unsync(struct net_device *to, struct net_device *from)
{
	dev_list_unsync(to, from, &to->mc, &from->mc);
}
EXPORT_SYMBOL(dev_mc_unsync);

void dev_uc_flush(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__hw_addr_flush(&dev->uc);
	spin_unlock_bh(&dev->addr_list_lock);
}
EXPORT_SYMBOL(dev_uc_flush);

void dev_mc_flush(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__hw_addr_flush(&dev->mc);
	spin_unlock_bh(&dev->addr_list_lock);
}
EXPORT_SYMBOL(dev_mc_flush);

void dev_uc_init(struct net_device *dev)
{
	__hw_addr_init(&dev->uc);
}
EXPORT_SYMBOL(dev_uc_init);

void dev_mc_init(struct net_device *dev)
{
	__hw_addr_init(&dev->mc);
}
EXPORT_SYMBOL(dev_mc_init);

KOVRA_END_DECLS
