/* IPv4 device state: one in_device per IPv4 device, its address list
 * with primaries and secondaries, the system-wide hash of local
 * addresses, address lifetimes and source-address choice.
 *
 * Every change is announced on netlink first and on the address chain
 * second, so that listeners see an address before the routes the
 * forwarding tables derive from it. */
#include <kovra/inetdevice.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/hash.h>
#include <kovra/jiffies.h>
#include <kovra/notifier.h>
#include <kovra/random.h>
#include <kovra/rculist.h>
#include <kovra/rtnetlink.h>
#include <kovra/workqueue.h>
#include <kovra/net_namespace.h>
#include <kovra/neighbour.h>
#include <kovra/l3mdev.h>
#include <kovra/arp.h>
#include <kovra/igmp.h>
#include <kovra/flow.h>
#include <kovra/fib_rules.h>
#include <kovra/ip_fib.h>
#include <kovra/printk.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/if_arp.h>

#include "devinet_internal.h"

KOVRA_BEGIN_DECLS

/* The compiled-in "all" and "default" sets of the initial namespace. */
struct ipv4_devconf ipv4_devconf = {
	.sysctl = nullptr,
	/* accept, secure and send redirects and shared media on; IGMPv2 and
	 * v3 unsolicited report intervals 10 s and 1 s */
	.data = { 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10000, 1000, 0, 0, 0 },
	.state = {},
};

struct ipv4_devconf ipv4_devconf_dflt = {
	.sysctl = nullptr,
	/* accept, secure and send redirects and shared media on; IGMPv2 and
	 * v3 unsolicited report intervals 10 s and 1 s; source routes accepted */
	.data = { 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10000, 1000, 0, 0, 0 },
	.state = {},
};

/* Local addresses of every namespace, keyed by address and namespace. */
static struct hlist_head inet_addr_lst[IN4_ADDR_HSIZE];

static BLOCKING_NOTIFIER_HEAD(inetaddr_chain);

static void check_lifetime(struct work_struct *work);
static DECLARE_DELAYED_WORK(check_lifetime_work, check_lifetime);

u32 inet_addr_hash(const struct net *net, __be32 addr)
{
	u32 mix = (u32)((unsigned long)net >> 6);

	return hash_32(mix ^ (u32)addr, IN4_ADDR_HSHIFT);
}

static void inet_hash_insert(struct net *net, struct in_ifaddr *ifa)
{
	u32 hash = inet_addr_hash(net, ifa->ifa_local);

	ASSERT_RTNL();
	hlist_add_head_rcu(&ifa->hash, &inet_addr_lst[hash]);
}

static void inet_hash_remove(struct in_ifaddr *ifa)
{
	ASSERT_RTNL();
	hlist_del_init_rcu(&ifa->hash);
}

struct net_device *__ip_dev_find(struct net *net, __be32 addr, bool devref)
{
	u32 hash = inet_addr_hash(net, addr);
	struct net_device *result = nullptr;
	struct in_ifaddr *ifa;

	rcu_read_lock();
	hlist_for_each_entry_rcu(ifa, &inet_addr_lst[hash], hash) {
		if (ifa->ifa_local == addr) {
			struct net_device *dev = ifa->ifa_dev->dev;

			if (!net_eq(dev_net(dev), net))
				continue;
			result = dev;
			break;
		}
	}
	/* Addresses of local subnets routed to loopback own no in_ifaddr:
	 * the local table knows them. */
	if (!result) {
		struct flowi4 fl4 = {};
		struct fib_result res = {};
		struct fib_table *local;

		fl4.daddr = addr;
		local = fib_get_table(net, RT_TABLE_LOCAL);
		if (local && !fib_table_lookup(local, &fl4, &res, FIB_LOOKUP_F_NOREF) &&
		    res.type == RTN_LOCAL)
			result = FIB_RES_DEV(res);
	}
	if (result && devref)
		dev_hold(result);
	rcu_read_unlock();
	return result;
}
EXPORT_SYMBOL(__ip_dev_find);

