/*
 * Swap accounting of the memory controller.
 *
 * Each swap slot holding a page of a group records the group's memory id,
 * which keeps the id (and the group's record) alive until the slot is
 * freed, even after the group's directory is gone.  On the default
 * hierarchy a slot is charged to the group's own swap counter when its
 * page is added to swap; on the legacy hierarchy memory and swap are
 * charged together (memsw) and the page hands its charge to the slot when
 * it leaves memory.
 */
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/page_counter.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/rcupdate.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/cgroup.h>
#include <kovra/init.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include "memcontrol-internal.h"

KOVRA_BEGIN_DECLS

/* The boot choice; accounting only comes into force at start-up, and only
 * with the controller enabled. */
static int really_do_swap_account __initdata;

void mem_cgroup_swap_statistics(struct mem_cgroup *memcg, bool charge)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(memcg->stat)->count[MEM_CGROUP_STAT_SWAP] += charge ? 1 : -1;
	local_irq_restore(flags);
}

int mem_cgroup_try_charge_swap(struct page *page, swp_entry_t entry)
{
	struct mem_cgroup *memcg;
	struct page_counter *counter;
	unsigned short oldid;

	if (!memcg_on_dfl() || !do_swap_account)
		return 0;

	memcg = page->mem_cgroup;
	/* A read-ahead page that was never charged. */
	if (!memcg)
		return 0;

	/* A group removed meanwhile hands the slot to its nearest live
	 * ancestor, whose own swap limit then applies. */
	memcg = mem_cgroup_id_get_online(memcg);
	if (!mem_cgroup_is_root(memcg) && !page_counter_try_charge(&memcg->swap, 1, &counter)) {
		mem_cgroup_id_put(memcg);
		return -ENOMEM;
	}

	oldid = swap_cgroup_record(entry, mem_cgroup_disabled() ? 0 : mem_cgroup_id(memcg));
	WARN_ON_ONCE(oldid);
	mem_cgroup_swap_statistics(memcg, true);
	return 0;
}

/* Called with interrupts disabled under the swap cache's lock. */
void mem_cgroup_swapout(struct page *page, swp_entry_t entry)
{
	struct mem_cgroup *memcg, *swap_memcg;
	unsigned short oldid;

	if (!do_memsw_account())
		return;

	memcg = page->mem_cgroup;
	if (!memcg)
		return;

	swap_memcg = mem_cgroup_id_get_online(memcg);
	oldid = swap_cgroup_record(entry, mem_cgroup_id(swap_memcg));
	WARN_ON_ONCE(oldid);
	mem_cgroup_swap_statistics(swap_memcg, true);

	page->mem_cgroup = nullptr;

	if (!mem_cgroup_is_root(memcg))
		page_counter_uncharge(&memcg->memory, 1);

	/* The slot's memory-plus-swap charge moves to the live ancestor that
	 * now owns the record. */
	if (memcg != swap_memcg) {
		if (!mem_cgroup_is_root(swap_memcg))
			page_counter_charge(&swap_memcg->memsw, 1);
		page_counter_uncharge(&memcg->memsw, 1);
	}

	mem_cgroup_charge_statistics(memcg, page, false, -1);
	memcg_check_events(memcg, page);

	if (!mem_cgroup_is_root(memcg))
		css_put(&memcg->css);
}

void mem_cgroup_uncharge_swap(swp_entry_t entry)
{
	struct mem_cgroup *memcg;
	unsigned short id;

	if (!do_swap_account)
		return;

	id = swap_cgroup_record(entry, 0);
	rcu_read_lock();
	memcg = mem_cgroup_from_id(id);
	if (memcg) {
		if (!mem_cgroup_is_root(memcg)) {
			if (memcg_on_dfl())
				page_counter_uncharge(&memcg->swap, 1);
			else
				page_counter_uncharge(&memcg->memsw, 1);
		}
		mem_cgroup_swap_statistics(memcg, false);
		mem_cgroup_id_put(memcg);
	}
	rcu_read_unlock();
}

long mem_cgroup_get_nr_swap_pages(struct mem_cgroup *memcg)
{
	long nr_swap_pages = get_nr_swap_pages();

	if (!do_swap_account || !memcg_on_dfl())
		return nr_swap_pages;
	for (; memcg && memcg != root_mem_cgroup; memcg = parent_mem_cgroup(memcg)) {
		long left = (long)READ_ONCE(memcg->swap.limit) - (long)page_counter_read(&memcg->swap);

		if (left < nr_swap_pages)
			nr_swap_pages = left;
	}
	return nr_swap_pages;
}

bool mem_cgroup_swap_full(struct page *page)
{
	struct mem_cgroup *memcg;

	if (vm_swap_full())
		return true;
	if (!do_swap_account || !memcg_on_dfl())
		return false;

	memcg = page->mem_cgroup;
	if (!memcg)
		return false;

	/* Half of a group's own swap limit counts as full for it, however
	 * much swap the system has. */
	for (; memcg && memcg != root_mem_cgroup; memcg = parent_mem_cgroup(memcg)) {
		if (page_counter_read(&memcg->swap) * 2 >= READ_ONCE(memcg->swap.limit))
			return true;
	}
	return false;
}

/* The swap files exist only while swap is accounted. */
static struct cftype swap_files[] = {
	{ .name = "swap.current", .flags = CFTYPE_NOT_ON_ROOT, .read_u64 = swap_current_read },
	{ .name = "swap.max", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = swap_max_show,
	  .write = swap_max_write },
	{},
};

static struct cftype memsw_cgroup_files[] = {
	{ .name = "memsw.usage_in_bytes", .private_ = MEMFILE_PRIVATE(_MEMSWAP, RES_USAGE),
	  .read_u64 = mem_cgroup_read_u64 },
	{ .name = "memsw.max_usage_in_bytes", .private_ = MEMFILE_PRIVATE(_MEMSWAP, RES_MAX_USAGE),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "memsw.limit_in_bytes", .private_ = MEMFILE_PRIVATE(_MEMSWAP, RES_LIMIT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_write },
	{ .name = "memsw.failcnt", .private_ = MEMFILE_PRIVATE(_MEMSWAP, RES_FAILCNT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{},
};

static int __init enable_swap_account(char *s)
{
	if (!strcmp(s, "1"))
		really_do_swap_account = 1;
	else if (!strcmp(s, "0"))
		really_do_swap_account = 0;
	return 1;
}
__setup("swapaccount=", enable_swap_account);

static int __init mem_cgroup_swap_init(void)
{
	if (!mem_cgroup_disabled() && really_do_swap_account) {
		do_swap_account = 1;
		if (cgroup_add_dfl_cftypes(&memory_cgrp_subsys, swap_files))
			warn_slowpath_null("mm/memcontrol", 6106);
		if (cgroup_add_legacy_cftypes(&memory_cgrp_subsys, memsw_cgroup_files))
			warn_slowpath_null("mm/memcontrol", 6108);
	}
	return 0;
}
subsys_initcall(mem_cgroup_swap_init);

KOVRA_END_DECLS
