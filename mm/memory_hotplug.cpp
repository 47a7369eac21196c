/*
 * Memory hot-add and hot-remove, and the lock that keeps the set of online
 * memory steady for readers such as slab cache creation.
 */
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/firmware-map.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/kernel.h>
#include <kovra/memblock.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/node.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include "memory_hotplug_internal.h"

KOVRA_BEGIN_DECLS

/*
 * Readers only count themselves under the mutex; the writer keeps the
 * mutex for its whole exclusive section once the count has drained, so a
 * new reader waits on the mutex.  The writer's own nested reads pass
 * straight through, since onlining calls code that takes the read side.
 */
static struct {
	struct task_struct *active_writer;
	struct mutex lock;
	int refcount;
} mem_hotplug = {
	.active_writer = nullptr,
	.lock = __MUTEX_INITIALIZER(mem_hotplug.lock),
	.refcount = 0,
};

void get_online_mems(void)
{
	cond_resched();
	if (__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED) == current)
		return;
	mutex_lock(&mem_hotplug.lock);
	mem_hotplug.refcount++;
	mutex_unlock(&mem_hotplug.lock);
}
EXPORT_SYMBOL(get_online_mems);

void put_online_mems(void)
{
	if (__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED) == current)
		return;
	mutex_lock(&mem_hotplug.lock);
	if (WARN_ON(!mem_hotplug.refcount))
		mem_hotplug.refcount++;	/* an unbalanced put: try to fix it up */
	if (!--mem_hotplug.refcount) {
		struct task_struct *writer =
			__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED);
		if (writer)
			wake_up_process(writer);
	}
	mutex_unlock(&mem_hotplug.lock);
}
EXPORT_SYMBOL(put_online_mems);

void mem_hotplug_begin(void)
	__acquires(mem_hotplug.lock)
{
	__atomic_store_n(&mem_hotplug.active_writer, current, __ATOMIC_RELAXED);
	for (;;) {
		mutex_lock(&mem_hotplug.lock);
		if (!mem_hotplug.refcount)
			break;
		__set_current_state(TASK_UNINTERRUPTIBLE);
		mutex_unlock(&mem_hotplug.lock);
		schedule();
	}
}

void mem_hotplug_done(void)
	__releases(mem_hotplug.lock)
{
	__atomic_store_n(&mem_hotplug.active_writer, nullptr, __ATOMIC_RELAXED);
	mutex_unlock(&mem_hotplug.lock);
}

/* Hot-added memory waits offline for the administrator unless told. */
bool memhp_auto_online;
EXPORT_SYMBOL_GPL(memhp_auto_online);

/* ------------------------------------------------------------ online callback */

online_page_callback_t online_page_callback = generic_online_page;
static DEFINE_MUTEX(online_page_callback_lock);

void __online_page_set_limits(struct page *page)
{
}
EXPORT_SYMBOL_GPL(__online_page_set_limits);

void __online_page_increment_counters(struct page *page)
{
	adjust_managed_page_count(page, 1);
}
EXPORT_SYMBOL_GPL(__online_page_increment_counters);

void __online_page_free(struct page *page)
{
	ClearPageReserved(page);
	set_page_count(page, 1);
	__free_pages(page, 0);
}
EXPORT_SYMBOL_GPL(__online_page_free);

void generic_online_page(struct page *page)
{
	__online_page_set_limits(page);
	__online_page_increment_counters(page);
	__online_page_free(page);
}

/* Puts repl in place of the callback when that is still expected. */
static int swap_online_page_callback(online_page_callback_t expected, online_page_callback_t repl)
{
	int rc = -EINVAL;

	get_online_mems();
	mutex_lock(&online_page_callback_lock);
	if (online_page_callback == expected) {
		online_page_callback = repl;
		rc = 0;
	}
	mutex_unlock(&online_page_callback_lock);
	put_online_mems();
	return rc;
}

/* A replacement goes in only over the default, and only its owner can take
 * it out again. */
int set_online_page_callback(online_page_callback_t callback)
{
	return swap_online_page_callback(generic_online_page, callback);
}
EXPORT_SYMBOL_GPL(set_online_page_callback);

int restore_online_page_callback(online_page_callback_t callback)
{
	return swap_online_page_callback(callback, generic_online_page);
}
EXPORT_SYMBOL_GPL(restore_online_page_callback);

/* ------------------------------------------------------------ boot options */

