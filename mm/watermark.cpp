/*
 * Zone watermarks, lowmem reserves and per-CPU list sizes.
 *
 * Every zone carries three watermarks (min, low, high) that decide when
 * allocations dip into the reserve and when reclaim starts and stops, a
 * table of pages it keeps back from allocations that could have used a
 * higher zone, and the high/batch limits of its per-CPU lists.  All of
 * them follow from the amount of memory and the vm sysctls; the allocator
 * and reclaim only read them.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/list.h>
#include <kovra/string.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/cpu.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/meminfo.h>
#include <kovra/percpu.h>
#include <kovra/mmzone.h>

#ifndef smp_wmb
/* Stores are not reordered with other stores on x86. */
#define smp_wmb() barrier()
#endif

KOVRA_BEGIN_DECLS

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES - 1] = { 256, 256, 32, 0 };
int sysctl_min_unmapped_ratio = 1;
int sysctl_min_slab_ratio = 5;
int percpu_pagelist_fraction;
unsigned long totalreserve_pages;
unsigned long totalram_pages;
EXPORT_SYMBOL(totalram_pages);

/* Until the per-CPU allocator runs every zone uses this set: it keeps no
 * pages (high 0, batch 1), so every free reaches the free lists, and its
 * statistics threshold stays 0. */
DEFINE_PER_CPU(struct per_cpu_pageset, boot_pageset);

static DEFINE_SPINLOCK(managed_page_count_lock);
static DEFINE_MUTEX(pcp_batch_high_lock);

/* Lowest accepted non-zero percpu_pagelist_fraction. */
#define MIN_PERCPU_PAGELIST_FRACTION 8

/* Pages in zones up to Normal above their high watermark. */

/* Every zone of every online node, populated or not. */
#define for_each_online_zone(nid, zone)                                              \
	for_each_online_node(nid)                                                    \
		for ((zone) = NODE_DATA(nid)->node_zones;                            \
		     (zone) < NODE_DATA(nid)->node_zones + MAX_NR_ZONES; (zone)++)

/* ---- reserves ---- */

void calculate_totalreserve_pages(void)
{
	unsigned long reserve_pages = 0;
	int nid;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;

			/* The largest reserve against any higher zone. */
			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];

			/* The high mark is what reclaim keeps free. */
			unsigned long r = (unsigned long)max + zone->watermark[WMARK_HIGH];

			if (r > zone->managed_pages)
				r = zone->managed_pages;
			pgdat->totalreserve_pages += r;
			reserve_pages += r;
		}
	}
	totalreserve_pages = reserve_pages;
}

/*
 * A lower zone keeps back, from requests that could have used higher zone
 * j, a share of all the memory between itself and zone j: such requests
 * must not exhaust the memory that only low-zone users can take.
 */
void setup_per_zone_lowmem_reserve(void)
{
	int nid;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = pgdat->node_zones + j;
			unsigned long managed_pages = zone->managed_pages;

			zone->lowmem_reserve[j] = 0;

			for (int idx = j - 1; idx >= 0; idx--) {
				struct zone *lower_zone = pgdat->node_zones + idx;

				if (sysctl_lowmem_reserve_ratio[idx] < 1)
					sysctl_lowmem_reserve_ratio[idx] = 1;
				lower_zone->lowmem_reserve[j] =
					(long)(managed_pages / (unsigned long)sysctl_lowmem_reserve_ratio[idx]);
				managed_pages += lower_zone->managed_pages;
			}
		}
	}
	calculate_totalreserve_pages();
}

/* ---- watermarks ---- */

