/* A program built without the note that tells how its stack may be used:
 * as for the old programs that lack it, its readable memory is executable,
 * its stack among it, and code that runs from the stack (the trampoline
 * of a nested function whose address is taken) works.  Freestanding, so
 * that nothing adds the note behind the build's back.  Each failed check
 * prints a line; the exit status is the number of failures. */
#define PROG "t_exec_stack_nonote"

#define NR_read		0
#define NR_write	1
#define NR_open		2
#define NR_close	3
#define NR_fork		57
#define NR_exit		60
#define NR_wait4	61
#define NR_personality	135

#define READ_IMPLIES_EXEC	0x0400000

static long sys(long nr, long a, long b, long c, long d)
{
	long ret;
	register long r10 __asm__("r10") = d;

	__asm__ volatile("syscall"
			 : "=a"(ret)
			 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
			 : "rcx", "r11", "memory");
	return ret;
}

static void bare_write(const char *s, unsigned long n)
{
	sys(NR_write, 1, (long)s, (long)n, 0);
}

#define BARE_PROG PROG
#include "bare.h"

/* The permissions of the line of /proc/self/maps that names what, as a
 * number (4 read, 2 write, 1 execute), or -1. */
static int maps_perms(const char *what)
{
	static char buf[8192];
	long n = 0, r, fd = sys(NR_open, (long)"/proc/self/maps", 0, 0, 0);
	unsigned long wl = slen(what);

	if (fd < 0)
		return -1;
	while (n < (long)sizeof(buf) - 1 && (r = sys(NR_read, fd, (long)buf + n,
						     (long)sizeof(buf) - 1 - n, 0)) > 0)
		n += r;
	sys(NR_close, fd, 0, 0, 0);
	buf[n] = 0;
	for (char *line = buf; *line;) {
		char *end = line, *perms;
		unsigned long i;

		while (*end && *end != '\n')
			end++;
		for (perms = line; perms < end && *perms != ' '; perms++)
			;
		for (char *p = line; p + wl <= end; p++) {
			for (i = 0; i < wl && p[i] == what[i]; i++)
				;
			if (i == wl && perms + 4 < end)
				return (perms[1] == 'r') * 4 + (perms[2] == 'w') * 2 +
				       (perms[3] == 'x');
		}
		line = *end ? end + 1 : end;
	}
	return -1;
}

__attribute__((noinline)) static int apply(int (*f)(int), int v)
{
	__asm__ volatile("" : : "r"(f) : "memory");
	return f(v);
}

/* The nested function reaches k through a trampoline written on the
 * stack: calling it runs code there. */
static int through_trampoline(int k)
{
	int add(int x)
	{
		return x + k;
	}
	return apply(add, 1);
}

int main(void)
{
	long pers = sys(NR_personality, 0xffffffffL, 0, 0, 0);
	int perms = maps_perms("[stack]"), status = -1;
	long pid, waited = -1;

	check(pers >= 0 && (pers & READ_IMPLIES_EXEC), "personality lacks READ_IMPLIES_EXEC", pers);
	check(perms == 7, "stack is not rwx in /proc/self/maps (rwx bits)", perms);

	pid = sys(NR_fork, 0, 0, 0, 0);
	if (pid == 0)
		sys(NR_exit, through_trampoline(41) == 42 ? 0 : 1, 0, 0, 0);
	if (pid > 0)
		waited = sys(NR_wait4, pid, (long)&status, 0, 0);
	check(pid > 0 && waited == pid, "fork and wait (result)", pid > 0 ? waited : pid);
	check(status == 0, "nested-function trampoline on the stack failed (wait status)", status);
	return failures;
}

__asm__(".text\n"
	".globl _start\n"
	"_start:\n"
	"\tandq $-16, %rsp\n"
	"\tcall main\n"
	"\tmovl %eax, %edi\n"
	"\tmovl $60, %eax\n"
	"\tsyscall\n");
