/* The configuration sets' files: /proc/sys/net/ipv4/conf/{all,default,
 * <device>} and net/ipv4/ip_forward, with the namespace life of the "all"
 * and "default" sets.
 *
 * A value written by hand is marked in its set's state, so that a later
 * write of "default" reaches only the devices that still follow it.
 * Forwarding changes reach every device and so need RTNL; the handler
 * only tries for it, since a device unregistering under RTNL waits for the
 * file's readers and writers. */
#include <kovra/inetdevice.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/sysctl.h>
#include <kovra/sched.h>
#include <kovra/rtnetlink.h>
#include <kovra/net_namespace.h>
#include <kovra/neighbour.h>
#include <kovra/route.h>
#include <uapi/kovra/if_addr.h>

#include "devinet_internal.h"

KOVRA_BEGIN_DECLS

/* One set's registered copy of the template. */
struct devinet_sysctl_table {
	struct ctl_table_header *sysctl_header;
	struct ctl_table devinet_vars[IPV4_DEVCONF_MAX + 1];
};

static int devinet_conf_proc(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos);
static int devinet_sysctl_forward(struct ctl_table *ctl, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos);
static int ipv4_doint_and_flush(struct ctl_table *ctl, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos);

#define DEVINET_SYSCTL_ENTRY(attr, name, mval, proc)                                  \
	{                                                                             \
		.procname = name,                                                     \
		.data = &ipv4_devconf.data[IPV4_DEVCONF_##attr - 1],                  \
		.maxlen = sizeof(int),                                                \
		.mode = mval,                                                         \
		.child = nullptr,                                                     \
		.proc_handler = proc,                                                 \
		.poll = nullptr,                                                      \
		.extra1 = &ipv4_devconf,                                              \
		.extra2 = nullptr,                                                    \
	}
#define DEVINET_SYSCTL_RW(attr, name) DEVINET_SYSCTL_ENTRY(attr, name, 0644, devinet_conf_proc)
#define DEVINET_SYSCTL_RO(attr, name) DEVINET_SYSCTL_ENTRY(attr, name, 0444, devinet_conf_proc)
#define DEVINET_SYSCTL_FLUSH(attr, name) \
	DEVINET_SYSCTL_ENTRY(attr, name, 0644, ipv4_doint_and_flush)

/* The entries in file order; data points into the initial "all" set and
 * is rebased onto each registered set. */
static const struct devinet_sysctl_table devinet_sysctl = {
	.sysctl_header = nullptr,
	.devinet_vars = {
		DEVINET_SYSCTL_ENTRY(FORWARDING, "forwarding", 0644, devinet_sysctl_forward),
		DEVINET_SYSCTL_RO(MC_FORWARDING, "mc_forwarding"),
		DEVINET_SYSCTL_RW(ACCEPT_REDIRECTS, "accept_redirects"),
		DEVINET_SYSCTL_RW(SECURE_REDIRECTS, "secure_redirects"),
		DEVINET_SYSCTL_RW(SHARED_MEDIA, "shared_media"),
		DEVINET_SYSCTL_RW(RP_FILTER, "rp_filter"),
		DEVINET_SYSCTL_RW(SEND_REDIRECTS, "send_redirects"),
		DEVINET_SYSCTL_RW(ACCEPT_SOURCE_ROUTE, "accept_source_route"),
		DEVINET_SYSCTL_RW(ACCEPT_LOCAL, "accept_local"),
		DEVINET_SYSCTL_RW(SRC_VMARK, "src_valid_mark"),
		DEVINET_SYSCTL_RW(PROXY_ARP, "proxy_arp"),
		DEVINET_SYSCTL_RW(MEDIUM_ID, "medium_id"),
		DEVINET_SYSCTL_RW(BOOTP_RELAY, "bootp_relay"),
		DEVINET_SYSCTL_RW(LOG_MARTIANS, "log_martians"),
		DEVINET_SYSCTL_RW(TAG, "tag"),
		DEVINET_SYSCTL_RW(ARPFILTER, "arp_filter"),
		DEVINET_SYSCTL_RW(ARP_ANNOUNCE, "arp_announce"),
		DEVINET_SYSCTL_RW(ARP_IGNORE, "arp_ignore"),
		DEVINET_SYSCTL_RW(ARP_ACCEPT, "arp_accept"),
		DEVINET_SYSCTL_RW(ARP_NOTIFY, "arp_notify"),
		DEVINET_SYSCTL_RW(PROXY_ARP_PVLAN, "proxy_arp_pvlan"),
		DEVINET_SYSCTL_RW(FORCE_IGMP_VERSION, "force_igmp_version"),
		DEVINET_SYSCTL_RW(IGMPV2_UNSOLICITED_REPORT_INTERVAL,
				  "igmpv2_unsolicited_report_interval"),
		DEVINET_SYSCTL_RW(IGMPV3_UNSOLICITED_REPORT_INTERVAL,
				  "igmpv3_unsolicited_report_interval"),
		DEVINET_SYSCTL_RW(IGNORE_ROUTES_WITH_LINKDOWN, "ignore_routes_with_linkdown"),
		DEVINET_SYSCTL_RW(DROP_GRATUITOUS_ARP, "drop_gratuitous_arp"),
		DEVINET_SYSCTL_FLUSH(NOXFRM, "disable_xfrm"),
		DEVINET_SYSCTL_FLUSH(NOPOLICY, "disable_policy"),
		DEVINET_SYSCTL_FLUSH(PROMOTE_SECONDARIES, "promote_secondaries"),
		DEVINET_SYSCTL_FLUSH(ROUTE_LOCALNET, "route_localnet"),
		DEVINET_SYSCTL_FLUSH(DROP_UNICAST_IN_L2_MULTICAST, "drop_unicast_in_l2_multicast"),
		{},
	},
};

/* net/ipv4/ip_forward: the "all" forwarding value under another name. */
static struct ctl_table ctl_forward_entry[] = {
	{
		.procname = "ip_forward",
		.data = &ipv4_devconf.data[IPV4_DEVCONF_FORWARDING - 1],
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = devinet_sysctl_forward,
		.poll = nullptr,
		.extra1 = &ipv4_devconf,
		.extra2 = &init_net,
	},
	{},
};

/* The set's own index in netconf messages. */
static int devinet_conf_ifindex(struct net *net, struct ipv4_devconf *cnf)
{
	if (cnf == net->ipv4.devconf_dflt)
		return NETCONFA_IFINDEX_DEFAULT;
	if (cnf == net->ipv4.devconf_all)
		return NETCONFA_IFINDEX_ALL;
	return container_of(cnf, struct in_device, cnf)->dev->ifindex;
}

/* A new "default" value reaches every device that still follows it. */
static void devinet_copy_dflt_conf(struct net *net, int i)
{
	struct net_device *dev;

	rcu_read_lock();
	for_each_netdev_rcu(net, dev) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);

		if (in_dev && !test_bit(i, in_dev->cnf.state))
			WRITE_ONCE(in_dev->cnf.data[i], READ_ONCE(net->ipv4.devconf_dflt->data[i]));
	}
	rcu_read_unlock();
}

