/* One IPv4 neighbour request (RTM_NEWNEIGH or RTM_DELNEIGH) on a routing
 * netlink socket: the acknowledgement's error, 0 or -errno. */
#ifndef KOVRA_VM_NEIGH_NL_H
#define KOVRA_VM_NEIGH_NL_H

#include "lib/nl_link.h"
#include <kovra/neighbour.h>

/* lladdr (6 bytes) is left out when null; flags are added to
 * NLM_F_REQUEST | NLM_F_ACK. */
static inline long neigh_msg(int fd, uint16_t type, uint16_t flags, int ifindex, const char *ip,
			     uint16_t state, uint8_t ntf, const uint8_t *lladdr)
{
	struct nl_msg m;
	struct ndmsg *nd = nl_msg_init(&m, type, NLM_F_REQUEST | NLM_F_ACK | flags, ++seqno,
				       sizeof(*nd));

	nd->ndm_family = AF_INET;
	nd->ndm_ifindex = ifindex;
	nd->ndm_state = state;
	nd->ndm_flags = ntf;
	nl_attr_put_u32(&m, NDA_DST, inet_addr(ip));
	if (lladdr)
		nl_attr_put(&m, NDA_LLADDR, lladdr, 6);
	return nl_transact(fd, &m, NULL, 0);
}

#endif
