/* Per-CPU task-state segment and the architecture part of a task as the
 * entry, exception and fault code use them. */
#ifndef ASM_PROCESSOR_H
#define ASM_PROCESSOR_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/page.h>
#include <asm/irq_vectors.h>
#include <stddef.h>
#include <asm/desc.h>
#include <asm/fpu/types.h>

/* The processor's 64-bit task-state segment. */
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __packed;
static_assert(sizeof(struct x86_hw_tss) == 104);
static_assert(offsetof(struct x86_hw_tss, sp0) == 4);
static_assert(offsetof(struct x86_hw_tss, ist) == 36);
static_assert(offsetof(struct x86_hw_tss, io_bitmap_base) == 102);

/* No I/O permission bitmap: its offset lies past the segment's limit,
 * so every port access from user mode faults. */
#define INVALID_IO_BITMAP_OFFSET 0x8000

/* The I/O permission bitmap follows the hardware segment: one bit per
 * port plus one long, since the processor reads up to 8 bits past the
 * port's own. */
#define IO_BITMAP_BITS		65536
#define IO_BITMAP_BYTES		(IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS		(IO_BITMAP_BYTES / sizeof(long))
#define IO_BITMAP_OFFSET	offsetof(struct tss_struct, io_bitmap)
/* The TSS descriptor's limit covers the segment and the whole bitmap. */
#define IO_BITMAP_TSS_LIMIT	0x2087

struct tss_struct {
	struct x86_hw_tss x86_tss;
	u8 pad[128 - sizeof(struct x86_hw_tss)];
	unsigned long io_bitmap[IO_BITMAP_LONGS + 1];
} __aligned(64);
static_assert(offsetof(struct tss_struct, io_bitmap) == 128);
static_assert(offsetof(struct tss_struct, io_bitmap) + sizeof(((struct tss_struct *)0)->io_bitmap) - 1 ==
	      IO_BITMAP_TSS_LIMIT);

/* Vendor codes of cpuinfo_x86.x86_vendor. */
#define X86_VENDOR_INTEL	0
#define X86_VENDOR_AMD		2
#define X86_VENDOR_CENTAUR	5
#define X86_VENDOR_NUM		9
#define X86_VENDOR_UNKNOWN	0xff

/* What identification learnt about one processor.  The capability words
 * and the bug word follow the layout of asm/cpufeatures.h. */
struct cpuinfo_x86 {
	u8 x86;			/* family */
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_mask;		/* stepping */
	int x86_tlbsize;
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u8 x86_coreid_bits;
	u8 cu_id;		/* AMD compute unit, 0xff for none */
	u32 extended_cpuid_level;
	int cpuid_level;	/* negative: no CPUID */
	u32 x86_capability[19];
	char x86_vendor_id[16];
	char x86_model_id[64];
	int x86_cache_size;	/* KB, -1 unknown */
	int x86_cache_alignment;
	int x86_cache_max_rmid;
	int x86_cache_occ_scale;
	int x86_power;
	unsigned long loops_per_jiffy;
	u16 x86_max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 phys_proc_id;
	u16 logical_proc_id;
	u16 cpu_core_id;
	u16 cpu_index;
	u32 microcode;
};

/* The original IST pointers: the TSS slots may be shifted temporarily
 * (the debug stack), these never are. */
struct orig_ist {
	unsigned long ist[7];
};

/* A task's address limit: user accesses must lie below `seg`. */
typedef struct {
	unsigned long seg;
} mm_segment_t;

#define TASK_SIZE_MAX 0x7ffffffff000UL
#define KERNEL_DS ((mm_segment_t){ ~0UL })
#define USER_DS ((mm_segment_t){ TASK_SIZE_MAX })

struct perf_event;
struct pt_regs;
struct mm_struct;

#define HBP_NUM 4

struct thread_struct {
	struct desc_struct tls_array[GDT_ENTRY_TLS_ENTRIES]; /* the task's TLS slots */
	unsigned long sp0;		/* top of the task's kernel stack */
	unsigned long sp;		/* saved stack pointer while switched out */
	unsigned short es;
	unsigned short ds;
	unsigned short fsindex;
	unsigned short gsindex;
	u32 status;			/* TS_COMPAT: inside a 32-bit system call */
	unsigned long fsbase;		/* user FS and GS bases */
	unsigned long gsbase;
	struct perf_event *ptrace_bps[HBP_NUM];
	unsigned long debugreg6;	/* virtualised DR6 */
	unsigned long ptrace_dr7;
	/* The last exception, for signal delivery and core dumps. */
	unsigned long cr2;
	unsigned long trap_nr;
	unsigned long error_code;
	unsigned long *io_bitmap_ptr;	/* 8192-byte I/O permission bitmap or null */
	unsigned long iopl;
	u32 io_bitmap_max;		/* bytes of the bitmap in use */
	mm_segment_t addr_limit;
	unsigned int sig_on_uaccess_err : 1;
	unsigned int uaccess_err : 1;
	/* Must stay last: the record is only as long as the processor's
	 * FPU image needs. */
	struct fpu fpu;
};

#define TS_COMPAT 0x0002
#define TLS_SIZE (GDT_ENTRY_TLS_ENTRIES * 8)

/* Thread flag bits the exception handlers touch. */
#define TIF_SINGLESTEP 4
#define TIF_IA32 17
#define TIF_FORCED_TF 24	/* the tracer, not the program, set TF */
#define TIF_BLOCKSTEP 25
#define TIF_ADDR32 29

struct task_struct;

struct cpumask;

/* The user address-space sizes: a 64-bit task, a 32-bit task, and a 32-bit
 * task whose personality keeps to 3 GiB. */
