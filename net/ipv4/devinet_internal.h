/* What the address core shares with its netlink and ioctl interfaces. */
#ifndef NET_IPV4_DEVINET_INTERNAL_H
#define NET_IPV4_DEVINET_INTERNAL_H

#include <kovra/inetdevice.h>

struct nlmsghdr;
struct pernet_operations;

#define IN4_ADDR_HSHIFT	8
#define IN4_ADDR_HSIZE	(1 << IN4_ADDR_HSHIFT)

/* The lifetime worker: every 120 s without finite lifetimes; ages are
 * rounded up by 5 ticks, a wake-up moves to a whole second when that is
 * less than a quarter second later, and never comes sooner than 1 s. */
#define ADDR_CHECK_FREQUENCY		(120 * HZ)
#define ADDRCONF_TIMER_FUZZ_MINUS	(HZ > 50 ? HZ / 50 : 1)
#define ADDRCONF_TIMER_FUZZ		(HZ / 4)
#define ADDRCONF_TIMER_FUZZ_MAX		(HZ)

/* The smallest MTU that carries IPv4. */
static inline bool inetdev_valid_mtu(unsigned int mtu)
{
	return mtu >= 68;
}

KOVRA_BEGIN_DECLS
extern struct ipv4_devconf ipv4_devconf;
extern struct ipv4_devconf ipv4_devconf_dflt;

u32 inet_addr_hash(const struct net *net, __be32 addr);
struct in_ifaddr *inet_alloc_ifa(void);
void inet_free_ifa(struct in_ifaddr *ifa);
int __inet_insert_ifa(struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid);
int inet_insert_ifa(struct in_ifaddr *ifa);
void __inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy,
		    struct nlmsghdr *nlh, u32 portid);
void inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy);
/* Attaches a new address to the device and inserts it (ioctl path). */
int inet_set_ifa(struct net_device *dev, struct in_ifaddr *ifa);
void set_ifa_lifetime(struct in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft);
/* Rescans lifetimes now: an address's lifetimes changed. */
void devinet_lifetime_changed(void);
__be32 confirm_addr_indev(struct in_device *in_dev, __be32 dst, __be32 local, int scope);
/* Writes newname followed by suffix into a label of IFNAMSIZ bytes; a
 * suffix that does not fit overwrites the end of the name. */
void inet_relabel_suffix(char *label, const char *newname, const char *suffix);
/* The routing-netlink handlers and the link-af operations. */
void devinet_netlink_init(void);
/* The namespace life of the "all" and "default" sets and their files. */
extern struct pernet_operations devinet_ops;
/* Joins or leaves the group of an auto-join address. */
int ip_mc_config(struct sock *sk, bool join, const struct in_ifaddr *ifa);
KOVRA_END_DECLS

#endif
