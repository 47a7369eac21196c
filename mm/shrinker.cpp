/* Cache shrinkers: every reclaim pass asks each registered cache to scan a
 * share of its objects in proportion to the share of LRU pages the pass
 * scanned, and carries over what a cache could not do now. */
#include <kovra/shrinker.h>
#include <kovra/swap.h>
#include <kovra/list.h>
#include <kovra/mmzone.h>
#include <kovra/memcontrol.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/vmstat.h>
#include "slab.h"
#include "reclaim_math.h"

KOVRA_BEGIN_DECLS

static LIST_HEAD(shrinker_list);
static DECLARE_RWSEM(shrinker_rwsem);

int register_shrinker(struct shrinker *shrinker)
{
	size_t size = sizeof(*shrinker->nr_deferred);

	if (shrinker->flags & SHRINKER_NUMA_AWARE)
		size *= (size_t)nr_node_ids;
	shrinker->nr_deferred = (atomic_long_t *)kzalloc(size, GFP_KERNEL);
	if (!shrinker->nr_deferred)
		return -ENOMEM;

	down_write(&shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
	up_write(&shrinker_rwsem);
	return 0;
}
EXPORT_SYMBOL(register_shrinker);

void unregister_shrinker(struct shrinker *shrinker)
{
	down_write(&shrinker_rwsem);
	list_del(&shrinker->list);
	up_write(&shrinker_rwsem);
	kfree(shrinker->nr_deferred);
	shrinker->nr_deferred = nullptr;
}
EXPORT_SYMBOL(unregister_shrinker);

#define SHRINK_BATCH 128

unsigned long do_shrink_slab(struct shrink_control *shrinkctl, struct shrinker *shrinker,
			     unsigned long nr_scanned, unsigned long nr_eligible)
{
	unsigned long freed = 0;
	long freeable, nr, total_scan, next_deferred;
	unsigned long long delta;
	long batch_size = shrinker->batch ? shrinker->batch : SHRINK_BATCH;
	long scanned = 0;
	int nid = shrinkctl->nid;

	freeable = (long)shrinker->count_objects(shrinker, shrinkctl);
	if (freeable == 0)
		return 0;

	/* Concurrent callers must not repeat the deferred work. */
	nr = shrinker->nr_deferred[nid].xchg(0);

	total_scan = nr;
	delta = shrink_slab_delta(nr_scanned, shrinker->seeks, (unsigned long)freeable, nr_eligible);
	total_scan += (long)delta;
	if (total_scan < 0) {
		pr_err("vmscan: shrink_slab: %pF negative objects to delete nr=%ld\n",
		       shrinker->scan_objects, total_scan);
		total_scan = freeable;
		next_deferred = nr;
	} else {
		next_deferred = total_scan;
	}

	/* Light pressure must not empty a cache at once because of work
	 * deferred long ago. */
	if ((long long)delta < freeable / 4 && total_scan > freeable / 2)
		total_scan = freeable / 2;
	if (total_scan > freeable * 2)
		total_scan = freeable * 2;

	while (total_scan >= batch_size || total_scan >= freeable) {
		unsigned long ret;
		unsigned long nr_to_scan =
			(unsigned long)(batch_size < total_scan ? batch_size : total_scan);

		shrinkctl->nr_to_scan = nr_to_scan;
		ret = shrinker->scan_objects(shrinker, shrinkctl);
		if (ret == SHRINK_STOP)
			break;
		freed += ret;
		count_vm_events(SLABS_SCANNED, (long)nr_to_scan);
		total_scan -= (long)nr_to_scan;
		scanned += (long)nr_to_scan;
		cond_resched();
	}

	if (next_deferred >= scanned)
		next_deferred -= scanned;
	else
		next_deferred = 0;
	if (next_deferred > 0)
		shrinker->nr_deferred[nid].add(next_deferred);
	return freed;
}

unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg,
			  unsigned long nr_scanned, unsigned long nr_eligible)
{
	struct shrinker *shrinker;
	unsigned long freed = 0;

	if (memcg && (!memcg_kmem_enabled() || !mem_cgroup_online(memcg)))
		return 0;
	if (nr_scanned == 0)
		nr_scanned = 32;

	/* Reclaim never waits behind a registration: a busy list counts as
	 * a little progress so that the caller tries again. */
	if (!down_read_trylock(&shrinker_rwsem))
		return 1;

	list_for_each_entry(shrinker, &shrinker_list, list) {
		struct shrink_control sc = {
			.gfp_mask = gfp_mask,
			.nr_to_scan = 0,
			.nid = nid,
			.memcg = memcg,
		};

		if (memcg_kmem_enabled() && !!memcg != !!(shrinker->flags & SHRINKER_MEMCG_AWARE))
			continue;
		if (!(shrinker->flags & SHRINKER_NUMA_AWARE))
			sc.nid = 0;
		freed += do_shrink_slab(&sc, shrinker, nr_scanned, nr_eligible);
	}
	up_read(&shrinker_rwsem);
	cond_resched();
	return freed;
}

void drop_slab_node(int nid)
{
	unsigned long freed;

	do {
		struct mem_cgroup *memcg = nullptr;

		/* The group-unaware caches, then each group's share of the
		 * group-aware ones, the root's included. */
		freed = 0;
		do {
			freed += shrink_slab(GFP_KERNEL, nid, memcg, 1000, 1000);
		} while ((memcg = mem_cgroup_iter(nullptr, memcg, nullptr)) != nullptr);
	} while (freed > 10);
}

void drop_slab(void)
{
	int nid;

	for_each_online_node(nid)
		drop_slab_node(nid);
}

KOVRA_END_DECLS
