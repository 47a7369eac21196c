/* CPU-time accounting.  The tick samples what the interrupted task was
 * doing and charges it a tick; the classes add exact run time.  User and
 * system times of tasks and groups are kept in nanoseconds (whole ticks),
 * the per-CPU statistics in ticks.  What user space sees scales the exact
 * run time in the sampled user/system ratio. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/kernel_stat.h>
#include <kovra/jiffies.h>
#include <kovra/acct.h>
#include <kovra/rcupdate.h>
#include <kovra/rculist.h>
#include <kovra/spinlock.h>
#include <kovra/seqlock.h>
#include <kovra/jump_label.h>
#include <kovra/posix-timers.h>
#include <asm/paravirt_types.h>
#include "sched.h"

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

static inline u64 ticks_ns(u64 ticks)
{
	return ticks * TICK_NSEC;
}

/* The group's running totals, or null while nobody needs them or once
 * the task has lost its handlers (it is being released). */
static struct thread_group_cputimer *get_running_cputimer(struct task_struct *tsk)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;

	if (!READ_ONCE(cputimer->running))
		return nullptr;
	if (unlikely(!tsk->sighand))
		return nullptr;
	return cputimer;
}

static void account_group_user_time(struct task_struct *tsk, u64 ns)
{
	struct thread_group_cputimer *cputimer = get_running_cputimer(tsk);

	if (cputimer)
		__atomic_fetch_add(&cputimer->cputime_atomic.utime, ns, __ATOMIC_RELAXED);
}

static void account_group_system_time(struct task_struct *tsk, u64 ns)
{
	struct thread_group_cputimer *cputimer = get_running_cputimer(tsk);

	if (cputimer)
		__atomic_fetch_add(&cputimer->cputime_atomic.stime, ns, __ATOMIC_RELAXED);
}

void account_group_exec_runtime(struct task_struct *tsk, u64 ns)
{
	struct thread_group_cputimer *cputimer = get_running_cputimer(tsk);

	if (cputimer)
		__atomic_fetch_add(&cputimer->cputime_atomic.sum_exec_runtime, ns,
				   __ATOMIC_RELAXED);
}

void account_user_time(struct task_struct *p, u64 cputime, u64 cputime_scaled)
{
	int index;

	p->utime += ticks_ns(cputime);
	p->utimescaled += ticks_ns(cputime_scaled);
	account_group_user_time(p, ticks_ns(cputime));

	index = task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER;
	kcpustat_this_cpu->cpustat[index] += cputime;
	cpuacct_account_field(p, index, cputime);
	acct_account_cputime(p);
}

/* A virtual CPU's time is the guest's: user time to the task, guest time
 * to the CPU. */
static void account_guest_time(struct task_struct *p, u64 cputime, u64 cputime_scaled)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	p->utime += ticks_ns(cputime);
	p->utimescaled += ticks_ns(cputime_scaled);
	account_group_user_time(p, ticks_ns(cputime));
	p->gtime += ticks_ns(cputime);

	if (task_nice(p) > 0) {
		cpustat[CPUTIME_NICE] += cputime;
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		cpustat[CPUTIME_USER] += cputime;
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime,
			 u64 cputime_scaled)
{
	int index;

	if ((p->flags & PF_VCPU) && irq_count() == (unsigned int)hardirq_offset) {
		account_guest_time(p, cputime, cputime_scaled);
		return;
	}

	if (hardirq_count() != (unsigned int)hardirq_offset)
		index = CPUTIME_IRQ;
	else if (in_serving_softirq())
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;

	p->stime += ticks_ns(cputime);
	p->stimescaled += ticks_ns(cputime_scaled);
	account_group_system_time(p, ticks_ns(cputime));

	kcpustat_this_cpu->cpustat[index] += cputime;
	cpuacct_account_field(p, index, cputime);
	acct_account_cputime(p);
}

void account_steal_time(u64 cputime)
{
	kcpustat_this_cpu->cpustat[CPUTIME_STEAL] += cputime;
}

