/* What the socket layer asks of TCP. */
#ifndef KOVRA_TCP_H
#define KOVRA_TCP_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct sock;
struct proto;
struct file;
struct socket;
struct poll_table_struct;
struct pipe_inode_info;
struct read_descriptor_t;
struct sk_buff;

#define TCP_CA_NAME_MAX 16
#define TCP_CA_UNSPEC 0

/* TIME-WAIT sockets of the system. */
struct inet_timewait_death_row {
	atomic_t tw_count;
};

KOVRA_BEGIN_DECLS
extern struct proto tcp_prot;
extern struct inet_timewait_death_row tcp_death_row;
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
