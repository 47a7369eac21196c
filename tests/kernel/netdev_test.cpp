/* Network interfaces on a driver double: naming and renaming, registration
 * checks, the notifier chain with its late replay, the wait for the last
 * reference, flags, MTU and features, upper links, hardware address
 * lists and namespace moves. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/notifier.h>
#include <kovra/sched.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/delay.h>
#include <kovra/jiffies.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <uapi/kovra/sched.h>
#include <kovra/sprintf.h>
#include <kovra/spinlock.h>

/* Events the chain delivered for one watched device, in order. */
static struct net_device *watched;
static unsigned long seen[32];
static int nseen;
static unsigned long veto_event;	/* answered NOTIFY_BAD */

static int kt_watch(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);

	if (dev != watched)
		return NOTIFY_DONE;
	if (nseen < 32)
		seen[nseen++] = event;
	if (event == veto_event)
		return notifier_from_errno(-EPERM);
	return NOTIFY_DONE;
}

static struct notifier_block kt_watch_nb = { .notifier_call = kt_watch };

static void watch(struct net_device *dev)
{
	watched = dev;
	nseen = 0;
	veto_event = 0;
}

static int count_seen(unsigned long event)
{
	int n = 0;

	for (int i = 0; i < nseen; i++)
		n += seen[i] == event;
	return n;
}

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

KT_TASK_TEST(netdev_naming)
{
	struct net_device *eth0 = make(__kst_ctx, "eth0");
	struct net_device *eth2 = make(__kst_ctx, "eth2");
	struct net_device *eth1x = make(__kst_ctx, "eth1x");
	struct net_device *pat = make(__kst_ctx, "eth%d");

	if (!eth0 || !eth2 || !eth1x || !pat)
		return;
	/* eth1x does not take unit 1 of eth%d. */
	KT_EXPECT_STREQ(pat->name, "eth1");
	KT_EXPECT(pat->ifindex > 0 && pat->ifindex != eth0->ifindex);
	KT_EXPECT_EQ(__dev_get_by_name(&init_net, "eth1") == pat, 1);
	KT_EXPECT_EQ(dev_get_by_index_rcu(&init_net, pat->ifindex) == pat, 1);

	static const char *const bad[] = { "a%db%d", "eth%s", "a/b", "0123456789abcdef", ".", "..",
					   "a b", "x:y", "" };
	for (const char *name : bad) {
		struct net_device *dev = kt_netdev_alloc("tmp", nullptr);

		strscpy(dev->name, name, IFNAMSIZ);
		if (strlen(name) == 16)
			memcpy(dev->name, name, IFNAMSIZ);	/* no terminator */
		kselftest_checkf(__kst_ctx, kt_netdev_register(dev) == -EINVAL, __FILE__, __LINE__,
				 "name \"%s\" is refused", name);
		free_netdev(dev);
	}

	/* A fixed name already in use. */
	struct net_device *dup = kt_netdev_alloc("eth0", nullptr);
	KT_EXPECT_EQ(kt_netdev_register(dup), -EEXIST);
	free_netdev(dup);

	/* Renames. */
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), 0);
	rtnl_lock();
	watch(pat);
	KT_EXPECT_EQ(dev_change_name(pat, "eth1"), 0);
	KT_EXPECT_EQ(count_seen(NETDEV_CHANGENAME), 0);
	KT_EXPECT_EQ(dev_change_name(pat, "eth0"), -EEXIST);
	KT_EXPECT_EQ(dev_change_name(pat, "lan7"), 0);
	KT_EXPECT_EQ(count_seen(NETDEV_CHANGENAME), 1);
	KT_EXPECT_EQ(pat->name_assign_type, NET_NAME_RENAMED);
	KT_EXPECT(!__dev_get_by_name(&init_net, "eth1"));
	KT_EXPECT(__dev_get_by_name(&init_net, "lan7") == pat);
	/* A listener's veto restores the old name. */
	veto_event = NETDEV_CHANGENAME;
	KT_EXPECT_EQ(dev_change_name(pat, "lan8"), -EPERM);
	KT_EXPECT_STREQ(pat->name, "lan7");
	KT_EXPECT(__dev_get_by_name(&init_net, "lan7") == pat);
	veto_event = 0;
	KT_EXPECT_EQ(dev_open(pat), 0);
	KT_EXPECT_EQ(dev_change_name(pat, "lan9"), -EBUSY);
	watch(nullptr);
	rtnl_unlock();
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_watch_nb), 0);

	char name[IFNAMSIZ];
	KT_EXPECT_EQ(netdev_get_name(&init_net, name, pat->ifindex), 0);
	KT_EXPECT_STREQ(name, "lan7");

	kt_netdev_destroy(pat);
	kt_netdev_destroy(eth1x);
	kt_netdev_destroy(eth2);
	kt_netdev_destroy(eth0);
	KT_EXPECT(!__dev_get_by_name(&init_net, "eth0"));
}

