/* The page allocator's slow path and device-memory page maps: not built
 * yet.  When the fast path finds no zone above its watermark the request
 * fails, as a request that may not reclaim would.  No device memory is
 * registered. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/memremap.h>

struct alloc_context;

KOVRA_BEGIN_DECLS

/* Until the slow path lands: no reclaim, no compaction, no retry. */
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	return nullptr;
}

/* Device memory with page descriptors: none is registered, so no
 * descriptor lives in an alternative map. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	return nullptr;
}

KOVRA_END_DECLS