static void __setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;
	unsigned long flags;
	int nid;

	for_each_online_zone(nid, zone)
		lowmem_pages += zone->managed_pages;

	for_each_online_zone(nid, zone) {
		u64 tmp;

		spin_lock_irqsave(&zone->lock, flags);
		/* Each zone's share of the reserve, by its size. */
		tmp = (u64)pages_min * zone->managed_pages;
		if (lowmem_pages)
			tmp /= lowmem_pages;
		else
			tmp = 0;
		zone->watermark[WMARK_MIN] = (unsigned long)tmp;

		/* The gap between the marks: a quarter of min, or the scale
		 * factor's share of the zone (in 1/10000), whichever is
		 * larger.  Split so the product cannot overflow. */
		unsigned long m = zone->managed_pages;
		unsigned long scaled = (m / 10000) * (unsigned long)watermark_scale_factor +
				       ((m % 10000) * (unsigned long)watermark_scale_factor) / 10000;
		tmp = max((unsigned long)(tmp >> 2), scaled);

		zone->watermark[WMARK_LOW] = zone->watermark[WMARK_MIN] + (unsigned long)tmp;
		zone->watermark[WMARK_HIGH] = zone->watermark[WMARK_MIN] + (unsigned long)tmp * 2;
		spin_unlock_irqrestore(&zone->lock, flags);
	}

	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks(void)
{
	mutex_lock(&zonelists_mutex);
	__setup_per_zone_wmarks();
	mutex_unlock(&zonelists_mutex);
}

/* ---- node reclaim thresholds ---- */

void setup_min_unmapped_ratio(void)
{
	struct zone *zone;
	int nid;

	for_each_online_node(nid)
		NODE_DATA(nid)->min_unmapped_pages = 0;

	for_each_online_zone(nid, zone)
		zone->zone_pgdat->min_unmapped_pages +=
			(zone->managed_pages * (unsigned long)sysctl_min_unmapped_ratio) / 100;
}

void setup_min_slab_ratio(void)
{
	struct zone *zone;
	int nid;

	for_each_online_node(nid)
		NODE_DATA(nid)->min_slab_pages = 0;

	for_each_online_zone(nid, zone)
		zone->zone_pgdat->min_slab_pages +=
			(zone->managed_pages * (unsigned long)sysctl_min_slab_ratio) / 100;
}

/* ---- boot value of min_free_kbytes ---- */

