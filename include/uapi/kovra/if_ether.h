/* Ethernet addresses, header sizes and the protocol numbers (EtherTypes
 * and the pseudo types below 0x0600) that the kernel knows by name. */
#ifndef KOVRA_UAPI_IF_ETHER_H
#define KOVRA_UAPI_IF_ETHER_H

#define ETH_ALEN	6
#define ETH_TLEN	2
#define ETH_HLEN	14
#define ETH_ZLEN	60
#define ETH_DATA_LEN	1500
#define ETH_FRAME_LEN	1514
#define ETH_FCS_LEN	4
#define ETH_MIN_MTU	68
#define ETH_MAX_MTU	0xFFFFU

/* Values below this are 802.3 lengths, not types. */
#define ETH_P_802_3_MIN	0x0600

#define ETH_P_LOOP	0x0060
#define ETH_P_IP	0x0800
#define ETH_P_ARP	0x0806
#define ETH_P_TEB	0x6558
#define ETH_P_8021Q	0x8100
#define ETH_P_PPP_MP	0x0008
#define ETH_P_IPV6	0x86DD
#define ETH_P_PPP_SES	0x8864
#define ETH_P_PPP_DISC	0x8863
#define ETH_P_PPP	0x880B
#define ETH_P_MPLS_UC	0x8847
#define ETH_P_MPLS_MC	0x8848
#define ETH_P_8021AD	0x88A8
#define ETH_P_TIPC	0x88CA
#define ETH_P_FCOE	0x8906

/* Pseudo types. */
#define ETH_P_802_3	0x0001
#define ETH_P_AX25	0x0002
#define ETH_P_ALL	0x0003
#define ETH_P_802_2	0x0004

struct ethhdr {
	unsigned char h_dest[ETH_ALEN];
	unsigned char h_source[ETH_ALEN];
	unsigned short h_proto;		/* big-endian */
} __attribute__((packed));

#endif
