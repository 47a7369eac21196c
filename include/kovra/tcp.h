/* TCP: the per-connection record, the control block of the buffers TCP
 * owns, the connection states, and what the socket layer asks of TCP. */
#ifndef KOVRA_TCP_H
#define KOVRA_TCP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/skbuff.h>
#include <kovra/win_minmax.h>
#include <kovra/jiffies.h>
#include <kovra/ip.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/tcp_states.h>
#include <kovra/tcp_seq.h>
#include <kovra/tcp_cong.h>
#include <uapi/kovra/tcp.h>

struct sock;
struct proto;
struct file;
struct socket;
struct poll_table_struct;
struct pipe_inode_info;
struct read_descriptor_t;
struct sk_buff;
struct crypto_cipher;
struct task_struct;
struct msghdr;
struct inet_hashinfo;
struct tcp_sock_af_ops;
struct tcp_md5sig_info;
struct tcp_fastopen_request;

/* Header-prediction masks over the fourth 32-bit word of the header
 * (data offset, flags, window), in network byte order. */
#define TCP_FLAG_CWR		((__be32)0x00008000U)	/* 0x00800000 */
#define TCP_FLAG_ECE		((__be32)0x00004000U)	/* 0x00400000 */
#define TCP_FLAG_URG		((__be32)0x00002000U)	/* 0x00200000 */
#define TCP_FLAG_ACK		((__be32)0x00001000U)	/* 0x00100000 */
#define TCP_FLAG_PSH		((__be32)0x00000800U)	/* 0x00080000 */
#define TCP_FLAG_RST		((__be32)0x00000400U)	/* 0x00040000 */
#define TCP_FLAG_SYN		((__be32)0x00000200U)	/* 0x00020000 */
#define TCP_FLAG_FIN		((__be32)0x00000100U)	/* 0x00010000 */
#define TCP_RESERVED_BITS	((__be32)0x0000000FU)	/* 0x0F000000 */
#define TCP_DATA_OFFSET		((__be32)0x000000F0U)	/* 0xF0000000 */
static_assert(TCP_FLAG_ACK == __builtin_bswap32(0x00100000U));

/* Defaults of a new connection. */
#define TCP_INIT_CWND		10
#define TCP_INFINITE_SSTHRESH	0x7fffffff
#define TCP_MSS_DEFAULT		536U
#define TCP_TIMEOUT_INIT	((unsigned)HZ)		/* 1 s */
#define TCP_RTO_MAX		((unsigned)(120 * HZ))
#define TCP_RTO_MIN		((unsigned)(HZ / 5))

/* The TCP timestamp clock: the low 32 bits of the tick counter. */
#define tcp_time_stamp ((u32)(jiffies))

KOVRA_BEGIN_DECLS
/* The control block TCP keeps in a buffer's 48-byte cb. */
struct tcp_skb_cb {
	u32 seq;		/* first byte, or the SYN */
	u32 end_seq;		/* seq + SYN + FIN + payload */
	union {
		u32 tcp_tw_isn;	/* receive: ISN a TIME-WAIT socket chose, or 0 */
		struct {	/* send: a GSO buffer's segments */
			u16 tcp_gso_segs;
			u16 tcp_gso_size;
		};
	};
	u8 tcp_flags;		/* the header's flag byte */
	u8 sacked;		/* SACKED_* bits; receive: SACK option offset */
	u8 ip_dsfield;		/* TOS or traffic class received */
	u8 txstamp_ack : 1, eor : 1, unused : 6;
	u32 ack_seq;
	union {
		struct {
			u32 in_flight : 30, is_app_limited : 1, unused : 1;
			u32 delivered;
			struct skb_mstamp first_tx_mstamp;
			struct skb_mstamp delivered_mstamp;
		} tx;
		/* The IP control block moved out of the way of the fields
		 * above; the IPv6 one joins it with IPv6. */
		union {
			struct inet_skb_parm h4;
		} header;
	};
};
static_assert(sizeof(struct tcp_skb_cb) <= sizeof(((struct sk_buff *)0)->cb));
static_assert(__builtin_offsetof(struct tcp_skb_cb, ack_seq) == 16);

#define TCP_SKB_CB(__skb) ((struct tcp_skb_cb *)&((__skb)->cb[0]))

/* Scoreboard bits of sacked on the retransmit queue. */
#define SACKED_ACKED		0x01	/* SACKed by the peer */
#define SACKED_RETRANS		0x02	/* a retransmission is in flight */
#define SACKED_LOST		0x04	/* considered lost */
#define SACKED_TAGBITS		0x07
#define SACKED_REPAIRED		0x10	/* queued by repair, never really sent */
#define SACKED_EVER_RETRANS	0x80
#define SACKED_ANY_RETRANS	(SACKED_RETRANS | SACKED_REPAIRED | SACKED_EVER_RETRANS)

/* Segments of a buffer: its GSO segment count. */
static inline int tcp_skb_pcount(const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->tcp_gso_segs;
}

static inline void tcp_skb_pcount_set(struct sk_buff *skb, int segs)
{
	TCP_SKB_CB(skb)->tcp_gso_segs = (u16)segs;
}

static inline void tcp_skb_pcount_add(struct sk_buff *skb, int segs)
{
	TCP_SKB_CB(skb)->tcp_gso_segs = (u16)(TCP_SKB_CB(skb)->tcp_gso_segs + segs);
}

/* Microseconds between two buffer stamps (see tcp_mstamp_us_delta). */
static inline u32 skb_mstamp_us_delta(const struct skb_mstamp *t1, const struct skb_mstamp *t0)
{
	return tcp_mstamp_us_delta(t1->stamp_us, t1->stamp_jiffies, t0->stamp_us,
				   t0->stamp_jiffies);
}

/* Options received from the peer (also filled on the stack for a SYN). */
struct tcp_options_received {
	long ts_recent_stamp;	/* seconds when ts_recent was stored */
	u32 ts_recent;		/* TSval to echo */
	u32 rcv_tsval;		/* TSval of the segment being processed */
	u32 rcv_tsecr;		/* its TSecr, less tsoffset */
	u16 saw_tstamp : 1, tstamp_ok : 1, dsack : 1, wscale_ok : 1, sack_ok : 4, snd_wscale : 4,
		rcv_wscale : 4;
	u8 num_sacks;		/* SACK blocks to send */
	u16 user_mss;		/* set by the user, 0 = none */
	u16 mss_clamp;		/* negotiated at set-up */
};

/* sack_ok bits */
#define TCP_SACK_SEEN		(1 << 0)
#define TCP_FACK_ENABLED	(1 << 1)
#define TCP_DSACK_SEEN		(1 << 2)

struct tcp_sack_block {
	u32 start_seq;
	u32 end_seq;
};

/* RACK loss detection state. */
struct tcp_rack {
	struct skb_mstamp mstamp;	/* send time of the latest delivered segment */
	u8 advanced;			/* mstamp moved since the last loss check */
	u8 reord;			/* reordering seen */
};

/* ecn_flags */
#define ECN_OK			0x01
#define ECN_QUEUE_CWR		0x02
#define ECN_DEMAND_CWR		0x04
#define ECN_SEEN		0x08

/* repair_queue */
enum {
	TCP_NO_QUEUE,
	TCP_RECV_QUEUE,
	TCP_SEND_QUEUE,
	TCP_QUEUES_NR,
};