struct in_ifaddr *inet_alloc_ifa(void)
{
	return (struct in_ifaddr *)kzalloc(sizeof(struct in_ifaddr), GFP_KERNEL);
}

static void inet_rcu_free_ifa(struct rcu_head *head)
{
	struct in_ifaddr *ifa = container_of(head, struct in_ifaddr, callback_head);

	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

void inet_free_ifa(struct in_ifaddr *ifa)
{
	call_rcu(&ifa->callback_head, inet_rcu_free_ifa);
}

void in_dev_finish_destroy(struct in_device *idev)
{
	struct net_device *dev = idev->dev;

	WARN_ON(idev->ifa_list);
	WARN_ON(idev->mc_list);
	kfree(idev->mc_hash);
	dev_put(dev);
	if (!idev->dead)
		pr_err("Freeing alive in_device %p\n", idev);
	else
		kfree(idev);
}
EXPORT_SYMBOL(in_dev_finish_destroy);

static void in_dev_rcu_put(struct rcu_head *head)
{
	struct in_device *idev = container_of(head, struct in_device, callback_head);

	in_dev_put(idev);
}

struct in_device *inetdev_init(struct net_device *dev)
{
	struct in_device *in_dev;
	int err;

	ASSERT_RTNL();
	in_dev = (struct in_device *)kzalloc(sizeof(*in_dev), GFP_KERNEL);
	if (!in_dev)
		return (struct in_device *)ERR_PTR(-ENOMEM);
	memcpy(&in_dev->cnf, dev_net(dev)->ipv4.devconf_dflt, sizeof(in_dev->cnf));
	in_dev->cnf.sysctl = nullptr;
	in_dev->dev = dev;
	in_dev->arp_parms = neigh_parms_alloc(dev, &arp_tbl);
	if (!in_dev->arp_parms) {
		kfree(in_dev);
		return (struct in_device *)ERR_PTR(-ENOMEM);
	}
	if (IPV4_DEVCONF(in_dev->cnf, FORWARDING))
		dev_disable_lro(dev);
	dev_hold(dev);
	in_dev->refcnt.set(1);

	err = devinet_sysctl_register(in_dev);
	if (err) {
		in_dev->dead = 1;
		neigh_parms_release(&arp_tbl, in_dev->arp_parms);
		in_dev_put(in_dev);
		return (struct in_device *)ERR_PTR(err);
	}
	ip_mc_init_dev(in_dev);
	if (dev->flags & IFF_UP)
		ip_mc_up(in_dev);

	rcu_assign_pointer(dev->ip_ptr, (void *)in_dev);
	return in_dev;
}
EXPORT_SYMBOL(inetdev_init);

static void inetdev_destroy(struct in_device *in_dev)
{
	struct net_device *dev = in_dev->dev;
	struct in_ifaddr *ifa;

	ASSERT_RTNL();
	in_dev->dead = 1;
	ip_mc_destroy_dev(in_dev);
	while ((ifa = in_dev->ifa_list) != nullptr) {
		inet_del_ifa(in_dev, &in_dev->ifa_list, 0);
		inet_free_ifa(ifa);
	}
	RCU_INIT_POINTER(dev->ip_ptr, nullptr);
	devinet_sysctl_unregister(in_dev);
	neigh_parms_release(&arp_tbl, in_dev->arp_parms);
	in_dev->arp_parms = nullptr;
	arp_ifdown(dev);
	call_rcu(&in_dev->callback_head, in_dev_rcu_put);
}

int inet_addr_onlink(struct in_device *in_dev, __be32 a, __be32 b)
{
	int ret = 0;

	rcu_read_lock();
	for_primary_ifa(in_dev) {
		if (inet_ifa_match(a, ifa)) {
			if (!b || inet_ifa_match(b, ifa)) {
				ret = 1;
				break;
			}
		}
	} endfor_ifa(in_dev);
	rcu_read_unlock();
	return ret;
}

static bool same_subnet(const struct in_ifaddr *a, const struct in_ifaddr *b)
{
	return a->ifa_mask == b->ifa_mask && inet_ifa_match(b->ifa_address, a);
}

void __inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy,
		    struct nlmsghdr *nlh, u32 portid)
{
	struct in_ifaddr *promote = nullptr;
	struct in_ifaddr *ifa, *ifa1 = *ifap;
	struct in_ifaddr *last_prim = in_dev->ifa_list;
	struct in_ifaddr *prev_prom = nullptr;
	int do_promote = IN_DEV_PROMOTE_SECONDARIES(in_dev);

