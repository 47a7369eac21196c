/*
 * The SLAB allocator's own records and the helpers its files share.
 *
 * A cache (kmem_cache) cuts slabs of 2^gfporder pages into num objects of
 * size bytes.  Each slab keeps a freelist: one byte per object, entries
 * active..num-1 holding the indices of the free objects.  Objects are
 * handed out from a small LIFO stack per CPU (array_cache); behind the
 * stacks stand, per memory node, a shared stack, the slab lists and the
 * "alien" stacks that batch objects freed on the wrong node.
 */
#ifndef KOVRA_MM_SLAB_H
#define KOVRA_MM_SLAB_H

#include <kovra/types.h>
#include <limits.h>
#include <kovra/kernel.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/nodemask.h>
#include <kovra/reciprocal_div.h>
#include <kovra/slab.h>
#include <kovra/sock.h>
#include <kovra/spinlock_types.h>
#include <kovra/mm_types.h>
#include <kovra/tracepoint-defs.h>

enum slab_state {
	DOWN,		/* nothing works */
	PARTIAL,	/* the cache of caches exists */
	PARTIAL_NODE,	/* the cache of per-node structures exists */
	UP,		/* the kmalloc classes exist */
	FULL,		/* stacks sized, reaping possible */
};

/* One stack of object pointers: the top is entry[avail - 1], the most
 * recently freed and warmest object. */
struct array_cache {
	unsigned int avail;
	unsigned int limit;
	unsigned int batchcount;
	unsigned int touched;	/* served an allocation since the last reap */
	void *entry[];
};

/* Objects freed on one node that belong to another, sent home in
 * batches. */
struct alien_cache {
	spinlock_t lock;
	struct array_cache ac;
};

/* The batchcount of shared and alien stacks, which never use it. */
#define BATCHREFILL_MARKER 0xbaadf00dU

/* The node's lists and counters are under list_lock, taken with local
 * interrupts off; an alien stack's lock is taken before it. */
struct kmem_cache_node {
	spinlock_t list_lock;
	struct list_head slabs_partial __guarded_by(list_lock);
	struct list_head slabs_full __guarded_by(list_lock);
	struct list_head slabs_free __guarded_by(list_lock);
	unsigned long num_slabs __guarded_by(list_lock);
	unsigned long free_objects __guarded_by(list_lock);	/* in the slabs, not in any stack */
	unsigned int free_limit;
	unsigned int colour_next __guarded_by(list_lock);
	struct array_cache *shared;
	struct alien_cache **alien;
	unsigned long next_reap;
	int free_touched;
};

struct mem_cgroup;

struct memcg_cache_array {
	struct rcu_head rcu;
	struct kmem_cache *entries[];
};

struct memcg_cache_params {
	bool is_root_cache;
	/* A root's children; a child's link in its root's list. */
	struct list_head list;
	union {
		struct memcg_cache_array *memcg_caches;	/* root, RCU-protected */
		struct {				/* child */
			struct mem_cgroup *memcg;
			struct kmem_cache *root_cache;
		};
	};
};

struct kmem_cache {
	struct array_cache *cpu_cache;	/* per-CPU pointer */
	unsigned int batchcount;
	unsigned int limit;
	unsigned int shared;
	unsigned int size;		/* object stride */
	struct reciprocal_value reciprocal_buffer_size;
	unsigned int flags;
	unsigned int num;		/* objects per slab */
	unsigned int gfporder;
	gfp_t allocflags;
	size_t colour;			/* number of colour offsets */
	unsigned int colour_off;	/* bytes per colour step */
	struct kmem_cache *freelist_cache;
	unsigned int freelist_size;
	void (*ctor)(void *obj);
	const char *name;
	struct list_head list;
	int refcount;			/* creators; -1: never merged into */
	int object_size;		/* the largest size a creator asked for */
	int align;
	struct memcg_cache_params memcg_params;
	unsigned int *random_seq;
	struct kmem_cache_node *node[MAX_NUMNODES];	/* only nr_node_ids allocated */
};

