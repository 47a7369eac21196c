/* Dirty limits and throttling: the vm.dirty_* settings, the writeback
 * domains whose completions share the dirty threshold among devices, the
 * bandwidth and base-rate estimates of each writeback context, and the
 * pauses that keep writers near the set point.  The formulas themselves
 * are in dirty_throttle.cpp. */
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/backing-dev.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include "dirty_throttle.h"

KOVRA_BEGIN_DECLS

int dirty_background_ratio = 10;
unsigned long dirty_background_bytes;
int vm_dirty_ratio = 20;
unsigned long vm_dirty_bytes;
int dirty_writeback_interval = 5 * 100;
EXPORT_SYMBOL_GPL(dirty_writeback_interval);
int dirty_expire_interval = 30 * 100;
int laptop_mode;
EXPORT_SYMBOL(laptop_mode);
int block_dump;

struct wb_domain global_wb_domain;
DEFINE_PER_CPU(int, dirty_throttle_leaks);
DEFINE_PER_CPU(int, bdp_ratelimits);

KOVRA_END_DECLS

namespace {

/* Pages a CPU may dirty before its writers look at the limits. */
long ratelimit_pages = 32;

/* Completion proportions age by half every 3 s. */
constexpr unsigned long VM_COMPLETIONS_PERIOD_LEN = 3 * HZ;

/* One evaluation of a domain's limits for one wb. */
struct dirty_throttle_control {
	struct wb_domain *dom;
	struct dirty_throttle_control *gdtc;	/* cgroup domains only */
	struct bdi_writeback *wb;
	struct fprop_local_percpu *wb_completions;
	unsigned long avail;
	unsigned long dirty;
	unsigned long thresh;
	unsigned long bg_thresh;
	unsigned long wb_dirty;
	unsigned long wb_thresh;
	unsigned long wb_bg_thresh;
	unsigned long pos_ratio;
};

void gdtc_init(struct dirty_throttle_control *dtc, struct bdi_writeback *wb)
{
	*dtc = {};
	dtc->dom = &global_wb_domain;
	dtc->wb = wb;
	dtc->wb_completions = wb ? &wb->completions : nullptr;
}

struct dirty_settings current_dirty_settings(void)
{
	return { READ_ONCE(vm_dirty_ratio), READ_ONCE(vm_dirty_bytes),
		 READ_ONCE(dirty_background_ratio), READ_ONCE(dirty_background_bytes) };
}

/* Writers on behalf of others, and real-time tasks, get more room. */
bool dirty_boosted(void)
{
	return (current->flags & PF_LESS_THROTTLE) || current->prio < MAX_RT_PRIO;
}

unsigned long global_dirtyable_memory(void)
{
	unsigned long x = global_page_state(NR_FREE_PAGES);

	x -= min(x, totalreserve_pages);
	x += global_node_page_state(NR_INACTIVE_FILE);
	x += global_node_page_state(NR_ACTIVE_FILE);
	return x + 1;	/* never 0: it divides */
}

unsigned long node_dirtyable_memory(struct pglist_data *pgdat)
{
	unsigned long nr_pages = 0;

	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = pgdat->node_zones + z;

		if (!populated_zone(zone))
			continue;
		nr_pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	nr_pages -= min(nr_pages, pgdat->totalreserve_pages);
	nr_pages += node_page_state(pgdat, NR_INACTIVE_FILE);
	nr_pages += node_page_state(pgdat, NR_ACTIVE_FILE);
	return nr_pages;
}

void domain_dirty_limits(struct dirty_throttle_control *dtc)
{
	struct dirty_settings s = current_dirty_settings();

	dirty_thresholds(&s, dtc->avail, dtc->gdtc ? dtc->gdtc->avail : 0, dirty_boosted(),
			 global_wb_domain.dirty_limit, &dtc->thresh, &dtc->bg_thresh);
}

/* A wb's share of a threshold by its recent writeout completions. */
unsigned long __wb_calc_thresh(struct dirty_throttle_control *dtc)
{
	struct wb_domain *dom = dtc->dom;
	struct bdi_writeback *wb = dtc->wb;
	struct backing_dev_info *bdi = wb->bdi;
	unsigned long thresh = dtc->thresh;
	unsigned long numerator, denominator, wb_thresh;
	unsigned long min_ratio = bdi->min_ratio, max_ratio = bdi->max_ratio;
	unsigned long this_bw = wb->avg_write_bandwidth;
	unsigned long tot_bw = (unsigned long)bdi->tot_write_bandwidth.read();

	fprop_fraction_percpu(&dom->completions, dtc->wb_completions, &numerator, &denominator);

	wb_thresh = (thresh * (100 - bdi_min_ratio)) / 100;
	wb_thresh = (unsigned long)((u64)wb_thresh * numerator / (u32)(denominator ? denominator : 1));

	/* Several active wbs of one device split its ratios by bandwidth. */
	if (this_bw < tot_bw) {
		if (min_ratio)
			min_ratio = (unsigned long)((u64)min_ratio * this_bw / (u32)tot_bw);
		if (max_ratio < 100)
			max_ratio = (unsigned long)((u64)max_ratio * this_bw / (u32)tot_bw);
	}
	wb_thresh += (thresh * min_ratio) / 100;
	if (wb_thresh > (thresh * max_ratio) / 100)
		wb_thresh = thresh * max_ratio / 100;
	return wb_thresh;
}

/* The error bound of a quick read of a wb counter. */
unsigned long wb_stat_error(void)
{
	return (unsigned long)nr_cpu_ids * (8 * (1 + (unsigned long)(63 - __builtin_clzl((unsigned long)nr_cpu_ids))));
}

void wb_dirty_limits(struct dirty_throttle_control *dtc)
{
	struct bdi_writeback *wb = dtc->wb;

	dtc->wb_thresh = __wb_calc_thresh(dtc);
	dtc->wb_bg_thresh = dtc->thresh ?
		(unsigned long)((u64)dtc->wb_thresh * dtc->bg_thresh / (u32)dtc->thresh) : 0;

	/* A small share makes the per-CPU error matter: sum exactly then. */
	if (dtc->wb_thresh < 2 * wb_stat_error()) {
		dtc->wb_dirty = (unsigned long)(percpu_counter_sum_positive(&wb->stat[WB_RECLAIMABLE]) +
						percpu_counter_sum_positive(&wb->stat[WB_WRITEBACK]));
	} else {
		dtc->wb_dirty = (unsigned long)(wb_stat(wb, WB_RECLAIMABLE) + wb_stat(wb, WB_WRITEBACK));
	}
}

unsigned long hard_dirty_limit(struct wb_domain *dom, unsigned long thresh)
{
	return max(thresh, dom->dirty_limit);
}

void wb_position_ratio(struct dirty_throttle_control *dtc)
{
	struct dirty_position p = {
		dtc->thresh, dtc->bg_thresh, dtc->dirty, hard_dirty_limit(dtc->dom, dtc->thresh),
		dtc->wb_thresh, dtc->wb_bg_thresh, dtc->wb_dirty, dtc->wb->avg_write_bandwidth,
		(dtc->wb->bdi->capabilities & BDI_CAP_STRICT_LIMIT) != 0,
	};

	dtc->pos_ratio = dirty_position_ratio(&p);
}

unsigned long wp_next_time(unsigned long cur_time)
{
	cur_time += VM_COMPLETIONS_PERIOD_LEN;
	return cur_time ? cur_time : 1;
}

void wb_domain_writeout_inc(struct wb_domain *dom, struct fprop_local_percpu *completions,
			    unsigned int max_prop_frac)
{
	__fprop_inc_percpu_max(&dom->completions, completions, (int)max_prop_frac);
	/* The first completion after aging stopped starts it again. */
	if (unlikely(!dom->period_time)) {
		dom->period_time = wp_next_time(jiffies);
		mod_timer(&dom->period_timer, dom->period_time);
	}
}

void writeout_period(unsigned long t)
{
	struct wb_domain *dom = (struct wb_domain *)t;
	int miss_periods = (int)((jiffies - dom->period_time) / VM_COMPLETIONS_PERIOD_LEN);

	if (fprop_new_period(&dom->completions, miss_periods + 1)) {
		dom->period_time = wp_next_time(dom->period_time +
						(unsigned long)miss_periods * VM_COMPLETIONS_PERIOD_LEN);
		mod_timer(&dom->period_timer, dom->period_time);
	} else {
		/* Everything decayed: stop until the next completion. */
		dom->period_time = 0;
	}
}

void update_dirty_limit(struct dirty_throttle_control *dtc)
{
	struct wb_domain *dom = dtc->dom;
	unsigned long thresh = dtc->thresh;
	unsigned long limit = dom->dirty_limit;

	/* Follow the threshold up at once; down only slowly, and never
	 * below the pages already dirty. */
	if (limit < thresh) {
		limit = thresh;
		goto update;
	}
	thresh = max(thresh, dtc->dirty);
	if (limit > thresh) {
		limit -= (limit - thresh) >> 5;
		goto update;
	}
	return;
update:
	dom->dirty_limit = limit;
}

void domain_update_bandwidth(struct dirty_throttle_control *dtc, unsigned long now)
{
	struct wb_domain *dom = dtc->dom;

	if (time_before(now, dom->dirty_limit_tstamp + BANDWIDTH_INTERVAL))
		return;
	spin_lock(&dom->lock);
	if (time_after_eq(now, dom->dirty_limit_tstamp + BANDWIDTH_INTERVAL)) {
		update_dirty_limit(dtc);
		dom->dirty_limit_tstamp = now;
	}
	spin_unlock(&dom->lock);
}

void wb_update_dirty_ratelimit(struct dirty_throttle_control *dtc, unsigned long dirtied,
			       unsigned long elapsed)
{
	struct bdi_writeback *wb = dtc->wb;
	unsigned long dirty = dtc->dirty;
	unsigned long freerun = dirty_freerun_ceiling(dtc->thresh, dtc->bg_thresh);
	unsigned long limit = hard_dirty_limit(dtc->dom, dtc->thresh);
	unsigned long setpoint = (freerun + limit) / 2;
	unsigned long dirty_rate = (dirtied - wb->dirtied_stamp) * HZ / elapsed;
	unsigned long balanced;

	if (wb->bdi->capabilities & BDI_CAP_STRICT_LIMIT) {
		dirty = dtc->wb_dirty;
		if (dtc->wb_dirty < 8)
			setpoint = dtc->wb_dirty + 1;
		else
			setpoint = (dtc->wb_thresh + dtc->wb_bg_thresh) / 2;
	}
	wb->dirty_ratelimit = dirty_ratelimit_update(wb->dirty_ratelimit, dtc->pos_ratio,
						     wb->avg_write_bandwidth, dirty_rate, dirty,
						     setpoint, wb->balanced_dirty_ratelimit, &balanced);
	wb->balanced_dirty_ratelimit = balanced;
}

void wb_update_write_bandwidth(struct bdi_writeback *wb, unsigned long elapsed,
			       unsigned long written)
{
	unsigned long avg = wb->avg_write_bandwidth;
	unsigned long bw = write_bandwidth_update(written - min(written, wb->written_stamp), elapsed,
						  wb->write_bandwidth, &avg);

	if (test_bit(WB_has_dirty_io, &wb->state)) {
		long total = wb->bdi->tot_write_bandwidth.add_return(
			(long)avg - (long)wb->avg_write_bandwidth);

		WARN_ON_ONCE(total <= 0);
	}
	wb->write_bandwidth = bw;
	wb->avg_write_bandwidth = avg;
}

void __wb_update_bandwidth(struct dirty_throttle_control *gdtc, unsigned long start_time,
			   bool update_ratelimit)
{
	struct bdi_writeback *wb = gdtc->wb;
	unsigned long now = jiffies;
	unsigned long elapsed = now - wb->bw_time_stamp;
	unsigned long dirtied, written;

	if (elapsed < BANDWIDTH_INTERVAL)
		return;

	dirtied = (unsigned long)percpu_counter_read(&wb->stat[WB_DIRTIED]);
	written = (unsigned long)percpu_counter_read(&wb->stat[WB_WRITTEN]);

	/* An idle device between two flusher runs must not look slow. */
	if (elapsed > HZ && time_before(wb->bw_time_stamp, start_time))
		goto snapshot;

	if (update_ratelimit) {
		domain_update_bandwidth(gdtc, now);
		wb_update_dirty_ratelimit(gdtc, dirtied, elapsed);
	}
	wb_update_write_bandwidth(wb, elapsed, written);
snapshot:
	wb->dirtied_stamp = dirtied;
	wb->written_stamp = written;
	wb->bw_time_stamp = now;
}

/* Throttles the task that dirtied pages_dirtied pages of wb: sleeps in
 * steps of at most 200 ms until the rate of its wb is met. */
void balance_dirty_pages(struct address_space *mapping, struct bdi_writeback *wb,
			 unsigned long pages_dirtied)
{
	struct dirty_throttle_control gdtc;
	struct dirty_throttle_control *sdtc;
	unsigned long nr_reclaimable;
	long period, pause, max_pause, min_pause;
	bool dirty_exceeded = false;
	unsigned long task_ratelimit, dirty_ratelimit;
	struct backing_dev_info *bdi = wb->bdi;
	bool strictlimit = bdi->capabilities & BDI_CAP_STRICT_LIMIT;
	unsigned long start_time = jiffies;

	gdtc_init(&gdtc, wb);
	for (;;) {
		unsigned long now = jiffies;
		unsigned long dirty, thresh, bg_thresh;
		int nr_dirtied_pause;

		nr_reclaimable = global_node_page_state(NR_FILE_DIRTY) +
				 global_node_page_state(NR_UNSTABLE_NFS);
		gdtc.avail = global_dirtyable_memory();
		gdtc.dirty = nr_reclaimable + global_node_page_state(NR_WRITEBACK);
		domain_dirty_limits(&gdtc);

		if (unlikely(strictlimit)) {
			wb_dirty_limits(&gdtc);
			dirty = gdtc.wb_dirty;
			thresh = gdtc.wb_thresh;
			bg_thresh = gdtc.wb_bg_thresh;
		} else {
			dirty = gdtc.dirty;
			thresh = gdtc.thresh;
			bg_thresh = gdtc.bg_thresh;
		}

		/* Below the free-run ceiling: no pause, and the next check
		 * comes after about the square root of the distance. */
		if (dirty <= dirty_freerun_ceiling(thresh, bg_thresh)) {
			current->dirty_paused_when = now;
			current->nr_dirtied = 0;
			current->nr_dirtied_pause = (int)dirty_poll_interval(dirty, thresh);
			break;
		}

		if (unlikely(!test_bit(WB_writeback_running, &wb->state)))
			wb_start_background_writeback(wb);

		if (!strictlimit)
			wb_dirty_limits(&gdtc);
		dirty_exceeded = (gdtc.wb_dirty > gdtc.wb_thresh) &&
				 ((gdtc.dirty > gdtc.thresh) || strictlimit);
		wb_position_ratio(&gdtc);
		sdtc = &gdtc;

		if (dirty_exceeded && !wb->dirty_exceeded)
			wb->dirty_exceeded = 1;

		if (time_after(jiffies, wb->bw_time_stamp + BANDWIDTH_INTERVAL)) {
			spin_lock(&wb->list_lock);
			__wb_update_bandwidth(&gdtc, start_time, true);
			spin_unlock(&wb->list_lock);
		}

		dirty_ratelimit = wb->dirty_ratelimit;
		task_ratelimit = (unsigned long)(((u64)dirty_ratelimit * sdtc->pos_ratio) >>
						 RATELIMIT_CALC_SHIFT);
		max_pause = wb_max_pause(wb->avg_write_bandwidth, sdtc->wb_dirty);
		min_pause = wb_min_pause(wb->avg_write_bandwidth, dirty_ratelimit, max_pause,
					 task_ratelimit, &nr_dirtied_pause);

		if (unlikely(task_ratelimit == 0)) {
			period = max_pause;
			pause = max_pause;
			goto pause;
		}
		period = (long)(HZ * pages_dirtied / task_ratelimit);
		pause = period;
		if (current->dirty_paused_when)
			pause -= (long)(now - current->dirty_paused_when);
		/* Too short to sleep: carry the debt, or forget it after a
		 * long think time. */
		if (pause < min_pause) {
			if (pause < -HZ) {
				current->dirty_paused_when = now;
				current->nr_dirtied = 0;
			} else if (period) {
				current->dirty_paused_when += (unsigned long)period;
				current->nr_dirtied = 0;
			} else if (current->nr_dirtied_pause <= (int)pages_dirtied) {
				current->nr_dirtied_pause += (int)pages_dirtied;
			}
			break;
		}
		if (unlikely(pause > max_pause)) {
			now += (unsigned long)min(pause - max_pause, max_pause);
			pause = max_pause;
		}
pause:
		__set_current_state(TASK_KILLABLE);
		io_schedule_timeout(pause);

		current->dirty_paused_when = now + (unsigned long)pause;
		current->nr_dirtied = 0;
		current->nr_dirtied_pause = nr_dirtied_pause;

		if (task_ratelimit)
			break;
		/* At the limit with nearly nothing of its own dirty, a wb has
		 * nothing to wait for. */
		if (sdtc->wb_dirty <= wb_stat_error())
			break;
		if (fatal_signal_pending(current))
			break;
	}

	if (!dirty_exceeded && wb->dirty_exceeded)
		wb->dirty_exceeded = 0;

	if (test_bit(WB_writeback_running, &wb->state) || laptop_mode)
		return;
	if (nr_reclaimable > gdtc.bg_thresh)
		wb_start_background_writeback(wb);
}

int page_writeback_cpu_online(unsigned int cpu)
{
	writeback_set_ratelimit();
	return 0;
}

} // namespace

