/* Process tracing as user space asks for it: the requests of ptrace(2),
 * the options and the events they report, the record of a peek at queued
 * signals, and the offsets of the user area. */
#ifndef UAPI_KOVRA_PTRACE_H
#define UAPI_KOVRA_PTRACE_H

/* Left to a C library's sys/ptrace.h when one came first. */
#ifndef PTRACE_TRACEME
#define PTRACE_TRACEME		0
#define PTRACE_PEEKTEXT		1
#define PTRACE_PEEKDATA		2
#define PTRACE_PEEKUSR		3
#define PTRACE_POKETEXT		4
#define PTRACE_POKEDATA		5
#define PTRACE_POKEUSR		6
#define PTRACE_CONT		7
#define PTRACE_KILL		8
#define PTRACE_SINGLESTEP	9
#define PTRACE_GETREGS		12
#define PTRACE_SETREGS		13
#define PTRACE_GETFPREGS	14
#define PTRACE_SETFPREGS	15
#define PTRACE_ATTACH		16
#define PTRACE_DETACH		17
#define PTRACE_GETFPXREGS	18
#define PTRACE_SETFPXREGS	19
#define PTRACE_OLDSETOPTIONS	21
#define PTRACE_SYSCALL		24
#define PTRACE_GET_THREAD_AREA	25
#define PTRACE_SET_THREAD_AREA	26
#define PTRACE_ARCH_PRCTL	30
#define PTRACE_SYSEMU		31
#define PTRACE_SYSEMU_SINGLESTEP 32
#define PTRACE_SINGLEBLOCK	33

#define PTRACE_SETOPTIONS	0x4200
#define PTRACE_GETEVENTMSG	0x4201
#define PTRACE_GETSIGINFO	0x4202
#define PTRACE_SETSIGINFO	0x4203
#define PTRACE_GETREGSET	0x4204
#define PTRACE_SETREGSET	0x4205
#define PTRACE_SEIZE		0x4206
#define PTRACE_INTERRUPT	0x4207
#define PTRACE_LISTEN		0x4208
#define PTRACE_PEEKSIGINFO	0x4209
#define PTRACE_GETSIGMASK	0x420a
#define PTRACE_SETSIGMASK	0x420b
#define PTRACE_SECCOMP_GET_FILTER 0x420c

#define PTRACE_PEEKSIGINFO_SHARED 0x1

#define PTRACE_EVENT_FORK	1
#define PTRACE_EVENT_VFORK	2
#define PTRACE_EVENT_CLONE	3
#define PTRACE_EVENT_EXEC	4
#define PTRACE_EVENT_VFORK_DONE	5
#define PTRACE_EVENT_EXIT	6
#define PTRACE_EVENT_SECCOMP	7
#define PTRACE_EVENT_STOP	128

#define PTRACE_O_TRACESYSGOOD	0x1
#define PTRACE_O_TRACEFORK	0x2
#define PTRACE_O_TRACEVFORK	0x4
#define PTRACE_O_TRACECLONE	0x8
#define PTRACE_O_TRACEEXEC	0x10
#define PTRACE_O_TRACEVFORKDONE	0x20
#define PTRACE_O_TRACEEXIT	0x40
#define PTRACE_O_TRACESECCOMP	0x80
#define PTRACE_O_EXITKILL	0x100000
#define PTRACE_O_SUSPEND_SECCOMP 0x200000
#define PTRACE_O_MASK		0x003000ff
#endif

/* Which queued signals PTRACE_PEEKSIGINFO copies. */
struct ptrace_peeksiginfo_args {
	unsigned long long off;	/* position in queue order */
	unsigned int flags;	/* PTRACE_PEEKSIGINFO_SHARED: the group's queue */
	int nr;			/* records wanted */
};

/* The user area that PTRACE_PEEKUSR and PTRACE_POKEUSR address: the
 * general registers, then (at 848) the eight debug registers. */
#define PTRACE_USER_REGS_SIZE	216
#define PTRACE_USER_DEBUGREG	848
#define PTRACE_USER_SIZE	928

/* The note types of the register sets PTRACE_GETREGSET reads. */
#define NT_PRSTATUS		1
#define NT_PRFPREG		2
#define NT_PRXFPREG		0x46e62b7f
#define NT_386_TLS		0x200
#define NT_386_IOPERM		0x201
#define NT_X86_XSTATE		0x202

#endif