struct tcp_sock {
	struct inet_connection_sock inet_conn;
	u16 tcp_header_len;	/* bytes of header on data segments */
	u16 gso_segs;		/* segments per GSO packet allowed */
	__be32 pred_flags;	/* header-prediction word, 0 = slow path */
	u64 bytes_received;
	u32 segs_in;
	u32 data_segs_in;
	u32 rcv_nxt;		/* next sequence number expected */
	u32 copied_seq;		/* first byte the user has not read */
	u32 rcv_wup;		/* rcv_nxt at the last window update */
	u32 snd_nxt;		/* next sequence number to send */
	u32 segs_out;
	u32 data_segs_out;
	u64 bytes_acked;
	/* 64-bit counters are read whole on this machine: no read guard. */
	u32 snd_una;		/* first unacknowledged */
	u32 snd_sml;		/* end of the last small segment sent (Nagle) */
	u32 rcv_tstamp;		/* time of the last ACK received */
	u32 lsndtime;		/* time of the last data segment sent */
	u32 last_oow_ack_time;	/* last ACK for an out-of-window segment */
	u32 tsoffset;		/* added to our timestamps */
	struct list_head tsq_node;
	unsigned long tsq_flags;
	struct {
		struct sk_buff_head prequeue;
		struct task_struct *task;
		struct msghdr *msg;
		int memory;
		int len;
	} ucopy;
	u32 snd_wl1;		/* sequence that last updated the send window */
	u32 snd_wnd;		/* window the peer offers, scaled */
	u32 max_window;
	u32 mss_cache;		/* current effective send MSS */
	u32 window_clamp;	/* largest window we advertise */
	u32 rcv_ssthresh;	/* current window clamp */
	struct tcp_rack rack;
	u16 advmss;		/* MSS we advertise */
	u8 rate_app_limited : 1, unused : 7;
	u8 nonagle : 4, thin_lto : 1, thin_dupack : 1, repair : 1, frto : 1;
	u8 repair_queue;
	u8 do_early_retrans : 1, syn_data : 1, syn_fastopen : 1, syn_fastopen_exp : 1,
		syn_data_acked : 1, save_syn : 1, is_cwnd_limited : 1;
	u32 tlp_high_seq;	/* snd_nxt of an outstanding loss probe, 0 = none */
	u32 srtt_us;		/* smoothed RTT << 3, microseconds */
	u32 mdev_us;		/* mean deviation << 2 */
	u32 mdev_max_us;
	u32 rttvar_us;
	u32 rtt_seq;
	struct minmax rtt_min;
	u32 packets_out;
	u32 retrans_out;
	u32 max_packets_out;
	u32 max_packets_seq;
	u16 urg_data;
	u8 ecn_flags;
	u8 keepalive_probes;	/* 0 = namespace default */
	u32 reordering;
	u32 snd_up;
	struct tcp_options_received rx_opt;
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 snd_cwnd_cnt;
	u32 snd_cwnd_clamp;
	u32 snd_cwnd_used;
	u32 snd_cwnd_stamp;
	u32 prior_cwnd;
	u32 prr_delivered;
	u32 prr_out;
	u32 delivered;
	u32 lost;
	u32 app_limited;	/* 0 = not limited */
	struct skb_mstamp first_tx_mstamp;
	struct skb_mstamp delivered_mstamp;
	u32 rate_delivered;
	u32 rate_interval_us;
	u32 rcv_wnd;		/* window last advertised */
	u32 write_seq;		/* after the last byte queued */
	u32 notsent_lowat;	/* 0 = namespace default */
	u32 pushed_seq;
	u32 lost_out;
	u32 sacked_out;
	u32 fackets_out;
	struct sk_buff *lost_skb_hint;
	struct sk_buff *retransmit_skb_hint;
	struct rb_root out_of_order_queue;
	struct sk_buff *ooo_last_skb;
	struct tcp_sack_block duplicate_sack[1];
	struct tcp_sack_block selective_acks[4];
	struct tcp_sack_block recv_sack_cache[4];
	struct sk_buff *highest_sack;
	int lost_cnt_hint;
	u32 retransmit_high;
	u32 prior_ssthresh;
	u32 high_seq;
	u32 retrans_stamp;
	u32 undo_marker;	/* 0 = undo impossible */
	int undo_retrans;	/* -1 = never undo */
	u32 total_retrans;
	u32 urg_seq;
	unsigned int keepalive_time;	/* ticks, 0 = namespace default */
	unsigned int keepalive_intvl;
	int linger2;
	struct {
		u32 rtt;	/* ticks << 3, 0 = none */
		u32 seq;
		u32 time;
	} rcv_rtt_est;
	struct {
		int space;
		u32 seq;
		u32 time;
	} rcvq_space;
	struct {
		u32 probe_seq_start;
		u32 probe_seq_end;
	} mtu_probe;
	u32 mtu_info;
	const struct tcp_sock_af_ops *af_specific;
	struct tcp_md5sig_info __rcu *md5sig_info;
	struct tcp_fastopen_request *fastopen_req;
	struct request_sock *fastopen_rsk;
	u32 *saved_syn;		/* first word: length */
};

static inline struct tcp_sock *tcp_sk(const struct sock *sk)
{
	return (struct tcp_sock *)sk;
}
KOVRA_END_DECLS

#define TCP_FASTOPEN_KEY_LENGTH 16

/* TIME-WAIT sockets of the system.  The limit is sized from the
 * established table at start-up; until then it holds the value below. */
struct inet_timewait_death_row {
	atomic_t tw_count;
	struct inet_hashinfo *hashinfo;
	int sysctl_tw_recycle = 0;
	int sysctl_max_tw_buckets = 16384;
};

/* The server key of Fast Open cookies: replaced whole, read under RCU. */
struct tcp_fastopen_context {
	struct crypto_cipher *tfm;
	u8 key[TCP_FASTOPEN_KEY_LENGTH];
	struct rcu_head rcu;
};

KOVRA_BEGIN_DECLS
/* Defaults of a new socket. */
void tcp_init_sock(struct sock *sk);
/* The only way TCP changes the state of a full socket. */
void tcp_set_state(struct sock *sk, int state);
/* The connection has ended for good; an orphan is freed before this
 * returns. */
void tcp_done(struct sock *sk);
/* Stamps now into *cl (microseconds of this CPU's clock and ticks). */
void skb_mstamp_get(struct skb_mstamp *cl);
/* The socket's retransmit, delayed-ACK and keepalive timers, unarmed. */
void tcp_init_xmit_timers(struct sock *sk);
/* Chooses the congestion control of a new socket. */
void tcp_assign_congestion_control(struct sock *sk);

extern struct proto tcp_prot;
extern struct inet_timewait_death_row tcp_death_row;

/* Global settings (net.ipv4.tcp_*), stored with their sysctl rows. */
extern int sysctl_tcp_timestamps;
extern int sysctl_tcp_window_scaling;
extern int sysctl_tcp_sack;
extern int sysctl_tcp_retrans_collapse;
extern int sysctl_tcp_max_orphans;
extern int sysctl_tcp_fastopen;
extern int sysctl_tcp_abort_on_overflow;
extern int sysctl_tcp_stdurg;
extern int sysctl_tcp_rfc1337;
extern int sysctl_max_syn_backlog;
extern int sysctl_tcp_fack;
extern int sysctl_tcp_recovery;
extern int sysctl_tcp_max_reordering;
extern int sysctl_tcp_dsack;
/* Memory limits in pages (minimum, pressure, maximum) and buffer sizes in
 * bytes (minimum, default, maximum); tcp_init sizes them from memory. */