KOVRA_BEGIN_DECLS

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, nullptr);
	gdtc.avail = global_dirtyable_memory();
	domain_dirty_limits(&gdtc);
	*pbackground = gdtc.bg_thresh;
	*pdirty = gdtc.thresh;
}
EXPORT_SYMBOL(global_dirty_limits);

unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, wb);
	gdtc.thresh = thresh;
	return __wb_calc_thresh(&gdtc);
}

bool node_dirty_ok(struct pglist_data *pgdat)
{
	struct dirty_settings s = current_dirty_settings();
	unsigned long limit = node_dirty_limit_for(&s, node_dirtyable_memory(pgdat),
						   global_dirtyable_memory(), dirty_boosted());
	unsigned long nr_pages = node_page_state(pgdat, NR_FILE_DIRTY) +
				 node_page_state(pgdat, NR_UNSTABLE_NFS) +
				 node_page_state(pgdat, NR_WRITEBACK);

	return nr_pages <= limit;
}

bool wb_over_bg_thresh(struct bdi_writeback *wb)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, wb);
	gdtc.avail = global_dirtyable_memory();
	gdtc.dirty = global_node_page_state(NR_FILE_DIRTY) + global_node_page_state(NR_UNSTABLE_NFS);
	domain_dirty_limits(&gdtc);
	if (gdtc.dirty > gdtc.bg_thresh)
		return true;
	return (unsigned long)wb_stat(wb, WB_RECLAIMABLE) > wb_calc_thresh(wb, gdtc.bg_thresh);
}

