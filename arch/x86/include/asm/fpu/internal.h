/* Per-task FPU state: saving, restoring, copying and dropping the image,
 * kernel use of the FPU, and the set-up of the system and of each CPU. */
#ifndef ASM_X86_FPU_INTERNAL_H
#define ASM_X86_FPU_INTERNAL_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/fpu/types.h>

struct cpuinfo_x86;
struct task_struct;

/* Reset values of MXCSR and of the x87 control word. */
#define MXCSR_DEFAULT		0x1f80
#define FPU_CWD_DEFAULT		0x37f
/* A zero mask from FXSAVE: every MXCSR bit but denormals-are-zero. */
#define MXCSR_DEFAULT_MASK	0xffbf

enum fpu_switch_mode {
	ENABLE = 0,
	DISABLE = 1,
};

KOVRA_BEGIN_DECLS
extern unsigned int fpu_kernel_xstate_size;
extern unsigned int fpu_user_xstate_size;
extern union fpregs_state init_fpstate;
extern unsigned int mxcsr_feature_mask;
extern enum fpu_switch_mode eagerfpu;
/* Bytes of a task record: everything up to the FPU image plus the image
 * the processor really uses. */
extern unsigned long arch_task_struct_size;

DECLARE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);
DECLARE_PER_CPU(bool, in_kernel_fpu);

/* Kernel code borrowing the FPU. */
void kernel_fpu_begin(void);
void kernel_fpu_end(void);
void __kernel_fpu_begin(void);
void __kernel_fpu_end(void);
bool irq_fpu_usable(void);
void kernel_fpu_disable(void);
void kernel_fpu_enable(void);
int irq_ts_save(void);
void irq_ts_restore(int ts_state);

void fpstate_init(union fpregs_state *state);
void fpu__activate_curr(struct fpu *fpu);
void fpu__activate_fpstate_read(struct fpu *fpu);
void fpu__activate_fpstate_write(struct fpu *fpu);
void fpu__current_fpstate_write_begin(void);
void fpu__current_fpstate_write_end(void);
void fpu__save(struct fpu *fpu);
void fpu__restore(struct fpu *fpu);
int fpu__copy(struct fpu *dst_fpu, struct fpu *src_fpu);
void fpu__drop(struct fpu *fpu);
void fpu__clear(struct fpu *fpu);
int fpu__exception_code(struct fpu *fpu, int trap_nr);

void fpu__init_system(struct cpuinfo_x86 *c);
void fpu__init_cpu(void);
void fpu__init_cpu_generic(void);
void fpu__init_cpu_ctx_switch(void);
u64 fpu__get_supported_xfeatures_mask(void);
void fpu__init_check_bugs(void);
/* The MXCSR bits user values may set, from the mask FXSAVE reported. */
unsigned int fpu__mxcsr_usable_mask(unsigned int reported);

/* The two halves of the switch from prev to next on cpu: the first saves
 * prev and decides whether next's registers must be loaded, the second
 * loads them. */
bool switch_fpu_prepare(struct fpu *old_fpu, struct fpu *new_fpu, int cpu);
void switch_fpu_finish(struct fpu *new_fpu, bool preload);

/* Raw image transfers between the registers and memory. */
void copy_fpregs_to_fpstate(struct fpu *fpu);
void copy_kernel_to_fpregs(union fpregs_state *fpstate);
void fpregs_activate(struct fpu *fpu);
void fpregs_deactivate(struct fpu *fpu);
KOVRA_END_DECLS

#endif
