/* The page allocator's slow path: not built yet (until vmstat lands).  A
 * request may use the emergency reserves only when it says so and does
 * not also forbid it. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>

KOVRA_BEGIN_DECLS

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_NOMEMALLOC)
		return false;
	return gfp_mask & __GFP_MEMALLOC;
}

KOVRA_END_DECLS
