/* Self-tests of the debug-register slots: the x86 encoding of breakpoint
 * requests and what it refuses, four slots per CPU and no fifth, DR7 as
 * the slots leave it, and the debug-trap notifier's verdicts. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/kdebug.h>
#include <kovra/kselftest.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/perf_event.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/hw_breakpoint.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/user.h>

KOVRA_BEGIN_DECLS

namespace {

/* Watched but never touched while a breakpoint is armed. */
u64 khb_targets[8] __aligned(64);

void khb_event(struct perf_event *bp, u32 type, unsigned long addr, u64 len)
{
	memset(bp, 0, sizeof(*bp));
	bp->attr.bp_type = type;
	bp->attr.bp_addr = addr;
	bp->attr.bp_len = len;
}

} // namespace

KSELFTEST(hw_breakpoint_requests_encoded_and_refused)
{
	const unsigned long base = (unsigned long)khb_targets;
	const bool bpext = boot_cpu_has(X86_FEATURE_BPEXT);
	static const struct {
		u32 type;
		unsigned long off;
		u64 len;
		int ret;
		u8 xlen, xtype;
	} cases[] = {
		{ HW_BREAKPOINT_W, 0, 1, 0, 0x40, 0x81 },
		{ HW_BREAKPOINT_RW, 8, 8, 0, 0x48, 0x83 },
		{ HW_BREAKPOINT_W, 4, 4, 0, 0x4c, 0x81 },
		{ HW_BREAKPOINT_W, 2, 4, -EINVAL, 0, 0 },	/* 4 bytes at ...2 */
		{ HW_BREAKPOINT_W, 2, 2, 0, 0x44, 0x81 },
		{ HW_BREAKPOINT_W, 0, 3, -EINVAL, 0, 0 },	/* not a power of two */
		{ HW_BREAKPOINT_X, 0, 4, -EINVAL, 0, 0 },	/* execute wants a word */
		{ HW_BREAKPOINT_X, 0, 8, 0, 0x40, 0x80 },
		{ HW_BREAKPOINT_R, 0, 1, -EINVAL, 0, 0 },	/* read alone: no such type */
		{ HW_BREAKPOINT_W, 8, 16, -EINVAL, 0, 0 },	/* range not aligned */
	};
	struct perf_event bp;

	for (const auto &c : cases) {
		khb_event(&bp, c.type, base + c.off, c.len);
		int ret = arch_validate_hwbkpt_settings(&bp);

		kselftest_checkf(__kst_ctx, ret == c.ret, __FILE__, __LINE__,
				 "type %u off %lu len %llu: %d != %d", c.type, c.off,
				 (unsigned long long)c.len, ret, c.ret);
		if (!ret && !c.ret) {
			KT_EXPECT_EQ(bp.hw.info.len, c.xlen);
			KT_EXPECT_EQ(bp.hw.info.type, c.xtype);
			KT_EXPECT_EQ(bp.hw.info.address, base + c.off);
		}
	}
	/* An aligned 16-byte range needs address masks. */
	khb_event(&bp, HW_BREAKPOINT_W, base, 16);
	KT_EXPECT_EQ(arch_validate_hwbkpt_settings(&bp), bpext ? 0 : -EOPNOTSUPP);

	static const struct {
		int xlen, xtype, ret, len, type;
	} back[] = {
		{ 0x40, 0x80, 0, 8, HW_BREAKPOINT_X },
		{ 0x44, 0x80, -EINVAL, 0, 0 },
		{ 0x4c, 0x81, 0, 4, HW_BREAKPOINT_W },
		{ 0x48, 0x83, 0, 8, HW_BREAKPOINT_RW },
		{ 0x40, 0x82, -EINVAL, 0, 0 },
		{ 0x41, 0x81, -EINVAL, 0, 0 },
	};
	for (const auto &b : back) {
		int len = 0, type = 0;

		KT_EXPECT_EQ(arch_bp_generic_fields(b.xlen, b.xtype, &len, &type), b.ret);
		if (!b.ret) {
			KT_EXPECT_EQ(len, b.len);
			KT_EXPECT_EQ(type, b.type);
		}
	}

	unsigned len, type;
	unsigned long dr7 = encode_dr7(2, 0x4c, 0x81);
	KT_EXPECT_EQ(dr7, 0x200UL | (0x2UL << 4) | (0xdUL << 24));
	KT_EXPECT_EQ(decode_dr7(dr7, 2, &len, &type), 2);
	KT_EXPECT_EQ(len, 0x4c);
	KT_EXPECT_EQ(type, 0x81);
	khb_event(&bp, HW_BREAKPOINT_W, 0x7ffffffff000UL - 2, 4);
	bp.hw.info.address = bp.attr.bp_addr;
	bp.hw.info.len = 0x4c;
	KT_EXPECT(arch_check_bp_in_kernelspace(&bp));
	bp.hw.info.address = 0x7ffffffff000UL - 4;
	KT_EXPECT(!arch_check_bp_in_kernelspace(&bp));
}

