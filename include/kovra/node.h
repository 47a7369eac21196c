/* NUMA node devices: /sys/devices/system/node/node<N>, their files and
 * their links to CPU devices. */
#ifndef KOVRA_NODE_H
#define KOVRA_NODE_H

#include <kovra/types.h>
#include <kovra/device.h>
#include <kovra/nodemask.h>
#include <kovra/workqueue.h>

struct memory_block;

struct node {
	struct device dev;
	/* Re-registers the huge-page files when the node gains or loses
	 * memory. */
	struct work_struct node_work;
};

static inline struct node *to_node(struct device *dev)
{
	return container_of(dev, struct node, dev);
}

KOVRA_BEGIN_DECLS
extern struct node *node_devices[MAX_NUMNODES];

typedef void (*node_registration_func_t)(struct node *);

/* Registers the device of an online node; 0 or a negative error. */
int register_one_node(int nid);
void unregister_one_node(int nid);
/* The links between a CPU's device and its node's; 0 or an error. */
int register_cpu_under_node(unsigned int cpu, unsigned int nid);
int unregister_cpu_under_node(unsigned int cpu, unsigned int nid);
/* The links between a memory block and node nid when the block has
 * pages there: 0 or an error (-EFAULT without a block). */
int register_mem_sect_under_node(struct memory_block *mem_blk, int nid);
/* Removes the block's links to every node owning a page of the section. */
int unregister_mem_sect_under_nodes(struct memory_block *mem_blk, unsigned long phys_index);
/* The huge-page pool's hooks that add and remove a node's files. */
void register_hugetlbfs_with_node(node_registration_func_t doregister,
				  node_registration_func_t unregister);
KOVRA_END_DECLS

#endif
