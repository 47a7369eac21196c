/* The cache-information records of each CPU, filled by the architecture
 * and shown under /sys/devices/system/cpu/cpuN/cache. */
#ifndef KOVRA_CACHEINFO_H
#define KOVRA_CACHEINFO_H

#include <kovra/types.h>
#include <kovra/cpumask.h>

enum cache_type {
	CACHE_TYPE_NOCACHE = 0,
	CACHE_TYPE_INST = 1,
	CACHE_TYPE_DATA = 2,
	CACHE_TYPE_SEPARATE = 3,
	CACHE_TYPE_UNIFIED = 4,
};

/* One cache leaf. */
struct cacheinfo {
	enum cache_type type;
	unsigned int level;
	unsigned int coherency_line_size;
	unsigned int number_of_sets;
	unsigned int ways_of_associativity;
	unsigned int physical_line_partition;
	unsigned int size;
	cpumask_t shared_cpu_map;
	void *priv;
};

/* A CPU's levels and leaves; info_list holds num_leaves records. */
struct cpu_cacheinfo {
	struct cacheinfo *info_list;
	unsigned int num_levels;
	unsigned int num_leaves;
};

KOVRA_BEGIN_DECLS
/* The CPU's record, or null when it has none. */
struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu);
/* The architecture's part: count the levels and leaves, then fill the
 * leaves; each runs on the CPU itself.  0 or a negative error. */
int init_cache_level(unsigned int cpu);
int populate_cache_leaves(unsigned int cpu);
KOVRA_END_DECLS

#endif
