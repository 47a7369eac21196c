/* Trace events of the object allocators: not built yet.  No probe can be
 * attached to an event, so firing one reaches nobody. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void trace_kmalloc(unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
		   gfp_t gfp_flags) {}
void trace_kmalloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
			size_t bytes_alloc, gfp_t gfp_flags, int node) {}
void trace_kmem_cache_alloc(unsigned long call_site, const void *ptr, size_t bytes_req,
			    size_t bytes_alloc, gfp_t gfp_flags) {}
void trace_kmem_cache_alloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
				 size_t bytes_alloc, gfp_t gfp_flags, int node) {}
void trace_kfree(unsigned long call_site, const void *ptr) {}
void trace_kmem_cache_free(unsigned long call_site, const void *ptr) {}

KOVRA_END_DECLS