void account_idle_time(u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	if (this_rq()->nr_iowait.read_relaxed() > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

/* Whole ticks the hypervisor took from this CPU since the last look; the
 * part of a tick left over is kept for the next. */
static unsigned long steal_account_process_time(void)
{
	struct rq *rq;
	unsigned long steal;

	if (!static_key_enabled(&paravirt_steal_enabled))
		return 0;
	rq = this_rq();
	steal = nsecs_to_jiffies(pv_time_ops.steal_clock(smp_processor_id()) -
				 rq->prev_steal_time);
	account_steal_time(steal);
	rq->prev_steal_time += (u64)jiffies_to_usecs(steal) * NSEC_PER_USEC;
	return steal;
}

void account_process_tick(struct task_struct *p, int user_tick)
{
	if (steal_account_process_time())
		return;

	if (user_tick)
		account_user_time(p, 1, 1);
	else if (p != this_rq()->idle || irq_count() != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, 1, 1);
	else
		account_idle_time(1);
}

void account_idle_ticks(unsigned long ticks)
{
	unsigned long steal = steal_account_process_time();

	if (steal >= ticks)
		return;
	account_idle_time(ticks - steal);
}

/* stime * rtime / total without 128-bit arithmetic: drop precision from
 * the larger factor and the divisor until the product fits. */
static u64 scale_stime(u64 stime, u64 rtime, u64 total)
{
	for (;;) {
		if (stime > rtime) {
			u64 t = stime;

			stime = rtime;
			rtime = t;
		}
		if (total >> 32)
			goto drop_precision;
		if (!(rtime >> 32))
			break;
		if (stime >> 31)
			goto drop_precision;
		/* Move precision from rtime to stime, which has room. */
		stime <<= 1;
		rtime >>= 1;
		continue;
drop_precision:
		rtime >>= 1;
		total >>= 1;
	}
	return ((u64)(u32)stime * (u64)(u32)rtime) / total;
}

void prev_cputime_init(struct prev_cputime *prev)
{
	prev->utime = prev->stime = 0;
	raw_spin_lock_init(&prev->lock);
}

void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	u64 rtime, stime, utime;
	unsigned long flags;

	raw_spin_lock_irqsave(&prev->lock, flags);
	rtime = nsecs_to_jiffies(curr->sum_exec_runtime);

	/* Run time read on another CPU may lag the last report. */
	if (prev->stime + prev->utime >= rtime)
		goto out;

	stime = curr->stime / TICK_NSEC;
	utime = curr->utime / TICK_NSEC;
	if (stime == 0)
		utime = rtime;
	else if (utime == 0)
		stime = rtime;
	else
		stime = scale_stime(stime, rtime, stime + utime);

	/* Neither half may go backwards. */
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = ticks_ns(prev->utime);
	*st = ticks_ns(prev->stime);
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

void task_cputime(struct task_struct *t, u64 *utime, u64 *stime)
{
	*utime = t->utime;
	*stime = t->stime;
}

void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = { p->utime, p->stime, p->se.sum_exec_runtime };

	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	struct signal_struct *sig = tsk->signal;
	struct task_struct *t;
	unsigned int seq, nextseq;
	u64 utime, stime;

	/* The caller's own slice so far counts; other threads' does not. */
	if (same_thread_group(current, tsk))
		(void)task_sched_runtime(current);

	rcu_read_lock();
	nextseq = 0;
	do {
		seq = nextseq;
		read_seqbegin_or_lock(&sig->stats_lock, &seq);
		times->utime = sig->utime;
		times->stime = sig->stime;
		times->sum_exec_runtime = sig->sum_sched_runtime;
		for_each_thread(tsk, t) {
			task_cputime(t, &utime, &stime);
			times->utime += utime;
			times->stime += stime;
			times->sum_exec_runtime += READ_ONCE(t->se.sum_exec_runtime);
		}
		nextseq = 1;
	} while (need_seqretry(&sig->stats_lock, seq));
	done_seqretry(&sig->stats_lock, seq);
	rcu_read_unlock();
}

void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime;

	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->signal->prev_cputime, ut, st);
}

KOVRA_END_DECLS
