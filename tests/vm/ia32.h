/* The small run time of the freestanding i386 test programs (musl here is
 * 64-bit only): system calls through int 0x80, failure lines and the
 * entry point.  A program defines IA32_PROG (its name) before including
 * this, defines main, and exits with the number of failed checks. */
#ifndef KOVRA_VM_IA32_H
#define KOVRA_VM_IA32_H

#define IA32_NR_write	4

/* Up to five arguments; a sixth (mmap2's page offset) is always 0. */
static long sys(long nr, long a, long b, long c, long d, long e)
{
	long ret;

	__asm__ volatile("push %%ebp\n\txorl %%ebp, %%ebp\n\tint $0x80\n\tpop %%ebp"
			 : "=a"(ret)
			 : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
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
	sys(IA32_NR_write, 1, (long)s, (long)slen(s), 0, 0);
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

/* A failed check prints "# <program>: what: value". */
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

__asm__(".text\n"
	".globl _start\n"
	"_start:\n"
	"\tandl $-16, %esp\n"
	"\tcall main\n"
	"\tmovl %eax, %ebx\n"
	"\tmovl $1, %eax\n"
	"\tint $0x80\n");

#endif
