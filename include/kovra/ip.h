/* IPv4 start-up, the namespace's IPv4 counters and the /proc/net files
 * that publish them. */
#ifndef KOVRA_IP_H
#define KOVRA_IP_H

#include <kovra/types.h>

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

KOVRA_BEGIN_DECLS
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
/* /proc/net/snmp, netstat and sockstat of every namespace. */
int ip_misc_proc_init(void);
KOVRA_END_DECLS

#endif
