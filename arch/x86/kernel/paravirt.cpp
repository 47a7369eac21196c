/*
 * The paravirtual operation tables with their native operations, the
 * generic site patchers and the per-CPU lazy modes.
 *
 * The tables are filled with the native operations at build time; a
 * hypervisor layer replaces slots early in start-up, before the sites are
 * patched.  After patching, a changed slot reaches only the sites that
 * stayed indirect calls.
 */
#include <kovra/kernel.h>
#include <asm/tsc.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/jump_label.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/fixmap.h>

KOVRA_BEGIN_DECLS

/* -------------------------------------- operations that keep registers */

/*
 * These keep every register but the result, so they also serve as the
 * callee-save operations of the interrupt-flag and page-table slots.
 */
#define PV_ASM_FUNC(name, body)						\
	__asm__(".pushsection .text, \"ax\"\n"				\
		".globl " #name "\n"					\
		".type " #name ", @function\n"				\
		".p2align 4\n"						\
		#name ":\n\t"						\
		body "\n\t"						\
		"ret\n"							\
		".size " #name ", . - " #name "\n"			\
		".popsection\n")

PV_ASM_FUNC(_paravirt_nop, "");
PV_ASM_FUNC(_paravirt_ident_32, "movl %edi, %eax");
PV_ASM_FUNC(_paravirt_ident_64, "movq %rdi, %rax");
PV_ASM_FUNC(__raw_callee_save_native_save_fl, "pushfq\n\tpopq %rax");
PV_ASM_FUNC(__raw_callee_save_native_restore_fl, "pushq %rdi\n\tpopfq");
PV_ASM_FUNC(__raw_callee_save_native_irq_disable, "cli");
PV_ASM_FUNC(__raw_callee_save_native_irq_enable, "sti");

asmlinkage void __raw_callee_save_native_save_fl(void);
asmlinkage void __raw_callee_save_native_restore_fl(void);
asmlinkage void __raw_callee_save_native_irq_disable(void);
asmlinkage void __raw_callee_save_native_irq_enable(void);

#define __PV_IS_CALLEE_SAVE(func)	((struct paravirt_callee_save){ (void *)(func) })

/* ----------------------------------------------------- native operations */

static u64 native_steal_clock(int cpu)
{
	return 0;
}

static unsigned long native_get_debugreg(int regno)
{
	unsigned long val;

	switch (regno) {
	case 0: __asm__ __volatile__("mov %%db0, %0" : "=r"(val)); break;
	case 1: __asm__ __volatile__("mov %%db1, %0" : "=r"(val)); break;
	case 2: __asm__ __volatile__("mov %%db2, %0" : "=r"(val)); break;
	case 3: __asm__ __volatile__("mov %%db3, %0" : "=r"(val)); break;
	case 6: __asm__ __volatile__("mov %%db6, %0" : "=r"(val)); break;
	case 7: __asm__ __volatile__("mov %%db7, %0" : "=r"(val)); break;
	default: BUG();
	}
	return val;
}

static void native_set_debugreg(int regno, unsigned long value)
{
	switch (regno) {
	case 0: __asm__ __volatile__("mov %0, %%db0" :: "r"(value)); break;
	case 1: __asm__ __volatile__("mov %0, %%db1" :: "r"(value)); break;
	case 2: __asm__ __volatile__("mov %0, %%db2" :: "r"(value)); break;
	case 3: __asm__ __volatile__("mov %0, %%db3" :: "r"(value)); break;
	case 6: __asm__ __volatile__("mov %0, %%db6" :: "r"(value)); break;
	case 7: __asm__ __volatile__("mov %0, %%db7" :: "r"(value)); break;
	default: BUG();
	}
}

