/* The benchmark table of the test image: each row times one hot path of
 * the kernel with the time-stamp counter, after a warm-up, and subtracts
 * the cost of an empty loop.  Run under instruction counting (tools/bench)
 * the figures are guest instructions, identical from run to run.
 *
 * A later path adds one row to kbench_table; the order of the table is the
 * order of the printed lines, and the line format stays as it is so that
 * figures from different commits can be compared line by line. */
#define MODULE_PARAM_PREFIX "kselftest."

#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <kovra/sched.h>
#include <asm/irq_vectors.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/sched_mm.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/mman.h>
#include <asm/vdso.h>
#include <asm/vgtod.h>
#include <asm/paravirt.h>
#include <kovra/irqflags.h>
#include <kovra/delay.h>
#include "bench.h"
#include "sched_tasks.h"
#include "user_mode.h"
#include "kt_vdso.h"
#include <kovra/netdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/net_namespace.h>

KOVRA_BEGIN_DECLS

static bool kbench_on;
module_param_named(bench, kbench_on, bool, 0);

bool kbench_requested(void)
{
	return kbench_on;
}

#define KBENCH_WARMUP	100UL
#define KBENCH_ITERS	1000UL
/* The smallest of a few rounds: an interrupt that lands in one round does
 * not count. */
#define KBENCH_ROUNDS	3

/* Fenced on both sides so that the counter is read after everything
 * before it and before everything after it. */
static inline u64 kbench_clock(void)
{
	u32 lo, hi;

	__asm__ __volatile__("lfence; rdtsc; lfence" : "=a"(lo), "=d"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

/* ------------------------------------------------------------ the paths */

static bool kb_empty(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		barrier();
	return true;
}

static bool kb_kmalloc64(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++) {
		void *p = kmalloc(64, GFP_KERNEL);

		if (!p)
			return false;
		kfree(p);
	}
	return true;
}

static bool kb_pages(unsigned long n, unsigned int order)
{
	for (unsigned long i = 0; i < n; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, order);

		if (!page)
			return false;
		__free_pages(page, order);
	}
	return true;
}

static bool kb_pages0(unsigned long n)
{
	return kb_pages(n, 0);
}

static bool kb_pages3(unsigned long n)
{
	return kb_pages(n, 3);
}

/*
 * The order-3 row measures a block taken from the order-3 free list and
 * given back there.  Left alone, the figure would depend on how start-up
 * left the lists: with no free order-3 block of the request's type, every
 * allocation splits a larger block and every free merges it back, as many
 * levels as that block had.  Taking two blocks and giving the first back
 * leaves a block on the order-3 list whose buddy stays allocated (the
 * second block, when the first came from a split; otherwise whatever kept
 * the first from merging before), and a free order-3 block never has a
 * free buddy of its order: from then on each iteration takes a block from
 * the order-3 list and returns it without a merge, whatever the lists held
 * before.
 */
static struct page *kb_pages3_held;

static bool kb_pages3_setup(void)
{
	struct page *first = alloc_pages(GFP_KERNEL, 3);

	kb_pages3_held = alloc_pages(GFP_KERNEL, 3);
	if (first)
		__free_pages(first, 3);
	return first && kb_pages3_held;
}

static void kb_pages3_teardown(void)
{
	if (kb_pages3_held)
		__free_pages(kb_pages3_held, 3);
	kb_pages3_held = nullptr;
}

static bool kb_vmalloc16k(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++) {
		void *p = vmalloc(16384);

		if (!p)
			return false;
		vfree(p);
	}
	return true;
}

static bool kb_snprintf3(unsigned long n)
{
	char buf[64];

	for (unsigned long i = 0; i < n; i++)
		snprintf(buf, sizeof(buf), "%s %d %lx", "kbench", -12345, 0xdeadbeefUL);
	return true;
}

#define KB_COPY_BYTES 4096
static u8 kb_src[KB_COPY_BYTES] __aligned(64);
static u8 kb_dst[KB_COPY_BYTES] __aligned(64);

static bool kb_memcpy4k(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++) {
		memcpy(kb_dst, kb_src, KB_COPY_BYTES);
		barrier();
	}
	return true;
}

static bool kb_memset4k(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++) {
		memset(kb_dst, (int)i, KB_COPY_BYTES);
		barrier();
	}
	return true;
}

/* An interrupt from the entry to the return to the interrupted code: the
 * reschedule vector entered by a software interrupt, as a self-IPI would
 * enter it (the APIC driver's senders are not built yet). */
static bool kb_irq_roundtrip(unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		__asm__ __volatile__("int %0" :: "i"(RESCHEDULE_VECTOR) : "memory");
	return true;
}

/*
 * Rows whose operation runs in tasks of their own time themselves: the
 * task reads the counter around its loop and leaves the ticks here, so
 * that making the tasks and switching into them does not count.
 */
static u64 kb_task_ticks;
static volatile int kb_task_done;

