/* Connection sockets of the INET families: the record every
 * connection-oriented transport (TCP) builds on, its listener queue and
 * the per-family operations it sends and routes through. */
#ifndef KOVRA_INET_CONNECTION_SOCK_H
#define KOVRA_INET_CONNECTION_SOCK_H

#include <kovra/types.h>
#include <kovra/inet_sock.h>
#include <kovra/request_sock.h>
#include <kovra/timer.h>
#include <kovra/inet_csk_calc.h>

struct sock;
struct net;
struct sk_buff;
struct flowi;
struct dst_entry;
struct sockaddr;
struct inet_bind_bucket;
struct tcp_congestion_ops;
struct flowi4;
struct rtable;

/* What the address family does for a connection socket; one constant
 * table per family, slots in this order. */
struct inet_connection_sock_af_ops {
	int (*queue_xmit)(struct sock *sk, struct sk_buff *skb, struct flowi *fl);
	void (*send_check)(struct sock *sk, struct sk_buff *skb);
	int (*rebuild_header)(struct sock *sk);
	void (*sk_rx_dst_set)(struct sock *sk, const struct sk_buff *skb);
	int (*conn_request)(struct sock *sk, struct sk_buff *skb);
	struct sock *(*syn_recv_sock)(const struct sock *sk, struct sk_buff *skb,
				      struct request_sock *req, struct dst_entry *dst,
				      struct request_sock *req_unhash, bool *own_req);
	u16 net_header_len;
	u16 net_frag_header_len;
	u16 sockaddr_len;
	int (*setsockopt)(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen);
	int (*compat_setsockopt)(struct sock *sk, int level, int optname, char __user *optval,
				 unsigned int optlen);
	int (*compat_getsockopt)(struct sock *sk, int level, int optname, char __user *optval,
				 int __user *optlen);
	void (*addr2sockaddr)(struct sock *sk, struct sockaddr *uaddr);
	int (*bind_conflict)(const struct sock *sk, const struct inet_bind_bucket *tb, bool relax);
	void (*mtu_reduced)(struct sock *sk);
};

/* Private area of the congestion-control module, in 64-bit words. */
#define ICSK_CA_PRIV_SIZE	(11 * sizeof(u64))

struct inet_connection_sock {
	struct inet_sock icsk_inet;
	struct request_sock_queue icsk_accept_queue;
	struct inet_bind_bucket *icsk_bind_hash;
	unsigned long icsk_timeout;
	struct timer_list icsk_retransmit_timer;
	struct timer_list icsk_delack_timer;
	u32 icsk_rto;
	u32 icsk_pmtu_cookie;
	const struct tcp_congestion_ops *icsk_ca_ops;
	const struct inet_connection_sock_af_ops *icsk_af_ops;
	unsigned int (*icsk_sync_mss)(struct sock *sk, u32 pmtu);
	u8 icsk_ca_state : 6, icsk_ca_setsockopt : 1, icsk_ca_dst_locked : 1;
	u8 icsk_retransmits;
	u8 icsk_pending;
	u8 icsk_backoff;
	u8 icsk_syn_retries;
	u8 icsk_probes_out;
	u16 icsk_ext_hdr_len;
	struct {
		u8 pending;		/* ICSK_ACK_* bits */
		u8 quick;		/* ACKs to send at once */
		u8 pingpong;		/* interactive: delay ACKs */
		u8 blocked;		/* a delayed ACK waited for the socket lock */
		u32 ato;		/* delayed-ACK time-out, ticks */
		unsigned long timeout;	/* when the delayed ACK is due */
		u32 lrcvtime;		/* time of the last data segment */
		u16 last_seg_size;
		u16 rcv_mss;		/* estimate of the peer's MSS */
	} icsk_ack;
	struct {
		int enabled;
		int search_high;
		int search_low;
		int probe_size;
		u32 probe_timestamp;
	} icsk_mtup;
	u32 icsk_user_timeout;
	u64 icsk_ca_priv[ICSK_CA_PRIV_SIZE / sizeof(u64)];
};

