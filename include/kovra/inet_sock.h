/* IPv4 sockets: the IPv4 part of the socket record, the protocol switch
 * that maps a socket type and protocol to a transport, and the socket
 * calls the family shares between its stream, datagram and raw tables. */
#ifndef KOVRA_INET_SOCK_H
#define KOVRA_INET_SOCK_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/sock.h>
#include <kovra/flow.h>

struct ip_options_rcu;
struct ip_mc_socklist;
struct ipv6_pinfo;

struct ip_options;
struct dst_entry;

/* An unfinished datagram: what the first append fixed for all of it. */
struct inet_cork {
	u32 flags;			/* IPCORK_OPT: opt is valid */
	__be32 addr;			/* destination for the option builder */
	struct ip_options *opt;		/* private copy, room for 40 option bytes */
	u32 fragsize;			/* MTU the data is cut to */
	int length;			/* payload bytes queued, no IP headers */
	struct dst_entry *dst;		/* the route; the cork owns its reference */
	u8 tx_flags;
	u8 ttl;				/* 0 = none given */
	s16 tos;			/* -1 = none given */
	char priority;
};
#define IPCORK_OPT	1

/* The corked-datagram state; its flow key doubles as the cached output
 * flow of a connected socket. */
struct inet_cork_full {
	struct inet_cork base;
	struct flowi fl;
};

/* An IPv4 socket: the generic socket first, then the IPv4 state. */
struct inet_sock {
	struct sock sk;
	struct ipv6_pinfo *pinet6;	/* dual-stack sockets only */
	__be32 inet_saddr;		/* source of sent headers; 0 = route's */
	s16 uc_ttl;			/* -1 = the route's hop limit */
	u16 cmsg_flags;
	__be16 inet_sport;		/* skc_num in network order */
	u16 inet_id;
	struct ip_options_rcu __rcu *inet_opt;
	int rx_dst_ifindex;
	u8 tos;
	u8 min_ttl;
	u8 mc_ttl;
	u8 pmtudisc;
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1,
		mc_all : 1, nodefrag : 1;
	u8 bind_address_no_port : 1;
	u8 rcv_tos;
	u8 convert_csum;
	int uc_index;
	int mc_index;
	__be32 mc_addr;
	struct ip_mc_socklist __rcu *mc_list;
	struct inet_cork_full cork;
};

#define inet_daddr	sk.__sk_common.skc_daddr
#define inet_rcv_saddr	sk.__sk_common.skc_rcv_saddr
#define inet_dport	sk.__sk_common.skc_dport
#define inet_num	sk.__sk_common.skc_num

static inline struct inet_sock *inet_sk(const struct sock *sk)
{
	return (struct inet_sock *)sk;
}

/* One entry of the protocol switch. */
struct inet_protosw {
	struct list_head list;
	unsigned short type;		/* socket type */
	unsigned short protocol;	/* 0 = any protocol of the type */
	struct proto *prot;
	const struct proto_ops *ops;
	unsigned char flags;
};
#define INET_PROTOSW_REUSE	0x01	/* new sockets get skc_reuse */
#define INET_PROTOSW_PERMANENT	0x02	/* never overridden nor removed */
#define INET_PROTOSW_ICSK	0x04	/* connection socket */

/* Socket types 0 to 10 have a list in the switch. */
#define SOCK_MAX (SOCK_PACKET + 1)

KOVRA_BEGIN_DECLS
/* The IPv4 socket's multicast-loop setting. */
bool inet_sk_mc_loop(const struct sock *sk);

extern const struct proto_ops inet_stream_ops;
extern const struct proto_ops inet_dgram_ops;
extern const struct proto_ops inet_sockraw_ops;
extern const struct net_proto_family inet_family_ops;

void inet_register_protosw(struct inet_protosw *p);
void inet_unregister_protosw(struct inet_protosw *p);

int inet_release(struct socket *sock);
int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len);
int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int __inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_accept(struct socket *sock, struct socket *newsock, int flags);
int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer);
int inet_listen(struct socket *sock, int backlog);
int inet_shutdown(struct socket *sock, int how);
int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
int inet_compat_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
int inet_sendmsg(struct socket *sock, struct msghdr *msg, size_t size);
ssize_t inet_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
int inet_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int inet_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len);
int inet_autobind(struct sock *sk);
int inet_sk_rebuild_header(struct sock *sk);
void inet_sock_destruct(struct sock *sk);
int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type,
			 unsigned char protocol, struct net *net);
/* Milliseconds since midnight UTC, network order. */
__be32 inet_current_timestamp(void);
KOVRA_END_DECLS

#endif
