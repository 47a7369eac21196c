/*
 * The kernel's object allocator.  Fixed-size objects come from named
 * caches (kmem_cache_*); variable-sized requests (kmalloc and friends)
 * from a ladder of general-purpose caches, one per size class, with a
 * parallel ladder in the DMA zone.
 */
#ifndef KOVRA_SLAB_H
#define KOVRA_SLAB_H

#include <kovra/types.h>
#include <kovra/gfp.h>

/* Cache flags.  Creators may pass those in SLAB_CREATE_FLAGS; the debug
 * flags are not built and are dropped at creation. */
#define SLAB_DEBUG_CHECKS      0x00000100U /* check on free that the object is the cache's */
#define SLAB_REDZONE_GUARD     0x00000400U
#define SLAB_POISON_FILL       0x00000800U
#define SLAB_CACHELINE_ALIGN   0x00002000U /* align objects to cache lines */
#define SLAB_DMA_ZONE          0x00004000U /* slab pages from the DMA zone */
#define SLAB_TRACK_CALLER      0x00010000U
#define SLAB_RECLAIMABLE       0x00020000U /* pages counted and allocated as reclaimable */
#define SLAB_PANIC_ON_FAIL     0x00040000U /* a creation failure stops the system */
/* Slab pages go back to the page allocator only after an RCU grace
 * period: a freed object's memory stays an object of this type while a
 * reader holds the RCU read lock. */
#define SLAB_RCU_DEFERRED_FREE 0x00080000U
#define SLAB_SPREAD_NODES      0x00100000U /* spread over the cpuset's nodes */
#define SLAB_TRACE_OPS         0x00200000U
#define SLAB_NO_LEAK_SCAN      0x00800000U /* also forces an on-slab freelist */
#define SLAB_MEMCG_CHARGED     0x04000000U /* charged to the allocating task's cgroup */
/* Set by the layout engine: where a slab keeps its free-object indices. */
#define SLAB_OBJ_FREELIST      0x40000000U
#define SLAB_OFF_SLAB_FREELIST 0x80000000U

#define SLAB_CREATE_FLAGS                                                           \
	(SLAB_CACHELINE_ALIGN | SLAB_DMA_ZONE | SLAB_RECLAIMABLE | SLAB_PANIC_ON_FAIL |  \
	 SLAB_RCU_DEFERRED_FREE | SLAB_SPREAD_NODES | SLAB_NO_LEAK_SCAN | SLAB_MEMCG_CHARGED)
#define SLAB_NO_MERGE_FLAGS                                                         \
	(SLAB_REDZONE_GUARD | SLAB_POISON_FILL | SLAB_TRACK_CALLER | SLAB_RCU_DEFERRED_FREE | \
	 SLAB_TRACE_OPS | SLAB_NO_LEAK_SCAN)
/* Two caches merge only if they agree on all of these. */
#define SLAB_MERGE_SAME_FLAGS (SLAB_MEMCG_CHARGED | SLAB_RECLAIMABLE | SLAB_DMA_ZONE)
static_assert(SLAB_CREATE_FLAGS == 0x049e6000U);
static_assert(SLAB_NO_MERGE_FLAGS == 0x00a90c00U);
static_assert(SLAB_MERGE_SAME_FLAGS == 0x04024000U);

/* What a request for 0 bytes returns: not null, never to be dereferenced,
 * accepted by kfree, ksize, krealloc and kzfree.  Any pointer value up to
 * it counts as zero-or-null. */
#define ZERO_SIZE_MARKER ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_MARKER)

/* Size classes: 32 bytes up to 4 MiB, plus 96 and 192. */
#define KMALLOC_SHIFT_LOW  5
#define KMALLOC_SHIFT_HIGH 22
#define KMALLOC_MIN_SIZE   (1UL << KMALLOC_SHIFT_LOW)
#define KMALLOC_MAX_SIZE   (1UL << KMALLOC_SHIFT_HIGH)

struct kmem_cache;

struct page;

KOVRA_BEGIN_DECLS

/* Object caches.  The constructor runs once on every object when its slab
 * is built, never on reuse: objects go back in their constructed state. */
struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
/* nodeid -1: the calling CPU's memory node. */
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int nodeid);
void kmem_cache_free(struct kmem_cache *s, void *obj);
/* All or nothing: size, or 0 with nothing allocated. */
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
/* With s null each object's cache comes from its page. */
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
bool slab_is_available(void);

static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}

/* General-purpose allocation. */
void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order);
void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order);
void *kmalloc(size_t size, gfp_t flags);
void *kmalloc_node(size_t size, gfp_t flags, int node);
void *kzalloc(size_t size, gfp_t flags);
void *kzalloc_node(size_t size, gfp_t flags, int node);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void *kmalloc_array(size_t n, size_t size, gfp_t flags);
/* Never shrinks; on failure p stays valid and untouched. */
void *krealloc(const void *p, size_t new_size, gfp_t flags);
/* krealloc that never frees p: the caller does. */
void *__krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
/* Clears the whole usable size before freeing. */
void kzfree(const void *p);
/* The usable size of an object: its cache's object size. */
size_t ksize(const void *p);

/* Duplicators. */
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

const char *__check_heap_object(const void *ptr, unsigned long n, struct page *page);
KOVRA_END_DECLS

#endif