extern long sysctl_tcp_mem[3];
extern int sysctl_tcp_wmem[3];
extern int sysctl_tcp_rmem[3];
extern int sysctl_tcp_app_win;
extern int sysctl_tcp_adv_win_scale;
extern int sysctl_tcp_tw_reuse;
extern int sysctl_tcp_frto;
extern int sysctl_tcp_min_rtt_wlen;
extern int sysctl_tcp_low_latency;
extern int sysctl_tcp_nometrics_save;
extern int sysctl_tcp_moderate_rcvbuf;
extern int sysctl_tcp_tso_win_divisor;
extern int sysctl_tcp_workaround_signed_windows;
extern int sysctl_tcp_limit_output_bytes;
extern int sysctl_tcp_challenge_ack_limit;
extern int sysctl_tcp_slow_start_after_idle;
extern int sysctl_tcp_thin_linear_timeouts;
extern int sysctl_tcp_thin_dupack;
extern int sysctl_tcp_early_retrans;
extern int sysctl_tcp_min_tso_segs;
extern int sysctl_tcp_pacing_ss_ratio;
extern int sysctl_tcp_pacing_ca_ratio;
extern int sysctl_tcp_autocorking;
extern int sysctl_tcp_invalid_ratelimit;	/* ticks */

/* The current Fast Open key, null until one is installed. */
extern struct tcp_fastopen_context __rcu *tcp_fastopen_ctx;
/* Creates the key state once; a random key is installed only with publish. */
void tcp_fastopen_init_key_once(bool publish);
/* Installs a new server key of len bytes: 0 or a negative error. */
int tcp_fastopen_reset_cipher(void *key, unsigned int len);

/* Congestion-control names: the default (TCP_CA_NAME_MAX bytes), and the
 * space-separated lists of registered and of allowed algorithms. */
void tcp_get_default_congestion_control(char *name);
int tcp_set_default_congestion_control(const char *name);
void tcp_get_available_congestion_control(char *buf, size_t maxlen);
void tcp_get_allowed_congestion_control(char *buf, size_t maxlen);
/* Allows exactly the named algorithms to unprivileged users; an unknown
 * name fails with -ENOENT and changes nothing. */
int tcp_set_allowed_congestion_control(char *val);
void tcp_v4_init(void);
void tcp_init(void);
int tcp4_proc_init(void);
void tcp4_proc_exit(void);
unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
ssize_t tcp_splice_read(struct socket *sk, loff_t *ppos, struct pipe_inode_info *pipe,
			size_t len, unsigned int flags);
int tcp_peek_len(struct socket *sock);
int tcp_read_sock(struct sock *sk, struct read_descriptor_t *desc,
		  int (*recv_actor)(struct read_descriptor_t *, struct sk_buff *, unsigned int,
				    size_t));
/* The name of the congestion-control algorithm with that key, written to
 * buffer (TCP_CA_NAME_MAX bytes), or null when no algorithm has it. */
char *tcp_ca_get_name_by_key(u32 key, char *buffer);
/* The key of the named congestion-control algorithm (TCP_CA_UNSPEC when
 * none has the name); *ecn_ca tells whether it needs ECN. */
u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca);
/* Starts (on non-zero) or stops the keepalive timer of a TCP socket. */
void tcp_set_keepalive(struct sock *sk, int val);
/* The oldest unacknowledged sequence number of a TCP socket. */
u32 tcp_snd_una(const struct sock *sk);
KOVRA_END_DECLS

/* ---- ACK processing and windows (ack) ---- */
/* The smallest delayed-ACK time-out, set by the first data. */
#define TCP_ATO_MIN ((unsigned)(HZ / 25))
KOVRA_BEGIN_DECLS
/* How much of a buffer space the window may offer: the rest pays for the
 * buffers' overhead (tcp_adv_win_scale). */
static inline int tcp_win_from_space(int space)
{
	int scale = sysctl_tcp_adv_win_scale;

	return scale <= 0 ? space >> (-scale) : space - (space >> scale);
}

/* True under TCP's global memory pressure or its memory group's. */
bool tcp_under_memory_pressure(const struct sock *sk);
/* The free and the full receive space, as window. */
int tcp_space(const struct sock *sk);
int tcp_full_space(const struct sock *sk);
/* Whether the congestion window is what limits sending (in slow start:
 * less than twice the most ever in flight). */
bool tcp_is_cwnd_limited(const struct sock *sk);
/* Grows the send buffer to what the congestion window may need. */
void tcp_sndbuf_expand(struct sock *sk);
/* The smallest time-out in microseconds: the route's locked value, or
 * 200 ms. */
u32 tcp_rto_min_us(const struct sock *sk);
/* Feeds one RTT sample (microseconds) to the smoothed estimate. */
void tcp_rtt_estimator(struct sock *sk, long mrtt_us);
/* The time-out the estimate gives, in ticks (uncapped), and setting it. */
u32 __tcp_set_rto(const struct tcp_sock *tp);
void tcp_set_rto(struct sock *sk);
/* True when the echoed timestamp passes (or there is nothing to compare
 * with). */
bool tcp_paws_check(const struct tcp_options_received *rx_opt, int paws_win);

KOVRA_END_DECLS
/* ---- end ack ---- */

/* ==================================================================
 * reception: segments in, the connection state machine, the receive
 * queues.
 * ================================================================== */

/* Option kinds and lengths on the wire. */
#define TCPOPT_EOL		0
#define TCPOPT_NOP		1
#define TCPOPT_MSS		2
#define TCPOPT_WINDOW		3
#define TCPOPT_SACK_PERM	4
#define TCPOPT_SACK		5
#define TCPOPT_TIMESTAMP	8
#define TCPOPT_MD5SIG		19
#define TCPOPT_FASTOPEN		34
#define TCPOPT_EXP		254
/* The experimental kind carries Fast Open when it starts with this. */
#define TCPOPT_FASTOPEN_MAGIC	0xF989

#define TCPOLEN_MSS		4
#define TCPOLEN_WINDOW		3
#define TCPOLEN_SACK_PERM	2
#define TCPOLEN_TIMESTAMP	10
#define TCPOLEN_MD5SIG		18
#define TCPOLEN_FASTOPEN_BASE	2
#define TCPOLEN_EXP_FASTOPEN_BASE 4
#define TCPOLEN_SACK_BASE	2
#define TCPOLEN_SACK_PERBLOCK	8
/* NOP, NOP, timestamp: the layout every data segment carries. */
#define TCPOLEN_TSTAMP_ALIGNED	12

#define TCP_MAX_WSCALE		14U
#define TCP_NUM_SACKS		4
#define TCP_MIN_MSS		88U
/* How long TIME-WAIT lasts, and the FIN_WAIT2 time-out handed over. */
#define TCP_TIMEWAIT_LEN	((unsigned)(60 * HZ))

#define TCP_FASTOPEN_COOKIE_MIN	4
#define TCP_FASTOPEN_COOKIE_MAX	16

/* A Fast Open cookie as the option parser found it: len -1 when no
 * valid cookie option was seen, 0 for a cookie request. */
struct tcp_fastopen_cookie {
	u8 val[TCP_FASTOPEN_COOKIE_MAX];
	s8 len;
	bool exp;	/* came in the experimental option */
};

/* urg_data */
#define TCP_URG_VALID		0x0100
#define TCP_URG_NOTYET		0x0200
#define TCP_URG_READ		0x0400

/* Delayed-ACK state bits (icsk_ack.pending) and the connection timer
 * events (icsk_pending). */
#define ICSK_ACK_SCHED		1
#define ICSK_ACK_TIMER		2
#define ICSK_ACK_PUSHED		4
#define ICSK_ACK_PUSHED2	8
#define ICSK_TIME_RETRANS	1
#define ICSK_TIME_DACK		2
#define ICSK_TIME_PROBE0	3
#define ICSK_TIME_EARLY_RETRANS	4
#define ICSK_TIME_LOSS_PROBE	5

/* Header-prediction word bits that must match: everything but the
 * reserved bits and PSH. */
#define TCP_HP_BITS		(~(TCP_RESERVED_BITS | TCP_FLAG_PSH))