KT_TASK_TEST(netdev_register_checks)
{
	struct kt_netdev_opts vlan = { .vlan_filter_without_ops = true };
	struct net_device *dev = kt_netdev_alloc("vbad0", &vlan);

	KT_EXPECT_WARNING("net/core/dev");
	KT_EXPECT_EQ(kt_netdev_register(dev), -EINVAL);
	KT_EXPECT_EQ(kt_netdev_priv(dev)->uninit_calls, 1);
	free_netdev(dev);

	/* Features: the soft ones always; TSO never without SG. */
	dev = kt_netdev_alloc("feat0", nullptr);
	dev->hw_features = NETIF_F_TSO | NETIF_F_IP_CSUM;
	dev->features = NETIF_F_TSO | NETIF_F_IP_CSUM;
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0))
		return;
	KT_EXPECT((dev->hw_features & NETIF_F_SOFT_FEATURES) == NETIF_F_SOFT_FEATURES);
	KT_EXPECT(!(dev->features & NETIF_F_TSO));
	KT_EXPECT(dev->features & NETIF_F_IP_CSUM);
	KT_EXPECT(dev->hw_features & NETIF_F_TSO_MANGLEID);

	/* A late listener hears the device registered and up, and going
	 * away when it leaves. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	watch(dev);
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), 0);
	KT_EXPECT_EQ(nseen, 2);
	KT_EXPECT_EQ(seen[0], NETDEV_REGISTER);
	KT_EXPECT_EQ(seen[1], NETDEV_UP);
	nseen = 0;
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_watch_nb), 0);
	KT_EXPECT_EQ(nseen, 3);
	KT_EXPECT_EQ(seen[0], NETDEV_GOING_DOWN);
	KT_EXPECT_EQ(seen[1], NETDEV_DOWN);
	KT_EXPECT_EQ(seen[2], NETDEV_UNREGISTER);

	/* A veto of the replay undoes it and leaves the listener out. */
	veto_event = NETDEV_REGISTER;
	nseen = 0;
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), -EPERM);
	rtnl_lock();
	KT_EXPECT_EQ(call_netdevice_notifiers(NETDEV_CHANGE, dev), NOTIFY_DONE);
	rtnl_unlock();
	KT_EXPECT_EQ(count_seen(NETDEV_CHANGE), 0);
	watch(nullptr);
	kt_netdev_destroy(dev);
}

/* ---- the wait for the last reference ---- */

static struct completion unreg_done;

static int unregister_thread(void *arg)
{
	unregister_netdev((struct net_device *)arg);
	complete(&unreg_done);
	return 0;
}

KT_TASK_TEST(netdev_unregister_waits_for_references)
{
	struct net_device *dev = make(__kst_ctx, "held0");

	if (!dev)
		return;
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), 0);
	watch(dev);
	dev_hold(dev);
	init_completion(&unreg_done);
	struct task_struct *t = kthread_run(unregister_thread, dev, "kt_unreg");
	if (!KT_EXPECT(!IS_ERR(t)))
		return;

	/* The holder is asked again, once a second, to let go. */
	unsigned long deadline = jiffies + 30 * HZ;
	while (count_seen(NETDEV_UNREGISTER) < 3 && time_before(jiffies, deadline))
		msleep(50);
	KT_EXPECT(count_seen(NETDEV_UNREGISTER) >= 3);
	KT_EXPECT(count_seen(NETDEV_UNREGISTER_FINAL) >= 2);
	KT_EXPECT(!completion_done(&unreg_done));
	KT_EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERED);
	KT_EXPECT(!dev_get_by_name(&init_net, "held0"));

	dev_put(dev);
	wait_for_completion(&unreg_done);
	KT_EXPECT_EQ(netdev_refcnt_read(dev), 0);
	watch(nullptr);
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_watch_nb), 0);
	free_netdev(dev);
}

