/* What the slow-path host stand-ins record and how tests steer them. */
#ifndef SLOWPATH_ENV_H
#define SLOWPATH_ENV_H

#include <kovra/types.h>
#include <kovra/compaction.h>
#include <functional>
#include <string>
#include <vector>

struct page;

namespace kovra {
struct slowpath_host_state {
	/* One answer per attempt on the free lists, given the flags used. */
	std::function<struct page *(gfp_t, unsigned int order, unsigned int alloc_flags)> freelist;
	std::vector<unsigned int> attempts;	/* alloc_flags of every attempt */
	std::vector<gfp_t> attempt_gfp;
	std::vector<int> compact_prios;
	enum compact_result compact_answer = COMPACT_SKIPPED;
	bool compaction_suitable;
	unsigned long reclaim_answer;
	unsigned long reclaimable;
	int oom_answer;			/* 0 false, 1 true */
	bool oom_locked;
	bool watermark_ok;
	bool cookie_changes_once;
	int kswapd_wakeups, reclaims, compactions, ooms, congestion_waits, drains, shows;
	int sleeps;
	unsigned int task_flags;
	bool memdie;
	int prio = 120;
	unsigned int show_filter;
	int unreserved;
	int reclaim_without_memalloc;
};
extern struct slowpath_host_state slowpath_host;
extern volatile unsigned long jiffies;
} // namespace kovra

#endif