void wb_update_bandwidth(struct bdi_writeback *wb, unsigned long start_time)
{
	struct dirty_throttle_control gdtc;

	gdtc_init(&gdtc, wb);
	__wb_update_bandwidth(&gdtc, start_time, false);
}

void __wb_writeout_inc(struct bdi_writeback *wb)
{
	percpu_counter_inc(&wb->stat[WB_WRITTEN]);
	wb_domain_writeout_inc(&global_wb_domain, &wb->completions, wb->bdi->max_prop_frac);
}

void wb_writeout_inc(struct bdi_writeback *wb)
{
	unsigned long flags;

	local_irq_save(flags);
	__wb_writeout_inc(wb);
	local_irq_restore(flags);
}
EXPORT_SYMBOL_GPL(wb_writeout_inc);

int wb_domain_init(struct wb_domain *dom, gfp_t gfp)
{
	memset(dom, 0, sizeof(*dom));
	spin_lock_init(&dom->lock);
	init_timer_flags(&dom->period_timer, TIMER_FLAG_DEFERRABLE);
	dom->period_timer.function = writeout_period;
	dom->period_timer.data = (unsigned long)dom;
	dom->dirty_limit_tstamp = jiffies;
	return fprop_global_init(&dom->completions, gfp);
}

void wb_domain_exit(struct wb_domain *dom)
{
	del_timer_sync(&dom->period_timer);
	fprop_global_destroy(&dom->completions);
}

