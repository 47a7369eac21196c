/*
 * Registering handlers on interrupt lines and managing the lines: sharing
 * rules, the oneshot protocol that keeps a line masked until its handler
 * threads are done, forced threading, removal, the disable and wake-up
 * nesting counters, waiting for running handlers, per-CPU lines, and the
 * affinity of a line.
 */
#include "internals.h"
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kthread.h>
#include <kovra/bottom_half.h>
#include <kovra/wait.h>
#include <kovra/cpumask.h>
#include <kovra/module.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/workqueue.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

bool force_irqthreads;

static int __init setup_forced_irqthreads(char *arg)
{
	force_irqthreads = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

/* ------------------------------------------------------------ waiting */

void __synchronize_hardirq(struct irq_desc *desc)
{
	bool inprogress;

	do {
		unsigned long flags;

		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		/* The flag may only be trusted under the lock. */
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

static int threads_active(struct irq_desc *desc)
{
	return desc->threads_active.read();
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc);
		return !threads_active(desc);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return;
	__synchronize_hardirq(desc);
	while (threads_active(desc)) {
		DEFINE_WAIT(wait);

		prepare_to_wait(&desc->wait_for_threads, &wait, TASK_UNINTERRUPTIBLE);
		if (threads_active(desc))
			schedule();
		finish_wait(&desc->wait_for_threads, &wait);
	}
}

/* ----------------------------------------------------------- affinity */

bool __irq_can_set_affinity(struct irq_desc *desc)
{
	if (!desc || !irqd_can_balance(&desc->irq_data) || !desc->irq_data.chip ||
	    !desc->irq_data.chip->irq_set_affinity)
		return false;
	return true;
}

int irq_can_set_affinity(unsigned int irq)
{
	return __irq_can_set_affinity(irq_to_desc(irq));
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next)
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
}

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = data->chip;
	int ret = chip->irq_set_affinity(data, mask, force);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		irq_set_thread_affinity(desc);
		ret = 0;
		break;
	default:
		break;
	}
	return ret;
}

int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = data->chip;
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	if (irqd_can_move_in_process_context(data)) {
		ret = irq_do_set_affinity(data, mask, force);
	} else {
		irqd_set(data, IRQD_SETAFFINITY_PENDING);
		cpumask_copy(&desc->pending_mask, mask);
	}

	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		/* Already queued: that run reports this change too, and the
		 * reference just taken must not outlive it. */
		if (!schedule_work(&desc->affinity_notify->work))
			desc->affinity_notify->kref.refcount.dec();
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	int ret;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = irq_set_affinity_locked(&desc->irq_data, mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m)
		(void)__irq_set_affinity(irq, m, false);
	return 0;
}

static void irq_affinity_notify(struct work_struct *work)
{
	struct irq_affinity_notify *notify = container_of(work, struct irq_affinity_notify, work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	cpumask_var_t cpumask;
	unsigned long flags;

	if (desc) {
		raw_spin_lock_irqsave(&desc->lock, flags);
		if (irqd_is_setaffinity_pending(&desc->irq_data))
			cpumask_copy(cpumask, &desc->pending_mask);
		else
			cpumask_copy(cpumask, &desc->irq_common_data.affinity);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, cpumask);
	}
	if (!notify->release)
		WARN_ON(notify->kref.refcount.dec_and_test());
	else
		kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irq_affinity_notify *old_notify;
	unsigned long flags;

	if (!desc)
		return -EINVAL;
	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify);
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_notify = desc->affinity_notify;
	desc->affinity_notify = notify;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (old_notify) {
		if (old_notify->release)
			kref_put(&old_notify->kref, old_notify->release);
		else
			WARN_ON(old_notify->kref.refcount.dec_and_test());
	}
	return 0;
}

/* The first handler's affinity: an explicit or managed mask while it still
 * holds an online CPU, else the default, kept to the line's node. */
int setup_affinity(struct irq_desc *desc, struct cpumask *mask)
{
	const struct cpumask *set = &irq_default_affinity;
	int node = irq_desc_get_node(desc);

	if (!__irq_can_set_affinity(desc))
		return 0;

	if (irqd_affinity_is_managed(&desc->irq_data) ||
	    irqd_affinity_was_set(&desc->irq_data)) {
		if (cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask))
			set = &desc->irq_common_data.affinity;
		else
			irqd_clear(&desc->irq_data, IRQD_AFFINITY_SET);
	}

	cpumask_and(mask, cpu_online_mask, set);
	if (node != NUMA_NO_NODE) {
		const struct cpumask *nodemask = cpumask_of_node(node);

		if (cpumask_intersects(mask, nodemask))
			cpumask_and(mask, mask, nodemask);
	}
	(void)irq_do_set_affinity(&desc->irq_data, mask, false);
	return 0;
}

