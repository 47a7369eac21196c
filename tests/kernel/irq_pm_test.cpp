/* Self-tests of interrupt lines across system sleep, driven directly (the
 * sleep core calls the same two functions): ordinary lines are switched
 * off and back on, no-suspend lines keep firing, a wake-up line's first
 * interrupt wakes the system and waits for resume, forced-resume lines
 * keep their depth, early lines come back in the system-core step, and
 * sharers that disagree on the flags are warned about. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/nodemask.h>
#include <kovra/pm_wakeup.h>
#include "../../kernel/irq/internals.h"

KOVRA_BEGIN_DECLS

namespace {

int kpm_wake_calls, kpm_retriggers;

void kpm_noop(struct irq_data *d) {}

int kpm_set_wake(struct irq_data *d, unsigned int on)
{
	kpm_wake_calls++;
	return 0;
}

/* The controller raises the line again by itself. */
int kpm_retrigger(struct irq_data *d)
{
	kpm_retriggers++;
	return 1;
}

const struct irq_chip kpm_chip = {
	.name = "kpm",
	.irq_ack = kpm_noop,
	.irq_mask = kpm_noop,
	.irq_unmask = kpm_noop,
	.irq_retrigger = kpm_retrigger,
	.irq_set_wake = kpm_set_wake,
};

irqreturn_t kpm_handler(int irq, void *dev_id)
{
	(*(int *)dev_id)++;
	return IRQ_HANDLED;
}

/* An edge line of the chip with one handler; -1 when none could be had. */
int kpm_line(unsigned long flags, int *runs)
{
	int irq = irq_alloc_desc(NUMA_NO_NODE);

	if (irq < 0)
		return -1;
	irq_set_chip_and_handler_name((unsigned int)irq, &kpm_chip, handle_edge_irq, "kpm");
	irq_clear_status_flags((unsigned int)irq, IRQ_NOREQUEST);
	if (request_irq((unsigned int)irq, kpm_handler, flags, "kpm", runs)) {
		irq_free_desc((unsigned int)irq);
		return -1;
	}
	return irq;
}

void kpm_put(int irq, int *runs)
{
	if (irq < 0)
		return;
	free_irq((unsigned int)irq, runs);
	irq_free_desc((unsigned int)irq);
}

/* An interrupt arriving on the line, as the entry code delivers it. */
void kpm_fire(int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	generic_handle_irq((unsigned int)irq);
	local_irq_restore(flags);
}

struct kpm_state {
	unsigned int depth;
	bool suspended, pending, disabled, armed;
};

struct kpm_state kpm_read(int irq)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);
	struct kpm_state s;
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);
	s.depth = desc->depth;
	s.suspended = desc->istate & IRQS_SUSPENDED;
	s.pending = desc->istate & IRQS_PENDING;
	s.disabled = irqd_irq_disabled(&desc->irq_data);
	s.armed = irqd_is_wakeup_armed(&desc->irq_data);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return s;
}

} // namespace

KSELFTEST(irq_pm_wake_line_fires_during_suspend)
{
	int wake_runs = 0, plain_runs = 0, nosusp_runs = 0;
	int wake = kpm_line(0, &wake_runs);
	int plain = kpm_line(0, &plain_runs);
	int nosusp = kpm_line(IRQR_NO_SUSPEND, &nosusp_runs);
	struct kpm_state s;

	if (!KT_EXPECT(wake >= 0 && plain >= 0 && nosusp >= 0))
		goto out;
	kpm_wake_calls = kpm_retriggers = 0;
	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)wake, 1), 0);
	KT_EXPECT_EQ(kpm_wake_calls, 1);
	pm_wakeup_clear();

	suspend_device_irqs();
	s = kpm_read(wake);
	KT_EXPECT(s.armed && !s.suspended && !s.disabled && s.depth == 0);
	s = kpm_read(plain);
	KT_EXPECT(s.suspended && s.disabled && s.depth == 1);
	s = kpm_read(nosusp);
	KT_EXPECT(!s.suspended && !s.disabled && s.depth == 0);

	/* A no-suspend line keeps working; a suspended one is held back. */
	kpm_fire(nosusp);
	KT_EXPECT_EQ(nosusp_runs, 1);
	kpm_fire(plain);
	KT_EXPECT_EQ(plain_runs, 0);

	/* The wake-up line's first interrupt wakes the system instead of
	 * running its handler: the line ends disabled and pending. */
	kpm_fire(wake);
	KT_EXPECT_EQ(wake_runs, 0);
	s = kpm_read(wake);
	KT_EXPECT(!s.armed && s.suspended && s.pending && s.disabled && s.depth == 1);
	KT_EXPECT_EQ(pm_wakeup_irq, (unsigned int)wake);
	KT_EXPECT(pm_wakeup_pending());
	kpm_fire(wake);
	KT_EXPECT_EQ(wake_runs, 0);

	resume_device_irqs();
	s = kpm_read(wake);
	KT_EXPECT(!s.suspended && !s.disabled && s.depth == 0);
	s = kpm_read(plain);
	KT_EXPECT(!s.suspended && !s.disabled && s.depth == 0);
	/* Nothing ran before the line was back on; the controller raises
	 * the pending interrupt again and the handler runs now. */
	KT_EXPECT_EQ(wake_runs, 0);
	kpm_fire(wake);
	KT_EXPECT_EQ(wake_runs, 1);

	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)wake, 0), 0);
	pm_wakeup_clear();
