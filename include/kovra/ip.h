/* IPv4 start-up, the namespace's IPv4 counters and the /proc/net files
 * that publish them. */
#ifndef KOVRA_IP_H
#define KOVRA_IP_H

#include <kovra/types.h>
#include <kovra/skbuff.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/byteorder.h>
#include <kovra/sock.h>
#include <kovra/inet_sock.h>
#include <kovra/in.h>
#include <kovra/uio.h>

struct net;
struct sk_buff;
struct net_device;
struct packet_type;
struct sock;
struct msghdr;
struct flowi;
struct flowi4;
struct rtable;
struct page;
struct sockaddr;
struct sk_buff_head;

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

/* Option types; the copied flag keeps an option in every fragment. */
#define IPOPT_COPY		0x80
#define IPOPT_COPIED(o)		((o) & IPOPT_COPY)
#define IPOPT_END		0
#define IPOPT_NOOP		1
#define IPOPT_RR		7
#define IPOPT_TIMESTAMP		68
#define IPOPT_SEC		130
#define IPOPT_LSRR		131
#define IPOPT_CIPSO		134
#define IPOPT_SID		136
#define IPOPT_SSRR		137
#define IPOPT_RA		148
/* Time-stamp flags (low 4 bits of the option's fourth byte). */
#define IPOPT_TS_TSONLY		0
#define IPOPT_TS_TSANDADDR	1
#define IPOPT_TS_PRESPEC	3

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
#define IPSKB_L3SLAVE		128	/* came in through an L3 master's slave */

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
#define IP_DEFRAG_LOCAL_DELIVER		0
#define IP_DEFRAG_CALL_RA_CHAIN		1
#define IP_DEFRAG_CONNTRACK_IN		2	/* plus a zone, up to 65537 */
#define __IP_DEFRAG_CONNTRACK_IN_END	(IP_DEFRAG_CONNTRACK_IN + 65535)
#define IP_DEFRAG_CONNTRACK_OUT		(__IP_DEFRAG_CONNTRACK_IN_END + 1)
#define __IP_DEFRAG_CONNTRACK_OUT_END	(IP_DEFRAG_CONNTRACK_OUT + 65535)
#define IP_DEFRAG_CONNTRACK_BRIDGE_IN	(__IP_DEFRAG_CONNTRACK_OUT_END + 1)
#define __IP_DEFRAG_CONNTRACK_BRIDGE_IN_END (IP_DEFRAG_CONNTRACK_BRIDGE_IN + 65535)
#define IP_DEFRAG_VS_IN			196610
#define IP_DEFRAG_VS_OUT		196611
#define IP_DEFRAG_VS_FWD		196612
#define IP_DEFRAG_AF_PACKET		196613
#define IP_DEFRAG_MACVLAN		196614
static_assert(IP_DEFRAG_CONNTRACK_BRIDGE_IN == 131074 &&
	      __IP_DEFRAG_CONNTRACK_BRIDGE_IN_END == 196609);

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
/* The same without the DF check, to the MTU of the packet's route. */
int ip_do_fragment(struct net *net, struct sock *sk, struct sk_buff *skb,
		   int (*output)(struct net *, struct sock *, struct sk_buff *));
/* The MTU the packet must fit on its route. */
unsigned int ip_skb_dst_mtu(struct net *net, struct sock *sk, const struct sk_buff *skb);
/* A fragment of a packet socket reassembled: the buffer, the whole
 * datagram, or null when it was queued or dropped. */
struct sk_buff *ip_check_defrag(struct net *net, struct sk_buff *skb, u32 user);
/* Options: parsing a received header (0 or an error), source-route
 * handling, writing a sent header, and the reversed options of a reply. */
int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb);
int ip_options_rcv_srr(struct sk_buff *skb);
void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr,
		      struct rtable *rt, int is_frag);
int ip_options_echo(struct ip_options *dopt, struct sk_buff *skb);
/* The same against the options sopt parsed from skb. */
int __ip_options_echo(struct ip_options *dopt, struct sk_buff *skb,
		      const struct ip_options *sopt);
/* A new option record from optlen bytes of data (kernel or user memory):
 * 0 with *optp set, or an error. */
