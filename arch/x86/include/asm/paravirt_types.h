/*
 * The paravirtual operation tables and their patch sites.
 *
 * Every privileged operation goes through one of six tables; on bare
 * hardware they hold the native operations, a hypervisor layer replaces
 * slots early in start-up.  A call site is an indirect call through its
 * slot, recorded in .parainstructions; at boot the `patch` operation
 * rewrites each site (the bare instruction, a direct call, a jump or NOPs).
 * The patch type of a slot is its index, counted in pointers, in the six
 * tables laid end to end in the order of paravirt_patch_template.
 */
#ifndef ASM_X86_PARAVIRT_TYPES_H
#define ASM_X86_PARAVIRT_TYPES_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <asm/desc.h>
#include <asm/pgtable_types.h>
#include <stddef.h>

/* Register sets a site lets its call clobber: bit 0 is the result
 * register; CLBR_ANY allows every caller-saved register. */
#define CLBR_NONE	0
#define CLBR_RAX	(1 << 0)
#define CLBR_RCX	(1 << 1)
#define CLBR_RDX	(1 << 2)
#define CLBR_RDI	(1 << 3)
#define CLBR_RSI	(1 << 4)
#define CLBR_R8		(1 << 5)
#define CLBR_R9		(1 << 6)
#define CLBR_R10	(1 << 7)
#define CLBR_R11	(1 << 8)
#define CLBR_ANY	0x1ff
#define CLBR_RET_REG	CLBR_RAX

struct task_struct;
struct mm_struct;
struct thread_struct;
struct tss_struct;
struct cpumask;
struct qspinlock;
struct static_key;

struct pv_info {
	unsigned int kernel_rpl;
	int shared_kernel_pmd;
	u16 extra_user_64bit_cs;
	const char *name;
};

/* A slot whose operation keeps every caller-saved register but the
 * result: its sites need declare only the result register clobbered. */
struct paravirt_callee_save {
	void *func;
};

struct pv_init_ops {
	unsigned int (*patch)(u8 type, u16 clobbers, void *insnbuf, unsigned long addr,
			      unsigned int len);
};

struct pv_time_ops {
	unsigned long long (*sched_clock)(void);
	u64 (*steal_clock)(int cpu);
};

struct pv_cpu_ops {
	unsigned long (*get_debugreg)(int regno);
	void (*set_debugreg)(int regno, unsigned long value);
	void (*clts)(void);
	unsigned long (*read_cr0)(void);
	void (*write_cr0)(unsigned long value);
	unsigned long (*read_cr4)(void);
	void (*write_cr4)(unsigned long value);
	unsigned long (*read_cr8)(void);
	void (*write_cr8)(unsigned long value);
	void (*load_tr_desc)(void);
	void (*load_gdt)(const struct desc_ptr *dtr);
	void (*load_idt)(const struct desc_ptr *dtr);
	void (*store_idt)(struct desc_ptr *dtr);
	void (*set_ldt)(const void *desc, unsigned int entries);
	unsigned long (*store_tr)(void);
	void (*load_tls)(struct thread_struct *t, unsigned int cpu);
	void (*load_gs_index)(unsigned int idx);
	void (*write_ldt_entry)(struct desc_struct *ldt, int entrynum, const void *desc);
	void (*write_gdt_entry)(struct desc_struct *gdt, int entrynum, const void *desc, int type);
	void (*write_idt_entry)(gate_desc *idt, int entrynum, const gate_desc *gate);
	void (*alloc_ldt)(struct desc_struct *ldt, unsigned int entries);
	void (*free_ldt)(struct desc_struct *ldt, unsigned int entries);
	void (*load_sp0)(struct tss_struct *tss, struct thread_struct *t);
	void (*set_iopl_mask)(unsigned int mask);
	void (*wbinvd)(void);
	void (*io_delay)(void);
	void (*cpuid)(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);
	u64 (*read_msr)(unsigned int msr);
	void (*write_msr)(unsigned int msr, unsigned int low, unsigned int high);
	u64 (*read_msr_safe)(unsigned int msr, int *err);
	int (*write_msr_safe)(unsigned int msr, unsigned int low, unsigned int high);
	u64 (*read_pmc)(int counter);
	/* Reached by a jump; they never return to the site. */
	void (*usergs_sysret64)(void);
	void (*iret)(void);
	void (*swapgs)(void);
	void (*start_context_switch)(struct task_struct *prev);
	void (*end_context_switch)(struct task_struct *next);
};

struct pv_irq_ops {
	struct paravirt_callee_save save_fl;
	struct paravirt_callee_save restore_fl;
	struct paravirt_callee_save irq_disable;
	struct paravirt_callee_save irq_enable;
	void (*safe_halt)(void);
	void (*halt)(void);
	void (*adjust_exception_frame)(void);
};

struct pv_lazy_ops {
	void (*enter)(void);
	void (*leave)(void);
	void (*flush)(void);
};

