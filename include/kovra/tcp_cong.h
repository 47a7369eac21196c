/* TCP congestion control: the record an algorithm fills in, the events
 * and states the core reports to it, and the registry of algorithms. */
#ifndef KOVRA_TCP_CONG_H
#define KOVRA_TCP_CONG_H

#include <kovra/types.h>
#include <kovra/list.h>

struct sock;
struct module;
struct rate_sample;
KOVRA_BEGIN_DECLS
struct tcp_sock;
KOVRA_END_DECLS

#define TCP_CA_NAME_MAX 16
#define TCP_CA_UNSPEC 0
/* Room for the space-separated names of every algorithm. */
#define TCP_CA_BUF_MAX 2048

/* Events the core reports to the algorithm (cwnd_event). */
enum tcp_ca_event {
	CA_EVENT_TX_START,		/* sending resumes after idle */
	CA_EVENT_CWND_RESTART,		/* the window restarts after idle */
	CA_EVENT_COMPLETE_CWR,		/* a window reduction ended */
	CA_EVENT_LOSS,			/* retransmission time-out */
	CA_EVENT_ECN_NO_CE,		/* ECT without CE received */
	CA_EVENT_ECN_IS_CE,		/* CE received */
	CA_EVENT_DELAYED_ACK,
	CA_EVENT_NON_DELAYED_ACK,
};

/* Congestion states (icsk_ca_state). */
enum tcp_ca_state {
	TCP_CA_Open = 0,
	TCP_CA_Disorder = 1,
	TCP_CA_CWR = 2,
	TCP_CA_Recovery = 3,
	TCP_CA_Loss = 4,
};

/* Per-ACK flags (in_ack_event). */
enum tcp_ca_ack_event_flags {
	CA_ACK_SLOWPATH = (1 << 0),
	CA_ACK_WIN_UPDATE = (1 << 1),
	CA_ACK_ECE = (1 << 2),
};

/* Selectable without privilege. */
#define CONG_FLAG_NON_RESTRICTED 0x1
/* Requires ECN and wants ECN events. */
#define CONG_FLAG_NEEDS_ECN 0x2

/* What one ACK acknowledged, for pkts_acked. */
struct ack_sample {
	u32 pkts_acked;
	s32 rtt_us;		/* -1: no sample */
	u32 in_flight;		/* when the newest acked segment was sent */
};

struct tcp_congestion_ops {
	struct list_head list;
	u32 key;
	u32 flags;

	void (*init)(struct sock *sk);
	void (*release)(struct sock *sk);

	/* Required: the slow-start threshold after a reduction. */
	u32 (*ssthresh)(struct sock *sk);
	/* Required unless cong_control is given. */
	void (*cong_avoid)(struct sock *sk, u32 ack, u32 acked);
	void (*set_state)(struct sock *sk, u8 new_state);
	void (*cwnd_event)(struct sock *sk, enum tcp_ca_event ev);
	void (*in_ack_event)(struct sock *sk, u32 flags);
	u32 (*undo_cwnd)(struct sock *sk);
	void (*pkts_acked)(struct sock *sk, const struct ack_sample *sample);
	u32 (*tso_segs_goal)(struct sock *sk);
	u32 (*sndbuf_expand)(struct sock *sk);
	void (*cong_control)(struct sock *sk, const struct rate_sample *rs);
	size_t (*get_info)(struct sock *sk, u32 ext, int *attr, void *info);

	char name[TCP_CA_NAME_MAX];
	struct module *owner;
};

KOVRA_BEGIN_DECLS
/* 0, -EINVAL without the required operations, -EEXIST for a name whose
 * key is taken. */
int tcp_register_congestion_control(struct tcp_congestion_ops *ca);
/* Returns once no reader can still see the record. */
void tcp_unregister_congestion_control(struct tcp_congestion_ops *ca);
/* Exact name or key lookups; callers hold the RCU read lock or the list
 * lock. */
struct tcp_congestion_ops *tcp_ca_find(const char *name);
struct tcp_congestion_ops *tcp_ca_find_key(u32 key);
/* Releases the socket's algorithm and drops its module. */
void tcp_cleanup_congestion_control(struct sock *sk);
/* Switches a socket's algorithm by name: 0, -EPERM, -ENOENT or -EBUSY. */
int tcp_set_congestion_control(struct sock *sk, const char *name);

/* Shared window growth: slow start returns the ACKed segments left over
 * for congestion avoidance. */
u32 tcp_slow_start(struct tcp_sock *tp, u32 acked);
void tcp_cong_avoid_ai(struct tcp_sock *tp, u32 w, u32 acked);
void tcp_reno_cong_avoid(struct sock *sk, u32 ack, u32 acked);
u32 tcp_reno_ssthresh(struct sock *sk);

/* The built-in algorithm, always registered. */
extern struct tcp_congestion_ops tcp_reno;
KOVRA_END_DECLS

#endif
