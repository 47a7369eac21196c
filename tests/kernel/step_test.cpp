/* Self-tests of stepping a task in user mode: the trap flag the tracer
 * sets traps after every instruction and is taken back when stepping
 * stops, while one the program loads itself (POPF) stays; the branch-trap
 * flag; the instruction scan that decides whose TF it is, also through an
 * LDT code segment. */
#include <kovra/kernel.h>
#include <kovra/kdebug.h>
#include <kovra/kselftest.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <uapi/kovra/ldt.h>
#include <asm/desc.h>
#include <asm/hw_breakpoint.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/tls.h>
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

#define KSTEP_MAX_TRAPS 32

/* The single-step traps the stepped program took. */
struct kstep_trace {
	struct task_struct *task;
	bool rearm_block;	/* as a tracer resuming with block-step would */
	bool single_held;	/* TIF_SINGLESTEP held back until the first trap */
	int traps;
	unsigned long ip[KSTEP_MAX_TRAPS];
} kstep;

int kstep_debug(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;

	if (val != DIE_DEBUG || current != kstep.task || !user_mode(args->regs) ||
	    !(*(unsigned long *)args->err & DR_STEP))
		return NOTIFY_DONE;
	if (kstep.traps < KSTEP_MAX_TRAPS)
		kstep.ip[kstep.traps] = args->regs->ip;
	kstep.traps++;
	if (kstep.single_held) {
		set_tsk_thread_flag(current, TIF_SINGLESTEP);
		kstep.single_held = false;
	}
	/* The processor drops the branch-trap flag with every trap. */
	if (kstep.rearm_block)
		set_task_blockstep(current, true);
	/* The trap is the tracer's: a traced task's SIGTRAP would stop it
	 * for the tracer, which resumes it; untraced, it would kill it. */
	return NOTIFY_STOP;
}

struct notifier_block kstep_nb = { kstep_debug, nullptr, 0 };

unsigned long kstep_debugctl(void)
{
	unsigned long v;

	rdmsrl(MSR_IA32_DEBUGCTLMSR, v);
	return v;
}

/* A tracer steps user programs, whose address space is their own, never
 * borrowed: for the call, the runner's thread is no kernel thread. */
void kstep_enable(bool block)
{
	struct task_struct *me = current;

	task_clear_flags(me, PF_KTHREAD);
	if (block)
		user_enable_block_step(me);
	else
		user_enable_single_step(me);
	task_set_flags(me, PF_KTHREAD);
}

/* What the program ended with. */
struct kstep_end {
	bool tf_at_end, forced_at_end, single_at_end, block_at_end;
	bool tf_after, forced_after, single_after, block_after, btf_after;
	bool btf_armed;		/* the processor kept BTF when it was armed */
} kend;

void kstep_at_end(struct kst_user *u)
{
	struct task_struct *me = current;

	kend.tf_at_end = u->regs.flags & X86_EFLAGS_TF;
	kend.forced_at_end = test_tsk_thread_flag(me, TIF_FORCED_TF);
	kend.single_at_end = test_tsk_thread_flag(me, TIF_SINGLESTEP);
	kend.block_at_end = test_tsk_thread_flag(me, TIF_BLOCKSTEP);
	user_disable_single_step(me);
	kend.tf_after = current_pt_regs()->flags & X86_EFLAGS_TF;
	kend.forced_after = test_tsk_thread_flag(me, TIF_FORCED_TF);
	kend.single_after = test_tsk_thread_flag(me, TIF_SINGLESTEP);
	kend.block_after = test_tsk_thread_flag(me, TIF_BLOCKSTEP);
	kend.btf_after = kstep_debugctl() & DEBUGCTLMSR_BTF;
}

/* The flags word a program's POPF loads: TF and IF. */
#define KSTEP_POPF_SLOT	0x800
#define KSTEP_FLAGS_TF_IF (0x2UL | X86_EFLAGS_TF | X86_EFLAGS_IF)

struct kstep_run_cfg {
	bool block;
	bool popf_stack;	/* the stack holds TF|IF for a POPF */
};

void kstep_prepare(struct kst_user *u)
{
	const struct kstep_run_cfg *cfg = (const struct kstep_run_cfg *)u->arg;

	kstep.task = current;
	if (cfg->popf_stack)
		current_pt_regs()->sp = KST_USER_DATA + KSTEP_POPF_SLOT;
	kstep_enable(cfg->block);
	/* Leaving the system call stepped raises SIGTRAP, which a tracer
	 * would take and suppress on resuming; untraced, it would kill the
	 * program before its first instruction.  The flag comes back at the
	 * first trap, as it would have stayed under the tracer. */
	clear_tsk_thread_flag(current, TIF_SINGLESTEP);
	kstep.single_held = true;
	if (cfg->block) {
		kend.btf_armed = kstep_debugctl() & DEBUGCTLMSR_BTF;
		kstep.rearm_block = true;
	}
}

