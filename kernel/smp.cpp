/*
 * Cross-CPU function calls, and the boot-time CPU counts.
 *
 * A caller fills a request record, pushes it on the target CPU's lock-less
 * queue and sends an IPI only when the queue was empty (one already on its
 * way covers the rest); the target takes its whole queue at once in the
 * IPI handler, runs the functions in queueing order and releases each
 * record, on which a waiting caller spins.
 */
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/llist.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <kovra/mmzone.h>
#include <kovra/cmdline.h>
#include <kovra/bitmap.h>
#include <asm/smp.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

struct call_function_data {
	struct call_single_data *csd; /* per CPU: one record per target */
	cpumask_var_t cpumask;
};

static DEFINE_PER_CPU_SHARED_ALIGNED(struct call_function_data, cfd_data);
static DEFINE_PER_CPU_SHARED_ALIGNED(struct llist_head, call_single_queue);
static DEFINE_PER_CPU_SHARED_ALIGNED(struct call_single_data, csd_data);

int nr_cpu_ids = NR_CPUS;
EXPORT_SYMBOL(nr_cpu_ids);
unsigned int setup_max_cpus = NR_CPUS;

static void flush_smp_call_function_queue(bool warn_cpu_offline);

/* ----------------------------------------------------------- hot-plug */

int smpcfd_prepare_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = &per_cpu(cfd_data, cpu);

	cpumask_clear(cfd->cpumask);
	cfd->csd = (struct call_single_data *)__alloc_percpu(sizeof(struct call_single_data),
							     __alignof__(struct call_single_data));
	if (!cfd->csd)
		return -ENOMEM;
	return 0;
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = &per_cpu(cfd_data, cpu);

	free_percpu(cfd->csd);
	cfd->csd = nullptr;
	return 0;
}

int smpcfd_dying_cpu(unsigned int cpu)
{
	/* Nothing queued for this CPU may be lost; the offline warning does
	 * not apply to its own last flush. */
	flush_smp_call_function_queue(false);
	return 0;
}

void __init call_function_init(void)
{
	int i;

	for_each_possible_cpu(i)
		init_llist_head(&per_cpu(call_single_queue, i));

	smpcfd_prepare_cpu(smp_processor_id());
}

/* --------------------------------------------------------- the records */

static __always_inline void csd_lock_wait(struct call_single_data *csd)
{
	while (__atomic_load_n(&csd->flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		cpu_relax();
}

static __always_inline void csd_lock(struct call_single_data *csd)
{
	csd_lock_wait(csd);
	csd->flags |= CSD_FLAG_LOCK;
	/* The lock is seen before the function and argument stored next. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static __always_inline void csd_unlock(struct call_single_data *csd)
{
	WARN_ON(!(csd->flags & CSD_FLAG_LOCK));
	__atomic_store_n(&csd->flags, 0U, __ATOMIC_RELEASE);
}

static int generic_exec_single(int cpu, struct call_single_data *csd, smp_call_func_t func,
			       void *info)
{
	if (cpu == smp_processor_id()) {
		unsigned long flags;

		/* The record is ours: free it before the call, as the
		 * target would for an asynchronous one. */
		csd_unlock(csd);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}

	if ((unsigned int)cpu >= (unsigned int)nr_cpu_ids || !cpu_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}

	csd->func = func;
	csd->info = info;

	/* A non-empty queue already has an IPI on its way. */
	if (llist_add(&csd->llist, &per_cpu(call_single_queue, cpu)))
		smp_ops.send_call_func_single_ipi(cpu);

	return 0;
}

void generic_smp_call_function_single_interrupt(void)
{
	flush_smp_call_function_queue(true);
}

static void flush_smp_call_function_queue(bool warn_cpu_offline)
{
	struct call_single_data *csd, *csd_next;
	struct llist_node *entry;
	static bool warned;

	WARN_ON(!irqs_disabled());

	entry = llist_del_all(this_cpu_ptr(&call_single_queue));
	entry = llist_reverse_order(entry);

	if (unlikely(warn_cpu_offline && !cpu_online(smp_processor_id()) && !warned &&
		     entry)) {
		warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		llist_for_each_entry(csd, entry, llist)
			pr_warn("IPI callback %pS sent to offline CPU\n", (void *)csd->func);
	}

	llist_for_each_entry_safe(csd, csd_next, entry, llist) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;

		if (csd->flags & CSD_FLAG_SYNCHRONOUS) {
			/* The caller's record may live on its stack: keep it
			 * locked until the call is over. */
			func(info);
			csd_unlock(csd);
		} else {
			/* Free first, so that func may queue it again. */
			csd_unlock(csd);
			func(info);
		}
	}

	/* Other CPUs may be spinning on the work queued to us; run it after
	 * the function calls. */
	irq_work_run();
}

/* Start-up keeps interrupts off until the interrupt controllers are
 * programmed, and no other CPU can wait for this one before then. */
static bool smp_call_irqs_disabled_warn(void)
{
	return cpu_online(smp_processor_id()) && irqs_disabled() && !oops_in_progress &&
	       !early_boot_irqs_disabled;
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	struct call_single_data *csd;
	struct call_single_data csd_stack = { .llist = {}, .func = nullptr, .info = nullptr,
					      .flags = CSD_FLAG_LOCK | CSD_FLAG_SYNCHRONOUS };
	int err;

	preempt_disable();
	/* Waiting with interrupts off can deadlock against a CPU that waits
	 * for us. */
	WARN_ON_ONCE(smp_call_irqs_disabled_warn());

	csd = &csd_stack;
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}

	err = generic_exec_single(cpu, csd, func, info);

	if (wait)
		csd_lock_wait(csd);

	preempt_enable();
	return err;
}

