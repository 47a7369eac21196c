/* The time-stamp counter: its frequency, measured once at start-up, and
 * the per-CPU scale that turns it into the scheduler clock's nanoseconds. */
#include <asm/tsc.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <kovra/acpi_pmtmr.h>
#include <kovra/clocksource.h>
#include <kovra/cpufreq.h>
#include <kovra/errno.h>
#include <kovra/notifier.h>
#include <kovra/time64.h>
#include <kovra/workqueue.h>
#include <asm/vdso.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/jump_label.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched_clock.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <limits.h>
#include <asm/i8253.h>

KOVRA_BEGIN_DECLS

unsigned int cpu_khz;
EXPORT_SYMBOL(cpu_khz);
unsigned int tsc_khz;
EXPORT_SYMBOL(tsc_khz);

int tsc_disabled = -1;
static int tsc_unstable;
int tsc_clocksource_reliable;
unsigned long lpj_fine;

static DEFINE_STATIC_KEY_FALSE(__use_tsc);

u32 art_to_tsc_numerator;
u32 art_to_tsc_denominator;
u64 art_to_tsc_offset;

static DEFINE_PER_CPU_SHARED_ALIGNED(struct cyc2ns, cyc2ns);


static int __init tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	return 1;
}
__setup("tsc=", tsc_setup);

int __init notsc_setup(char *str)
{
	pr_warn("tsc: Kernel compiled with CONFIG_X86_TSC, cannot disable TSC completely\n");
	tsc_disabled = 1;
	return 1;
}
__setup("notsc", notsc_setup);


static struct clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.archdata = { .vclock_mode = VCLOCK_TSC },
	.max_cycles = 0,
	.name = "tsc",
	.list = {},
	.rating = 300,
	.enable = nullptr,
	.disable = nullptr,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY,
};

static struct clocksource *art_related_clocksource;

u64 read_tsc(struct clocksource *cs)
{
	return rdtsc_ordered();
}

void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	clear_sched_clock_stable();
	pr_info("tsc: Marking TSC unstable due to %s\n", reason);
	/* Once registered, the clocksource core must also drop it as the
	 * current clock; before that the record only needs the flag. */
	if (clocksource_tsc.mult) {
		clocksource_mark_unstable(&clocksource_tsc);
	} else {
		clocksource_tsc.flags |= CLOCK_SOURCE_UNSTABLE;
		clocksource_tsc.rating = 0;
	}
}
EXPORT_SYMBOL_GPL(mark_tsc_unstable);

/* Scale readers. */

struct cyc2ns_data *cyc2ns_read_begin(void)
{
	struct cyc2ns_data *head;

	preempt_disable();
	head = this_cpu_read(cyc2ns.head);
	/* The record is fetched before its count is raised; a writer waits
	 * for `tail`, which only moves once the count drops to zero. */
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	head->__count++;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	return head;
}

void cyc2ns_read_end(struct cyc2ns_data *head)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	/* The last reader tells a waiting writer the old record is free. */
	if (!--head->__count)
		this_cpu_write(cyc2ns.tail, head);
	preempt_enable();
}

static inline unsigned long long cycles_2_ns(unsigned long long cyc)
{
	struct cyc2ns_data *data, *tail;
	unsigned long long ns;

	preempt_disable_notrace();
	data = this_cpu_read(cyc2ns.head);
	tail = this_cpu_read(cyc2ns.tail);
	if (likely(data == tail)) {
		ns = cyc2ns_apply(data, cyc);
	} else {
		data->__count++;
		__atomic_signal_fence(__ATOMIC_SEQ_CST);
		ns = cyc2ns_apply(data, cyc);
		__atomic_signal_fence(__ATOMIC_SEQ_CST);
		if (!--data->__count)
			this_cpu_write(cyc2ns.tail, data);
	}
	preempt_enable_notrace();
	return ns;
}

