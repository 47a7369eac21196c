/*
 * The local APIC timer as each CPU's clock event device "lapic": the
 * count-down timer (bus clock / 16), measured once on the boot CPU against
 * the global tick device and cross-checked with the PM timer, or the
 * TSC-deadline timer.  A timer that cannot be used still registers as a
 * dummy device on SMP systems, so that the broadcast device ticks for it.
 */
#include <asm/apic.h>
#include <asm/apic_timer.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/time.h>
#include <asm/trace_irq_vectors.h>
#include <asm/tsc.h>
#include <asm/x86_init_defaults.h>
#include <kovra/acpi_pmtmr.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

unsigned int lapic_timer_frequency;
int disable_apic_timer;
int local_apic_timer_c2_ok;
EXPORT_SYMBOL_GPL(local_apic_timer_c2_ok);

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt);
static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt);
static int lapic_timer_set_periodic(struct clock_event_device *evt);
static int lapic_timer_set_oneshot(struct clock_event_device *evt);
static int lapic_timer_shutdown(struct clock_event_device *evt);
static void lapic_timer_broadcast(const struct cpumask *mask);

static struct clock_event_device lapic_clockevent = {
	.event_handler = nullptr,
	.set_next_event = lapic_next_event,
	.set_next_ktime = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 32,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CE_FEAT_PERIODIC | CE_FEAT_ONESHOT | CE_FEAT_STOPS_IN_IDLE | CE_FEAT_DUMMY,
	.retries = 0,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = nullptr,
	.set_state_shutdown = lapic_timer_shutdown,
	.tick_resume = nullptr,
	.broadcast = lapic_timer_broadcast,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 0,
	.max_delta_ticks = 0,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
	.bound_on = 0,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};

static DEFINE_PER_CPU(struct clock_event_device, lapic_events);

/* Calibration samples, taken by lapic_cal_handler. */
static volatile int lapic_cal_loops;
static long lapic_cal_t1, lapic_cal_t2;
static unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
static long lapic_cal_pm1, lapic_cal_pm2;
static unsigned long lapic_cal_j1, lapic_cal_j2;

struct clock_event_device *lapic_clockevent_template(void)
{
	return &lapic_clockevent;
}

struct clock_event_device *lapic_event_of(int cpu)
{
	return &per_cpu(lapic_events, cpu);
}

u32 lapic_lvtt_value(bool oneshot, bool irqen, bool deadline)
{
	u32 lvtt = LOCAL_TIMER_VECTOR;

	if (!oneshot)
		lvtt |= APIC_LVT_TIMER_PERIODIC;
	else if (deadline)
		lvtt |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt |= APIC_LVT_MASKED;
	return lvtt;
}

static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	bool deadline = boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER);

	apic_write(APIC_LVTT, lapic_lvtt_value(oneshot, irqen, deadline));

	if (oneshot && deadline) {
		/* In xAPIC mode the LVT write must reach the APIC before the
		 * deadline MSR is written. */
		__asm__ __volatile__("mfence" ::: "memory");
		static bool told;
		if (!told) {
			told = true;
			pr_debug("TSC deadline timer enabled\n");
		}
		return;
	}

	u32 tmp = apic_read(APIC_TDCR);
	apic_write(APIC_TDCR, (tmp & ~0xFu) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt)
{
	apic_write(APIC_TMICT, (u32)delta);
	return 0;
}

static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt)
{
	wrmsrl(MSR_IA32_TSC_DEADLINE, rdtsc() + (u64)delta * TSC_DIVISOR);
	return 0;
}

static int lapic_timer_shutdown(struct clock_event_device *evt)
{
	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	apic_write(APIC_LVTT, apic_read(APIC_LVTT) | APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	apic_write(APIC_TMICT, 0);
	return 0;
}

static int lapic_timer_set_periodic_oneshot(struct clock_event_device *evt, int oneshot)
{
	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	__setup_APIC_LVTT(lapic_timer_frequency, oneshot, 1);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, 0);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, 1);
}

static void lapic_timer_broadcast(const struct cpumask *mask)
{
	apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

/* Offers this CPU's copy of the template to the clock-event layer. */
static void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CE_FEAT_STOPS_IN_IDLE;
		/* Preferred over a per-CPU HPET timer. */
		lapic_clockevent.rating = 150;
	}

	memcpy(levt, &lapic_clockevent, sizeof(*levt));
	levt->cpumask = cpumask_of(smp_processor_id());

	if (cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_TSC_DEADLINE_TIMER)) {
		levt->features &= ~(CE_FEAT_PERIODIC | CE_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF,
						~0UL);
	} else {
		clockevents_register_device(levt);
	}
}

/* Installed as the global device's handler while measuring, then as this
 * CPU's own while verifying against jiffies. */
