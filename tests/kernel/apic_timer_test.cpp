/* Self-tests of the local APIC timer: the calibration's rules on their
 * edges, the register values of each mode, and the booted CPU's "lapic"
 * device driving its tick. */
#include <kovra/kernel.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/printk.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include <asm/apic.h>
#include <asm/apic_timer.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

KSELFTEST(lapic_calibration_rules)
{
	/* The PM-timer window is exclusive at both ends. */
	static const struct {
		long deltapm;
		bool rescaled;
	} pm[] = { { 354375, true }, { 354376, false }, { 357954, false },
		   { 361532, false }, { 361533, true }, { 400000, true } };
	for (const auto &c : pm) {
		long delta = 1000000;
		long long tsc = 50000000;

		KT_EXPECT_EQ(lapic_pm_check(c.deltapm, &delta, &tsc), 1);
		KT_EXPECT_EQ(delta != 1000000, c.rescaled);
		if (c.rescaled)
			KT_EXPECT_EQ(delta, 1000000L * PMTMR_EXPECTED_RATE / c.deltapm);
	}
	long delta = 1000000;
	long long tsc = 0;
	KT_EXPECT_EQ(lapic_pm_check(0, &delta, &tsc), 0);
	KT_EXPECT_EQ(delta, 1000000);

	static const struct {
		unsigned long deltaj;
		bool ok;
	} j[] = { { 22, false }, { 23, true }, { 25, true }, { 27, true }, { 28, false } };
	for (const auto &c : j)
		KT_EXPECT_EQ(lapic_jiffies_delta_ok(c.deltaj), c.ok);

	KT_EXPECT(!lapic_frequency_usable(3999));
	KT_EXPECT(lapic_frequency_usable(4000));
}

KSELFTEST(lapic_lvt_timer_values)
{
	static const struct {
		bool oneshot, irqen, deadline;
		u32 want;
	} cases[] = {
		{ false, true, false, 0x200ef },
		{ false, false, false, 0x300ef },
		{ true, true, false, 0x000ef },
		{ true, true, true, 0x400ef },
		/* Periodic wins over the deadline capability. */
		{ false, true, true, 0x200ef },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(lapic_lvtt_value(c.oneshot, c.irqen, c.deadline), c.want);
}

/* The boot CPU ticks from its own timer when it could be calibrated; its
 * interrupt count grows. */
KSELFTEST(lapic_timer_drives_the_tick)
{
	int cpu = smp_processor_id();
	struct clock_event_device *lapic = lapic_event_of(cpu);
	struct clock_event_device *tmpl = lapic_clockevent_template();

	if (disable_apic || !lapic->name) {
		pr_info("lapic_timer_drives_the_tick: no local APIC timer set up\n");
		return;
	}
	if (boot_cpu_has(X86_FEATURE_ARAT)) {
		KT_EXPECT_EQ(tmpl->rating, 150);
		KT_EXPECT(!(tmpl->features & CE_FEAT_STOPS_IN_IDLE));
	}
	if (lapic->features & CE_FEAT_DUMMY) {
		pr_info("lapic_timer_drives_the_tick: no usable local APIC timer\n");
		return;
	}
	KT_EXPECT_STREQ(lapic->name, "lapic");
	KT_EXPECT(cpumask_equal(lapic->cpumask, cpumask_of(cpu)));
	KT_EXPECT(lapic_timer_frequency >= 4000 || boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER));
	/* The self-tests may have lent the tick to a test device and given
	 * it back; the best local device holds it again. */
	KT_EXPECT(tick_get_device(cpu)->evtdev == lapic);

	unsigned int before = this_cpu_ptr(&irq_stat)->apic_timer_irqs;
	unsigned long j = jiffies;
	for (long i = 0; i < 200000000L && time_before_eq(jiffies, j + 3); i++)
		cpu_relax();
	KT_EXPECT(time_after(jiffies, j + 3));
	KT_EXPECT(this_cpu_ptr(&irq_stat)->apic_timer_irqs > before);
}

KOVRA_END_DECLS
