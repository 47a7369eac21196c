/* Host stand-ins for the page allocator's tests: one CPU, the statistics
 * kept straight in the zone counters, the neighbouring services answering
 * as on a machine without cpusets, reclaim or memory cgroups, and a NUMA
 * distance table the tests fill. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/start.h>
#include <kovra/taint.h>
#include <kovra/vmstat.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/stop_machine.h>
#include <kovra/sysctl.h>
#include <cstring>
#include <buddy_env.h>
#include "../../../mm/internal.h"

namespace kovra {

int buddy_host_distance[MAX_NUMNODES][MAX_NUMNODES];
int buddy_host_bad_pages;
const char *buddy_host_last_reason;
int buddy_host_slowpath_calls;
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);

/* Machine state. */
unsigned long page_offset_base;
unsigned long vmemmap_base;
unsigned long phys_base;
unsigned long max_pfn, max_low_pfn, min_low_pfn;
volatile unsigned long jiffies;
struct pglist_data *node_data[MAX_NUMNODES];
struct mem_section *mem_section[NR_SECTION_ROOTS];
enum system_states system_state = SYSTEM_BOOTING;
int nr_cpu_ids = 1;
struct cpumask __cpu_possible_mask = { { 1UL } };
struct cpumask __cpu_online_mask = { { 1UL } };
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];
unsigned long totalram_pages;
static nodemask_t shim_mems_allowed = NODE_MASK_ALL;
nodemask_t *cpuset_current_mems(void)
{
	return &shim_mems_allowed;
}
int node_reclaim_mode;
DEFINE_MUTEX(pm_mutex);

int __node_distance(int from, int to)
{
	return buddy_host_distance[from][to];
}

/* Statistics: straight into the zone's counters. */
void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	zone->vm_stat[item].add(delta);
}
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	zone->vm_stat[item].add(delta);
}
unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	return zone_page_state(zone, item);
}
void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	pgdat->vm_stat[item].add(delta);
}
void __zone_statistics(struct zone *preferred_zone, struct zone *z, gfp_t flags) {}
void vm_events_fold_cpu(int cpu) {}
void cpu_vm_stats_fold(int cpu) {}

/* Node walks. */
struct pglist_data *first_online_pgdat(void)
{
	return NODE_DATA(first_node(node_online_map));
}
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	int nid = next_node(pgdat->node_id, node_online_map);
	return nid == MAX_NUMNODES ? nullptr : NODE_DATA(nid);
}
void mminit_verify_zonelist(void) {}
unsigned long nr_free_pagecache_pages(void)
{
	unsigned long sum = 0;
	struct zone *zone;

	for_each_zone(zone)
		sum += zone->managed_pages;
	return sum;
}
void setup_zone_pageset(struct zone *zone) {}
void setup_pageset(struct per_cpu_pageset *p, unsigned long batch)
{
	*p = {};
	for (auto &l : p->pcp.lists)
		INIT_LIST_HEAD(&l);
	p->pcp.high = (int)(6 * batch);
	p->pcp.batch = batch ? (int)batch : 1;
}

/* No cpusets, no reclaim, no memory cgroups, no huge pages. */
DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);
bool __cpuset_node_allowed(int node, gfp_t gfp_mask) { return true; }
void cpuset_init_current_mems_allowed(void) {}
unsigned int task_flags(struct task_struct *tsk) { return 0; }
bool node_dirty_ok(struct pglist_data *pgdat) { return true; }
int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order) { return -2; }
void lru_add_drain_cpu(int cpu) {}
bool memcg_kmem_enabled(void) { return false; }
int memcg_kmem_charge(struct page *page, gfp_t gfp, int order) { return 0; }
void memcg_kmem_uncharge(struct page *page, int order) {}
void free_huge_page(struct page *page) { free_compound_page(page); }
void free_transhuge_page(struct page *page) { free_compound_page(page); }
void __put_page(struct page *page)
{
	if (PageCompound(page))
		get_compound_page_dtor(page)(page);
	else
		free_hot_cold_page(page, false);
}
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	buddy_host_slowpath_calls++;
	return nullptr;
}
struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, node_zonelist(0, gfp_mask), nullptr);
}
void *kzalloc_node(size_t size, gfp_t flags, int node) { return kzalloc(size, flags); }

/* Debugging, poisoning, sleep, tracing. */
bool __page_poisoning_enabled;
void kernel_poison_pages(struct page *page, int numpages, int enable) {}
void __dump_page(struct page *page, const char *reason)
{
	buddy_host_bad_pages++;
	buddy_host_last_reason = reason;
}
void print_modules(void) {}
void dump_stack(void) {}
void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok) {}
const char *task_comm(struct task_struct *tsk) { return "host"; }
int _cond_resched(void) { return 0; }
bool swsusp_page_is_forbidden(struct page *page) { return false; }
void swsusp_set_page_free(struct page *page) {}
void swsusp_unset_page_free(struct page *page) {}
void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype) {}
void trace_mm_page_free(struct page *page, unsigned int order) {}
void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype) {}
void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype) {}
void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype) {}

/* One CPU: cross-CPU calls and stopping the machine run here. */
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	if (cpumask_test_cpu(0, mask))
		func(info);
}
int stop_machine(int (*fn)(void *), void *data, const struct cpumask *cpus)
{
	return fn(data);
}

/* Nothing else runs: the mutexes only record their state. */
void mutex_lock(struct mutex *lock) { lock->count.set(0); }
void mutex_unlock(struct mutex *lock) { lock->count.set(1); }
int mutex_trylock(struct mutex *lock)
{
	if (lock->count.read() != 1)
		return 0;
	lock->count.set(0);
	return 1;
}

/* Sysctl strings: the buffer is host memory. */
int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	char *data = (char *)table->data;

	if (write) {
		size_t n = *lenp < (size_t)table->maxlen - 1 ? *lenp : (size_t)table->maxlen - 1;

		::memcpy(data, (const void *)buffer, n);
		while (n && data[n - 1] == '\n')
			n--;
		data[n] = '\0';
	} else {
		size_t n = ::strlen(data);

		n = n < *lenp ? n : *lenp;
		::memcpy((void *)buffer, data, n);
		*lenp = n;
	}
	*ppos += *lenp;
	return 0;
}

/* Random node choices are not tested here. */
unsigned int get_random_int(void) { return 0; }

/* Device memory and the sparse model's bookkeeping are not tested here. */
struct vmem_altmap *to_vmem_altmap(unsigned long memmap_start) { return nullptr; }
void memory_present(int nid, unsigned long start, unsigned long end) {}

} // namespace kovra