/* Hot-added memory goes online at once, or waits for the administrator. */
static int __init setup_memhp_default_state(char *str)
{
	if (!strcmp(str, "online"))
		memhp_auto_online = true;
	else if (!strcmp(str, "offline"))
		memhp_auto_online = false;
	return 1;
}
__setup("memhp_default_state=", setup_memhp_default_state);

/* Hot-pluggable memory is not kept in movable zones at start-up here. */
static int __init cmdline_parse_movable_node(char *p)
{
	pr_warn("movable_node option not supported\n");
	return 0;
}
early_param("movable_node", cmdline_parse_movable_node);

/* ------------------------------------------------------------ boot metadata pages */

void get_page_bootmem(unsigned long info, struct page *page, unsigned long type)
{
	page->lru.next = (struct list_head *)type;
	SetPagePrivate(page);
	set_page_private(page, info);
	page_ref_inc(page);
}

void put_page_bootmem(struct page *page)
{
	unsigned long type = (unsigned long)page->lru.next;

	BUG_ON(type < MEMORY_HOTPLUG_MIN_BOOTMEM_TYPE || type > MEMORY_HOTPLUG_MAX_BOOTMEM_TYPE);
	page_ref_dec(page);
	if (page_ref_count(page) == 1) {
		ClearPagePrivate(page);
		set_page_private(page, 0);
		INIT_LIST_HEAD(&page->lru);
		ClearPageReserved(page);
		set_page_count(page, 1);
		__free_pages(page, 0);
		adjust_managed_page_count(page, 1);
	}
}

static void register_page_bootmem_info_section(unsigned long start_pfn)
{
	unsigned long section_nr = pfn_to_section_nr(start_pfn);
	struct mem_section *ms = __nr_to_section(section_nr);
	struct page *memmap = sparse_decode_mem_map(ms->section_mem_map, section_nr);

	register_page_bootmem_memmap(section_nr, memmap, PAGES_PER_SECTION);
	get_page_bootmem(section_nr, virt_to_page(ms->pageblock_flags), MIX_SECTION_INFO);
}

void register_page_bootmem_info_node(struct pglist_data *pgdat)
{
	unsigned long nr_pages = PAGE_ALIGN(sizeof(struct pglist_data)) >> PAGE_SHIFT;
	struct page *page = virt_to_page(pgdat);
	unsigned long pfn, end_pfn;

	for (unsigned long i = 0; i < nr_pages; i++, page++)
		get_page_bootmem((unsigned long)pgdat->node_id, page, NODE_INFO);

	pfn = pgdat->node_start_pfn;
	end_pfn = pgdat_end_pfn(pgdat);
	for (; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		if (pfn_valid(pfn) && page_to_nid(pfn_to_page(pfn)) == pgdat->node_id)
			register_page_bootmem_info_section(pfn);
	}
}

/* ------------------------------------------------------------ sections */

static int check_hotplug_memory_range(u64 start, u64 size)
{
	u64 start_pfn = PFN_DOWN(start);
	u64 nr_pages = size >> PAGE_SHIFT;

	if ((start_pfn & ~PAGE_SECTION_MASK) || (nr_pages % PAGES_PER_SECTION) || !nr_pages) {
		pr_err("Section-unaligned hotplug range: start 0x%llx, size 0x%llx\n",
		       (unsigned long long)start, (unsigned long long)size);
		return -EINVAL;
	}
	return 0;
}

int zone_for_memory(int nid, u64 start, u64 size, int zone_default, bool for_device)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	struct zone *movable = &pgdat->node_zones[ZONE_MOVABLE];
	unsigned long start_pfn = PFN_DOWN(start);

	if (for_device)
		return ZONE_DEVICE;
	if (!zone_is_empty(movable) && movable->zone_start_pfn <= start_pfn)
		return ZONE_MOVABLE;
	return zone_default;
}

static void grow_zone_span(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long old_end;

	zone_span_writelock(zone);
	old_end = zone_end_pfn(zone);
	if (zone_is_empty(zone) || start_pfn < zone->zone_start_pfn)
		zone->zone_start_pfn = start_pfn;
	zone->spanned_pages = max(old_end, end_pfn) - zone->zone_start_pfn;
	zone_span_writeunlock(zone);
}