struct pv_mmu_ops {
	unsigned long (*read_cr2)(void);
	void (*write_cr2)(unsigned long value);
	unsigned long (*read_cr3)(void);
	void (*write_cr3)(unsigned long value);
	void (*activate_mm)(struct mm_struct *prev, struct mm_struct *next);
	void (*dup_mmap)(struct mm_struct *oldmm, struct mm_struct *mm);
	void (*exit_mmap)(struct mm_struct *mm);
	void (*flush_tlb_user)(void);
	void (*flush_tlb_kernel)(void);
	void (*flush_tlb_single)(unsigned long addr);
	void (*flush_tlb_others)(const struct cpumask *cpus, struct mm_struct *mm,
				 unsigned long start, unsigned long end);
	int (*pgd_alloc)(struct mm_struct *mm);
	void (*pgd_free)(struct mm_struct *mm, pgd_t *pgd);
	void (*alloc_pte)(struct mm_struct *mm, unsigned long pfn);
	void (*alloc_pmd)(struct mm_struct *mm, unsigned long pfn);
	void (*alloc_pud)(struct mm_struct *mm, unsigned long pfn);
	void (*release_pte)(unsigned long pfn);
	void (*release_pmd)(unsigned long pfn);
	void (*release_pud)(unsigned long pfn);
	void (*set_pte)(pte_t *ptep, pte_t pteval);
	void (*set_pte_at)(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pteval);
	void (*set_pmd)(pmd_t *pmdp, pmd_t pmdval);
	void (*set_pmd_at)(struct mm_struct *mm, unsigned long addr, pmd_t *pmdp, pmd_t pmdval);
	void (*pte_update)(struct mm_struct *mm, unsigned long addr, pte_t *ptep);
	pte_t (*ptep_modify_prot_start)(struct mm_struct *mm, unsigned long addr, pte_t *ptep);
	void (*ptep_modify_prot_commit)(struct mm_struct *mm, unsigned long addr, pte_t *ptep,
					pte_t pte);
	struct paravirt_callee_save pte_val;
	struct paravirt_callee_save make_pte;
	struct paravirt_callee_save pgd_val;
	struct paravirt_callee_save make_pgd;
	void (*set_pud)(pud_t *pudp, pud_t pudval);
	struct paravirt_callee_save pmd_val;
	struct paravirt_callee_save make_pmd;
	struct paravirt_callee_save pud_val;
	struct paravirt_callee_save make_pud;
	void (*set_pgd)(pgd_t *pgdp, pgd_t pgdval);
	struct pv_lazy_ops lazy_mode;
	void (*set_fixmap)(unsigned int idx, phys_addr_t phys, pgprot_t flags);
};

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	struct paravirt_callee_save queued_spin_unlock;
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
};

/* The six tables end to end: the patch type of a slot is its index here. */
struct paravirt_patch_template {
	struct pv_init_ops pv_init_ops;
	struct pv_time_ops pv_time_ops;
	struct pv_cpu_ops pv_cpu_ops;
	struct pv_irq_ops pv_irq_ops;
	struct pv_mmu_ops pv_mmu_ops;
	struct pv_lock_ops pv_lock_ops;
};

#define PARAVIRT_PATCH(x)	(offsetof(struct paravirt_patch_template, x) / sizeof(void *))
#define PARAVIRT_NR_SLOTS	(sizeof(struct paravirt_patch_template) / sizeof(void *))

/* The patch types of the slots. */
static_assert(PARAVIRT_PATCH(pv_init_ops.patch) == 0);
static_assert(PARAVIRT_PATCH(pv_time_ops.sched_clock) == 1);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.get_debugreg) == 3);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.clts) == 5);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.load_idt) == 14);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.write_idt_entry) == 22);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.wbinvd) == 27);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.io_delay) == 28);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.read_msr) == 30);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.usergs_sysret64) == 35);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.iret) == 36);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.swapgs) == 37);
static_assert(PARAVIRT_PATCH(pv_cpu_ops.end_context_switch) == 39);
static_assert(PARAVIRT_PATCH(pv_irq_ops.save_fl) == 40);
static_assert(PARAVIRT_PATCH(pv_irq_ops.irq_enable) == 43);
static_assert(PARAVIRT_PATCH(pv_irq_ops.adjust_exception_frame) == 46);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.read_cr2) == 47);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.read_cr3) == 49);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.write_cr3) == 50);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_user) == 54);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.flush_tlb_single) == 56);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.pgd_alloc) == 58);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_pte) == 66);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.pte_update) == 70);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.pte_val) == 73);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_pud) == 77);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.make_pud) == 81);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_pgd) == 82);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.lazy_mode.enter) == 83);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.lazy_mode.flush) == 85);
static_assert(PARAVIRT_PATCH(pv_mmu_ops.set_fixmap) == 86);
static_assert(PARAVIRT_PATCH(pv_lock_ops.queued_spin_lock_slowpath) == 87);
static_assert(PARAVIRT_PATCH(pv_lock_ops.queued_spin_unlock) == 88);
static_assert(PARAVIRT_PATCH(pv_lock_ops.kick) == 90);
static_assert(PARAVIRT_NR_SLOTS == 91);