static unsigned long int_sqrt_(unsigned long x)
{
	unsigned long b, m, y = 0;

	if (x <= 1)
		return x;
	m = 1UL << (BITS_PER_LONG - 2);
	while (m != 0) {
		b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

/*
 * The reserve grows with the square root of low memory: 16 MiB machines
 * get 512 KiB, 16 GiB machines 16 MiB, clamped to 128 KiB .. 64 MiB.  An
 * administrator's value wins over a smaller computed one.
 */
int init_per_zone_wmark_min(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt_(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes) {
		min_free_kbytes = new_min_free_kbytes;
		if (min_free_kbytes < 128)
			min_free_kbytes = 128;
		if (min_free_kbytes > 65536)
			min_free_kbytes = 65536;
	} else {
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	}
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	setup_min_unmapped_ratio();
	setup_min_slab_ratio();
	return 0;
}
core_initcall(init_per_zone_wmark_min);

/* ---- per-CPU list sizes ---- */

/*
 * About a quarter of a thousandth of the zone, at most 512 KiB, moved per
 * refill or drain; rounded to a power of two minus one, since batches of
 * 2^n pages would keep hitting the same cache colours.  Zones of 512 MiB
 * and more get 31; zones below 4 MiB get 0.
 */
int zone_batchsize(struct zone *zone)
{
	long batch = (long)(zone->managed_pages / 1024);

	if (batch * (long)PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / (long)PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;

	batch = (long)(1UL << (fls_long((unsigned long)(batch + batch / 2)) - 1)) - 1;
	return (int)batch;
}

/*
 * A concurrent free reads batch and high without a lock, so it must never
 * see a batch above high: batch goes to 1 first, then high, then the final
 * batch.
 */
static void pageset_update(struct per_cpu_pages *pcp, unsigned long high, unsigned long batch)
{
	pcp->batch = 1;
	smp_wmb();
	pcp->high = (int)high;
	smp_wmb();
	pcp->batch = (int)batch;
}

static void pageset_set_batch(struct per_cpu_pageset *p, unsigned long batch)
{
	pageset_update(&p->pcp, 6 * batch, max(1UL, batch));
}

void pageset_init(struct per_cpu_pageset *p)
{
	memset(p, 0, sizeof(*p));
	for (int migratetype = 0; migratetype < MIGRATE_PCPTYPES; migratetype++)
		INIT_LIST_HEAD(&p->pcp.lists[migratetype]);
}

void setup_pageset(struct per_cpu_pageset *p, unsigned long batch)
{
	pageset_init(p);
	pageset_set_batch(p, batch);
}

/* high as given, batch a quarter of it, at most 96. */
static void pageset_set_high(struct per_cpu_pageset *p, unsigned long high)
{
	unsigned long batch = max(1UL, high / 4);

	if ((high / 4) > (PAGE_SHIFT * 8))
		batch = PAGE_SHIFT * 8;
	pageset_update(&p->pcp, high, batch);
}

void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *p)
{
	if (percpu_pagelist_fraction)
		pageset_set_high(p, zone->managed_pages / (unsigned long)percpu_pagelist_fraction);
	else
		pageset_set_batch(p, (unsigned long)zone_batchsize(zone));
}

static bool zone_has_own_pageset(const struct zone *zone)
{
	return zone->pageset && zone->pageset != &boot_pageset;
}

void setup_zone_pageset(struct zone *zone)
{
	struct per_cpu_pageset *pset;
	int cpu;

	if (zone_has_own_pageset(zone))
		return;
	pset = (struct per_cpu_pageset *)__alloc_percpu(sizeof(struct per_cpu_pageset),
							 __alignof__(struct per_cpu_pageset));
	/* Without memory the zone stays on the boot set, which is slower
	 * but sound. */
	if (!pset)
		return;
	for_each_possible_cpu(cpu) {
		struct per_cpu_pageset *p = per_cpu_ptr(pset, cpu);

		pageset_init(p);
		pageset_set_high_and_batch(zone, p);
	}
	zone->pageset = pset;
}

/* Once the per-CPU allocator runs: sets of their own for every populated
 * zone, and per-CPU node statistics for every online node. */
void __init setup_per_cpu_pageset(void)
{
	struct zone *zone;
	int nid;

	for_each_online_zone(nid, zone)
		if (zone->present_pages)
			setup_zone_pageset(zone);

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		if (pgdat->per_cpu_nodestats)
			continue;
		pgdat->per_cpu_nodestats = (struct per_cpu_nodestat *)__alloc_percpu(
			sizeof(struct per_cpu_nodestat), __alignof__(struct per_cpu_nodestat));
	}
}

void zone_pcp_update(struct zone *zone)
{
	int cpu;

	mutex_lock(&pcp_batch_high_lock);
	if (zone_has_own_pageset(zone))
		for_each_possible_cpu(cpu)
			pageset_set_high_and_batch(zone, per_cpu_ptr(zone->pageset, cpu));
	mutex_unlock(&pcp_batch_high_lock);
}

/* After the zone's memory went offline: fold what its sets still count
 * and put it back on the boot set. */
void zone_pcp_reset(struct zone *zone)
{
	unsigned long flags;
	int cpu;

	local_irq_save(flags);
	if (zone_has_own_pageset(zone)) {
		struct per_cpu_pageset *pset = zone->pageset;

		for_each_online_cpu(cpu)
			drain_zonestat(zone, per_cpu_ptr(pset, cpu));
		zone->pageset = &boot_pageset;
		free_percpu(pset);
	}
	local_irq_restore(flags);
}

/* ---- start-up ---- */

static struct notifier_block page_alloc_cpu_notify_nb = { page_alloc_cpu_notify, nullptr, 0 };

void __init page_alloc_init(void)
{
	register_cpu_notifier(&page_alloc_cpu_notify_nb);
}

/* Whole zones without holes let compaction and isolation skip the
 * per-block zone checks. */
void __init page_alloc_init_late(void)
{
	struct zone *zone;
	int nid;

	for_each_online_zone(nid, zone)
		if (zone->present_pages)
			set_zone_contiguous(zone);
}

/* ---- managed pages ---- */

void adjust_managed_page_count(struct page *page, long count)
{
	spin_lock(&managed_page_count_lock);
	NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)].managed_pages +=
		(unsigned long)count;
	totalram_pages += (unsigned long)count;
	spin_unlock(&managed_page_count_lock);
}
EXPORT_SYMBOL(adjust_managed_page_count);

