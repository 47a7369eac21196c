/*
 * The global load average: exponentially decayed 1-, 5- and 15-minute
 * averages of the runnable and uninterruptible tasks, sampled every five
 * seconds in 11-bit fixed point.  Each CPU folds its own change of active
 * tasks into a global count at its tick; CPUs that stop their tick in idle
 * leave their change in one of two buckets instead, so that nobody has to
 * wake them for the sample.
 */
#include "sched.h"

KOVRA_BEGIN_DECLS

unsigned long avenrun[3];
atomic_long_t calc_load_tasks;
unsigned long calc_load_update;
static atomic_long_t calc_load_idle[2];
static int calc_load_idx;

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (avenrun[0] + offset) << shift;
	loads[1] = (avenrun[1] + offset) << shift;
	loads[2] = (avenrun[2] + offset) << shift;
}

/* Samples the queue's counts without its lock (the idle entry and the dying CPU
 * call it unlocked): the load average tolerates a count that changes at once. */
long calc_load_fold_active(struct rq *this_rq, long adjust)
	__no_thread_safety_analysis
{
	long nr_active, delta = 0;

	nr_active = (long)this_rq->nr_running - adjust;
	nr_active += (long)this_rq->nr_uninterruptible;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);

	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

/* x^n in fixed point with frac_bits of fraction, by squaring; each
 * product is rounded to nearest. */
static unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;

	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1UL << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1UL << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
			  unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

static inline int calc_load_write_idx(void)
{
	int idx = calc_load_idx;

	/* Read the index before the window (pairs with the flip). */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (!time_before(jiffies, calc_load_update))
		idx++;
	return idx & 1;
}

static inline int calc_load_read_idx(void)
{
	return calc_load_idx & 1;
}

void calc_load_enter_idle(void)
{
	struct rq *this_rq = this_rq();
	long delta = calc_load_fold_active(this_rq, 0);

	if (delta) {
		int idx = calc_load_write_idx();

		calc_load_idle[idx].add(delta);
	}
}

void calc_load_exit_idle(void)
{
	struct rq *this_rq = this_rq();

	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	this_rq->calc_load_update = calc_load_update;
	if (time_before(jiffies, this_rq->calc_load_update + 10))
		this_rq->calc_load_update += LOAD_FREQ;
}

static long calc_load_fold_idle(void)
{
	int idx = calc_load_read_idx();
	long delta = 0;

	if (calc_load_idle[idx].read_relaxed())
		delta = calc_load_idle[idx].xchg(0L);
	return delta;
}

static void calc_global_nohz(void)
{
	long delta, active, n;

	if (!time_before(jiffies, calc_load_update + 10)) {
		delta = (long)(jiffies - calc_load_update - 10);
		n = 1 + (delta / LOAD_FREQ);

		active = calc_load_tasks.read_relaxed();
		active = active > 0 ? active * (long)FIXED_1 : 0;

		avenrun[0] = calc_load_n(avenrun[0], EXP_1, (unsigned long)active, (unsigned int)n);
		avenrun[1] = calc_load_n(avenrun[1], EXP_5, (unsigned long)active, (unsigned int)n);
		avenrun[2] = calc_load_n(avenrun[2], EXP_15, (unsigned long)active, (unsigned int)n);

		calc_load_update += (unsigned long)n * LOAD_FREQ;
	}
	/* The new window must be seen before the flipped index. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	calc_load_idx++;
}

void calc_global_load(unsigned long ticks)
{
	long active, delta;

	if (time_before(jiffies, calc_load_update + 10))
		return;

	delta = calc_load_fold_idle();
	if (delta)
		calc_load_tasks.add(delta);

	active = calc_load_tasks.read_relaxed();
	active = active > 0 ? active * (long)FIXED_1 : 0;

	avenrun[0] = calc_load(avenrun[0], EXP_1, (unsigned long)active);
	avenrun[1] = calc_load(avenrun[1], EXP_5, (unsigned long)active);
	avenrun[2] = calc_load(avenrun[2], EXP_15, (unsigned long)active);

	calc_load_update += LOAD_FREQ;
	calc_global_nohz();
}

void calc_global_load_tick(struct rq *this_rq)
{
	long delta;

	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		calc_load_tasks.add(delta);
	this_rq->calc_load_update += LOAD_FREQ;
}

KOVRA_END_DECLS
