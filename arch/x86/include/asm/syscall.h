/* System-call entry: the two dispatch tables, the dispatchers the entry
 * stubs call, the work done on the way back to user mode, and the audit
 * classification of call numbers. */
#ifndef ASM_X86_SYSCALL_H
#define ASM_X86_SYSCALL_H

#include <kovra/types.h>
#include <kovra/percpu.h>

struct pt_regs;

/* Slots of the 64-bit table (512 native, then the x32 calls) and of the
 * 32-bit table. */
#define NR_syscalls		548
#define IA32_NR_syscalls	383
#define __NR_syscall_max	511
#define __X32_SYSCALL_BIT	0x40000000UL

/* Thread flag bits the entry paths test. */
#define TIF_SYSCALL_TRACE	0
#define TIF_SYSCALL_EMU		6
#define TIF_SYSCALL_AUDIT	7
#define TIF_SECCOMP		8
#define TIF_UPROBE		12
#define TIF_NOHZ		19
#define TIF_SYSCALL_TRACEPOINT	28

/* Work before the call (syscall_trace_enter), any work at all (leave the
 * 64-bit fast path), the reports after the call, and the return loop. */
#define _TIF_WORK_SYSCALL_ENTRY	0x100801c1UL
#define _TIF_ALLWORK_MASK	0x1008feffUL
#define _TIF_WORK_SYSCALL_EXIT	0x10000091UL
#define EXIT_TO_USERMODE_LOOP_FLAGS 0x180eUL

/* thread_struct.status: inside a 32-bit call; registers changed by a
 * 32-bit tracer. */
#define TS_REGS_POKED_I386	0x0004

typedef long (*sys_call_ptr_t)(unsigned long, unsigned long, unsigned long, unsigned long,
			       unsigned long, unsigned long);

KOVRA_BEGIN_DECLS
extern const sys_call_ptr_t sys_call_table[NR_syscalls];
extern const sys_call_ptr_t ia32_sys_call_table[IA32_NR_syscalls];
/* "syscall.x32": the x32 calls are served. */
extern bool x32_enabled;
DECLARE_PER_CPU(unsigned long, rsp_scratch);

void do_syscall_64(struct pt_regs *regs);
long do_fast_syscall_32(struct pt_regs *regs);
void do_int80_syscall_32(struct pt_regs *regs);
void syscall_return_slowpath(struct pt_regs *regs);
void prepare_exit_to_usermode(struct pt_regs *regs);
void exit_to_usermode_loop(struct pt_regs *regs, u32 cached_flags);
long syscall_trace_enter(struct pt_regs *regs);

/* Entry points and labels of the stubs. */
void stub_ptregs_64(void);
void native_usergs_sysret64(void);
void ignore_sysret(void);
void entry_SYSCALL_64_after_swapgs(void);
extern const u8 system_call_fast_compare[], system_call_fast_compare_end[];
extern const u8 system_call_mask_compare[], system_call_mask_compare_end[];

int audit_classify_arch(int arch);
int audit_classify_syscall(int abi, unsigned syscall);
int ia32_classify_syscall(unsigned syscall);
KOVRA_END_DECLS

#endif
