/* Kernel-memory accounting by memory cgroups: not built yet.  No cgroup
 * exists, so no cache has cgroup children, the child arrays have no
 * slots, and no allocation is ever redirected or charged.  The id-space
 * read lock is only counted, since nothing changes the ids. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/string.h>

struct kmem_cache;
struct mem_cgroup;
struct page;

KOVRA_BEGIN_DECLS

int memcg_nr_cache_ids;
static int memcg_cache_ids_readers;

struct kmem_cache *memcg_kmem_get_cache(struct kmem_cache *cachep, gfp_t gfp)
{
	return cachep;
}

void memcg_kmem_put_cache(struct kmem_cache *cachep) {}

int memcg_kmem_charge_memcg(struct page *page, gfp_t gfp, int order, struct mem_cgroup *memcg)
{
	return 0;
}

void memcg_kmem_update_page_stat(struct mem_cgroup *memcg, int idx, long val) {}

void memcg_get_cache_ids(void)
{
	__atomic_fetch_add(&memcg_cache_ids_readers, 1, __ATOMIC_ACQUIRE);
}

void memcg_put_cache_ids(void)
{
	__atomic_fetch_sub(&memcg_cache_ids_readers, 1, __ATOMIC_RELEASE);
}

/* No cgroup has a kmem id or is online for kernel memory. */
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
	if (buflen)
		buf[0] = '\0';
	return 0;
}

KOVRA_END_DECLS
