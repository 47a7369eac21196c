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

/* The text after "numa=fake=", or null. */
extern char *emu_cmdline;
/* The physical node of each emulated node; the identity without
 * emulation. */
extern int *const emu_nid_to_phys;

int numa_add_memblk(int nid, u64 start, u64 end);
void numa_remove_memblk_from(int idx, struct numa_meminfo *mi);
int numa_cleanup_meminfo(struct numa_meminfo *mi);
int numa_cpu_node(int cpu);
void numa_set_node(int cpu, int node);
void numa_clear_node(int cpu);
int early_cpu_to_node(int cpu);
void numa_add_cpu(int cpu);
void numa_remove_cpu(int cpu);
int __node_distance(int from, int to);
#define node_distance(a, b) __node_distance(a, b)
/* Stores one distance, creating the table on first use. */
void numa_set_distance(int from, int to, int distance);
void numa_reset_distance(void);
/* The table's side and bytes; null while there is no table. */
int numa_distance_count(void);
const u8 *numa_distance_table(void);
int memory_add_physaddr_to_nid(u64 start);
void setup_node_to_cpumask_map(void);

/*
 * Emulation: carves the physical blocks pi into ei by the count or size at
 * *opt (which is left after the number and its ':'), recording each
 * emulated node's physical node in nid_to_phys.  0 or a negative error.
 */
int numa_emu_split(struct numa_meminfo *ei, struct numa_meminfo *pi, int *nid_to_phys,
		   char **opt, u64 max_addr);
void numa_emulation(struct numa_meminfo *numa_meminfo, int numa_dist_cnt);

/* Discovery from the AMD northbridge's DRAM range registers. */
int amd_numa_init(void);

/* The affinity table's processor entries. */
struct acpi_srat_cpu_affinity;
struct acpi_srat_x2apic_cpu_affinity;
void acpi_numa_processor_affinity_init(struct acpi_srat_cpu_affinity *pa);
void acpi_numa_x2apic_affinity_init(struct acpi_srat_x2apic_cpu_affinity *pa);
KOVRA_END_DECLS

#endif
