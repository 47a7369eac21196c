/* Host environment of the slab allocator's common layer and geometry:
 * descriptors and kmalloc objects are host heap blocks (so that the
 * sanitizers see them), the per-CPU set-up and the shutdown answer what a
 * test asks for, and the locks are plain flags on the one host thread. */
#include "../../../mm/slab.h"
#include <kovra/cpu.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mutex.h>
#include <kovra/random.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <slab_env.h>
#include <stdlib.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

/* No memory group has a kernel-memory cache ID: the per-group arrays stay
 * empty. */
int memcg_nr_cache_ids;

/* The group side of the per-group caches: with no group online, nothing
 * asks for a name or a serial number, and the ID lock has no writer. */
void memcg_get_cache_ids(void) {}
void memcg_put_cache_ids(void) {}
int memcg_cache_id(struct mem_cgroup *memcg)
{
	return -1;
}
bool memcg_kmem_online(struct mem_cgroup *memcg)
{
	return false;
}
u64 memcg_css_serial_nr(struct mem_cgroup *memcg)
{
	return 0;
}
int memcg_cgroup_name(struct mem_cgroup *memcg, char *buf, size_t buflen)
{
	return -1;
}

int slab_env_setup_cpu_cache_result;
int slab_env_shutdown_result;
int slab_env_release_calls;
int slab_env_dump_stack_calls;
int slab_env_rcu_barrier_calls;

int slab_max_order;
bool slab_max_order_set;
/* No page is ever handed out here, so these are never read. */
unsigned long page_offset_base, vmemmap_base;

/* ---------------------------------------------------- the layout engine's rest */

int setup_cpu_cache(struct kmem_cache *cachep, gfp_t gfp)
{
	return slab_env_setup_cpu_cache_result;
}

void __kmem_cache_release(struct kmem_cache *cachep)
{
	slab_env_release_calls++;
	cache_random_seq_destroy(cachep);
}

int __kmem_cache_shrink(struct kmem_cache *cachep, bool deactivate)
{
	return slab_env_shutdown_result ? 1 : 0;
}

int __kmem_cache_shutdown(struct kmem_cache *cachep)
{
	return slab_env_shutdown_result;
}

/* Descriptors and objects: zeroed host blocks of the cache's object size. */
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	return ::calloc(1, (size_t)s->object_size);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	::free(obj);
}

/* ---------------------------------------------------- kmalloc on the host heap */

/* Each block remembers the size asked for in front of it. */
struct host_block {
	size_t size;
	size_t pad;
};

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	if (!size)
		return ZERO_SIZE_MARKER;
	struct host_block *b = (struct host_block *)::malloc(sizeof(*b) + size);
	if (!b)
		return nullptr;
	b->size = size;
	if (flags & __GFP_ZERO)
		::memset(b + 1, 0, size);
	return b + 1;
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return __kmalloc_track_caller(size, flags, caller);
}

void *kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc_track_caller(size, flags, 0);
}

void *kzalloc(size_t size, gfp_t flags)
{
	return __kmalloc_track_caller(size, flags | __GFP_ZERO, 0);
}

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_track_caller(size, flags, 0);
}

void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_track_caller(size, flags | __GFP_ZERO, 0);
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	::free((struct host_block *)p - 1);
}

size_t ksize(const void *p)
{
	if (p == ZERO_SIZE_MARKER)
		return 0;
	return ((const struct host_block *)p - 1)->size;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = ::strlen(s) + 1;
	char *d = (char *)__kmalloc_track_caller(n, gfp, 0);
	if (d)
		::memcpy(d, s, n);
	return d;
}

/* The host has no read-only kernel data: always copy. */
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	kfree(x);
}

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return nullptr;
}

/* ---------------------------------------------------- locks and the rest */

void mutex_lock(struct mutex *lock)
{
	lock->count.set(0);
}

void mutex_unlock(struct mutex *lock)
{
	lock->count.set(1);
}

void get_online_cpus(void) {}
void put_online_cpus(void) {}
void get_online_mems(void) {}
void put_online_mems(void) {}

void rcu_barrier(void)
{
	slab_env_rcu_barrier_calls++;
}

void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	kfree((char *)head - offset);
}

void dump_stack(void)
{
	slab_env_dump_stack_calls++;
}

unsigned int get_random_int(void)
{
	return (unsigned int)::random();
}

unsigned long get_random_long(void)
{
	return ((unsigned long)::random() << 32) ^ (unsigned long)::random();
}

/* Any well-mixed generator serves the shuffles. */
u32 prandom_u32_state(struct rnd_state *state)
{
	u32 x = state->s1 ^ (state->s1 << 13);

	x ^= x >> 17;
	x ^= x << 5;
	state->s1 = x ? x : 0x9e3779b9U;
	return state->s1 ^ state->s2;
}

/* ---------------------------------------------------- boot over host memory */

static struct kmem_cache boot_kmem_cache;

void slab_env_boot(void)
{
	slab_env_setup_cpu_cache_result = 0;
	slab_env_shutdown_result = 0;
	kmem_cache = &boot_kmem_cache;
	::memset(kmem_cache, 0, sizeof(*kmem_cache));
	create_boot_cache(kmem_cache, "kmem_cache",
			  offsetof(struct kmem_cache, node) + sizeof(void *) * MAX_NUMNODES,
			  SLAB_CACHELINE_ALIGN);
	list_add(&kmem_cache->list, &slab_caches);
	slab_state = PARTIAL;
	kmalloc_caches[7] = create_kmalloc_cache("kmalloc-node", 128, SLAB_CACHELINE_ALIGN);
	slab_state = PARTIAL_NODE;
	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(SLAB_CACHELINE_ALIGN);
}

void slab_env_teardown(void)
{
	struct kmem_cache *s, *n;

	list_for_each_entry_safe(s, n, &slab_caches, list) {
		list_del(&s->list);
		cache_random_seq_destroy(s);
		if (s == kmem_cache)
			continue;
		/* Only the classes' own names are constants. */
		bool constant = s == kmalloc_caches[7];
		for (int i = 0; i < KMALLOC_CLASSES; i++)
			constant |= s->name == kmalloc_info[i].name;
		if (!constant)
			kfree(s->name);
		::free(s);
	}
	INIT_LIST_HEAD(&slab_caches);
	::memset(kmalloc_caches, 0, sizeof(kmalloc_caches));
	::memset(kmalloc_dma_caches, 0, sizeof(kmalloc_dma_caches));
	slab_state = DOWN;
	slab_nomerge = 0;
	slab_max_order = 0;
}

} // namespace kovra
