/* Ping sockets: datagram sockets of protocol 1 through which programs in
 * the namespace's ping group range send echo requests and read the
 * matching replies and errors.  The echo identifier is the socket's port.
 * The table and the common routines serve IPv6 ping sockets too. */
#ifndef KOVRA_PING_H
#define KOVRA_PING_H

#include <kovra/types.h>
#include <kovra/icmp.h>
#include <kovra/in.h>

struct proto;
struct sk_buff;
struct sock;
struct net;
struct msghdr;
struct sockaddr;
struct file_operations;
struct seq_operations;
struct seq_file;
struct inode;
struct file;

/* The state of one send: the echo header being built and the running
 * sum of the data behind it. */
struct pingfakehdr {
	struct icmphdr icmph;
	struct msghdr *msg;
	sa_family_t family;
	__wsum wcheck;
};

/* One family's /proc file of ping sockets. */
struct ping_seq_afinfo {
	const char *name;
	sa_family_t family;
	const struct file_operations *seq_fops;
	const struct seq_operations *seq_ops;
};

KOVRA_BEGIN_DECLS
extern struct proto ping_prot;
void ping_init(void);
int ping_init_sock(struct sock *sk);
/* 0, or 1 when the identifier (0: pick one) is taken. */
int ping_get_port(struct sock *sk, unsigned short ident);
int ping_hash(struct sock *sk);
void ping_unhash(struct sock *sk);
int ping_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len);
void ping_close(struct sock *sk, long timeout);
/* The socket (referenced) that owns ident for skb's family, or none. */
struct sock *ping_lookup(struct net *net, struct sk_buff *skb, u16 ident);
/* An echo reply for a ping socket: true when consumed. */
bool ping_rcv(struct sk_buff *skb);
/* An ICMP error about an echo request sent from a ping socket; the
 * quoted message starts offset bytes into the data. */
void ping_err(struct sk_buff *skb, int offset, u32 info);
int ping_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int ping_common_sendmsg(int family, struct msghdr *msg, size_t len, void *user_icmph,
			size_t icmph_len);
int ping_getfrag(void *from, char *to, int offset, int fraglen, int odd, struct sk_buff *skb);
int ping_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		 int *addr_len);
int ping_seq_open(struct inode *inode, struct file *file);
void *ping_seq_start(struct seq_file *seq, loff_t *pos, sa_family_t family);
void *ping_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void ping_seq_stop(struct seq_file *seq, void *v);
int ping_proc_register(struct net *net, struct ping_seq_afinfo *afinfo);
void ping_proc_unregister(struct net *net, struct ping_seq_afinfo *afinfo);
int ping_proc_init(void);
void ping_proc_exit(void);
KOVRA_END_DECLS

#endif