static void native_clts(void) { __asm__ __volatile__("clts"); }
static unsigned long native_read_cr8(void) { unsigned long v; __asm__ __volatile__("mov %%cr8, %0" : "=r"(v)); return v; }
static void native_write_cr8(unsigned long v) { __asm__ __volatile__("mov %0, %%cr8" :: "r"(v) : "memory"); }
static void native_wbinvd(void) { __asm__ __volatile__("wbinvd" ::: "memory"); }
static void native_swapgs(void) { __asm__ __volatile__("swapgs" ::: "memory"); }
static void native_safe_halt(void) { __asm__ __volatile__("sti; hlt" ::: "memory"); }
static void native_halt_op(void) { native_halt(); }

/* The TSS descriptor, selector 0x40. */
static void native_load_tr_desc(void)
{
	__asm__ __volatile__("ltr %w0" :: "q"(GDT_ENTRY_TSS * 8));
}

static void native_store_idt(struct desc_ptr *dtr)
{
	__asm__ __volatile__("sidt %0" : "=m"(*dtr));
}

static unsigned long native_store_tr(void)
{
	unsigned long tr;

	__asm__ __volatile__("str %w0" : "=r"(tr));
	return tr;
}

static void native_write_ldt_entry(struct desc_struct *ldt, int entry, const void *desc)
{
	memcpy(&ldt[entry], desc, 8);
}

static void native_write_gdt_entry(struct desc_struct *gdt, int entry, const void *desc, int type)
{
	memcpy(&gdt[entry], desc, type == DESC_LDT || type == DESC_TSS ? 16 : 8);
}

static void native_write_idt_entry_op(gate_desc *idt, int entry, const gate_desc *gate)
{
	native_write_idt_entry(idt, entry, gate);
}

static void native_load_gdt_op(const struct desc_ptr *dtr) { native_load_gdt(dtr); }
static void native_load_idt_op(const struct desc_ptr *dtr) { native_load_idt(dtr); }

/* A 16-byte system descriptor: present, DPL 0, the given type. */
static void pack_system_desc(u64 desc[2], unsigned long base, unsigned int type, u32 limit)
{
	desc[0] = (limit & 0xffffUL) | ((base & 0xffffffUL) << 16) | ((u64)(type & 0x1f) << 40) |
		  (1UL << 47) | ((u64)((limit >> 16) & 0xf) << 48) | (((base >> 24) & 0xffUL) << 56);
	desc[1] = base >> 32;
}

static void native_set_ldt(const void *addr, unsigned int entries)
{
	if (likely(entries == 0)) {
		__asm__ __volatile__("lldt %w0" :: "q"(0));
		return;
	}

	u64 ldt[2];
	struct gdt_page *gdt = this_cpu_ptr(&gdt_page);

	pack_system_desc(ldt, (unsigned long)addr, DESC_LDT, entries * 8 - 1);
	write_gdt_entry(gdt->gdt, GDT_ENTRY_LDT, ldt, DESC_LDT);
	__asm__ __volatile__("lldt %w0" :: "q"(GDT_ENTRY_LDT * 8));
}

static void native_load_sp0(struct tss_struct *tss, struct thread_struct *thread)
{
	tss->x86_tss.sp0 = thread->sp0;
}

static void native_set_iopl_mask(unsigned int mask)
{
}

static void native_cpuid_op(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	native_cpuid(eax, ebx, ecx, edx);
}

static u64 native_read_msr_op(unsigned int msr) { return native_read_msr(msr); }
static void native_write_msr_op(unsigned int msr, unsigned int low, unsigned int high)
{
	native_write_msr(msr, low, high);
}
static u64 native_read_msr_safe_op(unsigned int msr, int *err) { return native_read_msr_safe(msr, err); }
static int native_write_msr_safe_op(unsigned int msr, unsigned int low, unsigned int high)
{
	return native_write_msr_safe(msr, low, high);
}
static u64 native_read_pmc_op(int counter) { return native_read_pmc(counter); }