int irq_select_affinity_usr(unsigned int irq, struct cpumask *mask)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = setup_affinity(desc, mask);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	struct irq_chip *chip;
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	chip = desc->irq_data.chip;
	if (chip && chip->irq_set_vcpu_affinity)
		ret = chip->irq_set_vcpu_affinity(&desc->irq_data, vcpu_info);
	irq_put_desc_unlock(desc, flags);
	return ret;
}

/* ------------------------------------------------- disable and enable */

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

int disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

void disable_irq(unsigned int irq)
{
	if (!disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
err_out:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		/* Only resume brings a suspended line back. */
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		irq_settings_set(desc, IRQ_NOPROBE);
		irq_enable(desc);
		check_irq_resend(desc);
		[[fallthrough]];
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n",
		 irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

/* ------------------------------------------------------ wake-up sources */

static int set_irq_wake_real(unsigned int irq, unsigned int on)
{
	struct irq_desc *desc = irq_to_desc(irq);
	int ret = -ENXIO;

	if (desc->irq_data.chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (desc->irq_data.chip->irq_set_wake)
		ret = desc->irq_data.chip->irq_set_wake(&desc->irq_data, on);
	return ret;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(irq, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(irq, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int canrequest = 0;

	if (!desc)
		return 0;
	if (irq_settings_can_request(desc)) {
		if (!desc->action ||
		    (irqflags & desc->action->flags & IRQR_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

/* ------------------------------------------------------- handler threads */

/* The primary of a purely threaded request: the thread does the work. */
static irqreturn_t irq_default_primary_handler(int irq, void *dev_id)
{
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

static irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

/* After a thread function ran: the last thread of a oneshot line unmasks
 * it, unless an interrupt is being handled on another CPU right now. */
void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);

	/* Unmasking while the line is in progress elsewhere could lose it
	 * for good: the flow on that CPU masks it again after we looked. */
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}

	/* Woken again meanwhile: the next run finalises. */
	if (test_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		goto out_unlock;

	desc->threads_oneshot &= ~action->thread_mask;
	if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) &&
	    irqd_irq_masked(&desc->irq_data))
		unmask_threaded_irq(desc);

out_unlock:
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

/* ------------------------------------------------------ handler threads */

/* Restricts the thread to the line's affinity when it changed. */
static void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	struct cpumask mask;

	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	raw_spin_lock_irq(&desc->lock);
	cpumask_copy(&mask, &desc->irq_common_data.affinity);
	raw_spin_unlock_irq(&desc->lock);
	set_cpus_allowed_ptr(current, &mask);
}

static irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);

	irq_finalize_oneshot(desc, action);
	return ret;
}

/* A forced thread runs the former primary handler: with bottom halves
 * off, as it would have run from the interrupt. */
static irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret;

	local_bh_disable();
	ret = action->thread_fn((int)action->irq, action->dev_id);
	irq_finalize_oneshot(desc, action);
	local_bh_enable();
	return ret;
}

static int irq_wait_for_interrupt(struct irqaction *action)
{
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return 0;
		}
		schedule();
		set_current_state(TASK_INTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return -1;
}

static void wake_threads_waitq(struct irq_desc *desc)
{
	if (desc->threads_active.dec_and_test())
		wake_up_all(&desc->wait_for_threads);
}

static void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	raw_spin_unlock_irq(&desc->lock);
}

static int irq_thread(void *data)
{
	struct irqaction *action = (struct irqaction *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(struct irq_desc *desc, struct irqaction *action);

	if (force_irqthreads && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;
	/* The exit hook for a thread that dies without being stopped waits
	 * for task work, which processes do not have yet: these threads only
	 * end through kthread_stop. */
	irq_thread_check_affinity(desc, action);

	while (!irq_wait_for_interrupt(action)) {
		irqreturn_t action_ret;

		irq_thread_check_affinity(desc, action);
		action_ret = handler_fn(desc, action);
		if (action_ret == IRQ_HANDLED)
			desc->threads_handled.inc();
		if (action_ret == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
	}
	return 0;
}

int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary)
{
	struct task_struct *t;
	struct sched_param param = { MAX_USER_RT_PRIO / 2 };

	if (!secondary) {
		t = kthread_create(irq_thread, new_, "irq/%d-%s", irq, new_->name);
	} else {
		t = kthread_create(irq_thread, new_, "irq/%d-s-%s", irq, new_->name);
		param.sched_priority -= 1;
	}
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	sched_setscheduler_nocheck(t, SCHED_FIFO, &param);
	/* A reference for free_irq, which stops the thread. */
	get_task_struct(t);
	new_->thread = t;
	set_bit(IRQTF_AFFINITY, &new_->thread_flags);
	return 0;
}

static int irq_setup_forced_threading(struct irqaction *new_)
{
	if (!force_irqthreads)
		return 0;
	if (new_->flags & (IRQR_NO_THREAD | IRQR_PERCPU | IRQR_ONESHOT))
		return 0;
	/* A purely threaded request already runs its function in a thread:
	 * forcing it would hide that function behind the default primary. */
	if (new_->handler == irq_default_primary_handler)
		return 0;

	new_->flags |= IRQR_ONESHOT;

	if (new_->thread_fn) {
		new_->secondary = (struct irqaction *)kzalloc(sizeof(*new_->secondary), GFP_KERNEL);
		if (!new_->secondary)
			return -ENOMEM;
		new_->secondary->handler = irq_forced_secondary_handler;
		new_->secondary->thread_fn = new_->thread_fn;
		new_->secondary->dev_id = new_->dev_id;
		new_->secondary->irq = new_->irq;
		new_->secondary->name = new_->name;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_->thread_flags);
	new_->thread_fn = new_->handler;
	new_->handler = irq_default_primary_handler;
	return 0;
}

static void irq_release_thread(struct irqaction *action)
{
	struct task_struct *t = action->thread;

	if (!t)
		return;
	action->thread = nullptr;
	kthread_stop(t);
	put_task_struct(t);
}

static int irq_request_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

static void irq_release_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

/* ---------------------------------------------------------- installing */

static int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_)
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	bool shared = false, nested;
	int ret;
	cpumask_var_t mask;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	if (!try_module_get(desc->owner))
		return -ENODEV;

	new_->irq = irq;
	if (!(new_->flags & IRQR_TRIGGER_MASK))
		new_->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_is_nested_thread(desc);
	if (nested) {
		if (!new_->thread_fn) {
			ret = -EINVAL;
			goto out_mput;
		}
		/* The parent's thread runs it through handle_nested_irq. */
		new_->handler = irq_nested_primary_handler;
	} else {
		if (irq_settings_can_thread(desc)) {
			ret = irq_setup_forced_threading(new_);
			if (ret)
				goto out_mput;
		}
		if (new_->thread_fn) {
			ret = setup_irq_thread(new_, irq, false);
			if (ret)
				goto out_mput;
			if (new_->secondary) {
				ret = setup_irq_thread(new_->secondary, irq, true);
				if (ret)
					goto out_thread;
			}
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_->flags &= ~IRQR_ONESHOT;

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		/* Everyone on the line must agree to share, on the trigger and
		 * on the oneshot and per-CPU flags. */
		if (!((old->flags & new_->flags) & IRQR_SHARED) ||
		    ((old->flags ^ new_->flags) & (IRQR_TRIGGER_MASK | IRQR_ONESHOT | IRQR_PERCPU)))
			goto mismatch;
		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	}

	if (new_->flags & IRQR_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		/* The lowest free bit: __ffs of the inverted mask. */
		new_->thread_mask = 1UL << __builtin_ctzl(~thread_mask);
	} else if (new_->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		/* Without oneshot a level line would fire again as soon as the
		 * primary returned, before the thread could quiet it. */
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq %d\n",
		       irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
			       new_->name, irq, desc->irq_data.chip->name);
			goto out_unlock;
		}
		init_waitqueue_head(&desc->wait_for_threads);

		if (new_->flags & IRQR_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_->flags & IRQR_TRIGGER_MASK);
			if (ret) {
				irq_release_resources(desc);
				goto out_unlock;
			}
		}

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT |
				  IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);

		if (new_->flags & IRQR_PERCPU) {
			irqd_set(&desc->irq_data, IRQD_PER_CPU);
			irq_settings_set(desc, IRQ_PER_CPU);
		}
		if (new_->flags & IRQR_ONESHOT)
			desc->istate |= IRQS_ONESHOT;

		if (irq_settings_can_autoenable(desc))
			irq_startup(desc, true);
		else
			desc->depth = 1;	/* stays disabled until enable_irq */

		if (new_->flags & IRQR_NOBALANCING) {
			irq_settings_set(desc, IRQ_NO_BALANCING);
			irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
		}
		setup_affinity(desc, mask);
	} else if (new_->flags & IRQR_TRIGGER_MASK) {
		unsigned int nmsk = new_->flags & IRQR_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk,
				nmsk);
	}

	*old_ptr = new_;
	irq_pm_install_action(desc, new_);
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	/* A line disabled as spurious gets another chance with a new
	 * handler that may be the one it was missing. */
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (new_->thread)
		wake_up_process(new_->thread);
	if (new_->secondary && new_->secondary->thread)
		wake_up_process(new_->secondary->thread);

	register_irq_proc(irq, desc);
	new_->dir = nullptr;
	register_handler_proc(irq, new_);
	return 0;

