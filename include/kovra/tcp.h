/* What the socket layer asks of TCP. */
#ifndef KOVRA_TCP_H
#define KOVRA_TCP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>

struct sock;
struct proto;
struct file;
struct socket;
struct poll_table_struct;
struct pipe_inode_info;
struct read_descriptor_t;
struct sk_buff;
struct crypto_cipher;

#define TCP_CA_NAME_MAX 16
#define TCP_CA_UNSPEC 0
/* Room for the space-separated names of every algorithm. */
#define TCP_CA_BUF_MAX 2048
#define TCP_FASTOPEN_KEY_LENGTH 16

/* TIME-WAIT sockets of the system.  The limit is sized from the
 * established table at start-up; until then it holds the value below. */
struct inet_timewait_death_row {
	atomic_t tw_count;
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
/* Answers a segment for a TIME-WAIT socket with its ACK. */
void tcp_v4_timewait_ack(struct sock *sk, struct sk_buff *skb);
bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb);
struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb);
void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req);
/* TEMP until tcpc's declarations are picked */
void tcp_rcv_space_adjust(struct sock *sk);
void sk_forced_mem_schedule(struct sock *sk, int size);
void tcp_send_ack(struct sock *sk);
void tcp_send_synack(struct sock *sk);
void reqsk_fastopen_remove(struct sock *sk, struct request_sock *req, bool reset);
void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle);
unsigned int tcp_current_mss(struct sock *sk);
void tcp_mtup_init(struct sock *sk);
unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu);
void tcp_initialize_rcv_mss(struct sock *sk);
KOVRA_END_DECLS
/* ============================================ end of reception ===== */

#endif