int smp_call_function_single_async(int cpu, struct call_single_data *csd)
{
	int err;

	preempt_disable();
	/* An earlier use still in flight: wait for it rather than corrupt
	 * the queue. */
	if (WARN_ON_ONCE(csd->flags & CSD_FLAG_LOCK))
		csd_lock_wait(csd);

	csd->flags = CSD_FLAG_LOCK;
	__atomic_thread_fence(__ATOMIC_RELEASE);

	err = generic_exec_single(cpu, csd, csd->func, csd->info);
	preempt_enable();
	return err;
}

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	unsigned int cpu;
	const struct cpumask *nodemask;
	int ret;

	cpu = get_cpu();
	if (cpumask_test_cpu(cpu, mask))
		goto call;

	nodemask = cpumask_of_node(cpu_to_node(cpu));
	for (cpu = cpumask_first_and(nodemask, mask); cpu < (unsigned int)nr_cpu_ids;
	     cpu = cpumask_next_and(cpu, nodemask, mask)) {
		if (cpu_online(cpu))
			goto call;
	}

	cpu = cpumask_any_and(mask, cpu_online_mask);
call:
	ret = smp_call_function_single(cpu, func, info, wait);
	put_cpu();
	return ret;
}

/* The next online CPU of mask after n, skipping this one. */
static unsigned int next_online_other(int n, const struct cpumask *mask, unsigned int this_cpu)
{
	unsigned int cpu = cpumask_next_and(n, mask, cpu_online_mask);

	if (cpu == this_cpu)
		cpu = cpumask_next_and(cpu, mask, cpu_online_mask);
	return cpu;
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info,
			    bool wait)
{
	struct call_function_data *cfd;
	unsigned int cpu, next_cpu, this_cpu = smp_processor_id();

	WARN_ON_ONCE(smp_call_irqs_disabled_warn());

	cpu = next_online_other(-1, mask, this_cpu);
	if (cpu >= (unsigned int)nr_cpu_ids)
		return;

	next_cpu = next_online_other(cpu, mask, this_cpu);
	if (next_cpu >= (unsigned int)nr_cpu_ids) {
		smp_call_function_single(cpu, func, info, wait);
		return;
	}

	cfd = this_cpu_ptr(&cfd_data);

	cpumask_and(cfd->cpumask, mask, cpu_online_mask);
	cpumask_clear_cpu(this_cpu, cfd->cpumask);

	/* The mask may have changed meanwhile. */
	if (unlikely(!cpumask_weight(cfd->cpumask)))
		return;

	for_each_cpu(cpu, cfd->cpumask) {
		struct call_single_data *csd = per_cpu_ptr(cfd->csd, cpu);

		csd_lock(csd);
		if (wait)
			csd->flags |= CSD_FLAG_SYNCHRONOUS;
		csd->func = func;
		csd->info = info;
		llist_add(&csd->llist, &per_cpu(call_single_queue, cpu));
	}

	smp_ops.send_call_func_ipi(cfd->cpumask);

	if (wait) {
		for_each_cpu(cpu, cfd->cpumask)
			csd_lock_wait(per_cpu_ptr(cfd->csd, cpu));
	}
}

int smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
	return 0;
}

int on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;
	int ret;

	preempt_disable();
	ret = smp_call_function(func, info, wait);
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	preempt_enable();
	return ret;
}

void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	int cpu = get_cpu();

	smp_call_function_many(mask, func, info, wait);
	if (cpumask_test_cpu(cpu, mask)) {
		unsigned long flags;

		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}
	put_cpu();
}

void on_each_cpu_cond(bool (*cond_func)(int cpu, void *info), smp_call_func_t func, void *info,
		      bool wait, gfp_t gfp_flags)
{
	struct cpumask cpus;
	int cpu;

	if (gfp_flags & __GFP_DIRECT_RECLAIM)
		cond_resched();

	cpumask_clear(&cpus);
	preempt_disable();
	for_each_online_cpu(cpu)
		if (cond_func(cpu, info))
			cpumask_set_cpu(cpu, &cpus);
	on_each_cpu_mask(&cpus, func, info, wait);
	preempt_enable();
}

static void do_nothing(void *unused)
{
}

void kick_all_cpus_sync(void)
{
	/* Our stores are visible before any CPU takes the interrupt. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	preempt_disable();
	smp_call_function_many(cpu_online_mask, do_nothing, nullptr, true);
	preempt_enable();
}

void wake_up_all_idle_cpus(void)
{
	int cpu;

	preempt_disable();
	for_each_online_cpu(cpu) {
		if (cpu == smp_processor_id())
			continue;
		wake_up_if_idle(cpu);
	}
	preempt_enable();
}

/* --------------------------------------------------- start-up and counts */

static int __init nosmp(char *str)
{
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

static int __init nrcpus(char *str)
{
	int nr_cpus;

	get_option(&str, &nr_cpus);
	if (nr_cpus > 0 && nr_cpus < nr_cpu_ids)
		nr_cpu_ids = nr_cpus;
	return 0;
}
early_param("nr_cpus", nrcpus);

static int __init maxcpus(char *str)
{
	int max = 0;

	get_option(&str, &max);
	setup_max_cpus = max;
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

void __init setup_nr_cpu_ids(void)
{
	nr_cpu_ids = find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}

void __init smp_init(void)
{
	unsigned int cpu;

	idle_threads_init();
	cpuhp_threads_init();

	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu);
	}

	smp_announce();
	smp_ops.smp_cpus_done(setup_max_cpus);
}

KOVRA_END_DECLS
