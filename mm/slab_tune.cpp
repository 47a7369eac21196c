/*
 * The object stacks in front of the slabs: their sizes, their creation
 * for every CPU and node, their replacement on retuning, draining when a
 * cache shrinks, and the per-CPU reaper that trims idle caches every two
 * seconds.
 *
 * Per-CPU stacks are replaced without locking their users: readers run
 * with interrupts off, and the writer waits until every CPU has passed an
 * interrupt-enabled point before draining the old stacks.  Shared stacks
 * are replaced under the node lock and freed after an RCU-sched grace
 * period, since the refill path reads the pointer without the lock.
 */
#include "slab.h"
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

int use_alien_caches = 1;

DEFINE_PER_CPU(struct delayed_work, slab_reap_work);
DEFINE_PER_CPU(int, slab_reap_node);

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node)
{
	return s->node[node];
}

#define for_each_kmem_cache_node(cachep, node, n)                            \
	for ((node) = 0; (node) < nr_node_ids; (node)++)                     \
		if (((n) = get_node((cachep), (node))) == nullptr) {} else

static inline bool time_after_jiffies(unsigned long a, unsigned long b)
{
	return (long)(b - a) < 0;
}

static unsigned int nr_cpus_node(int node)
{
	return cpumask_weight(cpumask_of_node(node));
}

/* ---------------------------------------------------- per-CPU stacks */

/*
 * Caches made before the kmalloc classes exist cannot get their one-entry
 * stacks from the per-CPU allocator's chunks (their metadata comes from
 * kmalloc), so they take static per-CPU slots; the slots are never freed,
 * only left behind when the caches get sized stacks.
 */
#define NR_BOOT_CPU_CACHES 24
#define BOOT_CPU_CACHE_WORDS ((sizeof(struct array_cache) + sizeof(void *) * BOOT_CPUCACHE_ENTRIES) / \
			      sizeof(unsigned long))
static DEFINE_PER_CPU(unsigned long[NR_BOOT_CPU_CACHES][BOOT_CPU_CACHE_WORDS], boot_cpu_caches);
static int boot_cpu_caches_used;

static bool is_boot_cpu_cache(const struct array_cache *cpu_cache)
{
	const unsigned long *p = (const unsigned long *)cpu_cache;

	const unsigned long *first = &boot_cpu_caches[0][0];

	return p >= first && p < first + NR_BOOT_CPU_CACHES * BOOT_CPU_CACHE_WORDS;
}

struct array_cache *alloc_kmem_cache_cpus(struct kmem_cache *cachep, int entries, int batchcount)
{
	size_t size = sizeof(void *) * (size_t)entries + sizeof(struct array_cache);
	struct array_cache *cpu_cache;
	int cpu;

	if (slab_state < UP && entries == BOOT_CPUCACHE_ENTRIES &&
	    boot_cpu_caches_used < NR_BOOT_CPU_CACHES)
		cpu_cache = (struct array_cache *)&boot_cpu_caches[boot_cpu_caches_used++][0];
	else
		cpu_cache = (struct array_cache *)__alloc_percpu(size, sizeof(void *));
	if (!cpu_cache)
		return nullptr;

	for_each_possible_cpu(cpu)
		init_arraycache(per_cpu_ptr(cpu_cache, cpu), entries, batchcount);
	return cpu_cache;
}

void free_kmem_cache_cpus(struct kmem_cache *cachep, struct array_cache *cpu_cache)
{
	if (cpu_cache && !is_boot_cpu_cache(cpu_cache))
		free_percpu(cpu_cache);
}

/* ---------------------------------------------------- shared and alien stacks */

struct array_cache *alloc_arraycache(int node, int entries, int batchcount, gfp_t gfp)
{
	size_t memsize = sizeof(void *) * (size_t)entries + sizeof(struct array_cache);
	struct array_cache *ac = (struct array_cache *)kmalloc_node(memsize, gfp, node);

	init_arraycache(ac, entries, batchcount);
	return ac;
}

static struct alien_cache *__alloc_alien_cache(int node, int entries, int batch, gfp_t gfp)
{
	size_t memsize = sizeof(void *) * (size_t)entries + sizeof(struct alien_cache);
	struct alien_cache *alc = (struct alien_cache *)kmalloc_node(memsize, gfp, node);

