/* The signal frames a handler finds on its stack: the saved machine
 * context in its 64-bit and 32-bit forms, the context records and the
 * four frame layouts (native, x32, 32-bit legacy, 32-bit real-time).
 * Debuggers and C libraries read these bytes: sizes and offsets are
 * fixed. */
#ifndef ASM_X86_SIGFRAME_H
#define ASM_X86_SIGFRAME_H

#include <kovra/types.h>
#include <kovra/signal.h>
#include <asm/compat.h>

/* uc_flags: the extended FPU state follows the legacy area; the 64-bit
 * context's ss means something; sigreturn restores ss exactly. */
#define UC_FP_XSTATE		0x1
#define UC_SIGCONTEXT_SS	0x2
#define UC_STRICT_RESTORE_SS	0x4

struct sigcontext_64 {
	u64 r8, r9, r10, r11, r12, r13, r14, r15;
	u64 di, si, bp, bx, dx, ax, cx, sp, ip, flags;
	u16 cs, gs, fs, ss;
	u64 err, trapno, oldmask, cr2;
	u64 fpstate;		/* user address of the FPU area, 0 if none */
	u64 reserved1[8];
};

struct sigcontext_32 {
	u16 gs, __gsh, fs, __fsh, es, __esh, ds, __dsh;
	u32 di, si, bp, sp, bx, dx, cx, ax;
	u32 trapno, err, ip;
	u16 cs, __csh;
	u32 flags, sp_at_signal;
	u16 ss, __ssh;
	u32 fpstate, oldmask, cr2;
};

struct ucontext {
	unsigned long uc_flags;
	unsigned long uc_link;
	stack_t uc_stack;
	struct sigcontext_64 uc_mcontext;
	sigset_t uc_sigmask;
};

struct ucontext_x32 {
	u32 uc_flags;
	u32 uc_link;
	compat_stack_t uc_stack;
	u32 uc__pad0;
	struct sigcontext_64 uc_mcontext;
	compat_sigset_t uc_sigmask;
};

struct ucontext_ia32 {
	u32 uc_flags;
	u32 uc_link;
	compat_stack_t uc_stack;
	struct sigcontext_32 uc_mcontext;
	compat_sigset_t uc_sigmask;
};

struct rt_sigframe {
	u64 pretcode;
	struct ucontext uc;
	siginfo_t info;
};

struct rt_sigframe_x32 {
	u64 pretcode;
	struct ucontext_x32 uc;
	compat_siginfo_t info;
};

/* The unused FPU area keeps the 8-byte alignment of the record it
 * once held, which rounds the frame up to 736 bytes. */
struct sigframe_ia32 {
	u32 pretcode;
	int sig;
	struct sigcontext_32 sc;
	u8 fpstate_unused[624] __attribute__((aligned(8)));
	u32 extramask[1];
	u8 retcode[8];
};

struct rt_sigframe_ia32 {
	u32 pretcode;
	int sig;
	u32 pinfo;
	u32 puc;
	compat_siginfo_t info;
	struct ucontext_ia32 uc;
	u8 retcode[8];
};

static_assert(sizeof(struct sigcontext_64) == 256);
static_assert(__builtin_offsetof(struct sigcontext_64, di) == 64);
static_assert(__builtin_offsetof(struct sigcontext_64, ip) == 128);
static_assert(__builtin_offsetof(struct sigcontext_64, cs) == 144);
static_assert(__builtin_offsetof(struct sigcontext_64, ss) == 150);
static_assert(__builtin_offsetof(struct sigcontext_64, err) == 152);
static_assert(__builtin_offsetof(struct sigcontext_64, fpstate) == 184);
static_assert(sizeof(struct sigcontext_32) == 88);
static_assert(__builtin_offsetof(struct sigcontext_32, di) == 16);
static_assert(__builtin_offsetof(struct sigcontext_32, ip) == 56);
static_assert(__builtin_offsetof(struct sigcontext_32, cs) == 60);
static_assert(__builtin_offsetof(struct sigcontext_32, flags) == 64);
static_assert(__builtin_offsetof(struct sigcontext_32, ss) == 72);
static_assert(__builtin_offsetof(struct sigcontext_32, fpstate) == 76);
static_assert(__builtin_offsetof(struct sigcontext_32, cr2) == 84);
static_assert(sizeof(struct ucontext) == 304);
static_assert(__builtin_offsetof(struct ucontext, uc_stack) == 16);
static_assert(__builtin_offsetof(struct ucontext, uc_mcontext) == 40);
static_assert(__builtin_offsetof(struct ucontext, uc_sigmask) == 296);
static_assert(sizeof(struct ucontext_x32) == 288);
static_assert(__builtin_offsetof(struct ucontext_x32, uc__pad0) == 20);
static_assert(__builtin_offsetof(struct ucontext_x32, uc_mcontext) == 24);
static_assert(__builtin_offsetof(struct ucontext_x32, uc_sigmask) == 280);
static_assert(sizeof(struct ucontext_ia32) == 116);
static_assert(__builtin_offsetof(struct ucontext_ia32, uc_mcontext) == 20);
static_assert(__builtin_offsetof(struct ucontext_ia32, uc_sigmask) == 108);
static_assert(sizeof(struct rt_sigframe) == 440);
static_assert(__builtin_offsetof(struct rt_sigframe, uc) == 8);
static_assert(__builtin_offsetof(struct rt_sigframe, info) == 312);
static_assert(sizeof(struct rt_sigframe_x32) == 424);
static_assert(__builtin_offsetof(struct rt_sigframe_x32, info) == 296);
static_assert(sizeof(struct sigframe_ia32) == 736);
static_assert(__builtin_offsetof(struct sigframe_ia32, fpstate_unused) == 96);
static_assert(__builtin_offsetof(struct sigframe_ia32, extramask) == 720);
static_assert(__builtin_offsetof(struct sigframe_ia32, retcode) == 724);
static_assert(sizeof(struct rt_sigframe_ia32) == 268);
static_assert(__builtin_offsetof(struct rt_sigframe_ia32, info) == 16);
static_assert(__builtin_offsetof(struct rt_sigframe_ia32, uc) == 144);
static_assert(__builtin_offsetof(struct rt_sigframe_ia32, retcode) == 260);

#endif
