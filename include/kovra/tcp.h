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

#endif
