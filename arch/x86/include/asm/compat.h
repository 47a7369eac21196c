/* The 32-bit and x32 view of user memory: pointers and records of
 * 32-bit programs, and which ABI the current system call came in
 * through. */
#ifndef ASM_X86_COMPAT_H
#define ASM_X86_COMPAT_H

#include <kovra/types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>

typedef u32 compat_uptr_t;
typedef s32 compat_int_t;
typedef u32 compat_size_t;
/* A 64-bit value that 32-bit programs align to 4 bytes only. */
typedef s64 compat_s64 __attribute__((aligned(4)));

/* A signal set as 32-bit programs store it: two 32-bit words, low
 * signals first (the same bytes as the native set). */
typedef struct compat_sigset {
	u32 sig[2];
} compat_sigset_t;

/* The 32-bit rt_sigaction record (20 bytes). */
struct compat_sigaction {
	compat_uptr_t sa_handler;
	u32 sa_flags;
	compat_uptr_t sa_restorer;
	compat_sigset_t sa_mask;
};

/* The old 32-bit sigaction record (16 bytes): one mask word. */
struct compat_old_sigaction {
	compat_uptr_t sa_handler;
	u32 sa_mask;
	u32 sa_flags;
	compat_uptr_t sa_restorer;
};

/* The 32-bit alternate-stack record (12 bytes). */
typedef struct compat_sigaltstack {
	compat_uptr_t ss_sp;
	int ss_flags;
	compat_size_t ss_size;
} compat_stack_t;

typedef union {
	compat_int_t sival_int;
	compat_uptr_t sival_ptr;
} compat_sigval_t;

/* The 128-byte signal information of 32-bit and x32 programs. */
typedef struct compat_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		int _pad[29];
		struct {
			int _pid;
			u32 _uid;
		} _kill;
		struct {
			int _tid;
			int _overrun;
			compat_sigval_t _sigval;
		} _timer;
		struct {
			int _pid;
			u32 _uid;
			compat_sigval_t _sigval;
		} _rt;
		struct {
			int _pid;
			u32 _uid;
			int _status;
			s32 _utime;
			s32 _stime;
		} _sigchld;
		/* x32 keeps the times 64 bits wide. */
		struct {
			int _pid;
			u32 _uid;
			int _status;
			compat_s64 _utime;
			compat_s64 _stime;
		} _sigchld_x32;
		struct {
			compat_uptr_t _addr;
			short _addr_lsb;
			union {
				struct {
					compat_uptr_t _lower;
					compat_uptr_t _upper;
				} _addr_bnd;
				u32 _pkey;
			};
		} _sigfault;
		struct {
			int _band;
			int _fd;
		} _sigpoll;
		struct {
			compat_uptr_t _call_addr;
			int _syscall;
			u32 _arch;
		} _sigsys;
	} _sifields;
} compat_siginfo_t;

static_assert(sizeof(compat_sigset_t) == 8);
static_assert(sizeof(struct compat_sigaction) == 20);
static_assert(__builtin_offsetof(struct compat_sigaction, sa_mask) == 12);
static_assert(sizeof(struct compat_old_sigaction) == 16);
static_assert(__builtin_offsetof(struct compat_old_sigaction, sa_flags) == 8);
static_assert(sizeof(compat_stack_t) == 12 && __builtin_offsetof(compat_stack_t, ss_size) == 8);
static_assert(sizeof(compat_siginfo_t) == 128);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields) == 12);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._timer._sigval) == 20);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigchld._stime) == 28);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigchld_x32._utime) == 24);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigchld_x32._stime) == 32);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigfault._addr_lsb) == 16);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigfault._addr_bnd._lower) == 20);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigfault._addr_bnd._upper) == 24);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigfault._pkey) == 20);
static_assert(__builtin_offsetof(compat_siginfo_t, _sifields._sigsys._arch) == 20);

KOVRA_BEGIN_DECLS

static inline void __user *compat_ptr(compat_uptr_t uptr)
{
	return (void __user *)(unsigned long)uptr;
}

static inline compat_uptr_t ptr_to_compat(const void __user *uptr)
{
	return (compat_uptr_t)(unsigned long)uptr;
}

/* The current call came through the 32-bit table. */
static inline bool in_ia32_syscall(void)
{
	return current_thread()->status & TS_COMPAT;
}

/* The current call is an x32 one (its number carries the x32 bit). */
static inline bool in_x32_syscall(void)
{
	return current_pt_regs()->orig_ax & __X32_SYSCALL_BIT;
}

static inline bool in_compat_syscall(void)
{
	return in_ia32_syscall() || in_x32_syscall();
}

KOVRA_END_DECLS

#endif