/* Ack-processing flags. */
#define ACKF_DATA		0x01
#define ACKF_WIN_UPDATE		0x02
#define ACKF_DATA_ACKED		0x04
#define ACKF_RETRANS_DATA_ACKED	0x08
#define ACKF_SYN_ACKED		0x10
#define ACKF_DATA_SACKED	0x20
#define ACKF_ECE		0x40
#define ACKF_LOST_RETRANS	0x80
#define ACKF_SLOWPATH		0x100
#define ACKF_ORIG_SACK_ACKED	0x200
#define ACKF_SND_UNA_ADVANCED	0x400
#define ACKF_DSACKING_ACK	0x800
#define ACKF_SACK_RENEGING	0x2000
#define ACKF_UPDATE_TS_RECENT	0x4000

/* What tcp_timewait_state_process decides. */
enum tcp_tw_status {
	TCP_TW_SUCCESS = 0,
	TCP_TW_RST = 1,
	TCP_TW_ACK = 2,
	TCP_TW_SYN = 3,
};

KOVRA_BEGIN_DECLS
static inline struct tcphdr *tcp_hdr(const struct sk_buff *skb)
{
	return (struct tcphdr *)skb_transport_header(skb);
}

static inline unsigned int __tcp_hdrlen(const struct tcphdr *th)
{
	return (unsigned int)th->doff * 4;
}

static inline unsigned int tcp_hdrlen(const struct sk_buff *skb)
{
	return __tcp_hdrlen(tcp_hdr(skb));
}

/* The flag byte, header byte 13. */
static inline u8 tcp_flag_byte(const struct tcphdr *th)
{
	return ((const u8 *)th)[13];
}

static inline bool tcp_is_sack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok;
}

/* What is left of the window we advertised; never negative. */
static inline u32 tcp_receive_window(const struct tcp_sock *tp)
{
	s32 win = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);

	return win < 0 ? 0 : (u32)win;
}

static inline void __tcp_fast_path_on(struct tcp_sock *tp, u32 snd_wnd)
{
	tp->pred_flags = __builtin_bswap32(((u32)tp->tcp_header_len << 26) |
					   __builtin_bswap32(TCP_FLAG_ACK) | snd_wnd);
}

static inline void tcp_fast_path_on(struct tcp_sock *tp)
{
	__tcp_fast_path_on(tp, tp->snd_wnd >> tp->rx_opt.snd_wscale);
}

static inline bool tcp_checksum_complete(struct sk_buff *skb)
{
	return !(skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid) &&
	       __skb_checksum_complete(skb);
}

/* Segments a received buffer stands for, counted on the socket. */
static inline void tcp_segs_in(struct tcp_sock *tp, const struct sk_buff *skb)
{
	u16 segs_in = skb_shinfo(skb)->gso_segs ? skb_shinfo(skb)->gso_segs : 1;

	tp->segs_in += segs_in;
	if (skb->len > tcp_hdrlen(skb))
		tp->data_segs_in += segs_in;
}

static inline void inet_csk_schedule_ack(struct sock *sk)
{
	inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_SCHED;
}

static inline bool inet_csk_ack_scheduled(const struct sock *sk)
{
	return inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED;
}

/* IPv4 receive entry (protocol 6) and its early demultiplexer. */
int tcp_v4_rcv(struct sk_buff *skb);
void tcp_v4_early_demux(struct sk_buff *skb);
/* Processes one segment for sk; also the socket's backlog handler. */
int tcp_v4_do_rcv(struct sock *sk, struct sk_buff *skb);
/* Parks a segment for the owner; true when it was refused (the socket
 * spin lock is then already released and the caller drops it). */
bool tcp_add_backlog(struct sock *sk, struct sk_buff *skb);
int tcp_filter(struct sock *sk, struct sk_buff *skb);
bool tcp_prequeue(struct sock *sk, struct sk_buff *skb);
void inet_sk_rx_dst_set(struct sock *sk, const struct sk_buff *skb);

void tcp_rcv_established(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th,
			 unsigned int len);
/* Non-zero: the caller answers with a reset and frees the segment. */
int tcp_rcv_state_process(struct sock *sk, struct sk_buff *skb);
bool tcp_validate_incoming(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th,
			   int syn_inerr);
void tcp_finish_connect(struct sock *sk, struct sk_buff *skb);
void tcp_fin(struct sock *sk);
void tcp_reset(struct sock *sk);
void tcp_parse_options(const struct sk_buff *skb, struct tcp_options_received *opt_rx, int estab,
		       struct tcp_fastopen_cookie *foc);
/* The 16 signature bytes of a well-formed MD5 option, or null. */
const u8 *tcp_parse_md5sig_option(const struct tcphdr *th);
void tcp_send_challenge_ack(struct sock *sk, const struct sk_buff *skb);
bool tcp_oow_rate_limited(struct net *net, const struct sk_buff *skb, int mib_idx,
			  u32 *last_oow_ack_time);
void tcp_enter_quickack_mode(struct sock *sk);

void tcp_data_queue(struct sock *sk, struct sk_buff *skb);
int tcp_queue_rcv(struct sock *sk, struct sk_buff *skb, int hdrlen, bool *fragstolen);
bool tcp_try_coalesce(struct sock *sk, struct sk_buff *to, struct sk_buff *from,
		      bool *fragstolen);
int tcp_try_rmem_schedule(struct sock *sk, struct sk_buff *skb, unsigned int size);
bool tcp_prune_ofo_queue(struct sock *sk);
void tcp_collapse(struct sock *sk, struct sk_buff_head *list, struct rb_root *root,
		  struct sk_buff *head, struct sk_buff *tail, u32 start, u32 end);
struct sk_buff *tcp_collapse_one(struct sock *sk, struct sk_buff *skb,
				 struct sk_buff_head *list, struct rb_root *root);
void tcp_urg(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th);
int tcp_send_rcvq(struct sock *sk, struct msghdr *msg, size_t size);
void tcp_dsack_set(struct sock *sk, u32 seq, u32 end_seq);
void tcp_dsack_extend(struct sock *sk, u32 seq, u32 end_seq);
void tcp_sack_new_ofo_skb(struct sock *sk, u32 seq, u32 end_seq);
void tcp_drop(struct sock *sk, struct sk_buff *skb);
void tcp_rcv_nxt_update(struct tcp_sock *tp, u32 seq);
void tcp_fast_path_check(struct sock *sk);

/* Not built yet (placeholders): ACK processing, the receive window and
 * ACK scheduling, congestion control, metrics, Fast Open, request and
 * TIME-WAIT sockets, resets and IPv4 replies, MD5 and SYN cookies. */
int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag);
void tcp_send_dupack(struct sock *sk, const struct sk_buff *skb);
void tcp_event_data_recv(struct sock *sk, struct sk_buff *skb);
void __tcp_ack_snd_check(struct sock *sk, int ofo_possible);
void tcp_grow_window(struct sock *sk, const struct sk_buff *skb);
void tcp_clamp_window(struct sock *sk);
void tcp_init_buffer_space(struct sock *sk);
void __tcp_ecn_check_ce(struct tcp_sock *tp, const struct sk_buff *skb);
void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req);
void tcp_rearm_rto(struct sock *sk);
void tcp_check_space(struct sock *sk);
void tcp_update_pacing_rate(struct sock *sk);
void tcp_init_congestion_control(struct sock *sk);
void tcp_init_metrics(struct sock *sk);
void tcp_update_metrics(struct sock *sk);
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie,
			    bool syn_lost, u8 try_exp);
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb);
int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs);
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long timeout);
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when,
			       unsigned long max_when);
void tcp_time_wait(struct sock *sk, int state, int timeo);
struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			   bool fastopen);
int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb);
enum tcp_tw_status tcp_timewait_state_process(struct inet_timewait_sock *tw,
					      struct sk_buff *skb, const struct tcphdr *th);
