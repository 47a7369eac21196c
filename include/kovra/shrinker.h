/* Cache shrinkers: caches that memory reclaim may ask to give objects
 * back. */
#ifndef KOVRA_SHRINKER_H
#define KOVRA_SHRINKER_H

#include <kovra/types.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	unsigned long nr_to_scan;	/* objects to scan */
	int nid;			/* the memory node asked for */
	struct mem_cgroup *memcg;	/* the memory group asked for, or null */
};

/* What a scan returns when it cannot make progress now. */
#define SHRINK_STOP (~0UL)

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *shrink, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *shrink, struct shrink_control *sc);
	int seeks;
	long batch;
	unsigned long flags;
	struct list_head list;
	atomic_long_t *nr_deferred;
};

#define DEFAULT_SEEKS 2
#define SHRINKER_NUMA_AWARE (1 << 0)
#define SHRINKER_MEMCG_AWARE (1 << 1)

KOVRA_BEGIN_DECLS
int register_shrinker(struct shrinker *shrinker);
void unregister_shrinker(struct shrinker *shrinker);
/* Asks every shrinker for its share after a pass that scanned nr_scanned
 * of nr_eligible LRU pages: the objects freed. */
unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg,
			  unsigned long nr_scanned, unsigned long nr_eligible);
/* One shrinker's share of such a pass, with its deferred work. */
unsigned long do_shrink_slab(struct shrink_control *shrinkctl, struct shrinker *shrinker,
			     unsigned long nr_scanned, unsigned long nr_eligible);
/* Shrinks the node's caches until a pass frees (almost) nothing. */
void drop_slab_node(int nid);
KOVRA_END_DECLS

#endif
