/*
 * Hardware breakpoints: the x86 encoding of a breakpoint event in DR0-DR3
 * and DR7, the four slots of each CPU, and the debug-exception notifier
 * that says which breakpoints fired.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hw_breakpoint.h>
#include <kovra/kdebug.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/perf_event.h>
#include <kovra/sched.h>
#include <asm/cpufeature.h>
#include <asm/hw_breakpoint.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/user.h>


KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(unsigned long, cpu_dr7);
EXPORT_SYMBOL(cpu_dr7);
static DEFINE_PER_CPU(unsigned long, cpu_debugreg[HBP_NUM_SLOTS]);
static DEFINE_PER_CPU(struct perf_event *, bp_per_reg[HBP_NUM_SLOTS]);

unsigned long encode_dr7(int drnum, unsigned int len, unsigned int type)
{
	unsigned long bp_info = (len | type) & 0xf;

	bp_info <<= (DR_CONTROL_SHIFT + drnum * DR_CONTROL_SIZE);
	bp_info |= (DR_GLOBAL_ENABLE << (drnum * DR_ENABLE_SIZE)) | DR_GLOBAL_SLOWDOWN;
	return bp_info;
}

int decode_dr7(unsigned long dr7, int bpnum, unsigned *len, unsigned *type)
{
	int bp_info = (int)(dr7 >> (DR_CONTROL_SHIFT + bpnum * DR_CONTROL_SIZE));

	*len = (bp_info & 0xc) | 0x40;
	*type = (bp_info & 0x3) | 0x80;
	return (int)((dr7 >> (bpnum * DR_ENABLE_SIZE)) & 0x3);
}

int arch_install_hw_breakpoint(struct perf_event *bp)
{
	struct arch_hw_breakpoint *info = counter_arch_bp(bp);
	unsigned long *dr7;
	int i;

	for (i = 0; i < HBP_NUM_SLOTS; i++) {
		struct perf_event **slot = this_cpu_ptr(&bp_per_reg[i]);

		if (!*slot) {
			*slot = bp;
			break;
		}
	}
	if (i == HBP_NUM_SLOTS) {
		WARN_ONCE(1, "Can't find any breakpoint slot");
		return -EBUSY;
	}
	set_debugreg(info->address, i);
	this_cpu_write(cpu_debugreg[i], info->address);
	dr7 = this_cpu_ptr(&cpu_dr7);
	*dr7 |= encode_dr7(i, info->len, info->type);
	set_debugreg(*dr7, 7);
	if (info->mask)
		set_dr_addr_mask(info->mask, i);
	return 0;
}

void arch_uninstall_hw_breakpoint(struct perf_event *bp)
{
	struct arch_hw_breakpoint *info = counter_arch_bp(bp);
	unsigned long *dr7;
	int i;

	for (i = 0; i < HBP_NUM_SLOTS; i++) {
		struct perf_event **slot = this_cpu_ptr(&bp_per_reg[i]);

		if (*slot == bp) {
			*slot = nullptr;
			break;
		}
	}
	if (WARN_ONCE(i == HBP_NUM_SLOTS, "Can't find any breakpoint slot"))
		return;
	dr7 = this_cpu_ptr(&cpu_dr7);
	/* The global-exact bit stays. */
	*dr7 &= ~(encode_dr7(i, info->len, info->type) & ~(unsigned long)DR_GLOBAL_SLOWDOWN);
	set_debugreg(*dr7, 7);
	if (info->mask)
		set_dr_addr_mask(0, i);
}

void hw_breakpoint_pmu_read(struct perf_event *bp) {}

int arch_check_bp_in_kernelspace(struct perf_event *bp)
{
	struct arch_hw_breakpoint *info = counter_arch_bp(bp);
	unsigned long va = info->address;
	unsigned int len = info->mask ? (unsigned int)info->mask + 1 : 1;

	switch (info->len) {
	case X86_BREAKPOINT_LEN_2:
		len = 2;
		break;
	case X86_BREAKPOINT_LEN_4:
		len = 4;
		break;
	case X86_BREAKPOINT_LEN_8:
		len = 8;
		break;
	}
	return (va >= TASK_SIZE_MAX) || ((va + len - 1) >= TASK_SIZE_MAX);
}