static void cyc2ns_init(int cpu)
{
	struct cyc2ns *c2n = &per_cpu(cyc2ns, cpu);

	memset(c2n, 0, sizeof(*c2n));
	c2n->head = c2n->data;
	c2n->tail = c2n->data;
}

void set_cyc2ns_scale(unsigned long khz, int cpu)
{
	unsigned long flags;
	struct cyc2ns_data *data;
	u32 mul, shift;

	local_irq_save(flags);
	sched_clock_idle_sleep_event();

	if (!khz)
		goto done;

	data = per_cpu(cyc2ns, cpu).head == &per_cpu(cyc2ns, cpu).data[0] ?
	       &per_cpu(cyc2ns, cpu).data[1] : &per_cpu(cyc2ns, cpu).data[0];
	/* A reader of the other CPU may still hold this record. */
	while (data == READ_ONCE(per_cpu(cyc2ns, cpu).tail))
		cpu_relax();

	{
		u64 tsc_now = rdtsc();
		u64 ns_now = cycles_2_ns(tsc_now);

		clocks_calc_mult_shift(&mul, &shift, (u32)khz, NSEC_PER_MSEC, 0);
		cyc2ns_data_set(data, mul, shift, tsc_now, ns_now);
	}

	/* x86 keeps stores in order: the record is complete before a
	 * reader can find it through head. */
	barrier();
	WRITE_ONCE(per_cpu(cyc2ns, cpu).head, data);

done:
	sched_clock_idle_wakeup_event(0);
	local_irq_restore(flags);
}

unsigned long long native_sched_clock(void)
{
	if (static_branch_likely(&__use_tsc))
		return cycles_2_ns(rdtsc());

	/* Without the TSC the clock advances in whole ticks; the tick
	 * counter is read without a lock, as a torn value is only off by
	 * one tick. */
	return (jiffies_64 - INITIAL_JIFFIES) * (1000000000 / HZ);
}

unsigned long long native_sched_clock_from_tsc(u64 tsc)
{
	return cycles_2_ns(tsc);
}

u64 sched_clock(void)
{
	return paravirt_sched_clock();
}

int check_tsc_unstable(void)
{
	return tsc_unstable;
}
EXPORT_SYMBOL_GPL(check_tsc_unstable);

int recalibrate_cpu_khz(void)
{
	return -ENODEV;
}
EXPORT_SYMBOL(recalibrate_cpu_khz);

int unsynchronized_tsc(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_unstable)
		return 1;
	if (apic_is_clustered_box())
		return 1;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	if (tsc_clocksource_reliable)
		return 0;
	/* Other vendors' TSCs of several CPUs drift apart unless the
	 * constant-rate bit says otherwise. */
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL && num_possible_cpus() > 1)
		return 1;
	return 0;
}

struct system_counterval_t convert_art_to_tsc(u64 art)
{
	struct system_counterval_t r;

	r.cycles = art_to_tsc_cycles(art, art_to_tsc_numerator, art_to_tsc_denominator,
				     art_to_tsc_offset);
	r.cs = art_related_clocksource;
	return r;
}
EXPORT_SYMBOL(convert_art_to_tsc);

/* Suspend: the scheduler clock continues from where it stopped. */
static unsigned long long cyc2ns_suspend;

void tsc_save_sched_clock_state(void)
{
	if (!sched_clock_stable())
		return;
	cyc2ns_suspend = sched_clock();
}

void tsc_restore_sched_clock_state(void)
{
	unsigned long long offset;
	unsigned long flags;
	int cpu;

	if (!sched_clock_stable())
		return;

	local_irq_save(flags);
	this_cpu_write(cyc2ns.data[0].cyc2ns_offset, 0);
	this_cpu_write(cyc2ns.data[1].cyc2ns_offset, 0);
	offset = cyc2ns_suspend - sched_clock();
	for_each_possible_cpu(cpu) {
		per_cpu(cyc2ns, cpu).data[0].cyc2ns_offset = offset;
		per_cpu(cyc2ns, cpu).data[1].cyc2ns_offset = offset;
	}
	local_irq_restore(flags);
}