/* Freelist entries are one byte: at most 255 objects per slab. */
typedef unsigned char freelist_idx_t;
#define SLAB_OBJ_MAX_NUM 255
#define SLAB_OBJ_MIN_SIZE 16
/* The largest slab order. */
#define KMALLOC_MAX_ORDER 10
#define BOOT_CPUCACHE_ENTRIES 1
/* Size classes, indexed 0 to KMALLOC_SHIFT_HIGH. */
#define KMALLOC_CLASSES (KMALLOC_SHIFT_HIGH + 1)
/* Reap intervals in jiffies. */
#define REAPTIMEOUT_AC		(2 * HZ)
#define REAPTIMEOUT_NODE	(4 * HZ)

#define OFF_SLAB(x) ((x)->flags & SLAB_OFF_SLAB_FREELIST)

struct kmalloc_info_struct {
	const char *name;
	unsigned long size;
};

struct page;
struct notifier_block;

KOVRA_BEGIN_DECLS

extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern struct kmem_cache *kmem_cache;
extern int slab_nomerge;
extern int slab_max_order;
extern bool slab_max_order_set;
extern int use_alien_caches;
extern int slab_early_init;
extern struct kmem_cache *kmalloc_caches[KMALLOC_CLASSES];
extern struct kmem_cache *kmalloc_dma_caches[KMALLOC_CLASSES];
extern const struct kmalloc_info_struct kmalloc_info[];
extern s8 size_index[24];

/* ---------------------------------------------------- the common layer */

unsigned long calculate_alignment(unsigned long flags, unsigned long align, unsigned long size);
struct kmem_cache *find_mergeable(size_t size, size_t align, unsigned long flags,
				  const char *name, void (*ctor)(void *));
int slab_unmergeable(struct kmem_cache *s);
void slab_kmem_cache_release(struct kmem_cache *s);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
void create_boot_cache(struct kmem_cache *s, const char *name, size_t size, unsigned long flags);
struct kmem_cache *create_kmalloc_cache(const char *name, size_t size, unsigned long flags);
void create_kmalloc_caches(unsigned long flags);
void setup_kmalloc_cache_index_table(void);
int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);
/* The cache's size-class index for a request (no table, no marker). */
static inline unsigned int kmalloc_index_of(size_t size)
{
	if (size <= 192)
		return (unsigned int)size_index[(size - 1) / 8];
	return (unsigned int)(64 - __builtin_clzl(size - 1));
}

/* The class of a request of 1 byte up to the largest class. */
static inline struct kmem_cache *kmalloc_class(size_t size, gfp_t flags)
{
	unsigned int index = kmalloc_index_of(size);

	return (flags & GFP_DMA) ? kmalloc_dma_caches[index] : kmalloc_caches[index];
}

/* Memory-cgroup child caches, called by the memory controller. */
void memcg_create_kmem_cache(struct mem_cgroup *memcg, struct kmem_cache *root);
void memcg_deactivate_kmem_caches(struct mem_cgroup *memcg);
void memcg_destroy_kmem_caches(struct mem_cgroup *memcg);
int memcg_update_all_caches(int num);

static inline bool is_root_cache(const struct kmem_cache *s)
{
	return s->memcg_params.is_root_cache;
}

/* ---------------------------------------------------- the layout engine */

int __kmem_cache_create(struct kmem_cache *cachep, unsigned long flags);
struct kmem_cache *__kmem_cache_alias(const char *name, size_t size, size_t align,
				      unsigned long flags, void (*ctor)(void *));
int __kmem_cache_shrink(struct kmem_cache *cachep, bool deactivate);
int __kmem_cache_shutdown(struct kmem_cache *cachep);
void __kmem_cache_release(struct kmem_cache *cachep);
unsigned long kmem_cache_flags(unsigned long object_size, unsigned long flags, const char *name,
			       void (*ctor)(void *));