static void lapic_cal_handler(struct clock_event_device *dev)
{
	unsigned long long tsc = 0;
	long tapic = (long)apic_read(APIC_TMCCT);
	unsigned long pm = acpi_pm_read_early();

	if (boot_cpu_has(X86_FEATURE_TSC))
		tsc = rdtsc();

	int loop = lapic_cal_loops;

	lapic_cal_loops = loop + 1;
	switch (loop) {
	case 0:
		lapic_cal_t1 = tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = (long)pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = tapic;
		lapic_cal_tsc2 = tsc;
		if (pm < (unsigned long)lapic_cal_pm1)
			pm += (u64)ACPI_PM_OVRRUN;
		lapic_cal_pm2 = (long)pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

long lapic_pm_check(long deltapm, long *delta, long long *deltatsc)
{
	/* No PM timer: nothing to check against. */
	if (!deltapm)
		return 0;

	if (deltapm > PMTMR_EXPECTED_RATE - PMTMR_TOLERANCE &&
	    deltapm < PMTMR_EXPECTED_RATE + PMTMR_TOLERANCE) {
		apic_printk(APIC_VERBOSE, "... PM-Timer result ok\n");
		return 1;
	}

	long long res = (((u64)deltapm) * PMTMR_MULT_22) >> 22;
	long long ms = res / 1000000;	/* ns to ms, over 100 ms of samples */

	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", (long)ms);

	res = (((long long)*delta) * PMTMR_EXPECTED_RATE) / deltapm;
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, *delta);
	*delta = (long)res;

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		res = (((u64)*deltatsc) * PMTMR_EXPECTED_RATE) / deltapm;
		apic_printk(APIC_VERBOSE, "TSC delta adjusted to PM-Timer: %lu (%ld)\n",
			    (unsigned long)res, (long)*deltatsc);
		*deltatsc = res;
	}
	return 1;
}

bool lapic_jiffies_delta_ok(unsigned long deltaj)
{
	return deltaj >= LAPIC_CAL_LOOPS - 2 && deltaj <= LAPIC_CAL_LOOPS + 2;
}

bool lapic_frequency_usable(unsigned int freq)
{
	return freq >= 1000000 / HZ;
}

int calibrate_APIC_clock(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	void (*real_handler)(struct clock_event_device *dev);
	unsigned long deltaj;
	long delta, deltatsc;
	int pm_referenced = 0;

	/* The deadline timer counts the TSC, whose frequency is known. */
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return 0;

	if (lapic_timer_frequency) {
		apic_printk(APIC_VERBOSE, "lapic timer already calibrated %d\n",
			    lapic_timer_frequency);
		lapic_clockevent.mult = (u32)(((u64)(lapic_timer_frequency / APIC_DIVISOR)
					       << lapic_clockevent.shift) / TICK_NSEC);
		lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFF, &lapic_clockevent);
		lapic_clockevent.max_delta_ticks = 0x7FFFFF;
		lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
		lapic_clockevent.min_delta_ticks = 0xF;
		lapic_clockevent.features &= ~CE_FEAT_DUMMY;
		return 0;
	}

	apic_printk(APIC_VERBOSE, "Using local APIC timer interrupts.\n"
				  "calibrating APIC timer ...\n");

	local_irq_disable();

	/* The global device ticks the samples for a tenth of a second. */
	real_handler = global_clock_event->event_handler;
	global_clock_event->event_handler = lapic_cal_handler;

	/* Periodic and masked: the count runs down from its maximum. */
	__setup_APIC_LVTT(0xffffffff, 0, 0);

	local_irq_enable();
	while (lapic_cal_loops <= LAPIC_CAL_LOOPS)
		cpu_relax();
	local_irq_disable();

	global_clock_event->event_handler = real_handler;

	/* The counter runs down. */
	delta = lapic_cal_t1 - lapic_cal_t2;
	apic_printk(APIC_VERBOSE, "... lapic delta = %ld\n", delta);

	deltatsc = (long)(lapic_cal_tsc2 - lapic_cal_tsc1);

	long long dtsc = deltatsc;
	apic_printk(APIC_VERBOSE, "... PM-Timer delta = %ld\n", lapic_cal_pm2 - lapic_cal_pm1);
	pm_referenced = (int)lapic_pm_check(lapic_cal_pm2 - lapic_cal_pm1, &delta, &dtsc);
	deltatsc = (long)dtsc;

	/* 25 ticks of 4 ms. */
	lapic_clockevent.mult = (u32)(((u64)delta << lapic_clockevent.shift) /
				      (TICK_NSEC * LAPIC_CAL_LOOPS));
	lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, &lapic_clockevent);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
	lapic_clockevent.min_delta_ticks = 0xF;

	lapic_timer_frequency = (unsigned int)((delta * APIC_DIVISOR) / LAPIC_CAL_LOOPS);

	apic_printk(APIC_VERBOSE, "..... delta %ld\n", delta);
	apic_printk(APIC_VERBOSE, "..... mult: %u\n", lapic_clockevent.mult);
	apic_printk(APIC_VERBOSE, "..... calibration result: %u\n", lapic_timer_frequency);

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		apic_printk(APIC_VERBOSE, "..... CPU clock speed is %ld.%04ld MHz.\n",
			    (deltatsc / LAPIC_CAL_LOOPS) / (1000000 / HZ),
			    (deltatsc / LAPIC_CAL_LOOPS) % (1000000 / HZ));
	}

	apic_printk(APIC_VERBOSE, "..... host bus clock speed is %u.%04u MHz.\n",
		    lapic_timer_frequency / (1000000 / HZ), lapic_timer_frequency % (1000000 / HZ));

	/* Below 1 MHz the timer is of no use for the tick. */
	if (!lapic_frequency_usable(lapic_timer_frequency)) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return -1;
	}

	levt->features &= ~CE_FEAT_DUMMY;

	/* Without the PM timer, check the result against jiffies: this
	 * CPU's own timer runs periodic with the measured frequency. */
	if (!pm_referenced) {
		apic_printk(APIC_VERBOSE, "... verify APIC timer\n");

		levt->event_handler = lapic_cal_handler;
		lapic_timer_set_periodic(levt);
		lapic_cal_loops = -1;

		local_irq_enable();
		while (lapic_cal_loops <= LAPIC_CAL_LOOPS)
			cpu_relax();

		local_irq_disable();
		lapic_timer_shutdown(levt);

		deltaj = lapic_cal_j2 - lapic_cal_j1;
		apic_printk(APIC_VERBOSE, "... jiffies delta = %lu\n", deltaj);

		if (lapic_jiffies_delta_ok(deltaj))
			apic_printk(APIC_VERBOSE, "... jiffies result ok\n");
		else
			levt->features |= CE_FEAT_DUMMY;
	}
	local_irq_enable();

	if (levt->features & CE_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

void setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		pr_info("Disabling APIC timer\n");
		/* A dummy device on SMP: the broadcast device ticks for it. */
		if (num_possible_cpus() > 1) {
			lapic_clockevent.mult = 1;
			setup_APIC_timer();
		}
		return;
	}

	if (calibrate_APIC_clock()) {
		if (num_possible_cpus() > 1)
			setup_APIC_timer();
		return;
	}

	lapic_clockevent.features &= ~CE_FEAT_DUMMY;
	setup_APIC_timer();
}

