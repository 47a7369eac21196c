/* IPv4 state of a network device: its addresses, its configuration and
 * the notifier chain that announces address changes. */
#ifndef KOVRA_INETDEVICE_H
#define KOVRA_INETDEVICE_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>
#include <kovra/rcupdate.h>
#include <kovra/byteorder.h>
#include <kovra/netdevice.h>
#include <uapi/kovra/ip_devconf.h>
#include <uapi/kovra/if_addr.h>

struct net;
struct nlmsghdr;
struct notifier_block;
struct neigh_parms;
struct ip_mc_list;
struct sock;
struct ctl_table_header;

/* One configuration set: value i is IPV4_DEVCONF_* number i + 1; state
 * bit i records that value i was set explicitly and no longer follows
 * the namespace's "default" set. */
struct ipv4_devconf {
	void *sysctl;
	int data[IPV4_DEVCONF_MAX];
	DECLARE_BITMAP(state, IPV4_DEVCONF_MAX);
};

/* The IPv4 side of one device; dev->ip_ptr points here. */
struct in_device {
	struct net_device *dev;
	atomic_t refcnt;
	int dead;				/* leaving IPv4: no more promotion */
	struct in_ifaddr __rcu *ifa_list;	/* primaries by scope, then secondaries */

	struct ip_mc_list __rcu *mc_list;	/* multicast memberships */
	struct ip_mc_list __rcu *__rcu *mc_hash;
	int mc_count;
	spinlock_t mc_tomb_lock;
	struct ip_mc_list *mc_tomb;
	unsigned long mr_v1_seen;
	unsigned long mr_v2_seen;
	unsigned long mr_maxdelay;
	unsigned char mr_qrv;
	unsigned char mr_gq_running;
	unsigned char mr_ifc_count;
	struct timer_list mr_gq_timer;
	struct timer_list mr_ifc_timer;

	struct neigh_parms *arp_parms;
	struct ipv4_devconf cnf;
	struct rcu_head callback_head;
};

/* One IPv4 address of a device. */
struct in_ifaddr {
	struct hlist_node hash;			/* in inet_addr_lst */
	struct in_ifaddr __rcu *ifa_next;
	struct in_device *ifa_dev;		/* holds a reference */
	struct rcu_head callback_head;
	__be32 ifa_local;
	__be32 ifa_address;			/* peer, else ifa_local */
	__be32 ifa_mask;
	__be32 ifa_broadcast;
	unsigned char ifa_scope;
	unsigned char ifa_prefixlen;
	u32 ifa_flags;
	char ifa_label[IFNAMSIZ];
	u32 ifa_valid_lft;			/* seconds; INFINITY_LIFE_TIME */
	u32 ifa_preferred_lft;
	unsigned long ifa_cstamp;		/* ticks */
	unsigned long ifa_tstamp;
};

/* Events of the address chain. */
#define INETADDR_UP	NETDEV_UP
#define INETADDR_DOWN	NETDEV_DOWN

/* The configuration values, read with the set they live in. */
static inline int ipv4_devconf_get(const struct in_device *in_dev, int index)
{
	return READ_ONCE(in_dev->cnf.data[index - 1]);
}

static inline void ipv4_devconf_set(struct in_device *in_dev, int index, int val)
{
	set_bit(index - 1, in_dev->cnf.state);
	WRITE_ONCE(in_dev->cnf.data[index - 1], val);
}

static inline void ipv4_devconf_setall(struct in_device *in_dev)
{
	bitmap_fill(in_dev->cnf.state, IPV4_DEVCONF_MAX);
}

#define IPV4_DEVCONF(cnf, attr) ((cnf).data[IPV4_DEVCONF_##attr - 1])
#define IPV4_DEVCONF_ALL(net, attr) IPV4_DEVCONF((*(net)->ipv4.devconf_all), attr)
#define IPV4_DEVCONF_DFLT(net, attr) IPV4_DEVCONF((*(net)->ipv4.devconf_dflt), attr)

#define IN_DEV_CONF_GET(in_dev, attr) ipv4_devconf_get((in_dev), IPV4_DEVCONF_##attr)
#define IN_DEV_CONF_SET(in_dev, attr, val) ipv4_devconf_set((in_dev), IPV4_DEVCONF_##attr, (val))