static bool kb_run_task(void (*fn)(void *), unsigned long n)
{
	kb_task_ticks = 0;
	kb_task_done = 0;
	if (!kst_start_task(fn, (void *)n, "kbench"))
		return false;
	return kst_wait_tasks(&kb_task_done, 1) && kb_task_ticks;
}

/* schedule() from a running task with nothing else to run: it picks the
 * same task again. */
static void kb_schedule_alone_task(void *arg)
{
	unsigned long n = (unsigned long)arg;
	u64 t0 = kbench_clock();

	for (unsigned long i = 0; i < n; i++)
		schedule();
	kb_task_ticks = kbench_clock() - t0;
	kb_task_done = kb_task_done + 1;
}

static bool kb_schedule_alone(unsigned long n)
{
	return kb_run_task(kb_schedule_alone_task, n);
}

/*
 * Two tasks that hand a turn to each other: each wakes the other and
 * sleeps until the turn comes back, so every turn is one wake-up and one
 * switch.  The ticks of n turns are left for the row.
 */
static struct task_struct *kb_pp_task[2];
static unsigned long kb_pp_n;
static volatile unsigned long kb_pp_turns;
static volatile int kb_pp_turn;
static volatile bool kb_pp_stop;

static void kb_pingpong_task(void *arg)
{
	const unsigned long n = kb_pp_n;
	const int me = (int)(unsigned long)arg;
	u64 t0 = 0;

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		while (kb_pp_turn != me && !kb_pp_stop) {
			schedule();
			set_current_state(TASK_UNINTERRUPTIBLE);
		}
		__set_current_state(TASK_RUNNING);
		if (kb_pp_stop)
			break;
		if (!kb_pp_turns)
			t0 = kbench_clock();
		kb_pp_turns = kb_pp_turns + 1;
		if (kb_pp_turns > n) {
			kb_task_ticks = kbench_clock() - t0;
			kb_pp_stop = true;
			wake_up_process(kb_pp_task[!me]);
			break;
		}
		kb_pp_turn = !me;
		wake_up_process(kb_pp_task[!me]);
	}
	kb_task_done = kb_task_done + 1;
}

static bool kb_pingpong(unsigned long n)
{
	kb_task_ticks = 0;
	kb_task_done = 0;
	kb_pp_turns = 0;
	kb_pp_stop = false;
	kb_pp_n = n;
	/* The first task may run as soon as it exists (making the second can
	 * reschedule): no one has the turn until both do. */
	kb_pp_turn = -1;
	kb_pp_task[0] = kst_start_task(kb_pingpong_task, (void *)0UL, "kbench-ping");
	kb_pp_task[1] = kb_pp_task[0] ? kst_start_task(kb_pingpong_task, (void *)1UL, "kbench-pong") : nullptr;
	if (!kb_pp_task[1]) {
		kb_pp_stop = true;
		if (kb_pp_task[0])
			wake_up_process(kb_pp_task[0]);
		kst_wait_tasks(&kb_task_done, kb_pp_task[0] ? 1 : 0);
		return false;
	}
	kb_pp_turn = 0;
	wake_up_process(kb_pp_task[0]);
	return kst_wait_tasks(&kb_task_done, 2) && kb_task_ticks;
}

/*
 * The first write to a page of fresh anonymous memory: the fault entry, the
 * area lookup, a zeroed page, its reverse map and the entry, seen from a
 * user copy of one word (whose own cost is in the figure).  A task borrows
 * a new address space for each round, so that every page is untouched;
 * making and tearing it down is not timed.
 */
static void kb_anon_fault_task(void *arg)
{
	const unsigned long n = (unsigned long)arg, base = 0x10000000UL;
	struct mm_struct *mm = mm_alloc();
	unsigned long v = 1;
	u64 t0;

	if (!mm)
		goto out;
	arch_pick_mmap_layout(mm);
	use_mm(mm);
	if (vm_mmap(nullptr, base, n * PAGE_SIZE, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) == base) {
		t0 = kbench_clock();
		for (unsigned long i = 0; i < n; i++)
			if (copy_to_user((void __user *)(base + i * PAGE_SIZE), &v, sizeof(v)))
				break;
		kb_task_ticks = kbench_clock() - t0;
	}
	unuse_mm(mm);
	mmput(mm);
out:
	kb_task_done = kb_task_done + 1;
}

static bool kb_anon_fault(unsigned long n)
{
	return kb_run_task(kb_anon_fault_task, n);
}

/* The same less the page clear, which under counting costs one
 * instruction per byte: the fault zeroes its page with memset, timed here
 * on a page of its own for as many rounds. */
static bool kb_anon_fault_noclear(unsigned long n)
{
	struct page *page = alloc_page(GFP_KERNEL);
	u64 t0, clear;

	if (!page)
		return false;
	t0 = kbench_clock();
	for (unsigned long i = 0; i < n; i++) {
		memset(page_address(page), 0, PAGE_SIZE);
		barrier();
	}
	clear = kbench_clock() - t0;
	__free_page(page);
	if (!kb_run_task(kb_anon_fault_task, n))
		return false;
	kb_task_ticks = kb_task_ticks > clear ? kb_task_ticks - clear : 1;
	return true;
}