int ip_options_get(struct net *net, struct ip_options_rcu **optp, unsigned char *data, int optlen);
int ip_options_get_from_user(struct net *net, struct ip_options_rcu **optp,
			     unsigned char __user *data, int optlen);
/* Turns options built for sending back into the form the user gave. */
void ip_options_undo(struct ip_options *opt);
/* After the first fragment: only the copied options stay in the header. */
void ip_options_fragment(struct sk_buff *skb);
/* Fills the slots of a forwarded packet's options and follows its source
 * route; recomputes the header checksum when they changed. */
void ip_forward_options(struct sk_buff *skb);
/* The option bytes that follow a record (see ip_options_data). */
static inline unsigned char *ip_options_bytes(struct ip_options *opt)
{
	return (unsigned char *)(opt + 1);
}
static_assert(sizeof(struct ip_options_rcu) == offsetof(struct ip_options_rcu, opt) + sizeof(struct ip_options));

/* ---- segmentation and receive offload ---- */

/* Software segmentation of a GSO packet's IPv4 level: the segments, null
 * or an error pointer. */
struct sk_buff *inet_gso_segment(struct sk_buff *skb, netdev_features_t features);
/* GRO of the IPv4 header: the held packet to flush now, or null. */
struct sk_buff **inet_gro_receive(struct sk_buff **head, struct sk_buff *skb);
/* Finishes a merged packet whose IPv4 header is nhoff bytes in. */
int inet_gro_complete(struct sk_buff *skb, int nhoff);

/* ---- corked datagram building ---- */

/* What one send's control messages ask for. */
struct ipcm_cookie {
	struct sockcm_cookie sockc;
	__be32 addr;			/* option builder's destination */
	int oif;
	struct ip_options_rcu *opt;	/* the caller frees it */
	u8 tx_flags;
	u8 ttl;				/* 0 = none */
	s16 tos;			/* -1 = none */
	char priority;
};

/* Copies len bytes of from at offset to to, summing them into skb unless
 * the device sums; odd is the data's position in the packet. */
typedef int ip_getfrag_t(void *from, char *to, int offset, int len, int odd,
			 struct sk_buff *skb);

/* Appends length bytes to the socket's corked datagram (the first call
 * fixes the route, taking *rt's reference, and the options). */
int ip_append_data(struct sock *sk, struct flowi4 *fl4,
		   int getfrag(void *from, char *to, int offset, int len, int odd,
			       struct sk_buff *skb),
		   void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
		   struct rtable **rt, unsigned int flags);
/* Appends page data by reference to the corked datagram. */
ssize_t ip_append_page(struct sock *sk, struct flowi4 *fl4, struct page *page, int offset,
		       size_t size, int flags);
/* The queued pieces as one packet with its IP header (null: none). */
struct sk_buff *__ip_make_skb(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue,
			      struct inet_cork *cork);
/* The data of a stateless reply: one vector, bit 0 of flags lets it leave
 * from a foreign source address, csumoffset (16-bit words) is where the
 * transport checksum goes (negative: none). */
struct ip_reply_arg {
	struct kvec iov[1];
	int flags;
	__wsum csum;
	int csumoffset;
	int bound_dev_if;
	u8 tos;
};
#define IP_REPLY_ARG_NOSRCCHECK 1

/* Sends a reply that belongs to no socket (a TCP reset or ACK) for skb
 * through the control socket sk, echoing the received options sopt; the
 * caller has bottom halves off and sk is this CPU's. */
void ip_send_unicast_reply(struct sock *sk, struct sk_buff *skb, const struct ip_options *sopt,
			   __be32 daddr, __be32 saddr, const struct ip_reply_arg *arg,
			   unsigned int len);
/* Builds and sends the socket's corked datagram; 0 when none. */
int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4);
/* Discards the socket's corked datagram and releases its cork. */
void ip_flush_pending_frames(struct sock *sk);
/* One datagram without corking: the packet, null (probe) or an error
 * pointer. */
struct sk_buff *ip_make_skb(struct sock *sk, struct flowi4 *fl4,
			    int getfrag(void *from, char *to, int offset, int len, int odd,
					struct sk_buff *skb),
			    void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
			    struct rtable **rtp, unsigned int flags);
