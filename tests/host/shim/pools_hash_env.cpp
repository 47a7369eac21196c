/* Host stand-ins for the hash-table sizing tests: the memory figures,
 * and the three allocators, each recording its requests and failing
 * above a limit the test sets. */
#include <pools_hash_env.h>
#include <kovra/kernel.h>
#include <kovra/alloc_exact.h>
#include <kovra/large_hash.h>
#include <kovra/memblock.h>
#include <kovra/vmalloc.h>
#include <stdlib.h>

namespace kovra {

unsigned long nr_kernel_pages;
unsigned long nr_all_pages;
hash_host_state hash_host;

static void *hash_host_alloc(const char *who, unsigned long size, unsigned long limit, unsigned long extra)
{
	hash_host.calls.push_back({ who, size, extra });
	if (size > limit)
		return nullptr;
	void *p = ::malloc(size);
	hash_host.live.push_back(p);
	return p;
}

void hash_host_reset()
{
	for (void *p : hash_host.live)
		::free(p);
	hash_host = hash_host_state{};
	hash_host.memblock_limit = hash_host.vmalloc_limit = hash_host.exact_limit = ~0UL;
}

void *memblock_virt_alloc_try_nid_nopanic(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					  phys_addr_t max_addr, int nid)
{
	if (align || min_addr || max_addr || nid != -1)
		::abort();
	return hash_host_alloc("memblock", size, hash_host.memblock_limit, 0);
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	if (pgprot_val(prot) != pgprot_val(PAGE_KERNEL))
		::abort();
	return hash_host_alloc("vmalloc", size, hash_host.vmalloc_limit, gfp_mask);
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	return hash_host_alloc("exact", size, hash_host.exact_limit, gfp_mask);
}

} // namespace kovra
