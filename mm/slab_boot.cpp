/*
 * Bringing the slab allocator up, and keeping it right as CPUs and memory
 * nodes come and go.
 *
 * Caches need caches: descriptors come from the cache of caches, per-node
 * structures from the 128-byte class.  Start-up therefore builds the cache
 * of caches in a static descriptor with static node structures, then the
 * 128-byte class ("kmalloc-node") the same way, then moves both onto real
 * node structures and creates the other classes.  Until start-up is far
 * enough for the per-CPU allocator and timers, caches have one-entry
 * stacks; kmem_cache_init_late gives every cache its real stacks.
 */
#include "slab.h"
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

int slab_max_order;
bool slab_max_order_set;
int slab_early_init = 1;

DECLARE_PER_CPU(struct delayed_work, slab_reap_work);
DECLARE_PER_CPU(int, slab_reap_node);

/* The cache of caches lives here. */
static struct kmem_cache kmem_cache_boot = {
	.batchcount = 1,
	.limit = BOOT_CPUCACHE_ENTRIES,
	.shared = 1,
	.size = sizeof(struct kmem_cache),
	.name = "kmem_cache",
};

/* Node structures of the two first caches until real ones exist: the
 * cache of caches from CACHE_CACHE on, the 128-byte class from SIZE_NODE
 * on, one per node. */
#define NUM_INIT_LISTS (2 * MAX_NUMNODES)
#define CACHE_CACHE 0
#define SIZE_NODE MAX_NUMNODES
static struct kmem_cache_node __initdata init_kmem_cache_node[NUM_INIT_LISTS];

/* The size class of the per-node structures. */
#define INDEX_NODE 7

static inline struct array_cache *cpu_cache_get(struct kmem_cache *cachep)
{
	return this_cpu_ptr(cachep->cpu_cache);
}

static int __init slab_max_order_setup(char *str)
{
	get_option(&str, &slab_max_order);
	slab_max_order = slab_max_order < 0 ? 0 : min(slab_max_order, KMALLOC_MAX_ORDER);
	slab_max_order_set = true;
	return 1;
}
__setup("slab_max_order=", slab_max_order_setup);

static int __init noaliencache_setup(char *s)
{
	use_alien_caches = 0;
	return 1;
}
__setup("noaliencache", noaliencache_setup);

static inline unsigned long initial_next_reap(struct kmem_cache *cachep)
{
	return jiffies + REAPTIMEOUT_NODE + (unsigned long)cachep % REAPTIMEOUT_NODE;
}

/* Points the cache at the static node structures from index on. */
static void __init set_up_node(struct kmem_cache *cachep, int index)
{
	int node;

	for_each_online_node(node) {
		cachep->node[node] = &init_kmem_cache_node[index + node];
		cachep->node[node]->next_reap = initial_next_reap(cachep);
	}
}

/* Moves a cache from a static node structure to an allocated one. */
static void __init init_list(struct kmem_cache *cachep, struct kmem_cache_node *list, int nodeid)
{
	struct kmem_cache_node *ptr;

	ptr = (struct kmem_cache_node *)kmalloc_node(sizeof(struct kmem_cache_node), GFP_NOWAIT,
						     nodeid);
	BUG_ON(!ptr);
	memcpy(ptr, list, sizeof(struct kmem_cache_node));
	spin_lock_init(&ptr->list_lock);
	INIT_LIST_HEAD(&ptr->slabs_full);
	list_splice(&list->slabs_full, &ptr->slabs_full);
	INIT_LIST_HEAD(&ptr->slabs_partial);
	list_splice(&list->slabs_partial, &ptr->slabs_partial);
	INIT_LIST_HEAD(&ptr->slabs_free);
	list_splice(&list->slabs_free, &ptr->slabs_free);
	cachep->node[nodeid] = ptr;
}

