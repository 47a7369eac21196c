/* The registers of a performance sample: the sample's register indices
 * mapped to the saved frame, and the user registers of a sample taken in
 * the kernel. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/sched.h>
#include <uapi/kovra/perf_regs.h>
#include <asm/perf_regs.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

/* The segment registers other than CS and SS have no field in the frame. */
#define PERF_REG_X86_NOSUPPORT ((1ULL << PERF_REG_X86_DS) | (1ULL << PERF_REG_X86_ES) | \
				(1ULL << PERF_REG_X86_FS) | (1ULL << PERF_REG_X86_GS))

/* By sample index, in the order of the indices. */
static const int pt_regs_offset[PERF_REG_X86_64_MAX] = {
	(int)offsetof(struct pt_regs, ax),	/* AX */
	(int)offsetof(struct pt_regs, bx),	/* BX */
	(int)offsetof(struct pt_regs, cx),	/* CX */
	(int)offsetof(struct pt_regs, dx),	/* DX */
	(int)offsetof(struct pt_regs, si),	/* SI */
	(int)offsetof(struct pt_regs, di),	/* DI */
	(int)offsetof(struct pt_regs, bp),	/* BP */
	(int)offsetof(struct pt_regs, sp),	/* SP */
	(int)offsetof(struct pt_regs, ip),	/* IP */
	(int)offsetof(struct pt_regs, flags),	/* FLAGS */
	(int)offsetof(struct pt_regs, cs),	/* CS */
	(int)offsetof(struct pt_regs, ss),	/* SS */
	-1,	/* DS */
	-1,	/* ES */
	-1,	/* FS */
	-1,	/* GS */
	(int)offsetof(struct pt_regs, r8),	/* R8 */
	(int)offsetof(struct pt_regs, r9),	/* R9 */
	(int)offsetof(struct pt_regs, r10),	/* R10 */
	(int)offsetof(struct pt_regs, r11),	/* R11 */
	(int)offsetof(struct pt_regs, r12),	/* R12 */
	(int)offsetof(struct pt_regs, r13),	/* R13 */
	(int)offsetof(struct pt_regs, r14),	/* R14 */
	(int)offsetof(struct pt_regs, r15),	/* R15 */
};

static_assert(PERF_REG_X86_32_MAX == 16 && PERF_REG_X86_64_MAX == 24);

KOVRA_BEGIN_DECLS

u64 perf_reg_value(struct pt_regs *regs, int idx)
{
	if (WARN_ON_ONCE(idx < 0 || idx >= PERF_REG_X86_64_MAX))
		return 0;
	if (pt_regs_offset[idx] < 0)
		return 0;
	return *(unsigned long *)((char *)regs + pt_regs_offset[idx]);
}

int perf_reg_validate(u64 mask)
{
	if (!mask || (mask & PERF_REG_X86_NOSUPPORT) || (mask >> PERF_REG_X86_64_MAX))
		return -EINVAL;
	return 0;
}

u64 perf_reg_abi(struct task_struct *task)
{
	if (test_tsk_thread_flag(task, TIF_IA32))
		return PERF_SAMPLE_REGS_ABI_32;
	return PERF_SAMPLE_REGS_ABI_64;
}

void perf_get_regs_user(struct perf_regs *regs_user, struct pt_regs *regs,
			struct pt_regs *regs_user_copy)
{
	struct pt_regs *user_regs = task_pt_regs(current);

	/* The entry code pushes the frame from its top down: below r11 it
	 * holds nothing yet. */
	if (regs->sp > (unsigned long)&user_regs->r11 && regs->sp <= (unsigned long)(user_regs + 1)) {
		regs_user->abi = PERF_SAMPLE_REGS_ABI_NONE;
		regs_user->regs = nullptr;
		return;
	}

	regs_user_copy->ip = user_regs->ip;
	regs_user_copy->ax = user_regs->ax;
	regs_user_copy->cx = user_regs->cx;
	regs_user_copy->dx = user_regs->dx;
	regs_user_copy->si = user_regs->si;
	regs_user_copy->di = user_regs->di;
	regs_user_copy->r8 = user_regs->r8;
	regs_user_copy->r9 = user_regs->r9;
	regs_user_copy->r10 = user_regs->r10;
	regs_user_copy->r11 = user_regs->r11;
	regs_user_copy->orig_ax = user_regs->orig_ax;
	regs_user_copy->flags = user_regs->flags;
	regs_user_copy->sp = user_regs->sp;
	regs_user_copy->cs = user_regs->cs;
	regs_user_copy->ss = user_regs->ss;
	/* The fast system-call entry does not save these. */
	regs_user_copy->bx = -1UL;
	regs_user_copy->bp = -1UL;
	regs_user_copy->r12 = -1UL;
	regs_user_copy->r13 = -1UL;
	regs_user_copy->r14 = -1UL;
	regs_user_copy->r15 = -1UL;

	regs_user->abi = user_64bit_mode(user_regs) ? PERF_SAMPLE_REGS_ABI_64 :
						       PERF_SAMPLE_REGS_ABI_32;
	regs_user->regs = regs_user_copy;
}

KOVRA_END_DECLS