static unsigned long native_read_cr0_op(void) { return native_read_cr0(); }
static void native_write_cr0_op(unsigned long v) { native_write_cr0(v); }
static unsigned long native_read_cr2_op(void) { return native_read_cr2(); }
static unsigned long native_read_cr3_op(void) { return native_read_cr3(); }
static void native_write_cr3_op(unsigned long v) { native_write_cr3(v); }
static unsigned long native_read_cr4_op(void) { return native_read_cr4(); }
static void native_write_cr4_op(unsigned long v) { native_write_cr4(v); }

/* Rewriting CR3 drops every TLB entry but the global ones. */
static void native_flush_tlb(void)
{
	native_write_cr3(native_read_cr3());
}

/* Global entries too: INVPCID of every context where the processor has
 * it, else a round trip of CR4's global-pages bit. */
static void native_flush_tlb_global(void)
{
	if (static_cpu_has(X86_FEATURE_INVPCID)) {
		struct { u64 pcid, addr; } desc = { 0, 0 };
		__asm__ __volatile__("invpcid %0, %1" :: "m"(desc), "r"(2UL) : "memory");
		return;
	}

	unsigned long flags;
	local_irq_save(flags);
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	native_write_cr4(cr4 & ~X86_CR4_PGE);
	native_write_cr4(cr4);
	local_irq_restore(flags);
}

static void native_flush_tlb_single(unsigned long addr)
{
	__asm__ __volatile__("invlpg (%0)" :: "r"(addr) : "memory");
}

static int __paravirt_pgd_alloc(struct mm_struct *mm)
{
	return 0;
}

static void native_set_pte(pte_t *ptep, pte_t pte) { WRITE_ONCE(ptep->pte, pte.pte); }
static void native_set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	native_set_pte(ptep, pte);
}
static void native_set_pmd(pmd_t *pmdp, pmd_t pmd) { WRITE_ONCE(pmdp->pmd, pmd.pmd); }
static void native_set_pmd_at(struct mm_struct *mm, unsigned long addr, pmd_t *pmdp, pmd_t pmd)
{
	native_set_pmd(pmdp, pmd);
}
static void native_set_pud(pud_t *pudp, pud_t pud) { WRITE_ONCE(pudp->pud, pud.pud); }
static void native_set_pgd(pgd_t *pgdp, pgd_t pgd) { WRITE_ONCE(pgdp->pgd, pgd.pgd); }

/* Takes the entry away atomically, so that hardware updates of its
 * accessed and dirty bits are not lost while it is changed. */
static pte_t __ptep_modify_prot_start(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	pte_t old = { __atomic_exchange_n(&ptep->pte, 0, __ATOMIC_SEQ_CST) };

	pv_mmu_ops.pte_update(mm, addr, ptep);
	return old;
}

static void __ptep_modify_prot_commit(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	pv_mmu_ops.set_pte_at(mm, addr, ptep, pte);
}

/* ------------------------------------------------------------ the tables */

struct pv_info pv_info = {
	.kernel_rpl = 0,
	.shared_kernel_pmd = 1,
	.extra_user_64bit_cs = __USER_CS,
	.name = "bare hardware",
};

struct pv_init_ops pv_init_ops = {
	.patch = native_patch,
};

struct pv_time_ops pv_time_ops = {
	.sched_clock = native_sched_clock,
	.steal_clock = native_steal_clock,
};

