/* Self-tests of the x86 time sources on the running image: the TSC's
 * calibration and scheduler-clock scale, the CMOS clock's date arithmetic and the wall clock it gave, the
 * HPET's limits and counter, and the PM timer's sample rules. */
#include <kovra/kernel.h>
#include <kovra/acpi_pmtmr.h>
#include <kovra/delay.h>
#include <kovra/rtc.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/time64.h>
#include <kovra/timekeeping.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/mc146818rtc.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

KOVRA_BEGIN_DECLS

KSELFTEST(tsc_calibrated_and_scaled)
{
	/* Without a frequency (no reference to calibrate against) or with
	 * "notsc" the TSC is not in use and has no scale. */
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_disabled != 0) {
		pr_info("tsc_calibrated_and_scaled: no TSC in use\n");
		return;
	}
	KT_EXPECT(tsc_khz != 0);
	KT_EXPECT(cpu_khz != 0);
	/* From the boot frequency: the refinement moves tsc_khz by 1 % of
	 * the boot value at the most (a noisy host calibrates anywhere in
	 * that range). */
	unsigned long lpj_now = (unsigned long)tsc_khz * 1000 / HZ;
	unsigned long lpj_diff = lpj_fine > lpj_now ? lpj_fine - lpj_now : lpj_now - lpj_fine;
	KT_EXPECT(lpj_diff <= lpj_fine / 100 + 1);

	/* A scale change leaves the clock continuous: no step back, and no
	 * jump forward beyond the time the change itself took, as the raw
	 * counter tells it (the host may stop the processor in between: that
	 * time passes on both; the 1 % is the scale's own rounding).  A
	 * change that loses the offset moves the clock by its whole value. */
	int cpu = smp_processor_id();
	u64 c0 = rdtsc_ordered();
	u64 t0 = native_sched_clock();
	set_cyc2ns_scale(tsc_khz * 2, cpu);
	u64 t1 = native_sched_clock();
	set_cyc2ns_scale(tsc_khz, cpu);
	u64 t2 = native_sched_clock();
	u64 took = (rdtsc_ordered() - c0) * 1000000 / tsc_khz;
	KT_EXPECT(t1 >= t0 && t2 >= t1);
	kselftest_checkf(__kst_ctx, t2 - t0 <= took + took / 100 + NSEC_PER_USEC, __FILE__, __LINE__,
			 "%llu ns on the clock across the change, %llu ns passed",
			 (unsigned long long)(t2 - t0), (unsigned long long)took);

	/* The reader protocol: the last reader hands the record back. */
	struct cyc2ns_data *d = cyc2ns_read_begin();
	KT_EXPECT_EQ(d->__count, 1u);
	cyc2ns_read_end(d);
	KT_EXPECT_EQ(d->__count, 0u);
}

