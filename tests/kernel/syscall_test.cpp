/* Self-tests of system-call entry, from user mode: the 64-bit SYSCALL
 * paths (fast, and slow for a task with entry work), the bounds and the
 * x32 switch, a call that needs the whole frame and returns by IRET, INT
 * 0x80 from 64-bit and 32-bit code, and the 32-bit fast entries with
 * their landing pad and a user stack that cannot be read. */
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/bitops.h>
#include <kovra/smp.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/syscall.h>
#include <asm/vdso.h>
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

/* 64-bit: movabs $0x1122334455667788, %rbx / mov $24, %eax / syscall / mov %rax, %r12 /
 * mov $548, %eax / syscall / mov %rax, %r13 / mov $0x40000018, %eax / syscall / mov %rax,
 * %r14 / movabs $0x100000018, %rax / syscall / mov %rax, %r15 / mov $158, %eax / mov
 * $0x1003, %edi / mov $0x401000, %esi / syscall / mov %rax, %rbp / mov $511, %eax /
 * syscall / after_last: / mov %rax, 0x401008 / ud2 */
const u8 kst_prog_64[] = {
	0x48, 0xbb, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xb8, 0x18,
	0x00, 0x00, 0x00, 0x0f, 0x05, 0x49, 0x89, 0xc4, 0xb8, 0x24, 0x02, 0x00,
	0x00, 0x0f, 0x05, 0x49, 0x89, 0xc5, 0xb8, 0x18, 0x00, 0x00, 0x40, 0x0f,
	0x05, 0x49, 0x89, 0xc6, 0x48, 0xb8, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00,
	0x00, 0x00, 0x0f, 0x05, 0x49, 0x89, 0xc7, 0xb8, 0x9e, 0x00, 0x00, 0x00,
	0xbf, 0x03, 0x10, 0x00, 0x00, 0xbe, 0x00, 0x10, 0x40, 0x00, 0x0f, 0x05,
	0x48, 0x89, 0xc5, 0xb8, 0xff, 0x01, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x89,
	0x04, 0x25, 0x08, 0x10, 0x40, 0x00, 0x0f, 0x0b,
};
#define KST_PROG_64_AFTER_LAST 82

/* 64-bit: mov $172, %eax / mov $3, %edi / syscall / mov %rax, %r12 / pushfq / pop %r13 /
 * mov $172, %eax / xor %edi, %edi / syscall / mov %rax, %r14 / pushfq / pop %r15 / mov
 * $173, %eax / xor %edi, %edi / xor %esi, %esi / xor %edx, %edx / syscall / mov %rax, %rbx
 * / mov $173, %eax / mov $0x3f8, %edi / mov $8, %esi / mov $1, %edx / syscall / mov %rax,
 * %rbp / ud2 */
const u8 kst_prog_iopl[] = {
	0xb8, 0xac, 0x00, 0x00, 0x00, 0xbf, 0x03, 0x00, 0x00, 0x00, 0x0f, 0x05,
	0x49, 0x89, 0xc4, 0x9c, 0x41, 0x5d, 0xb8, 0xac, 0x00, 0x00, 0x00, 0x31,
	0xff, 0x0f, 0x05, 0x49, 0x89, 0xc6, 0x9c, 0x41, 0x5f, 0xb8, 0xad, 0x00,
	0x00, 0x00, 0x31, 0xff, 0x31, 0xf6, 0x31, 0xd2, 0x0f, 0x05, 0x48, 0x89,
	0xc3, 0xb8, 0xad, 0x00, 0x00, 0x00, 0xbf, 0xf8, 0x03, 0x00, 0x00, 0xbe,
	0x08, 0x00, 0x00, 0x00, 0xba, 0x01, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x48,
	0x89, 0xc5, 0x0f, 0x0b,
};

/* 64-bit: mov $383, %eax / int $0x80 / mov %eax, %r12d / mov $-1, %eax / int $0x80 / mov
 * %eax, %r13d / mov $158, %eax / int $0x80 / mov %eax, %r14d / ud2 */
const u8 kst_prog_int80[] = {
	0xb8, 0x7f, 0x01, 0x00, 0x00, 0xcd, 0x80, 0x41, 0x89, 0xc4, 0xb8, 0xff,
	0xff, 0xff, 0xff, 0xcd, 0x80, 0x41, 0x89, 0xc5, 0xb8, 0x9e, 0x00, 0x00,
	0x00, 0xcd, 0x80, 0x41, 0x89, 0xc6, 0x0f, 0x0b,
};

/* 32-bit: mov $158, %eax / int $0x80 / mov %eax, %ebx / mov $383, %eax / int $0x80 / mov
 * %eax, %ecx / ud2 */
const u8 kst_prog_compat[] = {
	0xb8, 0x9e, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x89, 0xc3, 0xb8, 0x7f, 0x01,
	0x00, 0x00, 0xcd, 0x80, 0x89, 0xc1, 0x0f, 0x0b,
};