struct pv_cpu_ops pv_cpu_ops = {
	.get_debugreg = native_get_debugreg,
	.set_debugreg = native_set_debugreg,
	.clts = native_clts,
	.read_cr0 = native_read_cr0_op,
	.write_cr0 = native_write_cr0_op,
	.read_cr4 = native_read_cr4_op,
	.write_cr4 = native_write_cr4_op,
	.read_cr8 = native_read_cr8,
	.write_cr8 = native_write_cr8,
	.load_tr_desc = native_load_tr_desc,
	.load_gdt = native_load_gdt_op,
	.load_idt = native_load_idt_op,
	.store_idt = native_store_idt,
	.set_ldt = native_set_ldt,
	.store_tr = native_store_tr,
	.load_tls = native_load_tls,
	.load_gs_index = native_load_gs_index,
	.write_ldt_entry = native_write_ldt_entry,
	.write_gdt_entry = native_write_gdt_entry,
	.write_idt_entry = native_write_idt_entry_op,
	.alloc_ldt = (void (*)(struct desc_struct *, unsigned int))_paravirt_nop,
	.free_ldt = (void (*)(struct desc_struct *, unsigned int))_paravirt_nop,
	.load_sp0 = native_load_sp0,
	.set_iopl_mask = native_set_iopl_mask,
	.wbinvd = native_wbinvd,
	.io_delay = native_io_delay,
	.cpuid = native_cpuid_op,
	.read_msr = native_read_msr_op,
	.write_msr = native_write_msr_op,
	.read_msr_safe = native_read_msr_safe_op,
	.write_msr_safe = native_write_msr_safe_op,
	.read_pmc = native_read_pmc_op,
	.usergs_sysret64 = native_usergs_sysret64,
	.iret = native_iret,
	.swapgs = native_swapgs,
	.start_context_switch = (void (*)(struct task_struct *))_paravirt_nop,
	.end_context_switch = (void (*)(struct task_struct *))_paravirt_nop,
};

struct pv_irq_ops pv_irq_ops = {
	.save_fl = __PV_IS_CALLEE_SAVE(__raw_callee_save_native_save_fl),
	.restore_fl = __PV_IS_CALLEE_SAVE(__raw_callee_save_native_restore_fl),
	.irq_disable = __PV_IS_CALLEE_SAVE(__raw_callee_save_native_irq_disable),
	.irq_enable = __PV_IS_CALLEE_SAVE(__raw_callee_save_native_irq_enable),
	.safe_halt = native_safe_halt,
	.halt = native_halt_op,
	.adjust_exception_frame = _paravirt_nop,
};

struct pv_mmu_ops pv_mmu_ops = {
	.read_cr2 = native_read_cr2_op,
	.write_cr2 = native_write_cr2,
	.read_cr3 = native_read_cr3_op,
	.write_cr3 = native_write_cr3_op,
	.activate_mm = (void (*)(struct mm_struct *, struct mm_struct *))_paravirt_nop,
	.dup_mmap = (void (*)(struct mm_struct *, struct mm_struct *))_paravirt_nop,
	.exit_mmap = (void (*)(struct mm_struct *))_paravirt_nop,
	.flush_tlb_user = native_flush_tlb,
	.flush_tlb_kernel = native_flush_tlb_global,
	.flush_tlb_single = native_flush_tlb_single,
	.flush_tlb_others = native_flush_tlb_others,
	.pgd_alloc = __paravirt_pgd_alloc,
	.pgd_free = (void (*)(struct mm_struct *, pgd_t *))_paravirt_nop,
	.alloc_pte = (void (*)(struct mm_struct *, unsigned long))_paravirt_nop,
	.alloc_pmd = (void (*)(struct mm_struct *, unsigned long))_paravirt_nop,
	.alloc_pud = (void (*)(struct mm_struct *, unsigned long))_paravirt_nop,
	.release_pte = (void (*)(unsigned long))_paravirt_nop,
	.release_pmd = (void (*)(unsigned long))_paravirt_nop,
	.release_pud = (void (*)(unsigned long))_paravirt_nop,
	.set_pte = native_set_pte,
	.set_pte_at = native_set_pte_at,
	.set_pmd = native_set_pmd,
	.set_pmd_at = native_set_pmd_at,
	.pte_update = (void (*)(struct mm_struct *, unsigned long, pte_t *))_paravirt_nop,
	.ptep_modify_prot_start = __ptep_modify_prot_start,
	.ptep_modify_prot_commit = __ptep_modify_prot_commit,
	.pte_val = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.make_pte = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.pgd_val = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.make_pgd = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.set_pud = native_set_pud,
	.pmd_val = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.make_pmd = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.pud_val = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.make_pud = __PV_IS_CALLEE_SAVE(_paravirt_ident_64),
	.set_pgd = native_set_pgd,
	.lazy_mode = {
		.enter = _paravirt_nop,
		.leave = _paravirt_nop,
		.flush = _paravirt_nop,
	},
	.set_fixmap = native_set_fixmap,
};

