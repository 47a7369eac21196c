/*
 * The page allocator's slow path: what happens when the first attempt at
 * the low watermark failed.  It wakes the reclaim threads, retries with
 * flags derived from the request, lets privileged callers into the
 * reserves and, when the caller may sleep, alternates direct reclaim and
 * direct compaction under a bounded retry policy before the OOM killer is
 * asked.  Allocations that stall or fail are reported.
 */
#include <kovra/kernel.h>
#include <kovra/alloc_slowpath.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include "internal.h"
#include <asm/processor.h>
#include <kovra/meminfo.h>
#include <kovra/delayacct.h>

#ifndef in_serving_softirq
#define in_serving_softirq() 0
#endif

KOVRA_BEGIN_DECLS

/* Retries of reclaim without progress, and of compaction with progress. */
#define MAX_RECLAIM_RETRIES 16
#define MAX_COMPACT_RETRIES 16



static inline bool rt_task_current(void)
{
	return task_prio(current) < 0;
}

/* ---- flags ---- */

unsigned int gfp_to_alloc_flags(gfp_t gfp_mask)
{
	unsigned int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;

	static_assert(__GFP_HIGH == ALLOCF_HIGHPRI);
	alloc_flags |= (gfp_mask & __GFP_HIGH);

	if (gfp_mask & __GFP_ATOMIC) {
		/* Atomic callers may dig deeper, unless told to stay out of
		 * the reserves; they cannot wait for cpuset changes. */
		if (!(gfp_mask & __GFP_NOMEMALLOC))
			alloc_flags |= ALLOCF_DEEPER;
		alloc_flags &= ~ALLOCF_CPUSET;
	} else if (rt_task_current() && !in_interrupt()) {
		alloc_flags |= ALLOCF_DEEPER;
	}
	return alloc_flags;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_NOMEMALLOC)
		return false;
	if (gfp_mask & __GFP_MEMALLOC)
		return true;
	if (in_serving_softirq() && (task_flags(current) & PF_MEMALLOC))
		return true;
	if (!in_interrupt() && ((task_flags(current) & PF_MEMALLOC) ||
				test_tsk_thread_flag(current, TIF_MEMDIE)))
		return true;
	return false;
}

/* ---- the report ---- */

