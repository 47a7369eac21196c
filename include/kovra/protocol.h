/* IPv4 protocol handlers: who receives the packets of each IP protocol. */
#ifndef KOVRA_PROTOCOL_H
#define KOVRA_PROTOCOL_H

#include <kovra/types.h>
#include <kovra/rcupdate.h>
#include <kovra/netdevice.h>

struct sk_buff;

/* One receive handler. */
struct net_protocol {
	void (*early_demux)(struct sk_buff *skb);
	int (*handler)(struct sk_buff *skb);
	void (*err_handler)(struct sk_buff *skb, u32 info);
	unsigned int no_policy : 1, netns_ok : 1, icmp_strict_tag_validation : 1;
};

/* One segmentation and receive-offload handler. */
struct net_offload {
	struct offload_callbacks callbacks;
	unsigned int flags;
};

#define MAX_INET_PROTOS 256

KOVRA_BEGIN_DECLS
/* Indexed by IP protocol; read under RCU, written by compare-and-swap. */
extern const struct net_protocol __rcu *inet_protos[MAX_INET_PROTOS];
extern const struct net_offload __rcu *inet_offloads[MAX_INET_PROTOS];
extern const struct net_protocol icmp_protocol;
extern const struct net_protocol udp_protocol;
extern const struct net_protocol tcp_protocol;
extern const struct net_protocol igmp_protocol;
/* 0, -1 when the slot is taken, or -EINVAL. */
int inet_add_protocol(const struct net_protocol *prot, unsigned char protocol);
int inet_del_protocol(const struct net_protocol *prot, unsigned char protocol);
/* 0 or -1, like the two above, without the namespace test. */
int inet_add_offload(const struct net_offload *prot, unsigned char protocol);
int inet_del_offload(const struct net_offload *prot, unsigned char protocol);
KOVRA_END_DECLS

#endif
