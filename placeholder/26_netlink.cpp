/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * Routing netlink: not built yet.  RTNL is a plain mutex whose release
 * runs the device layer's queued teardowns; no socket listens for link
 * messages, so none is sent, and nothing defers packets to the release
 * (they are freed at once).
 *
 * Routes, IPsec security paths and connection tracking: not built yet.
 * None exists, so a packet buffer never carries one to hold or release.
 *
 * Packet-filter hooks: not built yet.  No hook can be registered, so there
 * is nothing to set up at start-up. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/skbuff.h>
#include <uapi/kovra/stat.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/mutex.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(rtnl_mutex);

/* Taken and released in different functions, as RTNL's users pair them. */
void rtnl_lock(void) __no_thread_safety_analysis
{
	mutex_lock(&rtnl_mutex);
}

void __rtnl_unlock(void) __no_thread_safety_analysis
{
	mutex_unlock(&rtnl_mutex);
}

/* The device layer finishes the teardowns queued under the lock. */
void rtnl_unlock(void) __no_thread_safety_analysis
{
	netdev_run_todo();
}

/* No routing-netlink socket listens yet: nothing to announce. */
void rtmsg_ifinfo(int type, struct net_device *dev, unsigned int change, gfp_t flags) {}

/* Nothing is deferred to the release of RTNL yet: the buffers go now. */
void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail)
{
	while (head) {
		struct sk_buff *next = head->next;

		kfree_skb(head);
		head = next;
	}
}

int rtnl_trylock(void) __no_thread_safety_analysis
{
	return mutex_trylock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}

void dst_hold(struct dst_entry *dst) {}

void dst_release(struct dst_entry *dst) {}

void __secpath_destroy(struct sec_path *sp) {}

void nf_conntrack_destroy(struct nf_conntrack *nfct) {}

/* A socket's own IPsec policies: none can be set yet. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	return 0;
}

void xfrm_sk_free_policy(struct sock *sk) {}

KOVRA_END_DECLS

#include <kovra/netfilter.h>

KOVRA_BEGIN_DECLS

void netfilter_init(void) {}

KOVRA_END_DECLS
