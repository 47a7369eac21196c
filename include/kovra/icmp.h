/* ICMP for IPv4, as the family meets it. */
#ifndef KOVRA_ICMP_H
#define KOVRA_ICMP_H

#include <kovra/types.h>
#include <asm/checksum.h>
#include <kovra/skbuff.h>

struct sk_buff;
struct net;

/* Message types and codes. */
#define ICMP_ECHOREPLY		0
#define ICMP_DEST_UNREACH	3
#define ICMP_REDIRECT		5
#define ICMP_SOURCE_QUENCH	4
#define ICMP_ECHO		8
#define ICMP_ROUTERADVERT	9
#define ICMP_ROUTERSOLICIT	10
#define ICMP_TIME_EXCEEDED	11
#define ICMP_PARAMETERPROB	12
#define ICMP_TIMESTAMP		13
#define ICMP_TIMESTAMPREPLY	14
#define ICMP_INFO_REQUEST	15
#define ICMP_INFO_REPLY		16
#define ICMP_ADDRESS		17
#define ICMP_ADDRESSREPLY	18
#define NR_ICMP_TYPES		18

#define ICMP_NET_UNREACH	0
#define ICMP_HOST_UNREACH	1
#define ICMP_PROT_UNREACH	2
#define ICMP_PORT_UNREACH	3
#define ICMP_FRAG_NEEDED	4
#define ICMP_SR_FAILED		5
#define NR_ICMP_UNREACH		15
#define ICMP_PKT_FILTERED	13

/* Code of time exceeded for a TTL that ran out in transit. */
#define ICMP_EXC_TTL		0

#define ICMP_REDIR_NET		0
#define ICMP_REDIR_HOST		1
#define ICMP_REDIR_NETTOS	2
#define ICMP_REDIR_HOSTTOS	3

/* The ICMP header. */
struct icmphdr {
	u8 type;
	u8 code;
	__sum16 checksum;
	union {
		struct {
			__be16 id;
			__be16 sequence;
		} echo;
		__be32 gateway;
		struct {
			__be16 __unused;
			__be16 mtu;
		} frag;
	} un;
};
static_assert(sizeof(struct icmphdr) == 8);

/* A destination-unreachable code as a socket error. */
struct icmp_err {
	int errno_;
	unsigned int fatal : 1;
};

KOVRA_BEGIN_DECLS
static inline struct icmphdr *icmp_hdr(const struct sk_buff *skb)
{
	return (struct icmphdr *)skb_transport_header(skb);
}

/* Indexed by destination-unreachable code 0 to 15. */
extern const struct icmp_err icmp_err_convert[];
/* Host-wide bucket: refill per second and size (net.ipv4 settings). */
extern int sysctl_icmp_msgs_per_sec;
extern int sysctl_icmp_msgs_burst;
/* The receive and error handlers of protocol 1. */
int icmp_rcv(struct sk_buff *skb);
void icmp_err(struct sk_buff *skb, u32 info);
/* Counts one sent message of type. */
void icmp_out_count(struct net *net, unsigned char type);
/* Takes a token of the host-wide bucket. */
bool icmp_global_allow(void);
/* Reports an error about skb_in to its sender, under the rate limits. */
void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info);
/* Creates the control sockets; negative when it cannot. */
int icmp_init(void);
KOVRA_END_DECLS

#endif
