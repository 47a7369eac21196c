/* What every CPU needs to be started and stopped: its idle task, made once
 * at start-up and re-initialised for each bring-up, and the handshake by
 * which a dying CPU tells the CPU waiting for it that it is really dead. */
#include <kovra/smpboot.h>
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

/* --------------------------------------------------- the death handshake */

static DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = { CPU_POST_DEAD };

static int cpu_state_read(unsigned int cpu)
{
	return __atomic_load_n(&per_cpu(cpu_hotplug_state, cpu).counter, __ATOMIC_ACQUIRE);
}

static bool cpu_state_cmpxchg(unsigned int cpu, int old, int new_)
{
	return __atomic_compare_exchange_n(&per_cpu(cpu_hotplug_state, cpu).counter, &old, new_,
					   false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

int cpu_check_up_prepare(int cpu)
{
	switch (cpu_state_read((unsigned int)cpu)) {
	case CPU_POST_DEAD:
		__atomic_store_n(&per_cpu(cpu_hotplug_state, cpu).counter, CPU_UP_PREPARE,
				 __ATOMIC_SEQ_CST);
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
	(void)__atomic_exchange_n(&per_cpu(cpu_hotplug_state, cpu).counter, CPU_ONLINE,
				  __ATOMIC_SEQ_CST);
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
		__atomic_store_n(&per_cpu(cpu_hotplug_state, cpu).counter, CPU_POST_DEAD,
				 __ATOMIC_SEQ_CST);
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
