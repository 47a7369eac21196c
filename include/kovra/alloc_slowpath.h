/* The page allocator's slow path: the allocation report, whether a
 * request may take the emergency reserve, and the pieces of its retry
 * policy. */
#ifndef KOVRA_ALLOC_SLOWPATH_H
#define KOVRA_ALLOC_SLOWPATH_H

#include <kovra/types.h>
#include <kovra/compaction.h>

struct alloc_context;

KOVRA_BEGIN_DECLS
/* "<comm>: <message>, mode:<flags>" with a stack and memory dump, unless
 * __GFP_NOWARN is set or the rate limit refuses. */
__printf(2, 3) void warn_alloc(gfp_t gfp_mask, const char *fmt, ...);
/* May this request ignore the watermarks? */
bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);
/* The internal allocation flags of the slow path's attempts. */
unsigned int gfp_to_alloc_flags(gfp_t gfp_mask);
bool should_reclaim_retry(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac,
			  unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops);
bool should_compact_retry(struct alloc_context *ac, unsigned int order, unsigned int alloc_flags,
			  enum compact_result compact_result, enum compact_priority *compact_priority,
			  int *compaction_retries);
KOVRA_END_DECLS

#endif
