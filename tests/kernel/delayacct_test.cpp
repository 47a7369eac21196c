/* Self-tests of delay accounting and task statistics: a block-I/O wait of
 * 50 ms adds at least 50 ms to the waiting task's block-I/O delay (or to
 * its swap-in delay while it waits for swap), a record of the task carries
 * those figures with its identity, and the memory integrals only move
 * after a tick's worth of CPU time. */
#include <kovra/kernel.h>
#include <kovra/delayacct.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/pid_namespace.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/taskstats.h>
#include <kovra/user_namespace.h>
#include <kovra/kselftest.h>
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

/* Sleeps in the block-I/O wait for at least ms milliseconds: one jiffy
 * more than the span, since the first may be nearly over already. */
void da_io_wait(unsigned int ms)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	io_schedule_timeout((long)msecs_to_jiffies(ms) + 1);
}

} // namespace

KT_TASK_TEST(delayacct_blkio_wait)
{
	struct task_delay_info *d = current->delays;
	u64 delay, swapin;
	u32 count, swapin_count;

	if (!delayacct_on) {
		/* "nodelayacct": no record, and a wait measures nothing. */
		KT_EXPECT(d == nullptr);
		da_io_wait(1);
		KT_EXPECT(current->delays == nullptr);
		return;
	}
	KT_EXPECT(d != nullptr);
	if (!d)
		return;

	delay = d->blkio_delay;
	count = d->blkio_count;
	swapin = d->swapin_delay;
	swapin_count = d->swapin_count;
	da_io_wait(50);
	KT_EXPECT_EQ(d->blkio_count, count + 1);
	KT_EXPECT(d->blkio_delay - delay >= 50 * NSEC_PER_MSEC);
	KT_EXPECT_EQ(d->swapin_count, swapin_count);

	/* A wait for swap counts as a swap-in, not as block I/O. */
	delay = d->blkio_delay;
	delayacct_set_flag(DELAYACCT_PF_SWAPIN);
	da_io_wait(4);
	delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
	KT_EXPECT_EQ(d->swapin_count, swapin_count + 1);
	KT_EXPECT(d->swapin_delay - swapin >= 4 * NSEC_PER_MSEC);
	KT_EXPECT_EQ(d->blkio_delay, delay);
	KT_EXPECT_EQ(d->blkio_count, count + 1);
	KT_EXPECT_EQ(__delayacct_blkio_ticks(current),
		     nsec_to_clock_t(d->blkio_delay + d->swapin_delay));
}

KT_TASK_TEST(taskstats_fill_record)
{
	struct taskstats *st = (struct taskstats *)kmalloc(sizeof(*st), GFP_KERNEL);

	KT_EXPECT(st != nullptr);
	if (!st)
		return;
	u64 run_before, run_after;

	/* A blocking wait first, so that the task has a measured delay. */
	da_io_wait(1);
	memset(st, 0xa5, sizeof(*st));
	run_before = READ_ONCE(current->se.sum_exec_runtime);
	fill_stats(&init_user_ns, &init_pid_ns, current, st);
	run_after = READ_ONCE(current->se.sum_exec_runtime);
	KT_EXPECT_EQ(st->version, TASKSTATS_VERSION);
	KT_EXPECT_EQ(st->ac_pid, task_pid_nr_ns(current, &init_pid_ns));
	KT_EXPECT_STREQ(st->ac_comm, current->comm);
	KT_EXPECT_EQ(st->ac_pad[0] | st->ac_pad[1] | st->ac_pad[2], 0);
	KT_EXPECT_EQ(st->nvcsw, current->nvcsw);
	if (delayacct_on && current->delays) {
		KT_EXPECT_EQ(st->blkio_count, current->delays->blkio_count);
		KT_EXPECT_EQ(st->blkio_delay_total, current->delays->blkio_delay);
		KT_EXPECT(st->blkio_count > 0);
		KT_EXPECT(st->cpu_run_virtual_total >= run_before &&
			  st->cpu_run_virtual_total <= run_after);
	} else {
		KT_EXPECT_EQ(st->blkio_delay_total, 0);
		KT_EXPECT_EQ(st->cpu_run_real_total, 0);
	}
	kfree(st);
}

/* The tick updates the same integrals of the running task: it is kept out
 * while the test reads and drives them. */
KT_TASK_TEST(taskstats_integrals_need_a_tick)
{
	struct task_struct *tsk = current;
	unsigned long flags;
	u64 rss, vm, expd;
	bool later_vm, later_rss;

	local_irq_save(flags);
	rss = tsk->acct_rss_mem1;
	vm = tsk->acct_vm_mem1;
	expd = tsk->acct_timexpd;
	if (!tsk->mm) {
		/* A kernel thread has no memory to integrate. */
		__acct_update_integrals(tsk, expd + 10 * TICK_NSEC, 0);
		local_irq_restore(flags);
		KT_EXPECT_EQ(tsk->acct_timexpd, expd);
		return;
	}
	__acct_update_integrals(tsk, expd + TICK_NSEC - 1, 0);
	u64 expd_short = tsk->acct_timexpd, vm_short = tsk->acct_vm_mem1;
	__acct_update_integrals(tsk, expd + TICK_NSEC, 0);
	u64 expd_tick = tsk->acct_timexpd;
	later_vm = tsk->acct_vm_mem1 > vm;
	later_rss = tsk->acct_rss_mem1 >= rss;
	local_irq_restore(flags);

	KT_EXPECT_EQ(expd_short, expd);
	KT_EXPECT_EQ(vm_short, vm);
	KT_EXPECT_EQ(expd_tick, expd + TICK_NSEC);
	KT_EXPECT(later_vm);
	KT_EXPECT(later_rss);
}

KOVRA_END_DECLS
