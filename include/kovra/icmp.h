/* ICMP for IPv4, as the family meets it. */
#ifndef KOVRA_ICMP_H
#define KOVRA_ICMP_H

#include <kovra/types.h>
#include <asm/checksum.h>

struct sk_buff;

/* Message types and codes. */
#define ICMP_ECHOREPLY		0
#define ICMP_DEST_UNREACH	3
#define ICMP_REDIRECT		5
#define ICMP_ECHO		8
#define ICMP_TIME_EXCEEDED	11
#define ICMP_PARAMETERPROB	12

#define ICMP_NET_UNREACH	0
#define ICMP_HOST_UNREACH	1
#define ICMP_PROT_UNREACH	2
#define ICMP_PORT_UNREACH	3
#define ICMP_FRAG_NEEDED	4
#define ICMP_PKT_FILTERED	13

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

KOVRA_BEGIN_DECLS
/* Reports an error about skb_in to its sender, under the rate limits. */
void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info);
/* Creates the control sockets; negative when it cannot. */
int icmp_init(void);
KOVRA_END_DECLS

#endif