/* ---- state and configuration ---- */

KT_TASK_TEST(netdev_flags_mtu_promiscuity)
{
	struct net_device *dev = make(__kst_ctx, "cfg0");

	if (!dev)
		return;
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), 0);
	rtnl_lock();
	watch(dev);
	KT_EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
	KT_EXPECT(netif_running(dev));
	KT_EXPECT_EQ(kt_netdev_priv(dev)->open_calls, 1);
	KT_EXPECT_EQ(count_seen(NETDEV_UP), 1);
	KT_EXPECT_EQ(dev_open(dev), 0);
	KT_EXPECT_EQ(kt_netdev_priv(dev)->open_calls, 1);

	/* IFF_PROMISC asked twice is one reference; another user keeps it. */
	KT_EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_PROMISC), 0);
	KT_EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_PROMISC), 0);
	KT_EXPECT_EQ(dev->promiscuity, 1u);
	KT_EXPECT_EQ(dev_set_promiscuity(dev, 1), 0);
	KT_EXPECT_EQ(dev_change_flags(dev, dev->flags & ~IFF_PROMISC), 0);
	KT_EXPECT_EQ(dev->promiscuity, 1u);
	KT_EXPECT(dev->flags & IFF_PROMISC);
	KT_EXPECT(!(dev_get_flags(dev) & IFF_PROMISC));
	KT_EXPECT_EQ(dev_set_promiscuity(dev, -1), 0);
	KT_EXPECT(!(dev->flags & IFF_PROMISC));

	/* A secondary unicast address without a filter: promiscuous. */
	static const unsigned char uc[6] = { 2, 0, 0, 0, 0, 9 };
	KT_EXPECT_EQ(dev_uc_add(dev, uc), 0);
	KT_EXPECT(dev->uc_promisc && (dev->flags & IFF_PROMISC));
	KT_EXPECT_EQ(dev_uc_del(dev, uc), 0);
	KT_EXPECT(!dev->uc_promisc && !(dev->flags & IFF_PROMISC));

	/* MTU: a refused change comes back with two announcements. */
	nseen = 0;
	KT_EXPECT_EQ(dev_set_mtu(dev, 1500), 0);
	KT_EXPECT_EQ(nseen, 0);
	KT_EXPECT_EQ(dev_set_mtu(dev, -1), -EINVAL);
	veto_event = NETDEV_CHANGEMTU;
	KT_EXPECT_EQ(dev_set_mtu(dev, 9000), -EPERM);
	KT_EXPECT_EQ(dev->mtu, 1500u);
	KT_EXPECT_EQ(count_seen(NETDEV_CHANGEMTU), 2);
	veto_event = NETDEV_PRECHANGEMTU;
	KT_EXPECT_EQ(dev_set_mtu(dev, 9000), -EPERM);
	KT_EXPECT_EQ(dev->mtu, 1500u);
	veto_event = 0;
	KT_EXPECT_EQ(dev_set_mtu(dev, 9000), 0);
	KT_EXPECT_EQ(dev->mtu, 9000u);

	/* Alias limits. */
	char alias[257];
	memset(alias, 'a', sizeof(alias));
	KT_EXPECT_EQ(dev_set_alias(dev, alias, 255), 255);
	KT_EXPECT_EQ(strlen(dev->ifalias), 255u);
	KT_EXPECT_EQ(dev_set_alias(dev, alias, 256), -EINVAL);
	KT_EXPECT_EQ(dev_set_alias(dev, alias, 0), 0);
	KT_EXPECT(!dev->ifalias);

	/* Checksum features: HW_CSUM wins over IP_CSUM, with a warning. */
	dev->hw_features |= NETIF_F_HW_CSUM | NETIF_F_IP_CSUM;
	dev->wanted_features |= NETIF_F_HW_CSUM | NETIF_F_IP_CSUM;
	nseen = 0;
	netdev_update_features(dev);
	KT_EXPECT((dev->features & (NETIF_F_HW_CSUM | NETIF_F_IP_CSUM)) == NETIF_F_HW_CSUM);
	KT_EXPECT_EQ(count_seen(NETDEV_FEAT_CHANGE), 1);

	/* Down: the driver's stop, then NETDEV_DOWN. */
	nseen = 0;
	KT_EXPECT_EQ(dev_change_flags(dev, dev->flags & ~IFF_UP), 0);
	KT_EXPECT(!netif_running(dev));
	KT_EXPECT_EQ(kt_netdev_priv(dev)->stop_calls, 1);
	KT_EXPECT_EQ(count_seen(NETDEV_GOING_DOWN), 1);
	KT_EXPECT_EQ(count_seen(NETDEV_DOWN), 1);
	/* A refused open leaves the device down. */
	veto_event = NETDEV_PRE_UP;
	KT_EXPECT_EQ(dev_open(dev), -EPERM);
	KT_EXPECT(!(dev->flags & IFF_UP));
	watch(nullptr);
	rtnl_unlock();
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_watch_nb), 0);
	kt_netdev_destroy(dev);
}