void tcp_v4_send_reset(const struct sock *sk, struct sk_buff *skb);
bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb);
struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb);
void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req);
KOVRA_END_DECLS
/* ============================================ end of reception ===== */

/* ======================== construction and calls ======================== */
/* Building outgoing segments (options, windows, SYN-ACKs, control
 * segments), the socket calls on a TCP socket, and start-up sizing. */

struct page;
struct dst_entry;
struct flowi;
struct tcp_md5sig_key;
struct tcp_congestion_ops;

/* Option space of a header, and what each option takes padded to whole
 * words (the timestamp's is with the reception block). */
#define MAX_TCP_OPTION_SPACE		40
#define TCPOLEN_MSS_ALIGNED		4
#define TCPOLEN_WSCALE_ALIGNED		4
#define TCPOLEN_SACKPERM_ALIGNED	4
#define TCPOLEN_SACK_BASE_ALIGNED	4
#define TCPOLEN_MD5SIG_ALIGNED		20
/* Header room of a segment built here. */
#define MAX_TCP_HEADER			304
/* The largest unscaled window, and the cap for peers that read it
 * signed. */
#define MAX_TCP_WINDOW_UNSCALED		65535U
#define MAX_TCP_WINDOW			32767U

/* The options one outgoing segment carries (built on the stack). */
#define OPTION_SACK_ADVERTISE	(1 << 0)
#define OPTION_TS		(1 << 1)
#define OPTION_MD5		(1 << 2)
#define OPTION_WSCALE		(1 << 3)
#define OPTION_FAST_OPEN_COOKIE	(1 << 8)

struct tcp_out_options {
	u16 options;		/* OPTION_* bits */
	u16 mss;		/* 0: no MSS option */
	u8 ws;			/* window-scale shift */
	u8 num_sack_blocks;
	u8 hash_size;
	u8 *hash_location;	/* where the MD5 digest goes */
	u32 tsval, tsecr;
	struct tcp_fastopen_cookie *fastopen_cookie;
};

/* Who owns a SYN-ACK's memory. */
enum tcp_synack_type {
	TCP_SYNACK_NORMAL,	/* the request socket */
	TCP_SYNACK_FASTOPEN,	/* the listener */
	TCP_SYNACK_COOKIE,	/* nobody: a SYN flood is being answered */
};

/* Nagle and cork control (nonagle). */
#define TCP_NAGLE_OFF		1
#define TCP_NAGLE_CORK		2
#define TCP_NAGLE_PUSH		4

/* Client bits of the Fast Open setting. */
#define TFO_CLIENT_ENABLE	1
#define TFO_CLIENT_NO_COOKIE	4

/* The Fast Open request of an active open in progress: the data the SYN
 * may carry and how much of it went. */
struct tcp_fastopen_request {
	struct tcp_fastopen_cookie cookie;
	struct msghdr *data;
	size_t size;
	int copied;
};

/* Per-family MD5 operations of a socket (af_specific). */
struct tcp_sock_af_ops {
	struct tcp_md5sig_key *(*md5_lookup)(const struct sock *sk, const struct sock *addr_sk);
	int (*calc_md5_hash)(u8 *location, const struct tcp_md5sig_key *md5, const struct sock *sk,
			     const struct sk_buff *skb);
	int (*md5_parse)(struct sock *sk, char __user *optval, int optlen);
};

/* Per-family operations of connection requests. */
struct tcp_request_sock_ops {
	u16 mss_clamp;
	struct tcp_md5sig_key *(*req_md5_lookup)(const struct sock *sk, const struct sock *addr_sk);
	int (*calc_md5_hash)(u8 *location, const struct tcp_md5sig_key *md5, const struct sock *sk,
			     const struct sk_buff *skb);
	void (*init_req)(struct request_sock *req, const struct sock *sk_listener,
			 struct sk_buff *skb);
	u32 (*cookie_init_seq)(const struct sk_buff *skb, u16 *mss);
	struct dst_entry *(*route_req)(const struct sock *sk, struct flowi *fl,
				       const struct request_sock *req, bool *strict);
	u32 (*init_seq)(const struct sk_buff *skb);
	int (*send_synack)(const struct sock *sk, struct dst_entry *dst, struct flowi *fl,
			   struct request_sock *req, struct tcp_fastopen_cookie *foc,
			   enum tcp_synack_type synack_type);
};

KOVRA_BEGIN_DECLS
extern int tcp_memory_pressure;
extern struct percpu_counter tcp_sockets_allocated;
extern struct percpu_counter tcp_orphan_count;

/* Options. */
void tcp_options_write(__be32 *ptr, struct tcp_sock *tp, struct tcp_out_options *opts);
unsigned int tcp_syn_options(struct sock *sk, struct sk_buff *skb, struct tcp_out_options *opts,
			     struct tcp_md5sig_key **md5);
unsigned int tcp_synack_options(struct request_sock *req, unsigned int mss, struct sk_buff *skb,
				struct tcp_out_options *opts, const struct tcp_md5sig_key *md5,
				struct tcp_fastopen_cookie *foc);
unsigned int tcp_established_options(struct sock *sk, struct sk_buff *skb,
				     struct tcp_out_options *opts, struct tcp_md5sig_key **md5);

/* Windows. */
u32 __tcp_select_window(struct sock *sk);
void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd);
u32 tcp_default_init_rwnd(u32 mss);

/* Segments. */
int tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask);
struct sk_buff *tcp_make_synack(const struct sock *sk, struct dst_entry *dst,
				struct request_sock *req, struct tcp_fastopen_cookie *foc,
				enum tcp_synack_type synack_type);
int tcp_rtx_synack(const struct sock *sk, struct request_sock *req);
int tcp_send_synack(struct sock *sk);
int tcp_connect(struct sock *sk);
void tcp_connect_queue_skb(struct sock *sk, struct sk_buff *skb);
void tcp_send_ack(struct sock *sk);
void tcp_send_delayed_ack(struct sock *sk);
void tcp_send_fin(struct sock *sk);
void tcp_send_active_reset(struct sock *sk, gfp_t priority);

/* Socket calls. */
int tcp_sendmsg(struct sock *sk, struct msghdr *msg, size_t size);
int tcp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int tcp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags,
		int *addr_len);
struct sk_buff *tcp_recv_skb(struct sock *sk, u32 seq, u32 *off);
int tcp_splice_data_recv(struct read_descriptor_t *rd_desc, struct sk_buff *skb,
			 unsigned int offset, size_t len);
int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg);
/* Moves to the next state of a close; non-zero when a FIN is due. */
int tcp_close_state(struct sock *sk);
void tcp_shutdown(struct sock *sk, int how);
void tcp_close(struct sock *sk, long timeout);
int tcp_disconnect(struct sock *sk, int flags);
int tcp_abort(struct sock *sk, int err);
/* Too many orphans (scaled by 2^shift) or out of TCP memory. */
bool tcp_check_oom(struct sock *sk, int shift);
void tcp_enter_memory_pressure(struct sock *sk);
/* Sends an ACK now when reading freed enough of the window. */
void tcp_cleanup_rbuf(struct sock *sk, int copied);
void tcp_prequeue_process(struct sock *sk);
void tcp_free_fastopen_req(struct tcp_sock *tp);
int set_thash_entries(char *str);

/* Not built yet (placeholders): transmit path,
 * congestion control, receive-window tuning, metrics,
 * SYN cookies and the listener core. */
