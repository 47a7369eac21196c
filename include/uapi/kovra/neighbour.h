/* Neighbour and forwarding-database messages: the ndmsg header and its
 * attributes. */
#ifndef _UAPI_KOVRA_NEIGHBOUR_H
#define _UAPI_KOVRA_NEIGHBOUR_H

#include <stdint.h>

struct ndmsg {
	uint8_t ndm_family;
	uint8_t ndm_pad1;
	uint16_t ndm_pad2;
	int32_t ndm_ifindex;
	uint16_t ndm_state;
	uint8_t ndm_flags;
	uint8_t ndm_type;
};

enum {
	NDA_UNSPEC,
	NDA_DST,
	NDA_LLADDR,
	NDA_CACHEINFO,
	NDA_PROBES,
	NDA_VLAN,
	NDA_PORT,
	NDA_VNI,
	NDA_IFINDEX,
	NDA_MASTER,
	NDA_LINK_NETNSID,
	__NDA_MAX
};
#define NDA_MAX (__NDA_MAX - 1)

/* ndm_flags. */
#define NTF_USE		0x01
#define NTF_SELF	0x02
#define NTF_MASTER	0x04

/* ndm_state. */
#define NUD_PERMANENT	0x80

#endif