KSELFTEST(hw_breakpoint_four_slots_then_busy_and_the_trap_verdicts)
{
	static struct perf_event bps[5];
	unsigned long flags, dr7_hw, dr7_before = this_cpu_read(cpu_dr7);
	struct pt_regs regs;
	struct die_args args;
	unsigned long dr6;
	int ret;

	for (int i = 0; i < 5; i++) {
		khb_event(&bps[i], i == 4 ? HW_BREAKPOINT_X : HW_BREAKPOINT_W,
			  i == 4 ? (unsigned long)&khb_targets[7] : (unsigned long)&khb_targets[i], 8);
		KT_EXPECT_EQ(arch_validate_hwbkpt_settings(&bps[i]), 0);
	}
	KT_EXPECT_WARNING("arch/x86/kernel/hw_breakpoint");
	local_irq_save(flags);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(arch_install_hw_breakpoint(&bps[i]), 0);
	/* A fifth on one CPU: no slot. */
	ret = arch_install_hw_breakpoint(&bps[4]);
	get_debugreg(dr7_hw, 7);
	local_irq_restore(flags);
	KT_EXPECT_EQ(ret, -EBUSY);
	/* Bit 10 of the register always reads as one. */
	KT_EXPECT_EQ(dr7_hw & ~0x400UL, this_cpu_read(cpu_dr7));
	unsigned long want = 0;
	for (int i = 0; i < 4; i++)
		want |= encode_dr7(i, 0x48, 0x81);
	KT_EXPECT_EQ(this_cpu_read(cpu_dr7), want);

	/* Slot 1 fired alone: reported and consumed. */
	memset(&regs, 0, sizeof(regs));
	args = { &regs, "debug", 0, 1, 5 };
	dr6 = 0x2;
	args.err = (long)&dr6;
	KT_EXPECT_EQ(hw_breakpoint_exceptions_notify(nullptr, DIE_DEBUG, &args), NOTIFY_STOP);
	KT_EXPECT_EQ(dr6, 0);
	/* A single-step with it: all of it goes on to the trap handler. */
	dr6 = 0x4002;
	KT_EXPECT_EQ(hw_breakpoint_exceptions_notify(nullptr, DIE_DEBUG, &args), NOTIFY_DONE);
	KT_EXPECT_EQ(dr6, 0x4002);
	/* Another cause besides: the slot is handled, the trap goes on. */
	dr6 = 0x2002;
	KT_EXPECT_EQ(hw_breakpoint_exceptions_notify(nullptr, DIE_DEBUG, &args), NOTIFY_DONE);
	KT_EXPECT_EQ(dr6, 0x2000);
	/* Other die events are not its business. */
	dr6 = 0x2;
	KT_EXPECT_EQ(hw_breakpoint_exceptions_notify(nullptr, DIE_TRAP, &args), NOTIFY_DONE);

	/* Swap slot 3 for the execute breakpoint: its trap sets RF. */
	local_irq_save(flags);
	arch_uninstall_hw_breakpoint(&bps[3]);
	KT_EXPECT_EQ(arch_install_hw_breakpoint(&bps[4]), 0);
	local_irq_restore(flags);
	dr6 = 0x8;
	KT_EXPECT_EQ(hw_breakpoint_exceptions_notify(nullptr, DIE_DEBUG, &args), NOTIFY_STOP);
	KT_EXPECT(regs.flags & 0x10000);

	local_irq_save(flags);
	for (int i = 0; i < 5; i++)
		if (i != 3)
			arch_uninstall_hw_breakpoint(&bps[i]);
	get_debugreg(dr7_hw, 7);
	/* Only the global-exact bit stays. */
	KT_EXPECT_EQ(this_cpu_read(cpu_dr7), 0x200UL);
	this_cpu_write(cpu_dr7, dr7_before);
	set_debugreg(dr7_before, 7);
	local_irq_restore(flags);
	KT_EXPECT_EQ(dr7_hw & ~0x400UL, 0x200UL);
}

