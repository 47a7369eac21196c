/* TIME-WAIT mini-sockets: what is left of a closed connection while it
 * must still answer late segments.  They begin with the sock_common head
 * of full sockets and live in the established table. */
#ifndef KOVRA_INET_TIMEWAIT_SOCK_H
#define KOVRA_INET_TIMEWAIT_SOCK_H

#include <kovra/types.h>
#include <kovra/sock.h>
#include <kovra/timer.h>

struct inet_bind_bucket;
struct tcp_md5sig_key;

struct inet_timewait_sock {
	struct sock_common __tw_common;
#define tw_family		__tw_common.skc_family
#define tw_state		__tw_common.skc_state
#define tw_reuse		__tw_common.skc_reuse
#define tw_ipv6only		__tw_common.skc_ipv6only
#define tw_bound_dev_if		__tw_common.skc_bound_dev_if
#define tw_node			__tw_common.skc_nulls_node
#define tw_bind_node		__tw_common.skc_bind_node
#define tw_refcnt		__tw_common.skc_refcnt
#define tw_hash			__tw_common.skc_hash
#define tw_prot			__tw_common.skc_prot
#define tw_net			__tw_common.skc_net
#define tw_daddr		__tw_common.skc_daddr
#define tw_v6_daddr		__tw_common.skc_v6_daddr
#define tw_rcv_saddr		__tw_common.skc_rcv_saddr
#define tw_v6_rcv_saddr		__tw_common.skc_v6_rcv_saddr
#define tw_dport		__tw_common.skc_dport
#define tw_num			__tw_common.skc_num
#define tw_cookie		__tw_common.skc_cookie
#define tw_dr			__tw_common.skc_tw_dr
#define tw_rcv_nxt		__tw_common.skc_tw_rcv_nxt
#define tw_snd_nxt		__tw_common.skc_tw_snd_nxt
	int tw_timeout;
	volatile unsigned char tw_substate;
	unsigned char tw_rcv_wscale;
	__be16 tw_sport;
	unsigned int tw_kill : 1, tw_transparent : 1, tw_flowlabel : 20, tw_pad : 2, tw_tos : 8;
	struct timer_list tw_timer;
	struct inet_bind_bucket *tw_tb;
};

static inline struct inet_timewait_sock *inet_twsk(const struct sock *sk)
{
	return (struct inet_timewait_sock *)sk;
}

struct tcp_timewait_sock {
	struct inet_timewait_sock tw_sk;
	u32 tw_rcv_wnd;
	u32 tw_ts_offset;
	u32 tw_ts_recent;
	u32 tw_last_oow_ack_time;
	long tw_ts_recent_stamp;
	struct tcp_md5sig_key *tw_md5_key;
};

static inline struct tcp_timewait_sock *tcp_twsk(const struct sock *sk)
{
	return (struct tcp_timewait_sock *)sk;
}

struct inet_hashinfo;
struct inet_timewait_death_row;

/* A time-out at most this long counts as a kill (4 s). */
#define INET_TWDR_TWKILL_THRESH		1000

KOVRA_BEGIN_DECLS
/* A TIME-WAIT socket for sk in substate state, not yet armed nor
 * installed; null when dr is full or without memory. */
struct inet_timewait_sock *inet_twsk_alloc(const struct sock *sk,
					   struct inet_timewait_death_row *dr, const int state);
/* Arms the timer at now + timeo (rearm: only moves a pending one). */
void __inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo, bool rearm);
/* Puts tw in sk's place: its bind bucket and established chain. */
void __inet_twsk_hashdance(struct inet_timewait_sock *tw, struct sock *sk,
			   struct inet_hashinfo *hashinfo);
/* Drops a reference; the last one frees it. */
void inet_twsk_put(struct inet_timewait_sock *tw);
/* Kills the TIME-WAIT sockets of family whose namespace is going. */
void inet_twsk_purge(struct inet_hashinfo *hashinfo, struct inet_timewait_death_row *twdr,
		     int family);
/* Frees a TIME-WAIT socket whose last reference is gone. */
void inet_twsk_free(struct inet_timewait_sock *tw);
/* Stops its timer and drops the caller's reference. */
void inet_twsk_deschedule_put(struct inet_timewait_sock *tw);
/* Takes it off its bind bucket (bind-bucket lock held). */
void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo);

static inline void inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo)
{
	__inet_twsk_schedule(tw, timeo, false);
}

static inline void inet_twsk_reschedule(struct inet_timewait_sock *tw, int timeo)
{
	__inet_twsk_schedule(tw, timeo, true);
}
KOVRA_END_DECLS

static_assert(__builtin_offsetof(struct inet_timewait_sock, __tw_common) ==
	      __builtin_offsetof(struct sock, __sk_common));

#endif
