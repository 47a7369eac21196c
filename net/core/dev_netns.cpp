/* Namespace moves of devices, the per-namespace device tables, the fate
 * of a dying namespace's devices, and the boot-time settings of old
 * interfaces ("netdev=", "ether="). */
#include <kovra/netdevice.h>
#include <kovra/loopback.h>
#include <kovra/sch_generic.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/cmdline.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

int dev_change_net_namespace(struct net_device *dev, struct net *net, const char *pat)
{
	int err;

	ASSERT_RTNL();
	if (dev->features & NETIF_F_NETNS_LOCAL)
		return -EINVAL;
	if (dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	if (net_eq(dev_net(dev), net))
		return 0;

	if (__dev_get_by_name(net, dev->name)) {
		if (!pat)
			return -EEXIST;
		if (dev_get_valid_name(net, dev, pat) < 0)
			return -EEXIST;
	}

	/* Out of the old namespace as if unregistered... */
	dev_close(dev);
	unlist_netdevice(dev);
	synchronize_net();
	dev_shutdown(dev);
	call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
	rcu_barrier();
	call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
	rtmsg_ifinfo(RTM_DELLINK, dev, ~0U, GFP_KERNEL);
	dev_uc_flush(dev);
	dev_mc_flush(dev);

	kobject_uevent(&dev->dev.kobj, KOBJ_REMOVE);
	netdev_adjacent_del_links(dev);

	/* ...and into the new one as if registered. */
	dev_net_set(dev, net);
	if (__dev_get_by_index(net, dev->ifindex))
		dev->ifindex = dev_new_index(net);

	kobject_uevent(&dev->dev.kobj, KOBJ_ADD);
	netdev_adjacent_add_links(dev);

	err = device_rename(&dev->dev, dev->name);
	WARN_ON(err);

	list_netdevice(dev);
	call_netdevice_notifiers(NETDEV_REGISTER, dev);
	rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U, GFP_KERNEL);
	synchronize_net();
	return 0;
}
EXPORT_SYMBOL(dev_change_net_namespace);

/* ---- per-namespace tables ---- */

struct hlist_head *netdev_create_hash(void)
{
	struct hlist_head *hash;

	hash = (struct hlist_head *)kmalloc_array(NETDEV_HASHENTRIES, sizeof(*hash), GFP_KERNEL);
	if (hash)
		for (int i = 0; i < NETDEV_HASHENTRIES; i++)
			INIT_HLIST_HEAD(&hash[i]);
	return hash;
}

static int netdev_init(struct net *net)
{
	if (net != &init_net)
		INIT_LIST_HEAD(&net->dev_base_head);
	net->dev_name_head = netdev_create_hash();
	if (!net->dev_name_head)
		goto err_name;
	net->dev_index_head = netdev_create_hash();
	if (!net->dev_index_head)
		goto err_idx;
	return 0;

err_idx:
	kfree(net->dev_name_head);
	net->dev_name_head = nullptr;
err_name:
	return -ENOMEM;
}

static void netdev_exit(struct net *net)
{
	kfree(net->dev_name_head);
	kfree(net->dev_index_head);
	net->dev_name_head = nullptr;
	net->dev_index_head = nullptr;
}

static struct pernet_operations netdev_net_ops = {
	.init = netdev_init,
	.exit = netdev_exit,
};

static void default_device_exit(struct net *net)
{
	struct net_device *dev, *aux;

	rtnl_lock();
	for_each_netdev_safe(net, dev, aux) {
		char fb_name[IFNAMSIZ];
		int err;

		if (dev->features & NETIF_F_NETNS_LOCAL)
			continue;
		/* Link types made through routing netlink are deleted by
		 * the batch. */
		if (dev->rtnl_link_ops)
			continue;

		snprintf(fb_name, IFNAMSIZ, "dev%d", dev->ifindex);
		err = dev_change_net_namespace(dev, &init_net, fb_name);
		if (err) {
			pr_emerg("%s: failed to move %s to init_net: %d\n", __func__, dev->name, err);
			/* It cannot stay in a dying namespace: unregister it
			 * there rather than leave a device no one can reach. */
			unregister_netdevice_queue(dev, nullptr);
		}
	}
	rtnl_unlock();
}