void tcp_wfree(struct sk_buff *skb);
void tcp_ca_event(struct sock *sk, enum tcp_ca_event event);
bool tcp_ca_needs_ecn(const struct sock *sk);
void tcp_ca_dst_init(struct sock *sk, const struct dst_entry *dst);
unsigned int tcp_current_mss(struct sock *sk);
void tcp_push_one(struct sock *sk, unsigned int mss_now);
void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle);
struct sk_buff *sk_stream_alloc_skb(struct sock *sk, int size, gfp_t gfp, bool force_schedule);
void sk_forced_mem_schedule(struct sock *sk, int size);
void tcp_mtup_init(struct sock *sk);
unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu);
int __tcp_mtu_to_mss(struct sock *sk, int pmtu);
void tcp_initialize_rcv_mss(struct sock *sk);
void tcp_rcv_space_adjust(struct sock *sk);
void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie,
			    int *syn_loss, unsigned long *last_syn_loss);
u32 cookie_init_timestamp(struct request_sock *req);
void tcp_metrics_init(void);
void tcp_tasklet_init(void);
KOVRA_END_DECLS

/* ---- request sockets, children and TIME-WAIT (conn) ---- */
/* Timestamps older than this (24 days, in seconds) no longer protect
 * against wrapped sequence numbers. */
#define TCP_PAWS_24DAYS (60 * 60 * 24 * 24)
/* A reset this long (seconds) after the last timestamp passes PAWS. */
#define TCP_PAWS_MSL 60
struct inet_timewait_sock;
KOVRA_BEGIN_DECLS
/* TCP's TIME-WAIT record kind (twsk_prot of tcp_prot). */
extern struct timewait_sock_ops tcp_timewait_sock_ops;
/* The initial receive window, its clamp and scale of a SYN-ACK. */
void tcp_openreq_init_rwin(struct request_sock *req, const struct sock *sk_listener,
			   const struct dst_entry *dst);
/* The child of a completed handshake, locked, or null. */
struct sock *tcp_create_openreq_child(const struct sock *sk, struct request_sock *req,
				      struct sk_buff *skb);
/* Chooses the child's congestion control from its route or listener. */
void tcp_ca_openreq_child(struct sock *sk, const struct dst_entry *dst);
/* 1 when sk may take over the tuple of TIME-WAIT socket sktw (twp: the
 * port was chosen automatically). */
int tcp_twsk_unique(struct sock *sk, struct sock *sktw, void *twp);
void tcp_twsk_destructor(struct sock *sk);
KOVRA_END_DECLS
/* ---- end conn ---- */
/* ====================== end of construction and calls ====================== */

/* ---- TCP over IPv4 (tv4) ---- */
/* connect() and the passive open over IPv4, replies sent without a full
 * socket, ICMP errors, socket set-up and the protocol tables. */
struct request_sock_ops;
struct inet_connection_sock_af_ops;
struct inet_bind_bucket;
struct inet_hashinfo;
struct flowi4;
struct sockaddr;

KOVRA_BEGIN_DECLS
extern atomic_long_t tcp_memory_allocated;
extern const struct inet_connection_sock_af_ops ipv4_specific;
extern const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops;

/* The checksum of an outgoing segment between saddr and daddr (a partial
 * one when the device completes it). */
void __tcp_v4_send_check(struct sk_buff *skb, __be32 saddr, __be32 daddr);
void tcp_v4_send_check(struct sock *sk, struct sk_buff *skb);
/* The initial sequence number answering the SYN skb. */
u32 tcp_v4_init_sequence(const struct sk_buff *skb);
int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
/* An ACK for skb that no full socket sends (TIME-WAIT, requests);
 * tsecr 0 leaves the timestamp out. */
void tcp_v4_send_ack(struct net *net, struct sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval,
		     u32 tsecr, int oif, struct tcp_md5sig_key *key, int reply_flags, u8 tos);
void tcp_v4_reqsk_send_ack(const struct sock *sk, struct sk_buff *skb, struct request_sock *req);
/* Frees the IP options a request kept. */
void tcp_v4_reqsk_destructor(struct request_sock *req);
/* The IPv4 requests of TCP (rsk_prot of tcp_prot). */
extern struct request_sock_ops tcp_request_sock_ops;
/* A SYN on a listener: always 0, the SYN is consumed. */
int tcp_v4_conn_request(struct sock *sk, struct sk_buff *skb);
int tcp_conn_request(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops,
		     struct sock *sk, struct sk_buff *skb);
/* The child of a completed handshake, or null. */
struct sock *tcp_v4_syn_recv_sock(const struct sock *sk, struct sk_buff *skb,
				  struct request_sock *req, struct dst_entry *dst,
				  struct request_sock *req_unhash, bool *own_req);
/* An ICMP error about a request socket sk (one reference, dropped). */
void tcp_req_err(struct sock *sk, u32 seq, bool abort);
void tcp_v4_mtu_reduced(struct sock *sk);
void tcp_v4_err(struct sk_buff *icmp_skb, u32 info);
int tcp_v4_init_sock(struct sock *sk);
void tcp_v4_destroy_sock(struct sock *sk);
/* Room to queue more: the unsent bytes are below the low-water mark. */
bool tcp_stream_memory_free(const struct sock *sk);
/* Frees everything queued for sending. */
void tcp_purge_write_queue(struct sock *sk);

/* Later work (placeholders): timestamps remembered per peer, SYN cookies,
 * Fast Open and the TCP-level socket options. */
void tcp_fetch_timewait_stamp(struct sock *sk, struct dst_entry *dst);
bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst, bool paws_check,
			bool timestamps);
u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mss);
struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			      struct tcp_fastopen_cookie *foc, struct dst_entry *dst);
KOVRA_END_DECLS
/* ---- end tv4 ---- */

/* ---- transmit path (txp) ---- */
/* Bits of tsq_flags, changed with atomic bit operations: the first two
 * belong to TCP small queues, the others mark work that found the socket
 * owned by its user and waits for tcp_release_cb. */
enum tsq_flags {
	TSQ_THROTTLED,			/* too much below TCP: wait for a completion */
	TSQ_QUEUED,			/* on a CPU's small-queue list */
	TCP_TSQ_DEFERRED,
	TCP_WRITE_TIMER_DEFERRED,
	TCP_DELACK_TIMER_DEFERRED,
	TCP_MTU_REDUCED_DEFERRED,
};

/* The smallest MSS the size calculations produce: a full option block and
 * 8 bytes of data. */
#define TCP_MIN_SND_MSS		48

KOVRA_BEGIN_DECLS
/* Segments believed to be in the network. */
static inline u32 tcp_packets_in_flight(const struct tcp_sock *tp)
{
	return tp->packets_out - (tp->sacked_out + tp->lost_out) + tp->retrans_out;
}

/* A segment or size goal no larger than half the largest window the peer
 * offered, so that a small window still takes two segments. */
static inline u32 tcp_bound_to_half_wnd(const struct tcp_sock *tp, u32 pktsize)
{
	u32 cutoff = tp->max_window > TCP_MSS_DEFAULT ? tp->max_window >> 1 : tp->max_window;

	if (cutoff && pktsize > cutoff) {
		u32 floor = 68U - tp->tcp_header_len;

		return cutoff > floor ? cutoff : floor;
	}
	return pktsize;
}

/* The sending loop: push_one 0 sends all it may, 1 one buffer, 2 one
 * buffer even past the congestion window (loss probe).  True when nothing
 * is in flight and queued data could not go. */
