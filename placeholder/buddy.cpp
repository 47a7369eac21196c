/* Page allocator services the statistics and watermark code call: until
 * buddy lands.  No page reaches a per-CPU list before the allocator
 * exists, so there is nothing to drain; a CPU that dies leaves no pages
 * behind. */
#include <kovra/kernel.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(zonelists_mutex);

void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp) {}

int page_alloc_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	return NOTIFY_OK;
}

KOVRA_END_DECLS