#define IN_DEV_ANDCONF(in_dev, attr) \
	(IPV4_DEVCONF_ALL(dev_net((in_dev)->dev), attr) && IN_DEV_CONF_GET((in_dev), attr))
#define IN_DEV_NET_ORCONF(in_dev, net, attr) \
	(IPV4_DEVCONF_ALL(net, attr) || IN_DEV_CONF_GET((in_dev), attr))
#define IN_DEV_ORCONF(in_dev, attr) IN_DEV_NET_ORCONF(in_dev, dev_net((in_dev)->dev), attr)
#define IN_DEV_MAXCONF(in_dev, attr) \
	(max_t(int, IPV4_DEVCONF_ALL(dev_net((in_dev)->dev), attr), IN_DEV_CONF_GET((in_dev), attr)))

#define IN_DEV_FORWARD(in_dev)		IN_DEV_CONF_GET((in_dev), FORWARDING)
#define IN_DEV_MFORWARD(in_dev)		IN_DEV_ANDCONF((in_dev), MC_FORWARDING)
#define IN_DEV_PROXY_ARP(in_dev)	IN_DEV_ORCONF((in_dev), PROXY_ARP)
#define IN_DEV_PROXY_ARP_PVLAN(in_dev)	IN_DEV_CONF_GET((in_dev), PROXY_ARP_PVLAN)
#define IN_DEV_ARPFILTER(in_dev)	IN_DEV_ORCONF((in_dev), ARPFILTER)
#define IN_DEV_ARP_ACCEPT(in_dev)	IN_DEV_ORCONF((in_dev), ARP_ACCEPT)
#define IN_DEV_ARP_ANNOUNCE(in_dev)	IN_DEV_MAXCONF((in_dev), ARP_ANNOUNCE)
#define IN_DEV_ARP_IGNORE(in_dev)	IN_DEV_MAXCONF((in_dev), ARP_IGNORE)
#define IN_DEV_ARP_NOTIFY(in_dev)	IN_DEV_MAXCONF((in_dev), ARP_NOTIFY)
#define IN_DEV_MEDIUM_ID(in_dev)	IN_DEV_CONF_GET((in_dev), MEDIUM_ID)
#define IN_DEV_PROMOTE_SECONDARIES(in_dev) IN_DEV_ORCONF((in_dev), PROMOTE_SECONDARIES)
#define IN_DEV_ROUTE_LOCALNET(in_dev)	IN_DEV_ORCONF((in_dev), ROUTE_LOCALNET)
#define IN_DEV_NET_ROUTE_LOCALNET(in_dev, net) IN_DEV_NET_ORCONF((in_dev), (net), ROUTE_LOCALNET)
#define IN_DEV_DROP_GRATUITOUS_ARP(in_dev) IN_DEV_ORCONF((in_dev), DROP_GRATUITOUS_ARP)
#define IN_DEV_RPFILTER(in_dev)		IN_DEV_MAXCONF((in_dev), RP_FILTER)
#define IN_DEV_ACCEPT_LOCAL(in_dev)	IN_DEV_ORCONF((in_dev), ACCEPT_LOCAL)
#define IN_DEV_SRC_VMARK(in_dev)	IN_DEV_ORCONF((in_dev), SRC_VMARK)
#define IN_DEV_TX_REDIRECTS(in_dev)	IN_DEV_ORCONF((in_dev), SEND_REDIRECTS)
#define IN_DEV_SHARED_MEDIA(in_dev)	IN_DEV_ORCONF((in_dev), SHARED_MEDIA)
#define IN_DEV_LOG_MARTIANS(in_dev)	IN_DEV_ORCONF((in_dev), LOG_MARTIANS)
#define IN_DEV_NOPOLICY(in_dev)		IN_DEV_CONF_GET((in_dev), NOPOLICY)
#define IN_DEV_NOXFRM(in_dev)		IN_DEV_CONF_GET((in_dev), NOXFRM)

