/*
 * The idle loop, and the idle class that hands it the CPU when nothing
 * else is runnable.
 *
 * The idle task sets its polling flag while it looks for work, so that a
 * waker on another CPU can set need-resched without an interrupt; it
 * clears the flag (with a full barrier) before it sleeps in a hardware
 * state and before it calls schedule, so that no wake-up is lost.
 */
#include <asm/sections.h>
#include "sched.h"
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/vmstat.h>
#include <kovra/cpuidle.h>
#include <kovra/rcupdate.h>
#include <kovra/ktime.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/stackprotector.h>
#include <asm/stacktrace.h>
#include <asm/idle.h>
#include <kovra/tick.h>
#include <kovra/errno.h>
#include <kovra/cpuhotplug.h>


KOVRA_BEGIN_DECLS

int cpu_idle_force_poll;


void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

void sched_idle_set_state(struct cpuidle_state *idle_state)
{
	this_rq()->idle_state = idle_state;
}

bool cpu_in_idle(unsigned long pc)
{
	return pc >= (unsigned long)__cpuidle_text_start && pc < (unsigned long)__cpuidle_text_end;
}

static inline void __current_set_polling(void)
{
	set_ti_thread_flag(&current->thread_info, TIF_POLLING_NRFLAG);
}

/* Cleared with a full barrier: a waker that sees the flag clear sends
 * the interrupt, one that saw it set left need-resched for us to find. */
static inline bool current_clr_polling_and_test(void)
{
	clear_ti_thread_flag(&current->thread_info, TIF_POLLING_NRFLAG);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return need_resched();
}

static inline void current_clr_polling(void)
{
	clear_ti_thread_flag(&current->thread_info, TIF_POLLING_NRFLAG);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static int __cpuidle cpu_idle_poll(void)
{
	rcu_idle_enter();
	local_irq_enable();
	while (!need_resched() &&
	       (cpu_idle_force_poll || tick_check_broadcast_expired()))
		cpu_relax();
	rcu_idle_exit();
	return 1;
}

static void __cpuidle default_idle_call(void)
{
	if (current_clr_polling_and_test())
		local_irq_enable();
	else
		arch_cpu_idle();
}

static int call_cpuidle(struct cpuidle_driver *drv, struct cpuidle_device *dev, int next_state)
{
	if (current_clr_polling_and_test()) {
		dev->last_residency = 0;
		local_irq_enable();
		return -EBUSY;
	}
	return cpuidle_enter(drv, dev, next_state);
}

static void cpuidle_idle_call(void)
{
	struct cpuidle_device *dev = cpuidle_get_device();
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);
	int next_state, entered_state;

	if (need_resched()) {
		local_irq_enable();
		return;
	}
	rcu_idle_enter();

	if (cpuidle_not_available(drv, dev)) {
		default_idle_call();
		goto exit_idle;
	}
	if (idle_should_freeze()) {
		entered_state = cpuidle_enter_freeze(drv, dev);
		if (entered_state > 0) {
			local_irq_enable();
			goto exit_idle;
		}
		next_state = cpuidle_find_deepest_state(drv, dev);
		call_cpuidle(drv, dev, next_state);
	} else {
		next_state = cpuidle_select(drv, dev);
		entered_state = call_cpuidle(drv, dev, next_state);
		cpuidle_reflect(dev, entered_state);
	}

exit_idle:
	__current_set_polling();
	if (WARN_ON_ONCE(irqs_disabled()))
		local_irq_enable();
	rcu_idle_exit();
}

static void do_idle(void)
{
	__current_set_polling();
	quiet_vmstat();
	tick_nohz_idle_enter();

	while (!need_resched()) {
		if (cpu_is_offline(smp_processor_id())) {
			cpuhp_report_idle_dead();
			arch_cpu_idle_dead();
		}
		local_irq_disable();
		arch_cpu_idle_enter();
		if (cpu_idle_force_poll || tick_check_broadcast_expired())
			cpu_idle_poll();
		else
			cpuidle_idle_call();
		arch_cpu_idle_exit();
	}

	/* The polling path took no interrupt that would have folded the
	 * request into the preemption word. */
	set_preempt_need_resched();
	tick_nohz_idle_exit();
	current_clr_polling();
	sched_ttwu_pending();
	schedule_preempt_disabled();
}

static __always_inline void boot_init_idle_canary(void)
{
	u64 canary, tsc;

	get_random_bytes(&canary, sizeof(canary));
	tsc = rdtsc();
	canary += tsc + (tsc << 32UL);
	current->stack_canary = canary;
	set_boot_stack_canary(canary);
}

/* Unused hook of this architecture. */
void arch_cpu_idle_prepare(void) {}

/* Never returns, so its own frame is never checked against the canary
 * it replaces. */
__noreturn void cpu_startup_entry(int state)
{
	boot_init_idle_canary();
	arch_cpu_idle_prepare();
	cpuhp_online_idle(state);
	for (;;)
		do_idle();
}

/* ------------------------------------------------------ the idle class */

static void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
	__must_hold(rq->lock)
{
	resched_curr(rq);
}

static struct task_struct *pick_next_task_idle(struct rq *rq, struct task_struct *prev,
					       struct pin_cookie cookie)
{
	put_prev_task(rq, prev);
	if (static_branch_unlikely(&sched_smt_present))
		__update_idle_core(rq);
	if (schedstat_enabled())
		rq->sched_goidle++;
	return rq->idle;
}

/* The idle task is never queued: reaching this is a bug in the caller. */
/* Hands rq->lock over to or from its caller: not checked. */
static void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags)
	__no_thread_safety_analysis
{
	raw_spin_unlock_irq(&rq->lock);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_lock_irq(&rq->lock);
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev) {}

static int select_task_rq_idle(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return task_cpu(p);
}

static void set_curr_task_idle(struct rq *rq) {}
static void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued) {}

static void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	BUG();
}

static void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	BUG();
}

static unsigned int get_rr_interval_idle(struct rq *rq, struct task_struct *task)
{
	return 0;
}

static void update_curr_idle(struct rq *rq) {}

const struct sched_class idle_sched_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.select_task_rq = select_task_rq_idle,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.set_curr_task = set_curr_task_idle,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = get_rr_interval_idle,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};

KOVRA_END_DECLS