/* 64-bit SYSCALL of an empty slot and back, n times, timed in user mode:
 * mov 0x401000, %r12 / lfence / rdtsc / (t0 in %r13) /
 * 1: mov $511, %eax / syscall / dec %r12 / jnz 1b /
 * lfence / rdtsc / sub t0 / mov %rax, 0x401008 / ud2 */
static const u8 kb_syscall_prog[] = {
	0x4c, 0x8b, 0x24, 0x25, 0x00, 0x10, 0x40, 0x00, 0x0f, 0xae, 0xe8, 0x0f,
	0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x49, 0x89, 0xc5, 0xb8,
	0xff, 0x01, 0x00, 0x00, 0x0f, 0x05, 0x49, 0xff, 0xcc, 0x75, 0xf4, 0x0f,
	0xae, 0xe8, 0x0f, 0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x4c,
	0x29, 0xe8, 0x48, 0x89, 0x04, 0x25, 0x08, 0x10, 0x40, 0x00, 0x0f, 0x0b,
};

/* The data page of a timed user-mode loop: its count, the ticks it leaves,
 * and what the programs below read (the vDSO function they call, the
 * three-component path of their file and its directories). */
struct kb_user_data {
	u64 count;			/* 0x401000 */
	u64 ticks;			/* 0x401008 */
	u64 pipe_fds;			/* 0x401010 */
	u64 vdso_clock_gettime;		/* 0x401018 */
	u8 pad[0x200 - 0x20];
	char dir[16];			/* 0x401200 */
	char subdir[16];		/* 0x401210 */
	char file[16];			/* 0x401220 */
};

static struct kb_user_data kb_user_data;

/* Runs a user-mode loop that reads its count at 0x401000 and leaves the
 * ticks it took at 0x401008 (none when it failed).  stack_len gives the
 * file programs their 4 KiB buffer at KST_USER_STACK; prepare runs in the
 * task before it enters user mode. */
static bool kb_run_user_timed(const u8 *code, unsigned int len, unsigned long n,
			      unsigned long stack_len = 0,
			      void (*prepare)(struct kst_user *u) = nullptr)
{
	static struct kst_user u;

	memset(&u, 0, sizeof(u));
	memset(&kb_user_data, 0, sizeof(kb_user_data));
	kb_user_data.count = n;
	strcpy(kb_user_data.dir, "/kbench");
	strcpy(kb_user_data.subdir, "/kbench/d");
	strcpy(kb_user_data.file, "/kbench/d/f");
	u.code = code;
	u.code_len = len;
	u.data = &kb_user_data;
	u.data_len = sizeof(kb_user_data);
	u.stack_len = stack_len;
	u.prepare = prepare;
	u.arg = (void *)n;
	if (!n || !kst_run_user(&u))
		return false;
	memcpy(&kb_task_ticks, u.data_out + 8, sizeof(kb_task_ticks));
	return kb_task_ticks != 0;
}

static bool kb_syscall_roundtrip(unsigned long n)
{
	return kb_run_user_timed(kb_syscall_prog, sizeof(kb_syscall_prog), n);
}

/* clock_gettime(CLOCK_MONOTONIC) through the system call, n times, timed
 * in user mode: as above with the loop body
 * 1: mov $228, %eax / mov $1, %edi / mov $0x401010, %esi / syscall /
 * dec %r12 / jnz 1b */
static const u8 kb_clock_gettime_prog[] = {
	0x4c, 0x8b, 0x24, 0x25, 0x00, 0x10, 0x40, 0x00, 0x0f, 0xae, 0xe8, 0x0f,
	0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x49, 0x89, 0xc5, 0xb8,
	0xe4, 0x00, 0x00, 0x00, 0xbf, 0x01, 0x00, 0x00, 0x00, 0xbe, 0x10, 0x10,
	0x40, 0x00, 0x0f, 0x05, 0x49, 0xff, 0xcc, 0x75, 0xea, 0x0f, 0xae, 0xe8,
	0x0f, 0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x4c, 0x29, 0xe8,
	0x48, 0x89, 0x04, 0x25, 0x08, 0x10, 0x40, 0x00, 0x0f, 0x0b,
};

static bool kb_clock_gettime(unsigned long n)
{
	return kb_run_user_timed(kb_clock_gettime_prog, sizeof(kb_clock_gettime_prog), n);
}

/* fork, the child's exit and the parent's wait, n times, timed in user
 * mode: mov 0x401000, %r12 / lfence / rdtsc / (t0 in %r13) /
 * 1: mov $57, %eax / syscall / test %rax, %rax / jz 2f /
 * wait4(-1, 0, 0, 0) / dec %r12 / jnz 1b /
 * lfence / rdtsc / sub t0 / mov %rax, 0x401008 / ud2 /
 * 2: exit(0) */
