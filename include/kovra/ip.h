/* IPv4 start-up, the namespace's IPv4 counters and the /proc/net files
 * that publish them. */
#ifndef KOVRA_IP_H
#define KOVRA_IP_H

#include <kovra/types.h>
#include <kovra/skbuff.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/byteorder.h>

struct net;
struct sk_buff;
struct net_device;
struct packet_type;
struct sock;
struct msghdr;
struct flowi;
struct flowi4;
struct rtable;

/* Parsed IP options of a packet (all offsets from the IP header). */
struct ip_options {
	__be32 faddr;			/* first hop of a source route */
	__be32 nexthop;
	unsigned char optlen;
	unsigned char srr;
	unsigned char rr;
	unsigned char ts;
	unsigned char is_strictroute : 1, srr_is_hit : 1, is_changed : 1, rr_needaddr : 1,
		ts_needtime : 1, ts_needaddr : 1;
	unsigned char router_alert;
	unsigned char cipso;
	unsigned char __pad2;
};

struct ip_options_rcu {
	struct rcu_head rcu;
	struct ip_options opt;
};

/* Room for a header's worth of options. */
struct ip_options_data {
	struct ip_options_rcu opt;
	char data[40];
};

/* Path-MTU discovery modes of a socket. */
#define IP_PMTUDISC_DONT	0	/* never send with DF */
#define IP_PMTUDISC_WANT	1	/* as the route wants */
#define IP_PMTUDISC_DO		2	/* always DF */
#define IP_PMTUDISC_PROBE	3	/* DF, device MTU */
#define IP_PMTUDISC_INTERFACE	4	/* device MTU */
#define IP_PMTUDISC_OMIT	5	/* device MTU, fragment locally */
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

/* ---- receive, local delivery and output ---- */

/* The IPv4 control block of a packet (its cb) while IPv4 code has it. */
struct inet_skb_parm {
	int iif;			/* input interface index */
	struct ip_options opt;		/* the parsed options */
	u16 flags;			/* IPSKB_* */
	u16 frag_max_size;		/* largest fragment reassembly saw */
};
static_assert(sizeof(struct inet_skb_parm) <= sizeof(((struct sk_buff *)0)->cb));

#define IPSKB_FORWARDED		1
#define IPSKB_XFRM_TUNNEL_SIZE	2
#define IPSKB_XFRM_TRANSFORMED	4
#define IPSKB_FRAG_COMPLETE	8
#define IPSKB_REROUTED		16
#define IPSKB_DOREDIRECT	32
#define IPSKB_FRAG_PMTU		64

#define IPCB(skb) ((struct inet_skb_parm *)((skb)->cb))

/* A socket that asked for router-alert packets. */
struct ip_ra_chain {
	struct ip_ra_chain __rcu *next;
	struct sock *sk;
	union {
		void (*destructor)(struct sock *sk);
		struct sock *saved_sk;
	};
	struct rcu_head rcu;
};

/* Reassembly users. */
#define IP_DEFRAG_LOCAL_DELIVER	0
#define IP_DEFRAG_CALL_RA_CHAIN	1

static inline bool ip_is_fragment(const struct iphdr *iph)
{
	return (iph->frag_off & htons(IP_MF | IP_OFFSET)) != 0;
}

extern struct ip_ra_chain __rcu *ip_ra_chain;

int ip_local_deliver(struct sk_buff *skb);
/* True when a router-alert socket took the packet. */
bool ip_call_ra_chain(struct sk_buff *skb);
/* The input function of forwarding routes. */
int ip_forward(struct sk_buff *skb);
int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
/* Header checksum over ihl words. */
void ip_send_check(struct iphdr *iph);
int ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl);
int ip_build_and_send_pkt(struct sk_buff *skb, const struct sock *sk, __be32 saddr, __be32 daddr,
			  struct ip_options_rcu *opt);

/* Reassembly: 0 when skb is now the whole datagram, else it was queued or
 * dropped. */
int ip_defrag(struct net *net, struct sk_buff *skb, u32 user);
/* Fragmentation of skb to the MTU, each piece sent with output. */
int ip_fragment(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
		int (*output)(struct net *, struct sock *, struct sk_buff *));
/* Options: parsing a received header (0 or an error), source-route
 * handling, writing a sent header, and the reversed options of a reply. */
int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb);
int ip_options_rcv_srr(struct sk_buff *skb);
void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr,
		      struct rtable *rt, int is_frag);
int ip_options_echo(struct ip_options *dopt, struct sk_buff *skb);

/* The corked datagram builder. */
struct ipcm_cookie {
	__be32 addr;
	int oif;
	struct ip_options_rcu *opt;
	u8 tx_flags;
	u8 ttl;
	s16 tos;
	char priority;
};
int ip_append_data(struct sock *sk, struct flowi4 *fl4,
		   int getfrag(void *from, char *to, int offset, int len, int odd,
			       struct sk_buff *skb),
		   void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
		   struct rtable **rt, unsigned int flags);
int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4);
void ip_flush_pending_frames(struct sock *sk);
/* /proc/net/snmp, netstat and sockstat of every namespace. */
int ip_misc_proc_init(void);
KOVRA_END_DECLS

#endif
