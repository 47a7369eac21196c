/* Signals as a program sees them: handlers and their frames, the
 * alternate stack, the blocked set, waiting for signals, and children. */
#define _GNU_SOURCE
#include "tap.h"
#include <cpuid.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#define FP_MAGIC1 0x46505853u

static volatile sig_atomic_t ill_seen;
static volatile uint32_t fp_magic;
static volatile uint64_t xmm_seen;

/* Steps over the two-byte UD2 that raised the signal. */
static void on_ill(int sig, siginfo_t *si, void *ctx)
{
	ucontext_t *uc = ctx;

	ill_seen = sig == SIGILL && si->si_code == ILL_ILLOPN &&
		   (greg_t)(uintptr_t)si->si_addr == uc->uc_mcontext.gregs[REG_RIP];
	uc->uc_mcontext.gregs[REG_RIP] += 2;
}

/* Reads the magic of the frame's FPU area and changes XMM0 there. */
static void on_usr1_fp(int sig, siginfo_t *si, void *ctx)
{
	ucontext_t *uc = ctx;
	struct _fpstate *fp = (struct _fpstate *)uc->uc_mcontext.fpregs;

	fp_magic = ((uint32_t *)fp)[464 / 4];
	xmm_seen = ((uint64_t *)fp)[160 / 8];
	((uint64_t *)fp)[160 / 8] = 0x7777;
}

static void test_handler_frames(void)
{
	struct sigaction sa = { 0 };
	uint64_t after;

	sa.sa_sigaction = on_ill;
	sa.sa_flags = SA_SIGINFO;
	check(sigaction(SIGILL, &sa, NULL) == 0, "sigaction SIGILL", "errno %d", errno);
	__asm__ volatile("ud2");
	check(ill_seen, "SIGILL handler moves RIP past the UD2", "not seen");

	sa.sa_sigaction = on_usr1_fp;
	check(sigaction(SIGUSR1, &sa, NULL) == 0, "sigaction SIGUSR1", "errno %d", errno);
	__asm__ volatile("movq %1, %%xmm0\n\t"
			 "syscall\n\t"
			 "movq %%xmm0, %0"
			 : "=r"(after)
			 : "r"((uint64_t)0x5a5a), "a"(SYS_kill), "D"(getpid()), "S"(SIGUSR1)
			 : "rcx", "r11", "xmm0", "memory");
	check(fp_magic == FP_MAGIC1, "FPU area carries magic1", "0x%x", fp_magic);
	check(xmm_seen == 0x5a5a, "frame holds the interrupted XMM0", "0x%llx",
	      (unsigned long long)xmm_seen);
	check(after == 0x7777, "XMM0 edited in the frame comes back", "0x%llx",
	      (unsigned long long)after);
}

static volatile sig_atomic_t nested;

static void on_usr2_nest(int sig)
{
	if (!nested++)
		raise(SIGUSR2);
}

/* A small alternate stack with writable memory below it, sized (from
 * the processor's XSAVE area) so that one frame fits and a nested one
 * would not: the nested frame must not be written below the stack. */
static int overflow_child(void)
{
	static char area[65536] __attribute__((aligned(16)));
	struct sigaction sa = { 0 };
	unsigned int a, b, c, d, frame;
	stack_t ss = { .ss_sp = area + 32768 };

	__cpuid_count(0xd, 0, a, b, c, d);
	frame = b + 4 + 64 + 440 + 24;
	ss.ss_size = frame + frame / 2 + 128;
	if (ss.ss_size < 2048)
		ss.ss_size = 2048;

	if (sigaltstack(&ss, NULL))
		return 1;
	sa.sa_handler = on_usr2_nest;
	sa.sa_flags = SA_ONSTACK | SA_NODEFER;
	sigaction(SIGUSR2, &sa, NULL);
	raise(SIGUSR2);
	return 2;
}