size_t calculate_slab_order(struct kmem_cache *cachep, size_t size, unsigned long flags);
unsigned int cache_estimate(unsigned long gfporder, size_t buffer_size, unsigned long flags,
			    size_t *left_over);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);
/* Fills list[0..count-1] with 0..count-1 in an order drawn from seed. */
void freelist_randomize(unsigned int *list, unsigned int count, u64 seed);

struct page *cache_grow_begin(struct kmem_cache *cachep, gfp_t flags, int nodeid);
void cache_grow_end(struct kmem_cache *cachep, struct page *page);
void *slab_get_obj(struct kmem_cache *cachep, struct page *page);
void slab_put_obj(struct kmem_cache *cachep, struct page *page, void *objp);
void fixup_slab_list(struct kmem_cache *cachep, struct kmem_cache_node *n, struct page *page)
	__must_hold(n->list_lock);
void cache_init_objs(struct kmem_cache *cachep, struct page *page);
struct page *get_first_slab(struct kmem_cache_node *n, bool pfmemalloc) __must_hold(n->list_lock);
void free_block(struct kmem_cache *cachep, void **objpp, int nr_objects, int node,
		struct list_head *list);
void slabs_destroy(struct kmem_cache *cachep, struct list_head *list);
void slab_destroy(struct kmem_cache *cachep, struct page *page);
int drain_freelist(struct kmem_cache *cachep, struct kmem_cache_node *n, int tofree);
const char *__check_heap_object(const void *ptr, unsigned long n, struct page *page);

/* ---------------------------------------------------- allocation */

void *kmem_cache_alloc_trace(struct kmem_cache *cachep, gfp_t flags, size_t size);
void *kmem_cache_alloc_node_trace(struct kmem_cache *cachep, gfp_t flags, int nodeid, size_t size);
void ___cache_free(struct kmem_cache *cachep, void *objp, unsigned long caller);

/* ---------------------------------------------------- stacks and reaping */

struct array_cache *alloc_kmem_cache_cpus(struct kmem_cache *cachep, int entries, int batchcount);
void free_kmem_cache_cpus(struct kmem_cache *cachep, struct array_cache *cpu_cache);
int enable_cpucache(struct kmem_cache *cachep, gfp_t gfp);
int do_tune_cpucache(struct kmem_cache *cachep, int limit, int batchcount, int shared, gfp_t gfp);
int setup_kmem_cache_node(struct kmem_cache *cachep, int node, gfp_t gfp, bool force_change);
int init_cache_node(struct kmem_cache *cachep, int node, gfp_t gfp);
void kmem_cache_node_init(struct kmem_cache_node *n);
void drain_array(struct kmem_cache *cachep, struct kmem_cache_node *n, struct array_cache *ac,
		 int node);
void drain_array_locked(struct kmem_cache *cachep, struct array_cache *ac, int node,
			bool free_all, struct list_head *list);
void drain_alien_cache(struct kmem_cache *cachep, struct alien_cache **alien);
void __drain_alien_cache(struct kmem_cache *cachep, struct array_cache *ac, int node,
			 struct list_head *list);
void do_drain(void *arg);
void drain_cpu_caches(struct kmem_cache *cachep);
void free_alien_cache(struct alien_cache **alien);
struct alien_cache **alloc_alien_cache(int node, int limit, gfp_t gfp);
struct array_cache *alloc_arraycache(int node, int entries, int batchcount, gfp_t gfp);
struct work_struct;
void cache_reap(struct work_struct *w);

/* ---------------------------------------------------- bootstrap and hotplug */

int setup_cpu_cache(struct kmem_cache *cachep, gfp_t gfp);
int slab_prepare_cpu(unsigned int cpu);
int slab_dead_cpu(unsigned int cpu);
int slab_online_cpu(unsigned int cpu);
int slab_offline_cpu(unsigned int cpu);
int slab_memory_callback(struct notifier_block *self, unsigned long action, void *arg);
int init_cache_node_node(int node);
void cpuup_canceled(long cpu);
int cpucache_init(void);

