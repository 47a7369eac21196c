/* UDP and UDP-Lite over IPv4: the socket record, the host-wide socket
 * table and the calls the family, IPv6 and the encapsulation users make. */
#ifndef KOVRA_UDP_H
#define KOVRA_UDP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/inet_sock.h>
#include <kovra/skbuff.h>
#include <kovra/seq_file_net.h>
#include <uapi/kovra/udp.h>

struct proto;
struct file;
struct socket;
struct poll_table_struct;
struct sock;
struct sk_buff;
struct net;
struct msghdr;
struct page;
struct flowi4;
struct seq_operations;
struct file_operations;
struct net_protocol;
struct inode;
struct seq_file;

/* The header on the wire, every field in network order. */
struct udphdr {
	__be16 source;
	__be16 dest;
	__be16 len;
	__sum16 check;
};
static_assert(sizeof(struct udphdr) == 8);

/* One slot of either hash: writers take lock, readers walk under RCU. */
struct udp_hslot {
	struct hlist_head head;
	int count;
	spinlock_t lock;
};

/* hash is keyed by local port, hash2 by local address and port; both
 * have mask + 1 slots and come from one allocation. */
struct udp_table {
	struct udp_hslot *hash;
	struct udp_hslot *hash2;
	unsigned int mask;
	unsigned int log;
};

/* A UDP socket: the IPv4 socket, then the datagram state. */
struct udp_sock {
	struct inet_sock inet;
#define udp_port_hash		inet.sk.__sk_common.skc_u16hashes[0]
#define udp_portaddr_hash	inet.sk.__sk_common.skc_u16hashes[1]
#define udp_portaddr_node	inet.sk.__sk_common.skc_portaddr_node
	int pending;		/* family of the corked datagram, or 0 */
	unsigned int corkflag;	/* UDP_CORK */
	u8 encap_type;		/* UDP_ENCAP kind, 0 = none */
	unsigned char no_check6_tx : 1, no_check6_rx : 1;
	u16 len;		/* corked datagram, header included */
	u16 pcslen;		/* UDP-Lite send and receive coverage */
	u16 pcrlen;
#define UDPLITE_BIT	0x1
#define UDPLITE_SEND_CC	0x2
#define UDPLITE_RECV_CC	0x4
	u8 pcflag;
	int (*encap_rcv)(struct sock *sk, struct sk_buff *skb);
	void (*encap_destroy)(struct sock *sk);
	struct sk_buff **(*gro_receive)(struct sock *sk, struct sk_buff **head,
					struct sk_buff *skb);
	int (*gro_complete)(struct sock *sk, struct sk_buff *skb, int nhoff);
};

static inline struct udp_sock *udp_sk(const struct sock *sk)
{
	return (struct udp_sock *)sk;
}

#define IS_UDPLITE(__sk) (udp_sk(__sk)->pcflag)

static inline struct udphdr *udp_hdr(const struct sk_buff *skb)
{
	return (struct udphdr *)skb_transport_header(skb);
}

/* The socket's hash node in the address-and-port hash. */
static inline struct sock *udp_sk_from_portaddr(struct hlist_node *node)
{
	return container_of(node, struct sock, __sk_common.skc_portaddr_node);
}

/* Chains longer than this make lookups try the other hash. */
#define UDP_HTABLE_SIZE_MIN 256

/* The /proc/net file of one family and table. */
struct udp_seq_afinfo {
	const char *name;
	sa_family_t family;
	struct udp_table *udp_table;
	const struct file_operations *seq_fops;
	const struct seq_operations *seq_ops;
};

/* bucket of an iterator that holds no slot lock. */
#define MAX_UDP_BUCKET_NONE (-1)

struct udp_iter_state {
	struct seq_net_private p;
	sa_family_t family;
	int bucket;
	struct udp_table *udp_table;
};

KOVRA_BEGIN_DECLS
extern struct proto udp_prot;
extern struct proto udplite_prot;
extern struct udp_table udp_table;
extern struct udp_table udplite_table;
extern const struct net_protocol udp_protocol;
/* Pages of UDP buffers in use. */
extern atomic_long_t udp_memory_allocated;
/* Memory limits of UDP buffers in pages (minimum, pressure, maximum),
 * filled at start-up from the memory size. */