void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
	struct inode *inode = mapping->host;
	struct backing_dev_info *bdi = inode_to_bdi(inode);
	struct bdi_writeback *wb = &bdi->wb;
	int ratelimit;

	if (!bdi_cap_account_dirty(bdi))
		return;

	ratelimit = current->nr_dirtied_pause;
	if (wb->dirty_exceeded)
		ratelimit = min(ratelimit, 8);

	preempt_disable();
	/* A CPU whose writers together dirtied ratelimit_pages checks now,
	 * even if each of them stayed below its own interval. */
	if (unlikely(current->nr_dirtied >= ratelimit))
		this_cpu_write(bdp_ratelimits, 0);
	else if (unlikely(this_cpu_read(bdp_ratelimits) >= ratelimit_pages)) {
		this_cpu_write(bdp_ratelimits, 0);
		ratelimit = 0;
	}
	/* Pages dirtied by tasks that exited before their check count for
	 * the next writer. */
	{
		int leaks = this_cpu_read(dirty_throttle_leaks);

		if (leaks > 0 && current->nr_dirtied < ratelimit) {
			int nr = min(leaks, ratelimit - current->nr_dirtied);

			this_cpu_write(dirty_throttle_leaks, leaks - nr);
			current->nr_dirtied += nr;
		}
	}
	preempt_enable();

	if (unlikely(current->nr_dirtied >= ratelimit))
		balance_dirty_pages(mapping, wb, (unsigned long)current->nr_dirtied);
}
EXPORT_SYMBOL(balance_dirty_pages_ratelimited);

