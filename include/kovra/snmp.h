/* The IPv4 counter sets and how components raise them.  Per-CPU sets
 * are raised without locks on the current CPU and summed by readers. */
#ifndef KOVRA_SNMP_H
#define KOVRA_SNMP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/percpu.h>
#include <kovra/seqlock.h>
#include <uapi/kovra/snmp.h>

/* One printed counter: its name and its index in the set. */
struct snmp_mib {
	const char *name;
	int entry;
};
#define SNMP_MIB_ITEM(_name, _entry) { _name, _entry }
#define SNMP_MIB_SENTINEL { nullptr, 0 }

#define IPSTATS_MIB_MAX	__IPSTATS_MIB_MAX
struct ipstats_mib {
	u64 mibs[IPSTATS_MIB_MAX];
	seqcount_t syncp;	/* for 64-bit reads where a store tears */
};

#define ICMP_MIB_MAX	__ICMP_MIB_MAX
struct icmp_mib {
	unsigned long mibs[ICMP_MIB_MAX];
};

struct icmpmsg_mib {
	atomic_long_t mibs[ICMPMSG_MIB_MAX];
};

#define TCP_MIB_MAX	__TCP_MIB_MAX
struct tcp_mib {
	unsigned long mibs[TCP_MIB_MAX];
};

#define UDP_MIB_MAX	__UDP_MIB_MAX
struct udp_mib {
	unsigned long mibs[UDP_MIB_MAX];
};

#define KOVRA_MIB_MAX	__KOVRA_MIB_MAX
struct kovra_mib {
	unsigned long mibs[KOVRA_MIB_MAX];
};

static_assert(IPSTATS_MIB_MAX == 36 && ICMP_MIB_MAX == 28 && TCP_MIB_MAX == 16);
static_assert(UDP_MIB_MAX == 9 && KOVRA_MIB_MAX == 118);
static_assert(sizeof(struct icmpmsg_mib) == 4096);

#define SNMP_INC_STATS(mib, field)	this_cpu_inc((mib)->mibs[field])
#define __SNMP_INC_STATS(mib, field)	SNMP_INC_STATS(mib, field)
#define SNMP_DEC_STATS(mib, field)	this_cpu_dec((mib)->mibs[field])
#define SNMP_ADD_STATS(mib, field, addend) this_cpu_add((mib)->mibs[field], addend)
#define __SNMP_ADD_STATS(mib, field, addend) SNMP_ADD_STATS(mib, field, addend)

#define IP_INC_STATS(net, field)	SNMP_INC_STATS((net)->mib.ip_statistics, field)
#define __IP_INC_STATS(net, field)	IP_INC_STATS(net, field)
#define IP_ADD_STATS(net, field, val)	SNMP_ADD_STATS((net)->mib.ip_statistics, field, val)
#define __IP_ADD_STATS(net, field, val)	IP_ADD_STATS(net, field, val)
/* A packet and its bytes: PKTS and OCTETS follow each other. */
#define IP_UPD_PO_STATS(net, field, val)                                       \
	do {                                                                   \
		IP_INC_STATS(net, field##PKTS);                                \
		IP_ADD_STATS(net, field##OCTETS, val);                         \
	} while (0)
#define __IP_UPD_PO_STATS(net, field, val) IP_UPD_PO_STATS(net, field, val)

#define NET_INC_STATS(net, field)	SNMP_INC_STATS((net)->mib.net_statistics, field)
#define __NET_INC_STATS(net, field)	NET_INC_STATS(net, field)
#define NET_ADD_STATS(net, field, adnd)	SNMP_ADD_STATS((net)->mib.net_statistics, field, adnd)
#define __NET_ADD_STATS(net, field, adnd) NET_ADD_STATS(net, field, adnd)

#define ICMP_INC_STATS(net, field)	SNMP_INC_STATS((net)->mib.icmp_statistics, field)
#define __ICMP_INC_STATS(net, field)	ICMP_INC_STATS(net, field)
#define ICMPMSGOUT_INC_STATS(net, type)                                        \
	((net)->mib.icmpmsg_statistics->mibs[(type) + 256].inc())
#define ICMPMSGIN_INC_STATS(net, type)                                         \
	((net)->mib.icmpmsg_statistics->mibs[(type)].inc())

#define TCP_INC_STATS(net, field)	SNMP_INC_STATS((net)->mib.tcp_statistics, field)
#define __TCP_INC_STATS(net, field)	TCP_INC_STATS(net, field)
#define TCP_DEC_STATS(net, field)	SNMP_DEC_STATS((net)->mib.tcp_statistics, field)
#define TCP_ADD_STATS(net, field, val)	SNMP_ADD_STATS((net)->mib.tcp_statistics, field, val)

#define UDP_INC_STATS(net, field, is_udplite)                                   \
	SNMP_INC_STATS((is_udplite) ? (net)->mib.udplite_statistics              \
				    : (net)->mib.udp_statistics, field)
#define __UDP_INC_STATS(net, field, is_udplite) UDP_INC_STATS(net, field, is_udplite)

KOVRA_BEGIN_DECLS
/* Counter index of one CPU's block, and the sum over every possible CPU;
 * mib is a per-CPU block of unsigned longs or 64-bit values. */
unsigned long snmp_get_cpu_field(void *mib, int cpu, int offt);
unsigned long snmp_fold_field(void *mib, int offt);
u64 snmp_get_cpu_field64(void *mib, int cpu, int offt, size_t syncp_offset);
u64 snmp_fold_field64(void *mib, int offt, size_t syncp_offset);
KOVRA_END_DECLS

#endif
