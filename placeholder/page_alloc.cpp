/* Device-memory page maps: not built yet.  No device memory is
 * registered. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/memremap.h>

KOVRA_BEGIN_DECLS

/* Device memory with page descriptors: none is registered, so no
 * descriptor lives in an alternative map. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	return nullptr;
}

KOVRA_END_DECLS
