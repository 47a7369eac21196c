/* Self-tests of the interrupt core's watchers and reports on lines of a
 * software chip: stuck-line detection, bogus handler results, the replay
 * of an edge on enable, autoprobing, and the texts of /proc/interrupts'
 * first column and /proc/cpuinfo's computed lines. */
#include <kovra/kernel.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/nodemask.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include "../../kernel/irq/internals.h"
#include "kt_proc_seq.h"
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static int kr_retriggers;

static void kr_nop(struct irq_data *d) {}

static int kr_retrigger(struct irq_data *d)
{
	kr_retriggers++;
	return 1;
}

static const struct irq_chip kr_chip = {
	.name = "krchip",
	.irq_ack = kr_nop,
	.irq_mask = kr_nop,
	.irq_unmask = kr_nop,
	.irq_retrigger = kr_retrigger,
};

static irqreturn_t kr_result;

static irqreturn_t kr_handler(int irq, void *dev_id)
{
	return kr_result;
}

static int kr_line(irq_flow_handler_t flow)
{
	int irq = irq_alloc_desc(NUMA_NO_NODE);

	if (irq >= 0)
		irq_set_chip_and_handler_name((unsigned int)irq, &kr_chip, flow, "kr");
	return irq;
}

static void kr_fire(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	generic_handle_irq(irq);
	local_irq_restore(flags);
}

/* ----------------------------------------------------- stuck lines */

struct kr_stuck_case {
	unsigned int unhandled_before;	/* of 99999 interrupts so far */
	bool disabled;
};

/* The last interrupt of a window of 100000 is unclaimed too. */
static const struct kr_stuck_case kr_stuck_cases[] = {
	{ 99899, false },	/* 99900 unclaimed: still working */
	{ 99900, true },	/* 99901 unclaimed: stuck */
};

KSELFTEST(irq_spurious_disables_stuck_line)
{
	char want[32];

	for (const struct kr_stuck_case &c : kr_stuck_cases) {
		int irq = kr_line(handle_simple_irq);
		struct irq_desc *desc;
		unsigned long flags;
		int dev;

		if (!KT_EXPECT(irq >= 0))
			return;
		desc = irq_to_desc((unsigned int)irq);
		kr_result = IRQ_NONE;
		KT_EXPECT_EQ(request_irq((unsigned int)irq, kr_handler, 0, "kr-stuck", &dev), 0);

		kt_capture(true);
		local_irq_save(flags);
		desc->irq_count = 99999;
		desc->irqs_unhandled = c.unhandled_before;
		desc->last_unhandled = jiffies;
		generic_handle_irq((unsigned int)irq);
		local_irq_restore(flags);
		kt_capture(false);

		snprintf(want, sizeof(want), "Disabling IRQ #%d\n", irq);
		KT_EXPECT_EQ(strstr(kt_log_text, want) != nullptr, c.disabled);
		KT_EXPECT_EQ(strstr(kt_log_text, "nobody cared") != nullptr, c.disabled);
		KT_EXPECT_EQ(!!(desc->istate & IRQS_SPURIOUS_DISABLED), c.disabled);
		KT_EXPECT_EQ(irqd_irq_disabled(&desc->irq_data), c.disabled);
		KT_EXPECT_EQ(desc->irq_count, 0u);
		KT_EXPECT_EQ(desc->irqs_unhandled, 0u);
		free_irq((unsigned int)irq, &dev);
		irq_free_desc((unsigned int)irq);
	}
}

KSELFTEST(irq_spurious_isolated_unhandled_do_not_add_up)
{
	int irq = kr_line(handle_simple_irq);
	struct irq_desc *desc;
	unsigned long flags;
	int dev;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	kr_result = IRQ_NONE;
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kr_handler, 0, "kr-iso", &dev), 0);

	local_irq_save(flags);
	desc->irqs_unhandled = 50;
	desc->last_unhandled = jiffies - (HZ / 10 + 1);
	generic_handle_irq((unsigned int)irq);
	local_irq_restore(flags);
	KT_EXPECT_EQ(desc->irqs_unhandled, 1u);

	/* Close behind: they count. */
	kr_fire((unsigned int)irq);
	KT_EXPECT_EQ(desc->irqs_unhandled, 2u);
	KT_EXPECT_EQ(desc->irq_count, 2u);
	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

KSELFTEST(irq_spurious_reports_bogus_result)
{
	int irq = kr_line(handle_simple_irq);
	char want[48];
	int dev;

	if (!KT_EXPECT(irq >= 0))
		return;
	kr_result = (irqreturn_t)4;
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kr_handler, 0, "kr-bogus", &dev), 0);
	kt_capture(true);
	kr_fire((unsigned int)irq);
	kt_capture(false);
	snprintf(want, sizeof(want), "irq event %d: bogus return value 4\n", irq);
	KT_EXPECT(strstr(kt_log_text, want) != nullptr);
	KT_EXPECT(strstr(kt_log_text, "kr_handler") != nullptr);
	/* Not counted as an interrupt of the window. */
	KT_EXPECT_EQ(irq_to_desc((unsigned int)irq)->irq_count, 0u);
	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

/* ----------------------------------------------------------- resend */