	ASSERT_RTNL();

	if (in_dev->dead)
		goto no_promotions;

	/* A primary takes its secondaries with it, or hands the subnet on to
	 * the first of them. */
	if (!(ifa1->ifa_flags & IFADDR_FLAG_SECONDARY)) {
		struct in_ifaddr **ifap1 = &ifa1->ifa_next;

		while ((ifa = *ifap1) != nullptr) {
			if (!(ifa->ifa_flags & IFADDR_FLAG_SECONDARY) &&
			    ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = ifa;

			if (!(ifa->ifa_flags & IFADDR_FLAG_SECONDARY) ||
			    ifa1->ifa_mask != ifa->ifa_mask ||
			    !inet_ifa_match(ifa1->ifa_address, ifa)) {
				ifap1 = &ifa->ifa_next;
				prev_prom = ifa;
				continue;
			}

			if (!do_promote) {
				inet_hash_remove(ifa);
				*ifap1 = ifa->ifa_next;
				rtmsg_ifa(RTM_DELADDR, ifa, nlh, portid);
				blocking_notifier_call_chain(&inetaddr_chain, INETADDR_DOWN, ifa);
				inet_free_ifa(ifa);
			} else {
				promote = ifa;
				break;
			}
		}
	}

	/* The routes of the promoted address and those that follow it in the
	 * subnet were derived from ifa1: take them down while every address
	 * is still listed. */
	if (promote) {
		for (ifa = promote; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa))
				fib_del_ifaddr(ifa, ifa1);
		}
	}

no_promotions:
	*ifap = ifa1->ifa_next;
	inet_hash_remove(ifa1);
	dev_net(in_dev->dev)->ipv4.dev_addr_genid.inc();

	rtmsg_ifa(RTM_DELADDR, ifa1, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, INETADDR_DOWN, ifa1);

	if (promote) {
		struct in_ifaddr *next_sec = promote->ifa_next;

		if (prev_prom) {
			prev_prom->ifa_next = promote->ifa_next;
			if (last_prim == ifa1) {
				/* ifa1 left the list: the head is the place. */
				promote->ifa_next = in_dev->ifa_list;
				in_dev->ifa_list = promote;
			} else {
				promote->ifa_next = last_prim->ifa_next;
				last_prim->ifa_next = promote;
			}
		}

		promote->ifa_flags &= ~IFADDR_FLAG_SECONDARY;
		rtmsg_ifa(RTM_NEWADDR, promote, nlh, portid);
		blocking_notifier_call_chain(&inetaddr_chain, INETADDR_UP, promote);
		for (ifa = next_sec; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask != ifa->ifa_mask || !inet_ifa_match(ifa1->ifa_address, ifa))
				continue;
			fib_add_ifaddr(ifa);
		}
	}
	if (destroy)
		inet_free_ifa(ifa1);
}

void inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy)
{
	__inet_del_ifa(in_dev, ifap, destroy, nullptr, 0);
}

static void devinet_requeue_lifetime(void)
{
	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, 0);
}

