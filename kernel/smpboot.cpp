/* What every CPU needs to be started and stopped: its idle task, made once
 * at start-up and re-initialised for each bring-up; the per-CPU threads
 * that follow their CPU through hotplug; and the handshake by which a
 * dying CPU tells the CPU waiting for it that it is really dead. */
#include <kovra/smpboot.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/export.h>
#include <kovra/kthread.h>
#include <kovra/list.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/preempt.h>
#include <kovra/slab.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/delay.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ idle tasks */

static DEFINE_PER_CPU(struct task_struct *, idle_threads);

struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	init_idle(tsk, (int)cpu);
	return tsk;
}

void __init idle_thread_set_boot_cpu(void)
{
	this_cpu_write(idle_threads, current);
}

static void __init idle_init(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (tsk)
		return;
	tsk = fork_idle((int)cpu);
	if (IS_ERR(tsk))
		pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
	else
		per_cpu(idle_threads, cpu) = tsk;
}

void __init idle_threads_init(void)
{
	unsigned int cpu, boot_cpu = (unsigned int)smp_processor_id();

	for_each_possible_cpu(cpu) {
		if (cpu != boot_cpu)
			idle_init(cpu);
	}
}

/* --------------------------------------------------- per-CPU threads */

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE,
	HP_THREAD_PARKED,
};

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

static LIST_HEAD(hotplug_threads);
static DEFINE_MUTEX(smpboot_threads_lock);

static struct task_struct **smpboot_slot(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	return per_cpu_ptr(ht->store, cpu);
}

/* The loop of every per-CPU thread: the hooks run only here, on the
 * thread's own CPU. */
static int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = (struct smpboot_thread_data *)data;
	struct smp_hotplug_thread *ht = td->ht;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}

		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != (unsigned int)smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}

		BUG_ON(td->cpu != (unsigned int)smp_processor_id());

		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		default:
			break;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

static int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *smpboot_slot(ht, cpu);
	struct smpboot_thread_data *td;

	if (tsk)
		return 0;

	td = (struct smpboot_thread_data *)kzalloc_node(sizeof(*td), GFP_KERNEL,
							 cpu_to_node((int)cpu));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	/* Parked before its first run: it stays so until its CPU is online. */
	kthread_park(tsk);
	get_task_struct(tsk);
	*smpboot_slot(ht, cpu) = tsk;
	if (ht->create) {
		/* The hook may rely on the thread being off every CPU. */
		if (!wait_task_inactive(tsk, TASK_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

int smpboot_create_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;
	int ret = 0;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

static void smpboot_unpark_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *smpboot_slot(ht, cpu);

	if (!ht->selfparking)
		kthread_unpark(tsk);
}

int smpboot_unpark_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list) {
		if (cpumask_test_cpu(cpu, cur->cpumask))
			smpboot_unpark_thread(cur, cpu);
	}
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

static void smpboot_park_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *smpboot_slot(ht, cpu);

	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

int smpboot_park_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_lock(&smpboot_threads_lock);
	list_for_each_entry_reverse(cur, &hotplug_threads, list)
		smpboot_park_thread(cur, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

static void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct task_struct **slot = smpboot_slot(ht, cpu);
		struct task_struct *tsk = *slot;

		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*slot = nullptr;
		}
	}
}

int smpboot_register_percpu_thread_cpumask(struct smp_hotplug_thread *plug_thread,
					   const struct cpumask *cpumask)
{
	unsigned int cpu;
	int ret = 0;

	cpumask_copy(plug_thread->cpumask, cpumask);

	get_online_cpus();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		if (cpumask_test_cpu(cpu, cpumask))
			smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	put_online_cpus();
	return ret;
}
EXPORT_SYMBOL_GPL(smpboot_register_percpu_thread_cpumask);

void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	get_online_cpus();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	put_online_cpus();
}
EXPORT_SYMBOL_GPL(smpboot_unregister_percpu_thread);

int smpboot_update_cpumask_percpu_thread(struct smp_hotplug_thread *plug_thread,
					 const struct cpumask *new_)
{
	struct cpumask *old = plug_thread->cpumask;
	unsigned int cpu;

	get_online_cpus();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		bool was = cpumask_test_cpu(cpu, old), is = cpumask_test_cpu(cpu, new_);

		if (was && !is)
			smpboot_park_thread(plug_thread, cpu);
		else if (!was && is)
			smpboot_unpark_thread(plug_thread, cpu);
	}
	cpumask_copy(old, new_);
	mutex_unlock(&smpboot_threads_lock);
	put_online_cpus();
	return 0;
}
EXPORT_SYMBOL_GPL(smpboot_update_cpumask_percpu_thread);

/* --------------------------------------------------- the death handshake */

static DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = { CPU_POST_DEAD };

static int cpu_state_read(unsigned int cpu)
{
	return per_cpu(cpu_hotplug_state, cpu).read_acquire();
}

static bool cpu_state_cmpxchg(unsigned int cpu, int old, int new_)
{
	return per_cpu(cpu_hotplug_state, cpu).try_cmpxchg(&old, new_);
}

int cpu_check_up_prepare(int cpu)
{
	switch (cpu_state_read((unsigned int)cpu)) {
	case CPU_POST_DEAD:
		per_cpu(cpu_hotplug_state, cpu).set(CPU_UP_PREPARE);
		return 0;
	case CPU_DEAD_FROZEN:
		/* Died after the waiter gave up: usable, the caller decides. */
		return -EBUSY;
	case CPU_BROKEN:
		/* Never reported its death: its state is unknown. */
		return -EAGAIN;
	default:
		return -EIO;
	}
}

void cpu_set_state_online(int cpu)
{
	per_cpu(cpu_hotplug_state, cpu).xchg(CPU_ONLINE);
}

bool cpu_wait_death(unsigned int cpu, int seconds)
{
	unsigned long jf_left = (unsigned long)seconds * HZ;
	unsigned long sleep_jf = 1;
	int oldstate;
	bool ret = true;

	if (cpu_state_read(cpu) == CPU_DEAD)
		goto update_state;
	udelay(5);

	while (cpu_state_read(cpu) != CPU_DEAD) {
		schedule_timeout_uninterruptible((long)sleep_jf);
		jf_left -= min(jf_left, sleep_jf);
		if (!jf_left)
			break;
		sleep_jf = DIV_ROUND_UP(sleep_jf * 11, 10);
	}
update_state:
	oldstate = cpu_state_read(cpu);
	if (oldstate == CPU_DEAD) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		per_cpu(cpu_hotplug_state, cpu).set(CPU_POST_DEAD);
	} else {
		/* Give up: a late report of death then shows as such. */
		while (!cpu_state_cmpxchg(cpu, oldstate, CPU_BROKEN)) {
			oldstate = cpu_state_read(cpu);
			if (oldstate == CPU_DEAD)
				goto update_state;
		}
		ret = false;
	}
	return ret;
}

bool cpu_report_death(void)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	int oldstate, newstate;

	do {
		oldstate = cpu_state_read(cpu);
		newstate = oldstate == CPU_BROKEN ? CPU_DEAD_FROZEN : CPU_DEAD;
	} while (!cpu_state_cmpxchg(cpu, oldstate, newstate));
	return newstate == CPU_DEAD;
}

KOVRA_END_DECLS