static void grow_pgdat_span(struct pglist_data *pgdat, unsigned long start_pfn,
			    unsigned long end_pfn)
{
	unsigned long old_end = pgdat_end_pfn(pgdat);

	if (!pgdat->node_spanned_pages || start_pfn < pgdat->node_start_pfn)
		pgdat->node_start_pfn = start_pfn;
	pgdat->node_spanned_pages = max(old_end, end_pfn) - pgdat->node_start_pfn;
}

static int __add_zone(struct zone *zone, unsigned long phys_start_pfn)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int nid = pgdat->node_id;
	int zone_type = zone_idx(zone);
	unsigned long flags;

	if (!zone->initialized) {
		int ret = init_currently_empty_zone(zone, phys_start_pfn, PAGES_PER_SECTION);

		if (ret)
			return ret;
	}
	pgdat_resize_lock(pgdat, &flags);
	grow_zone_span(zone, phys_start_pfn, phys_start_pfn + PAGES_PER_SECTION);
	grow_pgdat_span(pgdat, phys_start_pfn, phys_start_pfn + PAGES_PER_SECTION);
	pgdat_resize_unlock(pgdat, &flags);
	memmap_init_zone(PAGES_PER_SECTION, nid, (unsigned long)zone_type, phys_start_pfn,
			 MEMMAP_HOTPLUG);
	return 0;
}

static int __add_section(int nid, struct zone *zone, unsigned long phys_start_pfn)
{
	int ret;

	if (pfn_valid(phys_start_pfn))
		return -EEXIST;
	ret = sparse_add_one_section(zone, phys_start_pfn);
	if (ret < 0)
		return ret;
	ret = __add_zone(zone, phys_start_pfn);
	if (ret < 0)
		return ret;
	/* New pages wait offline until onlining hands them over. */
	for (unsigned long i = 0; i < PAGES_PER_SECTION; i++) {
		unsigned long pfn = phys_start_pfn + i;

		if (pfn_valid(pfn))
			SetPageReserved(pfn_to_page(pfn));
	}
	return register_new_memory(nid, __pfn_to_section(phys_start_pfn));
}

int __add_pages(int nid, struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	unsigned long start_sec = pfn_to_section_nr(phys_start_pfn);
	unsigned long end_sec = pfn_to_section_nr(phys_start_pfn + nr_pages - 1);
	struct vmem_altmap *altmap;
	int err = 0;

	clear_zone_contiguous(zone);

	/* Descriptors that live in the device's own memory must fit in it. */
	altmap = to_vmem_altmap((unsigned long)pfn_to_page(phys_start_pfn));
	if (altmap) {
		if (altmap->base_pfn != phys_start_pfn || vmem_altmap_offset(altmap) > nr_pages) {
			pr_warn_once("memory add fail, invalid altmap\n");
			err = -EINVAL;
			goto out;
		}
		altmap->alloc = 0;
	}

	for (unsigned long i = start_sec; i <= end_sec; i++) {
		err = __add_section(nid, zone, section_nr_to_pfn(i));
		/* A section that is there already is no failure. */
		if (err && err != -EEXIST)
			break;
		err = 0;
	}
	vmemmap_populate_print_last();
out:
	set_zone_contiguous(zone);
	return err;
}
EXPORT_SYMBOL_GPL(__add_pages);

/* The first section in [start_pfn, end_pfn) of this node (and zone, if
 * given) with descriptors; 0 for none. */
static unsigned long find_smallest_section_pfn(int nid, struct zone *zone,
					       unsigned long start_pfn, unsigned long end_pfn)
{
	for (; start_pfn < end_pfn; start_pfn += PAGES_PER_SECTION) {
		struct mem_section *ms = __pfn_to_section(start_pfn);

		if (!valid_section(ms))
			continue;
		if (page_to_nid(pfn_to_page(start_pfn)) != nid)
			continue;
		if (zone && zone != page_zone(pfn_to_page(start_pfn)))
			continue;
		return start_pfn;
	}
	return 0;
}

static unsigned long find_biggest_section_pfn(int nid, struct zone *zone,
					      unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long pfn = end_pfn - 1;

	for (; pfn >= start_pfn && pfn + 1 > 0; pfn -= PAGES_PER_SECTION) {
		struct mem_section *ms = __pfn_to_section(pfn);

		if (!valid_section(ms))
			continue;
		if (page_to_nid(pfn_to_page(pfn)) != nid)
			continue;
		if (zone && zone != page_zone(pfn_to_page(pfn)))
			continue;
		return pfn;
	}
	return 0;
}