int __inet_insert_ifa(struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct in_ifaddr *ifa1, **ifap, **last_primary;

	ASSERT_RTNL();

	if (!ifa->ifa_local) {
		inet_free_ifa(ifa);
		return 0;
	}

	ifa->ifa_flags &= ~IFADDR_FLAG_SECONDARY;
	last_primary = &in_dev->ifa_list;

	for (ifap = &in_dev->ifa_list; (ifa1 = *ifap) != nullptr; ifap = &ifa1->ifa_next) {
		if (!(ifa1->ifa_flags & IFADDR_FLAG_SECONDARY) && ifa->ifa_scope <= ifa1->ifa_scope)
			last_primary = &ifa1->ifa_next;
		if (same_subnet(ifa1, ifa)) {
			if (ifa1->ifa_local == ifa->ifa_local) {
				inet_free_ifa(ifa);
				return -EEXIST;
			}
			if (ifa1->ifa_scope != ifa->ifa_scope) {
				inet_free_ifa(ifa);
				return -EINVAL;
			}
			ifa->ifa_flags |= IFADDR_FLAG_SECONDARY;
		}
	}

	if (!(ifa->ifa_flags & IFADDR_FLAG_SECONDARY)) {
		prandom_seed((u32)ifa->ifa_local);
		ifap = last_primary;
	}

	ifa->ifa_next = *ifap;
	*ifap = ifa;

	inet_hash_insert(dev_net(in_dev->dev), ifa);
	dev_net(in_dev->dev)->ipv4.dev_addr_genid.inc();
	devinet_requeue_lifetime();

	rtmsg_ifa(RTM_NEWADDR, ifa, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, INETADDR_UP, ifa);
	return 0;
}

int inet_insert_ifa(struct in_ifaddr *ifa)
{
	return __inet_insert_ifa(ifa, nullptr, 0);
}

int inet_set_ifa(struct net_device *dev, struct in_ifaddr *ifa)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);

	ASSERT_RTNL();
	if (!in_dev) {
		inet_free_ifa(ifa);
		return -ENOBUFS;
	}
	ipv4_devconf_setall(in_dev);
	neigh_parms_data_state_setall(in_dev->arp_parms);
	if (ifa->ifa_dev != in_dev) {
		WARN_ON(ifa->ifa_dev);
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
	}
	if (ipv4_is_loopback(ifa->ifa_local))
		ifa->ifa_scope = RT_SCOPE_HOST;
	return inet_insert_ifa(ifa);
}

struct in_device *inetdev_by_index(struct net *net, int ifindex)
{
	struct net_device *dev;
	struct in_device *in_dev = nullptr;

	rcu_read_lock();
	dev = dev_get_by_index_rcu(net, ifindex);
	if (dev)
		in_dev = __in_dev_get_rcu(dev);
	rcu_read_unlock();
	return in_dev;
}
EXPORT_SYMBOL(inetdev_by_index);

struct in_ifaddr *inet_ifa_byprefix(struct in_device *in_dev, __be32 prefix, __be32 mask)
{
	ASSERT_RTNL();
	for_primary_ifa(in_dev) {
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	} endfor_ifa(in_dev);
	return nullptr;
}

void set_ifa_lifetime(struct in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft)
{
	ifa->ifa_flags &= ~(IFADDR_FLAG_PERMANENT | IFADDR_FLAG_DEPRECATED);
	if (valid_lft == INFINITY_LIFE_TIME)
		ifa->ifa_flags |= IFADDR_FLAG_PERMANENT;
	else
		ifa->ifa_valid_lft = valid_lft;
	if (prefered_lft != INFINITY_LIFE_TIME) {
		if (prefered_lft == 0)
			ifa->ifa_flags |= IFADDR_FLAG_DEPRECATED;
		ifa->ifa_preferred_lft = prefered_lft;
	}
	ifa->ifa_tstamp = jiffies;
	if (!ifa->ifa_cstamp)
		ifa->ifa_cstamp = ifa->ifa_tstamp;
}

