/* Self-tests of the processor set-up on the running image: the boot
 * processor's identification against CPUID, its descriptor table, TSS,
 * segment bases and system-call MSRs, the debug-stack helpers, and its
 * local APIC: enabled with the spurious vector, the error vector, LINT0
 * and LINT1, the spurious and error handlers, suspend and resume. */
#include <asm/io_apic.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/tick.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

namespace {

void raw_cpuid(u32 op, u32 sub, u32 r[4])
{
	cpuid_count(op, sub, &r[0], &r[1], &r[2], &r[3]);
}

/* Bits identification may change on purpose: vendor errata and option
 * overrides, leaves filtered by their level, and bits the kernel sets. */
bool cap_word_matches(int word, u32 raw, u32 ignore)
{
	u32 have = boot_cpu_data.x86_capability[word];

	raw &= ~cpu_caps_cleared[word];
	raw |= cpu_caps_set[word];
	return (have & ~ignore) == (raw & ~ignore);
}

bool apic_usable(void)
{
	return boot_cpu_has(X86_FEATURE_APIC) && !disable_apic && apic != &apic_noop;
}

} // namespace

/* The identification line: the VM tests look for it. */
KSELFTEST(cpu_identification_matches_cpuid)
{
	u32 r[4];
	char id[13];

	raw_cpuid(0, 0, r);
	memcpy(id, &r[1], 4);
	memcpy(id + 4, &r[3], 4);
	memcpy(id + 8, &r[2], 4);
	id[12] = 0;
	KT_EXPECT_STREQ(boot_cpu_data.x86_vendor_id, id);
	KT_EXPECT_EQ(boot_cpu_data.cpuid_level, (int)r[0]);
	if (!strcmp(id, "GenuineIntel"))
		KT_EXPECT_EQ(boot_cpu_data.x86_vendor, X86_VENDOR_INTEL);
	else if (!strcmp(id, "AuthenticAMD"))
		KT_EXPECT_EQ(boot_cpu_data.x86_vendor, X86_VENDOR_AMD);

	raw_cpuid(1, 0, r);
	unsigned int fam = (r[0] >> 8) & 0xf;
	KT_EXPECT_EQ(boot_cpu_data.x86, fam == 0xf ? fam + ((r[0] >> 20) & 0xff) : fam);
	KT_EXPECT_EQ(boot_cpu_data.x86_mask, r[0] & 0xf);
	KT_EXPECT(cap_word_matches(0, r[3], (1u << 3) | (1u << 7) | (1u << 9) | (1u << 16) |
						(1u << 31)));
	KT_EXPECT(cap_word_matches(4, r[2], (1u << 3) | (1u << 18) | (1u << 21) | (1u << 26) |
						(1u << 27) | (1u << 30)));
	raw_cpuid(0x80000001, 0, r);
	KT_EXPECT(cap_word_matches(1, r[3], 0));
	KT_EXPECT(cap_word_matches(6, r[2], 1u << 8));
	KT_EXPECT(boot_cpu_has(X86_FEATURE_ALWAYS));
	KT_EXPECT(boot_cpu_has(X86_FEATURE_NOPL));
	/* CPU 0's record is a copy of the boot record. */
	KT_EXPECT(!memcmp(cpu_data(0).x86_capability, boot_cpu_data.x86_capability,
			  sizeof(boot_cpu_data.x86_capability)));

	printk(KERN_INFO "CPU0: ");
	print_cpu_info(&boot_cpu_data);
}

