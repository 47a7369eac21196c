/* The routing-netlink mutex RTNL, which serialises network configuration,
 * and the registration of routing-netlink request handlers. */
#ifndef KOVRA_RTNETLINK_H
#define KOVRA_RTNETLINK_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/rcupdate.h>

struct net_device;
struct sk_buff;
struct list_head;

/* A link type that routing netlink creates devices of. */
struct rtnl_link_ops {
	const char *kind;
	/* Queues dev for deletion on head (unregister_netdevice_queue). */
	void (*dellink)(struct net_device *dev, struct list_head *head);
};

/* A pointer that RTNL protects. */
#define rtnl_dereference(p) rcu_dereference_protected(p, rtnl_is_locked())

#define RTM_NEWLINK 16
#define RTM_DELLINK 17

KOVRA_BEGIN_DECLS
void rtnl_lock(void);
/* Releases RTNL; the device layer's deferred teardown runs first. */
void rtnl_unlock(void);
/* Releases RTNL without running the teardown (the teardown's own). */
void __rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
/* Announces a device's new state (change: the flags that changed). */
void rtmsg_ifinfo(int type, struct net_device *dev, unsigned int change, gfp_t flags);
/* Frees a list of buffers once RTNL is released. */
void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail);
KOVRA_END_DECLS

#endif