mismatch:
	if (!(new_->flags & IRQR_PROBE_SHARED))
		pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
		       new_->flags, new_->name, old->flags, old->name);
	ret = -EBUSY;
out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (new_->secondary)
		irq_release_thread(new_->secondary);
out_thread:
	irq_release_thread(new_);
out_mput:
	module_put(desc->owner);
	return ret;
}

/* Installs act with the chip powered and its bus locked. */
static int setup_action(unsigned int irq, struct irq_desc *desc, struct irqaction *act)
{
	int retval = irq_chip_pm_get(&desc->irq_data);

	if (retval < 0)
		return retval;
	chip_bus_lock(desc);
	retval = __setup_irq(irq, desc, act);
	chip_bus_sync_unlock(desc);
	if (retval)
		irq_chip_pm_put(&desc->irq_data);
	return retval;
}

int setup_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;
	return setup_action(irq, desc, act);
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long irqflags, const char *devname, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	/* A shared line tells its handlers apart by the cookie, which also
	 * names the one to free. */
	if (((irqflags & IRQR_SHARED) && !dev_id) ||
	    (!(irqflags & IRQR_SHARED) && (irqflags & IRQR_COND_SUSPEND)) ||
	    ((irqflags & IRQR_NO_SUSPEND) && (irqflags & IRQR_COND_SUSPEND)))
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (!irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	action = (struct irqaction *)kzalloc(sizeof(*action), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	retval = setup_action(irq, desc, action);
	if (retval) {
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			    const char *name, void *dev_id)
{
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_is_nested_thread(desc)) {
		ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

/* ------------------------------------------------------------- removal */

struct irqaction *__free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action, **action_ptr;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	if (!desc)
		return nullptr;

	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);

	if (!desc->action) {
		irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
		irq_shutdown(desc);
		irq_release_resources(desc);
	}

	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	unregister_handler_proc(irq, action);

	/* No handler of the line runs any more after this. */
	synchronize_irq(irq);

	irq_release_thread(action);
	if (action->secondary)
		irq_release_thread(action->secondary);

	irq_chip_pm_put(&desc->irq_data);
	module_put(desc->owner);
	kfree(action->secondary);
	return action;
}

void remove_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && !WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		__free_irq(irq, act->dev_id);
}

