/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * Kernel netlink sockets: not built yet.  None can be made, nobody listens
 * on any group, and a broadcast reaches no one (the buffer is freed).  No
 * user socket is a netlink socket either, so none can be handed a buffer.
 *
 * Routes, IPsec security paths and connection tracking: not built yet.
 * None exists, so a packet buffer never carries one to hold or release.
 *
 * Packet-filter hooks: not built yet.  No hook can be registered, so there
 * is nothing to set up at start-up and every packet passes ingress. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/skbuff.h>
#include <uapi/kovra/stat.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/netlink.h>
#include <kovra/netdevice.h>
#include <kovra/mutex.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>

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

int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	consume_skb(skb);
	return -ESRCH;
}

struct sock *netlink_getsockbyfilp(struct file *filp)
{
	if (!S_ISSOCK(file_inode(filp)->i_mode))
		return (struct sock *)ERR_PTR(-ENOTSOCK);
	return (struct sock *)ERR_PTR(-ECONNREFUSED);
}

/* No socket is ever handed out, so these only release what they are given. */
int netlink_attachskb(struct sock *sk, struct sk_buff *skb, long *timeo, struct sock *ssk)
{
	kfree_skb(skb);
	return -ECONNREFUSED;
}

void netlink_detachskb(struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
}

int netlink_sendskb(struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return -ECONNREFUSED;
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

int nf_hook_ingress(struct sk_buff *skb)
{
	return 0;
}

KOVRA_END_DECLS
