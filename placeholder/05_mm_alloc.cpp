/* Physical memory and kernel allocators: the parts that are not built yet.
 *
 * Memory hot-add and hot-remove: not built yet. A notifier on the
 * memory chain is never called.  A memory block's online and offline
 * requests fail with -EBUSY and leave the block online; no block reports
 * a single zone, a zone it could move to, or that it is removable. No section can be added or removed, so boot
 * metadata pages need no counts.
 *
 * The buffer duplicator allocates from kmalloc.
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

/* Hot-added memory would wait offline for the administrator. */
bool memhp_auto_online;

/* Memory online and offline: not built yet.  Every block stays as start-up
 * left it (online): a block's pages are neither handed to the allocator
 * again nor taken from it, which the caller sees as a busy range. */
int online_pages(unsigned long pfn, unsigned long nr_pages, int online_type)
{
	return -EBUSY;
}

int offline_pages(unsigned long start_pfn, unsigned long nr_pages)
{
	return -EBUSY;
}

/* No block can change zones. */
bool zone_can_shift(unsigned long pfn, unsigned long nr_pages, int target, int *zone_shift)
{
	*zone_shift = 0;
	return false;
}

/* Without the zone walk no range is known to lie in one zone. */
int test_pages_in_a_zone(unsigned long start_pfn, unsigned long end_pfn,
			 unsigned long *valid_start, unsigned long *valid_end)
{
	return 0;
}

/* Nothing can be removed. */
bool is_mem_section_removable(unsigned long start_pfn, unsigned long nr_pages)
{
	return false;
}

/* Memory hot-add: not built yet.  Every node with memory came online at
 * start-up, and a CPU's node is one of them. */
int try_online_node(int nid)
{
	return 0;
}

KOVRA_END_DECLS