/* 32-bit: mov $0x401f00, %ebp / movl $0xabcdef01, 0x401f00 / mov $158, %eax / sysenter /
 * landing: / mov %eax, %ebx / mov %ebp, %ecx / ud2 */
const u8 kst_prog_sysenter[] = {
	0xbd, 0x00, 0x1f, 0x40, 0x00, 0xc7, 0x05, 0x00, 0x1f, 0x40, 0x00, 0x01,
	0xef, 0xcd, 0xab, 0xb8, 0x9e, 0x00, 0x00, 0x00, 0x0f, 0x34, 0x89, 0xc3,
	0x89, 0xe9, 0x0f, 0x0b,
};
#define KST_PROG_SYSENTER_LANDING 22

/* 32-bit: mov $0x401f00, %esp / movl $0xabcdef01, 0x401f00 / mov $158, %eax / syscall /
 * landing: / mov %eax, %ebx / mov %ebp, %ecx / mov %esp, %edx / ud2 */
const u8 kst_prog_syscall32[] = {
	0xbc, 0x00, 0x1f, 0x40, 0x00, 0xc7, 0x05, 0x00, 0x1f, 0x40, 0x00, 0x01,
	0xef, 0xcd, 0xab, 0xb8, 0x9e, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x89, 0xc3,
	0x89, 0xe9, 0x89, 0xe2, 0x0f, 0x0b,
};
#define KST_PROG_SYSCALL32_LANDING 22

/* 32-bit: mov $0x10, %esp / mov $158, %eax / syscall / landing: / mov %eax, %ebx / ud2 */
const u8 kst_prog_syscall32_efault[] = {
	0xbc, 0x10, 0x00, 0x00, 0x00, 0xb8, 0x9e, 0x00, 0x00, 0x00, 0x0f, 0x05,
	0x89, 0xc3, 0x0f, 0x0b,
};
#define KST_PROG_SYSCALL32_EFAULT_LANDING 12

void kst_set_trace(struct kst_user *u)
{
	set_tsk_thread_flag(current, TIF_SYSCALL_TRACE);
}

/* The x32 calls are reached by their number with or without bit 30. */
long kst_expect_x32(long when_on)
{
	return x32_enabled ? when_on : -ENOSYS;
}

} // namespace

KSELFTEST(syscall_64_bit_numbers_bounds_and_registers)
{
	/* The fast path, then the slow one (a task with entry work). */
	static const struct {
		const char *how;
		void (*prepare)(struct kst_user *u);
	} runs[] = { { "fast", nullptr }, { "traced", kst_set_trace } };
	static struct kst_user u;

	for (const auto &r : runs) {
		memset(&u, 0, sizeof(u));
		u.code = kst_prog_64;
		u.code_len = sizeof(kst_prog_64);
		u.prepare = r.prepare;
		if (!kselftest_checkf(__kst_ctx, kst_run_user(&u), __FILE__, __LINE__,
				      "%s: the program ran to its end (trap %d)", r.how, u.trapnr))
			continue;
		KT_EXPECT_EQ(u.regs.bx, 0x1122334455667788UL);	/* callee-saved kept */
		KT_EXPECT_EQ(u.regs.r12, 0);				/* sched_yield */
		KT_EXPECT_EQ(u.regs.r13, -ENOSYS);			/* 548: past the table */
		KT_EXPECT_EQ(u.regs.r14, kst_expect_x32(0));		/* x32 bit | 24 */
		/* Upper bits: never a call on their own, traced or not. */
		KT_EXPECT_EQ(u.regs.r15, kst_expect_x32(0));
		KT_EXPECT_EQ(u.regs.bp, 0);				/* arch_prctl(ARCH_GET_FS) */
		KT_EXPECT_EQ(*(long *)(u.data_out + 8), -ENOSYS);	/* 511: an empty slot */
		/* SYSCALL's own registers: the return address and the flags. */
		KT_EXPECT_EQ(u.regs.cx, KST_USER_CODE + KST_PROG_64_AFTER_LAST);
		KT_EXPECT(u.regs.r11 & X86_EFLAGS_IF);
	}
}

namespace {

struct {
	bool allowed[3];
	u32 max;
} kst_io_seen;

/* The ports granted are open in this CPU's TSS, their neighbours not;
 * the thread's bitmap then goes as it would at exit. */
void kst_io_at_end(struct kst_user *u)
{
	struct tss_struct *tss = &per_cpu(cpu_tss, smp_processor_id());
	static const unsigned int ports[] = { 0x3f7, 0x3f8, 0x400 };

	for (int i = 0; i < 3; i++)
		kst_io_seen.allowed[i] = !test_bit(ports[i], tss->io_bitmap);
	kst_io_seen.max = current_thread()->io_bitmap_max;
	exit_thread(current);
}

} // namespace