out:
	kpm_put(wake, &wake_runs);
	kpm_put(plain, &plain_runs);
	kpm_put(nosusp, &nosusp_runs);
}

/* A forced-resume line a driver disabled before suspend is enabled "as if
 * disabled once more" on resume: its depth comes out unchanged.  The early
 * system-core step resumes only lines whose first action asked for it. */
KSELFTEST(irq_pm_forced_and_early_resume)
{
	int forced_runs = 0, early_runs = 0, late_runs = 0;
	int forced = kpm_line(IRQR_FORCE_RESUME | IRQR_NO_SUSPEND, &forced_runs);
	int early = kpm_line(IRQR_EARLY_RESUME, &early_runs);
	int late = kpm_line(0, &late_runs);
	unsigned long flags;
	struct kpm_state s;

	if (!KT_EXPECT(forced >= 0 && early >= 0 && late >= 0))
		goto out;
	disable_irq((unsigned int)forced);
	suspend_device_irqs();
	s = kpm_read(forced);
	KT_EXPECT(!s.suspended && s.depth == 1);
	KT_EXPECT(kpm_read(early).suspended && kpm_read(late).suspended);

	local_irq_save(flags);
	irq_pm_syscore_resume();
	local_irq_restore(flags);
	s = kpm_read(early);
	KT_EXPECT(!s.suspended && s.depth == 0);
	s = kpm_read(late);
	KT_EXPECT(s.suspended && s.depth == 1);

	resume_device_irqs();
	s = kpm_read(late);
	KT_EXPECT(!s.suspended && s.depth == 0);
	KT_EXPECT_EQ(kpm_read(early).depth, 0);
	s = kpm_read(forced);
	KT_EXPECT(!s.suspended && s.disabled && s.depth == 1);
	enable_irq((unsigned int)forced);
	KT_EXPECT_EQ(kpm_read(forced).depth, 0);
out:
	kpm_put(forced, &forced_runs);
	kpm_put(early, &early_runs);
	kpm_put(late, &late_runs);
}

/* The per-line counts follow installation and removal; a no-suspend
 * action sharing with one that did not say it copes, and a forced-resume
 * action sharing with one that is not, are each warned about once. */
KSELFTEST(irq_pm_sharers_flags_are_counted_and_checked)
{
	int a = 0, b = 0, c = 0;
	int irq = kpm_line(IRQR_SHARED | IRQR_NO_SUSPEND, &a);
	int irq2 = kpm_line(IRQR_SHARED | IRQR_FORCE_RESUME, &c);
	struct irq_desc *desc;

	if (!KT_EXPECT(irq >= 0 && irq2 >= 0))
		goto out;
	desc = irq_to_desc((unsigned int)irq);
	KT_EXPECT_EQ(desc->nr_actions, 1);
	KT_EXPECT_EQ(desc->no_suspend_depth, 1);

	/* Coping sharers are fine. */
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kpm_handler, IRQR_SHARED | IRQR_COND_SUSPEND,
				 "kpm", &b), 0);
	KT_EXPECT_EQ(desc->nr_actions, 2);
	KT_EXPECT_EQ(desc->cond_suspend_depth, 1);
	free_irq((unsigned int)irq, &b);
	KT_EXPECT_EQ(desc->nr_actions, 1);
	KT_EXPECT_EQ(desc->cond_suspend_depth, 0);

	KT_EXPECT_WARNING("kernel/irq/pm");
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kpm_handler, IRQR_SHARED, "kpm", &b), 0);
	KT_EXPECT_EQ(desc->nr_actions, 2);
	free_irq((unsigned int)irq, &b);
	KT_EXPECT_EQ(desc->no_suspend_depth, 1);

	KT_EXPECT_WARNING("kernel/irq/pm");
	KT_EXPECT_EQ(request_irq((unsigned int)irq2, kpm_handler, IRQR_SHARED, "kpm", &b), 0);
	desc = irq_to_desc((unsigned int)irq2);
	KT_EXPECT_EQ(desc->force_resume_depth, 1);
	free_irq((unsigned int)irq2, &b);
	KT_EXPECT_EQ(desc->nr_actions, 1);
out:
	kpm_put(irq, &a);
	kpm_put(irq2, &c);
}

KOVRA_END_DECLS
