/* Self-tests of the legacy vsyscall page: the three entries called from user
 * mode through the emulation, the misuses that end in SIGSEGV, the gate
 * area, and the vvar page's time record following the timekeeper. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/timekeeper_internal.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/vgtod.h>
#include <asm/vsyscall.h>
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

/* mov %rsp, %rbx / mov $0xffffffffff600400, %rax / call *%rax / mov %rax, %r12 /
 * mov %rsp, %r13 / mov $0xffffffffff600000, %rax / mov $0x401000, %edi / xor %esi, %esi /
 * call *%rax / mov %rax, %r14 / mov $0xffffffffff600800, %rax / mov $0x401010, %edi /
 * mov $0x401014, %esi / call *%rax / mov %rax, %r15 / ud2 */
const u8 kst_prog_vsyscalls[] = {
	0x48, 0x89, 0xe3, 0x48, 0xc7, 0xc0, 0x00, 0x04, 0x60, 0xff, 0xff, 0xd0,
	0x49, 0x89, 0xc4, 0x49, 0x89, 0xe5, 0x48, 0xc7, 0xc0, 0x00, 0x00, 0x60,
	0xff, 0xbf, 0x00, 0x10, 0x40, 0x00, 0x31, 0xf6, 0xff, 0xd0, 0x49, 0x89,
	0xc6, 0x48, 0xc7, 0xc0, 0x00, 0x08, 0x60, 0xff, 0xbf, 0x10, 0x10, 0x40,
	0x00, 0xbe, 0x14, 0x10, 0x40, 0x00, 0xff, 0xd0, 0x49, 0x89, 0xc7, 0x0f,
	0x0b,
};

/* The stack the direct calls below pretend to have: the return address
 * sits at the top of the data page. */
#define KST_VS_SP	(KST_USER_DATA + KST_USER_PAGE - 64)
#define KST_VS_RET	0x400123UL

struct vs_case {
	const char *how;
	enum vsyscall_mode_t mode;
	unsigned long addr;
	unsigned long di, sp;
	bool handled;		/* what emulate_vsyscall answers */
	bool segv;		/* SIGSEGV queued */
	unsigned long bad_ptr;	/* the signal's address, when a pointer was bad */
};

const struct vs_case vs_cases[] = {
	{ "time", VSYSCALL_EMULATE, VSYSCALL_ADDR + 0x400, 0, KST_VS_SP, true, false, 0 },
	{ "inside an entry", VSYSCALL_EMULATE, VSYSCALL_ADDR + 8, 0, KST_VS_SP, true, true, 0 },
	{ "a fourth entry", VSYSCALL_EMULATE, VSYSCALL_ADDR + 0xc00, 0, KST_VS_SP, true, true, 0 },
	{ "bad stack", VSYSCALL_EMULATE, VSYSCALL_ADDR + 0x400, 0, 0x10, true, true, 0 },
	{ "kernel pointer", VSYSCALL_EMULATE, VSYSCALL_ADDR, 0xffff880000000000UL, KST_VS_SP,
	  true, true, 0xffff880000000000UL },
	{ "mode none", VSYSCALL_NONE, VSYSCALL_ADDR + 0x400, 0, KST_VS_SP, false, false, 0 },
};

void kst_vs_direct(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	enum vsyscall_mode_t saved = vsyscall_mode;
	mm_segment_t fs = get_fs();
	struct k_sigaction *segv = &current->sighand->action[SIGSEGV - 1];
	struct k_sigaction saved_segv = *segv;
	u64 ret = KST_VS_RET;

	/* A caught SIGSEGV stays queued for the checks instead of ending the
	 * process at once. */
	segv->sa.sa_handler = (__sighandler_t)KST_USER_CODE;

	/* The limit the program will run with: a kernel pointer must fail
	 * the check rather than be written. */
	set_fs(USER_DS);

	/* The return address the emulated RET pops. */
	KT_EXPECT(!copy_to_user((void __user *)KST_VS_SP, &ret, sizeof(ret)));
	for (const struct vs_case &c : vs_cases) {
		struct pt_regs regs = {};
		siginfo_t info = {};
		sigset_t mask;
		bool handled;
		int sig;

		regs.ip = c.addr;
		regs.sp = c.sp;
		regs.di = c.di;
		regs.cs = __USER_CS;
		vsyscall_mode = c.mode;
		handled = emulate_vsyscall(&regs, c.addr);
		vsyscall_mode = saved;

		kselftest_checkf(__kst_ctx, handled == c.handled, __FILE__, __LINE__,
				 "%s: handled %d", c.how, handled);
		sigfillset(&mask);
		sigdelset(&mask, SIGSEGV);
		sig = dequeue_signal(current, &mask, &info);
		kselftest_checkf(__kst_ctx, (sig == SIGSEGV) == c.segv, __FILE__, __LINE__,
				 "%s: signal %d", c.how, sig);
		if (c.bad_ptr)
			kselftest_checkf(__kst_ctx,
					 info.si_code == SEGV_MAPERR &&
						 (unsigned long)info.si_addr == c.bad_ptr,
					 __FILE__, __LINE__, "%s: code %x address %p", c.how,
					 info.si_code, info.si_addr);
		if (c.handled && !c.segv) {
			/* The call ran and the entry's RET was emulated. */
			kselftest_checkf(__kst_ctx,
					 regs.ip == KST_VS_RET && regs.sp == KST_VS_SP + 8 &&
						 (long)regs.ax >= (long)get_seconds() - 2,
					 __FILE__, __LINE__, "%s: ip %lx sp %lx ax %lx", c.how,
					 regs.ip, regs.sp, regs.ax);
		}
		flush_signals(current);
	}
	*segv = saved_segv;
	set_fs(fs);
}

} // namespace