static DEFINE_RATELIMIT_STATE(nopage_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

void warn_alloc(gfp_t gfp_mask, const char *fmt, ...)
{
	unsigned int filter = SHOW_MEM_FILTER_NODES;
	struct va_format vaf;
	va_list args;

	if ((gfp_mask & __GFP_NOWARN) || !___ratelimit(&nopage_rs, "warn_alloc"))
		return;

	/* A task that may use the reserves may use every node's: show them
	 * all.  So do requests from interrupts and those that cannot reclaim,
	 * which have no cpuset context that matters. */
	if (!(gfp_mask & __GFP_NOMEMALLOC))
		if (test_tsk_thread_flag(current, TIF_MEMDIE) ||
		    (task_flags(current) & (PF_MEMALLOC | PF_EXITING)))
			filter &= ~SHOW_MEM_FILTER_NODES;
	if (in_interrupt() || !(gfp_mask & __GFP_DIRECT_RECLAIM))
		filter &= ~SHOW_MEM_FILTER_NODES;

	pr_warn("%s: ", task_comm(current));

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_cont("%pV", &vaf);
	va_end(args);

	pr_cont(", mode:%#x(%pGg)\n", gfp_mask, &gfp_mask);

	dump_stack();
	show_mem(filter);
}

/* ---- helpers of the retry loop ---- */

/* The first zone of every node on the list, within the request's limits. */
static void wake_all_kswapds(unsigned int order, const struct alloc_context *ac)
{
	struct pglist_data *last_pgdat = nullptr;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		if (last_pgdat != zone->zone_pgdat)
			wakeup_kswapd(zone, (int)order, ac->high_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

/*
 * Gives one high-atomic block back to ordinary use when reclaim made
 * progress but the request still fails: the reserve must not starve
 * everybody else.  One block per zone always stays reserved.
 */
static void unreserve_highatomic_pageblock(const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	unsigned long flags;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		if (zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;

		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = list_first_entry_or_null(
				&area->free_list[MIGRATE_HIGHATOMIC], struct page, lru);

			if (!page)
				continue;

			zone->nr_reserved_highatomic -=
				min(pageblock_nr_pages, zone->nr_reserved_highatomic);
			set_pageblock_migratetype(page, ac->migratetype);
			move_freepages_block(zone, page, ac->migratetype);
			spin_unlock_irqrestore(&zone->lock, flags);
			return;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
	}
}

/* Runs fn with PF_MEMALLOC set, so that nested allocations take the
 * reserves instead of recursing into reclaim; the caller's own flag is
 * restored afterwards. */
static unsigned int memalloc_enter(void)
{
	unsigned int had = task_flags(current) & PF_MEMALLOC;

	task_set_flags(current, PF_MEMALLOC);
	return had;
}

static void memalloc_leave(unsigned int had)
{
	if (!had)
		task_clear_flags(current, PF_MEMALLOC);
}

static struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order,
						 unsigned int alloc_flags,
						 const struct alloc_context *ac,
						 enum compact_priority prio,
						 enum compact_result *compact_result)
{
	struct page *page;
	unsigned int had;

	if (!order)
		return nullptr;

	had = memalloc_enter();
	*compact_result = try_to_compact_pages(gfp_mask, order, alloc_flags, ac, prio);
	memalloc_leave(had);

	/* Skipped or deferred: nothing was tried, nothing to count. */
	if (*compact_result <= COMPACT_DEFERRED)
		return nullptr;

	count_vm_event(COMPACTSTALL);

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page) {
		struct zone *zone = page_zone(page);

		zone->compact_blockskip_flush = false;
		compaction_defer_reset(zone, (int)order, true);
		count_vm_event(COMPACTSUCCESS);
		return page;
	}

	count_vm_event(COMPACTFAIL);
	cond_resched();
	return nullptr;
}

static unsigned long __perform_reclaim(gfp_t gfp_mask, unsigned int order,
				       const struct alloc_context *ac)
{
	struct reclaim_state reclaim_state;
	unsigned long progress;
	unsigned int had;

	cond_resched();
	if (cpuset_memory_pressure_enabled)
		__cpuset_memory_pressure_bump();

	had = memalloc_enter();
	reclaim_state.reclaimed_slab = 0;
	task_set_reclaim_state(current, &reclaim_state);

	delayacct_freepages_start();
	progress = try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask);
	delayacct_freepages_end();

	task_set_reclaim_state(current, nullptr);
	memalloc_leave(had);
	cond_resched();
	return progress;
}

static struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order,
						 unsigned int alloc_flags,
						 const struct alloc_context *ac,
						 unsigned long *did_some_progress)
{
	struct page *page;

	*did_some_progress = __perform_reclaim(gfp_mask, order, ac);
	if (!*did_some_progress)
		return nullptr;

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		return page;

	/* Freed pages may sit in a high-atomic block or on other CPUs'
	 * lists: release both and look once more. */
	unreserve_highatomic_pageblock(ac);
	drain_all_pages(nullptr);
	return get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
}

/*
 * Is reclaim worth another round?  Each round without progress assumes a
 * sixteenth less of the reclaimable pages will ever come back; while some
 * zone would still pass its min watermark with what is free plus that
 * estimate, trying again may succeed.
 */
bool should_reclaim_retry(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac,
			  unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops)
{
	struct zoneref *z;
	struct zone *zone;

	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;

	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		return false;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		unsigned long reclaimable = zone_reclaimable_pages(zone);
		unsigned long available = reclaimable;

		available -= DIV_ROUND_UP((unsigned long)*no_progress_loops * available,
					  MAX_RECLAIM_RETRIES);
		available += zone_page_state_snapshot(zone, NR_FREE_PAGES);

		if (__zone_watermark_ok(zone, order, zone->watermark[WMARK_MIN], ac_classzone_idx(ac),
					alloc_flags, (long)available)) {
			/* Pages under writeback come back only when it
			 * finishes: wait for it rather than spin. */
			if (!did_some_progress) {
				unsigned long write_pending =
					zone_page_state_snapshot(zone, NR_ZONE_WRITE_PENDING);

				if (2 * write_pending > reclaimable) {
					congestion_wait(BLK_RW_ASYNC, HZ / 10);
					return true;
				}
			}

			/* A workqueue worker must really sleep, or the pool
			 * would not start another worker to make progress. */
			if (task_flags(current) & PF_WQ_WORKER)
				schedule_timeout_uninterruptible(1);
			else
				cond_resched();
			return true;
		}
	}
	return false;
}