/* Whether a section other than the one at skip_pfn remains in the span. */
static bool other_section_left(int nid, struct zone *zone, unsigned long start,
			       unsigned long end, unsigned long skip_pfn)
{
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		struct mem_section *ms = __pfn_to_section(pfn);

		if (!valid_section(ms) || pfn == skip_pfn)
			continue;
		if (page_to_nid(pfn_to_page(pfn)) != nid)
			continue;
		if (zone && zone != page_zone(pfn_to_page(pfn)))
			continue;
		return true;
	}
	return false;
}

static void shrink_zone_span(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long zone_start_pfn = zone->zone_start_pfn;
	unsigned long z = zone_end_pfn(zone);
	int nid = zone_to_nid(zone);
	unsigned long pfn;

	zone_span_writelock(zone);
	if (zone_start_pfn == start_pfn) {
		pfn = find_smallest_section_pfn(nid, zone, end_pfn, z);
		if (pfn) {
			zone->zone_start_pfn = pfn;
			zone->spanned_pages = z - pfn;
		}
	} else if (z == end_pfn) {
		pfn = find_biggest_section_pfn(nid, zone, zone_start_pfn, start_pfn);
		if (pfn)
			zone->spanned_pages = pfn - zone_start_pfn + PAGES_PER_SECTION;
	}
	if (!other_section_left(nid, zone, zone->zone_start_pfn, zone_end_pfn(zone), start_pfn)) {
		zone->zone_start_pfn = 0;
		zone->spanned_pages = 0;
	}
	zone_span_writeunlock(zone);
}

static void shrink_pgdat_span(struct pglist_data *pgdat, unsigned long start_pfn,
			      unsigned long end_pfn)
{
	unsigned long pgdat_start_pfn = pgdat->node_start_pfn;
	unsigned long p = pgdat_end_pfn(pgdat);
	int nid = pgdat->node_id;
	unsigned long pfn;

	if (pgdat_start_pfn == start_pfn) {
		pfn = find_smallest_section_pfn(nid, nullptr, end_pfn, p);
		if (pfn) {
			pgdat->node_start_pfn = pfn;
			pgdat->node_spanned_pages = p - pfn;
		}
	} else if (p == end_pfn) {
		pfn = find_biggest_section_pfn(nid, nullptr, pgdat_start_pfn, start_pfn);
		if (pfn)
			pgdat->node_spanned_pages = pfn - pgdat_start_pfn + PAGES_PER_SECTION;
	}
	if (!other_section_left(nid, nullptr, pgdat->node_start_pfn, pgdat_end_pfn(pgdat),
				start_pfn)) {
		pgdat->node_start_pfn = 0;
		pgdat->node_spanned_pages = 0;
	}
}

static int __remove_section(struct zone *zone, struct mem_section *ms, unsigned long map_offset)
{
	unsigned long start_pfn;
	unsigned long flags;
	int ret;

	if (!valid_section(ms))
		return -EINVAL;
	ret = unregister_memory_section(ms);
	if (ret)
		return ret;
	start_pfn = section_nr_to_pfn(__section_nr(ms));
	pgdat_resize_lock(zone->zone_pgdat, &flags);
	shrink_zone_span(zone, start_pfn, start_pfn + PAGES_PER_SECTION);
	shrink_pgdat_span(zone->zone_pgdat, start_pfn, start_pfn + PAGES_PER_SECTION);
	pgdat_resize_unlock(zone->zone_pgdat, &flags);
	sparse_remove_one_section(zone, ms, map_offset);
	return 0;
}

int __remove_pages(struct zone *zone, unsigned long phys_start_pfn, unsigned long nr_pages)
{
	unsigned long map_offset = 0;
	int ret = 0;

	if (zone_idx(zone) == ZONE_DEVICE) {
		struct vmem_altmap *altmap =
			to_vmem_altmap((unsigned long)pfn_to_page(phys_start_pfn));

		if (altmap)
			map_offset = vmem_altmap_offset(altmap);
	} else {
		resource_size_t start = (resource_size_t)phys_start_pfn << PAGE_SHIFT;
		resource_size_t size = (resource_size_t)nr_pages << PAGE_SHIFT;

		ret = release_mem_region_adjustable(&iomem_resource, start, size);
		if (ret) {
			resource_size_t endres = start + size - 1;

			pr_warn("Unable to release resource <%pa-%pa> (%d)\n", &start, &endres,
				ret);
		}
	}

	clear_zone_contiguous(zone);
	BUG_ON(phys_start_pfn & ~PAGE_SECTION_MASK);
	BUG_ON(nr_pages % PAGES_PER_SECTION);

	ret = 0;
	for (unsigned long i = 0; i < nr_pages / PAGES_PER_SECTION; i++) {
		unsigned long pfn = phys_start_pfn + i * PAGES_PER_SECTION;

		ret = __remove_section(zone, __pfn_to_section(pfn), map_offset);
		map_offset = 0;
		if (ret)
			break;
	}
	set_zone_contiguous(zone);
	return ret;
}
EXPORT_SYMBOL_GPL(__remove_pages);