KSELFTEST(vsyscall_entries_run_from_user_mode)
{
	static struct kst_user u;
	unsigned long before = get_seconds();
	struct timeval tv;
	u32 cpu, node;

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_vsyscalls;
	u.code_len = sizeof(kst_prog_vsyscalls);
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	/* time: the seconds in RAX, and the program went on after its call
	 * with its stack as before. */
	KT_EXPECT((unsigned long)u.regs.r12 >= before && u.regs.r12 <= get_seconds());
	KT_EXPECT_EQ(u.regs.r13, u.regs.bx);
	/* gettimeofday into the data page, no time zone. */
	KT_EXPECT_EQ(u.regs.r14, 0);
	memcpy(&tv, u.data_out, sizeof(tv));
	KT_EXPECT(tv.tv_sec >= (long)before && tv.tv_usec >= 0 && tv.tv_usec < 1000000);
	/* getcpu. */
	KT_EXPECT_EQ(u.regs.r15, 0);
	memcpy(&cpu, u.data_out + 0x10, 4);
	memcpy(&node, u.data_out + 0x14, 4);
	KT_EXPECT(cpu < (u32)nr_cpu_ids);
	KT_EXPECT_EQ(node, 0);
}

KSELFTEST(vsyscall_misuse_ends_in_sigsegv)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kst_vs_direct));
}

KSELFTEST(vsyscall_gate_area)
{
	struct mm_struct *mm = current->mm ? current->mm : &init_mm;
	unsigned short compat = mm->context.ia32_compat;

	KT_EXPECT(get_gate_vma(mm) == &gate_vma);
	KT_EXPECT(in_gate_area(mm, VSYSCALL_ADDR + 0xfff));
	KT_EXPECT(!in_gate_area(mm, VSYSCALL_ADDR + 0x1000));
	KT_EXPECT(!get_gate_vma(nullptr));
	KT_EXPECT(in_gate_area_no_mm(VSYSCALL_ADDR + 0x800));
	KT_EXPECT_STREQ(gate_vma.vm_ops->name(&gate_vma), "[vsyscall]");
	/* A 32-bit address space has none. */
	mm->context.ia32_compat = TIF_IA32;
	KT_EXPECT(!get_gate_vma(mm));
	mm->context.ia32_compat = compat;
}

KSELFTEST(vsyscall_time_record_follows_the_clocks)
{
	struct vsyscall_gtod_data *g = &vsyscall_gtod_data;
	struct timezone saved = sys_tz;
	struct timespec ts;
	u32 seq;

	getnstimeofday64(&ts);
	seq = READ_ONCE(g->seq);
	KT_EXPECT(!(seq & 1));
	KT_EXPECT((long)g->wall_time_coarse_sec >= ts.tv_sec - 1 &&
		  (long)g->wall_time_coarse_sec <= ts.tv_sec);
	KT_EXPECT(g->wall_time_coarse_nsec < NSEC_PER_SEC);
	KT_EXPECT(g->monotonic_time_coarse_nsec < NSEC_PER_SEC);
	KT_EXPECT((g->monotonic_time_snsec >> g->shift) < NSEC_PER_SEC);
	KT_EXPECT(vclocks_used & (1 << g->vclock_mode));

	/* A new time zone shows at once. */
	sys_tz.tz_minuteswest = -60;
	update_vsyscall_tz();
	KT_EXPECT_EQ(g->tz_minuteswest, -60);
	sys_tz = saved;
	update_vsyscall_tz();
	KT_EXPECT_EQ(g->tz_minuteswest, saved.tz_minuteswest);
}

KOVRA_END_DECLS
