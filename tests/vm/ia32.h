/* The system-call layer and check reporting of the freestanding 32-bit
 * test programs (musl here is 64-bit only).  Each program defines
 * IA32_PROG, its name, before including this; each failed check prints a
 * line, and main returns the number of failures as the exit status. */
#ifndef KOVRA_VM_IA32_H
#define KOVRA_VM_IA32_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

static long sys(long nr, long a, long b, long c, long d)
{
	long ret;

	__asm__ volatile("int $0x80"
			 : "=a"(ret)
			 : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d)
			 : "memory");
	return ret;
}

static unsigned long slen(const char *s)
{
	unsigned long n = 0;

	while (s[n])
		n++;
	return n;
}

static int failures;

static void say(const char *s)
{
	sys(4 /* write */, 1, (long)s, (long)slen(s), 0);
}

static void put_num(long v)
{
	char buf[24];
	int i = 23;
	int neg = v < 0;
	unsigned long u = neg ? (unsigned long)-v : (unsigned long)v;

	buf[i] = 0;
	do {
		buf[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (neg)
		buf[--i] = '-';
	say(buf + i);
}

static void check(int ok, const char *what, long value)
{
	if (ok)
		return;
	failures++;
	say("  # " IA32_PROG ": ");
	say(what);
	say(": ");
	put_num(value);
	say("\n");
}

/* The entry point: an aligned stack, main, and exit with its result. */
__asm__(".text\n"
	".globl _start\n"
	"_start:\n"
	"\tandl $-16, %esp\n"
	"\tcall main\n"
	"\tmovl %eax, %ebx\n"
	"\tmovl $1, %eax\n"
	"\tint $0x80\n");

#endif