KT_TASK_TEST(netdev_upper_links)
{
	struct net_device *a = make(__kst_ctx, "lnka");
	struct net_device *b = make(__kst_ctx, "lnkb");
	struct net_device *c = make(__kst_ctx, "lnkc");
	struct net_device *d = make(__kst_ctx, "lnkd");

	if (!a || !b || !c || !d)
		return;
	rtnl_lock();
	KT_EXPECT_EQ(netdev_upper_dev_link(a, a), -EBUSY);
	KT_EXPECT_EQ(netdev_master_upper_dev_link(a, b, nullptr, nullptr), 0);
	KT_EXPECT_EQ(netdev_upper_dev_link(a, b), -EEXIST);
	KT_EXPECT_EQ(netdev_upper_dev_link(b, a), -EBUSY);
	KT_EXPECT_EQ(netdev_master_upper_dev_link(a, d, nullptr, nullptr), -EBUSY);
	KT_EXPECT(netdev_master_upper_dev_get(a) == b);
	KT_EXPECT_EQ(netdev_upper_dev_link(b, c), 0);
	KT_EXPECT(netdev_has_upper_dev(a, c));
	KT_EXPECT_EQ(netdev_upper_dev_link(c, a), -EBUSY);
	/* A second path a - d - c. */
	KT_EXPECT_EQ(netdev_upper_dev_link(a, d), 0);
	KT_EXPECT_EQ(netdev_upper_dev_link(d, c), 0);
	KT_EXPECT_EQ(dev_get_nest_level(c), 2);
	KT_EXPECT_EQ(dev_get_nest_level(a), 0);
	netdev_upper_dev_unlink(d, c);
	KT_EXPECT(netdev_has_upper_dev(a, c));
	netdev_upper_dev_unlink(b, c);
	KT_EXPECT(!netdev_has_upper_dev(a, c));

	/* A refused link leaves no trace. */
	rtnl_unlock();
	KT_EXPECT_EQ(register_netdevice_notifier(&kt_watch_nb), 0);
	rtnl_lock();
	watch(a);
	veto_event = NETDEV_CHANGEUPPER;
	KT_EXPECT_EQ(netdev_upper_dev_link(a, c), -EPERM);
	KT_EXPECT(!netdev_has_upper_dev(a, c));
	KT_EXPECT(list_empty(&c->all_adj_list.lower));
	watch(nullptr);
	rtnl_unlock();
	KT_EXPECT_EQ(unregister_netdevice_notifier(&kt_watch_nb), 0);

	rtnl_lock();
	netdev_upper_dev_unlink(a, d);
	netdev_upper_dev_unlink(a, b);
	KT_EXPECT(list_empty(&a->all_adj_list.upper));
	KT_EXPECT(!netdev_master_upper_dev_get(a));
	rtnl_unlock();
	kt_netdev_destroy(d);
	kt_netdev_destroy(c);
	kt_netdev_destroy(b);
	kt_netdev_destroy(a);
}

static struct netdev_hw_addr *first_mc(struct net_device *dev)
{
	return list_first_entry_or_null(&dev->mc.list, struct netdev_hw_addr, list);
}

