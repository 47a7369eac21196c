/* Self-tests of the IO-APIC and of interrupts arriving for real, with
 * interrupts on as start-up leaves them: the firmware's IO-APIC registered
 * and its registrations refused, the CMOS clock's interrupt through its
 * pin, the timer's count growing, and IPIs to this CPU. */
#include <asm/hpet.h>
#include <asm/time.h>
#include <kovra/clockchips.h>
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irq_work.h>
#include <kovra/irqdesc.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kernel_stat.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/mc146818rtc.h>
#include <asm/mpspec_def.h>
#include <asm/x86_init_defaults.h>
#include "log_capture.h"
#include "timer_route.h"

KOVRA_BEGIN_DECLS

namespace {

bool ioapic_in_use(void)
{
	return !skip_ioapic_setup && !disable_apic && nr_ioapics > 0;
}

/* Waits with interrupts on until done() holds, up to ms milliseconds of
 * the clocksource's time.  The delay loop cannot bound it: without the
 * TSC it runs at the speed calibrated at start-up, which a host that held
 * the guest back then can have made a hundred times too short. */
extern "C++" template <typename F> bool kst_wait_until(F done, unsigned int ms)
{
	ktime_t end = ktime_add(ktime_get(), ms_to_ktime(ms));

	while (!done() && ktime_get() < end)
		udelay(100);
	return done();
}

/* Waits up to ms milliseconds with interrupts on for *count to reach want. */
bool kst_wait_for(volatile unsigned int *count, unsigned int want, unsigned int ms)
{
	return kst_wait_until([&] { return *count >= want; }, ms);
}

} // namespace

/* The machine's one IO-APIC, as the MADT or MP table described it. */
KSELFTEST(ioapic_firmware_ioapic_registered)
{
	if (!ioapic_in_use())
		return;
	KT_EXPECT_EQ(nr_ioapics, 1);
	KT_EXPECT_EQ(mpc_ioapic_addr(0), 0xfec00000u);
	KT_EXPECT_EQ(mp_ioapic_pin_count(0), 24);
	KT_EXPECT_EQ(gsi_top, 24u);
	KT_EXPECT_EQ(mp_find_ioapic(0), 0);
	KT_EXPECT_EQ(mp_find_ioapic(23), 0);
	KT_EXPECT_EQ(mp_find_ioapic(24), -1);
	KT_EXPECT_EQ(mp_find_ioapic_pin(0, 9), 9);
	KT_EXPECT_EQ(mp_ioapic_registered(0), 1);
	KT_EXPECT_EQ(mp_ioapic_registered(24), 0);
	KT_EXPECT(ioapic_initialized);
	/* ISA lines are edge and active high unless overridden. */
	int trigger = -1, polarity = -1;
	KT_EXPECT_EQ(acpi_get_override_irq(1, &trigger, &polarity), 0);
	KT_EXPECT_EQ(trigger, 0);
	KT_EXPECT_EQ(polarity, 0);
}

/* Refusals leave the registry as it was. */
KSELFTEST(ioapic_registration_refusals)
{
	if (!ioapic_in_use())
		return;
	struct ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_DYNAMIC, &mp_ioapic_irqdomain_ops, nullptr };
	static const struct {
		u32 address;
		int err;
	} cases[] = {
		{ 0, -EINVAL },
		{ 0xfec00000, -EEXIST },
	};
	int before = nr_ioapics;

	kt_capture(true);
	for (const auto &c : cases)
		KT_EXPECT_EQ(mp_register_ioapic(9, c.address, 64, &cfg), c.err);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "Bogus (zero) I/O APIC address found, skipping!") != nullptr);
	KT_EXPECT(strstr(kt_log_text, "address 0xfec00000 conflicts with IOAPIC0") != nullptr);
	KT_EXPECT_EQ(nr_ioapics, before);
	KT_EXPECT_EQ(mp_ioapic_pin_count(1), 0);
	KT_EXPECT_EQ(mp_unregister_ioapic(64), -ENODEV);
	/* The boot IO-APIC's timer pin is in use. */
	KT_EXPECT_EQ(mp_unregister_ioapic(0), -EBUSY);
	KT_EXPECT_EQ(mp_ioapic_pin_count(0), 24);
}

/* A GSI mapped twice counts two users and is freed by the second unmap;
 * an ISA line is never freed. */
