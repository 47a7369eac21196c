/* The arithmetic of the dirty throttle, kept apart from the counters and
 * locks that feed it.  Ratios are in parts per 4096 (thresholds) or 1024
 * (the position ratio); times are jiffies at 250 per second. */
#include "dirty_throttle.h"

namespace {

constexpr unsigned long DT_HZ = 250;

constexpr int ilog2_ul(unsigned long v)
{
	return v ? 63 - __builtin_clzl(v) : 0;
}

constexpr unsigned long div_round_up(unsigned long n, unsigned long d)
{
	return (n + d - 1) / d;
}

template <typename T>
constexpr T min_t2(T a, T b)
{
	return a < b ? a : b;
}

template <typename T>
constexpr T max_t2(T a, T b)
{
	return a > b ? a : b;
}

} // namespace

KOVRA_BEGIN_DECLS

void dirty_thresholds(const struct dirty_settings *s, unsigned long avail, unsigned long gavail,
		      bool boost, unsigned long dirty_limit, unsigned long *pthresh,
		      unsigned long *pbg_thresh)
{
	unsigned long bytes = s->dirty_bytes;
	unsigned long bg_bytes = s->background_bytes;
	/* Percentages as parts per 4096, for the precision of the byte
	 * forms below. */
	unsigned long ratio = (unsigned long)s->dirty_ratio * 4096 / 100;
	unsigned long bg_ratio = (unsigned long)s->background_ratio * 4096 / 100;
	unsigned long thresh, bg_thresh;

	/* A cgroup domain turns the byte settings into its share of the
	 * global dirtyable memory. */
	if (gavail) {
		if (bytes)
			ratio = min_t2(div_round_up(bytes, gavail), 4096UL);
		if (bg_bytes)
			bg_ratio = min_t2(div_round_up(bg_bytes, gavail), 4096UL);
		bytes = bg_bytes = 0;
	}

	if (bytes)
		thresh = div_round_up(bytes, 4096);
	else
		thresh = ratio * avail / 4096;
	if (bg_bytes)
		bg_thresh = div_round_up(bg_bytes, 4096);
	else
		bg_thresh = bg_ratio * avail / 4096;

	if (bg_thresh >= thresh)
		bg_thresh = thresh / 2;
	if (boost) {
		bg_thresh += bg_thresh / 4 + dirty_limit / 32;
		thresh += thresh / 4 + dirty_limit / 32;
	}
	*pthresh = thresh;
	*pbg_thresh = bg_thresh;
}

long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit)
{
	long long pos_ratio;
	long long x;

	x = ((long long)setpoint - (long long)dirty) * (1LL << RATELIMIT_CALC_SHIFT) /
	    (long long)((limit - setpoint) | 1);
	pos_ratio = x;
	pos_ratio = (pos_ratio * x) >> RATELIMIT_CALC_SHIFT;
	pos_ratio = (pos_ratio * x) >> RATELIMIT_CALC_SHIFT;
	pos_ratio += 1LL << RATELIMIT_CALC_SHIFT;
	if (pos_ratio < 0)
		pos_ratio = 0;
	if (pos_ratio > 2LL << RATELIMIT_CALC_SHIFT)
		pos_ratio = 2LL << RATELIMIT_CALC_SHIFT;
	return pos_ratio;
}

unsigned long dirty_position_ratio(const struct dirty_position *p)
{
	unsigned long freerun = dirty_freerun_ceiling(p->thresh, p->bg_thresh);
	unsigned long limit = p->limit;
	unsigned long setpoint, wb_thresh, x_intercept, span, wb_setpoint, k, half;
	unsigned long pos_ratio;

	if (p->dirty >= limit)
		return 0;

	setpoint = (freerun + limit) / 2;
	pos_ratio = (unsigned long)pos_ratio_polynom(setpoint, p->dirty, limit);

	if (p->strictlimit) {
		unsigned long wb_setpoint_s;

		/* A device with almost nothing dirty of its own must not be
		 * held back by its tiny share. */
		if (p->wb_dirty < 8)
			return min_t2(pos_ratio * 2, 2UL << RATELIMIT_CALC_SHIFT);
		if (p->wb_dirty >= p->wb_thresh)
			return 0;
		wb_setpoint_s = (p->wb_thresh + p->wb_bg_thresh) / 2;
		if (wb_setpoint_s == 0 || wb_setpoint_s == p->wb_thresh)
			return 0;
		return min_t2(pos_ratio, (unsigned long)pos_ratio_polynom(wb_setpoint_s, p->wb_dirty,
									   p->wb_thresh));
	}

	/* The wb's control line: its set point scaled by its share of the
	 * threshold, falling to 0 at x_intercept. */
	wb_thresh = min_t2(p->wb_thresh, p->thresh);
	wb_thresh = max_t2(wb_thresh, (limit - p->dirty) / 8);
	k = (unsigned long)(((u64)wb_thresh << 16) / (u32)(p->thresh | 1));
	wb_setpoint = (unsigned long)(((u64)setpoint * k) >> 16);
	span = (unsigned long)(((u64)(p->thresh - wb_thresh + 8 * p->avg_write_bandwidth) * k) >> 16);
	x_intercept = wb_setpoint + span;

	if (p->wb_dirty < x_intercept - span / 4)
		pos_ratio = (unsigned long)((u64)pos_ratio * (x_intercept - p->wb_dirty) / (span | 1));
	else
		pos_ratio /= 4;

	/* The reserve area: a wb far below its share is pushed up. */
	half = wb_thresh / 2;
	if (p->wb_dirty < half) {
		if (p->wb_dirty > wb_thresh / 16)
			pos_ratio = (unsigned long)((u64)pos_ratio * half / (u32)p->wb_dirty);
		else
			pos_ratio *= 8;
	}
	return pos_ratio;
}

