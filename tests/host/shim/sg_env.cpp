/* Host stand-ins for the scatter-gather tests: see sg_env.h. */
#include <sg_env.h>
#include <pools_pages.h>
#include <kovra/slab.h>
#include <kovra/mempool.h>
#include <kovra/printk.h>
#include <asm/uaccess.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

struct kmem_cache {
	std::string name;
	size_t size;
};

namespace kovra {

sg_host_state sg_host;

void sg_host_reset()
{
	sg_host = sg_host_state{};
	host_log.clear();
	host_warn_count = 0;
	fake_pages_reset();
}

void pagefault_disable(void) { sg_host.pagefault_depth++; }
void pagefault_enable(void) { sg_host.pagefault_depth--; }

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	if (sg_host.fail_cache == name)
		return nullptr;
	sg_host.caches++;
	return new kmem_cache{ name, size };
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	sg_host.caches--;
	delete s;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	sg_host.out[s->name]++;
	return ::malloc(s->size);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	sg_host.out[s->name]--;
	::free(obj);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	struct kmem_cache *c = (struct kmem_cache *)pool_data;

	sg_host.out[c->name]++;
	return ::malloc(c->size);
}

void mempool_free_slab(void *element, void *pool_data)
{
	sg_host.out[((struct kmem_cache *)pool_data)->name]--;
	::free(element);
}

mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			  void *pool_data)
{
	if (pool_data && sg_host.fail_pool == ((struct kmem_cache *)pool_data)->name)
		return nullptr;
	mempool_t *p = (mempool_t *)::calloc(1, sizeof(*p));
	p->min_nr = min_nr;
	p->alloc = alloc_fn;
	p->free = free_fn;
	p->pool_data = pool_data;
	sg_host.pools++;
	return p;
}

void mempool_destroy(mempool_t *pool)
{
	sg_host.pools--;
	::free(pool);
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	sg_host.last_gfp = gfp_mask;
	if (sg_host.pool_allocs_left == 0)
		return nullptr;
	if (sg_host.pool_allocs_left > 0)
		sg_host.pool_allocs_left--;
	return pool->alloc(gfp_mask, pool->pool_data);
}

void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	pool->free(element, pool->pool_data);
}


} // namespace kovra