KSELFTEST(ioapic_gsi_mapping_counts_users)
{
	if (!ioapic_in_use())
		return;
	struct irq_alloc_info info;

	ioapic_set_alloc_attr(&info, -1, 1, 1);
	int irq = mp_map_gsi_to_irq(20, IOAPIC_MAP_ALLOC, &info);
	KT_EXPECT(irq >= 16);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, IOAPIC_MAP_ALLOC, &info), irq);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, 0, nullptr), irq);
	KT_EXPECT_STREQ(irq_get_irq_data((unsigned int)irq)->chip->name, "IO-APIC");
	KT_EXPECT(irqd_is_level_type(irq_get_irq_data((unsigned int)irq)));
	/* Other attributes for a line in use are refused. */
	ioapic_set_alloc_attr(&info, -1, 0, 0);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, IOAPIC_MAP_ALLOC, &info), -EBUSY);
	mp_unmap_irq(irq);
	KT_EXPECT(irq_to_desc((unsigned int)irq) != nullptr);
	mp_unmap_irq(irq);
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, 0, nullptr), -ENOENT);
	/* GSI 20 has no interrupt-source entry. */
	KT_EXPECT_EQ(mp_map_gsi_to_irq(20, IOAPIC_MAP_ALLOC | IOAPIC_MAP_CHECK, nullptr), -1);

	int isa = mp_map_gsi_to_irq(1, IOAPIC_MAP_ALLOC, nullptr);
	KT_EXPECT_EQ(isa, 1);
	mp_unmap_irq(isa);
	mp_unmap_irq(isa);
	KT_EXPECT(irq_get_irq_data(1)->parent_data != nullptr);
}

namespace {

volatile unsigned int kst_rtc_count;

irqreturn_t kst_rtc_handler(int irq, void *dev_id)
{
	/* Reading the flags acknowledges the clock's interrupt. */
	if (rtc_cmos_read(RTC_INTR_FLAGS) & RTC_PF)
		kst_rtc_count = kst_rtc_count + 1;
	return IRQ_HANDLED;
}

/* The HPET's emulation of the clock's interrupt calls this with the
 * flags the chip would have reported. */
void kst_rtc_emulated(int flags, void *cookie)
{
	if (flags & RTC_PF)
		kst_rtc_count = kst_rtc_count + 1;
}

} // namespace

/* The CMOS clock's periodic interrupt reaches its handler through its
 * IO-APIC pin, on the vector its entry carries.  While the HPET routes
 * the legacy lines, its timer 1 raises IRQ 8 in the clock's stead. */
KSELFTEST(ioapic_rtc_interrupt_arrives)
{
	if (ioapic_in_use() && is_hpet_enabled()) {
		unsigned int before = kstat_irqs(8);

		kst_rtc_count = 0;
		if (!KT_EXPECT_EQ(request_irq(8, hpet_rtc_interrupt, 0, "kst-rtc", nullptr), 0))
			return;
		KT_EXPECT_STREQ(irq_get_irq_data(8)->chip->name, "IO-APIC");
		KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_emulated), 0);
		KT_EXPECT_EQ(hpet_register_irq_handler(kst_rtc_emulated), -EBUSY);
		KT_EXPECT_EQ(hpet_set_periodic_freq(1024), 1);
		KT_EXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PIE), 1);
		/* Five at 1024 Hz come within milliseconds; the bound is for a
		 * host that holds the guest back for long. */
		KT_EXPECT(kst_wait_for(&kst_rtc_count, 5, 2000));
		KT_EXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_PIE), 1);
		hpet_unregister_irq_handler(kst_rtc_emulated);
		free_irq(8, nullptr);
		KT_EXPECT(kstat_irqs(8) >= before + 5);
		return;
	}

	if (!ioapic_in_use())
		return;
	int pin = find_isa_irq_pin(8, mp_INT);
	unsigned char control, freq;
	unsigned long flags;

	if (!KT_EXPECT(pin >= 0))
		return;
	kst_rtc_count = 0;
	if (!KT_EXPECT_EQ(request_irq(8, kst_rtc_handler, 0, "kst-rtc", (void *)&kst_rtc_count), 0))
		return;
	struct irq_data *d = irq_get_irq_data(8);
	KT_EXPECT_STREQ(d->chip->name, "IO-APIC");
	struct IO_APIC_route_entry e = ioapic_read_entry(find_isa_irq_apic(8, mp_INT), pin);
	KT_EXPECT_EQ(e.mask, 0u);
	KT_EXPECT_EQ(e.trigger, 0u);
	KT_EXPECT_EQ(e.vector, irq_cfg(8)->vector);
	unsigned int before = kstat_irqs(8);

	spin_lock_irqsave(&rtc_lock, flags);
	control = rtc_cmos_read(RTC_CONTROL);
	freq = rtc_cmos_read(RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)((freq & ~RTC_RATE_SELECT) | 0x6), RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)(control | RTC_PIE), RTC_CONTROL);
	rtc_cmos_read(RTC_INTR_FLAGS);
	spin_unlock_irqrestore(&rtc_lock, flags);

	KT_EXPECT(kst_wait_for(&kst_rtc_count, 5, 2000));

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(control, RTC_CONTROL);
	rtc_cmos_write(freq, RTC_FREQ_SELECT);
	rtc_cmos_read(RTC_INTR_FLAGS);
	spin_unlock_irqrestore(&rtc_lock, flags);
	free_irq(8, (void *)&kst_rtc_count);

	KT_EXPECT(kstat_irqs(8) >= before + 5);
	/* Freed: the pin is masked again. */
	e = ioapic_read_entry(find_isa_irq_apic(8, mp_INT), pin);
	KT_EXPECT_EQ(e.mask, 1u);
}