static inline struct inet_connection_sock *inet_csk(const struct sock *sk)
{
	return (struct inet_connection_sock *)sk;
}

static inline void *inet_csk_ca(const struct sock *sk)
{
	return (void *)inet_csk(sk)->icsk_ca_priv;
}

/* The listener's accept list: sk_ack_backlog counts it against the
 * backlog of listen(). */
static inline void sk_acceptq_removed(struct sock *sk)
{
	sk->sk_ack_backlog--;
}

static inline void sk_acceptq_added(struct sock *sk)
{
	sk->sk_ack_backlog++;
}

static inline bool sk_acceptq_is_full(const struct sock *sk)
{
	return sk->sk_ack_backlog > sk->sk_max_ack_backlog;
}

static inline int inet_csk_reqsk_queue_len(const struct sock *sk)
{
	return inet_csk(sk)->icsk_accept_queue.qlen.read();
}

static inline int inet_csk_reqsk_queue_young(const struct sock *sk)
{
	return inet_csk(sk)->icsk_accept_queue.young.read();
}

KOVRA_BEGIN_DECLS
/* Moves a socket to the listening state with room for backlog requests. */
int inet_csk_listen_start(struct sock *sk, int backlog);
/* The local port of bind(), listen() or autobind (snum 0 picks one): 0,
 * or 1 when it cannot be had. */
int inet_csk_get_port(struct sock *sk, unsigned short snum);
/* Non-zero when sk may not share tb's port with its owners; relax lets
 * SO_REUSEADDR sockets share with non-listening ones. */
int inet_csk_bind_conflict(const struct sock *sk, const struct inet_bind_bucket *tb, bool relax);
/* The next completed connection of a listener (socket lock not held by
 * the caller), or null with *err set. */
struct sock *inet_csk_accept(struct sock *sk, int flags, int *err);
/* Queues a new request: hashed, its SYN-ACK timer armed at now + timeout. */
void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req,
				   unsigned long timeout);
/* Appends a request with its child to the accept list: child, or null
 * when the listener is gone (the child is then destroyed). */
struct sock *inet_csk_reqsk_queue_add(struct sock *sk, struct request_sock *req,
				      struct sock *child);
void inet_csk_reqsk_queue_drop(struct sock *sk, struct request_sock *req);
/* Finishes a child: own_req tells whether it replaced req in the table. */
struct sock *inet_csk_complete_hashdance(struct sock *sk, struct sock *child,
					 struct request_sock *req, bool own_req);
/* Resends a request's SYN-ACK: 0 or an error. */
int inet_rtx_syn_ack(const struct sock *parent, struct request_sock *req);
/* A copy of the listener for req, locked, with two references. */
struct sock *inet_csk_clone_lock(const struct sock *sk, const struct request_sock *req,
				 const gfp_t priority);
void inet_csk_prepare_forced_close(struct sock *sk);
struct dst_entry *inet_csk_route_req(const struct sock *sk, struct flowi4 *fl4,
				     const struct request_sock *req);
struct dst_entry *inet_csk_route_child_sock(const struct sock *sk, struct sock *newsk,
					    const struct request_sock *req);
struct dst_entry *inet_csk_update_pmtu(struct sock *sk, u32 mtu);
void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr);
int inet_csk_compat_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			       int __user *optlen);
int inet_csk_compat_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			       unsigned int optlen);
/* The namespace's ephemeral port range, read consistently. */
void inet_get_local_port_range(struct net *net, int *low, int *high);
bool inet_is_local_reserved_port(struct net *net, int port);
/* The last step of every connection socket: frees what is left of it. */
void inet_csk_destroy_sock(struct sock *sk);
/* Stops listening: every pending request and unaccepted child goes. */
void inet_csk_listen_stop(struct sock *sk);
/* Stops the retransmit, delayed-ACK and keepalive timers. */
void inet_csk_clear_xmit_timers(struct sock *sk);
KOVRA_END_DECLS

#endif
