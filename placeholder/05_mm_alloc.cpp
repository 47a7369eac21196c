/* Physical memory and kernel allocators: the parts that are not built yet.
 *
 * Device memory with page descriptors: not built yet. No device range is
 * registered, so no alternative map ever holds descriptors (see
 * to_vmem_altmap); the accounting follows the map's fields for a caller that
 * has one.
 *
 * The buffer duplicator allocates from kmalloc.
 *
 * Device-memory page maps: not built yet. No device memory is registered.
 *
 * Memory-failure handling: not built yet.  No page can be poisoned or
 * retired: a request fails with -EBUSY and gives back the reference it
 * was handed.
 */
#include <kovra/migrate.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mmzone.h>
#include <kovra/memremap.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/mm_types.h>
#include <kovra/mmdebug.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/sysctl.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

unsigned long vmem_altmap_offset(struct vmem_altmap *altmap)
{
	return altmap->reserve + altmap->free;
}

void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	altmap->alloc -= nr_pfns;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *buf = (char *)kmalloc(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Device memory with page descriptors: none is registered, so no
 * descriptor lives in an alternative map. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start)
{
	return nullptr;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

/* No page can be taken out of use yet: the request fails and the
 * reference it was handed goes back. */
int memory_failure(unsigned long pfn, int trapno, int flags)
{
	if (flags & MF_COUNT_INCREASED)
		put_page(pfn_to_page(pfn));
	return -EBUSY;
}

int soft_offline_page(struct page *page, int flags)
{
	if (flags & MF_COUNT_INCREASED)
		put_page(page);
	return -EBUSY;
}

/* The settings of memory-failure handling, kept for when it exists. */
int sysctl_memory_failure_early_kill;
int sysctl_memory_failure_recovery = 1;

KOVRA_END_DECLS