bool tcp_write_xmit(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp);
/* Whether the send head could go now. */
bool tcp_may_send_now(struct sock *sk);
/* MSS for a path MTU (all header and option bytes taken off), and back. */
int tcp_mtu_to_mss(struct sock *sk, int pmtu);
int tcp_mss_to_mtu(struct sock *sk, int mss);
/* Splits a queued buffer after len bytes: 0, -EINVAL or -ENOMEM. */
int tcp_fragment(struct sock *sk, struct sk_buff *skb, u32 len, unsigned int mss_now, gfp_t gfp);
/* Splits the control block of skb at len into buff (tcp_output.cpp). */
void tcp_fragment_cb(struct sk_buff *skb, struct sk_buff *buff, u32 len);
/* Drops len acknowledged bytes from the front of a buffer: 0 or -ENOMEM. */
int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len);
/* (Re)computes the segment count of a buffer for mss_now. */
int tcp_init_tso_segs(struct sk_buff *skb, unsigned int mss_now);
/* Segments per TSO packet: about a millisecond at the pacing rate. */
u32 tcp_tso_autosize(const struct sock *sk, unsigned int mss_now);
u32 tcp_tso_segs(struct sock *sk, unsigned int mss_now);
/* True when the socket has too much below TCP and is now throttled;
 * factor 1 doubles the limit for retransmissions. */
bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor);
void tcp_tasklet_func(unsigned long data);
/* The protocol's release_cb: work deferred while the user owned the socket. */
void tcp_release_cb(struct sock *sk);
/* A buffer left for the first time: the send head moves past it. */
void tcp_event_new_data_sent(struct sock *sk, const struct sk_buff *skb);
/* A sent buffer's segment count dropped by decr: fixes the counters. */
void tcp_adjust_pcount(struct sock *sk, const struct sk_buff *skb, int decr);
/* The congestion window after delta ticks of idleness. */
void tcp_cwnd_restart(struct sock *sk, s32 delta);
/* Moves a transmit-timestamp request to buff when its byte went there. */
void tcp_fragment_tstamp(struct sk_buff *skb, struct sk_buff *buff);

/* Sends what the windows allow, if anything is unsent. */
static inline void tcp_push_pending_frames(struct sock *sk)
{
	if (sk->sk_send_head)
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
}

KOVRA_END_DECLS
/* ---- end txp ---- */

/* ---- retransmission and timers (rtx) ---- */
/* Sending queued data again, the probes of a closed or stalled window and
 * of a possibly lost tail, and the three timers of every connection. */

/* How soon a probe or retransmission held back by local congestion is
 * tried again. */
#define TCP_RESOURCE_PROBE_INTERVAL	((unsigned)(HZ / 2))
/* Expiries a thin stream's timeout stays linear for. */
#define TCP_THIN_LINEAR_RETRIES		6
/* How soon a keepalive check retries while a user holds the socket. */
#define TCP_KEEPALIVE_OWNED_RETRY	((unsigned)(HZ / 20))
/* The orphan retry limit that a setting of 0 stands for. */
#define TCP_ORPHAN_RETRIES_DEFAULT	8

KOVRA_BEGIN_DECLS
/* Retransmission (__tcp_retransmit_skb is with the reception block).  0
 * or a negative error; -EBUSY and -EAGAIN mean "not now" rather than
 * failure. */
int tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs);
void tcp_xmit_retransmit_queue(struct sock *sk);
void tcp_skb_collapse_tstamp(struct sk_buff *skb, const struct sk_buff *next_skb);
/* Tail loss probe: armed after new data went out, sent on expiry. */
bool tcp_schedule_loss_probe(struct sock *sk);
void tcp_send_loss_probe(struct sock *sk);
/* Window probes; mib is the extended counter a probe counts in.  The
 * result is <= 0 when a probe left (or failed for a reason beyond the
 * host), > 0 when local congestion held it. */
int tcp_write_wakeup(struct sock *sk, int mib);
void tcp_send_probe0(struct sock *sk);
void tcp_send_window_probe(struct sock *sk);
int tcp_xmit_probe_skb(struct sock *sk, int urgent, int mib);

/* The timers of a connection socket: the connection timer (one deadline
 * and an ICSK_TIME_* event), the delayed-ACK timer, and the socket timer
 * (keepalive and the orphaned FIN_WAIT2 wait).  An armed timer holds a
 * socket reference. */
void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long),
			       void (*keepalive_handler)(unsigned long));
void inet_csk_clear_xmit_timer(struct sock *sk, int what);
void inet_csk_delete_keepalive_timer(struct sock *sk);
void tcp_write_timer(unsigned long data);
void tcp_delack_timer(unsigned long data);
void tcp_keepalive_timer(unsigned long data);
/* The work of the first two, also run by tcp_release_cb when an expiry
 * found the socket owned. */
void tcp_write_timer_handler(struct sock *sk);
void tcp_delack_timer_handler(struct sock *sk);
void tcp_retransmit_timer(struct sock *sk);
/* A request socket's SYN-ACK timed out. */
void tcp_syn_ack_timeout(const struct request_sock *req);
KOVRA_END_DECLS
/* ---- end rtx ---- */

/* ---- SACK scoreboard (sack) ---- */
/* What the peer reports holding beyond snd_una: the tag bits of every
 * buffer on the retransmit queue and the counters that sum them, and the
 * delivery-rate sample every ACK yields. */

/* One ACK's delivery-rate sample, filled on tcp_ack's stack. */
struct rate_sample {
	struct skb_mstamp prior_mstamp;	/* delivery stamp when the newest acked buffer left; 0 = none */
	u32 prior_delivered;		/* delivered when it left */
	s32 delivered;			/* segments delivered over the interval, -1 = invalid */
	long interval_us;		/* the interval, -1 = invalid */
	long rtt_us;			/* RTT of the last (S)ACKed buffer, -1 = none */
	int losses;			/* segments newly marked lost */
	u32 acked_sacked;		/* segments newly acked or SACKed */
	u32 prior_in_flight;		/* in flight before this ACK */
	bool is_app_limited;
	bool is_retrans;
};

/* What one walk of the retransmit queue learnt. */
struct tcp_sacktag_state {
	int reord;			/* lowest segment index that showed reordering */
	int fack_count;			/* segments from the queue head to the walk's buffer */
	struct skb_mstamp first_sackt;	/* send stamps of the first and last never */
	struct skb_mstamp last_sackt;	/* retransmitted buffers newly SACKed */
	struct rate_sample *rate;
	int flag;			/* ACKF_* produced */
};

KOVRA_BEGIN_DECLS
/* Tags what the SACK blocks of ack_skb cover; the ACKF_* flags produced. */
int tcp_sacktag_write_queue(struct sock *sk, const struct sk_buff *ack_skb, u32 prior_snd_una,
			    struct tcp_sacktag_state *state);
/* Raises the reordering degree to metric (ts: measured by timestamps). */
void tcp_update_reordering(struct sock *sk, int metric, int ts);
/* Without SACK: a duplicate ACK counts as one SACKed segment. */
void tcp_add_reno_sack(struct sock *sk);
void tcp_check_reno_reordering(struct sock *sk, int addend);
void tcp_disable_fack(struct tcp_sock *tp);
/* Every scoreboard counter 0, no undo possible. */
void tcp_clear_retrans(struct tcp_sock *tp);
bool tcp_any_retrans_done(const struct sock *sk);
void tcp_verify_retransmit_hint(struct tcp_sock *tp, struct sk_buff *skb);
void tcp_skb_mark_lost_uncond_verify(struct tcp_sock *tp, struct sk_buff *skb);

/* Delivery-rate sampling: every data buffer sent is stamped with the
 * connection's delivery state; the send calls mark the connection
 * application-limited when it has nothing more to send. */
void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb);
void tcp_rate_check_app_limited(struct sock *sk);
void tcp_rate_skb_delivered(struct sock *sk, struct sk_buff *skb, struct rate_sample *rs);
void tcp_rate_gen(struct sock *sk, u32 delivered, u32 lost, struct skb_mstamp *now,
		  struct rate_sample *rs);