void writeback_set_ratelimit(void)
{
	unsigned long background_thresh, dirty_thresh;

	global_dirty_limits(&background_thresh, &dirty_thresh);
	global_wb_domain.dirty_limit = dirty_thresh;
	ratelimit_pages = ratelimit_pages_for(dirty_thresh, num_online_cpus());
}

int dirty_background_ratio_handler(struct ctl_table *table, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

int dirty_background_bytes_handler(struct ctl_table *table, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

int dirty_ratio_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	int old_ratio = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write && vm_dirty_ratio != old_ratio) {
		writeback_set_ratelimit();
		vm_dirty_bytes = 0;
	}
	return ret;
}

int dirty_bytes_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	unsigned long old_bytes = vm_dirty_bytes;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write && vm_dirty_bytes != old_bytes) {
		writeback_set_ratelimit();
		vm_dirty_ratio = 0;
	}
	return ret;
}

int dirty_writeback_centisecs_handler(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

void laptop_io_completion(struct backing_dev_info *bdi)
{
	mod_timer(&bdi->laptop_mode_wb_timer, jiffies + (unsigned long)laptop_mode);
}

/* After a sync nothing is left for the laptop-mode timers to write. */
void laptop_sync_completion(void)
{
	struct backing_dev_info *bdi;

	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list)
		del_timer(&bdi->laptop_mode_wb_timer);
	rcu_read_unlock();
}

void __init page_writeback_init(void)
{
	BUG_ON(wb_domain_init(&global_wb_domain, GFP_KERNEL));

	cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "mm/writeback:online", page_writeback_cpu_online,
			  nullptr);
	cpuhp_setup_state(CPUHP_MM_WRITEBACK_DEAD, "mm/writeback:dead", nullptr,
			  page_writeback_cpu_online);
}

KOVRA_END_DECLS
