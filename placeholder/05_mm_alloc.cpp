/* Physical memory and kernel allocators: the parts that are not built yet.
 *
 * Memory hot-add and hot-remove: not built yet.  No section can be added
 * or removed, so boot metadata pages need no counts.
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

int zone_for_memory(int nid, u64 start, u64 size, int zone_default, bool for_device)
{
	return for_device ? ZONE_DEVICE : zone_default;
}

int __add_pages(int nid, struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	return -EOPNOTSUPP;
}

int __remove_pages(struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	return -EOPNOTSUPP;
}

void get_page_bootmem(unsigned long info, struct page *page, unsigned long type) {}

void put_page_bootmem(struct page *page) {}

void register_page_bootmem_info_node(struct pglist_data *pgdat) {}

KOVRA_END_DECLS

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

/* Hot-added memory would wait offline for the administrator. */
bool memhp_auto_online;

/* Memory hot-add: not built yet.  Every node with memory came online at
 * start-up, and a CPU's node is one of them. */
int try_online_node(int nid)
{
	return 0;
}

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