	if (alc) {
		init_arraycache(&alc->ac, entries, batch);
		spin_lock_init(&alc->lock);
	}
	return alc;
}

/* One stack on node for every other online node. */
struct alien_cache **alloc_alien_cache(int node, int limit, gfp_t gfp)
{
	struct alien_cache **alc_ptr;
	int i;

	if (limit > 1)
		limit = 12;
	alc_ptr = (struct alien_cache **)kzalloc_node(sizeof(void *) * nr_node_ids, gfp, node);
	if (!alc_ptr)
		return nullptr;
	for_each_node(i) {
		if (i == node || !node_online(i))
			continue;
		alc_ptr[i] = __alloc_alien_cache(node, limit, (int)BATCHREFILL_MARKER, gfp);
		if (!alc_ptr[i]) {
			for (i--; i >= 0; i--)
				kfree(alc_ptr[i]);
			kfree(alc_ptr);
			return nullptr;
		}
	}
	return alc_ptr;
}

void free_alien_cache(struct alien_cache **alc_ptr)
{
	int i;

	if (!alc_ptr)
		return;
	for_each_node(i)
		kfree(alc_ptr[i]);
	kfree(alc_ptr);
}

/* ---------------------------------------------------- node structures */

/* The node is not yet published: nobody else can take its lock. */
void kmem_cache_node_init(struct kmem_cache_node *n) __no_thread_safety_analysis
{
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->slabs_partial);
	INIT_LIST_HEAD(&n->slabs_full);
	INIT_LIST_HEAD(&n->slabs_free);
	n->num_slabs = 0;
	n->free_objects = 0;
	n->free_limit = 0;
	n->colour_next = 0;
	n->shared = nullptr;
	n->alien = nullptr;
	n->next_reap = 0;
	n->free_touched = 0;
}

int init_cache_node(struct kmem_cache *cachep, int node, gfp_t gfp)
{
	struct kmem_cache_node *n = get_node(cachep, node);
	unsigned long flags;

	if (n) {
		spin_lock_irqsave(&n->list_lock, flags);
		n->free_limit = node_free_limit(cachep, nr_cpus_node(node));
		spin_unlock_irqrestore(&n->list_lock, flags);
		return 0;
	}

	n = (struct kmem_cache_node *)kmalloc_node(sizeof(struct kmem_cache_node), gfp, node);
	if (!n)
		return -ENOMEM;
	kmem_cache_node_init(n);
	/* Spread the caches' node reaping over time. */
	n->next_reap = jiffies + REAPTIMEOUT_NODE + (unsigned long)cachep % REAPTIMEOUT_NODE;
	n->free_limit = node_free_limit(cachep, nr_cpus_node(node));
	cachep->node[node] = n;
	return 0;
}

