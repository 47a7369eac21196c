/* The FPU area of a signal frame: its size on the user stack, the save
 * into it on delivery and the restore from it on return. */
#ifndef ASM_X86_FPU_SIGNAL_H
#define ASM_X86_FPU_SIGNAL_H

#include <kovra/types.h>
#include <kovra/uaccess.h>
#include <asm/fpu/types.h>

#define FP_XSTATE_MAGIC1	0x46505853U
#define FP_XSTATE_MAGIC2	0x46505845U
#define FP_XSTATE_MAGIC2_SIZE	4
/* The i387 environment, the status word and the magic word in front of
 * a 32-bit frame's FXSR image. */
#define FSAVE_HEADER_SIZE	112

/* Words 464-511 of an FXSR/XSAVE image in a frame. */
struct _fpx_sw_bytes {
	u32 magic1;
	u32 extended_size;
	u64 xfeatures;
	u32 xstate_size;
	u32 padding[7];
};
static_assert(sizeof(struct _fpx_sw_bytes) == 48);
static_assert(offsetof(struct _fpx_sw_bytes, xstate_size) == 16);

struct _fpreg {
	u16 significand[4];
	u16 exponent;
};

/* The 32-bit frame's FPU area. */
struct _fpstate_32 {
	u32 cw;
	u32 sw;
	u32 tag;
	u32 ipoff;
	u32 cssel;
	u32 dataoff;
	u32 datasel;
	struct _fpreg _st[8];
	u16 status;
	u16 magic;
	u32 _fxsr_env[6];
	u32 mxcsr;
	u32 reserved;
	u32 _fxsr_st[32];
	u32 _xmm[32];
	u32 padding[44];
	struct _fpx_sw_bytes sw_reserved;
};
static_assert(offsetof(struct _fpstate_32, status) == 108);
static_assert(offsetof(struct _fpstate_32, magic) == 110);
static_assert(offsetof(struct _fpstate_32, _fxsr_env) == 112);
static_assert(sizeof(struct _fpstate_32) == 624);

KOVRA_BEGIN_DECLS
extern struct _fpx_sw_bytes fx_sw_reserved;
extern struct _fpx_sw_bytes fx_sw_reserved_ia32;

unsigned long fpu__alloc_mathframe(unsigned long sp, int ia32_frame, unsigned long *buf_fx,
				   unsigned long *size);
int copy_fpstate_to_sigframe(void __user *buf, void __user *buf_fx, int size);
int fpu__restore_sig(void __user *buf, int ia32_frame);
void fpu__init_prepare_fx_sw_frame(void);
KOVRA_END_DECLS

#endif
