/* Which memory and which processors belong to which NUMA node, as found
 * at boot. */
#ifndef ASM_X86_NUMA_H
#define ASM_X86_NUMA_H

#include <kovra/types.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <asm/apic.h>

/* A node smaller than this gets no node data of its own. */
#define NODE_MIN_SIZE (4UL << 20)

#define NR_NODE_MEMBLKS (MAX_NUMNODES * 2)

KOVRA_BEGIN_DECLS

struct numa_memblk {
	u64 start;
	u64 end;
	int nid;
};

struct numa_meminfo {
	int nr_blks;
	struct numa_memblk blk[NR_NODE_MEMBLKS];
};

extern int numa_off;
extern s16 __apicid_to_node[MAX_LOCAL_APIC];
extern nodemask_t numa_nodes_parsed;
extern struct numa_meminfo numa_meminfo;

/* The node of each CPU; before the per-CPU areas exist, the early array
 * that the pointer names takes its place. */
DECLARE_PER_CPU(int, x86_cpu_to_node_map);
extern int *x86_cpu_to_node_map_early_ptr;

int numa_add_memblk(int nid, u64 start, u64 end);
int numa_cleanup_meminfo(struct numa_meminfo *mi);
int numa_cpu_node(int cpu);
void numa_set_node(int cpu, int node);
void numa_clear_node(int cpu);
int early_cpu_to_node(int cpu);
void numa_add_cpu(int cpu);
void numa_remove_cpu(int cpu);
int __node_distance(int from, int to);
void setup_node_to_cpumask_map(void);
KOVRA_END_DECLS

#endif