/* Calibration. */

unsigned long native_calibrate_tsc(void)
{
	unsigned int eax, ebx, ecx, edx;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL)
		return 0;
	if (boot_cpu_data.cpuid_level < 0x15)
		return 0;
	cpuid_count(0x15, 0, &eax, &ebx, &ecx, &edx);
	return tsc_crystal_khz(boot_cpu_data.x86, boot_cpu_data.x86_model, eax, ebx, ecx);
}

unsigned long cpu_khz_from_msr(void)
{
	const struct freq_desc *d;
	u64 lo;
	u32 ratio, freq;
	int index;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL)
		return 0;
	d = tsc_freq_desc(boot_cpu_data.x86, boot_cpu_data.x86_model);
	if (!d)
		return 0;

	if (d->msr_plat) {
		rdmsrl(MSR_PLATFORM_INFO, lo);
		ratio = (u32)(lo >> 8) & 0xff;
	} else {
		rdmsrl(MSR_IA32_PERF_STATUS, lo);
		ratio = (u32)(lo >> 40) & 0x1f;
	}
	rdmsrl(MSR_FSB_FREQ, lo);
	index = (int)(lo & 0x7);
	freq = d->freqs[index];

	lapic_timer_frequency = (freq * 1000) / HZ;
	return (unsigned long)freq * ratio;
}

#define CAL_MS			10
#define CAL_LATCH		(PIT_TICK_RATE / (1000 / CAL_MS))
#define CAL_PIT_LOOPS		1000
#define CAL2_MS			50
#define CAL2_LATCH		(PIT_TICK_RATE / (1000 / CAL2_MS))
#define CAL2_PIT_LOOPS		5000
#define MAX_RETRIES		5
#define SMI_TRESHOLD		50000
#define MAX_QUICK_PIT_MS	50
#define MAX_QUICK_PIT_ITERATIONS ((int)(MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256))

u64 tsc_read_refs(u64 *p, int hpet)
{
	u64 t1, t2;
	int i;

	for (i = 0; i < MAX_RETRIES; i++) {
		t1 = rdtsc();
		if (hpet)
			*p = hpet_readl(HPET_COUNTER) & 0xFFFFFFFF;
		else
			*p = acpi_pm_read_early();
		t2 = rdtsc();
		if ((t2 - t1) < SMI_TRESHOLD)
			return t2;
	}
	return ULLONG_MAX;
}

/* One PIT channel-2 window: the TSC advance over the window, or
 * ULONG_MAX when too few reads were made or one gap between reads was
 * more than ten times the shortest (an SMI or virtualisation exit). */
static unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, int loopmin)
{
	u64 tsc, t1, t2, delta;
	unsigned long tscmin, tscmax;
	int pitcnt;

	/* Gate on, speaker off. */
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	/* Channel 2, mode 0, binary, low then high byte. */
	outb(0xb0, 0x43);
	outb(latch & 0xff, 0x42);
	outb(latch >> 8, 0x42);

	tsc = t1 = t2 = rdtsc();
	pitcnt = 0;
	tscmax = 0;
	tscmin = ULONG_MAX;
	while ((inb(0x61) & 0x20) == 0) {
		t2 = rdtsc();
		delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)delta < tscmin)
			tscmin = (unsigned int)delta;
		if ((unsigned long)delta > tscmax)
			tscmax = (unsigned int)delta;
		pitcnt++;
	}

	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ULONG_MAX;

	delta = t2 - t1;
	return (unsigned long)(delta / ms);
}

/* Start channel 2 counting down from 0xFFFF. */
static inline void pit_verify_setup(void)
{
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);
	/* The first read lets the counter start. */
	inb(0x42);
	inb(0x42);
}

static inline int pit_verify_msb(unsigned char val)
{
	inb(0x42);
	return inb(0x42) == val;
}

