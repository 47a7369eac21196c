/* Interface-address messages of routing netlink, netconf messages and the
 * IPv4 part of link messages. */
#ifndef _UAPI_KOVRA_IF_ADDR_H
#define _UAPI_KOVRA_IF_ADDR_H

#include <stdint.h>

/* Header of RTM_NEWADDR, RTM_DELADDR and RTM_GETADDR. */
struct ifaddrmsg {
	uint8_t ifa_family;
	uint8_t ifa_prefixlen;
	uint8_t ifa_flags;	/* low 8 bits of the address flags */
	uint8_t ifa_scope;
	uint32_t ifa_index;
};

enum {
	IFA_UNSPEC,
	IFA_ADDRESS,	/* peer on point-to-point links, else the local address */
	IFA_LOCAL,
	IFA_LABEL,
	IFA_BROADCAST,
	IFA_ANYCAST,
	IFA_CACHEINFO,
	IFA_MULTICAST,
	IFA_FLAGS,	/* the full 32-bit flag word */
	__IFA_MAX,
};
#define IFA_MAX (__IFA_MAX - 1)

/* Address flags. */
#define IFADDR_FLAG_SECONDARY		0x01
#define IFADDR_FLAG_NODAD		0x02
#define IFADDR_FLAG_OPTIMISTIC		0x04
#define IFADDR_FLAG_DADFAILED		0x08
#define IFADDR_FLAG_HOMEADDRESS		0x10
#define IFADDR_FLAG_DEPRECATED		0x20
#define IFADDR_FLAG_TENTATIVE		0x40
#define IFADDR_FLAG_PERMANENT		0x80
#define IFADDR_FLAG_MANAGETEMPADDR	0x100
#define IFADDR_FLAG_NOPREFIXROUTE	0x200
#define IFADDR_FLAG_MCAUTOJOIN		0x400

/* Lifetimes in seconds, stamps in hundredths of a second since boot. */
struct ifa_cacheinfo {
	uint32_t ifa_prefered;
	uint32_t ifa_valid;
	uint32_t cstamp;
	uint32_t tstamp;
};

#define INFINITY_LIFE_TIME	0xFFFFFFFFU

/* Header of RTM_NEWNETCONF and RTM_GETNETCONF (padded to 4 bytes). */
struct netconfmsg {
	uint8_t ncm_family;
};

enum {
	NETCONFA_UNSPEC,
	NETCONFA_IFINDEX,
	NETCONFA_FORWARDING,
	NETCONFA_RP_FILTER,
	NETCONFA_MC_FORWARDING,
	NETCONFA_PROXY_NEIGH,
	NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN,
	__NETCONFA_MAX
};
#define NETCONFA_MAX (__NETCONFA_MAX - 1)
#define NETCONFA_ALL -1

/* The NETCONFA_IFINDEX of the namespace-wide sets. */
#define NETCONFA_IFINDEX_ALL		-1
#define NETCONFA_IFINDEX_DEFAULT	-2

/* The AF_INET part of a link message (nested in IFLA_AF_SPEC). */
enum {
	IFLA_INET_UNSPEC,
	IFLA_INET_CONF,	/* nested: value i + 1 carries configuration value i */
	__IFLA_INET_MAX,
};
#define IFLA_INET_MAX (__IFLA_INET_MAX - 1)

#endif
