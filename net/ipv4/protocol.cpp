/* IPv4 protocol handlers: the two 256-entry tables that say who receives
 * the packets of an IP protocol and who segments and merges them.  Readers
 * are the receive softirqs, under RCU and without locks; writers swap a
 * slot from null or back by compare-and-swap, so two registrations for one
 * slot cannot both succeed. */
#include <kovra/protocol.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/netdevice.h>
#include <kovra/printk.h>

template <typename T> static bool slot_swap(T **slot, T *old, T *n)
{
	return __atomic_compare_exchange_n(slot, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

KOVRA_BEGIN_DECLS

const struct net_protocol __rcu *inet_protos[MAX_INET_PROTOS];
EXPORT_SYMBOL(inet_protos);
const struct net_offload __rcu *inet_offloads[MAX_INET_PROTOS];
EXPORT_SYMBOL(inet_offloads);

int inet_add_protocol(const struct net_protocol *prot, unsigned char protocol)
{
	if (!prot->netns_ok) {
		pr_err("Protocol %u is not namespace aware, cannot register.\n", protocol);
		return -EINVAL;
	}
	return slot_swap(&inet_protos[protocol], (const struct net_protocol *)nullptr, prot) ? 0 : -1;
}
EXPORT_SYMBOL(inet_add_protocol);

int inet_add_offload(const struct net_offload *prot, unsigned char protocol)
{
	return slot_swap(&inet_offloads[protocol], (const struct net_offload *)nullptr, prot) ? 0 : -1;
}
EXPORT_SYMBOL(inet_add_offload);

/* The wait happens whatever the outcome: a caller that frees its handler
 * afterwards must find no reader still inside it. */
int inet_del_protocol(const struct net_protocol *prot, unsigned char protocol)
{
	int ret = slot_swap(&inet_protos[protocol], prot, (const struct net_protocol *)nullptr) ? 0 : -1;

	synchronize_net();
	return ret;
}
EXPORT_SYMBOL(inet_del_protocol);

int inet_del_offload(const struct net_offload *prot, unsigned char protocol)
{
	int ret = slot_swap(&inet_offloads[protocol], prot, (const struct net_offload *)nullptr) ? 0 : -1;

	synchronize_net();
	return ret;
}
EXPORT_SYMBOL(inet_del_offload);

KOVRA_END_DECLS