static inline int pit_expect_msb(unsigned char val, u64 *tscp, unsigned long *deltap)
{
	int count;
	u64 tsc = 0, prev_tsc = 0;

	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		prev_tsc = tsc;
		tsc = rdtsc();
	}
	*deltap = (unsigned long)(rdtsc() - prev_tsc);
	*tscp = tsc;
	/* A handful of matching reads shows the byte really was val. */
	return count > 5;
}

static unsigned long quick_pit_calibrate(void)
{
	int i;
	u64 tsc, delta;
	unsigned long d1, d2;

	pit_verify_setup();

	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (i = 1; i <= MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((unsigned char)(0xff - i), &delta, &d2))
				break;

			delta -= tsc;
			/* If the error after the first step can never drop
			 * under 1/2048 within the limit, stop at once. */
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			if (d1 + d2 >= delta >> 11)
				continue;
			/* The next byte must follow, or the last read was
			 * not really inside the expected byte's window. */
			if (!pit_verify_msb((unsigned char)(0xfe - i)))
				break;
			goto success;
		}
	}
	pr_info("tsc: Fast TSC calibration failed\n");
	return 0;

success:
	delta *= PIT_TICK_RATE;
	delta /= (u64)i * 256 * 1000;
	pr_info("tsc: Fast TSC calibration using PIT\n");
	return (unsigned long)delta;
}