static int devinet_conf_proc(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos)
{
	int old_value = *(int *)ctl->data;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	int new_value = *(int *)ctl->data;

	if (write) {
		struct ipv4_devconf *cnf = (struct ipv4_devconf *)ctl->extra1;
		struct net *net = (struct net *)ctl->extra2;
		int i = (int)((int *)ctl->data - cnf->data);

		/* Even a refused write stops the value following "default". */
		set_bit(i, cnf->state);
		if (cnf == net->ipv4.devconf_dflt)
			devinet_copy_dflt_conf(net, i);
		if (i == IPV4_DEVCONF_ACCEPT_LOCAL - 1 && old_value && !new_value)
			rt_cache_flush(net);
		if (old_value != new_value) {
			int type = -1;

			if (i == IPV4_DEVCONF_RP_FILTER - 1)
				type = NETCONFA_RP_FILTER;
			else if (i == IPV4_DEVCONF_PROXY_ARP - 1)
				type = NETCONFA_PROXY_NEIGH;
			else if (i == IPV4_DEVCONF_IGNORE_ROUTES_WITH_LINKDOWN - 1)
				type = NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN;
			if (type != -1)
				inet_netconf_notify_devconf(net, type, devinet_conf_ifindex(net, cnf),
							    cnf);
		}
	}
	return ret;
}