static const u8 kb_fork_prog[] = {
	0x4c, 0x8b, 0x24, 0x25, 0x00, 0x10, 0x40, 0x00, 0x0f, 0xae, 0xe8, 0x0f,
	0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x49, 0x89, 0xc5, 0xb8,
	0x39, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x85, 0xc0, 0x74, 0x33, 0xb8,
	0x3d, 0x00, 0x00, 0x00, 0x48, 0xc7, 0xc7, 0xff, 0xff, 0xff, 0xff, 0x31,
	0xf6, 0x31, 0xd2, 0x45, 0x31, 0xd2, 0x0f, 0x05, 0x49, 0xff, 0xcc, 0x75,
	0xda, 0x0f, 0xae, 0xe8, 0x0f, 0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09,
	0xd0, 0x4c, 0x29, 0xe8, 0x48, 0x89, 0x04, 0x25, 0x08, 0x10, 0x40, 0x00,
	0x0f, 0x0b, 0xb8, 0x3c, 0x00, 0x00, 0x00, 0x31, 0xff, 0x0f, 0x05,
};

static bool kb_fork_exit_wait(unsigned long n)
{
	return kb_run_user_timed(kb_fork_prog, sizeof(kb_fork_prog), n);
}

/* A one-byte write into a pipe and the read that takes it back, n times,
 * timed in user mode: pipe2(0x401010, 0) (result in %r15) /
 * mov 0x401000, %r12 / lfence / rdtsc / (t0 in %r13) /
 * 1: write(fds[1], 0x401020, 1) / read(fds[0], 0x401020, 1) (result in
 * %r14) / dec %r12 / jnz 1b / lfence / rdtsc / sub t0 /
 * mov %rax, 0x401008 / ud2 */
const u8 kbench_pipe_prog[] = {
	0xb8, 0x25, 0x01, 0x00, 0x00, 0xbf, 0x10, 0x10, 0x40, 0x00, 0x31, 0xf6,
	0x0f, 0x05, 0x49, 0x89, 0xc7, 0x4c, 0x8b, 0x24, 0x25, 0x00, 0x10, 0x40,
	0x00, 0x0f, 0xae, 0xe8, 0x0f, 0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09,
	0xd0, 0x49, 0x89, 0xc5, 0xb8, 0x01, 0x00, 0x00, 0x00, 0x8b, 0x3c, 0x25,
	0x14, 0x10, 0x40, 0x00, 0xbe, 0x20, 0x10, 0x40, 0x00, 0xba, 0x01, 0x00,
	0x00, 0x00, 0x0f, 0x05, 0x31, 0xc0, 0x8b, 0x3c, 0x25, 0x10, 0x10, 0x40,
	0x00, 0xbe, 0x20, 0x10, 0x40, 0x00, 0xba, 0x01, 0x00, 0x00, 0x00, 0x0f,
	0x05, 0x49, 0x89, 0xc6, 0x49, 0xff, 0xcc, 0x75, 0xcb, 0x0f, 0xae, 0xe8,
	0x0f, 0x31, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x4c, 0x29, 0xe8,
	0x48, 0x89, 0x04, 0x25, 0x08, 0x10, 0x40, 0x00, 0x0f, 0x0b,
};
const unsigned int kbench_pipe_prog_size = sizeof(kbench_pipe_prog);

static bool kb_pipe_roundtrip(unsigned long n)
{
	return kb_run_user_timed(kbench_pipe_prog, sizeof(kbench_pipe_prog), n);
}

/*
 * The programs of the rows below, assembled into the image's read-only
 * data and copied to the code page.  T0 and T1 read the counter around
 * the loop (%r12 counts down from 0x401000, the start is kept in %r13);
 * a program stores its ticks only when its last call succeeded.  The file
 * rows first make /kbench/d/f with 4 KiB in it (the 4 KiB come from the
 * zeroed area at 0x500000) and take it away again at label 9, where a
 * failed step goes too.
 */
