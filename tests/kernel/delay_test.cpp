/* Self-tests of the delay loops on the running image: the scaling of a
 * delay into back-end units, and, with the TSC back end, that a delay
 * lasts at least as many TSC cycles as asked. */
#include <kovra/kernel.h>
#include <kovra/delay.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <asm/delay.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/tsc.h>

KOVRA_BEGIN_DECLS

KSELFTEST(delay_waits_at_least_the_time_asked)
{
	unsigned long t;

	KT_EXPECT_EQ(delay_xloops_to_loops(0, 4000000), 1UL);
	/* 1 ms at lpj 4000000 (10^9 units a second at HZ 250): never fewer
	 * than 10^6 units, and only the rounding up of the scale more. */
	unsigned long loops = delay_xloops_to_loops(1000 * UDELAY_XLOOPS_PER_USEC, 4000000);
	KT_EXPECT(loops >= 1000000 && loops <= 1000100);
	loops = delay_xloops_to_loops(NDELAY_XLOOPS_PER_NSEC * 1000000, 4000000);
	KT_EXPECT(loops >= 1000000 && loops <= 1200000);

	if (read_current_timer(&t) < 0) {
		pr_info("delay_waits_at_least_the_time_asked: loop back end, not timed\n");
		return;
	}
	/* The TSC back end counts TSC cycles, this CPU's loops per jiffy
	 * of them per tick (its calibrated value, or "lpj=" as given). */
	static const unsigned long waits_us[] = { 1, 50, 1000 };
	u64 per_sec = (u64)this_cpu_read(cpu_info.loops_per_jiffy) * HZ;
	for (unsigned long us : waits_us) {
		u64 start = rdtsc_ordered();
		udelay(us);
		u64 cycles = rdtsc_ordered() - start;
		kselftest_checkf(__kst_ctx, cycles >= per_sec * us / 1000000, __FILE__, __LINE__,
				 "udelay(%lu) waited %llu cycles", us, (unsigned long long)cycles);
	}
}

KOVRA_END_DECLS