KT_TASK_TEST(netdev_address_lists)
{
	static const unsigned char m[6] = { 1, 0, 0x5e, 0, 0, 1 };
	struct net_device *dev = make(__kst_ctx, "addr0");
	struct net_device *lower = make(__kst_ctx, "addr1");

	if (!dev || !lower)
		return;
	KT_EXPECT_EQ(dev_mc_add(dev, m), 0);
	KT_EXPECT_EQ(dev_mc_add(dev, m), 0);
	KT_EXPECT_EQ(dev->mc.count, 1);
	KT_EXPECT_EQ(first_mc(dev)->refcount, 2);
	KT_EXPECT_EQ(dev_mc_del(dev, m), 0);
	KT_EXPECT_EQ(dev_mc_del(dev, m), 0);
	KT_EXPECT_EQ(dev_mc_del(dev, m), -ENOENT);
	KT_EXPECT_EQ(dev->mc.count, 0);

	/* Global references. */
	KT_EXPECT_EQ(dev_mc_add_global(dev, m), 0);
	KT_EXPECT_EQ(dev_mc_add_global(dev, m), 0);
	KT_EXPECT_EQ(first_mc(dev)->refcount, 1);
	KT_EXPECT_EQ(dev_mc_add(dev, m), 0);
	KT_EXPECT_EQ(dev_mc_del_global(dev, m), 0);
	KT_EXPECT_EQ(first_mc(dev)->refcount, 1);
	KT_EXPECT(!first_mc(dev)->global_use);
	KT_EXPECT_EQ(dev_mc_del_global(dev, m), -ENOENT);
	KT_EXPECT_EQ(dev_mc_del(dev, m), 0);

	/* Exclusive adds. */
	KT_EXPECT_EQ(dev_uc_add(dev, m), 0);
	KT_EXPECT_EQ(dev_uc_add_excl(dev, m), -EEXIST);
	KT_EXPECT_EQ(dev_uc_del(dev, m), 0);
	KT_EXPECT_EQ(dev_uc_add_excl(dev, m), 0);
	KT_EXPECT_EQ(dev_uc_add(dev, m), 0);
	KT_EXPECT_EQ(dev->uc.count, 1);
	dev_uc_flush(dev);
	KT_EXPECT_EQ(dev->uc.count, 0);

	/* Address length limit of the list primitive. */
	unsigned char big[33] = {};
	struct netdev_hw_addr_list l;
	__hw_addr_init(&l);
	KT_EXPECT_EQ(__hw_addr_add_ex(&l, big, 32, 4, false, false, 0), 0);
	KT_EXPECT_EQ(__hw_addr_add_ex(&l, big, 33, 4, false, false, 0), -EINVAL);
	__hw_addr_flush(&l);

	/* Without RTNL: reported, and done all the same. */
	static const unsigned char second[6] = { 2, 0, 0, 0, 0, 1 };
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/dev_addr_lists");
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/dev (");
	/* The address-change event's link notification: sized, then written. */
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/dev_adjacent");
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/dev_adjacent");
	/* The policy rules follow devices, under RTNL. */
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/fib_rules");
	KT_EXPECT_REPORT("RTNL: assertion failed at net/core/rtnl_link");
	/* So does the IPv4 device state. */
	KT_EXPECT_REPORT("RTNL: assertion failed at net/ipv4/devinet");
	KT_EXPECT_EQ(dev_addr_add(dev, second, NETDEV_HW_ADDR_T_LAN), 0);
	KT_EXPECT_EQ(dev->dev_addrs.count, 2);

	/* The primary address stays. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_addr_del(dev, second, 0), 0);
	KT_EXPECT_EQ(dev_addr_del(dev, dev->dev_addr, NETDEV_HW_ADDR_T_LAN), -ENOENT);
	unsigned char zero[6] = {};
	KT_EXPECT_EQ(dev_addr_add(dev, zero, NETDEV_HW_ADDR_T_LAN), 0);
	KT_EXPECT_EQ(dev_addr_del(dev, zero, NETDEV_HW_ADDR_T_LAN), 0);
	KT_EXPECT_EQ(dev->dev_addrs.count, 1);
	rtnl_unlock();

	/* A stacked device's list into its lower one. */
	KT_EXPECT_EQ(dev_mc_add(dev, m), 0);
	spin_lock_bh(&dev->addr_list_lock);
	KT_EXPECT_EQ(dev_mc_sync(lower, dev), 0);
	spin_unlock_bh(&dev->addr_list_lock);
	KT_EXPECT_EQ(lower->mc.count, 1);
	KT_EXPECT_EQ(dev_mc_del(dev, m), 0);
	KT_EXPECT_EQ(dev->mc.count, 1);	/* held by the synchronisation */
	spin_lock_bh(&dev->addr_list_lock);
	KT_EXPECT_EQ(dev_mc_sync(lower, dev), 0);
	spin_unlock_bh(&dev->addr_list_lock);
	KT_EXPECT_EQ(dev->mc.count, 0);
	KT_EXPECT_EQ(lower->mc.count, 0);

	kt_netdev_destroy(lower);
	kt_netdev_destroy(dev);
}

/* ---- namespaces ---- */

KT_TASK_TEST(netdev_namespace_moves)
{
	struct net *ns = copy_net_ns(CLONE_NEWNET, &init_user_ns, &init_net);

	if (!KT_EXPECT(!IS_ERR(ns)))
		return;
	struct net_device *a = make(__kst_ctx, "eth0");
	struct net_device *other = kt_netdev_alloc("eth0", nullptr);

	if (!a || !other)
		return;
	/* The same fixed name in another namespace is allowed. */
	dev_net_set(other, ns);
	KT_EXPECT_EQ(kt_netdev_register(other), 0);

	int ifindex = a->ifindex;
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_net_namespace(a, &init_net, nullptr), 0);
	KT_EXPECT_EQ(dev_change_net_namespace(a, ns, nullptr), -EEXIST);
	KT_EXPECT(dev_net(a) == &init_net);
	KT_EXPECT_EQ(dev_change_net_namespace(a, ns, "eth%d"), 0);
	KT_EXPECT(dev_net(a) == ns);
	KT_EXPECT_STREQ(a->name, "eth1");
	KT_EXPECT(__dev_get_by_name(ns, "eth1") == a);
	KT_EXPECT(!__dev_get_by_index(&init_net, ifindex));
	rtnl_unlock();
	/* Someone else takes eth0 at home meanwhile. */
	struct net_device *home = make(__kst_ctx, "eth0");
	int other_index = other->ifindex;

	/* The namespace dies: its physical devices come home, under their
	 * own name or as dev<index>. */
	put_net(ns);
	unsigned long deadline = jiffies + 30 * HZ;
	while ((READ_ONCE(a->nd_net) != &init_net || READ_ONCE(other->nd_net) != &init_net) &&
	       time_before(jiffies, deadline))
		msleep(20);
	KT_EXPECT(dev_net(a) == &init_net);
	KT_EXPECT(dev_net(other) == &init_net);
	rtnl_lock();
	KT_EXPECT(__dev_get_by_name(&init_net, "eth1") == a);
	rtnl_unlock();
	char want[IFNAMSIZ];
	snprintf(want, sizeof(want), "dev%d", other_index);
	KT_EXPECT_STREQ(other->name, want);
	if (dev_net(other) == &init_net)
		kt_netdev_destroy(other);
	kt_netdev_destroy(a);
	if (home)
		kt_netdev_destroy(home);
}