void devinet_lifetime_changed(void)
{
	devinet_requeue_lifetime();
}

/* Seconds since the last lifetime update, rounded to the nearest
 * second's worth of the few ticks the worker may run early. */
static unsigned long ifa_age(const struct in_ifaddr *ifa, unsigned long now)
{
	return (now - ifa->ifa_tstamp + ADDRCONF_TIMER_FUZZ_MINUS) / HZ;
}

static void check_lifetime(struct work_struct *work)
{
	unsigned long now, next, next_sec, next_sched;
	struct in_ifaddr *ifa;
	struct hlist_node *n;
	int i;

	now = jiffies;
	next = round_jiffies_up(now + ADDR_CHECK_FREQUENCY);

	for (i = 0; i < IN4_ADDR_HSIZE; i++) {
		bool change_needed = false;

		rcu_read_lock();
		hlist_for_each_entry_rcu(ifa, &inet_addr_lst[i], hash) {
			unsigned long age;

			if (ifa->ifa_flags & IFADDR_FLAG_PERMANENT)
				continue;
			age = ifa_age(ifa, now);
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				change_needed = true;
			} else if (ifa->ifa_preferred_lft == INFINITY_LIFE_TIME) {
				continue;
			} else if (age >= ifa->ifa_preferred_lft) {
				if (time_before(ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ, next))
					next = ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ;
				if (!(ifa->ifa_flags & IFADDR_FLAG_DEPRECATED))
					change_needed = true;
			} else if (time_before(ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ, next)) {
				next = ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ;
			}
		}
		rcu_read_unlock();
		if (!change_needed)
			continue;

		rtnl_lock();
		hlist_for_each_entry_safe(ifa, n, &inet_addr_lst[i], hash) {
			unsigned long age;

			if (ifa->ifa_flags & IFADDR_FLAG_PERMANENT)
				continue;
			age = ifa_age(ifa, now);
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				struct in_ifaddr **ifap;

				for (ifap = &ifa->ifa_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
					if (*ifap == ifa) {
						inet_del_ifa(ifa->ifa_dev, ifap, 1);
						break;
					}
				}
			} else if (ifa->ifa_preferred_lft != INFINITY_LIFE_TIME &&
				   age >= ifa->ifa_preferred_lft &&
				   !(ifa->ifa_flags & IFADDR_FLAG_DEPRECATED)) {
				ifa->ifa_flags |= IFADDR_FLAG_DEPRECATED;
				rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
			}
		}
		rtnl_unlock();
	}

	next_sec = round_jiffies_up(next);
	next_sched = next;
	/* Wake on a whole second if that costs little. */
	if (time_before(next_sec, next + ADDRCONF_TIMER_FUZZ))
		next_sched = next_sec;
	now = jiffies;
	if (time_before(next_sched, now + ADDRCONF_TIMER_FUZZ_MAX))
		next_sched = now + ADDRCONF_TIMER_FUZZ_MAX;
	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, next_sched - now);
}

__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	__be32 addr = 0;
	struct in_device *in_dev;
	struct net *net = dev_net(dev);
	int master_idx;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		goto no_in_dev;

	for_primary_ifa(in_dev) {
		if (ifa->ifa_scope > scope)
			continue;
		if (!dst || inet_ifa_match(dst, ifa)) {
			addr = ifa->ifa_local;
			break;
		}
		if (!addr)
			addr = ifa->ifa_local;
	} endfor_ifa(in_dev);

	if (addr)
		goto out_unlock;