static void test_altstack(void)
{
	static char buf[4096];
	stack_t ss = { .ss_sp = buf, .ss_size = 2047 }, old;
	int status;
	pid_t pid;

	errno = 0;
	check(sigaltstack(&ss, NULL) == -1 && errno == ENOMEM, "sigaltstack 2047 -> ENOMEM",
	      "errno %d", errno);
	ss.ss_size = 2048;
	check(sigaltstack(&ss, NULL) == 0, "sigaltstack 2048 works", "errno %d", errno);
	check(sigaltstack(NULL, &old) == 0 && old.ss_sp == buf && old.ss_size == 2048 &&
		      old.ss_flags == 0,
	      "sigaltstack reads back", "flags %d size %zu", old.ss_flags, old.ss_size);
	ss.ss_flags = SS_DISABLE;
	sigaltstack(&ss, NULL);

	pid = fork();
	if (pid == 0)
		_exit(overflow_child());
	check(waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV,
	      "frame crossing the alternate stack's bottom -> SIGSEGV", "status 0x%x", status);
}

static void test_actions_and_masks(void)
{
	struct sigaction sa = { 0 }, old;
	sigset_t set, cur;
	siginfo_t si;
	struct timespec zero = { 0, 0 };

	sa.sa_handler = SIG_IGN;
	errno = 0;
	check(syscall(SYS_rt_sigaction, SIGKILL, &sa, NULL, 8) == -1 && errno == EINVAL,
	      "rt_sigaction(SIGKILL, act) -> EINVAL", "errno %d", errno);
	check(sigaction(SIGKILL, NULL, &old) == 0 && old.sa_handler == SIG_DFL,
	      "rt_sigaction(SIGKILL, NULL, oact) works", "errno %d", errno);

	sigfillset(&set);
	sigprocmask(SIG_BLOCK, &set, NULL);
	sigprocmask(SIG_BLOCK, NULL, &cur);
	check(!sigismember(&cur, SIGKILL) && !sigismember(&cur, SIGSTOP),
	      "SIGKILL and SIGSTOP cannot be blocked", "still blocked");
	sigemptyset(&set);
	sigprocmask(SIG_SETMASK, &set, NULL);

	sigemptyset(&set);
	sigaddset(&set, SIGUSR2);
	sigprocmask(SIG_BLOCK, &set, NULL);
	errno = 0;
	check(sigtimedwait(&set, &si, &zero) == -1 && errno == EAGAIN,
	      "sigtimedwait with a zero timeout -> EAGAIN", "errno %d", errno);
	raise(SIGUSR2);
	check(sigtimedwait(&set, &si, &zero) == SIGUSR2 && si.si_signo == SIGUSR2 &&
		      si.si_pid == getpid(),
	      "sigtimedwait takes a blocked pending signal", "signo %d", si.si_signo);
	sigprocmask(SIG_UNBLOCK, &set, NULL);
}

static void test_children(void)
{
	struct sigaction sa = { 0 };
	int status = 0;
	pid_t pid;

	sa.sa_handler = SIG_IGN;
	sigaction(SIGCHLD, &sa, NULL);
	pid = fork();
	if (pid == 0)
		_exit(0);
	errno = 0;
	check(wait4(-1, &status, 0, NULL) == -1 && errno == ECHILD,
	      "SIGCHLD set to SIG_IGN reaps children", "errno %d", errno);
	sa.sa_handler = SIG_DFL;
	sigaction(SIGCHLD, &sa, NULL);

	pid = fork();
	if (pid == 0)
		for (;;)
			pause();
	kill(pid, SIGSTOP);
	check(waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status) &&
		      WSTOPSIG(status) == SIGSTOP,
	      "WUNTRACED reports the stop", "status 0x%x", status);
	kill(pid, SIGCONT);
	check(waitpid(pid, &status, WCONTINUED) == pid && status == 0xffff,
	      "WCONTINUED through kill gives 0xffff", "status 0x%x", status);
	kill(pid, SIGKILL);
	check(waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "the child dies of SIGKILL", "status 0x%x", status);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_handler_frames();
	test_altstack();
	test_actions_and_masks();
	test_children();
	return tap_end();
}