__asm__(
	".pushsection .rodata, \"a\"\n"
	".macro KB_T0\n"
	"	mov 0x401000, %r12\n"
	"	lfence; rdtsc; shl $32, %rdx; or %rdx, %rax; mov %rax, %r13\n"
	".endm\n"
	".macro KB_T1\n"
	"	lfence; rdtsc; shl $32, %rdx; or %rdx, %rax; sub %r13, %rax\n"
	".endm\n"
	".macro KB_SYS nr\n"
	"	mov $\\nr, %eax; syscall\n"
	".endm\n"
	".macro KB_FILE_SETUP\n"
	"	mov $0x401200, %edi; mov $0700, %esi; KB_SYS 83\n"	/* mkdir */
	"	mov $0x401210, %edi; mov $0700, %esi; KB_SYS 83\n"
	"	mov $0x401220, %edi; mov $0x41, %esi; mov $0600, %edx; KB_SYS 2\n"
	"	test %rax, %rax; js 9f\n"				/* open(O_WRONLY|O_CREAT) */
	"	mov %rax, %rbx; mov %rax, %rdi; mov $0x500000, %esi; mov $4096, %edx; KB_SYS 1\n"
	"	mov %rax, %r15; mov %rbx, %rdi; KB_SYS 3\n"		/* write, close */
	"	cmp $4096, %r15; jne 9f\n"
	".endm\n"
	".macro KB_FILE_CLEANUP\n"
	"9:	mov $0x401220, %edi; KB_SYS 87\n"			/* unlink */
	"	mov $0x401210, %edi; KB_SYS 84\n"			/* rmdir */
	"	mov $0x401200, %edi; KB_SYS 84\n"
	"	ud2\n"
	".endm\n"

	/* clock_gettime(CLOCK_MONOTONIC, 0x401100) through the vDSO. */
	".globl kbench_vdso_prog, kbench_vdso_prog_end\n"
	"kbench_vdso_prog:\n"
	"	KB_T0\n"
	"1:	mov $1, %edi; mov $0x401100, %esi; call *0x401018; mov %rax, %r14\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	test %r14, %r14; jnz 2f; mov %rax, 0x401008\n"
	"2:	ud2\n"
	"kbench_vdso_prog_end:\n"

	/* open("/kbench/d/f", O_RDONLY) and close. */
	".globl kbench_open_prog, kbench_open_prog_end\n"
	"kbench_open_prog:\n"
	"	KB_FILE_SETUP\n"
	"	KB_T0\n"
	"1:	mov $0x401220, %edi; xor %esi, %esi; KB_SYS 2; mov %rax, %r14\n"
	"	mov %rax, %rdi; KB_SYS 3\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	test %r14, %r14; js 9f; mov %rax, 0x401008\n"
	"	KB_FILE_CLEANUP\n"
	"kbench_open_prog_end:\n"

	/* stat("/kbench/d/f", 0x401100). */
	".globl kbench_stat_prog, kbench_stat_prog_end\n"
	"kbench_stat_prog:\n"
	"	KB_FILE_SETUP\n"
	"	KB_T0\n"
	"1:	mov $0x401220, %edi; mov $0x401100, %esi; KB_SYS 4; mov %rax, %r14\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	test %r14, %r14; jnz 9f; mov %rax, 0x401008\n"
	"	KB_FILE_CLEANUP\n"
	"kbench_stat_prog_end:\n"

	/* pread64(fd, 0x500000, 4096, 0) of the file, opened once. */
	".globl kbench_read_prog, kbench_read_prog_end\n"
	"kbench_read_prog:\n"
	"	KB_FILE_SETUP\n"
	"	mov $0x401220, %edi; xor %esi, %esi; KB_SYS 2\n"
	"	test %rax, %rax; js 9f; mov %rax, %rbx\n"
	"	KB_T0\n"
	"1:	mov %rbx, %rdi; mov $0x500000, %esi; mov $4096, %edx; xor %r10d, %r10d\n"
	"	KB_SYS 17; mov %rax, %r14\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	mov %rax, %r15; mov %rbx, %rdi; KB_SYS 3\n"
	"	cmp $4096, %r14; jne 9f; mov %r15, 0x401008\n"
	"	KB_FILE_CLEANUP\n"
	"kbench_read_prog_end:\n"

	/* mmap of one private anonymous read-write page, never touched, and
	 * its munmap. */
	".globl kbench_mmap_prog, kbench_mmap_prog_end\n"
	"kbench_mmap_prog:\n"
	"	KB_T0\n"
	"1:	xor %edi, %edi; mov $4096, %esi; mov $3, %edx; mov $0x22, %r10d\n"
	"	mov $-1, %r8; xor %r9d, %r9d; KB_SYS 9; mov %rax, %r14\n"
	"	mov %rax, %rdi; mov $4096, %esi; KB_SYS 11\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	test %r14, %r14; js 2f; mov %rax, 0x401008\n"
	"2:	ud2\n"
	"kbench_mmap_prog_end:\n"

	/* TCP over loopback: a listener on 127.0.0.1:5901 (0x401100, with
	 * SO_REUSEADDR from the 1 at 0x401030), a client connected to it and
	 * the accepted socket; every socket gets 1 MiB buffers first so that
	 * a 64 KiB write never waits for the reader.  %rbx listener, %rbp
	 * client, %r15 the accepted socket; the sockets are closed at label 9,
	 * the client first. */
	".macro KB_TCP_SETUP\n"
	"	xor %ebp, %ebp; xor %r15d, %r15d\n"
	"	mov $2, %edi; mov $1, %esi; xor %edx, %edx; KB_SYS 41\n"
	"	test %rax, %rax; js 9f; mov %rax, %rbx\n"
	"	mov %rbx, %rdi; mov $1, %esi; mov $2, %edx; mov $0x401030, %r10d; mov $4, %r8d; KB_SYS 54\n"
	"	mov %rbx, %rdi; mov $1, %esi; mov $8, %edx; mov $0x401034, %r10d; mov $4, %r8d; KB_SYS 54\n"
	"	mov %rbx, %rdi; mov $0x401100, %esi; mov $16, %edx; KB_SYS 49\n"
	"	test %rax, %rax; jnz 9f\n"
	"	mov %rbx, %rdi; mov $1, %esi; KB_SYS 50\n"
	"	test %rax, %rax; jnz 9f\n"
	"	mov $2, %edi; mov $1, %esi; xor %edx, %edx; KB_SYS 41\n"
	"	test %rax, %rax; js 9f; mov %rax, %rbp\n"
	"	mov %rbp, %rdi; mov $1, %esi; mov $7, %edx; mov $0x401034, %r10d; mov $4, %r8d; KB_SYS 54\n"
	"	mov %rbp, %rdi; mov $1, %esi; mov $8, %edx; mov $0x401034, %r10d; mov $4, %r8d; KB_SYS 54\n"
	"	mov %rbp, %rdi; mov $0x401100, %esi; mov $16, %edx; KB_SYS 42\n"
	"	test %rax, %rax; jnz 9f\n"
	"	mov %rbx, %rdi; xor %esi, %esi; xor %edx, %edx; KB_SYS 43\n"
	"	test %rax, %rax; js 9f; mov %rax, %r15\n"
	"	mov %r15, %rdi; mov $1, %esi; mov $7, %edx; mov $0x401034, %r10d; mov $4, %r8d; KB_SYS 54\n"
	".endm\n"
	".macro KB_TCP_CLEANUP\n"
	"9:	test %rbp, %rbp; jz 8f; mov %rbp, %rdi; KB_SYS 3\n"
	"8:	test %r15, %r15; jz 7f; mov %r15, %rdi; KB_SYS 3\n"
	"7:	mov %rbx, %rdi; KB_SYS 3\n"
	"	ud2\n"
	".endm\n"

	/* One byte from the client to the accepted socket and back. */
	".globl kbench_tcp_rr_prog, kbench_tcp_rr_prog_end\n"
	"kbench_tcp_rr_prog:\n"
	"	KB_TCP_SETUP\n"
	"	KB_T0\n"
	"1:	mov %rbp, %rdi; mov $0x401020, %esi; mov $1, %edx; KB_SYS 1\n"
	"	mov %r15, %rdi; mov $0x401020, %esi; mov $1, %edx; KB_SYS 0\n"
	"	mov %r15, %rdi; mov $0x401020, %esi; mov $1, %edx; KB_SYS 1\n"
	"	mov %rbp, %rdi; mov $0x401020, %esi; mov $1, %edx; KB_SYS 0; mov %rax, %r14\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	cmp $1, %r14; jne 9f; mov %rax, 0x401008\n"
	"	KB_TCP_CLEANUP\n"
	"kbench_tcp_rr_prog_end:\n"

	/* 64 KiB written by the client from 0x500000 and read by the
	 * accepted socket into 0x510000 until all of it came. */
	".globl kbench_tcp_bulk_prog, kbench_tcp_bulk_prog_end\n"
	"kbench_tcp_bulk_prog:\n"
	"	KB_TCP_SETUP\n"
	"	KB_T0\n"
	"1:	mov %rbp, %rdi; mov $0x500000, %esi; mov $65536, %edx; KB_SYS 1\n"
	"	cmp $65536, %rax; jne 9f; mov $65536, %r9d\n"
	"2:	mov %r15, %rdi; mov $0x510000, %esi; mov %r9, %rdx; KB_SYS 0\n"
	"	test %rax, %rax; jle 9f; sub %rax, %r9; jnz 2b\n"
	"	dec %r12; jnz 1b\n"
	"	KB_T1\n"
	"	mov %rax, 0x401008\n"
	"	KB_TCP_CLEANUP\n"
	"kbench_tcp_bulk_prog_end:\n"
	".purgem KB_T0\n.purgem KB_T1\n.purgem KB_SYS\n"
	".purgem KB_FILE_SETUP\n.purgem KB_FILE_CLEANUP\n"
	".purgem KB_TCP_SETUP\n.purgem KB_TCP_CLEANUP\n"
	".popsection\n");

