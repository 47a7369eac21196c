/* Exception entry points, their handlers, the gate writers and the oops
 * path. */
#ifndef ASM_TRAPS_H
#define ASM_TRAPS_H

#include <kovra/types.h>
#include <asm/desc.h>
#include <asm/irq_vectors.h>
#include <asm/ptrace.h>
#include <kovra/kdebug.h>

struct siginfo;
struct task_struct;

/* Where fixup_bad_iret moves a frame: error_entry's return address, then
 * the registers. */
struct bad_iret_stack {
	void *error_entry_ret;
	struct pt_regs regs;
};

/* Fault codes the handlers send (in-kernel, class in the high half;
 * kovra/signal.h has the classes). */
#define ILL_ILLOPN (__SI_FAULT | 2)
#define FPE_INTDIV (__SI_FAULT | 1)
#define BUS_ADRALN (__SI_FAULT | 1)
#define BUS_ADRERR (__SI_FAULT | 2)
#define BUS_MCEERR_AR (__SI_FAULT | 4)
#define BUS_MCEERR_AO (__SI_FAULT | 5)
#define SEGV_MAPERR (__SI_FAULT | 1)
#define SEGV_ACCERR (__SI_FAULT | 2)
#define SEGV_BNDERR (__SI_FAULT | 3)	/* a bound check failed */
#define SEGV_PKUERR (__SI_FAULT | 4)
#define TRAP_BRKPT (__SI_FAULT | 1)
#define TRAP_TRACE (__SI_FAULT | 2)
#define TRAP_HWBKPT (__SI_FAULT | 4)

struct pt_regs;
struct mm_struct;
struct vm_area_struct;

struct mm_struct;
struct vm_area_struct;

KOVRA_BEGIN_DECLS
/* Gate targets (entry_64.S); never called. */
void divide_error(void);
void debug(void);
void nmi(void);
void int3(void);
void overflow(void);
void bounds(void);
void invalid_op(void);
void device_not_available(void);
void double_fault(void);
void coprocessor_segment_overrun(void);
void invalid_TSS(void);
void segment_not_present(void);
void stack_segment(void);
void general_protection(void);
void page_fault(void);
void trace_page_fault(void);
void async_page_fault(void);
void spurious_interrupt_bug(void);
void coprocessor_error(void);
void alignment_check(void);
void machine_check(void);
void simd_coprocessor_error(void);
void entry_INT80_compat(void);
void native_irq_return_iret(void);
void repeat_nmi(void);
void end_repeat_nmi(void);
void entry_SYSCALL_64(void);
void entry_SYSCALL_compat(void);
void entry_SYSENTER_compat(void);
void __end_entry_SYSENTER_compat(void);

/* Handlers. */
void do_divide_error(struct pt_regs *regs, long error_code);
void do_debug(struct pt_regs *regs, long error_code);
void do_nmi(struct pt_regs *regs, long error_code);
void do_int3(struct pt_regs *regs, long error_code);
void do_overflow(struct pt_regs *regs, long error_code);
void do_bounds(struct pt_regs *regs, long error_code);
void do_invalid_op(struct pt_regs *regs, long error_code);
void do_device_not_available(struct pt_regs *regs, long error_code);
void do_double_fault(struct pt_regs *regs, long error_code);
void do_coprocessor_segment_overrun(struct pt_regs *regs, long error_code);
void do_invalid_TSS(struct pt_regs *regs, long error_code);
void do_segment_not_present(struct pt_regs *regs, long error_code);
void do_stack_segment(struct pt_regs *regs, long error_code);
void do_general_protection(struct pt_regs *regs, long error_code);
void do_page_fault(struct pt_regs *regs, unsigned long error_code);
void trace_do_page_fault(struct pt_regs *regs, unsigned long error_code);
void do_async_page_fault(struct pt_regs *regs, unsigned long error_code);
void do_spurious_interrupt_bug(struct pt_regs *regs, long error_code);
void do_coprocessor_error(struct pt_regs *regs, long error_code);
void do_alignment_check(struct pt_regs *regs, long error_code);
void do_simd_coprocessor_error(struct pt_regs *regs, long error_code);
extern void (*machine_check_vector)(struct pt_regs *regs, long error_code);