/* Runs code stepped from its first instruction; false if it did not end
 * at its UD2. */
bool kstep_run(const u8 *code, unsigned int len, const struct kstep_run_cfg *cfg)
{
	static u64 data[KST_USER_PAGE / 8];
	struct kst_user *u = (struct kst_user *)kzalloc(sizeof(*u), GFP_KERNEL);
	bool ok;

	if (!u)
		return false;
	memset(&kstep, 0, sizeof(kstep));
	memset(&kend, 0, sizeof(kend));
	data[KSTEP_POPF_SLOT / 8] = KSTEP_FLAGS_TF_IF;
	u->code = code;
	u->code_len = len;
	u->data = data;
	u->data_len = sizeof(data);
	u->prepare = kstep_prepare;
	u->at_end = kstep_at_end;
	u->arg = (void *)cfg;
	register_die_notifier(&kstep_nb);
	ok = kst_run_user(u);
	unregister_die_notifier(&kstep_nb);
	kfree(u);
	return ok;
}

} // namespace

KSELFTEST(step_traps_after_each_user_instruction_and_gives_back_only_its_tf)
{
	/* nop / mov $1, %eax / inc %eax / jmp .+2 / ud2 */
	static const u8 plain[] = { 0x90, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xff, 0xc0, 0xeb, 0x00,
				    0x0f, 0x0b };
	/* popfq (TF|IF from the stack) / nop / ud2 */
	static const u8 popf[] = { 0x9d, 0x90, 0x0f, 0x0b };
	/* pushfq / popfq / nop / ud2: the program puts back the tracer's TF */
	static const u8 pushpop[] = { 0x9c, 0x9d, 0x90, 0x0f, 0x0b };
	static const struct kstep_run_cfg single = { false, false }, popf_cfg = { false, true };
	static const struct {
		const char *name;
		const u8 *code;
		unsigned int len;
		const struct kstep_run_cfg *cfg;
		int traps;
		unsigned long ips[4];	/* offsets after each stepped instruction */
		bool tracer_tf;		/* stopping clears TF */
	} runs[] = {
		{ "plain", plain, sizeof(plain), &single, 4, { 1, 6, 8, 10 }, true },
		{ "popf", popf, sizeof(popf), &popf_cfg, 2, { 1, 2 }, false },
		{ "pushf popf", pushpop, sizeof(pushpop), &single, 3, { 1, 2, 3 }, true },
	};

	for (const auto &r : runs) {
		if (!kselftest_checkf(__kst_ctx, kstep_run(r.code, r.len, r.cfg), __FILE__, __LINE__,
				      "%s: did not end at its ud2", r.name))
			continue;
		kselftest_checkf(__kst_ctx, kstep.traps == r.traps, __FILE__, __LINE__,
				 "%s: %d traps, %d wanted", r.name, kstep.traps, r.traps);
		for (int i = 0; i < r.traps && i < kstep.traps; i++)
			kselftest_checkf(__kst_ctx, kstep.ip[i] == KST_USER_CODE + r.ips[i], __FILE__,
					 __LINE__, "%s: trap %d at %#lx", r.name, i, kstep.ip[i]);
		kselftest_checkf(__kst_ctx, kend.tf_at_end && kend.single_at_end, __FILE__, __LINE__,
				 "%s: not stepping at the end", r.name);
		kselftest_checkf(__kst_ctx, kend.forced_at_end == r.tracer_tf, __FILE__, __LINE__,
				 "%s: TF taken for the %s's", r.name,
				 kend.forced_at_end ? "tracer" : "program");
		kselftest_checkf(__kst_ctx, kend.tf_after == !r.tracer_tf, __FILE__, __LINE__,
				 "%s: TF %s after stepping stopped", r.name,
				 kend.tf_after ? "kept" : "cleared");
		KT_EXPECT(!kend.forced_after && !kend.single_after);
	}
}

