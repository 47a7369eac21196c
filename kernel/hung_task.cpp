/* The hung-task detector: "khungtaskd" wakes once per time-out period and
 * looks at every thread.  A thread in uninterruptible sleep that was not
 * switched in once during a whole period is reported, with its stack;
 * optionally the system panics.  The detector stands down for good once
 * the system has oopsed or panicked. */
#include <kovra/nmi.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/kstrtox.h>
#include <kovra/kthread.h>
#include <kovra/notifier.h>
#include <kovra/panic.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/taint.h>
#include <kovra/timer.h>
#include <kovra/trace_events.h>
#include <kovra/utsname.h>
#include <asm/ipi.h>

KOVRA_BEGIN_DECLS

/* The pass lets the scheduler in after this many threads. */
#define HUNG_TASK_BATCHING 1024

int sysctl_hung_task_check_count = 4194304;
unsigned long sysctl_hung_task_timeout_secs = 120;
int sysctl_hung_task_warnings = 10;
int sysctl_hung_task_panic;

static int did_panic;
static int reset_hung_task;
static struct task_struct *watchdog_task;

static int __init hung_task_panic_setup(char *str)
{
	unsigned int value;
	int rc = kstrtouint(str, 0, &value);

	if (rc)
		return rc;
	sysctl_hung_task_panic = (int)value;
	return 1;
}
__setup("hung_task_panic=", hung_task_panic_setup);

static int hung_task_panic(struct notifier_block *nb, unsigned long event, void *ptr)
{
	did_panic = 1;
	return NOTIFY_DONE;
}

static struct notifier_block panic_block = {
	.notifier_call = hung_task_panic,
	.next = nullptr,
	.priority = 0,
};

static void check_hung_task(struct task_struct *t, unsigned long timeout)
{
	unsigned long switch_count = t->nvcsw + t->nivcsw;

	/* Frozen threads sleep on purpose. */
	if (unlikely(t->flags & (PF_FROZEN | PF_FREEZER_SKIP)))
		return;
	/* A new thread that set its state before it was ever switched out
	 * has not slept a period yet. */
	if (unlikely(!switch_count))
		return;
	if (switch_count != t->last_switch_count) {
		t->last_switch_count = switch_count;
		return;
	}

	trace_sched_process_hang(t);
	if (!sysctl_hung_task_warnings && !sysctl_hung_task_panic)
		return;

	/* A negative count reports for ever. */
	if (sysctl_hung_task_warnings) {
		const char *version = init_utsname()->version;

		if (sysctl_hung_task_warnings > 0)
			sysctl_hung_task_warnings--;
		pr_err("INFO: task %s:%d blocked for more than %ld seconds.\n", t->comm, t->pid,
		       (long)timeout);
		pr_err("      %s %s %.*s\n", print_tainted(), init_utsname()->release,
		       (int)strcspn(version, " "), version);
		pr_err("\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
		sched_show_task(t);
	}

	touch_nmi_watchdog();

	if (sysctl_hung_task_panic) {
		arch_trigger_cpumask_backtrace(cpu_online_mask, false);
		panic("hung_task: blocked tasks");
	}
}

/* A thread that has left the task lists keeps its links no longer. */
static bool hung_task_pid_alive(struct task_struct *p)
{
	return p->pids[PIDTYPE_PID].pid != nullptr;
}

/* Lets the scheduler in halfway through a long walk; false when the
 * walk cannot go on from where it stood. */
static bool rcu_lock_break(struct task_struct *g, struct task_struct *t) __must_hold_rcu
{
	bool can_cont;

	get_task_struct(g);
	get_task_struct(t);
	rcu_read_unlock();
	cond_resched();
	rcu_read_lock();
	can_cont = hung_task_pid_alive(g) && hung_task_pid_alive(t);
	put_task_struct(t);
	put_task_struct(g);
	return can_cont;
}

static void check_hung_uninterruptible_tasks(unsigned long timeout)
{
	int max_count = sysctl_hung_task_check_count;
	int batch_count = HUNG_TASK_BATCHING;
	struct task_struct *g, *t;

	/* After an oops or a panic, the stuck threads are no news. */
	if (test_taint(TAINT_DIE) || did_panic)
		return;

	rcu_read_lock();
	for_each_process(g) {
		t = g;
		do {
			if (!max_count--)
				goto unlock;
			if (!--batch_count) {
				batch_count = HUNG_TASK_BATCHING;
				if (!rcu_lock_break(g, t))
					goto unlock;
			}
			/* Exactly uninterruptible: killable sleepers are not
			 * checked. */
			if (t->state == TASK_UNINTERRUPTIBLE)
				check_hung_task(t, timeout);
		} while_each_thread(g, t);
	}
unlock:
	rcu_read_unlock();
}

static long hung_timeout_jiffies(unsigned long last_checked, unsigned long timeout)
{
	/* 0 means no checks at all. */
	return timeout ? (long)(last_checked - jiffies + timeout * HZ) : MAX_SCHEDULE_TIMEOUT;
}

int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	/* The new period takes effect at once. */
	if (!ret && write && watchdog_task)
		wake_up_process(watchdog_task);
	return ret;
}

void reset_hung_task_detector(void)
{
	__atomic_store_n(&reset_hung_task, 1, __ATOMIC_SEQ_CST);
}

static int watchdog(void *dummy)
{
	unsigned long hung_last_checked = jiffies;

	set_user_nice(current, 0);
	for (;;) {
		unsigned long timeout = READ_ONCE(sysctl_hung_task_timeout_secs);
		long t = hung_timeout_jiffies(hung_last_checked, timeout);

		if (t <= 0) {
			if (!__atomic_exchange_n(&reset_hung_task, 0, __ATOMIC_SEQ_CST))
				check_hung_uninterruptible_tasks(timeout);
			hung_last_checked = jiffies;
			continue;
		}
		schedule_timeout_interruptible(t);
	}
	return 0;
}

static int __init hung_task_init(void)
{
	struct task_struct *p;

	atomic_notifier_chain_register(&panic_notifier_list, &panic_block);
	p = kthread_run(watchdog, nullptr, "khungtaskd");
	if (!IS_ERR(p))
		watchdog_task = p;
	return 0;
}
subsys_initcall(hung_task_init);

KOVRA_END_DECLS