void math_error(struct pt_regs *regs, int error_code, int trapnr);
void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
	     struct siginfo *info);
void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr,
		   int signr);
struct pt_regs *sync_regs(struct pt_regs *eregs);
struct bad_iret_stack *fixup_bad_iret(struct bad_iret_stack *s);
void ist_enter(struct pt_regs *regs);
void ist_exit(struct pt_regs *regs);
void ist_begin_non_atomic(struct pt_regs *regs);
void ist_end_non_atomic(void);
__noreturn void handle_stack_overflow(const char *message, struct pt_regs *regs,
				      unsigned long fault_address);
__noreturn void df_debug(struct pt_regs *regs, long error_code);

/* Tables and gate writers. */
extern gate_desc debug_idt_table[IDT_ENTRIES];
extern struct desc_ptr debug_idt_descr;
extern struct desc_ptr trace_idt_descr;
/* Non-zero while the trace IDT is in use. */
extern int trace_idt_ctr;
extern unsigned long used_vectors[NR_VECTORS / (8 * sizeof(unsigned long))];
extern int show_unhandled_signals;
extern int first_system_vector;
void _set_gate(int gate, unsigned type, const void *addr, unsigned dpl, unsigned ist, unsigned seg);
void _trace_set_gate(int gate, unsigned type, const void *addr, unsigned dpl, unsigned ist,
		     unsigned seg);
void set_intr_gate_ist(int n, const void *addr, unsigned ist);
void set_system_intr_gate(int n, const void *addr);
void set_intr_gate(int n, const void *addr);
void set_nmi_gate(int gate, const void *addr);
void early_trap_init(void);
void early_trap_pf_init(void);
void trap_init(void);

/* Oops reports (dumpstack). */
unsigned long oops_begin(void);
void oops_end(unsigned long flags, struct pt_regs *regs, int signr);
int __die(const char *str, struct pt_regs *regs, long err);
void die(const char *str, struct pt_regs *regs, long err);
void show_regs(struct pt_regs *regs);
void printk_address(unsigned long address);
int is_valid_bugaddr(unsigned long ip);
__noreturn void rewind_stack_do_exit(int signr);

/* Services of other subsystems used on these paths. */
void print_vma_addr(const char *prefix, unsigned long rip);
void send_sigtrap(struct task_struct *tsk, struct pt_regs *regs, int error_code, int si_code);
unsigned long uprobe_get_trap_addr(struct pt_regs *regs);
int kprobe_int3_handler(struct pt_regs *regs);
int kprobe_debug_handler(struct pt_regs *regs);
int kprobe_fault_handler(struct pt_regs *regs, int trapnr);
int kprobe_running(void);
int ftrace_int3_handler(struct pt_regs *regs);
extern int modifying_ftrace_code;
/* Whether MPX is on and the task's bound configuration is not in its
 * initial state; its status word. */
bool mpx_bounds_in_use(struct task_struct *tsk);
unsigned long mpx_bndstatus(struct task_struct *tsk);
int mpx_handle_bd_fault(void);
struct siginfo *mpx_generate_siginfo(struct pt_regs *regs);
unsigned long convert_ip_to_linear(struct task_struct *child, struct pt_regs *regs);
int emulate_vsyscall(struct pt_regs *regs, unsigned long address);
/* The pseudo-area of the fixed gate (vsyscall) page, never on the area
 * list, or null; and whether an address lies in it. */
struct vm_area_struct *get_gate_vma(struct mm_struct *mm);
int in_gate_area(struct mm_struct *mm, unsigned long addr);
KOVRA_END_DECLS


#endif