/* ------------------------------------------------------------ memory blocks */

int walk_memory_range(unsigned long start_pfn, unsigned long end_pfn, void *arg,
		      int (*func)(struct memory_block *, void *))
{
	struct memory_block *mem = nullptr;
	int ret = 0;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		unsigned long section_nr = pfn_to_section_nr(pfn);
		struct mem_section *section;

		if (!present_section_nr(section_nr))
			continue;
		section = __nr_to_section(section_nr);
		/* The block found last may hold this section too. */
		if (mem && section_nr >= mem->start_section_nr &&
		    section_nr <= mem->end_section_nr)
			continue;
		mem = find_memory_block_hinted(section, mem);
		if (!mem)
			continue;
		ret = func(mem, arg);
		if (ret)
			break;
	}
	if (mem)
		put_device(&mem->dev);
	return ret;
}

static int online_memory_block(struct memory_block *mem, void *arg)
{
	return memory_block_change_state(mem, MEM_ONLINE, MEM_OFFLINE);
}

static int check_memblock_offlined_cb(struct memory_block *mem, void *arg)
{
	if (!is_memblock_offlined(mem)) {
		phys_addr_t beginpa = (phys_addr_t)section_nr_to_pfn(mem->start_section_nr)
				      << PAGE_SHIFT;
		phys_addr_t endpa = ((phys_addr_t)section_nr_to_pfn(mem->end_section_nr + 1)
				     << PAGE_SHIFT) - 1;

		pr_warn("removing memory fails, because memory [%pa-%pa] is onlined\n", &beginpa,
			&endpa);
		return 1;
	}
	return 0;
}

/* ------------------------------------------------------------ nodes */

static void reset_node_present_pages(struct pglist_data *pgdat)
{
	for (int z = 0; z < MAX_NR_ZONES; z++)
		pgdat->node_zones[z].present_pages = 0;
	pgdat->node_present_pages = 0;
}

static void reset_node_managed_pages(struct pglist_data *pgdat)
{
	for (int z = 0; z < MAX_NR_ZONES; z++)
		pgdat->node_zones[z].managed_pages = 0;
}

/* A node's data for memory arriving at start: allocated the first time,
 * reused (its zones emptied) when the node comes back. */
static struct pglist_data *hotadd_new_pgdat(int nid, u64 start)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long zones_size[MAX_NR_ZONES] = { 0 };
	unsigned long zholes_size[MAX_NR_ZONES] = { 0 };
	unsigned long start_pfn = PFN_DOWN(start);

	if (!pgdat) {
		pgdat = (struct pglist_data *)kzalloc(sizeof(*pgdat), GFP_KERNEL);
		if (!pgdat)
			return nullptr;
		node_data[nid] = pgdat;
	} else {
		pgdat->nr_zones = 0;
		pgdat->kswapd_order = 0;
		pgdat->kswapd_classzone_idx = (enum zone_type)0;
	}

	free_area_init_node(nid, zones_size, start_pfn, zholes_size);
	pgdat->per_cpu_nodestats = alloc_percpu(struct per_cpu_nodestat);

	mutex_lock(&zonelists_mutex);
	build_all_zonelists(pgdat, nullptr);
	mutex_unlock(&zonelists_mutex);

	reset_node_managed_pages(pgdat);
	reset_node_present_pages(pgdat);
	return pgdat;
}

/* Undoes a node data allocation when the hot-add that needed it failed. */
static void rollback_node_hotadd(int nid, struct pglist_data *pgdat)
{
	node_data[nid] = nullptr;
	free_percpu(pgdat->per_cpu_nodestats);
	kfree(pgdat);
}