static bool compaction_withdrawn(enum compact_result result)
{
	return result == COMPACT_SKIPPED || result == COMPACT_DEFERRED ||
	       result == COMPACT_CONTENDED || result == COMPACT_PARTIAL_SKIPPED;
}

/*
 * Is compaction worth another round?  Successes count against a limit;
 * when the limit is reached or compaction failed outright, the priority
 * is raised towards full synchronous compaction before giving up.
 */
bool should_compact_retry(struct alloc_context *ac, unsigned int order, unsigned int alloc_flags,
			  enum compact_result compact_result, enum compact_priority *compact_priority,
			  int *compaction_retries)
{
	int max_retries = MAX_COMPACT_RETRIES;
	int min_priority;

	if (!order)
		return false;

	if (compact_result == COMPACT_SUCCESS)
		(*compaction_retries)++;

	if (compact_result == COMPACT_COMPLETE)
		goto check_priority;

	if (compaction_withdrawn(compact_result))
		return compaction_zonelist_suitable(ac, (int)order, (int)alloc_flags);

	if (order > PAGE_ALLOC_COSTLY_ORDER)
		max_retries /= 4;
	if (*compaction_retries <= max_retries)
		return true;

check_priority:
	min_priority = (order > PAGE_ALLOC_COSTLY_ORDER) ? MIN_COMPACT_COSTLY_PRIORITY
							  : MIN_COMPACT_PRIORITY;
	if (*compact_priority > min_priority) {
		*compact_priority = (enum compact_priority)(*compact_priority - 1);
		*compaction_retries = 0;
		return true;
	}
	return false;
}

static struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order,
					  const struct alloc_context *ac,
					  unsigned long *did_some_progress)
{
	struct oom_control oc = { ac->zonelist, ac->nodemask, nullptr, gfp_mask, (int)order };
	struct page *page;

	*did_some_progress = 0;

	/* Someone else is killing: let them, and come back. */
	if (!mutex_trylock(&oom_lock)) {
		*did_some_progress = 1;
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}

	/* A kill that just finished may have freed enough: look at the high
	 * mark, so that one kill does not trigger another. */
	page = get_page_from_freelist(gfp_mask | __GFP_HARDWALL, order,
				      ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (page)
		goto out;

	if (!(gfp_mask & __GFP_NOFAIL)) {
		/* Killing would not help these. */
		if (task_flags(current) & PF_DUMPCORE)
			goto out;
		if (order > PAGE_ALLOC_COSTLY_ORDER)
			goto out;
		if (ac->high_zoneidx < ZONE_NORMAL)
			goto out;
		if (pm_suspended_storage())
			goto out;
		if (gfp_mask & __GFP_THISNODE)
			goto out;
	}

	if (out_of_memory(&oc) || WARN_ON_ONCE(gfp_mask & __GFP_NOFAIL)) {
		*did_some_progress = 1;

		/* A request that must not fail takes the reserve. */
		if (gfp_mask & __GFP_NOFAIL) {
			page = get_page_from_freelist(gfp_mask, order,
						      ALLOCF_NO_WMARK | ALLOCF_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WMARK, ac);
		}
	}
out:
	mutex_unlock(&oom_lock);
	return page;
}

/* ---- the slow path ---- */

struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress = 0;
	enum compact_priority compact_priority;
	enum compact_result compact_result = COMPACT_SKIPPED;
	int compaction_retries;
	int no_progress_loops;
	unsigned long alloc_start = jiffies;
	unsigned long stall_timeout = 10 * HZ;
	unsigned int cpuset_mems_cookie;

	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp_mask & __GFP_NOWARN));
		return nullptr;
	}

	/* Atomic means "cannot sleep": a request that may reclaim is not. */
	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;