void __init kmem_cache_init(void)
{
	int i, nid;

	kmem_cache = &kmem_cache_boot;
	if (num_node_state(N_POSSIBLE) == 1)
		use_alien_caches = 0;

	for (i = 0; i < NUM_INIT_LISTS; i++)
		kmem_cache_node_init(&init_kmem_cache_node[i]);

	/* Larger slabs waste less once memory is not scarce. */
	if (!slab_max_order_set && totalram_pages > (32UL << 20) >> 12)
		slab_max_order = 1;

	/* 1) The cache of caches, in its static descriptor. */
	create_boot_cache(kmem_cache, "kmem_cache",
			  offsetof(struct kmem_cache, node) +
				  (size_t)nr_node_ids * sizeof(struct kmem_cache_node *),
			  SLAB_CACHELINE_ALIGN);
	list_add(&kmem_cache->list, &slab_caches);
	slab_state = PARTIAL;

	/* 2) The class of the per-node structures. */
	kmalloc_caches[INDEX_NODE] = create_kmalloc_cache("kmalloc-node",
							  kmalloc_info[INDEX_NODE].size,
							  SLAB_CACHELINE_ALIGN);
	slab_state = PARTIAL_NODE;
	setup_kmalloc_cache_index_table();
	slab_early_init = 0;

	/* 3) Both onto real node structures. */
	for_each_online_node(nid) {
		init_list(kmem_cache, &init_kmem_cache_node[CACHE_CACHE + nid], nid);
		init_list(kmalloc_caches[INDEX_NODE], &init_kmem_cache_node[SIZE_NODE + nid], nid);
	}

	/* 4) The other classes. */
	create_kmalloc_caches(SLAB_CACHELINE_ALIGN);
}

static struct notifier_block slab_memory_callback_mem_nb = {
	.notifier_call = slab_memory_callback,
	.next = nullptr,
	.priority = 1,
};

void __init kmem_cache_init_late(void)
{
	struct kmem_cache *cachep;

	slab_state = UP;

	mutex_lock(&slab_mutex);
	list_for_each_entry(cachep, &slab_caches, list) {
		if (enable_cpucache(cachep, GFP_NOWAIT))
			BUG();
	}
	mutex_unlock(&slab_mutex);

	slab_state = FULL;
	register_memory_notifier(&slab_memory_callback_mem_nb);
}

int __init cpucache_init(void)
{
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "SLAB online", slab_online_cpu,
				    slab_offline_cpu);

	WARN_ON_ONCE(ret < 0);
	slab_state = FULL;
	return 0;
}
device_initcall(cpucache_init);

/* Stacks of one entry and node structures for a cache made before start-up
 * has finished; sized stacks once it has. */
int setup_cpu_cache(struct kmem_cache *cachep, gfp_t gfp)
{
	struct array_cache *ac;

	if (slab_state >= FULL)
		return enable_cpucache(cachep, gfp);

	cachep->cpu_cache = alloc_kmem_cache_cpus(cachep, 1, 1);
	if (!cachep->cpu_cache)
		return -ENOMEM;

	if (slab_state == DOWN) {
		set_up_node(kmem_cache, CACHE_CACHE);
	} else if (slab_state == PARTIAL) {
		set_up_node(cachep, SIZE_NODE);
	} else {
		int node;

		for_each_online_node(node) {
			cachep->node[node] = (struct kmem_cache_node *)kmalloc_node(
				sizeof(struct kmem_cache_node), gfp, node);
			BUG_ON(!cachep->node[node]);
			kmem_cache_node_init(cachep->node[node]);
		}
	}

	cachep->node[numa_mem_id()]->next_reap = initial_next_reap(cachep);
	ac = cpu_cache_get(cachep);
	ac->avail = 0;
	ac->limit = BOOT_CPUCACHE_ENTRIES;
	ac->batchcount = 1;
	ac->touched = 0;
	cachep->batchcount = 1;
	cachep->limit = BOOT_CPUCACHE_ENTRIES;
	return 0;
}

/* ---------------------------------------------------- CPU hotplug */

static void init_reap_node(unsigned int cpu)
{
	per_cpu(slab_reap_node, cpu) = next_node_in(cpu_to_node((int)cpu), node_online_map);
}

/* The reaper of a CPU, once there is a work queue to run it. */
static void start_cpu_timer(unsigned int cpu)
{
	struct delayed_work *reap_work = &per_cpu(slab_reap_work, cpu);

	if (system_wq && !reap_work->work.func) {
		init_reap_node(cpu);
		INIT_DEFERRABLE_WORK(reap_work, cache_reap);
		queue_delayed_work_on((int)cpu, system_wq, reap_work,
				      __round_jiffies_relative(HZ, (int)cpu));
	}
}

int slab_online_cpu(unsigned int cpu)
{
	start_cpu_timer(cpu);
	return 0;
}

int slab_offline_cpu(unsigned int cpu)
{
	/* No reaper may use a dead CPU's stacks; it starts again when the
	 * CPU returns. */
	cancel_delayed_work_sync(&per_cpu(slab_reap_work, cpu));
	per_cpu(slab_reap_work, cpu).work.func = nullptr;
	return 0;
}