/* ---------------------------------------------------- trace events */

/* Each event has a hook record whose key stays off until something
 * attaches to the event, so that a site costs one NOP meanwhile. */
extern struct tracepoint __tracepoint_kmalloc;
extern struct tracepoint __tracepoint_kmalloc_node;
extern struct tracepoint __tracepoint_kmem_cache_alloc;
extern struct tracepoint __tracepoint_kmem_cache_alloc_node;
extern struct tracepoint __tracepoint_kfree;
extern struct tracepoint __tracepoint_kmem_cache_free;
#define slab_trace(event, ...)                                      \
	do {                                                        \
		if (static_key_false(&__tracepoint_##event.key))    \
			trace_##event(__VA_ARGS__);                 \
	} while (0)

void trace_kmalloc(unsigned long call_site, const void *ptr, size_t bytes_req,
		   size_t bytes_alloc, gfp_t gfp_flags);
void trace_kmalloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
			size_t bytes_alloc, gfp_t gfp_flags, int node);
void trace_kmem_cache_alloc(unsigned long call_site, const void *ptr, size_t bytes_req,
			    size_t bytes_alloc, gfp_t gfp_flags);
void trace_kmem_cache_alloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
				 size_t bytes_alloc, gfp_t gfp_flags, int node);
void trace_kfree(unsigned long call_site, const void *ptr);
void trace_kmem_cache_free(unsigned long call_site, const void *ptr);

/* ---------------------------------------------------- other subsystems */

void dump_stack(void);
extern unsigned long totalram_pages;

/* Kernel-memory accounting by memory cgroups. */
extern int memcg_nr_cache_ids;
bool memcg_kmem_enabled(void);
struct kmem_cache *memcg_kmem_get_cache(struct kmem_cache *cachep, gfp_t gfp);
void memcg_kmem_put_cache(struct kmem_cache *cachep);
int memcg_kmem_charge_memcg(struct page *page, gfp_t gfp, int order, struct mem_cgroup *memcg);
void memcg_kmem_uncharge(struct page *page, int order);
/* Adds val to the cgroup's slab statistic (8 reclaimable, 9 not). */
void memcg_kmem_update_page_stat(struct mem_cgroup *memcg, int idx, long val);
void memcg_get_cache_ids(void);
void memcg_put_cache_ids(void);
int memcg_cache_id(struct mem_cgroup *memcg);
bool memcg_kmem_online(struct mem_cgroup *memcg);
u64 memcg_css_serial_nr(struct mem_cgroup *memcg);
/* The cgroup's directory name into buf; its length. */
int memcg_cgroup_name(struct mem_cgroup *memcg, char *buf, size_t buflen);
#define MEMCG_SLAB_RECLAIMABLE 8
#define MEMCG_SLAB_UNRECLAIMABLE 9

/* The request may use the emergency reserves. */
bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);

KOVRA_END_DECLS

/* ---------------------------------------------------- inline helpers */

KOVRA_BEGIN_DECLS

/* The processor's cache-line size, the unit of SLAB_CACHELINE_ALIGN and of
 * slab colouring.  Processor identification does not record it yet; every
 * x86-64 processor has 64-byte lines. */
static inline unsigned int cache_line_size(void)
{
	return 64;
}

static inline void *index_to_obj(const struct kmem_cache *cache, const struct page *page,
				 unsigned int idx)
{
	return (char *)page->s_mem + cache->size * idx;
}

static inline unsigned int obj_to_index(const struct kmem_cache *cache, const struct page *page,
					const void *obj)
{
	u32 offset = (u32)((const char *)obj - (const char *)page->s_mem);

	return reciprocal_divide(offset, cache->reciprocal_buffer_size);
}

static inline freelist_idx_t get_free_obj(const struct page *page, unsigned int idx)
{
	return ((freelist_idx_t *)page->freelist)[idx];
}