/* The "all" value was written: every set of the namespace follows. */
static void inet_forward_change(struct net *net)
{
	int on = IPV4_DEVCONF_ALL(net, FORWARDING);
	struct net_device *dev;

	IPV4_DEVCONF_ALL(net, ACCEPT_REDIRECTS) = !on;
	IPV4_DEVCONF_DFLT(net, FORWARDING) = on;
	inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, NETCONFA_IFINDEX_ALL,
				    net->ipv4.devconf_all);
	inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, NETCONFA_IFINDEX_DEFAULT,
				    net->ipv4.devconf_dflt);

	for_each_netdev(net, dev) {
		struct in_device *in_dev;

		if (on)
			dev_disable_lro(dev);
		in_dev = __in_dev_get_rtnl(dev);
		if (in_dev) {
			IN_DEV_CONF_SET(in_dev, FORWARDING, on);
			inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, dev->ifindex,
						    &in_dev->cnf);
		}
	}
}

/* Have the system call start again, unseen by the caller, once the way
 * back to user space has looked for signals. */
static int devinet_restart_syscall(void)
{
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

static int devinet_sysctl_forward(struct ctl_table *ctl, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	int val = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);

	if (write && *valp != val) {
		struct ipv4_devconf *cnf = (struct ipv4_devconf *)ctl->extra1;
		struct net *net = (struct net *)ctl->extra2;

		if (cnf == net->ipv4.devconf_dflt) {
			inet_netconf_notify_devconf(net, NETCONFA_FORWARDING,
						    NETCONFA_IFINDEX_DEFAULT, cnf);
			return ret;
		}
		if (!rtnl_trylock()) {
			/* The write is undone and made again later. */
			*valp = val;
			*ppos = pos;
			return devinet_restart_syscall();
		}
		if (cnf == net->ipv4.devconf_all) {
			inet_forward_change(net);
		} else {
			struct in_device *idev = container_of(cnf, struct in_device, cnf);

			if (*valp)
				dev_disable_lro(idev->dev);
			inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, idev->dev->ifindex,
						    cnf);
		}
		rtnl_unlock();
		rt_cache_flush(net);
	}
	return ret;
}

static int ipv4_doint_and_flush(struct ctl_table *ctl, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	int val = *valp;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);

	if (write && *valp != val)
		rt_cache_flush((struct net *)ctl->extra2);
	return ret;
}

int __devinet_sysctl_register(struct net *net, const char *dev_name, int ifindex,
			      struct ipv4_devconf *p)
{
	struct devinet_sysctl_table *t;
	char path[sizeof("net/ipv4/conf/") + IFNAMSIZ];

	t = (struct devinet_sysctl_table *)kmemdup(&devinet_sysctl, sizeof(*t), GFP_KERNEL);
	if (!t)
		return -ENOBUFS;

	for (int i = 0; i < IPV4_DEVCONF_MAX; i++) {
		struct ctl_table *e = &t->devinet_vars[i];

		e->data = (char *)p + ((char *)e->data - (char *)&ipv4_devconf);
		e->extra1 = p;
		e->extra2 = net;
	}

	snprintf(path, sizeof(path), "net/ipv4/conf/%s", dev_name);
	t->sysctl_header = register_net_sysctl(net, path, t->devinet_vars);
	if (!t->sysctl_header) {
		kfree(t);
		return -ENOBUFS;
	}
	p->sysctl = t;
	inet_netconf_notify_devconf(net, NETCONFA_ALL, ifindex, p);
	return 0;
}

void __devinet_sysctl_unregister(struct ipv4_devconf *cnf)
{
	struct devinet_sysctl_table *t = (struct devinet_sysctl_table *)cnf->sysctl;

	if (!t)
		return;
	cnf->sysctl = nullptr;
	unregister_net_sysctl_table(t->sysctl_header);
	kfree(t);
}