/* Sends a finished datagram; a congestion verdict counts as sent. */
int ip_send_skb(struct net *net, struct sk_buff *skb);
/* getfrag for a sender's msghdr. */
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb);

static inline struct sk_buff *ip_finish_skb(struct sock *sk, struct flowi4 *fl4)
{
	return __ip_make_skb(sk, fl4, &sk->sk_write_queue, &inet_sk(sk)->cork.base);
}

/* ---- socket options, control messages and the error queue ---- */

/* The two ECN bits of the TOS byte. */
#define INET_ECN_MASK	3

/* Queueing priority of each TOS value ((tos >> 1) & 15). */
extern const u8 ip_tos2prio[16];

/* Bits of inet_sock.cmsg_flags: the control messages a receiver wants. */
#define IP_CMSG_PKTINFO		0x01
#define IP_CMSG_TTL		0x02
#define IP_CMSG_TOS		0x04
#define IP_CMSG_RECVOPTS	0x08
#define IP_CMSG_RETOPTS		0x10
#define IP_CMSG_PASSSEC		0x20
#define IP_CMSG_ORIGDSTADDR	0x40
#define IP_CMSG_CHECKSUM	0x80

/* Packet information kept in a received packet's control block between
 * ipv4_pktinfo_prepare and delivery (over inet_skb_parm, whose first
 * field is the input interface too). */
#define PKTINFO_SKB_CB(skb) ((struct in_pktinfo *)((skb)->cb))

int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  unsigned int optlen);
int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  int __user *optlen);
int compat_ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 unsigned int optlen);
int compat_ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 int __user *optlen);
/* Parses a sender's control messages into ipc. */
int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool allow_ipv6);
/* Appends the receive control messages the socket asked for; offset
 * bytes at tlen past the transport header leave the reported sum. */
void ip_cmsg_recv_offset(struct msghdr *msg, struct sk_buff *skb, int tlen, int offset);
static inline void ip_cmsg_recv(struct msghdr *msg, struct sk_buff *skb)
{
	ip_cmsg_recv_offset(msg, skb, 0, 0);
}
/* Registers (on) or removes a raw socket on the router-alert chain. */
int ip_ra_control(struct sock *sk, unsigned char on, void (*destructor)(struct sock *));
/* Queues an ICMP error about a sent packet on sk's error queue. */
void ip_icmp_error(struct sock *sk, struct sk_buff *skb, int err, __be16 port, u32 info,
		   u8 *payload);
/* Queues a locally detected error when sk asked for extended errors. */
void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 dport, u32 info);
/* Records the packet information of a packet a datagram socket queues. */
void ipv4_pktinfo_prepare(const struct sock *sk, struct sk_buff *skb);

/* ---- datagram connect ---- */
/* Fills fl4 with the output flow of connected socket sk to daddr. */
void ip4_datagram_flow(struct flowi4 *fl4, struct sock *sk, int oif, __be32 daddr,
		       __be32 saddr, __be16 dport, __be16 sport);
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
/* The same with the socket already locked. */
int __ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
/* Refreshes a cached route that went stale while the socket was locked. */
void ip4_datagram_release_cb(struct sock *sk);
/* Points ipc at a copy of the socket's IP options, when it has any. */
void ip_sock_opt_copy(struct inet_sock *inet, struct ipcm_cookie *ipc,
		      struct ip_options_data *opt_copy);
/* Routes one unconnected datagram send; an ERR_PTR when there is no
 * route or the route is a broadcast the socket may not send to. */
struct rtable *ip_datagram_route_output(struct net *net, struct flowi4 *fl4, struct sock *sk);
/* Marks rt's neighbour confirmed for a MSG_CONFIRM send; true when the
 * send was only that (a zero-length probe) and is done. */
bool ip_datagram_confirm(struct rtable *rt, const struct msghdr *msg, size_t len);
/* Fills in the interface (and a multicast source) a sender left open. */
void ip_datagram_pick_oif(struct inet_sock *inet, __be32 daddr, struct ipcm_cookie *ipc,
			  __be32 *saddr);

/* /proc/net/snmp, netstat and sockstat of every namespace. */
int ip_misc_proc_init(void);
KOVRA_END_DECLS

#endif
