/* Packet sockets (family 17): addresses, options at level 263, auxiliary
 * data and statistics as user programs see them. */
#ifndef KOVRA_UAPI_IF_PACKET_H
#define KOVRA_UAPI_IF_PACKET_H

#include <stdint.h>

#define SOL_PACKET 263

/* The older interface: the device named by its name. */
struct sockaddr_pkt {
	uint16_t spkt_family;
	unsigned char spkt_device[14];
	uint16_t spkt_protocol; /* network order */
};
static_assert(sizeof(struct sockaddr_pkt) == 18, "sockaddr_pkt layout");
static_assert(__builtin_offsetof(struct sockaddr_pkt, spkt_protocol) == 16, "sockaddr_pkt layout");

struct sockaddr_ll {
	uint16_t sll_family;
	uint16_t sll_protocol; /* network order */
	int32_t sll_ifindex;
	uint16_t sll_hatype;
	uint8_t sll_pkttype;
	uint8_t sll_halen;
	uint8_t sll_addr[8];
};
static_assert(sizeof(struct sockaddr_ll) == 20, "sockaddr_ll layout");
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_ifindex) == 4, "sockaddr_ll layout");
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_hatype) == 8, "sockaddr_ll layout");
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_pkttype) == 10, "sockaddr_ll layout");
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_halen) == 11, "sockaddr_ll layout");
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_addr) == 12, "sockaddr_ll layout");

/* Options (level SOL_PACKET). */
#define PACKET_ADD_MEMBERSHIP	1
#define PACKET_DROP_MEMBERSHIP	2
#define PACKET_RECV_OUTPUT	3
#define PACKET_RX_RING		5
#define PACKET_STATISTICS	6
#define PACKET_COPY_THRESH	7
#define PACKET_AUXDATA		8
#define PACKET_ORIGDEV		9
#define PACKET_VERSION		10
#define PACKET_HDRLEN		11
#define PACKET_RESERVE		12
#define PACKET_TX_RING		13
#define PACKET_LOSS		14
#define PACKET_VNET_HDR		15
#define PACKET_TX_TIMESTAMP	16
#define PACKET_TIMESTAMP	17
#define PACKET_FANOUT		18
#define PACKET_TX_HAS_OFF	19
#define PACKET_QDISC_BYPASS	20
#define PACKET_ROLLOVER_STATS	21
#define PACKET_FANOUT_DATA	22

/* Control-message type of the auxiliary data (level SOL_PACKET). */
#define PACKET_CMSG_AUXDATA	PACKET_AUXDATA

struct tpacket_stats {
	uint32_t tp_packets;
	uint32_t tp_drops;
};
static_assert(sizeof(struct tpacket_stats) == 8, "tpacket_stats layout");

struct tpacket_stats_v3 {
	uint32_t tp_packets;
	uint32_t tp_drops;
	uint32_t tp_freeze_q_cnt;
};
static_assert(sizeof(struct tpacket_stats_v3) == 12, "tpacket_stats_v3 layout");

struct tpacket_rollover_stats {
	uint64_t tp_all;
	uint64_t tp_huge;
	uint64_t tp_failed;
};
static_assert(sizeof(struct tpacket_rollover_stats) == 24, "tpacket_rollover_stats layout");

struct tpacket_auxdata {
	uint32_t tp_status;
	uint32_t tp_len;
	uint32_t tp_snaplen;
	uint16_t tp_mac;
	uint16_t tp_net;
	uint16_t tp_vlan_tci;
	uint16_t tp_vlan_tpid;
};
static_assert(sizeof(struct tpacket_auxdata) == 20, "tpacket_auxdata layout");
static_assert(__builtin_offsetof(struct tpacket_auxdata, tp_vlan_tpid) == 18, "tpacket_auxdata layout");

/* tp_status bits. */
#define TP_STATUS_USER			0x1
#define TP_STATUS_CSUMNOTREADY		0x8
#define TP_STATUS_VLAN_VALID		0x10
#define TP_STATUS_VLAN_TPID_VALID	0x40
#define TP_STATUS_CSUM_VALID		0x80

enum tpacket_versions {
	TPACKET_V1,
	TPACKET_V2,
	TPACKET_V3,
};

/* Ring requests (options 5 and 13). */
struct tpacket_req {
	unsigned int tp_block_size;
	unsigned int tp_block_nr;
	unsigned int tp_frame_size;
	unsigned int tp_frame_nr;
};
static_assert(sizeof(struct tpacket_req) == 16, "tpacket_req layout");

struct tpacket_req3 {
	unsigned int tp_block_size;
	unsigned int tp_block_nr;
	unsigned int tp_frame_size;
	unsigned int tp_frame_nr;
	unsigned int tp_retire_blk_tov;
	unsigned int tp_sizeof_priv;
	unsigned int tp_feature_req_word;
};
static_assert(sizeof(struct tpacket_req3) == 28, "tpacket_req3 layout");

/* Frame header sizes of the ring versions (option 11). */
#define TPACKET_HDRLEN_V1	32
#define TPACKET2_HDRLEN		32
#define TPACKET3_HDRLEN		48

struct packet_mreq {
	int32_t mr_ifindex;
	uint16_t mr_type;
	uint16_t mr_alen;
	unsigned char mr_address[8];
};
static_assert(sizeof(struct packet_mreq) == 16, "packet_mreq layout");

struct packet_mreq_max {
	int32_t mr_ifindex;
	uint16_t mr_type;
	uint16_t mr_alen;
	unsigned char mr_address[32];
};
static_assert(sizeof(struct packet_mreq_max) == 40, "packet_mreq_max layout");

#define PACKET_MR_MULTICAST	0
#define PACKET_MR_PROMISC	1
#define PACKET_MR_ALLMULTI	2
#define PACKET_MR_UNICAST	3

/* The header in front of frames on a socket with PACKET_VNET_HDR. */
struct virtio_net_hdr {
	uint8_t flags;
	uint8_t gso_type;
	uint16_t hdr_len;
	uint16_t gso_size;
	uint16_t csum_start;
	uint16_t csum_offset;
};
static_assert(sizeof(struct virtio_net_hdr) == 10, "virtio_net_hdr layout");

#define VIRTIO_NET_HDR_F_NEEDS_CSUM	1
#define VIRTIO_NET_HDR_F_DATA_VALID	2
#define VIRTIO_NET_HDR_GSO_NONE		0
#define VIRTIO_NET_HDR_GSO_TCPV4	1
#define VIRTIO_NET_HDR_GSO_UDP		3
#define VIRTIO_NET_HDR_GSO_TCPV6	4
#define VIRTIO_NET_HDR_GSO_ECN		0x80

#endif
