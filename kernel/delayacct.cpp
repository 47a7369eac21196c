/* Delay accounting: each task with a record measures its block-I/O,
 * swap-in and direct-reclaim waits.  Only the task itself writes the start
 * times; the totals and counts change under the record's lock so that
 * exit and statistics queries on other CPUs read consistent pairs. */
#include <kovra/delayacct.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/taskstats.h>

KOVRA_BEGIN_DECLS

int delayacct_on __read_mostly = 1;
static struct kmem_cache *delayacct_cache;

static int __init delayacct_setup_disable(char *str)
{
	delayacct_on = 0;
	return 1;
}
__setup("nodelayacct", delayacct_setup_disable);

void __delayacct_tsk_init(struct task_struct *tsk)
{
	tsk->delays = (struct task_delay_info *)kmem_cache_zalloc(delayacct_cache, GFP_KERNEL);
	if (tsk->delays)
		spin_lock_init(&tsk->delays->lock);
}

void delayacct_init(void)
{
	delayacct_cache = kmem_cache_create("task_delay_info", sizeof(struct task_delay_info), 0,
					    SLAB_PANIC_ON_FAIL, nullptr);
	if (delayacct_on)
		__delayacct_tsk_init(&init_task);
}

void delayacct_tsk_free(struct task_struct *tsk)
{
	if (tsk->delays)
		kmem_cache_free(delayacct_cache, tsk->delays);
	tsk->delays = nullptr;
}

/* Adds the time since *start to *total and counts one wait. */
static void delayacct_end(spinlock_t *lock, u64 *start, u64 *total, u32 *count)
{
	s64 ns = (s64)(ktime_get_ns() - *start);
	unsigned long flags;

	if (ns > 0) {
		spin_lock_irqsave(lock, flags);
		*total += (u64)ns;
		(*count)++;
		spin_unlock_irqrestore(lock, flags);
	}
}

void __delayacct_blkio_start(void)
{
	current->delays->blkio_start = ktime_get_ns();
}

void __delayacct_blkio_end(void)
{
	struct task_delay_info *d = current->delays;

	if (d->flags & DELAYACCT_PF_SWAPIN)
		delayacct_end(&d->lock, &d->blkio_start, &d->swapin_delay, &d->swapin_count);
	else
		delayacct_end(&d->lock, &d->blkio_start, &d->blkio_delay, &d->blkio_count);
}

void delayacct_freepages_start(void)
{
	if (current->delays)
		current->delays->freepages_start = ktime_get_ns();
}

void delayacct_freepages_end(void)
{
	struct task_delay_info *d = current->delays;

	if (d)
		delayacct_end(&d->lock, &d->freepages_start, &d->freepages_delay,
			      &d->freepages_count);
}

void delayacct_set_flag(int flag)
{
	if (current->delays)
		current->delays->flags |= (unsigned int)flag;
}

void delayacct_clear_flag(int flag)
{
	if (current->delays)
		current->delays->flags &= ~(unsigned int)flag;
}

/* A total that would wrap restarts at 0: a zero total with a non-zero
 * count tells the reader it overflowed. */
static u64 add_saturating(u64 total, u64 add)
{
	u64 sum = total + add;

	return sum < total ? 0 : sum;
}

int __delayacct_add_tsk(struct taskstats *d, struct task_struct *tsk)
{
	u64 utime, stime, utimescaled, stimescaled;
	unsigned long flags;

	task_cputime(tsk, &utime, &stime);
	d->cpu_run_real_total = add_saturating(d->cpu_run_real_total,
					       (utime + stime) / NSEC_PER_USEC * 1000);
	utimescaled = tsk->utimescaled;
	stimescaled = tsk->stimescaled;
	d->cpu_scaled_run_real_total = add_saturating(
		d->cpu_scaled_run_real_total, (utimescaled + stimescaled) / NSEC_PER_USEC * 1000);

	/* The scheduler's own figures, read as a snapshot. */
	d->cpu_count += READ_ONCE(tsk->sched_info.pcount);
	d->cpu_delay_total = add_saturating(d->cpu_delay_total, READ_ONCE(tsk->sched_info.run_delay));
	d->cpu_run_virtual_total = add_saturating(d->cpu_run_virtual_total,
						  READ_ONCE(tsk->se.sum_exec_runtime));

	spin_lock_irqsave(&tsk->delays->lock, flags);
	d->blkio_delay_total = add_saturating(d->blkio_delay_total, tsk->delays->blkio_delay);
	d->swapin_delay_total = add_saturating(d->swapin_delay_total, tsk->delays->swapin_delay);
	d->freepages_delay_total = add_saturating(d->freepages_delay_total,
						  tsk->delays->freepages_delay);
	d->blkio_count += tsk->delays->blkio_count;
	d->swapin_count += tsk->delays->swapin_count;
	d->freepages_count += tsk->delays->freepages_count;
	spin_unlock_irqrestore(&tsk->delays->lock, flags);
	return 0;
}

u64 __delayacct_blkio_ticks(struct task_struct *tsk)
{
	unsigned long flags;
	u64 ns;

	spin_lock_irqsave(&tsk->delays->lock, flags);
	ns = tsk->delays->blkio_delay + tsk->delays->swapin_delay;
	spin_unlock_irqrestore(&tsk->delays->lock, flags);
	return nsec_to_clock_t(ns);
}

KOVRA_END_DECLS
