/* Reports on a socket's error queue: the record each report buffer
 * carries in its control block, and the queue's producers and reader. */
#ifndef KOVRA_ERRQUEUE_H
#define KOVRA_ERRQUEUE_H

#include <kovra/skbuff.h>
#include <uapi/kovra/errqueue.h>

struct sock;
struct msghdr;

struct sock_exterr_skb {
	u8 header[24];		/* the IPv4 or IPv6 control block of the packet */
	struct sock_extended_err ee;
	u16 addr_offset;
	__be16 port;
};
static_assert(sizeof(struct sock_extended_err) == 16);
static_assert(sizeof(struct sock_exterr_skb) <= sizeof(((struct sk_buff *)nullptr)->cb));

#define SKB_EXT_ERR(skb) ((struct sock_exterr_skb *)((skb)->cb))

static inline struct skb_shared_hwtstamps *skb_hwtstamps(struct sk_buff *skb)
{
	return &skb_shinfo(skb)->hwtstamps;
}

KOVRA_BEGIN_DECLS
/* Queues a report with receive-memory accounting; -ENOMEM when the
 * receive buffer is full (the caller frees). */
int sock_queue_err_skb(struct sock *sk, struct sk_buff *skb);
/* The next report, keeping sk_err in step with the one after it. */
struct sk_buff *sock_dequeue_err_skb(struct sock *sk);
/* Reports a transmit stamp of type tstype (hwtstamps null: now). */
void __skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps,
		     struct sock *sk, int tstype);
void skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps);
/* Consume skb. */
void skb_complete_tx_timestamp(struct sk_buff *skb, struct skb_shared_hwtstamps *hwtstamps);
void skb_complete_wifi_ack(struct sk_buff *skb, bool acked);
/* Receives one queued report into msg, with its record as the control
 * message (level, type). */
int sock_recv_errqueue(struct sock *sk, struct msghdr *msg, int len, int level, int type);
/* Takes the next report off the queue and copies its data, cut to len,
 * into msg (copied: the bytes copied): the report, to free, or an
 * ERR_PTR (-EAGAIN when the queue is empty). */
struct sk_buff *sock_dequeue_err_copy(struct sock *sk, struct msghdr *msg, int len, int *copied);
/* Receive-side control messages: time stamps, Wi-Fi status, drops. */
void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void __sock_recv_wifi_status(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void __sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
KOVRA_END_DECLS

#endif
