/* The register frame every entry into the kernel saves. */
#ifndef ASM_PTRACE_H
#define ASM_PTRACE_H

/* Offsets of the frame's words, for the entry code. */
#define R15 (0 * 8)
#define R14 (1 * 8)
#define R13 (2 * 8)
#define R12 (3 * 8)
#define RBP (4 * 8)
#define RBX (5 * 8)
#define R11 (6 * 8)
#define R10 (7 * 8)
#define R9 (8 * 8)
#define R8 (9 * 8)
#define RAX (10 * 8)
#define RCX (11 * 8)
#define RDX (12 * 8)
#define RSI (13 * 8)
#define RDI (14 * 8)
#define ORIG_RAX (15 * 8)
#define RIP (16 * 8)
#define CS (17 * 8)
#define EFLAGS (18 * 8)
#define RSP (19 * 8)
#define SS (20 * 8)
#define SIZEOF_PTREGS (21 * 8)

#ifndef __ASSEMBLY__
#include <kovra/types.h>
#include <stddef.h>

struct pt_regs {
	unsigned long r15, r14, r13, r12, bp, bx;
	unsigned long r11, r10, r9, r8, ax, cx, dx, si, di;
	/* System-call number, -1 once an exception stub took the error
	 * code, or the complement of an interrupt vector. */
	unsigned long orig_ax;
	/* The processor's interrupt frame. */
	unsigned long ip, cs, flags, sp, ss;
};

static_assert(sizeof(struct pt_regs) == SIZEOF_PTREGS);
static_assert(offsetof(struct pt_regs, bx) == RBX);
static_assert(offsetof(struct pt_regs, ax) == RAX);
static_assert(offsetof(struct pt_regs, di) == RDI);
static_assert(offsetof(struct pt_regs, orig_ax) == ORIG_RAX);
static_assert(offsetof(struct pt_regs, ip) == RIP);
static_assert(offsetof(struct pt_regs, cs) == CS);
static_assert(offsetof(struct pt_regs, flags) == EFLAGS);
static_assert(offsetof(struct pt_regs, sp) == RSP);
static_assert(offsetof(struct pt_regs, ss) == SS);

#define X86_EFLAGS_TF 0x00000100UL
#define X86_EFLAGS_RF 0x00010000UL
#define X86_EFLAGS_IF_BIT 0x00000200UL
#define X86_EFLAGS_DF 0x00000400UL
#define X86_EFLAGS_AC 0x00040000UL

/* A frame of user mode: the privilege level of the saved CS. */
static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->cs & 3) != 0;
}

static inline unsigned long instruction_pointer(const struct pt_regs *regs)
{
	return regs->ip;
}

static inline unsigned long kernel_stack_pointer(const struct pt_regs *regs)
{
	return regs->sp;
}

/* The six arguments of a 64-bit system call, in order. */
static inline void syscall_args_64(const struct pt_regs *regs, u64 args[6])
{
	args[0] = regs->di;
	args[1] = regs->si;
	args[2] = regs->dx;
	args[3] = regs->r10;
	args[4] = regs->r8;
	args[5] = regs->r9;
}

struct task_struct;
struct user_regset;
struct user_regset_view;

KOVRA_BEGIN_DECLS
void __show_regs(struct pt_regs *regs, int all);

/* The tracer's view of a stopped task's registers: the architecture's
 * requests (the rest go to the generic ones), the register-set view of
 * the task's mode, and the detach hook. */
long arch_ptrace(struct task_struct *child, long request, unsigned long addr,
		 unsigned long data);
long compat_arch_ptrace(struct task_struct *child, s32 request, u32 caddr, u32 cdata);
const struct user_regset_view *task_user_regset_view(struct task_struct *task);
/* A frame of 64-bit user code (its CS is a 64-bit user code segment). */
bool user_64bit_mode(const struct pt_regs *regs);
void ptrace_disable(struct task_struct *child);
/* One register of the 64-bit user area by byte offset, and of the
 * 32-bit one (regno is the byte offset there). */
unsigned long getreg(struct task_struct *task, unsigned long offset);
int putreg(struct task_struct *child, unsigned long offset, unsigned long value);
int getreg32(struct task_struct *child, unsigned int regno, u32 *val);
int putreg32(struct task_struct *child, unsigned int regno, u32 value);
/* The emulated debug registers DR0-DR7 of a task. */
unsigned long ptrace_get_debugreg(struct task_struct *tsk, int n);
int ptrace_set_debugreg(struct task_struct *tsk, int n, unsigned long val);
int ioperm_active(struct task_struct *target, const struct user_regset *regset);
int ioperm_get(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
	       unsigned int count, void *kbuf, void __user *ubuf);
/* The byte offset in pt_regs of a register named for probes (-EINVAL
 * if none), and the name at an offset (null if none). */
int regs_query_register_offset(const char *name);
const char *regs_query_register_name(unsigned int offset);

/* Stepping a traced task: one instruction at a time, or (where the
 * processor has the branch-trap flag) one branch at a time; disabling
 * takes back only a trap flag the tracer set. */
void user_enable_single_step(struct task_struct *child);
void user_enable_block_step(struct task_struct *child);
void user_disable_single_step(struct task_struct *child);
/* Arms or disarms the branch-trap flag for task (loaded at once when it
 * is the current task, else at its next switch-in). */
void set_task_blockstep(struct task_struct *task, bool on);
/* The linear address of the instruction at regs->ip of child (the base of
 * an LDT code segment added), or -1 when the segment does not exist. */
unsigned long convert_ip_to_linear(struct task_struct *child, struct pt_regs *regs);
KOVRA_END_DECLS
#endif

#endif
