/*
 * Softirqs, the bottom-half sections, the hard-interrupt enter/exit
 * bracket, ksoftirqd, and tasklets.
 *
 * Everything here is per CPU and changed by its own CPU with interrupts
 * off, so no lock and no atomic bus operation is needed on the hot paths;
 * tasklets add the cross-CPU rules through their state bits.
 */
#include <kovra/kernel.h>
#include <kovra/bottom_half.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cred.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kernel_stat.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/smpboot.h>
#include <kovra/tick.h>
#include <kovra/trace_irq.h>
#include <asm/hw_irq.h>

KOVRA_BEGIN_DECLS

struct softirq_action softirq_vec[NR_SOFTIRQS];

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

DEFINE_PER_CPU(struct task_struct *, ksoftirqd);

static DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

/* ------------------------------------------------------- pending mask */

unsigned int local_softirq_pending(void)
{
	return this_cpu_read(irq_stat.__softirq_pending);
}

static inline void set_softirq_pending(unsigned int pending)
{
	this_cpu_write(irq_stat.__softirq_pending, pending);
}

/* ----------------------------------------------------------- ksoftirqd */

static void wakeup_softirqd(void)
{
	struct task_struct *tsk = this_cpu_read(ksoftirqd);

	if (tsk && !task_is_running(tsk))
		wake_up_process(tsk);
}

/* While the thread is runnable it has all the softirq work of its CPU:
 * interrupt exits and bottom-half enables leave the pending bits to it,
 * so that a flood of interrupts cannot starve it. */
static bool ksoftirqd_running(void)
{
	struct task_struct *tsk = this_cpu_read(ksoftirqd);

	return tsk && task_is_running(tsk);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	trace_softirq_raise(nr);
	this_cpu_write(irq_stat.__softirq_pending,
		       this_cpu_read(irq_stat.__softirq_pending) | (1U << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	/* In an interrupt or a bottom-half section the bit is served at the
	 * exit or the enable; from task context only the thread runs it. */
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

/* ---------------------------------------------------------- the engine */

static void __local_bh_enable(unsigned int cnt)
{
	WARN_ON_ONCE(!irqs_disabled());
	__preempt_count_sub(cnt);
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_irq());
	__local_bh_enable(SOFTIRQ_DISABLE_OFFSET);
}

void __do_softirq(void)
{
	unsigned long end = jiffies + msecs_to_jiffies(MAX_SOFTIRQ_TIME_MS);
	unsigned int old_flags = task_flags(get_current());
	int max_restart = MAX_SOFTIRQ_RESTART;
	struct softirq_action *h;
	unsigned int pending;
	int softirq_bit;

	/* Handlers run for the interrupted context, not for a task that
	 * happened to be reclaiming when the interrupt came. */
	task_clear_flags(get_current(), PF_MEMALLOC);

	pending = local_softirq_pending();
	__preempt_count_add(SOFTIRQ_OFFSET);

restart:
	set_softirq_pending(0);
	local_irq_enable();

	h = softirq_vec;
	while ((softirq_bit = __builtin_ffs((int)pending))) {
		unsigned int vec_nr;
		int prev_count;

		h += softirq_bit - 1;
		vec_nr = h - softirq_vec;
		prev_count = preempt_count();

		kstat_this_cpu->softirqs[vec_nr]++;

		trace_softirq_entry(vec_nr);
		h->action(h);
		trace_softirq_exit(vec_nr);
		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], (void *)h->action, prev_count,
			       preempt_count());
			preempt_count_set(prev_count);
		}
		h++;
		pending >>= softirq_bit;
	}

	rcu_bh_qs();
	local_irq_disable();

	pending = local_softirq_pending();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;

		wakeup_softirqd();
	}

	__local_bh_enable(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	if (old_flags & PF_MEMALLOC)
		task_set_flags(get_current(), PF_MEMALLOC);
	else
		task_clear_flags(get_current(), PF_MEMALLOC);
}

void do_softirq(void)
{
	unsigned long flags;

	if (in_interrupt())
		return;

	local_irq_save(flags);
	if (local_softirq_pending() && !ksoftirqd_running())
		do_softirq_own_stack();
	local_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	WARN_ON_ONCE(in_irq() || irqs_disabled());
	/* Keep preemption off by one while the softirqs run. */
	__preempt_count_sub(cnt - 1);

	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();

	__preempt_count_sub(1);
}

/* ------------------------------------------------- interrupt enter/exit */

