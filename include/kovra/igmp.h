/* IPv4 multicast group membership of devices and sockets. */
#ifndef KOVRA_IGMP_H
#define KOVRA_IGMP_H

#include <kovra/types.h>
#include <kovra/in.h>

struct in_device;
struct sock;

/* A membership request: group, interface address, interface index. */
struct ip_mreqn {
	struct in_addr imr_multiaddr;
	struct in_addr imr_address;
	int imr_ifindex;
};
static_assert(sizeof(struct ip_mreqn) == 12);

KOVRA_BEGIN_DECLS
int igmp_mc_init(void);
/* A device's group state over its life. */
void ip_mc_init_dev(struct in_device *in_dev);
void ip_mc_up(struct in_device *in_dev);
void ip_mc_down(struct in_device *in_dev);
void ip_mc_destroy_dev(struct in_device *in_dev);
void ip_mc_unmap(struct in_device *in_dev);
void ip_mc_remap(struct in_device *in_dev);
/* A socket's memberships. */
int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr);
void ip_mc_drop_socket(struct sock *sk);
/* Whether this host listens to mc_addr on the device for src and proto
 * (under RCU). */
int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto);
/* Whether the socket's source filters let a datagram from rmt_addr to
 * loc_addr on interface dif through. */
int ip_mc_sf_allow(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif);
KOVRA_END_DECLS

#endif