int setup_kmem_cache_node(struct kmem_cache *cachep, int node, gfp_t gfp, bool force_change)
{
	struct array_cache *old_shared = nullptr, *new_shared = nullptr;
	struct alien_cache **new_alien = nullptr;
	struct kmem_cache_node *n;
	unsigned long flags;
	LIST_HEAD(list);
	int ret = -ENOMEM;

	if (use_alien_caches) {
		new_alien = alloc_alien_cache(node, (int)cachep->limit, gfp);
		if (!new_alien)
			goto fail;
	}
	if (cachep->shared) {
		new_shared = alloc_arraycache(node, (int)(cachep->shared * cachep->batchcount),
					      (int)BATCHREFILL_MARKER, gfp);
		if (!new_shared)
			goto fail;
	}
	ret = init_cache_node(cachep, node, gfp);
	if (ret)
		goto fail;

	n = get_node(cachep, node);
	spin_lock_irqsave(&n->list_lock, flags);
	if (n->shared && force_change) {
		free_block(cachep, n->shared->entry, (int)n->shared->avail, node, &list);
		n->shared->avail = 0;
	}
	if (!n->shared || force_change) {
		old_shared = n->shared;
		WRITE_ONCE(n->shared, new_shared);
		new_shared = nullptr;
	}
	if (!n->alien) {
		n->alien = new_alien;
		new_alien = nullptr;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	slabs_destroy(cachep, &list);

	/* The refill path may still be reading the old stack's pointer with
	 * interrupts off. */
	if (old_shared && force_change)
		synchronize_sched();

fail:
	kfree(old_shared);
	kfree(new_shared);
	free_alien_cache(new_alien);
	return ret;
}

static int setup_kmem_cache_nodes(struct kmem_cache *cachep, gfp_t gfp)
{
	struct kmem_cache_node *n;
	int node;

	for_each_online_node(node) {
		if (setup_kmem_cache_node(cachep, node, gfp, true))
			goto fail;
	}
	return 0;

fail:
	/* A cache still being created (not on the list yet) leaves no
	 * structures behind. */
	if (!cachep->list.next) {
		for (node--; node >= 0; node--) {
			n = get_node(cachep, node);
			if (n) {
				kfree(n->shared);
				free_alien_cache(n->alien);
				kfree(n);
				cachep->node[node] = nullptr;
			}
		}
	}
	return -ENOMEM;
}

/* ---------------------------------------------------- tuning */

static int __do_tune_cpucache(struct kmem_cache *cachep, int limit, int batchcount, int shared,
			      gfp_t gfp)
{
	struct array_cache *cpu_cache, *prev;
	int cpu;

	cpu_cache = alloc_kmem_cache_cpus(cachep, limit, batchcount);
	if (!cpu_cache)
		return -ENOMEM;

	prev = cachep->cpu_cache;
	WRITE_ONCE(cachep->cpu_cache, cpu_cache);
	/* No CPU still works on an old stack after this. */
	kick_all_cpus_sync();

	cachep->batchcount = (unsigned int)batchcount;
	cachep->limit = (unsigned int)limit;
	cachep->shared = (unsigned int)shared;

	if (prev) {
		for_each_online_cpu(cpu) {
			struct array_cache *ac = per_cpu_ptr(prev, cpu);
			int node = cpu_to_node((int)cpu);
			struct kmem_cache_node *n = get_node(cachep, node);
			unsigned long flags;
			LIST_HEAD(list);

			if (!n)
				continue;
			spin_lock_irqsave(&n->list_lock, flags);
			free_block(cachep, ac->entry, (int)ac->avail, node, &list);
			spin_unlock_irqrestore(&n->list_lock, flags);
			slabs_destroy(cachep, &list);
		}
		free_kmem_cache_cpus(cachep, prev);
	}
	return setup_kmem_cache_nodes(cachep, gfp);
}

int do_tune_cpucache(struct kmem_cache *cachep, int limit, int batchcount, int shared, gfp_t gfp)
{
	struct kmem_cache *c;
	int ret;

	ret = __do_tune_cpucache(cachep, limit, batchcount, shared, gfp);
	if (slab_state < FULL || ret < 0 || !is_root_cache(cachep))
		return ret;
	list_for_each_entry(c, &cachep->memcg_params.list, memcg_params.list)
		__do_tune_cpucache(c, limit, batchcount, shared, gfp);
	return ret;
}

int enable_cpucache(struct kmem_cache *cachep, gfp_t gfp)
{
	struct cpucache_tuning t = { 0, 0, 0 };
	int err;

	err = cache_random_seq_create(cachep, cachep->num, gfp);
	if (err)
		goto end;

	if (!is_root_cache(cachep)) {
		struct kmem_cache *root = cachep->memcg_params.root_cache;

		t.limit = (int)root->limit;
		t.shared = (int)root->shared;
		t.batchcount = (int)root->batchcount;
	}
	if (!(t.limit && t.shared && t.batchcount))
		t = cpucache_default_tuning(cachep->size, num_possible_cpus());
	err = do_tune_cpucache(cachep, t.limit, t.batchcount, t.shared, gfp);
end:
	if (err)
		pr_err("enable_cpucache failed for %s, error %d\n", cachep->name, -err);
	return err;
}

/* ---------------------------------------------------- draining */

void drain_array_locked(struct kmem_cache *cachep, struct array_cache *ac, int node,
			bool free_all, struct list_head *list)
{
	unsigned int tofree;

	if (!ac || !ac->avail)
		return;
	tofree = drain_count(ac, free_all);
	free_block(cachep, ac->entry, (int)tofree, node, list);
	array_shift_down(ac, tofree);
}

/* Trims a stack not used since the last visit. */
void drain_array(struct kmem_cache *cachep, struct kmem_cache_node *n, struct array_cache *ac,
		 int node)
{
	unsigned long flags;
	LIST_HEAD(list);

	if (!ac || !ac->avail)
		return;
	if (ac->touched) {
		ac->touched = 0;
		return;
	}
	spin_lock_irqsave(&n->list_lock, flags);
	drain_array_locked(cachep, ac, node, false, &list);
	spin_unlock_irqrestore(&n->list_lock, flags);
	slabs_destroy(cachep, &list);
}

/* Empties this CPU's stack into the slabs (interrupts off). */
void do_drain(void *arg)
{
	struct kmem_cache *cachep = (struct kmem_cache *)arg;
	int node = numa_mem_id();
	struct array_cache *ac = this_cpu_ptr(cachep->cpu_cache);
	struct kmem_cache_node *n = get_node(cachep, node);
	LIST_HEAD(list);

	spin_lock(&n->list_lock);
	free_block(cachep, ac->entry, (int)ac->avail, node, &list);
	spin_unlock(&n->list_lock);
	slabs_destroy(cachep, &list);
	ac->avail = 0;
}

void drain_alien_cache(struct kmem_cache *cachep, struct alien_cache **alien)
{
	int i;

	for_each_online_node(i) {
		struct alien_cache *alc = alien[i];
		unsigned long flags;
		LIST_HEAD(list);

		if (!alc)
			continue;
		spin_lock_irqsave(&alc->lock, flags);
		__drain_alien_cache(cachep, &alc->ac, i, &list);
		spin_unlock_irqrestore(&alc->lock, flags);
		slabs_destroy(cachep, &list);
	}
}

void drain_cpu_caches(struct kmem_cache *cachep)
{
	struct kmem_cache_node *n;
	int node;

	on_each_cpu(do_drain, cachep, 1);
	for_each_kmem_cache_node(cachep, node, n) {
		if (n->alien)
			drain_alien_cache(cachep, n->alien);
	}
	for_each_kmem_cache_node(cachep, node, n) {
		unsigned long flags;
		LIST_HEAD(list);

		spin_lock_irqsave(&n->list_lock, flags);
		drain_array_locked(cachep, n->shared, node, true, &list);
		spin_unlock_irqrestore(&n->list_lock, flags);
		slabs_destroy(cachep, &list);
	}
}

/* ---------------------------------------------------- reaping */

/* Sends home what this node's stack for the reap node holds, unless
 * someone is using it. */
static void reap_alien(struct kmem_cache *cachep, struct kmem_cache_node *n)
{
	int node = this_cpu_read(slab_reap_node);
	struct alien_cache *alc;
	unsigned long flags;

	if (!n->alien)
		return;
	alc = n->alien[node];
	if (alc && alc->ac.avail && spin_trylock_irqsave(&alc->lock, flags)) {
		LIST_HEAD(list);

		__drain_alien_cache(cachep, &alc->ac, node, &list);
		spin_unlock_irqrestore(&alc->lock, flags);
		slabs_destroy(cachep, &list);
	}
}

static void next_reap_node(void)
{
	int node = this_cpu_read(slab_reap_node);

	node = next_node_in(node, node_online_map);
	this_cpu_write(slab_reap_node, node);
}

void cache_reap(struct work_struct *w)
{
	struct delayed_work *work = to_delayed_work(w);
	int node = numa_mem_id();
	struct kmem_cache *searchp;
	struct kmem_cache_node *n;

	/* Never wait behind a long creation or tuning: try next round. */
	if (!mutex_trylock(&slab_mutex))
		goto out;

	list_for_each_entry(searchp, &slab_caches, list) {
		n = get_node(searchp, node);
		if (!n)
			continue;
		reap_alien(searchp, n);
		drain_array(searchp, n, this_cpu_ptr(searchp->cpu_cache), node);

		/* The node's shared stack and free slabs: at most every
		 * REAPTIMEOUT_NODE, and never free slabs right after the
		 * free list was used. */
		if (time_after_jiffies(n->next_reap, jiffies))
			goto next;
		n->next_reap = jiffies + REAPTIMEOUT_NODE;
		drain_array(searchp, n, n->shared, node);
		if (n->free_touched)
			n->free_touched = 0;
		else
			drain_freelist(searchp, n,
				       (int)DIV_ROUND_UP(n->free_limit, 5 * searchp->num));
next:
		cond_resched();
	}
	mutex_unlock(&slab_mutex);
	next_reap_node();
out:
	queue_delayed_work_on(smp_processor_id(), system_wq, work,
			      round_jiffies_relative(REAPTIMEOUT_AC));
}

KOVRA_END_DECLS