/* One recorded site: 16 bytes in .parainstructions. */
struct paravirt_patch_site {
	u8 *instr;		/* the site */
	u8 instrtype;		/* patch type of its slot */
	u8 len;			/* site length */
	u16 clobbers;		/* registers the site lets its call clobber */
};
static_assert(sizeof(struct paravirt_patch_site) == 16);
static_assert(offsetof(struct paravirt_patch_site, instrtype) == 8);
static_assert(offsetof(struct paravirt_patch_site, len) == 9);
static_assert(offsetof(struct paravirt_patch_site, clobbers) == 10);

enum paravirt_lazy_mode {
	PARAVIRT_LAZY_NONE = 0,
	PARAVIRT_LAZY_MMU = 1,
	PARAVIRT_LAZY_CPU = 2,
};

/* The task was switched out with lazy MMU updates pending. */
#define TIF_LAZY_MMU_UPDATES	27

KOVRA_BEGIN_DECLS
extern struct pv_info pv_info;
extern struct pv_init_ops pv_init_ops;
extern struct pv_time_ops pv_time_ops;
extern struct pv_cpu_ops pv_cpu_ops;
extern struct pv_irq_ops pv_irq_ops;
extern struct pv_mmu_ops pv_mmu_ops;
extern struct pv_lock_ops pv_lock_ops;

extern struct paravirt_patch_site __parainstructions[], __parainstructions_end[];

extern struct static_key paravirt_steal_enabled;
extern struct static_key paravirt_steal_rq_enabled;
extern struct static_key paravirt_ticketlocks_enabled;

/* The generic patch routines; each returns the bytes of insnbuf it used
 * (len when the site stays as it is). */
unsigned int paravirt_patch_default(u8 type, u16 clobbers, void *insnbuf, unsigned long addr,
				    unsigned int len);
unsigned int paravirt_patch_call(void *insnbuf, const void *target, u16 tgt_clobbers,
				 unsigned long addr, u16 site_clobbers, unsigned int len);
unsigned int paravirt_patch_jmp(void *insnbuf, const void *target, unsigned long addr,
				unsigned int len);
unsigned int paravirt_patch_insns(void *insnbuf, unsigned int len, const char *start,
				  const char *end);
unsigned int paravirt_patch_ident_32(void *insnbuf, unsigned int len);
unsigned int paravirt_patch_ident_64(void *insnbuf, unsigned int len);
unsigned int native_patch(u8 type, u16 clobbers, void *insnbuf, unsigned long addr,
			  unsigned int len);
void *get_call_destination(u8 type);

/* Operations that do nothing or hand back their argument; they keep every
 * register but the result, so they also fill callee-save slots. */
asmlinkage void _paravirt_nop(void);
asmlinkage u32 _paravirt_ident_32(u32 x);
asmlinkage u64 _paravirt_ident_64(u64 x);

void paravirt_enter_lazy_mmu(void);
void paravirt_leave_lazy_mmu(void);
void paravirt_flush_lazy_mmu(void);
void paravirt_start_context_switch(struct task_struct *prev);
void paravirt_end_context_switch(struct task_struct *next);
enum paravirt_lazy_mode paravirt_get_lazy_mode(void);
int paravirt_disable_iospace(void);
bool pv_is_native_spin_unlock(void);
void default_banner(void);
KOVRA_END_DECLS

/*
 * Emitting a site.  The site is the instruction text between two local
 * labels; its record names the slot's patch type, the site's length and
 * the registers its call may clobber.  Labels 771 and 772 are reserved to
 * these macros.
 */
#define _paravirt_site(insn, type, clobber)				\
	"771:\n\t" insn "\n772:\n"					\
	".pushsection .parainstructions,\"a\"\n"			\
	" .balign 8\n"							\
	" .quad 771b\n"							\
	" .byte " type "\n"						\
	" .byte 772b-771b\n"						\
	" .short " clobber "\n"						\
	" .long 0\n"							\
	".popsection\n"

#define paravirt_site(insn)						\
	_paravirt_site(insn, "%c[paravirt_typenum]", "%c[paravirt_clobber]")

/* An indirect call through the slot: six bytes, room for a direct call. */
#define PARAVIRT_CALL	"call *%[paravirt_opptr]"

#define paravirt_type(op)						\
	[paravirt_typenum] "i"(PARAVIRT_PATCH(op)), [paravirt_opptr] "m"(op)
#define paravirt_clobber(clobber) [paravirt_clobber] "i"(clobber)

#endif
