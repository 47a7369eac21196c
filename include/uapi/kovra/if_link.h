/* Link messages: the IFLA_* attributes, their nested sets, the statistics
 * records and the link-statistics message. */
#ifndef _UAPI_KOVRA_IF_LINK_H
#define _UAPI_KOVRA_IF_LINK_H

#include <stdint.h>

/* Device counters truncated to 32 bits (IFLA_STATS). */
struct rtnl_link_stats {
	uint32_t rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors,
		rx_dropped, tx_dropped, multicast, collisions, rx_length_errors,
		rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
		rx_missed_errors, tx_aborted_errors, tx_carrier_errors, tx_fifo_errors,
		tx_heartbeat_errors, tx_window_errors, rx_compressed, tx_compressed,
		rx_nohandler;
};

/* The same counters in full (IFLA_STATS64, IFLA_STATS_LINK_64). */
struct rtnl_link_stats64 {
	uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors,
		rx_dropped, tx_dropped, multicast, collisions, rx_length_errors,
		rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
		rx_missed_errors, tx_aborted_errors, tx_carrier_errors, tx_fifo_errors,
		tx_heartbeat_errors, tx_window_errors, rx_compressed, tx_compressed,
		rx_nohandler;
};

struct rtnl_link_ifmap {
	uint64_t mem_start;
	uint64_t mem_end;
	uint64_t base_addr;
	uint16_t irq;
	uint8_t dma;
	uint8_t port;
};

enum {
	IFLA_UNSPEC,
	IFLA_ADDRESS,
	IFLA_BROADCAST,
	IFLA_IFNAME,
	IFLA_MTU,
	IFLA_LINK,
	IFLA_QDISC,
	IFLA_STATS,
	IFLA_COST,
	IFLA_PRIORITY,
	IFLA_MASTER,
	IFLA_WIRELESS,
	IFLA_PROTINFO,
	IFLA_TXQLEN,
	IFLA_MAP,
	IFLA_WEIGHT,
	IFLA_OPERSTATE,
	IFLA_LINKMODE,
	IFLA_LINKINFO,
	IFLA_NET_NS_PID,
	IFLA_IFALIAS,
	IFLA_NUM_VF,
	IFLA_VFINFO_LIST,
	IFLA_STATS64,
	IFLA_VF_PORTS,
	IFLA_PORT_SELF,
	IFLA_AF_SPEC,
	IFLA_GROUP,
	IFLA_NET_NS_FD,
	IFLA_EXT_MASK,
	IFLA_PROMISCUITY,
	IFLA_NUM_TX_QUEUES,
	IFLA_NUM_RX_QUEUES,
	IFLA_CARRIER,
	IFLA_PHYS_PORT_ID,
	IFLA_CARRIER_CHANGES,
	IFLA_PHYS_SWITCH_ID,
	IFLA_LINK_NETNSID,
	IFLA_PHYS_PORT_NAME,
	IFLA_PROTO_DOWN,
	IFLA_GSO_MAX_SEGS,
	IFLA_GSO_MAX_SIZE,
	IFLA_PAD,
	IFLA_XDP,
	__IFLA_MAX
};
#define IFLA_MAX (__IFLA_MAX - 1)

/* IFLA_EXT_MASK bits. */
#define RTEXT_FILTER_VF		(1 << 0)

/* IFLA_LINKINFO. */
enum {
	IFLA_INFO_UNSPEC,
	IFLA_INFO_KIND,
	IFLA_INFO_DATA,
	IFLA_INFO_XSTATS,
	IFLA_INFO_SLAVE_KIND,
	IFLA_INFO_SLAVE_DATA,
	__IFLA_INFO_MAX
};
#define IFLA_INFO_MAX (__IFLA_INFO_MAX - 1)

/* IFLA_VFINFO_LIST. */
enum {
	IFLA_VF_INFO_UNSPEC,
	IFLA_VF_INFO,
	__IFLA_VF_INFO_MAX
};
#define IFLA_VF_INFO_MAX (__IFLA_VF_INFO_MAX - 1)

enum {
	IFLA_VF_UNSPEC,
	IFLA_VF_MAC,
	IFLA_VF_VLAN,
	IFLA_VF_TX_RATE,
	IFLA_VF_SPOOFCHK,
	IFLA_VF_LINK_STATE,
	IFLA_VF_RATE,
	IFLA_VF_RSS_QUERY_EN,
	IFLA_VF_STATS,
	IFLA_VF_TRUST,
	IFLA_VF_IB_NODE_GUID,
	IFLA_VF_IB_PORT_GUID,
	IFLA_VF_VLAN_LIST,
	__IFLA_VF_MAX
};
#define IFLA_VF_MAX (__IFLA_VF_MAX - 1)