void free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;

	/* The notifier's owner releases it; the line only forgets it. */
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;

	kfree(__free_irq(irq, dev_id));
}

/* ------------------------------------------------------ per-CPU lines */

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);

		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	bool is_enabled;

	if (!desc)
		return false;
	is_enabled = cpumask_test_cpu((int)cpu, desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

static struct irqaction *__free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	if (!desc)
		return nullptr;

	raw_spin_lock_irqsave(&desc->lock, flags);
	action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		goto bad;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq,
		     (int)cpumask_first(desc->percpu_enabled));
		goto bad;
	}
	desc->action = nullptr;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	unregister_handler_proc(irq, action);
	irq_chip_pm_put(&desc->irq_data);
	module_put(desc->owner);
	return action;

bad:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return nullptr;
}

void remove_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && irq_settings_is_per_cpu_devid(desc))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

void free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	return setup_action(irq, desc, act);
}

int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
		       void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (!dev_id)
		return -EINVAL;
	desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;

	action = (struct irqaction *)kzalloc(sizeof(*action), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = IRQR_PERCPU | IRQR_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = dev_id;

	retval = setup_action(irq, desc, action);
	if (retval)
		kfree(action);
	return retval;
}

/* --------------------------------------------------- chip state bits */

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err = -EINVAL;

	if (!desc)
		return err;
	for (struct irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		if (data->chip->irq_get_irqchip_state) {
			err = data->chip->irq_get_irqchip_state(data, which, state);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err = -EINVAL;

	if (!desc)
		return err;
	for (struct irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		if (data->chip->irq_set_irqchip_state) {
			err = data->chip->irq_set_irqchip_state(data, which, val);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

KOVRA_END_DECLS
