/* Trace events of sockets: a full receive queue, and memory the
 * protocol's limits refused. */
#ifndef KOVRA_TRACE_SOCK_H
#define KOVRA_TRACE_SOCK_H

#include <kovra/types.h>

struct sock;
struct sk_buff;
struct proto;

KOVRA_BEGIN_DECLS
void trace_sock_rcvqueue_full(struct sock *sk, struct sk_buff *skb);
void trace_sock_exceed_buf_limit(struct sock *sk, struct proto *prot, long allocated);
/* A UDP datagram the receive queue refused (rc), with the local port. */
void trace_udp_fail_queue_rcv_skb(int rc, struct sock *sk);
KOVRA_END_DECLS

#endif