int try_online_node(int nid)
{
	struct pglist_data *pgdat;
	int ret;

	if (node_online(nid))
		return 0;

	mem_hotplug_begin();
	pgdat = hotadd_new_pgdat(nid, 0);
	if (!pgdat) {
		pr_err("Cannot online node %d due to NULL pgdat\n", nid);
		ret = -ENOMEM;
		goto out;
	}
	node_set_online(nid);
	ret = register_one_node(nid);
	BUG_ON(ret);

	if (!pgdat->node_zonelists->_zonerefs->zone) {
		mutex_lock(&zonelists_mutex);
		build_all_zonelists(nullptr, nullptr);
		mutex_unlock(&zonelists_mutex);
	}
out:
	mem_hotplug_done();
	return ret;
}

void try_offline_node(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = pgdat->node_start_pfn;
	unsigned long end_pfn = start_pfn + pgdat->node_spanned_pages;
	int cpu;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		unsigned long section_nr = pfn_to_section_nr(pfn);

		if (!present_section_nr(section_nr))
			continue;
		if (pfn_valid(pfn) && page_to_nid(pfn_to_page(pfn)) != nid)
			continue;
		/* Memory of this node is still there. */
		return;
	}

	for_each_present_cpu(cpu) {
		if (cpu_to_node(cpu) == nid)
			return;
	}

	/* The CPUs that could come back on this node go elsewhere. */
	for_each_possible_cpu(cpu) {
		if (cpu_to_node(cpu) == nid)
			set_cpu_numa_node(cpu, NUMA_NO_NODE);
	}
	node_set_offline(nid);
	unregister_one_node(nid);
}
EXPORT_SYMBOL(try_offline_node);

/* ------------------------------------------------------------ hot-add and hot-remove */

int add_memory_resource(int nid, struct resource *res, bool online)
{
	u64 start = res->start, size = res->end - res->start + 1;
	struct pglist_data *pgdat = nullptr;
	bool new_pgdat, new_node;
	int ret;

	ret = check_hotplug_memory_range(start, size);
	if (ret)
		return ret;

	new_pgdat = !NODE_DATA(nid);
	new_node = !node_online(nid);

	mem_hotplug_begin();

	/* Node sizing sees the range from now on. */
	memblock_add_node(start, size, nid);

	if (new_node) {
		pgdat = hotadd_new_pgdat(nid, start);
		ret = -ENOMEM;
		if (!pgdat)
			goto error;
	}

	ret = arch_add_memory(nid, start, size, false);
	if (ret < 0)
		goto error;

	node_set_online(nid);
	if (new_node) {
		ret = register_one_node(nid);
		BUG_ON(ret);
	}

	firmware_map_add_hotplug(start, start + size, "System RAM");

	if (online)
		walk_memory_range(PFN_DOWN(start), PFN_UP(start + size - 1), nullptr,
				  online_memory_block);
	goto out;

error:
	if (new_pgdat && pgdat)
		rollback_node_hotadd(nid, pgdat);
	memblock_remove(start, size);
out:
	mem_hotplug_done();
	return ret;
}
EXPORT_SYMBOL_GPL(add_memory_resource);

int add_memory(int nid, u64 start, u64 size)
{
	struct resource *res;
	int ret;

	res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
	if (!res)
		return -ENOMEM;
	res->name = "System RAM";
	res->start = start;
	res->end = start + size - 1;
	res->flags = RESF_MEM | RESF_SYSTEM_RAM | RESF_BUSY;
	if (request_resource(&iomem_resource, res) < 0) {
		pr_debug("System RAM resource %pR cannot be added\n", res);
		kfree(res);
		return -EEXIST;
	}

	ret = add_memory_resource(nid, res, memhp_auto_online);
	if (ret < 0) {
		release_resource(res);
		kfree(res);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(add_memory);

void remove_memory(int nid, u64 start, u64 size)
{
	int ret;

	BUG_ON(check_hotplug_memory_range(start, size));

	mem_hotplug_begin();
	/* Callers take every block offline first. */
	ret = walk_memory_range(PFN_DOWN(start), PFN_UP(start + size - 1), nullptr,
				check_memblock_offlined_cb);
	if (ret)
		BUG();

	firmware_map_remove(start, start + size, "System RAM");
	memblock_free(start, size);
	memblock_remove(start, size);

	arch_remove_memory(start, size);
	try_offline_node(nid);
	mem_hotplug_done();
}
EXPORT_SYMBOL_GPL(remove_memory);

KOVRA_END_DECLS