KSELFTEST(cmos_years_and_wall_clock)
{
	const struct { struct cmos_time_regs r; time64_t want; } cases[] = {
		{ { 0x00, 0x00, 0x00, 0x01, 0x01, 0x17, 0x00, false }, 1483228800 },	/* 2017-01-01 */
		{ { 0x00, 0x00, 0x00, 0x01, 0x01, 0x17, 0x20, true }, 1483228800 },
		{ { 0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 0x19, true }, 946684799 },	/* 1999-12-31 23:59:59 */
		{ { 0x00, 0x00, 0x00, 0x29, 0x02, 0x24, 0x00, false }, 1709164800 },	/* 2024-02-29 */
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(cmos_regs_to_time64(&c.r), c.want);

	struct timespec ts;
	read_persistent_clock(&ts);
	/* The test command compares this with the host's clock. */
	pr_info("x86 time: CMOS clock %lld\n", (long long)ts.tv_sec);
	/* QEMU starts the clock at the host's time. */
	KT_EXPECT(ts.tv_sec > 1577836800);	/* 2020-01-01 */
}

KSELFTEST(hpet_limits_and_counter)
{
	KT_EXPECT(!hpet_period_valid(99999));
	KT_EXPECT(hpet_period_valid(100000));
	KT_EXPECT(hpet_period_valid(100000000));
	KT_EXPECT(!hpet_period_valid(100000001));
	KT_EXPECT_EQ(hpet_next_event_result(1000 + 100, 1000), -ETIME);
	KT_EXPECT_EQ(hpet_next_event_result(1000 + 128, 1000), 0);
	KT_EXPECT_EQ(hpet_next_event_result(1000, 1010), -ETIME);
	/* Across the 32-bit wrap. */
	KT_EXPECT_EQ(hpet_next_event_result(0x100, 0xFFFFFF00u), 0);

	if (!is_hpet_enabled()) {
		pr_info("hpet_limits_and_counter: no HPET in legacy routing\n");
		return;
	}
	KT_EXPECT(hpet_freq >= 10000000UL);
	u32 c0 = hpet_readl(HPET_COUNTER);
	udelay(100);
	KT_EXPECT(hpet_readl(HPET_COUNTER) != c0);
	KT_EXPECT(hpet_readl(HPET_CFG) & HPET_CFG_LEGACY);
}

static void kst_rtc_handler(int interrupt, void *cookie) {}
static void kst_rtc_handler2(int interrupt, void *cookie) {}

/* Timer 1 as the RTC's interrupt: armed ahead of the counter by the first
 * enabled kind, disarmed by masking the last; one handler at a time. */
KSELFTEST(hpet_rtc_emulation)
{
	if (!is_hpet_enabled()) {
		KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_handler), -ENODEV);
		KT_EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 0);
		return;
	}
	KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_handler), 0);
	KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_handler2), -EBUSY);

	KT_EXPECT_EQ(hpet_set_periodic_freq(2), 1);
	/* Below 64 Hz the timer runs at 64 Hz and every so many interrupts
	 * count as one: the comparator goes a 64th of a second ahead of the
	 * counter as it was when armed.  The counter is read around the
	 * arming, since the host may stop the guest for longer than that
	 * (no interrupt re-arms it meanwhile). */
	unsigned long flags;
	local_irq_save(flags);
	u32 before = hpet_readl(HPET_COUNTER);
	KT_EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 1);
	u32 after = hpet_readl(HPET_COUNTER);
	u32 cmp = hpet_readl(HPET_T1_CMP);
	local_irq_restore(flags);
	s32 step = (s32)(hpet_freq / 64), slack = step / 100 + 1;
	kselftest_checkf(__kst_ctx, (s32)(cmp - before) >= step - slack &&
			 (s32)(cmp - after) <= step + slack, __FILE__, __LINE__,
			 "comparator %u, counter %u before arming and %u after, a 64th of a second %d",
			 cmp, before, after, step);
	u32 cfg = hpet_readl(HPET_T1_CFG);
	KT_EXPECT(cfg & HPET_TN_ENABLE);
	KT_EXPECT(!(cfg & HPET_TN_PERIODIC));

	KT_EXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_PIE), 1);
	KT_EXPECT(!(hpet_readl(HPET_T1_CFG) & HPET_TN_ENABLE));
	hpet_unregister_irq_handler(kst_rtc_handler);
	KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_handler2), 0);
	hpet_unregister_irq_handler(kst_rtc_handler2);
}

KSELFTEST(acpi_pm_sample_rules)
{
	KT_EXPECT(acpi_pm_samples_disordered(5, 3, 7));
	KT_EXPECT(!acpi_pm_samples_disordered(5, 6, 7));
	KT_EXPECT_EQ(acpi_pm_step_ok(0xFFFFF0, 0x000010), 1);
	KT_EXPECT_EQ(acpi_pm_step_ok(0x800000, 0x100000), -1);
	KT_EXPECT_EQ(acpi_pm_step_ok(0x800000, 0x800000), 0);
	KT_EXPECT_EQ(acpi_pm_step_ok(0x800000, 0x800001), 1);
	if (acpi_pm_read_early()) {
		u32 a = acpi_pm_read_verified();
		udelay(100);
		KT_EXPECT(acpi_pm_read_verified() != a);
	}
}

KOVRA_END_DECLS
