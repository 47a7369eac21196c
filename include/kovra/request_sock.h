/* Request sockets: the small records of connections whose handshake has
 * not completed.  They begin with the sock_common head of full sockets so
 * that they can wait in the established table, and a listener keeps the
 * completed ones on its accept queue. */
#ifndef KOVRA_REQUEST_SOCK_H
#define KOVRA_REQUEST_SOCK_H

#include <kovra/types.h>
#include <kovra/sock.h>
#include <kovra/timer.h>
#include <kovra/spinlock.h>
#include <kovra/atomic.h>

struct request_sock;
struct ip_options_rcu;
struct ipv6_txoptions;
struct saved_syn;

struct request_sock {
	struct sock_common __req_common;
#define rsk_refcnt		__req_common.skc_refcnt
#define rsk_hash		__req_common.skc_hash
#define rsk_listener		__req_common.skc_listener
#define rsk_window_clamp	__req_common.skc_window_clamp
#define rsk_rcv_wnd		__req_common.skc_rcv_wnd
	struct request_sock *dl_next;
	u16 mss;
	u8 num_retrans;
	u8 cookie_ts : 1;
	u8 num_timeout : 7;
	u32 ts_recent;
	struct timer_list rsk_timer;
	const struct request_sock_ops *rsk_ops;
	struct sock *sk;
	u32 *saved_syn;		/* first word: length of the headers that follow */
	u32 secid;
	u32 peer_secid;
};

static inline struct request_sock *inet_reqsk(const struct sock *sk)
{
	return (struct request_sock *)sk;
}

static inline struct sock *req_to_sk(struct request_sock *req)
{
	return (struct sock *)req;
}

/* Fast Open requests of a listener: the child-less ones that were reset
 * wait on the rst list until they expire. */
struct fastopen_queue {
	struct request_sock *rskq_rst_head;
	struct request_sock *rskq_rst_tail;
	spinlock_t lock;
	int qlen;
	int max_qlen;
};

/* The listener's side of its requests: the accept FIFO (through dl_next,
 * each carrying its child in sk) and the counts of live requests. */
struct request_sock_queue {
	spinlock_t rskq_lock;
	u8 rskq_defer_accept;
	u32 synflood_warned;
	atomic_t qlen;
	atomic_t young;
	struct request_sock *rskq_accept_head;
	struct request_sock *rskq_accept_tail;
	struct fastopen_queue fastopenq;
};

struct inet_request_sock {
	struct request_sock req;
#define ir_loc_addr		req.__req_common.skc_rcv_saddr
#define ir_rmt_addr		req.__req_common.skc_daddr
#define ir_num			req.__req_common.skc_num
#define ir_rmt_port		req.__req_common.skc_dport
#define ir_v6_rmt_addr		req.__req_common.skc_v6_daddr
#define ir_v6_loc_addr		req.__req_common.skc_v6_rcv_saddr
#define ir_iif			req.__req_common.skc_bound_dev_if
#define ir_cookie		req.__req_common.skc_cookie
#define ireq_net		req.__req_common.skc_net
#define ireq_state		req.__req_common.skc_state
#define ireq_family		req.__req_common.skc_family
	u16 snd_wscale : 4, rcv_wscale : 4, tstamp_ok : 1, sack_ok : 1, wscale_ok : 1, ecn_ok : 1,
		acked : 1, no_srccheck : 1;
	u32 ir_mark;
	union {
		struct ip_options_rcu __rcu *opt;
		struct {
			struct ipv6_txoptions *ipv6_opt;
			struct sk_buff *pktopts;
		};
	};
};

static inline struct inet_request_sock *inet_rsk(const struct request_sock *sk)
{
	return (struct inet_request_sock *)sk;
}

/* Time stamp of the first SYN-ACK (microseconds and ticks). */
struct tcp_request_sock_ops;
struct tcp_request_sock {
	struct inet_request_sock req;
	const struct tcp_request_sock_ops *af_specific;
	struct skb_mstamp snt_synack;
	bool tfo_listener;
	u32 txhash;
	u32 rcv_isn;
	u32 snt_isn;
	u32 last_oow_ack_time;
	u32 rcv_nxt;
};

static inline struct tcp_request_sock *tcp_rsk(const struct request_sock *req)
{
	return (struct tcp_request_sock *)req;
}

KOVRA_BEGIN_DECLS
/* Frees a request whose last reference is gone: the family's destructor,
 * the listener reference, the saved SYN, the object. */
void reqsk_free(struct request_sock *req);
/* A request record of ops's kind for a SYN that reached sk_listener,
 * holding a reference on the listener when attach_listener; null without
 * memory or when the listener is going. */
struct request_sock *inet_reqsk_alloc(const struct request_sock_ops *ops,
				      struct sock *sk_listener, bool attach_listener);

static inline void reqsk_put(struct request_sock *req)
{
	if (req->rsk_refcnt.dec_and_test())
		reqsk_free(req);
}
KOVRA_END_DECLS

static_assert(__builtin_offsetof(struct request_sock, __req_common) ==
	      __builtin_offsetof(struct sock, __sk_common));

#endif
