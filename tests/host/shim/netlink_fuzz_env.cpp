/* Host stand-ins for the netlink request-loop fuzz target: one sending
 * socket, a unicast that checks and frees what it is given, and the
 * socket services the dump code names but the target never reaches. */
#include <string>
#include "netlink_fuzz_env.h"
#include "../../../net/netlink/af_netlink.h"
#include <kovra/filter.h>
#include <kovra/module.h>
#include <kovra/sched.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

static struct netlink_sock nl_fuzz_sock;
static bool nl_fuzz_capped;
static void (*nl_fuzz_check)(struct sk_buff *skb, u32 portid, bool capped);

void nl_fuzz_reset(bool capped, void (*check)(struct sk_buff *skb, u32 portid, bool capped))
{
	nl_fuzz_capped = capped;
	nl_fuzz_check = check;
	nl_fuzz_sock.flags = capped ? NETLINK_F_CAP_ACK : 0;
}

struct sock *nl_fuzz_sender(void)
{
	return &nl_fuzz_sock.sk;
}

int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock)
{
	int len = (int)skb->len;

	nl_fuzz_check(skb, portid, nl_fuzz_capped);
	kfree_skb(skb);
	return len;
}

int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
		      gfp_t allocation)
{
	::abort();
}

struct sock *netlink_lookup(struct net *net, int protocol, u32 portid) { ::abort(); }
void netlink_queue_skb(struct sock *sk, struct sk_buff *skb) { ::abort(); }
void netlink_skb_set_owner_r(struct sk_buff *skb, struct sock *sk) { ::abort(); }
int sk_filter_trim_cap(struct sock *sk, struct sk_buff *skb, unsigned int cap) { ::abort(); }
void mutex_lock(struct mutex *lock) { ::abort(); }
void mutex_unlock(struct mutex *lock) { ::abort(); }
bool try_module_get(struct module *module) { ::abort(); }
void module_put(struct module *module) { ::abort(); }
void sk_free(struct sock *sk) { ::abort(); }

/* The attribute parser names the task in its rate-limited warnings. */
static struct task_struct nl_fuzz_task;

struct task_struct *get_current(void)
{
	if (!nl_fuzz_task.comm[0])
		::strcpy(nl_fuzz_task.comm, "nlfuzz");
	return &nl_fuzz_task;
}

} // namespace kovra
