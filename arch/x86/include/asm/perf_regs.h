/* The registers a performance sample records: a register by its sample
 * index, which sets of indices exist, and the user registers of the
 * current task when the sample interrupted the kernel. */
#ifndef ASM_X86_PERF_REGS_H
#define ASM_X86_PERF_REGS_H

#include <kovra/types.h>

struct pt_regs;
struct task_struct;

/* The user registers a sample carries and the ABI they were taken in. */
struct perf_regs {
	u64 abi;
	struct pt_regs *regs;
};

KOVRA_BEGIN_DECLS
u64 perf_reg_value(struct pt_regs *regs, int idx);
/* 0, or -EINVAL for an empty mask or one naming registers without a
 * saved field (DS-GS) or beyond R15. */
int perf_reg_validate(u64 mask);
u64 perf_reg_abi(struct task_struct *task);
/* Fills regs_user from the current task's user frame into
 * regs_user_copy, or reports no registers while that frame is still
 * being built (an NMI in the entry code). */
void perf_get_regs_user(struct perf_regs *regs_user, struct pt_regs *regs,
			struct pt_regs *regs_user_copy);
KOVRA_END_DECLS

#endif