static unsigned long pit_hpet_ptimer_calibrate_cpu(void)
{
	u64 tsc1, tsc2, delta, ref1, ref2;
	unsigned long tsc_pit_min = ULONG_MAX, tsc_ref_min = ULONG_MAX;
	unsigned long flags, latch, ms;
	int hpet = is_hpet_enabled(), i, loopmin;

	latch = CAL_LATCH;
	ms = CAL_MS;
	loopmin = CAL_PIT_LOOPS;

	for (i = 0; i < 3; i++) {
		unsigned long tsc_pit_khz;

		local_irq_save(flags);
		tsc1 = tsc_read_refs(&ref1, hpet);
		tsc_pit_khz = pit_calibrate_tsc((u32)latch, ms, loopmin);
		tsc2 = tsc_read_refs(&ref2, hpet);
		local_irq_restore(flags);

		tsc_pit_min = min(tsc_pit_min, tsc_pit_khz);

		if (ref1 == ref2)
			continue;
		if (tsc1 == ULLONG_MAX || tsc2 == ULLONG_MAX)
			continue;

		tsc2 = (tsc2 - tsc1) * 1000000LL;
		if (hpet)
			tsc2 = tsc_calc_hpet_ref(tsc2, ref1, ref2, hpet_readl(HPET_PERIOD));
		else
			tsc2 = tsc_calc_pmtimer_ref(tsc2, ref1, ref2);

		tsc_ref_min = min(tsc_ref_min, (unsigned long)tsc2);

		delta = ((u64)tsc_pit_min) * 100;
		delta /= tsc_ref_min;

		if (delta >= 90 && delta <= 110) {
			pr_info("tsc: PIT calibration matches %s. %d loops\n",
				hpet ? "HPET" : "PMTIMER", i + 1);
			return tsc_ref_min;
		}

		/* Two windows without a PIT value: the PIT may be slow to
		 * answer (virtualised), so give it a wider window. */
		if (i == 1 && tsc_pit_min == ULONG_MAX) {
			latch = CAL2_LATCH;
			ms = CAL2_MS;
			loopmin = CAL2_PIT_LOOPS;
		}
	}

	if (tsc_pit_min == ULONG_MAX) {
		pr_warn("tsc: Unable to calibrate against PIT\n");

		if (!hpet && !ref1 && !ref2) {
			pr_notice("tsc: No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ULONG_MAX) {
			pr_warn("tsc: HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("tsc: using %s reference calibration\n", hpet ? "HPET" : "PMTIMER");
		return tsc_ref_min;
	}

	if (!hpet && !ref1 && !ref2) {
		pr_info("tsc: Using PIT calibration value\n");
		return tsc_pit_min;
	}

	if (tsc_ref_min == ULONG_MAX) {
		pr_warn("tsc: HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return tsc_pit_min;
	}

	pr_warn("tsc: PIT calibration deviates from %s: %lu %lu\n",
		hpet ? "HPET" : "PMTIMER", tsc_pit_min, tsc_ref_min);
	pr_info("tsc: Using PIT calibration value\n");
	return tsc_pit_min;
}

unsigned long native_calibrate_cpu(void)
{
	unsigned long fast_calibrate, flags;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.cpuid_level >= 0x16) {
		fast_calibrate = (unsigned long)cpuid_eax(0x16) * 1000;
		if (fast_calibrate)
			return fast_calibrate;
	}

	fast_calibrate = cpu_khz_from_msr();
	if (fast_calibrate)
		return fast_calibrate;

	local_irq_save(flags);
	fast_calibrate = quick_pit_calibrate();
	local_irq_restore(flags);
	if (fast_calibrate)
		return fast_calibrate;

	return pit_hpet_ptimer_calibrate_cpu();
}

static void detect_art(void)
{
	unsigned int unused[2];

	if (boot_cpu_data.cpuid_level < 0x15)
		return;

	cpuid_count(0x15, 0, &art_to_tsc_denominator, &art_to_tsc_numerator, &unused[0], &unused[1]);

	if (boot_cpu_has(X86_FEATURE_HYPERVISOR) || !boot_cpu_has(X86_FEATURE_NONSTOP_TSC) ||
	    art_to_tsc_denominator == 0)
		return;

	if (rdmsrl_safe(MSR_IA32_TSC_ADJUST, &art_to_tsc_offset))
		return;

	setup_force_cpu_cap(X86_FEATURE_ART);
}

void __init tsc_init(void)
{
	u64 lpj;
	int cpu;

	if (!boot_cpu_has(X86_FEATURE_TSC)) {
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
		return;
	}

	cpu_khz = (unsigned int)x86_platform.calibrate_cpu();
	tsc_khz = (unsigned int)x86_platform.calibrate_tsc();
	cpu_khz = (unsigned int)tsc_reconcile_cpu_khz(cpu_khz, tsc_khz);
	if (!tsc_khz)
		tsc_khz = cpu_khz;

	if (!tsc_khz) {
		mark_tsc_unstable("could not calculate TSC khz");
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
		return;
	}

	pr_info("tsc: Detected %lu.%03lu MHz processor\n",
		(unsigned long)cpu_khz / 1000, (unsigned long)cpu_khz % 1000);

	/* Every CPU starts with the boot CPU's frequency; a CPU that runs
	 * at another one corrects it when it comes up. */
	for_each_possible_cpu(cpu) {
		cyc2ns_init(cpu);
		set_cyc2ns_scale(tsc_khz, cpu);
	}

	if (tsc_disabled > 0)
		return;

	tsc_disabled = 0;
	static_branch_enable(&__use_tsc);

	lpj = ((u64)tsc_khz * 1000);
	lpj /= HZ;
	lpj_fine = (unsigned long)lpj;

	use_tsc_delay();

	if (unsynchronized_tsc())
		mark_tsc_unstable("TSCs unsynchronized");

	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE))
		tsc_clocksource_reliable = 1;

	detect_art();
}

static void tsc_refine_calibration_work(struct work_struct *work);
static struct delayed_work tsc_irqwork;

/* Refines tsc_khz over one second against the HPET or the PM timer, then
 * registers the clocksource.  The two runs use the same reference. */
static void tsc_refine_calibration_work(struct work_struct *work)
{
	static u64 tsc_start = ULLONG_MAX, ref_start;
	static int hpet;
	u64 tsc_stop, ref_stop, delta;
	unsigned long freq;

	if (check_tsc_unstable())
		goto out;

	if (tsc_start == ULLONG_MAX) {
		hpet = is_hpet_enabled();
		schedule_delayed_work(&tsc_irqwork, HZ);
		tsc_start = tsc_read_refs(&ref_start, hpet);
		return;
	}

	tsc_stop = tsc_read_refs(&ref_stop, hpet);

	if (ref_start == ref_stop)
		goto out;
	if (tsc_start == ULLONG_MAX || tsc_stop == ULLONG_MAX)
		goto out;

	delta = tsc_stop - tsc_start;
	delta *= 1000000LL;
	if (hpet)
		freq = tsc_calc_hpet_ref(delta, ref_start, ref_stop, hpet_readl(HPET_PERIOD));
	else
		freq = tsc_calc_pmtimer_ref(delta, ref_start, ref_stop);

	/* More than 1 % off: trust the boot value. */
	if ((freq > tsc_khz ? freq - tsc_khz : tsc_khz - freq) > tsc_khz / 100)
		goto out;

	tsc_khz = (unsigned int)freq;
	pr_info("tsc: Refined TSC clocksource calibration: %lu.%03lu MHz\n",
		(unsigned long)tsc_khz / 1000, (unsigned long)tsc_khz % 1000);

	lapic_update_tsc_freq();

out:
	if (boot_cpu_has(X86_FEATURE_ART))
		art_related_clocksource = &clocksource_tsc;
	clocksource_register_khz(&clocksource_tsc, tsc_khz);
}

static int __init init_tsc_clocksource(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_disabled > 0 || !tsc_khz)
		return 0;

	if (tsc_clocksource_reliable)
		clocksource_tsc.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
	if (check_tsc_unstable()) {
		clocksource_tsc.rating = 0;
		clocksource_tsc.flags &= ~CLOCK_SOURCE_IS_CONTINUOUS;
	}

	if (boot_cpu_has(X86_FEATURE_NONSTOP_TSC_S3))
		clocksource_tsc.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;

	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE)) {
		clocksource_register_khz(&clocksource_tsc, tsc_khz);
		return 0;
	}

	INIT_DELAYED_WORK(&tsc_irqwork, tsc_refine_calibration_work);
	schedule_delayed_work(&tsc_irqwork, 0);
	return 0;
}
/* After the HPET, which comes up at the fs level. */
device_initcall(init_tsc_clocksource);

