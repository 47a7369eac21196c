/*
 * Memory pools: a reserve of preallocated elements that guarantees a
 * minimum number of allocations succeed even when the underlying
 * allocator fails.  Elements come from the allocator first; the reserve is
 * used only when it fails, and freed elements refill the reserve before
 * they go back to the allocator.
 */
#ifndef KOVRA_MEMPOOL_H
#define KOVRA_MEMPOOL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>

struct kmem_cache;

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

typedef struct mempool_s {
	spinlock_t lock;
	int min_nr;		/* elements the pool guarantees */
	int curr_nr;		/* elements in the reserve now */
	void **elements;	/* the reserve: a stack of curr_nr entries */
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head_t wait;	/* tasks waiting for an element to come back */
} mempool_t;

KOVRA_BEGIN_DECLS
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			  void *pool_data);
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			       void *pool_data, gfp_t gfp_mask, int node_id);
void mempool_destroy(mempool_t *pool);
/* Null only when gfp_mask does not allow sleeping. */
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);
/* 0 or -ENOMEM; may sleep. */
[[nodiscard]] int mempool_resize(mempool_t *pool, int new_min_nr);

/* Back ends.  pool_data is the slab cache, the kmalloc size or the page
 * order. */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
KOVRA_END_DECLS

#endif
