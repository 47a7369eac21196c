/* Hand-made tasks for the scheduler's self-tests (see sched_tasks.h). */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/cgroup.h>
#include <kovra/cred.h>
#include <kovra/nsproxy.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <kovra/fs_struct.h>
#include <kovra/pid.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <asm/stacktrace.h>
#include <asm/fpu/internal.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/timekeeping.h>
#include <kovra/kselftest.h>
#include <kovra/rcupdate.h>
#include <asm/apic.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include "sched_tasks.h"
#include "../../kernel/sched/sched.h"

KOVRA_BEGIN_DECLS

namespace {

struct kst_start {
	void (*fn)(void *);
	void *arg;
};

int kst_next_pid = 1000;

/* A switch turns interrupts on, and the tests' tasks must not meet the
 * legacy devices' interrupts: their lines stay masked from the first task
 * made until the wait for them ends.  IRQ 0 keeps the state it had: where
 * start-up routed the timer through this controller (no local APIC, the
 * 8259A's pin or ExtINT), it is the tick, and the tasks' timed waits and
 * this CPU's clock go on only with it. */
bool kst_pic_masked;
bool kst_irqs_were_off;
u8 kst_pic_master, kst_pic_slave;

void kst_mask_pic(void)
{
	if (kst_pic_masked)
		return;
	kst_irqs_were_off = irqs_disabled();
	kst_pic_master = inb(0x21);
	kst_pic_slave = inb(0xa1);
	outb(kst_pic_master | 0xfe, 0x21);
	outb(0xff, 0xa1);
	kst_pic_masked = true;
}

void kst_unmask_pic(void)
{
	if (!kst_pic_masked)
		return;
	if (kst_irqs_were_off)
		local_irq_disable();
	outb(kst_pic_master, 0x21);
	outb(kst_pic_slave, 0xa1);
	kst_pic_masked = false;
}

/* What ret_from_fork calls: the test body, then the task's end. */
int kst_task_entry(void *data)
{
	struct kst_start start = *(struct kst_start *)data;

	kfree(data);
	start.fn(start.arg);
	/* Its children name this record as their parent and tell it of their
	 * end: it goes only after the last of them. */
	kst_reap_children();
	/* Never forked, so nothing reaps it: it ends as released. */
	current->exit_state = EXIT_DEAD;
	do_task_dead();
}

struct kst_in_task {
	void (*fn)(struct kselftest_ctx *ctx);
	struct kselftest_ctx *ctx;
	volatile int done;
};

void kst_in_task_entry(void *arg)
{
	struct kst_in_task *t = (struct kst_in_task *)arg;

	t->fn(t->ctx);
	t->done = 1;
}

/* With other CPUs online a task of this CPU may sleep on what one of them
 * does (a grace period, a stopper, a CPU coming or going), so "every task
 * sleeps" holds only once nothing woke for a while and no other CPU runs
 * anything: the caller waits up to the window past the last moment another
 * CPU was busy, with interrupts on, and tells whether a task became
 * runnable here.
 * With one CPU nothing wakes a sleeper but this CPU's own tick, which the
 * callers that care wait for themselves: they settle only when other CPUs
 * are online. */
/* Whether another CPU runs a task: one of the test's may be on its way
 * there (a program pinned to it, a writer's grace period), however long
 * the host holds that CPU back. */
bool kst_other_cpu_busy(struct rq *rq)
{
	int cpu;

	for_each_online_cpu(cpu)
		if (cpu_rq(cpu) != rq && READ_ONCE(cpu_rq(cpu)->nr_running))
			return true;
	return false;
}

/* How long other CPUs may keep running before the wait gives up on them. */
#define KST_SETTLE_BUSY (30 * NSEC_PER_SEC)

/* Reads the queue's counters without its lock while it waits for them to
 * settle; the wait also ends once *done reaches want, when done is given. */
bool kst_settle(struct rq *rq, s64 window_ns, volatile int *done = nullptr, int want = 0)
	__no_thread_safety_analysis
{
	/* The clocksource, not jiffies: a test may hold this CPU's tick while
	 * every other CPU idles without one.  The window counts once no
	 * other CPU runs anything. */
	ktime_t start = ktime_get(), end = ktime_add_ns(start, window_ns);
	ktime_t busy_end = ktime_add_ns(start, KST_SETTLE_BUSY + window_ns);

	kst_unmask_pic();
	while (!rq->nr_running && !(done && *done >= want)) {
		ktime_t now = ktime_get();

		if (now >= busy_end)
			break;
		if (kst_other_cpu_busy(rq))
			end = ktime_add_ns(now, window_ns);
		else if (now >= end)
			break;
		/* The idle task spinning here is in no read-side section: a
		 * task of the test waiting for a grace period must not wait
		 * for this CPU to switch. */
		rcu_sched_qs();
		rcu_bh_qs();
		cpu_relax();
	}
	kst_mask_pic();
	return rq->nr_running != 0;
}

/* Long enough for a grace period or a stopper round trip under emulation. */
#define KST_SETTLE (100 * NSEC_PER_MSEC)

/* Real-time tasks that spun through their period's runtime leave the
 * queue until the period timer gives them more: they have not slept, and
 * the wait for them goes on until they are back.  A host that holds the
 * guest back charges its delays to them, so this happens to any test that
 * spins at real-time priority.  The bound (in periods of guest time) is
 * for a timer that never comes. */
/* Reads the queue's state without its lock while it waits for it to change. */
bool kst_wait_unthrottled(struct rq *rq)
	__no_thread_safety_analysis
{
	if (!rq->rt.rt_throttled)
		return false;
	ktime_t end = ktime_add_ns(ktime_get(), 10 * (s64)def_rt_bandwidth.rt_period);

	kst_unmask_pic();
	while (!rq->nr_running && ktime_get() < end)
		cpu_relax();
	kst_mask_pic();
	return rq->nr_running != 0;
}

} // namespace