struct ifla_vf_mac {
	uint32_t vf;
	uint8_t mac[32];
};
struct ifla_vf_vlan {
	uint32_t vf;
	uint32_t vlan;
	uint32_t qos;
};
enum {
	IFLA_VF_VLAN_INFO_UNSPEC,
	IFLA_VF_VLAN_INFO,
	__IFLA_VF_VLAN_INFO_MAX
};
#define IFLA_VF_VLAN_INFO_MAX (__IFLA_VF_VLAN_INFO_MAX - 1)
#define MAX_VLAN_LIST_LEN 1
struct ifla_vf_vlan_info {
	uint32_t vf;
	uint32_t vlan;
	uint32_t qos;
	uint16_t vlan_proto;	/* big-endian */
};
struct ifla_vf_tx_rate {
	uint32_t vf;
	uint32_t rate;
};
struct ifla_vf_rate {
	uint32_t vf;
	uint32_t min_tx_rate;
	uint32_t max_tx_rate;
};
struct ifla_vf_spoofchk {
	uint32_t vf;
	uint32_t setting;
};
struct ifla_vf_guid {
	uint32_t vf;
	uint64_t guid;
};
struct ifla_vf_link_state {
	uint32_t vf;
	uint32_t link_state;
};
struct ifla_vf_rss_query_en {
	uint32_t vf;
	uint32_t setting;
};
struct ifla_vf_trust {
	uint32_t vf;
	uint32_t setting;
};

enum {
	IFLA_VF_STATS_RX_PACKETS,
	IFLA_VF_STATS_TX_PACKETS,
	IFLA_VF_STATS_RX_BYTES,
	IFLA_VF_STATS_TX_BYTES,
	IFLA_VF_STATS_BROADCAST,
	IFLA_VF_STATS_MULTICAST,
	IFLA_VF_STATS_PAD,
	__IFLA_VF_STATS_MAX
};
#define IFLA_VF_STATS_MAX (__IFLA_VF_STATS_MAX - 1)

/* Port profiles. */
enum {
	IFLA_VF_PORT_UNSPEC,
	IFLA_VF_PORT,
	__IFLA_VF_PORT_MAX
};
#define IFLA_VF_PORT_MAX (__IFLA_VF_PORT_MAX - 1)

enum {
	IFLA_PORT_UNSPEC,
	IFLA_PORT_VF,
	IFLA_PORT_PROFILE,
	IFLA_PORT_VSI_TYPE,
	IFLA_PORT_INSTANCE_UUID,
	IFLA_PORT_HOST_UUID,
	IFLA_PORT_REQUEST,
	IFLA_PORT_RESPONSE,
	__IFLA_PORT_MAX
};
#define IFLA_PORT_MAX (__IFLA_PORT_MAX - 1)
#define PORT_PROFILE_MAX	40
#define PORT_UUID_MAX		16
#define PORT_SELF_VF		-1

/* Express data path. */
enum {
	IFLA_XDP_UNSPEC,
	IFLA_XDP_FD,
	IFLA_XDP_ATTACHED,
	__IFLA_XDP_MAX
};
#define IFLA_XDP_MAX (__IFLA_XDP_MAX - 1)

/* Bridge-link messages: IFLA_AF_SPEC of family 7. */
enum {
	IFLA_BRIDGE_FLAGS,
	IFLA_BRIDGE_MODE,
	IFLA_BRIDGE_VLAN_INFO,
	__IFLA_BRIDGE_MAX
};
#define IFLA_BRIDGE_MAX (__IFLA_BRIDGE_MAX - 1)
#define BRIDGE_FLAGS_MASTER	1
#define BRIDGE_FLAGS_SELF	2
#define BRIDGE_MODE_UNDEF	0xFFFF

/* Bridge port flags in IFLA_PROTINFO. */
enum {
	IFLA_BRPORT_UNSPEC,
	IFLA_BRPORT_STATE,
	IFLA_BRPORT_PRIORITY,
	IFLA_BRPORT_COST,
	IFLA_BRPORT_MODE,
	IFLA_BRPORT_GUARD,
	IFLA_BRPORT_PROTECT,
	IFLA_BRPORT_FAST_LEAVE,
	IFLA_BRPORT_LEARNING,
	IFLA_BRPORT_UNICAST_FLOOD,
	IFLA_BRPORT_PROXYARP,
	IFLA_BRPORT_LEARNING_SYNC,
	__IFLA_BRPORT_MAX
};
#define IFLA_BRPORT_MAX (__IFLA_BRPORT_MAX - 1)
#define BR_HAIRPIN_MODE		0x1
#define BR_BPDU_GUARD		0x2
#define BR_ROOT_BLOCK		0x4
#define BR_MULTICAST_FAST_LEAVE	0x8
#define BR_LEARNING		0x20
#define BR_FLOOD		0x40
#define BR_PROXYARP		0x100
#define BR_LEARNING_SYNC	0x200

/* Link statistics messages. */
struct if_stats_msg {
	uint8_t family;
	uint8_t pad1;
	uint16_t pad2;
	uint32_t ifindex;
	uint32_t filter_mask;
};

enum {
	IFLA_STATS_UNSPEC,
	IFLA_STATS_LINK_64,
	IFLA_STATS_LINK_XSTATS,
	IFLA_STATS_LINK_XSTATS_SLAVE,
	IFLA_STATS_LINK_OFFLOAD_XSTATS,
	__IFLA_STATS_MAX
};
#define IFLA_STATS_MAX (__IFLA_STATS_MAX - 1)
#define IFLA_STATS_FILTER_BIT(attr) (1 << ((attr) - 1))

enum {
	IFLA_OFFLOAD_XSTATS_UNSPEC,
	IFLA_OFFLOAD_XSTATS_CPU_HIT,
	__IFLA_OFFLOAD_XSTATS_MAX
};
#define IFLA_OFFLOAD_XSTATS_MAX (__IFLA_OFFLOAD_XSTATS_MAX - 1)

#endif