void irq_enter(void)
{
	rcu_irq_enter();
	if (is_idle_task(get_current()) && !in_interrupt()) {
		/* A softirq the tick code raises here finds the CPU in
		 * interrupt context and waits for irq_exit instead of waking
		 * ksoftirqd. */
		local_bh_disable();
		tick_irq_enter();
		_local_bh_enable();
	}
	__preempt_count_add(HARDIRQ_OFFSET);
}

static inline void invoke_softirq(void)
{
	if (ksoftirqd_running())
		return;

	if (!force_irqthreads)
		/* The interrupt stack is nearly empty here: run on it. */
		__do_softirq();
	else
		wakeup_softirqd();
}

static inline void tick_irq_exit(void)
{
	int cpu = smp_processor_id();

	if (idle_cpu(cpu) && !need_resched() && !in_interrupt())
		tick_nohz_irq_exit();
}

void irq_exit(void)
{
	local_irq_disable();
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();

	tick_irq_exit();
	rcu_irq_exit();
}

/* ------------------------------------------------------------ tasklets */

static void tasklet_enqueue(struct tasklet_head *list, struct tasklet_struct *t)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
}

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *list,
				      unsigned int softirq_nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_enqueue(list, t);
	raise_softirq_irqoff(softirq_nr);
	local_irq_restore(flags);
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

void __tasklet_hi_schedule_first(struct tasklet_struct *t)
{
	struct tasklet_head *list = this_cpu_ptr(&tasklet_hi_vec);

	BUG_ON(!irqs_disabled());

	t->next = list->head;
	list->head = t;
	if (list->tail == &list->head)
		list->tail = &t->next;
	__raise_softirq_irqoff(HI_SOFTIRQ);
}

static void tasklet_run_list(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	struct tasklet_struct *list;

	local_irq_disable();
	list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;

		list = list->next;

		if (tasklet_trylock(t)) {
			if (!t->count.read_acquire()) {
				if (!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state))
					BUG();
				t->func(t->data);
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}

		/* Running elsewhere or disabled: back on this CPU's list for
		 * the next pass. */
		local_irq_disable();
		tasklet_enqueue(tl_head, t);
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

void tasklet_action(struct softirq_action *a)
{
	tasklet_run_list(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

void tasklet_hi_action(struct softirq_action *a)
{
	tasklet_run_list(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count.set_relaxed(0);
	t->func = func;
	t->data = data;
}

void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");

	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do {
			yield();
		} while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	tasklet_unlock_wait(t);
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}

void tasklet_kill_immediate(struct tasklet_struct *t, unsigned int cpu)
{
	struct tasklet_struct **i;

	BUG_ON(cpu_online(cpu));
	BUG_ON(test_bit(TASKLET_STATE_RUN, &t->state));

	if (!test_bit(TASKLET_STATE_SCHED, &t->state))
		return;

	for (i = &per_cpu(tasklet_vec, cpu).head; *i; i = &(*i)->next) {
		if (*i == t) {
			*i = t->next;
			if (*i == nullptr)
				per_cpu(tasklet_vec, cpu).tail = i;
			return;
		}
	}
	BUG();
}

/* Appends the dead CPU's list to this CPU's, leaving the dead one empty. */
static void takeover_list(struct tasklet_head *dead, struct tasklet_head *here,
			  unsigned int softirq_nr)
{
	if (&dead->head != dead->tail) {
		*here->tail = dead->head;
		here->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
	raise_softirq_irqoff(softirq_nr);
}

int takeover_tasklets(unsigned int cpu)
{
	/* The dead CPU touches nothing any more: no lock is needed. */
	local_irq_disable();
	takeover_list(&per_cpu(tasklet_vec, cpu), this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
	takeover_list(&per_cpu(tasklet_hi_vec, cpu), this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

/* -------------------------------------------------------- start-up */

void __init softirq_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}

	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

int ksoftirqd_should_run(unsigned int cpu)
{
	return local_softirq_pending();
}

void run_ksoftirqd(unsigned int cpu)
{
	local_irq_disable();
	if (local_softirq_pending()) {
		/* The thread's stack is as good as the interrupt stack. */
		__do_softirq();
		local_irq_enable();
		if (!_cond_resched())
			rcu_all_qs();
		return;
	}
	local_irq_enable();
}

static struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.cpumask = {},
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

static __init int spawn_ksoftirqd(void)
{
	cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);

KOVRA_END_DECLS
