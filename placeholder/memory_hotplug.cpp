/* Memory hot-add and hot-remove: not built yet.  No memory goes online or
 * offline, so holding memory online is only counted and a notifier on the
 * memory chain is never called.  No section can be added or removed, so
 * boot metadata pages need no counts. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mmzone.h>

KOVRA_BEGIN_DECLS

static int mem_hotplug_readers;

void get_online_mems(void)
{
	__atomic_fetch_add(&mem_hotplug_readers, 1, __ATOMIC_ACQUIRE);
}

void put_online_mems(void)
{
	__atomic_fetch_sub(&mem_hotplug_readers, 1, __ATOMIC_RELEASE);
}

int register_memory_notifier(struct notifier_block *nb)
{
	return 0;
}

void unregister_memory_notifier(struct notifier_block *nb) {}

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