void kst_block_fn(void *arg)
{
	struct kst_blocker *b = (struct kst_blocker *)arg;

	b->started = 1;
	while (!b->release) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (b->release)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	__atomic_fetch_add(&b->done, 1, __ATOMIC_RELEASE);
}

struct task_struct *kst_start_task(void (*fn)(void *), void *arg, const char *name)
{
	return kst_start_task_on(fn, arg, name, -1);
}

struct task_struct *kst_start_task_on(void (*fn)(void *), void *arg, const char *name, int cpu)
{
	struct task_struct *p;
	struct kst_start *start;
	unsigned long stack;

	kst_mask_pic();
	/* Record and stack come from fork's sources, since the scheduler's
	 * final put releases them as it releases a forked task's. */
	p = alloc_task_struct_node(NUMA_NO_NODE);
	start = (struct kst_start *)kmalloc(sizeof(*start), GFP_KERNEL);
	/* The record ends with the register state of this processor's size,
	 * which may be less than the type's. */
	if (p)
		memset(p, 0, arch_task_struct_size);
	stack = p ? (unsigned long)alloc_thread_stack_node(p, NUMA_NO_NODE) : 0;
	if (!p || !start || !stack) {
		kfree(start);
		if (p) {
			p->state = TASK_DEAD;
			p->stack_refcount.set(stack ? 1 : 0);
			if (stack)
				put_task_stack(p);
			free_task(p);
		}
		return nullptr;
	}
	start->fn = fn;
	start->arg = arg;

	p->stack = (void *)stack;
	set_task_stack_end_magic(p);
	p->usage.set(1);
	p->stack_refcount.set(1);
	p->flags = PF_KTHREAD;
	p->pid = p->tgid = kst_next_pid++;
	p->policy = current->policy;
	p->static_prio = current->static_prio;
	p->normal_prio = current->normal_prio;
	p->se.load = current->se.load;
	if (cpu >= 0) {
		cpumask_copy(&p->cpus_allowed, cpumask_of((unsigned int)cpu));
		p->nr_cpus_allowed = 1;
	} else {
		cpumask_copy(&p->cpus_allowed, cpu_possible_mask);
		p->nr_cpus_allowed = (int)num_possible_cpus();
	}
	raw_spin_lock_init(&p->pi_lock);
	spin_lock_init(&p->alloc_lock);
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->pending.list);
	p->real_parent = p->parent = current;
	strscpy(p->comm, name, sizeof(p->comm));
	p->thread.addr_limit = current->thread.addr_limit;
	p->real_cred = get_cred(current->cred);
	p->cred = get_cred(current->cred);

	/* The first task's group, handlers, namespaces and ids, shared
	 * without a thread-group link (the group's count holds the record). */
	p->signal = &init_signals;
	init_signals.sigcnt.inc_relaxed();
	p->sighand = &init_sighand;
	p->nsproxy = &init_nsproxy;
	get_nsproxy(p->nsproxy);
	/* The first task's control groups, with the reference that exit
	 * takes for a task that never joined a group's list. */
	cgroup_fork(p);
	get_css_set(task_css_set(p));
	/* The root task group, as a fork from the first task inherits it. */
	p->sched_task_group = &root_task_group;
	p->fs = &init_fs;
	p->group_leader = p;
	INIT_LIST_HEAD(&p->thread_group);
	INIT_LIST_HEAD(&p->ptraced);
	INIT_LIST_HEAD(&p->ptrace_entry);
	for (int t = 0; t < PIDTYPE_MAX; t++)
		p->pids[t].pid = &init_struct_pid;

	if (copy_thread_tls(0, (unsigned long)kst_task_entry, (unsigned long)start, p, 0) ||
	    sched_fork(0, p)) {
		kfree(start);
		p->exit_state = EXIT_DEAD;
		p->state = TASK_DEAD;
		put_task_stack(p);
		p->usage.set(0);
		__put_task_struct(p);
		return nullptr;
	}
	wake_up_new_task(p);
	return p;
}

