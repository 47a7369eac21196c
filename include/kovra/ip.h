/* IPv4 start-up, the namespace's IPv4 counters and the /proc/net files
 * that publish them. */
#ifndef KOVRA_IP_H
#define KOVRA_IP_H

#include <kovra/types.h>
#include <kovra/skbuff.h>
#include <kovra/atomic.h>

struct net;
struct sk_buff;
struct net_device;
struct packet_type;
struct sock;
struct msghdr;

/* Path-MTU discovery modes of a socket. */
#define IP_PMTUDISC_DONT	0	/* never send with DF */
#define IP_PMTUDISC_WANT	1	/* as the route wants */
/* The default TTL of a namespace. */
#define IPDEFTTL		64
/* Ports below this need the bind-service capability. */
#define PROT_SOCK		1024

/* The IPv4 header; options (up to 40 bytes) follow. */
struct iphdr {
	u8 ihl : 4,		/* header length in 32-bit words */
	   version : 4;
	u8 tos;
	__be16 tot_len;
	__be16 id;
	__be16 frag_off;	/* flags IP_CE, IP_DF, IP_MF; offset in 8-byte units */
	u8 ttl;
	u8 protocol;
	__sum16 check;
	__be32 saddr;
	__be32 daddr;
};
static_assert(sizeof(struct iphdr) == 20);

#define IP_CE		0x8000
#define IP_DF		0x4000
#define IP_MF		0x2000
#define IP_OFFSET	0x1FFF

/* The tos bits a flow key built from a header or socket keeps. */
#define IPTOS_TOS_MASK	0x1E
#define IPTOS_TOS(tos)	((tos) & IPTOS_TOS_MASK)
#define RT_TOS(tos)	IPTOS_TOS(tos)

/* The IPv4 control block at the start of every packet's cb. */
struct inet_skb_parm {
	int iif;
	u16 flags;		/* IPSKB_* */
	u16 frag_max_size;
};
#define IPCB(skb) ((struct inet_skb_parm *)((skb)->cb))
/* Forwarding owes the sender an ICMP redirect. */
#define IPSKB_DOREDIRECT	0x20

/* Identifier table: counters and their last-touched stamps. */
#define IP_IDENTS_SZ	2048u

KOVRA_BEGIN_DECLS
static inline struct iphdr *ip_hdr(const struct sk_buff *skb)
{
	return (struct iphdr *)skb_network_header(skb);
}

/* Route, peer and multicast start-up, in that order. */
void ip_init(void);
/* Fragment reassembly's start-up. */
void ipfrag_init(void);
/* The receive handler of Ethernet type 0x0800. */
int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
	   struct net_device *orig_dev);
/* Reads one entry of the socket's error queue. */
int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len);
/* Bytes the namespace's reassembly queues hold. */
unsigned int ip_frag_mem(struct net *net);
/* The first of segs consecutive identifiers of hash's slot. */
u32 ip_idents_reserve(u32 hash, int segs);
/* Sets iph->id for a datagram of segs segments. */
void __ip_select_ident(struct net *net, struct iphdr *iph, int segs);
/* Identifier counters (IP_IDENTS_SZ each), allocated by ip_rt_init. */
extern atomic_t *ip_idents;
extern u32 *ip_tstamps;

/* The packet path: local delivery and output. */
int ip_local_deliver(struct sk_buff *skb);
/* The input function of forwarding routes. */
int ip_forward(struct sk_buff *skb);
int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
/* /proc/net/snmp, netstat and sockstat of every namespace. */
int ip_misc_proc_init(void);
KOVRA_END_DECLS

#endif