extern const u8 kbench_vdso_prog[], kbench_vdso_prog_end[];
extern const u8 kbench_open_prog[], kbench_open_prog_end[];
extern const u8 kbench_stat_prog[], kbench_stat_prog_end[];
extern const u8 kbench_read_prog[], kbench_read_prog_end[];
extern const u8 kbench_mmap_prog[], kbench_mmap_prog_end[];
extern const u8 kbench_tcp_rr_prog[], kbench_tcp_rr_prog_end[];
extern const u8 kbench_tcp_bulk_prog[], kbench_tcp_bulk_prog_end[];

#define KB_PROG(name) kbench_##name##_prog, (unsigned int)(kbench_##name##_prog_end - kbench_##name##_prog)

/* Maps the vDSO as exec would and leaves its clock_gettime for the program. */
static void kb_vdso_prepare(struct kst_user *u)
{
	struct mm_struct *mm = current->mm;
	long sym = vdso_sym(&vdso_image_64, "__vdso_clock_gettime");
	unsigned long fn;

	(void)u;
	mm->start_stack = KST_USER_DATA + KST_USER_PAGE;
	if (sym < 0 || arch_setup_additional_pages(nullptr, 0) || !mm->context.vdso)
		return;
	/* Left at 0 the call faults and the row fails. */
	fn = (unsigned long)mm->context.vdso + (unsigned long)sym;
	if (copy_to_user((void __user *)(KST_USER_DATA + offsetof(struct kb_user_data, vdso_clock_gettime)),
			 &fn, sizeof(fn)))
		return;
}

