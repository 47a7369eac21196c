/* Raw IPv4 sockets: one per IP protocol number hears a copy of every
 * locally delivered packet of that protocol and sends payloads or whole
 * packets.  The table and the /proc iterator are shared with IPv6. */
#ifndef KOVRA_RAW_H
#define KOVRA_RAW_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/inet_sock.h>
#include <uapi/kovra/raw.h>

struct proto;
struct sk_buff;
struct sock;
struct net;
struct inode;
struct file;
struct seq_file;
struct seq_operations;

/* Chains by protocol number (inet_num & 255). */
#define RAW_HTABLE_SIZE	256

struct raw_hashinfo {
	rwlock_t lock;
	struct hlist_head ht[RAW_HTABLE_SIZE];
};

/* A raw IPv4 socket. */
struct raw_sock {
	struct inet_sock inet;
	struct icmp_filter filter;	/* protocol 1 only */
	u32 ipmr_table;			/* multicast routing table id */
};

static inline struct raw_sock *raw_sk(const struct sock *sk)
{
	return (struct raw_sock *)sk;
}

KOVRA_BEGIN_DECLS
extern struct proto raw_prot;
extern struct raw_hashinfo raw_v4_hashinfo;
/* Clones of skb to every raw socket of protocol: whether any matched. */
bool raw_local_deliver(struct sk_buff *skb, int protocol);
/* Gives skb to one raw socket (consumed): 0, or 1 when dropped. */
int raw_rcv(struct sock *sk, struct sk_buff *skb);
/* An ICMP error about a packet of protocol, for its raw sockets. */
void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info);
/* From sk on in a chain: the first socket of net for protocol num that
 * fits the peer raddr, local laddr and device dif. */
struct sock *__raw_v4_lookup(struct net *net, struct sock *sk, unsigned short num, __be32 raddr,
			     __be32 laddr, int dif);
int raw_hash_sk(struct sock *sk);
void raw_unhash_sk(struct sock *sk);
/* The /proc iterator over any raw table. */
int raw_seq_open(struct inode *ino, struct file *file, struct raw_hashinfo *h,
		 const struct seq_operations *ops);
void *raw_seq_start(struct seq_file *seq, loff_t *pos);
void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void raw_seq_stop(struct seq_file *seq, void *v);
int raw_proc_init(void);
void raw_proc_exit(void);
KOVRA_END_DECLS

#endif
