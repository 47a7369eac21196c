/* The loopback device of every network namespace. */
#ifndef KOVRA_LOOPBACK_H
#define KOVRA_LOOPBACK_H

#include <kovra/types.h>

#define LOOPBACK_IFINDEX 1

struct net_device;
struct pernet_operations;

/* Per-CPU counters of looped packets. */
struct pcpu_lstats {
	u64 packets;
	u64 bytes;
	unsigned int syncp;
};

KOVRA_BEGIN_DECLS
extern struct pernet_operations loopback_net_ops;
void loopback_setup(struct net_device *dev);
KOVRA_END_DECLS

#endif