KT_TASK_TEST(netdev_boot_settings)
{
	char opt[] = "5,0x300,kteth0";
	struct net_device *dev = kt_netdev_alloc("kteth0", nullptr);

	KT_EXPECT_EQ(netdev_boot_setup(opt), 1);
	KT_EXPECT_EQ(netdev_boot_setup_check(dev), 1);
	KT_EXPECT_EQ(dev->irq, 5);
	KT_EXPECT_EQ(dev->base_addr, 0x300ul);
	KT_EXPECT_EQ(dev->mem_start, 0ul);
	KT_EXPECT_EQ(netdev_boot_base("kteth", 0), 0x300ul);
	/* Numbers without a name store nothing. */
	char bare[] = "7,0x280";
	KT_EXPECT_EQ(netdev_boot_setup(bare), 0);
	/* The table holds eight: later settings are ignored. */
	int stored = 1;
	for (int i = 0; i < 9; i++) {
		char more[32];

		snprintf(more, sizeof(more), "9,0x%x,ktx%d", 0x100 + i, i);
		stored += netdev_boot_setup(more);
	}
	KT_EXPECT_EQ(stored, NETDEV_BOOT_SETUP_MAX);
	KT_EXPECT_EQ(netdev_boot_base("ktx", 8), 0ul);
	free_netdev(dev);
}