extern long sysctl_udp_mem[3];
/* Smallest receive and send buffer a UDP socket is granted, in bytes. */
extern int sysctl_udp_rmem_min;
extern int sysctl_udp_wmem_min;

/* Socket table, binding and lookup (udp_table.cpp). */
void udp_table_init(struct udp_table *table, const char *name);
int set_uhash_entries(char *str);
u32 udp4_portaddr_hash(const struct net *net, __be32 saddr, unsigned int port);
int ipv4_rcv_saddr_equal(const struct sock *sk1, const struct sock *sk2, bool match_wildcard);
/* 0 when bound, 1 when the port is taken or none is free. */
int udp_lib_get_port(struct sock *sk, unsigned short snum,
		     int (*saddr_comp)(const struct sock *sk1, const struct sock *sk2,
				       bool match_wildcard),
		     unsigned int hash2_nulladdr);
int udp_v4_get_port(struct sock *sk, unsigned short snum);
int udp_lib_hash(struct sock *sk);
void udp_lib_unhash(struct sock *sk);
void udp_lib_rehash(struct sock *sk, u16 newhash);
void udp_v4_rehash(struct sock *sk);
void udp_lib_close(struct sock *sk, long timeout);
/* RCU readers; no reference is taken. */
struct sock *__udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr,
			       __be16 dport, int dif, struct udp_table *tbl, struct sk_buff *skb);
/* Takes a reference on the socket returned. */
struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr,
			     __be16 dport, int dif);
struct sock *udp4_lib_lookup_skb(struct sk_buff *skb, __be16 sport, __be16 dport);
void udp_v4_early_demux(struct sk_buff *skb);
u32 udp_flow_hashrnd(void);

/* Receive, errors and reading (udp_recv.cpp). */
int udp_rcv(struct sk_buff *skb);
int __udp4_lib_rcv(struct sk_buff *skb, struct udp_table *udptable, int proto);
int udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int __udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
void udp_err(struct sk_buff *skb, u32 info);
void __udp4_lib_err(struct sk_buff *skb, u32 info, struct udp_table *udptable);
void udp_encap_enable(void);
bool udp_encap_enabled(void);
int udp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len);
int udp_ioctl(struct sock *sk, int cmd, unsigned long arg);
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);

/* Send, options and life cycle (udp_send.cpp). */
int udp_sendmsg(struct sock *sk, struct msghdr *msg, size_t len);
int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int udp_push_pending_frames(struct sock *sk);
void udp_flush_pending_frames(struct sock *sk);
void udp4_hwcsum(struct sk_buff *skb, __be32 src, __be32 dst);
void udp_set_csum(bool nocheck, struct sk_buff *skb, __be32 saddr, __be32 daddr, int len);
int udp_lib_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		       unsigned int optlen, int (*push_pending_frames)(struct sock *));
int udp_lib_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		       int __user *optlen);
int udp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   unsigned int optlen);
int udp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   int __user *optlen);
int compat_udp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen);
int compat_udp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen);
int __udp_disconnect(struct sock *sk, int flags);
int udp_disconnect(struct sock *sk, int flags);
int udp_abort(struct sock *sk, int err);
void udp_destroy_sock(struct sock *sk);
void udp_init(void);

/* /proc/net/udp (udp_proc.cpp). */
int udp_seq_open(struct inode *inode, struct file *file);
int udp_proc_register(struct net *net, struct udp_seq_afinfo *afinfo);
void udp_proc_unregister(struct net *net, struct udp_seq_afinfo *afinfo);
int udp4_seq_show(struct seq_file *seq, void *v);
/* One socket's line of /proc/net/udp; /proc/net/icmp shows ping sockets
 * in the same columns. */
void udp4_format_sock(struct sock *sp, struct seq_file *f, int bucket);
int udp4_proc_init(void);
void udp4_proc_exit(void);

void udplite4_register(void);
KOVRA_END_DECLS

#endif