KSELFTEST(cpu_descriptor_tables_and_segments)
{
	u64 gs = 0;
	unsigned long limit;
	struct tss_struct *t = this_cpu_ptr(&cpu_tss);
	struct desc_struct *gdt = this_cpu_ptr(&gdt_page)->gdt;
	struct desc_ptr d;

	/* The per-CPU segment base is this CPU's own area. */
	rdmsrl(MSR_GS_BASE, gs);
	KT_EXPECT_EQ(gs, (unsigned long)irq_stack_union + per_cpu_offset(0));
	KT_EXPECT_EQ(gs, (unsigned long)irq_stack_union + this_cpu_read(this_cpu_off));

	/* The GDT in use is this CPU's page. */
	__asm__ __volatile__("sgdt %0" : "=m"(d));
	KT_EXPECT_EQ(d.address, (unsigned long)gdt);
	KT_EXPECT_EQ(d.size, GDT_ENTRIES * 8 - 1);

	/* The TSS: its descriptor covers the bitmap, busy once loaded. */
	__asm__ __volatile__("lsl %1, %0" : "=r"(limit) : "r"((unsigned long)GDT_ENTRY_TSS * 8));
	KT_EXPECT_EQ(limit, 0x2087UL);
	KT_EXPECT_EQ((gdt[GDT_ENTRY_TSS].raw >> 40) & 0xff, 0x8bUL);
	u64 base = ((gdt[GDT_ENTRY_TSS].raw >> 16) & 0xffffff) |
		   ((gdt[GDT_ENTRY_TSS].raw >> 56) << 24) | (gdt[GDT_ENTRY_TSS + 1].raw << 32);
	KT_EXPECT_EQ(base, (unsigned long)&t->x86_tss);
	KT_EXPECT_EQ(t->x86_tss.io_bitmap_base, 128);
	bool all_ones = true;
	for (unsigned int i = 0; i <= IO_BITMAP_LONGS; i++)
		all_ones &= t->io_bitmap[i] == ~0UL;
	KT_EXPECT(all_ones);

	/* The IST stacks: back to back in this CPU's exception stacks. */
	unsigned long es = (unsigned long)this_cpu_ptr(&exception_stacks);
	KT_EXPECT_EQ(t->x86_tss.ist[0], es + 4096);
	KT_EXPECT_EQ(t->x86_tss.ist[1], es + 8192);
	KT_EXPECT_EQ(t->x86_tss.ist[2], es + 16384);
	KT_EXPECT_EQ(t->x86_tss.ist[3], es + 20480);
	KT_EXPECT_EQ(this_cpu_read(debug_stack_addr), es + 16384);
	KT_EXPECT_EQ(this_cpu_ptr(&orig_ist)->ist[2], es + 16384);
	KT_EXPECT(cpumask_test_cpu(0, &cpu_initialized_mask));

	/* The system-call MSRs. */
	u64 v;
	rdmsrl(MSR_STAR, v);
	KT_EXPECT_EQ(v, 0x0023001000000000ULL);
	rdmsrl(MSR_LSTAR, v);
	KT_EXPECT_EQ(v, (unsigned long)entry_SYSCALL_64);
	rdmsrl(MSR_SYSCALL_MASK, v);
	KT_EXPECT_EQ(v, 0x47700ULL);
	rdmsrl(MSR_KERNEL_GS_BASE, v);
	KT_EXPECT_EQ(v, 0ULL);
}

KSELFTEST(cpu_debug_stack_helpers)
{
	unsigned long top = this_cpu_read(debug_stack_addr);
	struct desc_ptr d;

	KT_EXPECT(is_debug_stack(top));
	KT_EXPECT(is_debug_stack(top - 8191));
	KT_EXPECT(!is_debug_stack(top - 8192));
	KT_EXPECT(!is_debug_stack(top + 1));

	/* Two requests, two releases: the debug IDT until the last one.  The
	 * debug IDT has no device gates (it is used only inside NMIs), so no
	 * interrupt may arrive while it is loaded. */
	unsigned long flags;

	local_irq_save(flags);
	debug_stack_set_zero();
	debug_stack_set_zero();
	debug_stack_reset();
	__asm__ __volatile__("sidt %0" : "=m"(d));
	KT_EXPECT_EQ(d.address, debug_idt_descr.address);
	debug_stack_reset();
	__asm__ __volatile__("sidt %0" : "=m"(d));
	local_irq_restore(flags);
	KT_EXPECT_EQ(d.address, idt_descr.address);
	KT_EXPECT_EQ(this_cpu_read(debug_idt_ctr), 0);
}

KSELFTEST(cpu_local_apic_is_set_up)
{
	if (!apic_usable()) {
		KT_EXPECT(apic == &apic_noop || disable_apic);
		return;
	}
	u32 svr = apic_read(APIC_SPIV);

	KT_EXPECT(svr & APIC_SPIV_APIC_ENABLED);
	KT_EXPECT_EQ(svr & APIC_VECTOR_MASK, SPURIOUS_APIC_VECTOR);
	KT_EXPECT_EQ(apic_read(APIC_LVTERR), ERROR_APIC_VECTOR);
	KT_EXPECT_EQ(apic_read(APIC_TASKPRI) & APIC_TPRI_MASK, 0u);
	/* The boot CPU takes the external NMI. */
	KT_EXPECT_EQ(apic_read(APIC_LVT1), APIC_DM_NMI);
	KT_EXPECT_EQ(apic_read(APIC_LVT0) & 0x700, APIC_DM_EXTINT);
	KT_EXPECT_EQ(read_apic_id(), boot_cpu_physical_apicid);
	KT_EXPECT(test_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask));
	KT_EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 0), boot_cpu_physical_apicid);
	KT_EXPECT(apic_pm_state.active);
	/* Flat logical mode: CPU 0's bit. */
	if (apic == &apic_flat)
		KT_EXPECT_EQ(apic_read(APIC_LDR) >> 24, 1u);
	KT_EXPECT_EQ(mp_lapic_addr, APIC_DEFAULT_PHYS_BASE);
}