unsigned long dirty_poll_interval(unsigned long dirty, unsigned long thresh)
{
	if (thresh > dirty)
		return 1UL << (ilog2_ul(thresh - dirty) >> 1);
	return 1;
}

long wb_max_pause(unsigned long avg_write_bandwidth, unsigned long wb_dirty)
{
	unsigned long t = wb_dirty / (1 + avg_write_bandwidth / 32);

	t++;
	return (long)min_t2(t, (unsigned long)MAX_PAUSE);
}

long wb_min_pause(unsigned long avg_write_bandwidth, unsigned long dirty_ratelimit,
		  long max_pause, unsigned long task_ratelimit, int *nr_dirtied_pause)
{
	long hi = ilog2_ul(avg_write_bandwidth);
	long lo = ilog2_ul(dirty_ratelimit);
	long t = 2;
	long pages;

	/* A wb dirtied much slower than it writes can afford longer
	 * pauses. */
	if (hi > lo)
		t += (hi - lo) * (long)(10 * DT_HZ) / 1024;
	t = min_t2(t, 1 + max_pause / 2);
	pages = (long)dirty_ratelimit * t / 256;

	if (pages < DIRTY_POLL_THRESH) {
		t = max_pause;
		pages = (long)dirty_ratelimit * t / 256;
		if (pages > DIRTY_POLL_THRESH) {
			pages = DIRTY_POLL_THRESH;
			t = (long)(DT_HZ * DIRTY_POLL_THRESH / (dirty_ratelimit | 1));
		}
	}
	if ((long)DT_HZ * pages / (long)(task_ratelimit + 1) > max_pause) {
		t = max_pause;
		pages = (long)task_ratelimit * t / 256;
	}
	*nr_dirtied_pause = (int)pages;
	return pages >= DIRTY_POLL_THRESH ? 1 + t / 2 : t;
}

unsigned long write_bandwidth_update(unsigned long written, unsigned long elapsed,
				     unsigned long write_bandwidth, unsigned long *avgp)
{
	const unsigned long period = 1024;	/* about 4 s, a power of two */
	unsigned long avg = *avgp;
	unsigned long old = write_bandwidth;
	u64 bw = (u64)written * DT_HZ;

	if (elapsed > period) {
		bw /= elapsed;
		*avgp = max_t2((unsigned long)bw, 1UL);
		return (unsigned long)bw;
	}
	bw += (u64)write_bandwidth * (period - elapsed);
	bw >>= 10;

	/* The average follows only when the estimate keeps moving the same
	 * way, which filters out single spikes. */
	if (avg > old && old >= (unsigned long)bw)
		avg -= (avg - old) >> 3;
	if (avg < old && old <= (unsigned long)bw)
		avg += (old - avg) >> 3;
	*avgp = max_t2(avg, 1UL);
	return (unsigned long)bw;
}

unsigned long dirty_ratelimit_update(unsigned long rate, unsigned long pos_ratio,
				     unsigned long write_bw, unsigned long dirty_rate,
				     unsigned long dirty, unsigned long setpoint,
				     unsigned long prev_balanced, unsigned long *pbalanced)
{
	unsigned long task_ratelimit, balanced, step = 0, x, shift;

	task_ratelimit = (unsigned long)(((u64)rate * pos_ratio) >> RATELIMIT_CALC_SHIFT);
	task_ratelimit++;
	balanced = (unsigned long)((u64)task_ratelimit * write_bw / (u32)(dirty_rate | 1));
	balanced = min_t2(balanced, write_bw);

	/* Move only towards both estimates, so that the rate does not swing
	 * around the set point. */
	if (dirty < setpoint) {
		x = min_t2(min_t2(prev_balanced, balanced), task_ratelimit);
		if (rate < x)
			step = x - rate;
	} else {
		x = max_t2(max_t2(prev_balanced, balanced), task_ratelimit);
		if (rate > x)
			step = rate - x;
	}
	shift = rate / (2 * step + 1);
	if (shift < 64)
		step = div_round_up(step >> shift, 8);
	else
		step = 0;

	if (rate < balanced)
		rate += step;
	else
		rate -= step;
	*pbalanced = balanced;
	return max_t2(rate, 1UL);
}

long ratelimit_pages_for(unsigned long dirty_thresh, unsigned int online_cpus)
{
	long pages = (long)(dirty_thresh / ((unsigned long)(online_cpus ? online_cpus : 1) * 32));

	return pages < 16 ? 16 : pages;
}

unsigned long node_dirty_limit_for(const struct dirty_settings *s, unsigned long node_avail,
				   unsigned long global_avail, bool boost)
{
	unsigned long dirty;

	if (s->dirty_bytes)
		dirty = (unsigned long)((u64)div_round_up(s->dirty_bytes, 4096) * node_avail /
					(global_avail ? global_avail : 1));
	else
		dirty = (unsigned long)s->dirty_ratio * node_avail / 100;
	if (boost)
		dirty += dirty / 4;
	return dirty;
}

KOVRA_END_DECLS
