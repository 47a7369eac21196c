/* The general-purpose kernel allocator. */
#ifndef KOVRA_SLAB_H
#define KOVRA_SLAB_H

#include <kovra/types.h>
#include <kovra/gfp.h>

/* Object-cache flags. */
#define SLAB_HWCACHE_ALIGN   0x00002000UL /* align objects to cache lines */
#define SLAB_RECLAIM_ACCOUNT 0x00020000UL /* objects count as reclaimable */
#define SLAB_PANIC           0x00040000UL /* stop the system if creation fails */

struct kmem_cache;

KOVRA_BEGIN_DECLS
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void *kmalloc_array(size_t n, size_t size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
void kzfree(const void *p);
size_t ksize(const void *p);
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

/* Object caches: the constructor runs when an object is first made, so
 * objects must go back to the cache in their constructed state. */
struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *obj);
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
KOVRA_END_DECLS

#endif