static bool kb_vdso_clock_gettime(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(vdso), n, 0, kb_vdso_prepare);
}

static bool kb_open_close(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(open), n, 2 * KST_USER_PAGE);
}

static bool kb_stat(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(stat), n, 2 * KST_USER_PAGE);
}

/*
 * The read row leaves out the copy to the user's buffer (under counting a
 * rep-prefixed copy counts once per iteration): before the program runs,
 * its task times n copies of 4 KiB to the same buffer, and the row is the
 * difference.
 */
static u64 kb_copy_ticks;

static void kb_read_prepare(struct kst_user *u)
{
	static u8 page[KST_USER_PAGE];
	unsigned long n = (unsigned long)u->arg;
	u64 t0 = kbench_clock();

	for (unsigned long i = 0; i < n; i++)
		if (copy_to_user((void __user *)KST_USER_STACK, page, sizeof(page)))
			break;
	kb_copy_ticks = kbench_clock() - t0;
}

static bool kb_read4k(unsigned long n)
{
	if (!kb_run_user_timed(KB_PROG(read), n, 2 * KST_USER_PAGE, kb_read_prepare))
		return false;
	kb_task_ticks = kb_task_ticks > kb_copy_ticks ? kb_task_ticks - kb_copy_ticks : 1;
	return true;
}

static bool kb_mmap_munmap(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(mmap), n);
}


/* The TCP rows talk over the loopback device of the initial namespace. */
static bool kb_tcp_setup(void)
{
	struct net_device *lo = init_net.loopback_dev;
	int err;

	rtnl_lock();
	err = dev_change_flags(lo, lo->flags | IFF_UP);
	rtnl_unlock();
	return err == 0;
}

/* The data page of the TCP programs: 127.0.0.1:5901, the option values. */
static void kb_tcp_prepare(struct kst_user *u)
{
	static const u8 addr[16] = { 2, 0, 0x17, 0x0d, 127, 0, 0, 1 };
	static const u32 opts[2] = { 1, 1u << 20 };

	(void)u;
	if (copy_to_user((void __user *)(KST_USER_DATA + 0x100), addr, sizeof(addr)) ||
	    copy_to_user((void __user *)(KST_USER_DATA + 0x30), opts, sizeof(opts)))
		return;
}

static bool kb_tcp_roundtrip(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(tcp_rr), n, 0, kb_tcp_prepare);
}

static bool kb_tcp_bulk(unsigned long n)
{
	return kb_run_user_timed(KB_PROG(tcp_bulk), n, 0x20000, kb_tcp_prepare);
}

static const struct kbench kbench_table[] = {
	{ "kmalloc(64)+kfree", KBENCH_INSN_PER_OP, 0, kb_kmalloc64 },
	{ "alloc_pages order 0+__free_pages", KBENCH_INSN_PER_OP, 0, kb_pages0 },
	{ "alloc_pages order 3+__free_pages", KBENCH_INSN_PER_OP, 0, kb_pages3, false,
	  kb_pages3_setup, kb_pages3_teardown },
	{ "vmalloc(16 KiB)+vfree", KBENCH_INSN_PER_OP, 0, kb_vmalloc16k },
	{ "snprintf of three fields", KBENCH_INSN_PER_OP, 0, kb_snprintf3 },
	{ "memcpy 4 KiB", KBENCH_BYTES_PER_INSN, KB_COPY_BYTES, kb_memcpy4k },
	{ "memset 4 KiB", KBENCH_BYTES_PER_INSN, KB_COPY_BYTES, kb_memset4k },
	{ "interrupt round trip", KBENCH_INSN_PER_OP, 0, kb_irq_roundtrip },
	{ "schedule() with nothing else to run", KBENCH_INSN_PER_OP, 0, kb_schedule_alone, true },
	{ "switch between two waking tasks", KBENCH_INSN_PER_OP, 0, kb_pingpong, true },
	{ "anonymous first-touch write fault", KBENCH_INSN_PER_OP, 0, kb_anon_fault, true },
	{ "  the same without the page clear", KBENCH_INSN_PER_OP, 0, kb_anon_fault_noclear, true },

	{ "system call round trip", KBENCH_INSN_PER_OP, 0, kb_syscall_roundtrip,
	  true },
	{ "clock_gettime(CLOCK_MONOTONIC) system call", KBENCH_INSN_PER_OP, 0, kb_clock_gettime,
	  true },
	{ "fork+exit+wait", KBENCH_INSN_PER_OP, 0, kb_fork_exit_wait, true },
	{ "pipe write+read round trip", KBENCH_INSN_PER_OP, 0, kb_pipe_roundtrip, true },
	{ "clock_gettime(CLOCK_MONOTONIC) vDSO", KBENCH_INSN_PER_OP, 0, kb_vdso_clock_gettime, true },
	{ "open+close of a/b/c on tmpfs", KBENCH_INSN_PER_OP, 0, kb_open_close, true },
	{ "stat of cached a/b/c", KBENCH_INSN_PER_OP, 0, kb_stat, true },
	{ "read 4 KiB page cache (no copy)", KBENCH_INSN_PER_OP, 0, kb_read4k, true },
	{ "mmap+munmap of an untouched page", KBENCH_INSN_PER_OP, 0, kb_mmap_munmap, true },
	{ "TCP loopback round trip", KBENCH_INSN_PER_OP, 0, kb_tcp_roundtrip, true, kb_tcp_setup },
	{ "TCP loopback bulk transfer", KBENCH_BYTES_PER_INSN, 65536, kb_tcp_bulk, true,
	  kb_tcp_setup },
};