KOVRA_END_DECLS
/* ---- end sack ---- */

/* ---- TCP socket options and connection information (sockopt) ---- */
KOVRA_BEGIN_DECLS
/* Level IPPROTO_TCP is served here; other levels go to the family. */
int tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   unsigned int optlen);
int tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   int __user *optlen);
int compat_tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen);
int compat_tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen);
int do_tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		      unsigned int optlen);
int do_tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		      int __user *optlen);
/* Fills info without the socket lock (also for socket diagnostics). */
void tcp_get_info(struct sock *sk, struct tcp_info *info);
KOVRA_END_DECLS
/* ---- end sockopt ---- */

/* ---- CUBIC congestion control (cubic) ---- */
KOVRA_BEGIN_DECLS

/* CUBIC's per-socket state in the congestion-control private area. */
struct bictcp {
	u32 cnt;		/* grow cwnd by 1 after this many ACKed segments */
	u32 last_max_cwnd;	/* W_max: window before the last reduction */
	u32 loss_cwnd;		/* window at the last reduction (undo) */
	u32 last_cwnd;		/* window at the last update */
	u32 last_time;		/* tick of the last update */
	u32 bic_origin_point;	/* origin of the cubic curve */
	u32 bic_K;		/* epoch start to origin, 1/1024 s */
	u32 delay_min;		/* minimum RTT, ms << 3 */
	u32 epoch_start;	/* tick the growth epoch began, 0 = none */
	u32 ack_cnt;		/* segments ACKed in the epoch */
	u32 tcp_cwnd;		/* the window Reno would have */
	u8 sample_cnt;		/* HyStart delay samples this round */
	u8 found;		/* HyStart exits found (1 ACK train, 2 delay) */
	u32 round_start;	/* HyStart: wall-clock ms the round began */
	u32 end_seq;		/* HyStart: snd_nxt when the round began */
	u32 last_ack;		/* HyStart: wall-clock ms of the train's last ACK */
	u32 curr_rtt;		/* HyStart: smallest delay this round, ms << 3 */
};

/* Parameters "tcp_cubic.<name>" and what registration derives from them. */
extern int cubic_fast_convergence;
extern int cubic_beta;
extern int cubic_initial_ssthresh;
extern int cubic_bic_scale;
extern int cubic_tcp_friendliness;
extern int cubic_hystart;
extern int cubic_hystart_detect;
extern int cubic_hystart_low_window;
extern int cubic_hystart_ack_delta;
extern u32 cubic_beta_scale;
extern u32 cubic_cube_rtt_scale;
extern u64 cubic_cube_factor;

extern struct tcp_congestion_ops cubictcp;
int cubictcp_register(void);
void cubictcp_unregister(void);

/* The integer cube root of a, within a few per cent. */
u32 cubic_root(u64 a);
/* Recomputes cnt for a window of cwnd after acked segments. */
void bictcp_update(struct bictcp *ca, u32 cwnd, u32 acked);
void bictcp_init(struct sock *sk);
void bictcp_cong_avoid(struct sock *sk, u32 ack, u32 acked);
u32 bictcp_recalc_ssthresh(struct sock *sk);
u32 bictcp_undo_cwnd(struct sock *sk);
void bictcp_state(struct sock *sk, u8 new_state);
void bictcp_cwnd_event(struct sock *sk, enum tcp_ca_event event);
void bictcp_acked(struct sock *sk, const struct ack_sample *sample);
KOVRA_END_DECLS
/* ---- end cubic ---- */

/* ---- loss recovery (loss) ---- */
/* The congestion states of the sender and the moves between them:
 * fast recovery with proportional rate reduction, undo of spurious
 * reductions, F-RTO, early retransmit and RACK. */

KOVRA_BEGIN_DECLS
/* Changes icsk_ca_state, telling the congestion module first. */
void tcp_set_ca_state(struct sock *sk, u8 ca_state);
/* The threshold to go back to if a reduction is undone. */
u32 tcp_current_ssthresh(const struct sock *sk);
/* The initial window: the route's or 10, at most the clamp. */
u32 tcp_init_cwnd(const struct tcp_sock *tp, const struct dst_entry *dst);

/* Run by tcp_ack for every dubious ACK; *rexmit tells tcp_xmit_recovery
 * what to send: 0 nothing, 1 what is marked lost, 2 new data first. */
void tcp_fastretrans_alert(struct sock *sk, int acked, bool is_dupack, int *ack_flag,
			   int *rexmit);
void tcp_xmit_recovery(struct sock *sk, int rexmit);
/* The ACK of an outstanding tail loss probe. */
void tcp_process_tlp_ack(struct sock *sk, u32 ack, int flag);

/* Window reductions: fast recovery, ECN or local congestion (CWR), and
 * proportional rate reduction on each ACK while reducing. */
void tcp_enter_recovery(struct sock *sk, bool ece_ack);
void tcp_enter_cwr(struct sock *sk);
void tcp_init_cwnd_reduction(struct sock *sk);
void tcp_cwnd_reduction(struct sock *sk, int newly_acked_sacked, int flag);

/* Proportional rate reduction (RFC 6937): the segments one ACK lets out
 * once prr_delivered includes it.  Above ssthresh in proportion to what
 * was delivered, so that the window lands on ssthresh as recovery ends;
 * below it as slow start would (ss_bound: repairs arrive) or just what
 * left.  The first ACK of recovery always lets the fast retransmit go. */
static inline int tcp_prr_sndcnt(u32 ssthresh, u32 in_flight, u32 prior_cwnd, u32 prr_delivered,
				 u32 prr_out, int newly_acked_sacked, bool ss_bound)
{
	int delta = (int)ssthresh - (int)in_flight;
	int sndcnt;

	if (delta < 0) {
		u64 dividend = (u64)ssthresh * prr_delivered + prior_cwnd - 1;

		sndcnt = (int)(dividend / prior_cwnd) - (int)prr_out;
	} else if (ss_bound) {
		int owed = (int)(prr_delivered - prr_out);
		int bound = (owed > newly_acked_sacked ? owed : newly_acked_sacked) + 1;

		sndcnt = bound < delta ? bound : delta;
	} else {
		sndcnt = delta < newly_acked_sacked ? delta : newly_acked_sacked;
	}
	if (sndcnt < (prr_out ? 0 : 1))
		sndcnt = prr_out ? 0 : 1;
	return sndcnt;
}
/* The retransmission time-out: everything not SACKed is lost. */
void tcp_enter_loss(struct sock *sk);

/* Undo of a reduction that proved spurious; true when undone (or, for
 * the recovery undo, when the state is held). */
bool tcp_try_undo_loss(struct sock *sk, bool frto_undo);
bool tcp_try_undo_recovery(struct sock *sk);
void tcp_undo_cwnd_reduction(struct sock *sk, bool unmark_loss);
/* Open, or Disorder while anything is SACKed, lost or retransmitted. */
void tcp_try_keep_open(struct sock *sk);

/* Marking losses from the queue head by the duplicate-ACK rules. */
void tcp_mark_head_lost(struct sock *sk, int packets, int mark_head);
void tcp_update_scoreboard(struct sock *sk, int fast_rexmit);
/* The path MTU fell: resend what no longer fits, without reducing. */
void tcp_simple_retransmit(struct sock *sk);
/* The early-retransmit timer expired. */
void tcp_resume_early_retransmit(struct sock *sk);

/* RACK: the send time of the newest delivered buffer, and the
 * retransmissions that time newly proves lost. */
void tcp_rack_advance(struct tcp_sock *tp, const struct skb_mstamp *xmit_time, u8 sacked);
int tcp_rack_mark_lost(struct sock *sk);
KOVRA_END_DECLS
/* ---- end loss ---- */

#endif
