/* Host stand-ins for the uevent tests (see uevent_env.h). */
#include "uevent_env.h"
#include <kovra/errno.h>
#include <kovra/netlink.h>
#include <kovra/net_namespace.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <stdlib.h>

uevent_host_env uevent_host;

void uevent_host_reset(void)
{
	for (struct host_sock *hs : uevent_host.socks)
		delete hs;
	uevent_host.socks.clear();
	uevent_host.fail_create = false;
	uevent_host.fail_alloc = 0;
	uevent_host.filtered = 0;
}

static struct host_sock *host_sk(struct sock *sk)
{
	return container_of(sk, struct host_sock, sk);
}

namespace kovra {

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module,
				     struct netlink_kernel_cfg *cfg)
{
	if (uevent_host.fail_create || unit != NETLINK_KOBJECT_UEVENT || cfg->groups != 1 ||
	    !(cfg->flags & NL_CFG_F_NONROOT_RECV))
		return nullptr;
	struct host_sock *hs = new host_sock{};
	sock_net_set(&hs->sk, net);
	uevent_host.socks.push_back(hs);
	return &hs->sk;
}

void netlink_kernel_release(struct sock *sk)
{
	for (auto it = uevent_host.socks.begin(); it != uevent_host.socks.end(); ++it) {
		struct host_sock *hs = *it;

		if (&hs->sk == sk) {
			uevent_host.socks.erase(it);
			delete hs;
			return;
		}
	}
	abort();
}

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	return group == 1 && host_sk(sk)->listening;
}

int register_pernet_subsys(struct pernet_operations *ops)
{
	return 0;
}

struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node)
{
	if (uevent_host.fail_alloc) {
		uevent_host.fail_alloc--;
		return nullptr;
	}
	struct sk_buff *skb = (struct sk_buff *)calloc(1, sizeof(*skb));
	skb->head = skb->data = (unsigned char *)calloc(1, size);
	skb->end = size;
	return skb;
}

int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	struct host_sock *hs = host_sk(ssk);

	/* The sending socket stands for its one listener. */
	if (filter(ssk, skb, filter_data))
		uevent_host.filtered++;
	else
		hs->sent.emplace_back((const char *)skb->data, skb->len);
	hs->group = group;
	hs->portid = portid;
	hs->dst_group = NETLINK_CB(skb).dst_group;
	free(skb->head);
	free(skb);
	return hs->result;
}

} // namespace kovra