/* ------------------------------------------------------------ the runner */

/* Counter ticks for n runs of one path, the smallest of the rounds; 0 if
 * the path failed. */
static u64 kbench_measure(bool (*run)(unsigned long n), unsigned long n, bool self_timed)
{
	u64 best = ~0ULL;

	if (!run(KBENCH_WARMUP))
		return 0;
	for (int r = 0; r < KBENCH_ROUNDS; r++) {
		u64 t0 = kbench_clock();
		bool ok = run(n);
		u64 t1 = kbench_clock();

		if (!ok)
			return 0;
		if (self_timed)
			t1 = t0 + kb_task_ticks;
		if (t1 - t0 < best)
			best = t1 - t0;
	}
	return best;
}

/*
 * The TSC becomes the clock source only after its frequency has been
 * refined over a second and the watchdog has checked it: until then the
 * clock is the HPET, which user mode cannot read, and the vDSO falls back
 * to the system call.  The table measures the system as it runs after
 * that, so a task sleeps until the clock is one the vDSO can read (five
 * seconds at most: a machine without one measures the fallback).  The
 * runner is the idle task, which cannot sleep itself.
 */
static volatile int kb_vclock_done;

static void kb_wait_vclock_task(void *arg)
{
	(void)arg;
	for (int i = 0; i < 500 && READ_ONCE(vsyscall_gtod_data.vclock_mode) == VCLOCK_NONE; i++)
		msleep(10);
	kb_vclock_done = 1;
}

static void kbench_wait_vclock(void)
{
	kb_vclock_done = 0;
	if (!kst_start_task(kb_wait_vclock_task, nullptr, "kbench"))
		return;
	/* Halted between ticks rather than spinning: a halted processor
	 * runs no instructions, and the wait is then quick under counting. */
	while (!kb_vclock_done) {
		kst_yield();
		local_irq_disable();
		if (!kb_vclock_done)
			arch_safe_halt();
		else
			local_irq_enable();
	}
}

void kbench_run(void)
{
	kbench_wait_vclock();

	u64 empty = kbench_measure(kb_empty, KBENCH_ITERS, false);

	printk(KERN_ERR "kbench: begin: guest instructions per operation, %lu iterations after %lu of warm-up\n",
	       KBENCH_ITERS, KBENCH_WARMUP);
	for (const struct kbench *b = kbench_table; b < kbench_table + ARRAY_SIZE(kbench_table); b++) {
		u64 total = 0;

		if (!b->setup || b->setup())
			total = kbench_measure(b->run, KBENCH_ITERS, b->self_timed);
		if (b->teardown)
			b->teardown();
		char value[32];
		const char *unit;

		if (!total) {
			printk(KERN_ERR "kbench: %-36s %10s\n", b->name, "failed");
			continue;
		}
		/* Rounded to the nearest whole instruction. */
		u64 insn = total > empty ? (total - empty + KBENCH_ITERS / 2) / KBENCH_ITERS : 0;

		if (b->unit == KBENCH_BYTES_PER_INSN) {
			u64 centi = insn ? (b->bytes * 100 + insn / 2) / insn : 0;

			snprintf(value, sizeof(value), "%lu.%02lu", (unsigned long)(centi / 100), (unsigned long)(centi % 100));
			unit = "bytes/insn";
		} else {
			snprintf(value, sizeof(value), "%lu", (unsigned long)insn);
			unit = "insn";
		}
		printk(KERN_ERR "kbench: %-36s %10s %s\n", b->name, value, unit);
	}
	printk(KERN_ERR "kbench: end\n");
}

KOVRA_END_DECLS