KSELFTEST(irq_resend_retriggers_edge_once)
{
	int irq = kr_line(handle_edge_irq);
	struct irq_desc *desc;
	unsigned long flags;
	int dev;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	kr_result = IRQ_HANDLED;
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kr_handler, 0, "kr-edge", &dev), 0);

	disable_irq((unsigned int)irq);
	kr_fire((unsigned int)irq);
	KT_EXPECT(desc->istate & IRQS_PENDING);
	kr_retriggers = 0;
	enable_irq((unsigned int)irq);
	KT_EXPECT_EQ(kr_retriggers, 1);
	KT_EXPECT(desc->istate & IRQS_REPLAY);
	KT_EXPECT(!(desc->istate & IRQS_PENDING));

	/* A replay under way is not started again. */
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_PENDING;
	check_irq_resend(desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	KT_EXPECT_EQ(kr_retriggers, 1);

	/* The replayed interrupt arrives and ends the replay. */
	kr_fire((unsigned int)irq);
	KT_EXPECT(!(desc->istate & IRQS_REPLAY));
	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

KSELFTEST(irq_resend_level_line_only_forgets)
{
	int irq = kr_line(handle_level_irq);
	struct irq_desc *desc;
	int dev;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	irq_modify_status((unsigned int)irq, 0, IRQ_LEVEL);
	kr_result = IRQ_HANDLED;
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kr_handler, 0, "kr-level", &dev), 0);
	disable_irq((unsigned int)irq);
	kr_fire((unsigned int)irq);
	KT_EXPECT(desc->istate & IRQS_PENDING);
	kr_retriggers = 0;
	enable_irq((unsigned int)irq);
	KT_EXPECT_EQ(kr_retriggers, 0);
	KT_EXPECT(!(desc->istate & (IRQS_PENDING | IRQS_REPLAY)));
	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

/* -------------------------------------------------------- autoprobe */

/* Sleeps while the lines settle. */
KST_IN_TASK(irq_autoprobe_finds_the_line)
{
	int a = kr_line(handle_edge_irq);
	int b = kr_line(handle_edge_irq);
	unsigned long mask;

	if (!KT_EXPECT(a >= 0 && b > a))
		return;

	mask = probe_irq_on();
	KT_EXPECT(irq_to_desc((unsigned int)a)->istate & IRQS_AUTODETECT);
	kr_fire((unsigned int)b);
	kr_fire((unsigned int)a);
	KT_EXPECT_EQ(probe_irq_off(mask), -a);
	KT_EXPECT(!(irq_to_desc((unsigned int)a)->istate & IRQS_AUTODETECT));
	KT_EXPECT(irqd_irq_disabled(&irq_to_desc((unsigned int)a)->irq_data));

	mask = probe_irq_on();
	kr_fire((unsigned int)b);
	KT_EXPECT_EQ(probe_irq_off(mask), b);

	mask = probe_irq_on();
	KT_EXPECT_EQ(probe_irq_off(mask), 0);

	irq_free_desc((unsigned int)a);
	irq_free_desc((unsigned int)b);
}

/* ------------------------------------------------------------ texts */

struct kr_width_case {
	int nr;
	int width;
};

static const struct kr_width_case kr_width_cases[] = {
	{ 16, 3 }, { 999, 3 }, { 1000, 4 }, { 9999, 4 }, { 33024, 5 }, { 100000, 6 },
	{ 0x7fffffff, 10 },
};

KSELFTEST(irq_proc_first_column_width)
{
	for (const struct kr_width_case &c : kr_width_cases)
		kselftest_checkf(__kst_ctx, irq_proc_column_width(c.nr) == c.width, __FILE__,
				 __LINE__, "nr %d: width %d, expected %d", c.nr,
				 irq_proc_column_width(c.nr), c.width);
}

struct kr_cpuinfo_case {
	int power;
	unsigned long lpj;
	u32 microcode;
	const char *want;	/* a piece of the block */
	const char *never;	/* or null */
};

static const struct kr_cpuinfo_case kr_cpuinfo_cases[] = {
	{ 1 << 14, 4000000, 0, "\nbogomips\t: 2000.00\n", "microcode" },
	{ 1 << 14, 0, 0, "power management: [14]\n\n", nullptr },
	{ 1 << 8, 0, 0, "power management:\n\n", nullptr },
	{ 0, 0, 0, "power management:\n\n", nullptr },
	{ (1 << 0) | (1 << 8) | (1 << 9), 0, 0, "power management: ts cpb\n\n", nullptr },
	{ 0, 123456, 0x2a, "\nmicrocode\t: 0x2a\n", nullptr },
	{ 0, 123456, 0, "\nbogomips\t: 61.72\n", nullptr },
};

KSELFTEST(cpuinfo_block_lines)
{
	struct kt_proc_seq *s = kt_proc_seq_new(8192);
	static struct cpuinfo_x86 c;

	if (!KT_EXPECT(s))
		return;
	for (const struct kr_cpuinfo_case &k : kr_cpuinfo_cases) {
		c = cpu_data(0);
		c.x86_power = k.power;
		c.loops_per_jiffy = k.lpj;
		c.microcode = k.microcode;
		kt_proc_seq_reset(s);
		KT_EXPECT_EQ(cpuinfo_op.show(&s->m, &c), 0);
		kselftest_checkf(__kst_ctx, strstr(kt_proc_seq_text(s), k.want) != nullptr, __FILE__,
				 __LINE__, "no \"%s\" in the block", k.want);
		if (k.never)
			kselftest_checkf(__kst_ctx, !strstr(kt_proc_seq_text(s), k.never), __FILE__,
					 __LINE__, "\"%s\" in the block", k.never);
	}

	/* Without a time-stamp counter there is no frequency line. */
	c = cpu_data(0);
	clear_cpu_cap(&c, X86_FEATURE_TSC);
	kt_proc_seq_reset(s);
	cpuinfo_op.show(&s->m, &c);
	KT_EXPECT(!strstr(kt_proc_seq_text(s), "cpu MHz"));
	KT_EXPECT(!strstr(kt_proc_seq_text(s), " tsc "));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nflags\t\t: fpu ") != nullptr);
	kt_proc_seq_free(s);
}

KOVRA_END_DECLS
