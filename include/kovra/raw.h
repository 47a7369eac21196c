/* Raw IPv4 sockets, as the family meets them. */
#ifndef KOVRA_RAW_H
#define KOVRA_RAW_H

#include <kovra/types.h>

struct proto;
struct sk_buff;
struct sock;

KOVRA_BEGIN_DECLS
extern struct proto raw_prot;
/* Clones of skb to every raw socket of protocol: whether any took one. */
bool raw_local_deliver(struct sk_buff *skb, int protocol);
/* Gives skb to one raw socket (consumed). */
int raw_rcv(struct sock *sk, struct sk_buff *skb);
/* An ICMP error about a packet of protocol, for its raw sockets. */
void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info);
int raw_proc_init(void);
void raw_proc_exit(void);
KOVRA_END_DECLS

#endif