no_in_dev:
	master_idx = l3mdev_master_ifindex_rcu(dev);

	/* A device enslaved to an L3 master answers with the master's
	 * addresses before anything else of its domain. */
	if (master_idx) {
		struct net_device *master = dev_get_by_index_rcu(net, master_idx);

		in_dev = master ? __in_dev_get_rcu(master) : nullptr;
		if (in_dev) {
			for_primary_ifa(in_dev) {
				if (ifa->ifa_scope != RT_SCOPE_LINK && ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					goto out_unlock;
				}
			} endfor_ifa(in_dev);
		}
	}

	/* Any address of the same L3 domain will do; the loopback device,
	 * first on the list, is preferred. */
	{
		struct net_device *d;

		for_each_netdev_rcu(net, d) {
			if (l3mdev_master_ifindex_rcu(d) != master_idx)
				continue;
			in_dev = __in_dev_get_rcu(d);
			if (!in_dev)
				continue;
			for_primary_ifa(in_dev) {
				if (ifa->ifa_scope != RT_SCOPE_LINK && ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					goto out_unlock;
				}
			} endfor_ifa(in_dev);
		}
	}
out_unlock:
	rcu_read_unlock();
	return addr;
}
EXPORT_SYMBOL(inet_select_addr);

__be32 confirm_addr_indev(struct in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	int same = 0;
	__be32 addr = 0;

	for_ifa(in_dev) {
		if (!addr && (local == ifa->ifa_local || !local) && ifa->ifa_scope <= scope) {
			addr = ifa->ifa_local;
			if (same)
				break;
		}
		if (!same) {
			same = (!local || inet_ifa_match(local, ifa)) &&
			       (!dst || inet_ifa_match(dst, ifa));
			if (same && addr) {
				if (local || !dst)
					break;
				/* Is the chosen address in dst's subnet? */
				if (inet_ifa_match(addr, ifa))
					break;
				/* No: take this one, if its scope allows. */
				if (ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					break;
				}
				same = 0;
			}
		}
	} endfor_ifa(in_dev);

	return same ? addr : 0;
}

__be32 inet_confirm_addr(struct net *net, struct in_device *in_dev, __be32 dst, __be32 local,
			 int scope)
{
	__be32 addr = 0;
	struct net_device *dev;

	if (in_dev)
		return confirm_addr_indev(in_dev, dst, local, scope);

	rcu_read_lock();
	for_each_netdev_rcu(net, dev) {
		in_dev = __in_dev_get_rcu(dev);
		if (in_dev) {
			addr = confirm_addr_indev(in_dev, dst, local, scope);
			if (addr)
				break;
		}
	}
	rcu_read_unlock();
	return addr;
}
EXPORT_SYMBOL(inet_confirm_addr);

int register_inetaddr_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&inetaddr_chain, nb);
}
EXPORT_SYMBOL(register_inetaddr_notifier);

int unregister_inetaddr_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_chain, nb);
}
EXPORT_SYMBOL(unregister_inetaddr_notifier);

void inet_relabel_suffix(char *label, const char *newname, const char *suffix)
{
	size_t nlen = strlen(newname);
	size_t slen = strlen(suffix);

	if (nlen + slen > IFNAMSIZ - 1) {
		/* The suffix wins: it ends at the fifteenth character. */
		if (slen > IFNAMSIZ - 1)
			slen = IFNAMSIZ - 1;
		nlen = IFNAMSIZ - 1 - slen;
	}
	memcpy(label, newname, nlen);
	memcpy(label + nlen, suffix, slen);
	label[nlen + slen] = '\0';
}

static void inetdev_changename(struct net_device *dev, struct in_device *in_dev)
{
	int named = 0;

	for (struct in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		char old[IFNAMSIZ], *dot;

		memcpy(old, ifa->ifa_label, IFNAMSIZ);
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		if (named++ == 0)
			goto skip;
		dot = strchr(old, ':');
		if (!dot) {
			snprintf(old, sizeof(old), ":%d", named);
			dot = old;
		}
		inet_relabel_suffix(ifa->ifa_label, dev->name, dot);
skip:
		rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
	}
}