KSELFTEST(step_block_step_arms_and_disarms_the_branch_trap)
{
	/* mov $3, %ecx / 1: dec %ecx / jnz 1b / nop / jmp .+2 / ud2 */
	static const u8 loop[] = { 0xb9, 0x03, 0x00, 0x00, 0x00, 0xff, 0xc9, 0x75, 0xfc,
				   0x90, 0xeb, 0x00, 0x0f, 0x0b };
	static const unsigned long branches[] = { 5, 5, 12 };
	static const unsigned long every[] = { 5, 7, 5, 7, 5, 7, 9, 10, 12 };
	static const struct kstep_run_cfg block = { true, false };

	if (!KT_EXPECT(kstep_run(loop, sizeof(loop), &block)))
		return;
	/* Where the processor keeps BTF, only taken branches trap (not the
	 * last jnz); where it does not, block-stepping is single-stepping. */
	const unsigned long *want = kend.btf_armed ? branches : every;
	int n = kend.btf_armed ? ARRAY_SIZE(branches) : ARRAY_SIZE(every);

	pr_info("step: block-step %s\n", kend.btf_armed ? "traps at branches" :
				"traps at every instruction: the processor ignores BTF");
	KT_EXPECT_EQ(kstep.traps, n);
	for (int i = 0; i < n && i < kstep.traps; i++)
		KT_EXPECT_EQ(kstep.ip[i], KST_USER_CODE + want[i]);
	KT_EXPECT(kend.block_at_end && kend.forced_at_end);
	KT_EXPECT(!kend.block_after && !kend.btf_after && !kend.tf_after);
}

namespace {

/* The scan cases: bytes at the IP, and who owns TF afterwards. */
struct kstep_scan_case {
	const char *name;
	u8 bytes[16];
	unsigned int len;
	bool compat;		/* 32-bit code segment */
	bool tf_before;		/* TF already in the flags */
	bool forced_before;	/* ... because the tracer put it there */
	bool forced;		/* the tracer owns TF after enabling */
};

const struct kstep_scan_case kscan_cases[] = {
	{ "nop", { 0x90 }, 1, false, false, false, true },
	{ "popf", { 0x9d }, 1, false, false, false, false },
	{ "iret", { 0xcf }, 1, false, false, false, false },
	{ "prefixed popf", { 0x66, 0xf3, 0x2e, 0x65, 0x9d }, 5, false, false, false, false },
	{ "rex popf", { 0x48, 0x9d }, 2, false, false, false, false },
	{ "dec eax, popf", { 0x48, 0x9d }, 2, true, false, false, true },
	{ "popf after 15 prefixes",
	  { 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
	    0x66, 0x9d }, 16, false, false, false, true },
	{ "program's TF", { 0x90 }, 1, false, true, false, false },
	{ "tracer's TF again", { 0x90 }, 1, false, true, true, true },
};

#define KSCAN_AT(i)	(0x100 + 0x20 * (i))
#define KSCAN_N		ARRAY_SIZE(kscan_cases)

struct kscan_result {
	bool forced, tf_on, tf_after, single_after;
} kscan[KSCAN_N];

/* Linear addresses through the local table, and a scan through it. */
enum { KLIN_NO_LDT, KLIN_GDT, KLIN_32, KLIN_16, KLIN_PAST, KLIN_N };
unsigned long klin[KLIN_N];
bool kscan_ldt_popf_forced;
int kscan_ldt_ret;

#define KSTEP_LDT_SEL(n) (((n) << 3) | 4 | 3)
#define KSTEP_16BIT_BASE 0x10000

void kscan_one(struct pt_regs *regs, unsigned long ip, unsigned long cs, bool tf, bool forced)
{
	struct task_struct *me = current;

	regs->ip = ip;
	regs->cs = cs;
	regs->flags = X86_EFLAGS_IF | (tf ? X86_EFLAGS_TF : 0);
	clear_tsk_thread_flag(me, TIF_SINGLESTEP);
	if (forced)
		set_tsk_thread_flag(me, TIF_FORCED_TF);
	else
		clear_tsk_thread_flag(me, TIF_FORCED_TF);
	kstep_enable(false);
}

void kscan_prepare(struct kst_user *u)
{
	struct pt_regs *regs = current_pt_regs();
	struct task_struct *me = current;
	struct pt_regs saved = *regs;

	for (unsigned int i = 0; i < KSCAN_N; i++) {
		const struct kstep_scan_case *c = &kscan_cases[i];

		kscan_one(regs, KST_USER_CODE + KSCAN_AT(i), c->compat ? __USER32_CS : __USER_CS,
			  c->tf_before, c->forced_before);
		kscan[i].forced = test_tsk_thread_flag(me, TIF_FORCED_TF);
		kscan[i].tf_on = regs->flags & X86_EFLAGS_TF;
		user_disable_single_step(me);
		kscan[i].tf_after = regs->flags & X86_EFLAGS_TF;
		kscan[i].single_after = test_tsk_thread_flag(me, TIF_SINGLESTEP);
	}

	regs->ip = 0x12345;
	regs->cs = KSTEP_LDT_SEL(0);
	klin[KLIN_NO_LDT] = convert_ip_to_linear(me, regs);
	/* Entry 0: 32-bit code at the code page; entry 1: 16-bit data. */
	kscan_ldt_ret = write_ldt((void __user *)KST_USER_DATA, sizeof(struct user_desc), 0) |
			write_ldt((void __user *)(KST_USER_DATA + 0x40), sizeof(struct user_desc), 0);
	regs->cs = __USER_CS;
	regs->ip = 0x7f0012345678UL;
	klin[KLIN_GDT] = convert_ip_to_linear(me, regs);
	regs->cs = KSTEP_LDT_SEL(0);
	regs->ip = 0x12345;
	klin[KLIN_32] = convert_ip_to_linear(me, regs);
	regs->cs = KSTEP_LDT_SEL(1);
	klin[KLIN_16] = convert_ip_to_linear(me, regs);
	regs->cs = KSTEP_LDT_SEL(2);
	klin[KLIN_PAST] = convert_ip_to_linear(me, regs);

	/* The POPF case read through the LDT segment's base. */
	kscan_one(regs, KSCAN_AT(1), KSTEP_LDT_SEL(0), false, false);
	kscan_ldt_popf_forced = test_tsk_thread_flag(me, TIF_FORCED_TF);
	user_disable_single_step(me);

	*regs = saved;
}

/* A user_desc as user space lays it out, flags byte at offset 12. */
struct kstep_desc {
	u32 entry_number, base_addr, limit;
	u8 flags, pad[3];
};
static_assert(sizeof(struct kstep_desc) == sizeof(struct user_desc));

} // namespace