int devinet_sysctl_register(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	int err;

	/* Those names belong to the namespace's own sets. */
	if (!strcmp(dev->name, "default") || !strcmp(dev->name, "all"))
		return -EINVAL;
	err = neigh_sysctl_register(dev, idev->arp_parms, nullptr);
	if (err)
		return err;
	err = __devinet_sysctl_register(dev_net(dev), dev->name, dev->ifindex, &idev->cnf);
	if (err)
		neigh_sysctl_unregister(idev->arp_parms);
	return err;
}

void devinet_sysctl_unregister(struct in_device *idev)
{
	__devinet_sysctl_unregister(&idev->cnf);
	neigh_sysctl_unregister(idev->arp_parms);
}

/* Per namespace: the initial one keeps the compiled-in sets, every other
 * one starts from copies of the initial namespace's current sets. */
static int devinet_init_net(struct net *net)
{
	struct ipv4_devconf *all = &ipv4_devconf, *dflt = &ipv4_devconf_dflt;
	struct ctl_table *tbl = ctl_forward_entry;
	struct ctl_table_header *forw_hdr;
	int err = -ENOMEM;

	if (!net_eq(net, &init_net)) {
		all = (struct ipv4_devconf *)kmemdup(all, sizeof(*all), GFP_KERNEL);
		if (!all)
			goto err_alloc_all;
		dflt = (struct ipv4_devconf *)kmemdup(dflt, sizeof(*dflt), GFP_KERNEL);
		if (!dflt)
			goto err_alloc_dflt;
		tbl = (struct ctl_table *)kmemdup(tbl, sizeof(ctl_forward_entry), GFP_KERNEL);
		if (!tbl)
			goto err_alloc_ctl;
		all->sysctl = nullptr;
		dflt->sysctl = nullptr;
		tbl[0].data = &all->data[IPV4_DEVCONF_FORWARDING - 1];
		tbl[0].extra1 = all;
		tbl[0].extra2 = net;
	}
	/* The handlers find the sets through the namespace. */
	net->ipv4.devconf_all = all;
	net->ipv4.devconf_dflt = dflt;

	err = __devinet_sysctl_register(net, "all", NETCONFA_IFINDEX_ALL, all);
	if (err < 0)
		goto err_reg_all;
	err = __devinet_sysctl_register(net, "default", NETCONFA_IFINDEX_DEFAULT, dflt);
	if (err < 0)
		goto err_reg_dflt;
	err = -ENOMEM;
	forw_hdr = register_net_sysctl(net, "net/ipv4", tbl);
	if (!forw_hdr)
		goto err_reg_ctl;
	net->ipv4.forw_hdr = forw_hdr;
	return 0;

err_reg_ctl:
	__devinet_sysctl_unregister(dflt);
err_reg_dflt:
	__devinet_sysctl_unregister(all);
err_reg_all:
	net->ipv4.devconf_all = nullptr;
	net->ipv4.devconf_dflt = nullptr;
	if (tbl != ctl_forward_entry)
		kfree(tbl);
err_alloc_ctl:
	if (dflt != &ipv4_devconf_dflt)
		kfree(dflt);
err_alloc_dflt:
	if (all != &ipv4_devconf)
		kfree(all);
err_alloc_all:
	return err;
}

static void devinet_exit_net(struct net *net)
{
	struct ctl_table *tbl = net->ipv4.forw_hdr->ctl_table_arg;
	struct ipv4_devconf *all = net->ipv4.devconf_all;
	struct ipv4_devconf *dflt = net->ipv4.devconf_dflt;

	unregister_net_sysctl_table(net->ipv4.forw_hdr);
	net->ipv4.forw_hdr = nullptr;
	__devinet_sysctl_unregister(dflt);
	__devinet_sysctl_unregister(all);
	net->ipv4.devconf_all = nullptr;
	net->ipv4.devconf_dflt = nullptr;
	if (tbl != ctl_forward_entry)
		kfree(tbl);
	if (dflt != &ipv4_devconf_dflt)
		kfree(dflt);
	if (all != &ipv4_devconf)
		kfree(all);
}

struct pernet_operations devinet_ops = {
	.list = {},
	.init = devinet_init_net,
	.exit = devinet_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

KOVRA_END_DECLS
