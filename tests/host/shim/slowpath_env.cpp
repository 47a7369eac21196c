/* Host stand-ins for the slow-path tests: one node with a DMA32 and a
 * Normal zone, scripted answers from the free lists, reclaim, compaction
 * and the OOM killer, and a task whose flags tests set; every call is
 * recorded. */
#include "slowpath_env.h"
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/cpuset.h>
#include <kovra/delayacct.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/sched.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include "../../../mm/internal.h"

namespace kovra {

struct slowpath_host_state slowpath_host;
volatile unsigned long jiffies;
struct pglist_data *node_data[MAX_NUMNODES];
nodemask_t node_states[NR_NODE_STATES];
int numa_node;
gfp_t gfp_allowed_mask = __GFP_BITS_MASK;
int page_group_by_mobility_disabled;
DEFINE_MUTEX(oom_lock);
static nodemask_t shim_mems_allowed;
nodemask_t *cpuset_current_mems(void)
{
	return &shim_mems_allowed;
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac)
{
	slowpath_host.attempts.push_back((unsigned int)alloc_flags);
	slowpath_host.attempt_gfp.push_back(gfp_mask);
	if (slowpath_host.freelist)
		return slowpath_host.freelist(gfp_mask, order, (unsigned int)alloc_flags);
	return nullptr;
}

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
			 unsigned int alloc_flags, long free_pages)
{
	return slowpath_host.watermark_ok;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      nodemask_t *nodes)
{
	while (z->zone && (z->zone_idx > (int)highest_zoneidx ||
			   (nodes && !node_isset(z->zone->node, *nodes))))
		z++;
	return z;
}

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	return 0;
}
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);

void set_pageblock_migratetype(struct page *page, int migratetype) {}
int move_freepages_block(struct zone *zone, struct page *page, int migratetype)
{
	slowpath_host.unreserved++;
	return 0;
}
void drain_all_pages(struct zone *zone)
{
	slowpath_host.drains++;
}
int printk_deferred(const char *fmt, ...)
{
	return 0;
}

bool pm_suspended_storage(void)
{
	return (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS);
}

/* Neighbours. */
void wakeup_kswapd(struct zone *zone, int order, int classzone_idx)
{
	slowpath_host.kswapd_wakeups++;
}
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask)
{
	slowpath_host.reclaims++;
	/* Reclaim must run as a reclaimer. */
	if (!(slowpath_host.task_flags & PF_MEMALLOC))
		slowpath_host.reclaim_without_memalloc++;
	return slowpath_host.reclaim_answer;
}
unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return slowpath_host.reclaimable;
}
bool out_of_memory(struct oom_control *oc)
{
	slowpath_host.ooms++;
	return slowpath_host.oom_answer;
}
enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order,
					 unsigned int alloc_flags, const struct alloc_context *ac,
					 enum compact_priority prio)
{
	slowpath_host.compactions++;
	slowpath_host.compact_prios.push_back(prio);
	return slowpath_host.compact_answer;
}
void compaction_defer_reset(struct zone *zone, int order, bool alloc_success) {}
bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	return slowpath_host.compaction_suitable;
}
long congestion_wait(int sync, long timeout)
{
	slowpath_host.congestion_waits++;
	return 0;
}

int mutex_trylock(struct mutex *lock)
{
	return !slowpath_host.oom_locked;
}
void mutex_unlock(struct mutex *lock) {}
void mutex_lock(struct mutex *lock) {}

unsigned int read_mems_allowed_begin(void)
{
	return 0;
}
bool read_mems_allowed_retry(unsigned int seq)
{
	if (slowpath_host.cookie_changes_once) {
		slowpath_host.cookie_changes_once = false;
		return true;
	}
	return false;
}
DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);
int cpuset_memory_pressure_enabled;
void __cpuset_memory_pressure_bump(void) {}

unsigned int task_flags(struct task_struct *tsk)
{
	return slowpath_host.task_flags;
}
void task_set_flags(struct task_struct *tsk, unsigned int flags)
{
	slowpath_host.task_flags |= flags;
}
void task_clear_flags(struct task_struct *tsk, unsigned int flags)
{
	slowpath_host.task_flags &= ~flags;
}
int task_prio(struct task_struct *tsk)
{
	return slowpath_host.prio - MAX_RT_PRIO;
}
void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs) {}
bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return flag == TIF_MEMDIE && slowpath_host.memdie;
}
const char *task_comm(struct task_struct *tsk)
{
	return "tester";
}
long schedule_timeout_uninterruptible(long timeout)
{
	slowpath_host.sleeps++;
	return 0;
}
int _cond_resched(void)
{
	return 0;
}
void dump_stack(void) {}
void show_mem(unsigned int filter)
{
	slowpath_host.shows++;
	slowpath_host.show_filter = filter;
}

/* No task here has a delay-accounting record. */
void delayacct_freepages_start(void) {}
void delayacct_freepages_end(void) {}

} // namespace kovra