/*
 * Returns the direct-map range [start, end), shrunk to whole pages, to the
 * page allocator: start-up code and data, an initial RAM disk, memory a
 * balloon gave back.  A poison value of 0..255 fills each page first.
 */
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long first = PAGE_ALIGN((unsigned long)start);
	unsigned long last = (unsigned long)end & PAGE_MASK;
	unsigned long pages = 0;

	for (unsigned long pos = first; pos < last; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page((void *)pos);

		if ((unsigned int)poison <= 0xFF)
			memset((void *)pos, poison, PAGE_SIZE);
		ClearPageReserved(page);
		set_page_count(page, 1);
		__free_pages(page, 0);
		adjust_managed_page_count(page, 1);
	}

	if (pages && s)
		pr_info("Freeing %s memory: %ldK (%p - %p)\n", s, pages << (PAGE_SHIFT - 10),
			(void *)first, (void *)last);
	return pages;
}
EXPORT_SYMBOL(free_reserved_area);

/* ---- sysctls ---- */

int min_free_kbytes_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
				   size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	if (write) {
		user_min_free_kbytes = min_free_kbytes;
		setup_per_zone_wmarks();
	}
	return 0;
}

int watermark_scale_factor_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					  size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	if (write)
		setup_per_zone_wmarks();
	return 0;
}

/* Recomputed on every access; a parse error is not reported. */
int lowmem_reserve_ratio_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					size_t *length, loff_t *ppos)
{
	(void)proc_dointvec_minmax(table, write, buffer, length, ppos);
	setup_per_zone_lowmem_reserve();
	return 0;
}

int percpu_pagelist_fraction_sysctl_handler(struct ctl_table *table, int write,
					    void __user *buffer, size_t *length, loff_t *ppos)
{
	int old_percpu_pagelist_fraction;
	struct zone *zone;
	int nid, cpu, ret;

	mutex_lock(&pcp_batch_high_lock);
	old_percpu_pagelist_fraction = percpu_pagelist_fraction;

	ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (!write || ret < 0)
		goto out;

	/* Fractions 1..7 would let one CPU hold most of a zone. */
	if (percpu_pagelist_fraction && percpu_pagelist_fraction < MIN_PERCPU_PAGELIST_FRACTION) {
		percpu_pagelist_fraction = old_percpu_pagelist_fraction;
		ret = -EINVAL;
		goto out;
	}

	if (percpu_pagelist_fraction == old_percpu_pagelist_fraction)
		goto out;

	for_each_online_zone(nid, zone) {
		if (!zone->present_pages || !zone_has_own_pageset(zone))
			continue;
		for_each_possible_cpu(cpu)
			pageset_set_high_and_batch(zone, per_cpu_ptr(zone->pageset, cpu));
	}
out:
	mutex_unlock(&pcp_batch_high_lock);
	return ret;
}

int sysctl_min_unmapped_ratio_sysctl_handler(struct ctl_table *table, int write,
					     void __user *buffer, size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	setup_min_unmapped_ratio();
	return 0;
}

int sysctl_min_slab_ratio_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					 size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	setup_min_slab_ratio();
	return 0;
}

static int zero;
static int one = 1;
static int one_hundred = 100;
static int one_thousand = 1000;

/* The rows of the vm sysctl table this file serves. */
struct ctl_table watermark_sysctl_table[] = {
	{ "min_free_kbytes", &min_free_kbytes, sizeof(int), 0644, nullptr,
	  min_free_kbytes_sysctl_handler, nullptr, &zero, nullptr },
	{ "watermark_scale_factor", &watermark_scale_factor, sizeof(int), 0644, nullptr,
	  watermark_scale_factor_sysctl_handler, nullptr, &one, &one_thousand },
	{ "lowmem_reserve_ratio", &sysctl_lowmem_reserve_ratio, sizeof(sysctl_lowmem_reserve_ratio),
	  0644, nullptr, lowmem_reserve_ratio_sysctl_handler, nullptr, nullptr, nullptr },
	{ "percpu_pagelist_fraction", &percpu_pagelist_fraction, sizeof(int), 0644, nullptr,
	  percpu_pagelist_fraction_sysctl_handler, nullptr, &zero, nullptr },
	{ "min_unmapped_ratio", &sysctl_min_unmapped_ratio, sizeof(int), 0644, nullptr,
	  sysctl_min_unmapped_ratio_sysctl_handler, nullptr, &zero, &one_hundred },
	{ "min_slab_ratio", &sysctl_min_slab_ratio, sizeof(int), 0644, nullptr,
	  sysctl_min_slab_ratio_sysctl_handler, nullptr, &zero, &one_hundred },
	{},
};

KOVRA_END_DECLS
