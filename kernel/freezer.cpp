/* The task freezer's per-task decision and the refrigerator. */
#include <kovra/freezer.h>
#include <kovra/kthread.h>
#include <kovra/sched_signal.h>
#include <kovra/cgroup.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

atomic_t system_freezing_cnt;
EXPORT_SYMBOL(system_freezing_cnt);
bool pm_freezing;
bool pm_nosig_freezing;

/* Orders setting the frozen flag against freezing decisions and thaws. */
static DEFINE_SPINLOCK(freezer_lock);

bool freezing_slow_path(struct task_struct *p)
{
	if (p->flags & (PF_NOFREEZE | PF_SUSPEND_TASK))
		return false;
	/* A task chosen by the out-of-memory killer must be able to exit. */
	if (test_tsk_thread_flag(p, TIF_MEMDIE))
		return false;
	if (pm_nosig_freezing || cgroup_freezing(p))
		return true;
	if (pm_freezing && !(p->flags & PF_KTHREAD))
		return true;
	return false;
}
EXPORT_SYMBOL(freezing_slow_path);

bool __refrigerator(bool check_kthr_stop)
{
	long save = current->state;
	bool was_frozen = false;

	pr_debug("%s entered refrigerator\n", current->comm);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);

		spin_lock_irq(&freezer_lock);
		current->flags |= PF_FROZEN;
		if (!freezing(current) || (check_kthr_stop && kthread_should_stop()))
			current->flags &= ~PF_FROZEN;
		spin_unlock_irq(&freezer_lock);

		if (!(current->flags & PF_FROZEN))
			break;
		was_frozen = true;
		schedule();
	}
	pr_debug("%s left refrigerator\n", current->comm);
	set_current_state(save);
	return was_frozen;
}
EXPORT_SYMBOL(__refrigerator);

static void fake_signal_wake_up(struct task_struct *p)
{
	unsigned long flags;

	if (lock_task_sighand(p, &flags)) {
		signal_wake_up_state(p, 0);
		unlock_task_sighand(p, &flags);
	}
}

bool freeze_task(struct task_struct *p)
{
	unsigned long flags;

	if (freezer_should_skip(p))
		return false;

	spin_lock_irqsave(&freezer_lock, flags);
	if (!freezing(p) || frozen(p)) {
		spin_unlock_irqrestore(&freezer_lock, flags);
		return false;
	}
	if (!(p->flags & PF_KTHREAD))
		fake_signal_wake_up(p);
	else
		wake_up_state(p, TASK_INTERRUPTIBLE);
	spin_unlock_irqrestore(&freezer_lock, flags);
	return true;
}

void __thaw_task(struct task_struct *p)
{
	unsigned long flags;

	spin_lock_irqsave(&freezer_lock, flags);
	if (frozen(p))
		wake_up_process(p);
	spin_unlock_irqrestore(&freezer_lock, flags);
}

bool set_freezable(void)
{
	_cond_resched();
	spin_lock_irq(&freezer_lock);
	current->flags &= ~PF_NOFREEZE;
	spin_unlock_irq(&freezer_lock);
	return try_to_freeze();
}
EXPORT_SYMBOL(set_freezable);

KOVRA_END_DECLS