KSELFTEST(hw_breakpoint_core_dump_words_and_flush_of_the_tracers_slots)
{
	static struct perf_event bps[3];
	static struct user dump;
	struct thread_struct *t = current_thread();
	struct perf_event *saved_bps[HBP_NUM];
	const unsigned long saved_dr6 = t->debugreg6, saved_dr7 = t->ptrace_dr7;
	const unsigned long a = (unsigned long)&khb_targets[1], x = (unsigned long)&khb_targets[3];

	memcpy(saved_bps, t->ptrace_bps, sizeof(saved_bps));
	khb_event(&bps[0], HW_BREAKPOINT_W, a, 4);
	khb_event(&bps[1], HW_BREAKPOINT_W, (unsigned long)&khb_targets[2], 8);
	khb_event(&bps[2], HW_BREAKPOINT_X, x, 8);
	for (auto &bp : bps)
		KT_EXPECT_EQ(arch_validate_hwbkpt_settings(&bp), 0);
	/* Slot 1 empty, slot 2 created disabled. */
	bps[1].attr.disabled = 1;
	t->ptrace_bps[0] = &bps[0];
	t->ptrace_bps[1] = nullptr;
	t->ptrace_bps[2] = &bps[1];
	t->ptrace_bps[3] = &bps[2];
	t->debugreg6 = 0x4001;
	t->ptrace_dr7 = 0x1;
	memset(&dump, 0xa5, sizeof(dump));

	aout_dump_debugregs(&dump);
	const unsigned long want[8] = { a, 0, 0, x, 0, 0, 0x4001,
					encode_dr7(0, 0x4c, 0x81) | encode_dr7(3, 0x40, 0x80) };
	for (int i = 0; i < 8; i++)
		kselftest_checkf(__kst_ctx, dump.u_debugreg[i] == want[i], __FILE__, __LINE__,
				 "word %d: %#lx != %#lx", i, dump.u_debugreg[i], want[i]);
	/* Only the debug-register words are this code's. */
	KT_EXPECT_EQ(dump.regs.ip, 0xa5a5a5a5a5a5a5a5UL);
	KT_EXPECT_EQ(dump.u_tail[0], 0xa5);

	flush_ptrace_hw_breakpoint(current);
	for (int i = 0; i < HBP_NUM; i++)
		KT_EXPECT(!t->ptrace_bps[i]);
	KT_EXPECT_EQ(t->debugreg6, 0UL);
	KT_EXPECT_EQ(t->ptrace_dr7, 0UL);

	memcpy(t->ptrace_bps, saved_bps, sizeof(saved_bps));
	t->debugreg6 = saved_dr6;
	t->ptrace_dr7 = saved_dr7;
}

KOVRA_END_DECLS
