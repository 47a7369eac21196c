/* Ping sockets, as the family meets them. */
#ifndef KOVRA_PING_H
#define KOVRA_PING_H

#include <kovra/types.h>

struct proto;
struct sk_buff;

KOVRA_BEGIN_DECLS
extern struct proto ping_prot;
void ping_init(void);
/* An echo reply for a ping socket: true when consumed. */
bool ping_rcv(struct sk_buff *skb);
/* An ICMP error about an echo request sent from a ping socket. */
void ping_err(struct sk_buff *skb, int offset, u32 info);
int ping_proc_init(void);
void ping_proc_exit(void);
KOVRA_END_DECLS

#endif