/* ---- the synchronisation protocols of address lists ---- */

static int sync_calls, sync_fail_at;

static int kt_sync(struct net_device *dev, const unsigned char *addr)
{
	return ++sync_calls == sync_fail_at ? -ENOSPC : 0;
}

static struct netdev_hw_addr *find_ha(struct netdev_hw_addr_list *l, unsigned char first)
{
	struct netdev_hw_addr *ha;

	netdev_hw_addr_list_for_each(ha, l)
		if (ha->addr[0] == first)
			return ha;
	return nullptr;
}

KSELFTEST(netdev_address_sync_protocols)
{
	struct netdev_hw_addr_list from, to1, to2;
	unsigned char a[6] = {};

	/* A driver's hardware list: a failing callback stops the pass,
	 * the next call finishes it. */
	__hw_addr_init(&from);
	for (unsigned char i = 1; i <= 4; i++) {
		a[0] = i;
		KT_EXPECT_EQ(__hw_addr_add_ex(&from, a, 6, 5, false, false, 0), 0);
	}
	sync_calls = 0;
	sync_fail_at = 3;
	KT_EXPECT_EQ(__hw_addr_sync_dev(&from, nullptr, kt_sync, nullptr), -ENOSPC);
	KT_EXPECT_EQ(find_ha(&from, 1)->sync_cnt + find_ha(&from, 2)->sync_cnt, 2);
	KT_EXPECT_EQ(find_ha(&from, 3)->sync_cnt + find_ha(&from, 4)->sync_cnt, 0);
	sync_fail_at = 0;
	KT_EXPECT_EQ(__hw_addr_sync_dev(&from, nullptr, kt_sync, nullptr), 0);
	KT_EXPECT_EQ(find_ha(&from, 4)->sync_cnt, 1);
	KT_EXPECT_EQ(find_ha(&from, 4)->refcount, 2);
	/* Its user gone, the next pass drops it from the hardware too. */
	a[0] = 4;
	KT_EXPECT_EQ(__hw_addr_del_ex(&from, a, 6, 5, false, false), 0);
	KT_EXPECT_EQ(__hw_addr_sync_dev(&from, nullptr, kt_sync, nullptr), 0);
	KT_EXPECT(!find_ha(&from, 4));
	KT_EXPECT_EQ(from.count, 3);
	__hw_addr_flush(&from);

	/* One list into two lower lists. */
	__hw_addr_init(&from);
	__hw_addr_init(&to1);
	__hw_addr_init(&to2);
	a[0] = 9;
	KT_EXPECT_EQ(__hw_addr_add_ex(&from, a, 6, 5, false, false, 0), 0);
	struct netdev_hw_addr *ha = find_ha(&from, 9);
	KT_EXPECT_EQ(__hw_addr_sync_multiple(&to1, &from, 6), 0);
	KT_EXPECT_EQ(__hw_addr_sync_multiple(&to2, &from, 6), 0);
	KT_EXPECT_EQ(ha->sync_cnt, 2);
	KT_EXPECT_EQ(ha->refcount, 3);
	KT_EXPECT_EQ(__hw_addr_sync_multiple(&to1, &from, 6), 0);
	KT_EXPECT_EQ(ha->sync_cnt, 2);
	KT_EXPECT_EQ(find_ha(&to1, 9)->refcount, 1);
	KT_EXPECT_EQ(__hw_addr_del_ex(&from, a, 6, 5, false, false), 0);
	KT_EXPECT_EQ(__hw_addr_sync_multiple(&to1, &from, 6), 0);
	KT_EXPECT_EQ(to1.count, 0);
	KT_EXPECT_EQ(from.count, 1);
	KT_EXPECT_EQ(__hw_addr_sync_multiple(&to2, &from, 6), 0);
	KT_EXPECT_EQ(to2.count, 0);
	KT_EXPECT_EQ(from.count, 0);
}
