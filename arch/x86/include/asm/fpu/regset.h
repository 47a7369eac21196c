/* The FPU register sets a debugger or core dump sees: the legacy i387
 * environment, the 512-byte FXSR image and the whole XSAVE area. */
#ifndef ASM_X86_FPU_REGSET_H
#define ASM_X86_FPU_REGSET_H

#include <kovra/types.h>
#include <kovra/regset.h>
#include <asm/fpu/types.h>

struct task_struct;
struct pt_regs;

/* The 32-bit i387 environment, as FSAVE lays it out. */
struct user_i387_ia32_struct {
	u32 cwd;
	u32 swd;
	u32 twd;
	u32 fip;
	u32 fcs;
	u32 foo;
	u32 fos;
	u32 st_space[20];
};
static_assert(sizeof(struct user_i387_ia32_struct) == 108);
static_assert(offsetof(struct user_i387_ia32_struct, st_space) == 28);

KOVRA_BEGIN_DECLS
user_regset_active_fn regset_fpregs_active, regset_xregset_fpregs_active;
user_regset_get_fn fpregs_get, xfpregs_get, xstateregs_get;
user_regset_set_fn fpregs_set, xfpregs_set, xstateregs_set;

int dump_fpu(struct pt_regs *regs, struct user_i387_ia32_struct *ufpu);
void convert_from_fxsr(struct user_i387_ia32_struct *env, struct task_struct *tsk);
void convert_to_fxsr(struct task_struct *tsk, const struct user_i387_ia32_struct *env);

/* Size and user-visible feature mask of the XSAVE register set; the
 * mask is also the first word of the software bytes handed out. */
void update_regset_xstate_info(unsigned int size, u64 xstate_mask);
KOVRA_END_DECLS

#endif