KSELFTEST(syscall_full_frame_call_returns_by_iret)
{
	static struct kst_user u;
	bool cap = capable(CAP_SYS_RAWIO);

	memset(&u, 0, sizeof(u));
	memset(&kst_io_seen, 0, sizeof(kst_io_seen));
	u.code = kst_prog_iopl;
	u.code_len = sizeof(kst_prog_iopl);
	u.at_end = kst_io_at_end;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	/* iopl(3): the level shows in the flags user mode sees at once. */
	KT_EXPECT_EQ(u.regs.r12, cap ? 0 : -EPERM);
	KT_EXPECT_EQ((u.regs.r13 >> 12) & 3, cap ? 3 : 0);
	/* Lowering always works. */
	KT_EXPECT_EQ(u.regs.r14, 0);
	KT_EXPECT_EQ((u.regs.r15 >> 12) & 3, 0);
	KT_EXPECT_EQ(u.regs.bx, -EINVAL);			/* ioperm(0, 0, 0) */
	KT_EXPECT_EQ(u.regs.bp, cap ? 0 : -EPERM);		/* ioperm(0x3f8, 8, 1) */
	if (cap) {
		KT_EXPECT(!kst_io_seen.allowed[0]);
		KT_EXPECT(kst_io_seen.allowed[1]);
		KT_EXPECT(!kst_io_seen.allowed[2]);
		/* Up to the 64-bit word holding port 0x3ff. */
		KT_EXPECT_EQ(kst_io_seen.max, 128);
	}
	/* The bitmap went with the task: the TSS denies every port again. */
	KT_EXPECT(test_bit(0x3f8, per_cpu(cpu_tss, smp_processor_id()).io_bitmap));
}

KSELFTEST(syscall_int80_bounds_from_64_bit_code)
{
	static struct kst_user u;

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_int80;
	u.code_len = sizeof(kst_prog_int80);
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ((u32)u.regs.r12, (u32)-ENOSYS);		/* 383 */
	KT_EXPECT_EQ((u32)u.regs.r13, (u32)-ENOSYS);		/* 0xffffffff */
	KT_EXPECT_EQ((u32)u.regs.r14, 0);			/* 158: sched_yield */
	/* The 32-bit call mark lasts only until the return to user mode. */
	KT_EXPECT(!(current_thread()->status & TS_COMPAT));
}

KSELFTEST(syscall_int80_from_32_bit_code)
{
	static struct kst_user u;

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_compat;
	u.code_len = sizeof(kst_prog_compat);
	u.compat = true;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ(u.regs.cs, 0x23);
	KT_EXPECT_EQ((u32)u.regs.bx, 0);
	KT_EXPECT_EQ((u32)u.regs.cx, (u32)-ENOSYS);
}

namespace {

void kst_landing_at(struct kst_user *u)
{
	/* The landing pad lies in the program, where the image's would be. */
	current->mm->context.vdso = (void __user *)(KST_USER_CODE + (unsigned long)u->arg -
						    vdso_image_32.sym_int80_landing_pad);
}

} // namespace

/* SYSENTER on Intel, SYSCALL on AMD: the 32-bit fast entry each offers. */
KSELFTEST(syscall_32_bit_fast_entry_returns_at_the_landing_pad)
{
	static struct kst_user u;
	bool intel = boot_cpu_data.x86_vendor == X86_VENDOR_INTEL;

	memset(&u, 0, sizeof(u));
	u.code = intel ? kst_prog_sysenter : kst_prog_syscall32;
	u.code_len = intel ? sizeof(kst_prog_sysenter) : sizeof(kst_prog_syscall32);
	u.arg = (void *)(unsigned long)(intel ? KST_PROG_SYSENTER_LANDING :
						 KST_PROG_SYSCALL32_LANDING);
	u.compat = true;
	u.prepare = kst_landing_at;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ((u32)u.regs.bx, 0);			/* sched_yield ran */
	/* The user's EBP came back from its stack. */
	KT_EXPECT_EQ((u32)u.regs.cx, 0xabcdef01u);
	/* The run ended at the UD2 after the landing pad. */
	KT_EXPECT_EQ(u.regs.ip, KST_USER_CODE + (unsigned long)u.arg + 4 + (intel ? 0 : 2));

	if (intel)
		return;
	/* An unreadable user stack: -EFAULT, and no call made. */
	memset(&u, 0, sizeof(u));
	u.code = kst_prog_syscall32_efault;
	u.code_len = sizeof(kst_prog_syscall32_efault);
	u.arg = (void *)(unsigned long)KST_PROG_SYSCALL32_EFAULT_LANDING;
	u.compat = true;
	u.prepare = kst_landing_at;
	if (KT_EXPECT(kst_run_user(&u)))
		KT_EXPECT_EQ((u32)u.regs.bx, (u32)-EFAULT);
}

KOVRA_END_DECLS
