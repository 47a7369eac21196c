/* Per-CPU task-state segment and the architecture part of a task as the
 * entry, exception and fault code use them. */
#ifndef ASM_PROCESSOR_H
#define ASM_PROCESSOR_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/page.h>
#include <asm/irq_vectors.h>
#include <stddef.h>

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

struct tss_struct {
	struct x86_hw_tss x86_tss;
} __aligned(64);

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

struct thread_struct {
	unsigned long sp0;		/* top of the task's kernel stack */
	unsigned long sp;		/* saved stack pointer while switched out */
	/* The last exception, for signal delivery and core dumps. */
	unsigned long cr2;
	unsigned long trap_nr;
	unsigned long error_code;
	unsigned long debugreg6;	/* virtualised DR6 */
	mm_segment_t addr_limit;
	unsigned int sig_on_uaccess_err : 1;
	unsigned int uaccess_err : 1;
};

/* Thread flag bits the exception handlers touch. */
#define TIF_SINGLESTEP 4
#define TIF_IA32 17
#define TIF_BLOCKSTEP 25
#define TIF_ADDR32 29

struct task_struct;

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_SHARED_ALIGNED(struct tss_struct, cpu_tss);
DECLARE_PER_CPU(struct orig_ist, orig_ist);
DECLARE_PER_CPU(int, debug_stack_usage);
DECLARE_PER_CPU(unsigned long, debug_stack_addr);
DECLARE_PER_CPU(int, debug_idt_ctr);

struct task_struct *get_current(void);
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
int is_debug_stack(unsigned long addr);
void debug_stack_set_zero(void);
void debug_stack_reset(void);
KOVRA_END_DECLS

#define current get_current()
#define current_thread() task_thread(current)

#endif