/* Node structures of every cache on a node (slab_mutex held). */
int init_cache_node_node(int node)
{
	struct kmem_cache *cachep;
	int ret;

	list_for_each_entry(cachep, &slab_caches, list) {
		ret = init_cache_node(cachep, node, GFP_KERNEL);
		if (ret)
			return ret;
	}
	return 0;
}

/* Returns a dead (or never started) CPU's objects; the last CPU of a node
 * takes the node's shared and alien stacks with it (slab_mutex held). */
void cpuup_canceled(long cpu)
{
	int node = cpu_to_node((int)cpu);
	const struct cpumask *mask = cpumask_of_node(node);
	struct kmem_cache_node *n;
	struct kmem_cache *cachep;

	list_for_each_entry(cachep, &slab_caches, list) {
		struct array_cache *nc, *shared;
		struct alien_cache **alien;
		unsigned long flags;
		LIST_HEAD(list);

		n = cachep->node[node];
		if (!n)
			continue;

		spin_lock_irqsave(&n->list_lock, flags);
		n->free_limit -= cachep->batchcount;
		nc = per_cpu_ptr(cachep->cpu_cache, cpu);
		if (nc) {
			free_block(cachep, nc->entry, (int)nc->avail, node, &list);
			nc->avail = 0;
		}
		if (!cpumask_empty(mask)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			slabs_destroy(cachep, &list);
			continue;
		}

		shared = n->shared;
		if (shared) {
			free_block(cachep, shared->entry, (int)shared->avail, node, &list);
			n->shared = nullptr;
		}
		alien = n->alien;
		n->alien = nullptr;
		spin_unlock_irqrestore(&n->list_lock, flags);

		kfree(shared);
		if (alien) {
			drain_alien_cache(cachep, alien);
			free_alien_cache(alien);
		}
		slabs_destroy(cachep, &list);
	}

	/* The node's free slabs go back to the page allocator. */
	list_for_each_entry(cachep, &slab_caches, list) {
		n = cachep->node[node];
		if (n)
			drain_freelist(cachep, n, INT_MAX);
	}
}

static int cpuup_prepare(long cpu)
{
	int node = cpu_to_node((int)cpu);
	struct kmem_cache *cachep;
	int err;

	err = init_cache_node_node(node);
	if (err < 0)
		goto bad;
	/* Existing shared stacks are kept. */
	list_for_each_entry(cachep, &slab_caches, list) {
		err = setup_kmem_cache_node(cachep, node, GFP_KERNEL, false);
		if (err)
			goto bad;
	}
	return 0;
bad:
	cpuup_canceled(cpu);
	return -ENOMEM;
}

int slab_prepare_cpu(unsigned int cpu)
{
	int err;

	mutex_lock(&slab_mutex);
	err = cpuup_prepare(cpu);
	mutex_unlock(&slab_mutex);
	return err;
}

int slab_dead_cpu(unsigned int cpu)
{
	mutex_lock(&slab_mutex);
	cpuup_canceled(cpu);
	mutex_unlock(&slab_mutex);
	return 0;
}

/* ---------------------------------------------------- memory hotplug */

/* Frees every cache's free slabs on the node; -EBUSY while any cache still
 * has objects there (slab_mutex held). */
static int drain_cache_node_node(int node)
{
	struct kmem_cache *cachep;

	list_for_each_entry(cachep, &slab_caches, list) {
		struct kmem_cache_node *n = cachep->node[node];

		if (!n)
			continue;
		drain_freelist(cachep, n, INT_MAX);
		if (!list_empty(&n->slabs_full) || !list_empty(&n->slabs_partial))
			return -EBUSY;
	}
	return 0;
}

int slab_memory_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	struct memory_notify *mnb = (struct memory_notify *)arg;
	int nid = mnb->status_change_nid;
	int ret = 0;

	/* Only a node gaining its first or losing its last memory matters. */
	if (nid < 0)
		goto out;

	switch (action) {
	case MEM_GOING_ONLINE:
		mutex_lock(&slab_mutex);
		ret = init_cache_node_node(nid);
		mutex_unlock(&slab_mutex);
		break;
	case MEM_GOING_OFFLINE:
		mutex_lock(&slab_mutex);
		ret = drain_cache_node_node(nid);
		mutex_unlock(&slab_mutex);
		break;
	default:
		break;
	}
out:
	return notifier_from_errno(ret);
}

KOVRA_END_DECLS
