/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * Kernel netlink sockets: not built yet.  None can be made, nobody listens
 * on any group, and a broadcast reaches no one.
 *
 * Routing netlink: not built yet.  RTNL is a plain mutex, since nothing
 * queues device teardown or deferred packets for its release yet. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/mutex.h>

KOVRA_BEGIN_DECLS

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module,
				     struct netlink_kernel_cfg *cfg)
{
	return nullptr;
}

void netlink_kernel_release(struct sock *sk) {}

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	return 0;
}

/* No packet buffer can be allocated yet, so none is handed over here. */
int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	return -ESRCH;
}

static DEFINE_MUTEX(rtnl_mutex);

/* Taken and released in different functions, as RTNL's users pair them. */
void rtnl_lock(void) __no_thread_safety_analysis
{
	mutex_lock(&rtnl_mutex);
}

void rtnl_unlock(void) __no_thread_safety_analysis
{
	mutex_unlock(&rtnl_mutex);
}

int rtnl_trylock(void) __no_thread_safety_analysis
{
	return mutex_trylock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}

KOVRA_END_DECLS