static void inetdev_send_gratuitous_arp(struct net_device *dev, struct in_device *in_dev)
{
	for (struct in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
		arp_send(ARPOP_REQUEST, ETH_P_ARP, ifa->ifa_local, dev, ifa->ifa_local, nullptr,
			 dev->dev_addr, nullptr);
}

static void inetdev_add_loopback(struct net_device *dev, struct in_device *in_dev)
{
	struct in_ifaddr *ifa = inet_alloc_ifa();

	if (!ifa)
		return;
	ifa->ifa_local = ifa->ifa_address = htonl(INADDR_LOOPBACK);
	ifa->ifa_prefixlen = 8;
	ifa->ifa_mask = inet_make_mask(8);
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_scope = RT_SCOPE_HOST;
	memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	ipv4_devconf_setall(in_dev);
	neigh_parms_data_state_setall(in_dev->arp_parms);
	inet_insert_ifa(ifa);
}

static int inetdev_event(struct notifier_block *self, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct in_device *in_dev = __in_dev_get_rtnl(dev);

	ASSERT_RTNL();

	if (!in_dev) {
		if (event == NETDEV_REGISTER) {
			in_dev = inetdev_init(dev);
			if (IS_ERR(in_dev))
				return notifier_from_errno((int)PTR_ERR(in_dev));
			if (dev->flags & IFF_LOOPBACK) {
				IN_DEV_CONF_SET(in_dev, NOXFRM, 1);
				IN_DEV_CONF_SET(in_dev, NOPOLICY, 1);
			}
		} else if (event == NETDEV_CHANGEMTU) {
			/* IPv4 comes back once the MTU is large enough. */
			if (inetdev_valid_mtu(dev->mtu)) {
				in_dev = inetdev_init(dev);
				if (IS_ERR(in_dev))
					return notifier_from_errno((int)PTR_ERR(in_dev));
			}
		}
		return NOTIFY_DONE;
	}

	switch (event) {
	case NETDEV_REGISTER:
		pr_debug("%s: bug\n", __func__);
		RCU_INIT_POINTER(dev->ip_ptr, nullptr);
		break;
	case NETDEV_UP:
		if (!inetdev_valid_mtu(dev->mtu))
			break;
		if (dev->flags & IFF_LOOPBACK)
			inetdev_add_loopback(dev, in_dev);
		ip_mc_up(in_dev);
		[[fallthrough]];
	case NETDEV_CHANGEADDR:
		if (!IN_DEV_ARP_NOTIFY(in_dev))
			break;
		[[fallthrough]];
	case NETDEV_NOTIFY_PEERS:
		inetdev_send_gratuitous_arp(dev, in_dev);
		break;
	case NETDEV_DOWN:
		ip_mc_down(in_dev);
		break;
	case NETDEV_PRE_TYPE_CHANGE:
		ip_mc_unmap(in_dev);
		break;
	case NETDEV_POST_TYPE_CHANGE:
		ip_mc_remap(in_dev);
		break;
	case NETDEV_CHANGEMTU:
		if (inetdev_valid_mtu(dev->mtu))
			break;
		/* MTU fell below the IPv4 minimum: leave IPv4. */
		[[fallthrough]];
	case NETDEV_UNREGISTER:
		inetdev_destroy(in_dev);
		break;
	case NETDEV_CHANGENAME:
		inetdev_changename(dev, in_dev);
		devinet_sysctl_unregister(in_dev);
		devinet_sysctl_register(in_dev);
		break;
	default:
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block ip_netdev_notifier = {
	.notifier_call = inetdev_event,
	.next = nullptr,
	.priority = 0,
};

void devinet_init(void)
{
	for (int i = 0; i < IN4_ADDR_HSIZE; i++)
		INIT_HLIST_HEAD(&inet_addr_lst[i]);

	register_pernet_subsys(&devinet_ops);
	register_gifconf(AF_INET, inet_gifconf);
	register_netdevice_notifier(&ip_netdev_notifier);

	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, 0);

	devinet_netlink_init();
}


KOVRA_END_DECLS