void setup_secondary_APIC_clock(void)
{
	setup_APIC_timer();
}

static void local_apic_timer_interrupt(void)
{
	int cpu = smp_processor_id();
	struct clock_event_device *evt = &per_cpu(lapic_events, cpu);

	/* An interrupt left pending by a previous kernel, before this CPU's
	 * device was set up. */
	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", cpu);
		lapic_timer_shutdown(evt);
		return;
	}

	this_cpu_ptr(&irq_stat)->apic_timer_irqs++;
	evt->event_handler(evt);
}

void smp_apic_timer_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	exit_idle();
	/* Acknowledged first: the handler may take long, and a timer tick
	 * arriving meanwhile must not be lost. */
	ack_APIC_irq();
	local_apic_timer_interrupt();
	irq_exit();

	set_irq_regs(old_regs);
}

void smp_trace_apic_timer_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	bool online = cpu_online(smp_processor_id());

	irq_enter();
	exit_idle();
	ack_APIC_irq();
	if (online)
		trace_local_timer_entry(LOCAL_TIMER_VECTOR);
	local_apic_timer_interrupt();
	if (online)
		trace_local_timer_exit(LOCAL_TIMER_VECTOR);
	irq_exit();

	set_irq_regs(old_regs);
}

static void __lapic_update_tsc_freq(void *info)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;
	clockevents_update_freq(levt, tsc_khz * (1000 / TSC_DIVISOR));
}

void lapic_update_tsc_freq(void)
{
	/* The frequency may be updated with interrupts off on this CPU, so
	 * nobody waits for the others. */
	on_each_cpu(__lapic_update_tsc_freq, nullptr, 0);
}

int setup_profiling_timer(unsigned int multiplier)
{
	return -EINVAL;
}

static int __init parse_disable_apic_timer(char *arg)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("noapictimer", parse_disable_apic_timer);
__setup_param("nolapic_timer", nolapic_timer, parse_disable_apic_timer, 1);

static int __init parse_lapic_timer_c2_ok(char *arg)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	return 0;
}
early_param("lapic", parse_lapic);

static int __init apic_set_pmtimer(char *arg)
{
	/* The TSC is no clock with this option, as with "notsc". */
	notsc_setup(nullptr);
	return 1;
}
__setup("apicpmtimer", apic_set_pmtimer);

KOVRA_END_DECLS