namespace {

/* Reads the queue's count without its lock while it waits for it to change. */
bool kst_wait_tasks_within(volatile int *done, int want, s64 window_ns)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	kst_mask_pic();
	/* The idle task runs only once every task slept or ended.  A task
	 * that waits stays runnable, and without a tick nothing moves it
	 * behind the others: it yields rather than let schedule() pick it
	 * again. */
	while (*done < want) {
		kst_yield();
		if (*done >= want || rq->nr_running || kst_wait_unthrottled(rq))
			continue;
		if (num_online_cpus() == 1 || !kst_settle(rq, window_ns, done, want))
			break;
	}
	kst_unmask_pic();
	return *done >= want;
}

} // namespace

bool kst_wait_tasks(volatile int *done, int want)
{
	return kst_wait_tasks_within(done, want, KST_SETTLE);
}

/* Long enough for a task asleep on a grace period or another CPU's timer
 * while the host holds the other virtual CPUs back. */
#define KST_SETTLE_PATIENT (5 * NSEC_PER_SEC)

bool kst_wait_tasks_patient(volatile int *done, int want)
{
	return kst_wait_tasks_within(done, want, KST_SETTLE_PATIENT);
}

void kst_yield(void)
{
	struct task_struct *me = current;

	/* The scheduler clock may stand still (no tick yet), so the caller's
	 * own run time would not move it behind the others: it is put there. */
	if (me->sched_class == &fair_sched_class) {
		struct sched_entity *last;
		unsigned long flags;
		struct rq *rq;

		local_irq_save(flags);
		rq = this_rq();
		raw_spin_lock(&rq->lock);
		last = __pick_last_entity(&rq->cfs);
		if (last && (s64)(last->vruntime - me->se.vruntime) >= 0)
			me->se.vruntime = last->vruntime + 1;
		raw_spin_unlock(&rq->lock);
		local_irq_restore(flags);
	}
	schedule();
}

void kst_reap_children(void)
{
	/* Only a task that forked touches the wait machinery: the scheduler's
	 * own tasks run before there is any. */
	while (!list_empty(&current->children)) {
		long ret = kernel_wait4(-1, nullptr, __WALL, nullptr);

		if (ret == -ECHILD)
			break;
		/* A pending signal ends the wait at once: let the children run. */
		if (ret < 0)
			kst_yield();
	}
}

/* Reads the queue's count without its lock while it waits for it to change. */
void kst_run_until_all_sleep(void)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	kst_mask_pic();
	do {
		while (rq->nr_running)
			schedule();
	} while (num_online_cpus() > 1 && kst_settle(rq, KST_SETTLE));
	kst_unmask_pic();
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int kst_list_len(const struct list_head *head)
{
	int n = 0;

	for (const struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

/* Reads the queue's count without its lock while it waits for it to change. */
bool kst_wait_tasks_or_sleepers(volatile int *done, int want)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	kst_mask_pic();
	while (*done < want) {
		kst_yield();
		if (*done >= want || rq->nr_running)
			continue;
		/* A task in a timed sleep wakes at a later tick: give the
		 * tick a second (bounded by a count too, should none come),
		 * with the legacy lines open, which may carry it. */
		unsigned long end = jiffies + HZ;
		kst_unmask_pic();
		for (long i = 0; i < 100000000L && !rq->nr_running && time_before(jiffies, end); i++)
			cpu_relax();
		kst_mask_pic();
		if (!rq->nr_running)
			break;
	}
	kst_unmask_pic();
	return *done >= want;
}

/* Reads the queue's count without its lock while it waits for it to change. */
bool kst_run_in_task(void (*fn)(struct kselftest_ctx *ctx), struct kselftest_ctx *ctx)
	__no_thread_safety_analysis
{
	struct kst_in_task t = { fn, ctx, 0 };

	/* On the runner's CPU, as the bodies take for granted (one that takes
	 * every other CPU down must not take the runner's); placement would
	 * otherwise put it on any idle CPU. */
	if (!kst_start_task_on(kst_in_task_entry, &t, "kst_in_task", smp_processor_id()))
		return false;
	if (num_online_cpus() == 1)
		return kst_wait_tasks_or_sleepers(&t.done, 1);
	/* The body may wait on other CPUs for long (taking them down and up
	 * again, which leaves this CPU alone for a while): only a body that
	 * stays asleep for half a minute failed. */
	struct rq *rq = this_rq();

	kst_mask_pic();
	while (!t.done) {
		schedule();
		if (!t.done && !rq->nr_running && !kst_settle(rq, 30 * NSEC_PER_SEC))
			break;
	}
	kst_unmask_pic();
	return t.done;
}

KOVRA_END_DECLS
