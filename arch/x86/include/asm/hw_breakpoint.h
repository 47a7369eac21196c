/* Hardware breakpoints in the debug registers: the x86 encodings, the
 * per-CPU slots, the debug-exception notifier and user single-stepping. */
#ifndef ASM_X86_HW_BREAKPOINT_H
#define ASM_X86_HW_BREAKPOINT_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <kovra/perf_event.h>

/* Lengths and types as DR7 encodes them, with a marker bit each. */
#define X86_BREAKPOINT_LEN_X	0x40
#define X86_BREAKPOINT_LEN_1	0x40
#define X86_BREAKPOINT_LEN_2	0x44
#define X86_BREAKPOINT_LEN_4	0x4c
#define X86_BREAKPOINT_LEN_8	0x48
#define X86_BREAKPOINT_EXECUTE	0x80
#define X86_BREAKPOINT_WRITE	0x81
#define X86_BREAKPOINT_RW	0x83

/* DR7: slot i enabled by bit 2i + 1, its control field at 16 + 4i; the
 * global-exact bit.  DR6: the slots that fired, and single-step. */
#define DR_GLOBAL_ENABLE	0x2
#define DR_ENABLE_SIZE		2
#define DR_CONTROL_SHIFT	16
#define DR_CONTROL_SIZE		4
#define DR_GLOBAL_SLOWDOWN	0x200
#define DR_TRAP_BITS		0xf
#define DR_STEP			0x4000
#define HBP_NUM_SLOTS		4

struct notifier_block;
struct task_struct;
struct pt_regs;
struct user;

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(unsigned long, cpu_dr7);
extern struct notifier_block hw_breakpoint_exceptions_nb;

unsigned long encode_dr7(int drnum, unsigned int len, unsigned int type);
int decode_dr7(unsigned long dr7, int bpnum, unsigned *len, unsigned *type);
int arch_bp_generic_fields(int x86_len, int x86_type, int *gen_len, int *gen_type);
int arch_validate_hwbkpt_settings(struct perf_event *bp);
int arch_check_bp_in_kernelspace(struct perf_event *bp);
int arch_install_hw_breakpoint(struct perf_event *bp);
void arch_uninstall_hw_breakpoint(struct perf_event *bp);
void hw_breakpoint_pmu_read(struct perf_event *bp);
int hw_breakpoint_exceptions_notify(struct notifier_block *unused, unsigned long val, void *data);
void hw_breakpoint_restore(void);
/* Removes the tracer's four breakpoints of tsk and clears its virtual DR6
 * and DR7 (exec and exit). */
void flush_ptrace_hw_breakpoint(struct task_struct *tsk);
/* The debug-register words of a core dump's user area. */
void aout_dump_debugregs(struct user *dump);
/* The probe blacklist: kernel addresses no execute breakpoint may use. */
bool within_kprobe_blacklist(unsigned long addr);
KOVRA_END_DECLS

#endif