namespace {

volatile unsigned int kst_work_runs;

void kst_work_fn(struct irq_work *work)
{
	kst_work_runs = kst_work_runs + 1;
}

} // namespace

/* IPIs to this CPU arrive by themselves: the irq_work self-IPI (the
 * shorthand send) and a reschedule IPI sent to this CPU's APIC id. */
KSELFTEST(ipi_to_self_arrives)
{
	if (disable_apic)
		return;
	static struct irq_work work;
	unsigned int work_irqs = this_cpu_ptr(&irq_stat)->apic_irq_work_irqs;
	unsigned int resched = this_cpu_ptr(&irq_stat)->irq_resched_count;

	kst_work_runs = 0;
	init_irq_work(&work, kst_work_fn);
	KT_EXPECT(irq_work_queue(&work));
	KT_EXPECT(kst_wait_for(&kst_work_runs, 1, 100));
	KT_EXPECT(this_cpu_ptr(&irq_stat)->apic_irq_work_irqs > work_irqs);

	apic->send_IPI(smp_processor_id(), RESCHEDULE_VECTOR);
	KT_EXPECT(kst_wait_until([&] { return this_cpu_ptr(&irq_stat)->irq_resched_count != resched; },
				 100));
	KT_EXPECT(this_cpu_ptr(&irq_stat)->irq_resched_count > resched);
}

/* The debug dump: one line per pin and the timer's pin mapping. */
KSELFTEST(ioapic_debug_dump)
{
	if (!ioapic_in_use())
		return;
	int saved_level = console_loglevel;

	console_loglevel = 8;
	kt_capture(true);
	print_IO_APICs();
	kt_capture(false);
	console_loglevel = saved_level;
	KT_EXPECT(strstr(kt_log_text, "IO APIC #") != nullptr);
	KT_EXPECT(strstr(kt_log_text, " pin00, ") != nullptr);
	KT_EXPECT(strstr(kt_log_text, " pin17, ") != nullptr);
	KT_EXPECT(strstr(kt_log_text, " pin18, ") == nullptr);
	/* The timer's pin, unless start-up routed it past the IO-APIC. */
	if (!strcmp(kt_timer_chip(), "IO-APIC"))
		KT_EXPECT(strstr(kt_log_text, "IRQ0 -> 0:2") != nullptr);
	else
		KT_EXPECT(strstr(kt_log_text, "IRQ0 -> ") == nullptr);
	KT_EXPECT(strstr(kt_log_text, ".................................... done.") != nullptr);
}

/* The timer line moved to the IO-APIC (or where start-up found it
 * working) and its count grows. */
KSELFTEST(ioapic_timer_interrupts_arrive)
{
	unsigned int before;
	unsigned long j;

	KT_EXPECT(!irqs_disabled());
	/* Read together: a tick between the two reads would count in one and
	 * not in the other. */
	local_irq_disable();
	before = kstat_irqs(0);
	j = jiffies;
	local_irq_enable();
	/* Once the local APIC timers tick, the global device on IRQ 0 rests
	 * (shut down, or waiting as the broadcast device): only jiffies must
	 * move then.  Up to two seconds: a loaded host delivers ticks late. */
	bool irq0_ticks = global_clock_event && (clockevent_state_periodic(global_clock_event) ||
						 clockevent_state_oneshot(global_clock_event));
	kst_wait_until([&] { return kstat_irqs(0) >= before + 3 || time_after(jiffies, j + 2); }, 2000);
	kst_wait_until([&] { return !irq0_ticks || kstat_irqs(0) >= before + 3; }, 2000);
	if (irq0_ticks && !KT_EXPECT(kstat_irqs(0) >= before + 3) && ioapic_in_use()) {
		struct IO_APIC_route_entry e = ioapic_read_entry(0, 2);

		pr_err("# timer: entry %016llx vector %x depth %u\n", *(unsigned long long *)&e,
		       irq_cfg(0)->vector, irq_to_desc(0)->depth);
	}
	KT_EXPECT(time_after(jiffies, j + 2));
	/* The emulated board wires the timer to an IO-APIC pin, so start-up
	 * must have kept that first route however late the host delivered
	 * the ticks of its check. */
	if (ioapic_in_use()) {
		kselftest_checkf(__kst_ctx, !strcmp(kt_timer_chip(), "IO-APIC"), __FILE__, __LINE__,
				 "start-up routed the timer through the %s", kt_timer_chip());
		KT_EXPECT_STREQ(irq_get_irq_data(0)->chip->name, "IO-APIC");
		KT_EXPECT(io_apic_irqs & 1);
		KT_EXPECT(!(io_apic_irqs & (1UL << 2)));
	}
}

KOVRA_END_DECLS