static bool dev_unreg_pending(struct list_head *net_list)
{
	struct net *net;
	bool pending = false;

	rtnl_lock();
	list_for_each_entry(net, net_list, exit_list)
		if (net->dev_unreg_count > 0)
			pending = true;
	if (pending)
		__rtnl_unlock();
	return pending;
}

static void default_device_exit_batch(struct list_head *net_list)
{
	struct net_device *dev, *aux;
	LIST_HEAD(dev_kill_list);
	struct net *net;

	/* Earlier teardowns of these namespaces' devices finish first. */
	wait_event(netdev_unregistering_wq, !dev_unreg_pending(net_list));

	list_for_each_entry(net, net_list, exit_list) {
		for_each_netdev_safe(net, dev, aux) {
			if (dev->rtnl_link_ops && dev->rtnl_link_ops->dellink)
				dev->rtnl_link_ops->dellink(dev, &dev_kill_list);
			else
				unregister_netdevice_queue(dev, &dev_kill_list);
		}
	}
	unregister_netdevice_many(&dev_kill_list);
	rtnl_unlock();
}

static struct pernet_operations default_device_ops = {
	.exit = default_device_exit,
	.exit_batch = default_device_exit_batch,
};

int netdev_ns_init(void)
{
	int rc = register_pernet_subsys(&netdev_net_ops);

	if (rc)
		return rc;
	/* lo registers first: the first device of every namespace, and
	 * the last to go. */
	rc = register_pernet_device(&loopback_net_ops);
	if (rc)
		return rc;
	return register_pernet_device(&default_device_ops);
}

/* ---- boot-time settings ---- */

static struct netdev_boot_setup dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

static int netdev_boot_setup_add(char *name, struct ifmap *map)
{
	struct netdev_boot_setup *s = dev_boot_setup;

	for (int i = 0; i < NETDEV_BOOT_SETUP_MAX; i++) {
		if (s[i].name[0] == '\0' || s[i].name[0] == ' ') {
			memset(s[i].name, 0, sizeof(s[i].name));
			strscpy(s[i].name, name, IFNAMSIZ);
			memcpy(&s[i].map, map, sizeof(s[i].map));
			return 1;
		}
	}
	return 0;
}

int netdev_boot_setup_check(struct net_device *dev)
{
	struct netdev_boot_setup *s = dev_boot_setup;

	for (int i = 0; i < NETDEV_BOOT_SETUP_MAX; i++) {
		if (s[i].name[0] != '\0' && s[i].name[0] != ' ' && !strcmp(dev->name, s[i].name)) {
			dev->irq = s[i].map.irq;
			dev->base_addr = s[i].map.base_addr;
			dev->mem_start = s[i].map.mem_start;
			dev->mem_end = s[i].map.mem_end;
			return 1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(netdev_boot_setup_check);

unsigned long netdev_boot_base(const char *prefix, int unit)
{
	const struct netdev_boot_setup *s = dev_boot_setup;
	char name[IFNAMSIZ];

	snprintf(name, IFNAMSIZ, "%s%d", prefix, unit);
	/* Already probed: do not probe again. */
	if (__dev_get_by_name(&init_net, name))
		return 1;
	for (int i = 0; i < NETDEV_BOOT_SETUP_MAX; i++)
		if (!strcmp(name, s[i].name))
			return s[i].map.base_addr;
	return 0;
}

int netdev_boot_setup(char *str)
{
	int ints[5];
	struct ifmap map;

	str = get_options(str, ARRAY_SIZE(ints), ints);
	if (!str || !*str)
		return 0;

	memset(&map, 0, sizeof(map));
	if (ints[0] > 0)
		map.irq = ints[1];
	if (ints[0] > 1)
		map.base_addr = ints[2];
	if (ints[0] > 2)
		map.mem_start = ints[3];
	if (ints[0] > 3)
		map.mem_end = ints[4];
	return netdev_boot_setup_add(str, &map);
}

static int ether_boot_setup(char *str)
{
	return netdev_boot_setup(str);
}

__setup("netdev=", netdev_boot_setup);
__setup("ether=", ether_boot_setup);

KOVRA_END_DECLS
