/* The XSAVE area: which state components the processor and the kernel
 * use, where each lives in the standard and compacted formats, and the
 * lookups into a task's image. */
#ifndef ASM_X86_FPU_XSTATE_H
#define ASM_X86_FPU_XSTATE_H

#include <kovra/types.h>
#include <asm/fpu/types.h>

struct task_struct;

/* Components the kernel supports: x87, SSE, AVX, both MPX states, the
 * three AVX-512 states and the protection-key rights. */
#define XFEATURE_MASK_SUPPORTED	0x2ffULL
/* States only ever switched eagerly: MPX and PKRU. */
#define XFEATURE_MASK_EAGER	0x218ULL

/* Words 464-511 of an image handed out: the user-visible XCR0 first. */
#define FX_SW_BYTES_WORDS	6

/* One CPUID leaf 0xD sub-leaf, as recorded or read. */
struct xstate_cpuid {
	u32 eax, ebx, ecx, edx;
};

/* What the layout computation needs of the processor. */
struct xstate_layout_src {
	/* Reads CPUID (0xD, sub). */
	void (*cpuid)(void *data, u32 sub, struct xstate_cpuid *out);
	void *data;
	bool xsaves;	/* the kernel keeps images in the compacted format */
};

KOVRA_BEGIN_DECLS
extern u64 xfeatures_mask;
extern int xstate_offsets[XFEATURE_MAX];
extern int xstate_sizes[XFEATURE_MAX];
extern int xstate_comp_offsets[64];
extern const char *const xfeature_names[XFEATURE_MAX + 1];
extern u64 xstate_fx_sw_bytes[FX_SW_BYTES_WORDS];

void fpu__init_system_xstate(void);
void fpu__init_cpu_xstate(void);
void fpu__resume_cpu(void);
void fpu__xstate_clear_all_cpu_caps(void);
int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name);
void *get_xsave_addr(struct xregs_state *xsave, int xstate_feature_mask);
const void *get_xsave_field_ptr(int xsave_state);
void *__raw_xsave_addr(struct xregs_state *xsave, int xstate_feature_mask);
void fpstate_sanitize_xstate(struct fpu *fpu);
int copyout_from_xsaves(unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf,
			struct xregs_state *xsave);
int copyin_to_xsaves(const void *kbuf, const void __user *ubuf, struct xregs_state *xsave);
bool using_compacted_format(void);
/* Sets the access and write rights of a protection key in the current
 * task's PKRU. */
int arch_set_user_pkey_access(struct task_struct *tsk, int pkey, unsigned long init_val);

/* Layout from CPUID: fills xstate_offsets, xstate_sizes and
 * xstate_comp_offsets for the components of xfeatures_mask. */
void setup_xstate_features(const struct xstate_layout_src *src);
void setup_xstate_comp(const struct xstate_layout_src *src);
/* Lays the components of xfeatures_mask out the way the processor does
 * and checks that they fill exactly expected bytes; false (reported, with
 * the CPUID leaves) on any inconsistency. */
bool xstate_layout_check(const struct xstate_layout_src *src, unsigned int expected);
KOVRA_END_DECLS

#endif
