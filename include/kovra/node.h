/* NUMA node devices. */
#ifndef KOVRA_NODE_H
#define KOVRA_NODE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Registers the device of an online node; 0 or a negative error. */
int register_one_node(int nid);
/* The links between a CPU's device and its node's; 0 or an error. */
int register_cpu_under_node(unsigned int cpu, unsigned int nid);
int unregister_cpu_under_node(unsigned int cpu, unsigned int nid);
KOVRA_END_DECLS

#endif
