/* Internet socket addresses (IPv4 and IPv6), as user space lays them out. */
#ifndef KOVRA_IN_H
#define KOVRA_IN_H

#include <kovra/types.h>

#define AF_INET  2
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_IPIP 4
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_UDPLITE 136
#define IPPROTO_RAW 255
#define IPPROTO_MAX 256
#define AF_INET6 10

typedef unsigned short sa_family_t;

struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	sa_family_t sin_family;
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[8];
};

struct in6_addr {
	union {
		u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};
#define s6_addr   in6_u.u6_addr8
#define s6_addr16 in6_u.u6_addr16
#define s6_addr32 in6_u.u6_addr32

struct sockaddr_in6 {
	sa_family_t sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;	/* traffic class and flow label */
	struct in6_addr sin6_addr;
	u32 sin6_scope_id;
};

/* The flow label within sin6_flowinfo, once in host order. */
#define IPV6_FLOWINFO_FLOWLABEL 0x000fffffU

static_assert(sizeof(struct sockaddr) == 16);
static_assert(sizeof(struct sockaddr_in) == 16);
static_assert(__builtin_offsetof(struct sockaddr_in, sin_addr) == 4);
static_assert(sizeof(struct in6_addr) == 16);
static_assert(sizeof(struct sockaddr_in6) == 28);
static_assert(__builtin_offsetof(struct sockaddr_in6, sin6_addr) == 8);
static_assert(__builtin_offsetof(struct sockaddr_in6, sin6_scope_id) == 24);

/* Socket options of level IPPROTO_IP (also the control-message types of
 * that level where a message of the same meaning exists). */
#define IP_TOS			1
#define IP_TTL			2
#define IP_HDRINCL		3
#define IP_OPTIONS		4
#define IP_ROUTER_ALERT		5
#define IP_RECVOPTS		6
#define IP_RETOPTS		7
#define IP_PKTINFO		8
#define IP_PKTOPTIONS		9
#define IP_MTU_DISCOVER		10
#define IP_RECVERR		11
#define IP_RECVTTL		12
#define IP_RECVTOS		13
#define IP_MTU			14
#define IP_FREEBIND		15
#define IP_IPSEC_POLICY		16
#define IP_XFRM_POLICY		17
#define IP_PASSSEC		18
#define IP_TRANSPARENT		19
#define IP_RECVORIGDSTADDR	20
#define IP_ORIGDSTADDR		IP_RECVORIGDSTADDR
#define IP_MINTTL		21
#define IP_NODEFRAG		22
#define IP_CHECKSUM		23
#define IP_BIND_ADDRESS_NO_PORT	24
#define IP_MULTICAST_IF		32
#define IP_MULTICAST_TTL	33
#define IP_MULTICAST_LOOP	34
#define IP_ADD_MEMBERSHIP	35
#define IP_DROP_MEMBERSHIP	36
#define IP_UNBLOCK_SOURCE	37
#define IP_BLOCK_SOURCE		38
#define IP_ADD_SOURCE_MEMBERSHIP 39
#define IP_DROP_SOURCE_MEMBERSHIP 40
#define IP_MSFILTER		41
#define MCAST_JOIN_GROUP	42
#define MCAST_BLOCK_SOURCE	43
#define MCAST_UNBLOCK_SOURCE	44
#define MCAST_LEAVE_GROUP	45
#define MCAST_JOIN_SOURCE_GROUP	46
#define MCAST_LEAVE_SOURCE_GROUP 47
#define MCAST_MSFILTER		48
#define IP_MULTICAST_ALL	49
#define IP_UNICAST_IF		50

/* The packet information of IP_PKTINFO (received and sent). */
struct in_pktinfo {
	int ipi_ifindex;
	struct in_addr ipi_spec_dst;	/* local address the packet came to, or leaves from */
	struct in_addr ipi_addr;	/* header destination */
};
static_assert(sizeof(struct in_pktinfo) == 12);

/* The requests of IP_MULTICAST_IF and the 8-byte group requests. */
struct ip_mreq {
	struct in_addr imr_multiaddr;
	struct in_addr imr_interface;
};
/* A source-specific group request (options 37 to 40). */
struct ip_mreq_source {
	__be32 imr_multiaddr;
	__be32 imr_interface;
	__be32 imr_sourceaddr;
};
static_assert(sizeof(struct ip_mreq_source) == 12);

/* IPv4 addresses in host order, and tests on network-order addresses. */
#define INADDR_ANY		0x00000000U
#define INADDR_BROADCAST	0xffffffffU
#define INADDR_LOOPBACK		0x7f000001U

#define IN_CLASSA(a)		((((u32)(a)) & 0x80000000U) == 0)
#define IN_CLASSA_NET		0xff000000U
#define IN_CLASSB(a)		((((u32)(a)) & 0xc0000000U) == 0x80000000U)
#define IN_CLASSB_NET		0xffff0000U
#define IN_CLASSC(a)		((((u32)(a)) & 0xe0000000U) == 0xc0000000U)
#define IN_CLASSC_NET		0xffffff00U
#define IN_CLASSD(a)		((((u32)(a)) & 0xf0000000U) == 0xe0000000U)
#define IN_MULTICAST(a)		IN_CLASSD(a)

static inline bool ipv4_is_loopback(__be32 addr)
{
	return (addr & __builtin_bswap32(0xff000000U)) == __builtin_bswap32(0x7f000000U);
}

static inline bool ipv4_is_multicast(__be32 addr)
{
	return (addr & __builtin_bswap32(0xf0000000U)) == __builtin_bswap32(0xe0000000U);
}

static inline bool ipv4_is_local_multicast(__be32 addr)
{
	return (addr & __builtin_bswap32(0xffffff00U)) == __builtin_bswap32(0xe0000000U);
}

static inline bool ipv4_is_lbcast(__be32 addr)
{
	return addr == 0xffffffffU;
}

static inline bool ipv4_is_zeronet(__be32 addr)
{
	return (addr & __builtin_bswap32(0xff000000U)) == 0;
}

#endif
