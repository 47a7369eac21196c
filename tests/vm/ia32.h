/* The freestanding layer of the 32-bit VM test programs (musl here is
 * 64-bit only): system calls through int $0x80, failure lines on the
 * console (bare.h), a signal-return restorer and the start code that exits with
 * main's result (the number of failures).  A program defines IA32_PROG,
 * its name, before including this. */
#ifndef KOVRA_VM_IA32_H
#define KOVRA_VM_IA32_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

#define SA_SIGINFO	0x00000004
#define SA_RESTORER	0x04000000

/* The 32-bit rt_sigaction record. */
struct sigaction32 {
	u32 handler;
	u32 flags;
	u32 restorer;
	u32 mask[2];
};

static long sys(long nr, long a, long b, long c, long d)
{
	long ret;

	__asm__ volatile("int $0x80"
			 : "=a"(ret)
			 : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d)
			 : "memory");
	return ret;
}

/* The sixth argument travels in %ebp, which the compiler may not give. */
static inline long sys6(long nr, long a, long b, long c, long d, long e, long f)
{
	long ret;
	long nr_f[2] = { nr, f };

	__asm__ volatile("push %%ebp\n\t"
			 "movl 4(%%eax), %%ebp\n\t"
			 "movl 0(%%eax), %%eax\n\t"
			 "int $0x80\n\t"
			 "pop %%ebp"
			 : "=a"(ret)
			 : "a"(nr_f), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
			 : "memory");
	return ret;
}

static void bare_write(const char *s, unsigned long n)
{
	sys(4 /* write */, 1, (long)s, (long)n, 0);
}

#define BARE_PROG IA32_PROG
#include "bare.h"

/* A check that cannot run here: an "ok" line with a SKIP directive under
 * the program's own, which the harness lists with its reason. */
static inline void skip(const char *what, const char *reason)
{
	say("    ok - ");
	say(what);
	say(" # SKIP ");
	say(reason);
	say("\n");
}

/* Returns from a handler through rt_sigreturn. */
extern void restorer(void);
__asm__(".text\n"
	"restorer:\n"
	"\tmovl $173, %eax\n"
	"\tint $0x80\n");

int main(void);

__asm__(".text\n"
	".globl _start\n"
	"_start:\n"
	"\tandl $-16, %esp\n"
	"\tcall main\n"
	"\tmovl %eax, %ebx\n"
	"\tmovl $1, %eax\n"
	"\tint $0x80\n");

#endif