KSELFTEST(step_scan_decides_whose_trap_flag_it_is)
{
	static u8 code[KST_USER_PAGE];
	static struct kstep_desc data[2 * 4];
	struct kst_user *u = (struct kst_user *)kzalloc(sizeof(*u), GFP_KERNEL);

	if (!KT_EXPECT(u))
		return;
	memset(code, 0x90, sizeof(code));
	code[0] = 0x0f;
	code[1] = 0x0b;
	for (unsigned int i = 0; i < KSCAN_N; i++)
		memcpy(code + KSCAN_AT(i), kscan_cases[i].bytes, kscan_cases[i].len);
	/* seg_32bit | contents code (0x4) | limit in pages; 16-bit data. */
	data[0] = { 0, (u32)KST_USER_CODE, 0xfffff, 0x1 | 0x4 | 0x10, {} };
	data[4] = { 1, KSTEP_16BIT_BASE, 0xffff, 0, {} };
	u->code = code;
	u->code_len = sizeof(code);
	u->data = data;
	u->data_len = sizeof(data);
	u->prepare = kscan_prepare;
	KT_EXPECT(kst_run_user(u));
	kfree(u);

	for (unsigned int i = 0; i < KSCAN_N; i++) {
		const struct kstep_scan_case *c = &kscan_cases[i];

		kselftest_checkf(__kst_ctx, kscan[i].forced == c->forced && kscan[i].tf_on, __FILE__,
				 __LINE__, "%s: TF %s, tracer's %d", c->name,
				 kscan[i].tf_on ? "set" : "clear", kscan[i].forced);
		/* Stopping takes back the tracer's TF only. */
		kselftest_checkf(__kst_ctx, kscan[i].tf_after == !c->forced && !kscan[i].single_after,
				 __FILE__, __LINE__, "%s: TF %s after stopping", c->name,
				 kscan[i].tf_after ? "kept" : "cleared");
	}
	KT_EXPECT_EQ(kscan_ldt_ret, 0);
	KT_EXPECT_EQ(klin[KLIN_NO_LDT], -1UL);
	KT_EXPECT_EQ(klin[KLIN_GDT], 0x7f0012345678UL);
	KT_EXPECT_EQ(klin[KLIN_32], KST_USER_CODE + 0x12345);
	KT_EXPECT_EQ(klin[KLIN_16], KSTEP_16BIT_BASE + 0x2345UL);
	KT_EXPECT_EQ(klin[KLIN_PAST], -1UL);
	KT_EXPECT(!kscan_ldt_popf_forced);
}

KOVRA_END_DECLS