/* CPU frequency changes. */
static unsigned int ref_freq;
static unsigned long loops_per_jiffy_ref;
static unsigned long tsc_khz_ref;

static int time_cpufreq_notifier(struct notifier_block *nb, unsigned long val, void *data)
{
	struct cpufreq_freqs *freq = (struct cpufreq_freqs *)data;
	unsigned long *lpj;

	lpj = &boot_cpu_data.loops_per_jiffy;
	if (!(freq->flags & CPUFREQ_CONST_LOOPS))
		lpj = &cpu_data(freq->cpu).loops_per_jiffy;

	if (!ref_freq) {
		ref_freq = freq->old;
		loops_per_jiffy_ref = *lpj;
		tsc_khz_ref = tsc_khz;
	}
	/* Scale before a rise and after a fall, so that delays are never
	 * too short in between. */
	if ((val == CPUFREQ_PRECHANGE && freq->old < freq->new_) ||
	    (val == CPUFREQ_POSTCHANGE && freq->old > freq->new_)) {
		*lpj = cpufreq_scale(loops_per_jiffy_ref, ref_freq, freq->new_);

		tsc_khz = (unsigned int)cpufreq_scale(tsc_khz_ref, ref_freq, freq->new_);
		if (!(freq->flags & CPUFREQ_CONST_LOOPS))
			mark_tsc_unstable("cpufreq changes");

		set_cyc2ns_scale(tsc_khz, (int)freq->cpu);
	}
	return 0;
}

static struct notifier_block time_cpufreq_notifier_block = {
	.notifier_call = time_cpufreq_notifier,
	.next = nullptr,
	.priority = 0,
};

static int __init cpufreq_register_tsc_scaling(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return 0;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	cpufreq_register_notifier(&time_cpufreq_notifier_block, CPUFREQ_TRANSITION_NOTIFIER);
	return 0;
}
core_initcall(cpufreq_register_tsc_scaling);

KOVRA_END_DECLS