/* Switched on by a guest layer that provides steal time; read by the
 * scheduler's CPU-time accounting. */
struct static_key paravirt_steal_enabled = STATIC_KEY_INIT_FALSE;
struct static_key paravirt_steal_rq_enabled = STATIC_KEY_INIT_FALSE;

/* --------------------------------------------------------- lazy modes */

static DEFINE_PER_CPU(enum paravirt_lazy_mode, paravirt_lazy_mode);

static inline void enter_lazy(enum paravirt_lazy_mode mode)
{
	BUG_ON(this_cpu_read(paravirt_lazy_mode) != PARAVIRT_LAZY_NONE);
	this_cpu_write(paravirt_lazy_mode, mode);
}

static void leave_lazy(enum paravirt_lazy_mode mode)
{
	BUG_ON(this_cpu_read(paravirt_lazy_mode) != mode);
	this_cpu_write(paravirt_lazy_mode, PARAVIRT_LAZY_NONE);
}

void paravirt_enter_lazy_mmu(void)
{
	enter_lazy(PARAVIRT_LAZY_MMU);
}

void paravirt_leave_lazy_mmu(void)
{
	leave_lazy(PARAVIRT_LAZY_MMU);
}

/* Pushes out batched updates by leaving and re-entering the mode. */
void paravirt_flush_lazy_mmu(void)
{
	preempt_disable();
	if (!in_interrupt() && !in_nmi() && paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU) {
		arch_leave_lazy_mmu_mode();
		arch_enter_lazy_mmu_mode();
	}
	preempt_enable();
}

/* Both run with preemption disabled, around a task switch. */
void paravirt_start_context_switch(struct task_struct *prev)
{
	if (this_cpu_read(paravirt_lazy_mode) == PARAVIRT_LAZY_MMU) {
		arch_leave_lazy_mmu_mode();
		set_tsk_thread_flag(prev, TIF_LAZY_MMU_UPDATES);
	}
	enter_lazy(PARAVIRT_LAZY_CPU);
}

void paravirt_end_context_switch(struct task_struct *next)
{
	leave_lazy(PARAVIRT_LAZY_CPU);
	if (test_tsk_thread_flag(next, TIF_LAZY_MMU_UPDATES)) {
		clear_tsk_thread_flag(next, TIF_LAZY_MMU_UPDATES);
		arch_enter_lazy_mmu_mode();
	}
}

/* Interrupt handlers never batch: they see no lazy mode. */
enum paravirt_lazy_mode paravirt_get_lazy_mode(void)
{
	if (in_interrupt() || in_nmi())
		return PARAVIRT_LAZY_NONE;
	return this_cpu_read(paravirt_lazy_mode);
}

/* ---------------------------------------------------- guests without ports */

static struct resource reserve_ioports = {
	.start = 0,
	.end = 0xffff,
	.name = "paravirt-ioport",
	.flags = RESF_IO | RESF_BUSY,
};

/* Claims the whole port space, so that no driver touches ports that a
 * guest does not have. */
int paravirt_disable_iospace(void)
{
	return request_resource(&ioport_resource, &reserve_ioports);
}

/* The platform's default banner. */
void default_banner(void)
{
	printk(KERN_INFO "Booting paravirtualized kernel on %s\n", pv_info.name);
}

KOVRA_END_DECLS