static inline void set_free_obj(struct page *page, unsigned int idx, freelist_idx_t val)
{
	((freelist_idx_t *)page->freelist)[idx] = val;
}

static inline void init_arraycache(struct array_cache *ac, int limit, int batch)
{
	if (ac) {
		ac->avail = 0;
		ac->limit = (unsigned int)limit;
		ac->batchcount = (unsigned int)batch;
		ac->touched = 0;
	}
}

/* Moves up to max objects from the top of from onto to, keeping their
 * order; the number moved. */
static inline int transfer_objects(struct array_cache *to, struct array_cache *from,
				   unsigned int max)
{
	unsigned int nr = min(from->avail, max);

	nr = min(nr, to->limit - to->avail);
	if (!nr)
		return 0;
	__builtin_memcpy(to->entry + to->avail, from->entry + from->avail - nr,
			 sizeof(void *) * nr);
	from->avail -= nr;
	to->avail += nr;
	return (int)nr;
}

/* How many objects a refill moves: the stack's batch, but at most 16
 * after a quiet period (the stack served nothing since the last reap). */
static inline unsigned int refill_batchcount(const struct array_cache *ac)
{
	unsigned int batchcount = ac->batchcount;

	if (!ac->touched && batchcount > 16)
		batchcount = 16;
	return batchcount;
}

/* How many objects a drain takes from the bottom of a stack: all, or a
 * fifth of its capacity (rounded up) but no more than half of what it
 * holds (rounded up). */
static inline unsigned int drain_count(const struct array_cache *ac, bool free_all)
{
	unsigned int tofree;

	if (free_all)
		return ac->avail;
	tofree = (ac->limit + 4) / 5;
	if (tofree > ac->avail)
		tofree = (ac->avail + 1) / 2;
	return tofree;
}

/* How many of a full CPU stack's oldest objects a flush moves, and
 * whether they go to the node's shared stack (when it has room) rather
 * than back to their slabs. */
static inline unsigned int cache_flush_count(const struct array_cache *ac,
					     const struct array_cache *shared, bool *to_shared)
{
	unsigned int batchcount = ac->batchcount;

	*to_shared = false;
	if (shared && shared->limit > shared->avail) {
		*to_shared = true;
		batchcount = min(batchcount, shared->limit - shared->avail);
	}
	return min(batchcount, ac->avail);
}

/* Removes the bottom nr entries, moving the rest down. */
static inline void array_shift_down(struct array_cache *ac, unsigned int nr)
{
	ac->avail -= nr;
	__builtin_memmove(ac->entry, ac->entry + nr, sizeof(void *) * ac->avail);
}

/* Whether the node may have free objects in its slabs.  Read without
 * list_lock: a hint for skipping a node, which the locked path checks
 * again; a stale answer costs one lock round or one slab grown early. */
static inline bool node_has_free_objects(struct kmem_cache_node *n) __no_thread_safety_analysis
{
	return READ_ONCE(n->free_objects) != 0;
}

/* The per-node structure count of the free-object limit. */
static inline unsigned int node_free_limit(const struct kmem_cache *cachep, unsigned int node_cpus)
{
	return (1 + node_cpus) * cachep->batchcount + cachep->num;
}

/* The default stack sizes by object stride: limit, and shared stacks of
 * shared x batchcount entries when more than one CPU is possible. */
struct cpucache_tuning {
	int limit;
	int batchcount;
	int shared;
};

static inline struct cpucache_tuning cpucache_default_tuning(unsigned int size,
							    unsigned int possible_cpus)
{
	struct cpucache_tuning t;

	if (size > 131072)
		t.limit = 1;
	else if (size > 4096U)
		t.limit = 8;
	else if (size > 1024)
		t.limit = 24;
	else if (size > 256)
		t.limit = 54;
	else
		t.limit = 120;
	t.shared = 0;
	if (size <= 4096U && possible_cpus > 1)
		t.shared = 8;
	t.batchcount = (t.limit + 1) / 2;
	return t;
}

KOVRA_END_DECLS

#endif