retry_cpuset:
	compaction_retries = 0;
	no_progress_loops = 0;
	compact_priority = DEF_COMPACT_PRIORITY;
	cpuset_mems_cookie = read_mems_allowed_begin();

	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->high_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	alloc_flags = gfp_to_alloc_flags(gfp_mask);

	if (gfp_mask & __GFP_KSWAPD_RECLAIM)
		wake_all_kswapds(order, ac);

	/* At the min mark (or below it, for those allowed) before anything
	 * expensive. */
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	/* Costly orders are more likely to need compaction than reclaim:
	 * try the cheap asynchronous kind first. */
	if (can_direct_reclaim && order > PAGE_ALLOC_COSTLY_ORDER &&
	    !gfp_pfmemalloc_allowed(gfp_mask)) {
		page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac,
						    INIT_COMPACT_PRIORITY, &compact_result);
		if (page)
			goto got_pg;

		if (gfp_mask & __GFP_NORETRY) {
			/* Deferred means it failed recently: do not bother
			 * with reclaim either. */
			if (compact_result == COMPACT_DEFERRED)
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	/* Keep the reclaim threads awake while we loop. */
	if (gfp_mask & __GFP_KSWAPD_RECLAIM)
		wake_all_kswapds(order, ac);

	if (gfp_pfmemalloc_allowed(gfp_mask))
		alloc_flags = ALLOCF_NO_WMARK;

	/* Requests not bound by the cpuset, and those taking the reserve,
	 * ignore the memory policy: the local node's list. */
	if (!(alloc_flags & ALLOCF_CPUSET) || (alloc_flags & ALLOCF_NO_WMARK)) {
		ac->zonelist = node_zonelist(numa_node_id(), gfp_mask);
		ac->preferred_zoneref =
			first_zones_zonelist(ac->zonelist, ac->high_zoneidx, ac->nodemask);
	}

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	if (!can_direct_reclaim) {
		WARN_ON_ONCE(gfp_mask & __GFP_NOFAIL);
		goto nopage;
	}

	/* Reclaim itself is allocating: it must not recurse. */
	if (task_flags(current) & PF_MEMALLOC) {
		if (WARN_ON_ONCE(gfp_mask & __GFP_NOFAIL)) {
			cond_resched();
			goto retry;
		}
		goto nopage;
	}

	/* An OOM victim is exiting; it must not wait for memory. */
	if (test_tsk_thread_flag(current, TIF_MEMDIE) && !(gfp_mask & __GFP_NOFAIL))
		goto nopage;

	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;

	page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, compact_priority,
					    &compact_result);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;

	/* Costly orders loop only when asked to. */
	if (order > PAGE_ALLOC_COSTLY_ORDER && !(gfp_mask & __GFP_REPEAT))
		goto nopage;

	if ((long)(jiffies - (alloc_start + stall_timeout)) > 0) {
		warn_alloc(gfp_mask, "page allocation stalls for %ums, order:%u",
			   (unsigned int)((jiffies - alloc_start) * (1000 / HZ)), order);
		stall_timeout += 10 * HZ;
	}

	if (should_reclaim_retry(gfp_mask, order, ac, alloc_flags, did_some_progress > 0,
				 &no_progress_loops))
		goto retry;

	if (did_some_progress > 0 &&
	    should_compact_retry(ac, order, alloc_flags, compact_result, &compact_priority,
				 &compaction_retries))
		goto retry;

	/* A cpuset change may have caused the failure: start over before
	 * killing anything. */
	if (read_mems_allowed_retry(cpuset_mems_cookie))
		goto retry_cpuset;

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;

	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (read_mems_allowed_retry(cpuset_mems_cookie))
		goto retry_cpuset;

	warn_alloc(gfp_mask, "page allocation failure: order:%u", order);
got_pg:
	return page;
}

KOVRA_END_DECLS
