/* IPv4 protocol handlers: who receives the packets of each IP protocol. */
#ifndef KOVRA_PROTOCOL_H
#define KOVRA_PROTOCOL_H

#include <kovra/types.h>

struct sk_buff;

/* One receive handler. */
struct net_protocol {
	void (*early_demux)(struct sk_buff *skb);
	int (*handler)(struct sk_buff *skb);
	void (*err_handler)(struct sk_buff *skb, u32 info);
	unsigned int no_policy : 1, netns_ok : 1, icmp_strict_tag_validation : 1;
};

KOVRA_BEGIN_DECLS
extern const struct net_protocol icmp_protocol;
extern const struct net_protocol udp_protocol;
extern const struct net_protocol tcp_protocol;
extern const struct net_protocol igmp_protocol;
/* 0, -1 when the slot is taken, or -EINVAL. */
int inet_add_protocol(const struct net_protocol *prot, unsigned char protocol);
int inet_del_protocol(const struct net_protocol *prot, unsigned char protocol);
KOVRA_END_DECLS

#endif
