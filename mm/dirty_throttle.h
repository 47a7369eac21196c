/* The arithmetic of the dirty throttle: thresholds from the settings, the
 * position ratio around the set point, the bandwidth and base-rate
 * estimates and the pause lengths.  Inputs are plain numbers, so that the
 * formulas hold without the counters behind them. */
#ifndef KOVRA_MM_DIRTY_THROTTLE_H
#define KOVRA_MM_DIRTY_THROTTLE_H

#include <kovra/types.h>

/* Interval between bandwidth and limit updates, and the longest pause. */
#define BANDWIDTH_INTERVAL	50UL	/* jiffies: 200 ms */
#define MAX_PAUSE		50L	/* jiffies: 200 ms */
#define DIRTY_POLL_THRESH	32
#define RATELIMIT_CALC_SHIFT	10

/* The vm.dirty_* settings a threshold is computed from. */
struct dirty_settings {
	int dirty_ratio;			/* percent */
	unsigned long dirty_bytes;		/* takes precedence when nonzero */
	int background_ratio;
	unsigned long background_bytes;
};

/* What the position ratio is computed from, in pages (bandwidth in pages
 * per second). */
struct dirty_position {
	unsigned long thresh, bg_thresh, dirty, limit;
	unsigned long wb_thresh, wb_bg_thresh, wb_dirty;
	unsigned long avg_write_bandwidth;
	bool strictlimit;
};

KOVRA_BEGIN_DECLS
/* Thresholds of a domain with avail dirtyable pages.  gavail: the global
 * domain's avail when this is a cgroup domain (byte settings become
 * ratios of it), else 0.  boost: a less-throttled or real-time task, which
 * gets t + t/4 + dirty_limit/32. */
void dirty_thresholds(const struct dirty_settings *s, unsigned long avail, unsigned long gavail,
		      bool boost, unsigned long dirty_limit, unsigned long *pthresh,
		      unsigned long *pbg_thresh);
/* (thresh + bg_thresh) / 2: below it writers run free. */
static inline unsigned long dirty_freerun_ceiling(unsigned long thresh, unsigned long bg_thresh)
{
	return (thresh + bg_thresh) / 2;
}
/* The cubic curve: 2048 at freerun, 1024 at the set point, 0 at limit. */
long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit);
/* The position ratio, in units of 1/1024. */
unsigned long dirty_position_ratio(const struct dirty_position *p);
/* Pages between throttle checks of a free-running task. */
unsigned long dirty_poll_interval(unsigned long dirty, unsigned long thresh);
/* The longest pause for a wb with wb_dirty pages at bw pages/s. */
long wb_max_pause(unsigned long avg_write_bandwidth, unsigned long wb_dirty);
/* The shortest pause worth sleeping, and the pages until the next check. */
long wb_min_pause(unsigned long avg_write_bandwidth, unsigned long dirty_ratelimit,
		  long max_pause, unsigned long task_ratelimit, int *nr_dirtied_pause);
/* The new write bandwidth estimate after elapsed jiffies in which written
 * pages completed; *avg is the smoothed one, updated in place. */
unsigned long write_bandwidth_update(unsigned long written, unsigned long elapsed,
				     unsigned long write_bandwidth, unsigned long *avg);
/* The base rate moved towards the balanced rate; *balanced gets the new
 * balanced estimate.  prev_balanced: the wb's previous one. */
unsigned long dirty_ratelimit_update(unsigned long rate, unsigned long pos_ratio,
				     unsigned long write_bw, unsigned long dirty_rate,
				     unsigned long dirty, unsigned long setpoint,
				     unsigned long prev_balanced, unsigned long *balanced);
/* Pages a CPU may dirty between checks: thresh / (cpus x 32), at least 16. */
long ratelimit_pages_for(unsigned long dirty_thresh, unsigned int online_cpus);
/* A node's share of the dirty limit. */
unsigned long node_dirty_limit_for(const struct dirty_settings *s, unsigned long node_avail,
				   unsigned long global_avail, bool boost);
KOVRA_END_DECLS

#endif