/* LINT1 carries the external NMI to the CPUs apic_extnmi names. */
KSELFTEST(cpu_local_apic_extnmi_modes)
{
	if (!apic_usable())
		return;
	static const struct {
		int mode;
		u32 lvt1;
	} cases[] = {
		{ APIC_EXTNMI_BSP, APIC_DM_NMI },
		{ APIC_EXTNMI_ALL, APIC_DM_NMI },
		{ APIC_EXTNMI_NONE, APIC_DM_NMI | APIC_LVT_MASKED },
	};
	int saved = apic_extnmi;

	for (auto &tc : cases) {
		apic_extnmi = tc.mode;
		setup_local_APIC();
		KT_EXPECT_EQ(apic_read(APIC_LVT1), tc.lvt1);
		KT_EXPECT(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED);
	}
	apic_extnmi = saved;
	setup_local_APIC();
	lapic_setup_esr();
	KT_EXPECT_EQ(apic_read(APIC_LVT1), APIC_DM_NMI);
}

/* A spurious interrupt whose vector is not in service is counted and
 * reported, not acknowledged; an APIC error is counted. */
KSELFTEST(cpu_spurious_and_error_interrupts)
{
	if (!apic_usable())
		return;
	struct pt_regs regs = {};
	unsigned int spurious = this_cpu_ptr(&irq_stat)->irq_spurious_count;
	int errors = irq_err_count.read_relaxed();
	unsigned long flags;

	/* Handlers run with interrupts off, as the entry code calls them. */
	local_irq_save(flags);
	regs.orig_ax = ~(unsigned long)SPURIOUS_APIC_VECTOR;
	smp_spurious_interrupt(&regs);
	KT_EXPECT_EQ(this_cpu_ptr(&irq_stat)->irq_spurious_count, spurious + 1);
	smp_trace_spurious_interrupt(&regs);
	KT_EXPECT_EQ(this_cpu_ptr(&irq_stat)->irq_spurious_count, spurious + 2);

	smp_error_interrupt(&regs);
	local_irq_restore(flags);
	KT_EXPECT_EQ(irq_err_count.read_relaxed(), errors + 1);
}

/* Suspend saves and disables the APIC; resume brings every register back. */
KSELFTEST(cpu_local_apic_suspend_resume)
{
	if (!apic_usable())
		return;
	u32 svr = apic_read(APIC_SPIV), lvt0 = apic_read(APIC_LVT0);
	u32 lvt1 = apic_read(APIC_LVT1), ldr = apic_read(APIC_LDR);

	/* As system sleep orders them: the tick stops first and starts
	 * again last (an edge that arrives while the IO-APIC's entries are
	 * masked is lost, and a one-shot tick would never fire again); the
	 * IO-APICs save their entries before and restore them after, since
	 * the local APIC's resume masks the saved copies. */
	unsigned long flags;
	local_irq_save(flags);
	tick_suspend();
	save_ioapic_entries();
	KT_EXPECT_EQ(lapic_suspend(), 0);
	KT_EXPECT(!(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED));
	KT_EXPECT(apic_read(APIC_LVT1) & APIC_LVT_MASKED);
	lapic_resume();
	restore_ioapic_entries();
	tick_resume();
	local_irq_restore(flags);
	KT_EXPECT_EQ(apic_read(APIC_SPIV), svr);
	KT_EXPECT_EQ(apic_read(APIC_LVT0), lvt0);
	KT_EXPECT_EQ(apic_read(APIC_LVT1), lvt1);
	KT_EXPECT_EQ(apic_read(APIC_LDR), ldr);
	KT_EXPECT_EQ(apic_read(APIC_LVTERR), ERROR_APIC_VECTOR);

	/* Not active: nothing is saved or touched. */
	apic_pm_state.active = 0;
	KT_EXPECT_EQ(lapic_suspend(), 0);
	KT_EXPECT(apic_read(APIC_SPIV) & APIC_SPIV_APIC_ENABLED);
	apic_pm_state.active = 1;
}

/* Extended LVT offsets are reserved once per vector across CPUs. */
KSELFTEST(cpu_eilvt_reservation)
{
	/* The registers exist only in an APIC with the extended space: reading
	 * them elsewhere logs an error that a later CPU bring-up trips over. */
	if (!apic_usable() || boot_cpu_data.x86_vendor != X86_VENDOR_AMD)
		return;
	if (!boot_cpu_has(X86_FEATURE_EXTAPIC)) {
		KT_SKIP("no extended APIC space");
		return;
	}
	u32 saved[APIC_EILVT_NR_MAX];

	memcpy(saved, eilvt_offsets, sizeof(saved));
	KT_EXPECT_EQ(setup_APIC_eilvt(4, 0xf4, 0, 1), -EINVAL);
	/* Another CPU holds offset 3 for 0xf9: a different vector is refused
	 * and the reservation stays. */
	eilvt_offsets[3] = 0xf9;
	KT_EXPECT_EQ(setup_APIC_eilvt(3, 0xf4, 0, 1), -EINVAL);
	KT_EXPECT_EQ(setup_APIC_eilvt(3, 0xf4, 0, 0), -EINVAL);
	KT_EXPECT_EQ(eilvt_offsets[3], 0xf9u);
	memcpy(eilvt_offsets, saved, sizeof(saved));
}

KOVRA_END_DECLS
