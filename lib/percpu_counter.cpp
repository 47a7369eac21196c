/*
 * Per-CPU counters.  Adds change only this CPU's delta until it reaches
 * the batch; then the whole delta is folded into the shared value under
 * the counter's lock.  Every counter is on a global list so that the
 * deltas of a CPU that goes away are not lost.
 */
#include <kovra/percpu_counter.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/cpu.h>
#include <kovra/notifier.h>
#include <kovra/spinlock.h>
#include <kovra/preempt.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/errno.h>

#define PCC_CPU_DEAD		0x0007
#define PCC_CPU_TASKS_FROZEN	0x0010

KOVRA_BEGIN_DECLS

int percpu_counter_batch = 32;
EXPORT_SYMBOL(percpu_counter_batch);

static LIST_HEAD(percpu_counters);
static DEFINE_SPINLOCK(percpu_counters_lock);

void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}
EXPORT_SYMBOL(percpu_counter_set);

void __percpu_counter_add(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	s64 count;

	preempt_disable();
	count = __this_cpu_read(*fbc->counters) + amount;
	if (count >= batch || count <= -batch) {
		unsigned long flags;

		raw_spin_lock_irqsave(&fbc->lock, flags);
		fbc->count += count;
		/* an interrupt may have changed the delta meanwhile: take away
		 * only what was folded */
		__this_cpu_sub(*fbc->counters, count - amount);
		raw_spin_unlock_irqrestore(&fbc->lock, flags);
	} else {
		this_cpu_add(*fbc->counters, amount);
	}
	preempt_enable();
}
EXPORT_SYMBOL(__percpu_counter_add);

s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	unsigned long flags;
	s64 ret;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	ret = fbc->count;
	for_each_online_cpu(cpu)
		ret += *per_cpu_ptr(fbc->counters, cpu);
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}
EXPORT_SYMBOL(__percpu_counter_sum);

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, void *key)
{
	unsigned long flags;

	(void)key;
	raw_spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = (s32 *)__alloc_percpu_gfp(sizeof(s32), __alignof__(s32), gfp);
	if (!fbc->counters)
		return -ENOMEM;

	INIT_LIST_HEAD(&fbc->list);
	spin_lock_irqsave(&percpu_counters_lock, flags);
	list_add(&fbc->list, &percpu_counters);
	spin_unlock_irqrestore(&percpu_counters_lock, flags);
	return 0;
}
EXPORT_SYMBOL(__percpu_counter_init);

void percpu_counter_destroy(struct percpu_counter *fbc)
{
	unsigned long flags;

	if (!fbc->counters)
		return;

	spin_lock_irqsave(&percpu_counters_lock, flags);
	list_del(&fbc->list);
	spin_unlock_irqrestore(&percpu_counters_lock, flags);
	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}
EXPORT_SYMBOL(percpu_counter_destroy);

int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	s64 dist = count > rhs ? count - rhs : rhs - count;

	/* further away than all the deltas together can be */
	if (dist > (s64)batch * num_online_cpus())
		return count > rhs ? 1 : -1;

	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}
EXPORT_SYMBOL(__percpu_counter_compare);

static void compute_batch_value(void)
{
	int nr = num_online_cpus();

	percpu_counter_batch = max(32, nr * 2);
}

int percpu_counter_hotcpu_callback(struct notifier_block *nb, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned int)(unsigned long)hcpu;
	struct percpu_counter *fbc;

	(void)nb;
	compute_batch_value();
	if ((action & ~(unsigned long)PCC_CPU_TASKS_FROZEN) != PCC_CPU_DEAD)
		return NOTIFY_OK;

	spin_lock_irq(&percpu_counters_lock);
	list_for_each_entry(fbc, &percpu_counters, list) {
		s32 *pcount;

		raw_spin_lock(&fbc->lock);
		pcount = per_cpu_ptr(fbc->counters, cpu);
		fbc->count += *pcount;
		*pcount = 0;
		raw_spin_unlock(&fbc->lock);
	}
	spin_unlock_irq(&percpu_counters_lock);
	return NOTIFY_OK;
}

static struct notifier_block percpu_counter_nb = { percpu_counter_hotcpu_callback, nullptr, 0 };

static int __init percpu_counter_startup(void)
{
	compute_batch_value();
	register_cpu_notifier(&percpu_counter_nb);
	return 0;
}
device_initcall(percpu_counter_startup);

KOVRA_END_DECLS