/* Address lists, walked under RCU or RTNL. */
#define for_ifa(in_dev)                                                     \
	{                                                                   \
		struct in_ifaddr *ifa;                                      \
		for (ifa = (in_dev)->ifa_list; ifa; ifa = ifa->ifa_next) {
#define for_primary_ifa(in_dev)                                             \
	{                                                                   \
		struct in_ifaddr *ifa;                                      \
		for (ifa = (in_dev)->ifa_list;                              \
		     ifa && !(ifa->ifa_flags & IFADDR_FLAG_SECONDARY);        \
		     ifa = ifa->ifa_next) {
#define endfor_ifa(in_dev)                                                  \
	}                                                                   \
	}

static inline bool inet_ifa_match(__be32 addr, const struct in_ifaddr *ifa)
{
	return !((addr ^ ifa->ifa_address) & ifa->ifa_mask);
}

/* Both addresses in one subnet of the mask. */
static inline bool inet_ifa_same_subnet(__be32 a, __be32 b, __be32 mask)
{
	return !((a ^ b) & mask);
}

/* The netmask of a prefix length (0..32), in network order. */
static inline __be32 inet_make_mask(int logmask)
{
	if (logmask)
		return htonl(~((1U << (32 - logmask)) - 1));
	return 0;
}

/* The prefix length of a contiguous netmask. */
static inline int inet_mask_len(__be32 mask)
{
	u32 hmask = ntohl(mask);

	if (!hmask)
		return 0;
	return 32 - __builtin_ctz(hmask);
}

/* The device's IPv4 state: RCU readers, or RTNL holders. */
static inline struct in_device *__in_dev_get_rcu(const struct net_device *dev)
{
	return (struct in_device *)rcu_dereference(dev->ip_ptr);
}

static inline struct in_device *__in_dev_get_rtnl(const struct net_device *dev)
{
	return (struct in_device *)READ_ONCE(dev->ip_ptr);
}

static inline void in_dev_hold(struct in_device *in_dev)
{
	in_dev->refcnt.inc();
}

KOVRA_BEGIN_DECLS
void in_dev_finish_destroy(struct in_device *idev);
KOVRA_END_DECLS

static inline void in_dev_put(struct in_device *idev)
{
	if (idev->refcnt.dec_and_test())
		in_dev_finish_destroy(idev);
}

/* The device's IPv4 state with a reference, or null. */
static inline struct in_device *in_dev_get(const struct net_device *dev)
{
	struct in_device *in_dev;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (in_dev)
		in_dev_hold(in_dev);
	rcu_read_unlock();
	return in_dev;
}

KOVRA_BEGIN_DECLS
/* The address chain: events INETADDR_UP / INETADDR_DOWN with the
 * in_ifaddr, after the netlink announcement. */
int register_inetaddr_notifier(struct notifier_block *nb);
int unregister_inetaddr_notifier(struct notifier_block *nb);

/* Lookups (addresses in network order). */
struct in_device *inetdev_by_index(struct net *net, int ifindex);
struct net_device *__ip_dev_find(struct net *net, __be32 addr, bool devref);
static inline struct net_device *ip_dev_find(struct net *net, __be32 addr)
{
	return __ip_dev_find(net, addr, true);
}
__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope);
__be32 inet_confirm_addr(struct net *net, struct in_device *in_dev, __be32 dst, __be32 local,
			 int scope);
struct in_ifaddr *inet_ifa_byprefix(struct in_device *in_dev, __be32 prefix, __be32 mask);
int inet_addr_onlink(struct in_device *in_dev, __be32 a, __be32 b);

/* Life of the device state and its addresses (RTNL held). */
struct in_device *inetdev_init(struct net_device *dev);
void devinet_init(void);

/* The configuration sets' sysctl files: a namespace set under
 * net/ipv4/conf/<name>, and a device's set with its ARP parameters. */
int __devinet_sysctl_register(struct net *net, const char *dev_name, int ifindex,
			      struct ipv4_devconf *p);
void __devinet_sysctl_unregister(struct ipv4_devconf *cnf);
int devinet_sysctl_register(struct in_device *idev);
void devinet_sysctl_unregister(struct in_device *idev);

/* Address notifications and configuration interfaces. */
void rtmsg_ifa(int event, struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid);
void inet_netconf_notify_devconf(struct net *net, int type, int ifindex,
				 struct ipv4_devconf *devconf);
int devinet_ioctl(struct net *net, unsigned int cmd, void __user *arg);
int inet_gifconf(struct net_device *dev, char __user *buf, int len);
KOVRA_END_DECLS

#endif
