/*
 * Per-CPU reference counts: the mode switches.  Every switch is serialised
 * by percpu_ref_switch_lock; a switch to atomic mode finishes in an
 * RCU-sched callback, after which no CPU still uses its per-CPU counter,
 * and a new switch of the same reference waits for it.
 */
#include <kovra/percpu-refcount.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

#define PERCPU_COUNT_BIAS (1UL << (BITS_PER_LONG - 1))

static DEFINE_SPINLOCK(percpu_ref_switch_lock);
static DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

static unsigned long *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

static void percpu_count_add(struct percpu_ref *ref, unsigned long v)
{
	ref->count.add((long)v);
}

int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags,
		    gfp_t gfp)
{
	size_t align = max((size_t)1 << __PERCPU_REF_FLAG_BITS, __alignof__(unsigned long));
	unsigned long start_count = 0;

	ref->percpu_count_ptr =
		(unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), align, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	ref->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD))
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
	else
		start_count += PERCPU_COUNT_BIAS;

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	ref->count.set_relaxed((long)start_count);
	ref->release = release;
	ref->confirm_switch = nullptr;
	return 0;
}
EXPORT_SYMBOL_GPL(percpu_ref_init);

void percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);

	if (percpu_count) {
		/* a switch in flight would touch the counters after this */
		WARN_ON_ONCE(ref->confirm_switch);
		free_percpu(percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}
EXPORT_SYMBOL_GPL(percpu_ref_exit);

static void percpu_ref_call_confirm_rcu(struct rcu_head *rcu)
{
	struct percpu_ref *ref = container_of(rcu, struct percpu_ref, rcu);

	ref->confirm_switch(ref);
	ref->confirm_switch = nullptr;
	wake_up_all(&percpu_ref_switch_waitq);

	/* the reference the switch took so that release waits for it */
	percpu_ref_put(ref);
}

static void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref *ref = container_of(rcu, struct percpu_ref, rcu);
	unsigned long *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	pr_debug("%s: global %ld percpu %ld\n", __func__,
		 ref->count.read_relaxed(), (long)count);

	/*
	 * One addition of the complete sum: a get counted on one CPU and its
	 * put on another may leave single counters, and partial sums, at any
	 * value, but the whole sum is right.  Added piecemeal, count could
	 * pass through zero while references remain.
	 */
	percpu_count_add(ref, count - PERCPU_COUNT_BIAS);

	WARN_ONCE(ref->count.read_relaxed() <= 0,
		  "percpu ref (%pf) <= 0 (%ld) after switching to atomic",
		  (void *)ref->release, ref->count.read_relaxed());

	percpu_ref_call_confirm_rcu(rcu);
}

static void percpu_ref_noop_confirm_switch(struct percpu_ref *ref)
{
	(void)ref;
}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref,
					  percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;

	/* a non-null confirm_switch is what marks the switch in flight */
	ref->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;

	percpu_ref_get(ref);	/* dropped when the switch is confirmed */
	call_rcu_sched(&ref->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	int cpu;

	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;

	percpu_count_add(ref, PERCPU_COUNT_BIAS);

	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	/* a CPU that sees the bit clear sees the zeroed counters too */
	__atomic_store_n(&ref->percpu_count_ptr,
			 ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC, __ATOMIC_RELEASE);
}

/* Called with percpu_ref_switch_lock held and interrupts off; not checked. */
static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
	__no_thread_safety_analysis
{
	/* a switch to atomic mode still in flight finishes first */
	if (ref->confirm_switch)
		(void)___wait_event(percpu_ref_switch_waitq, !ref->confirm_switch,
				    TASK_UNINTERRUPTIBLE, 0, 0,
				    spin_unlock_irq(&percpu_ref_switch_lock); schedule();
				    spin_lock_irq(&percpu_ref_switch_lock));

	if (ref->force_atomic || (ref->percpu_count_ptr & __PERCPU_REF_DEAD))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

static void percpu_ref_force(struct percpu_ref *ref, bool force_atomic,
			     percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->force_atomic = force_atomic;
	__percpu_ref_switch_mode(ref, confirm_switch);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	percpu_ref_force(ref, true, confirm_switch);
}
EXPORT_SYMBOL_GPL(percpu_ref_switch_to_atomic);

void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	percpu_ref_force(ref, false, nullptr);
}
EXPORT_SYMBOL_GPL(percpu_ref_switch_to_percpu);

void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;
	bool again;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);

	again = ref->percpu_count_ptr & __PERCPU_REF_DEAD;
	WARN_ONCE(again, "%s called more than once on %pf!", __func__, (void *)ref->release);

	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill);
	/* the initial reference is dropped once: a second kill has none to
	 * drop, and dropping one would release the object under its users */
	if (!again)
		percpu_ref_put(ref);

	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}
EXPORT_SYMBOL_GPL(percpu_ref_kill_and_confirm);

void percpu_ref_reinit(struct percpu_ref *ref)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);

	WARN_ON_ONCE(!percpu_ref_is_zero(ref));

	ref->percpu_count_ptr &= ~(unsigned long)__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);

	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}
EXPORT_SYMBOL_GPL(percpu_ref_reinit);

KOVRA_END_DECLS