#define TASK_SIZE_64		TASK_SIZE_MAX
#define IA32_PAGE_OFFSET	0xffffe000UL
#define IA32_PAGE_OFFSET_3GB	0xc0000000UL

struct seq_operations;

KOVRA_BEGIN_DECLS
/* The iterator of /proc/cpuinfo. */
extern const struct seq_operations cpuinfo_op;
/* The user address-space size of tsk. */
unsigned long task_size_of(struct task_struct *tsk);
extern struct cpuinfo_x86 boot_cpu_data;
/* The processor table entries each CPU copies at bring-up. */
extern struct cpumask cpu_initialized_mask;
extern struct cpumask cpu_callout_mask;
extern struct cpumask cpu_callin_mask;
extern struct cpumask cpu_sibling_setup_mask;
/* TLB entry counts of the last level, filled by the vendor code. */
extern u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
extern u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;

/* Threads per core, and each CPU's last-level-cache domain (0xffff
 * unknown). */
extern unsigned int smp_num_siblings;
DECLARE_PER_CPU_READ_MOSTLY(u16, cpu_llc_id);
/* The interrupt stack; its start is each CPU's per-CPU segment base. */
extern char irq_stack_union[];
/* The boot task's stack. */
extern char init_thread_union[];
DECLARE_PER_CPU_PAGE_ALIGNED(char[EXCEPTION_STACKS_SIZE], exception_stacks);

void early_cpu_init(void);
void select_idle_routine(const struct cpuinfo_x86 *c);
void init_amd_e400_c1e_mask(void);
void identify_boot_cpu(void);
void identify_secondary_cpu(struct cpuinfo_x86 *c);
void print_cpu_info(struct cpuinfo_x86 *c);
void print_cpu_msr(struct cpuinfo_x86 *c);
void setup_cpu_local_masks(void);
void detect_ht(struct cpuinfo_x86 *c);
void syscall_init(void);
void switch_to_new_gdt(int cpu);
void load_percpu_segment(int cpu);
void bsp_resume(void);
u16 amd_get_nb_id(int cpu);
u32 amd_get_nodes_per_socket(void);
void set_dr_addr_mask(unsigned long mask, int dr);
void vide(void);

DECLARE_PER_CPU_SHARED_ALIGNED(struct tss_struct, cpu_tss);
DECLARE_PER_CPU(struct orig_ist, orig_ist);
DECLARE_PER_CPU(int, debug_stack_usage);
DECLARE_PER_CPU(unsigned long, debug_stack_addr);
DECLARE_PER_CPU(int, debug_idt_ctr);
DECLARE_PER_CPU(struct task_struct *, current_task);

#ifndef KOVRA_HOST
/* Read on every path that names the running task: one %gs load, inline. */
static __always_inline struct task_struct *get_current(void)
{
	return this_cpu_read(current_task);
}
#else
struct task_struct *get_current(void);
#endif
struct thread_struct *task_thread(struct task_struct *tsk);
/* The lowest address of the task's 16 KiB kernel stack. */
void *task_stack_page(struct task_struct *tsk);
int task_pid_nr(struct task_struct *tsk);
const char *task_comm(struct task_struct *tsk);
bool task_has_mm(struct task_struct *tsk);
void set_tsk_thread_flag(struct task_struct *tsk, int flag);
void clear_tsk_thread_flag(struct task_struct *tsk, int flag);
bool test_tsk_thread_flag(struct task_struct *tsk, int flag);

void cpu_init(void);

/* Thread set-up and switching. */
int copy_thread_tls(unsigned long clone_flags, unsigned long sp, unsigned long arg,
		    struct task_struct *p, unsigned long tls);
void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp);
void compat_start_thread(struct pt_regs *regs, u32 new_ip, u32 new_sp);
long do_arch_prctl(struct task_struct *task, int code, unsigned long addr);
long sys_arch_prctl(int code, unsigned long addr);
void set_personality_64bit(void);
void set_personality_ia32(bool x32);
int get_tsc_mode(unsigned long adr);
int set_tsc_mode(unsigned int val);
/* Kernel management of the MPX bounds tables of the current process:
 * 0 or an error (-ENXIO where the processor has no MPX). */
int mpx_enable_management(void);
int mpx_disable_management(void);
void disable_TSC(void);
int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src);
void exit_thread(struct task_struct *tsk);
void flush_thread(void);
void release_thread(struct task_struct *dead_task);
unsigned long KSTK_ESP(struct task_struct *task);
unsigned long thread_saved_pc(struct task_struct *tsk);
unsigned long get_wchan(struct task_struct *p);
unsigned long arch_align_stack(unsigned long sp);
/* A random page-aligned heap start in the 32 MiB above mm's break. */
unsigned long arch_randomize_brk(struct mm_struct *mm);
static inline unsigned long tsk_thread_sp0(struct task_struct *tsk)
{
	return task_thread(tsk)->sp0;
}

/* Thread-local descriptors: a TLS slot from a user descriptor. */
int do_set_thread_area(struct task_struct *p, int idx, void __user *u_info, int can_allocate);
/* Personality bits given to 32-bit programs. */
extern unsigned int force_personality32;
int is_debug_stack(unsigned long addr);
void debug_stack_set_zero(void);
void debug_stack_reset(void);

/* Marks this CPU offline, turns its local APIC off and halts for ever. */
__noreturn void stop_this_cpu(void *dummy);
extern char init_per_cpu__irq_stack_union[];
/* Personality bits forced on 32-bit processes. */
extern unsigned int force_personality32;
KOVRA_END_DECLS

/* The user register frame at the top of a task's kernel stack. */
#define task_pt_regs(tsk) ((struct pt_regs *)((tsk_thread_sp0(tsk))) - 1)
#define current_pt_regs() task_pt_regs(current)

#define current get_current()
#define current_thread() task_thread(current)

#endif