int arch_bp_generic_fields(int x86_len, int x86_type, int *gen_len, int *gen_type)
{
	switch (x86_type) {
	case X86_BREAKPOINT_EXECUTE:
		if (x86_len != X86_BREAKPOINT_LEN_X)
			return -EINVAL;
		*gen_type = HW_BREAKPOINT_X;
		*gen_len = sizeof(long);
		return 0;
	case X86_BREAKPOINT_WRITE:
		*gen_type = HW_BREAKPOINT_W;
		break;
	case X86_BREAKPOINT_RW:
		*gen_type = HW_BREAKPOINT_W | HW_BREAKPOINT_R;
		break;
	default:
		return -EINVAL;
	}
	switch (x86_len) {
	case X86_BREAKPOINT_LEN_1:
		*gen_len = HW_BREAKPOINT_LEN_1;
		break;
	case X86_BREAKPOINT_LEN_2:
		*gen_len = HW_BREAKPOINT_LEN_2;
		break;
	case X86_BREAKPOINT_LEN_4:
		*gen_len = HW_BREAKPOINT_LEN_4;
		break;
	case X86_BREAKPOINT_LEN_8:
		*gen_len = HW_BREAKPOINT_LEN_8;
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

static int arch_build_bp_info(struct perf_event *bp)
{
	struct arch_hw_breakpoint *info = counter_arch_bp(bp);

	info->address = bp->attr.bp_addr;
	switch (bp->attr.bp_type) {
	case HW_BREAKPOINT_W:
		info->type = X86_BREAKPOINT_WRITE;
		break;
	case HW_BREAKPOINT_W | HW_BREAKPOINT_R:
		info->type = X86_BREAKPOINT_RW;
		break;
	case HW_BREAKPOINT_X:
		/* Instructions are counted once, whatever their length. */
		if (info->address >= TASK_SIZE_MAX && within_kprobe_blacklist(info->address))
			return -EINVAL;
		info->type = X86_BREAKPOINT_EXECUTE;
		if (bp->attr.bp_len == sizeof(long)) {
			info->len = X86_BREAKPOINT_LEN_X;
			return 0;
		}
		return -EINVAL;
	default:
		return -EINVAL;
	}

	info->mask = 0;
	switch (bp->attr.bp_len) {
	case HW_BREAKPOINT_LEN_1:
		info->len = X86_BREAKPOINT_LEN_1;
		break;
	case HW_BREAKPOINT_LEN_2:
		info->len = X86_BREAKPOINT_LEN_2;
		break;
	case HW_BREAKPOINT_LEN_4:
		info->len = X86_BREAKPOINT_LEN_4;
		break;
	case HW_BREAKPOINT_LEN_8:
		info->len = X86_BREAKPOINT_LEN_8;
		break;
	default:
		/* An address range: a power of two the processor can mask. */
		if (bp->attr.bp_len & (bp->attr.bp_len - 1))
			return -EINVAL;
		if (bp->attr.bp_addr & (bp->attr.bp_len - 1))
			return -EINVAL;
		if (!boot_cpu_has(X86_FEATURE_BPEXT))
			return -EOPNOTSUPP;
		info->mask = bp->attr.bp_len - 1;
		info->len = X86_BREAKPOINT_LEN_1;
		break;
	}
	return 0;
}

int arch_validate_hwbkpt_settings(struct perf_event *bp)
{
	struct arch_hw_breakpoint *info = counter_arch_bp(bp);
	unsigned int align;
	int ret = arch_build_bp_info(bp);

	if (ret)
		return ret;
	switch (info->len) {
	case X86_BREAKPOINT_LEN_1:
		align = 0;
		if (info->mask)
			align = (unsigned int)info->mask;
		break;
	case X86_BREAKPOINT_LEN_2:
		align = 1;
		break;
	case X86_BREAKPOINT_LEN_4:
		align = 3;
		break;
	case X86_BREAKPOINT_LEN_8:
		align = 7;
		break;
	default:
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	if (info->address & align)
		return -EINVAL;
	return 0;
}

void hw_breakpoint_restore(void)
{
	set_debugreg(__this_cpu_read(cpu_debugreg[0]), 0);
	set_debugreg(__this_cpu_read(cpu_debugreg[1]), 1);
	set_debugreg(__this_cpu_read(cpu_debugreg[2]), 2);
	set_debugreg(__this_cpu_read(cpu_debugreg[3]), 3);
	set_debugreg(current_thread()->debugreg6, 6);
	set_debugreg(__this_cpu_read(cpu_dr7), 7);
}
EXPORT_SYMBOL_GPL(hw_breakpoint_restore);

/* The tracer's breakpoints go with the program they watched. */
void flush_ptrace_hw_breakpoint(struct task_struct *tsk)
{
	struct thread_struct *t = task_thread(tsk);

	for (int i = 0; i < HBP_NUM; i++) {
		unregister_hw_breakpoint(t->ptrace_bps[i]);
		t->ptrace_bps[i] = nullptr;
	}
	t->debugreg6 = 0;
	t->ptrace_dr7 = 0;
}

void aout_dump_debugregs(struct user *dump)
{
	struct thread_struct *t = current_thread();
	unsigned long dr7 = 0;

	for (int i = 0; i < HBP_NUM; i++) {
		struct perf_event *bp = t->ptrace_bps[i];

		if (bp && !bp->attr.disabled) {
			struct arch_hw_breakpoint *info = counter_arch_bp(bp);

			dump->u_debugreg[i] = bp->attr.bp_addr;
			dr7 |= encode_dr7(i, info->len, info->type);
		} else {
			dump->u_debugreg[i] = 0;
		}
	}
	dump->u_debugreg[4] = 0;
	dump->u_debugreg[5] = 0;
	dump->u_debugreg[6] = t->debugreg6;
	dump->u_debugreg[7] = dr7;
}
EXPORT_SYMBOL_GPL(aout_dump_debugregs);

/* The debug trap: report the breakpoints that fired; anything else (a
 * single-step, several causes, a user breakpoint that needs a signal)
 * goes on to the trap handler. */
static int hw_breakpoint_handler(struct die_args *args)
{
	unsigned long *dr6_p = (unsigned long *)args->err;
	unsigned long dr6 = *dr6_p, dr7;
	struct thread_struct *t = current_thread();
	int rc = NOTIFY_STOP;

	if (dr6 & DR_STEP)
		return NOTIFY_DONE;
	if (!(dr6 & DR_TRAP_BITS))
		return NOTIFY_DONE;

	get_debugreg(dr7, 7);
	set_debugreg(0UL, 7);
	t->debugreg6 &= ~(unsigned long)DR_TRAP_BITS;

	for (int i = 0; i < HBP_NUM_SLOTS; i++) {
		struct perf_event *bp;

		if (!(dr6 & (1UL << i)))
			continue;
		bp = __atomic_load_n(this_cpu_ptr(&bp_per_reg[i]), __ATOMIC_CONSUME);
		*dr6_p &= ~(1UL << i);
		/* Removed meanwhile, or switched lazily: nothing to report. */
		if (!bp)
			break;
		perf_bp_event(bp, args->regs);
		if (bp->hw.info.type == X86_BREAKPOINT_EXECUTE)
			args->regs->flags |= X86_EFLAGS_RF;
	}
	if ((t->debugreg6 & DR_TRAP_BITS) || (dr6 & ~(unsigned long)DR_TRAP_BITS))
		rc = NOTIFY_DONE;
	set_debugreg(dr7, 7);
	return rc;
}

int hw_breakpoint_exceptions_notify(struct notifier_block *unused, unsigned long val, void *data)
{
	if (val != DIE_DEBUG)
		return NOTIFY_DONE;
	return hw_breakpoint_handler((struct die_args *)data);
}

struct notifier_block hw_breakpoint_exceptions_nb = { hw_breakpoint_exceptions_notify, nullptr,
						       0x7fffffff };

KOVRA_END_DECLS
