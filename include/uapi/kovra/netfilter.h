/* Packet-filter values that user programs and filter modules share: the
 * protocol families, the hook numbers of IPv4 and IPv6, and the verdict
 * word a hook answers with. */
#ifndef _UAPI_KOVRA_NETFILTER_H
#define _UAPI_KOVRA_NETFILTER_H

/* Verdict codes: the low 8 bits of the verdict word. */
#define NF_VERDICT_DROP		0
#define NF_VERDICT_ACCEPT	1
#define NF_VERDICT_STOLEN	2	/* the hook took the packet over */
#define NF_VERDICT_QUEUE	3
#define NF_VERDICT_REPEAT	4	/* call the same hook again */
#define NF_VERDICT_STOP		5	/* accept, skipping the remaining hooks */
#define NF_VERDICT_MAX		NF_VERDICT_STOP

#define NF_VERDICT_MASK		0x000000ff
/* A drop carries a positive error, a queue verdict its queue number. */
#define NF_VERDICT_QMASK	0xffff0000
#define NF_VERDICT_QBITS	16
/* Queue verdicts: continue with the next hook when nothing listens. */
#define NF_VERDICT_QUEUE_BYPASS_BIT	0x00008000

#define NF_DROP_ERR(err)	(((unsigned int)(-(err)) << NF_VERDICT_QBITS) | NF_VERDICT_DROP)
#define NF_QUEUE_NR(n)		((((unsigned int)(n)) << NF_VERDICT_QBITS) | NF_VERDICT_QUEUE)

/* Protocol families of the hook lists. */
enum {
	NFPROTO_UNSPEC = 0,
	NFPROTO_INET = 1,
	NFPROTO_IPV4 = 2,
	NFPROTO_ARP = 3,
	NFPROTO_NETDEV = 5,
	NFPROTO_BRIDGE = 7,
	NFPROTO_IPV6 = 10,
	NFPROTO_DECNET = 12,
	NFPROTO_NUMPROTO,
};

/* Hook numbers of IPv4 and IPv6. */
enum nf_inet_hooks {
	NF_INET_PRE_ROUTING,
	NF_INET_LOCAL_IN,
	NF_INET_FORWARD,
	NF_INET_LOCAL_OUT,
	NF_INET_POST_ROUTING,
	NF_INET_NUMHOOKS
};

/* The device family's only hook. */
enum nf_dev_hooks {
	NF_NETDEV_INGRESS,
};

/* Customary priorities: lower runs first. */
enum nf_ip_hook_priorities {
	NF_IP_PRI_FIRST = (-2147483647 - 1),
	NF_IP_PRI_CONNTRACK_DEFRAG = -400,
	NF_IP_PRI_RAW = -300,
	NF_IP_PRI_SEKOVRA_FIRST = -225,
	NF_IP_PRI_CONNTRACK = -200,
	NF_IP_PRI_MANGLE = -150,
	NF_IP_PRI_NAT_DST = -100,
	NF_IP_PRI_FILTER = 0,
	NF_IP_PRI_SECURITY = 50,
	NF_IP_PRI_NAT_SRC = 100,
	NF_IP_PRI_SEKOVRA_LAST = 225,
	NF_IP_PRI_CONNTRACK_HELPER = 300,
	NF_IP_PRI_CONNTRACK_CONFIRM = 2147483647,
	NF_IP_PRI_LAST = 2147483647,
};

enum nf_ip6_hook_priorities {
	NF_IP6_PRI_FIRST = (-2147483647 - 1),
	NF_IP6_PRI_CONNTRACK_DEFRAG = -400,
	NF_IP6_PRI_RAW = -300,
	NF_IP6_PRI_SEKOVRA_FIRST = -225,
	NF_IP6_PRI_CONNTRACK = -200,
	NF_IP6_PRI_MANGLE = -150,
	NF_IP6_PRI_NAT_DST = -100,
	NF_IP6_PRI_FILTER = 0,
	NF_IP6_PRI_SECURITY = 50,
	NF_IP6_PRI_NAT_SRC = 100,
	NF_IP6_PRI_SEKOVRA_LAST = 225,
	NF_IP6_PRI_CONNTRACK_HELPER = 300,
	NF_IP6_PRI_LAST = 2147483647,
};

#endif
