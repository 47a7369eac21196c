/* The in-memory images of a task's floating-point and SIMD registers, in
 * the processor's own formats, and the per-task FPU context record. */
#ifndef ASM_X86_FPU_TYPES_H
#define ASM_X86_FPU_TYPES_H

#include <kovra/types.h>
#include <stddef.h>

/* The legacy FSAVE image. */
struct fregs_state {
	u32 cwd;
	u32 swd;
	u32 twd;
	u32 fip;
	u32 fcs;
	u32 foo;
	u32 fos;
	u32 st_space[20];
	u32 status;
};
static_assert(sizeof(struct fregs_state) == 112);

/* The 512-byte FXSAVE image. */
struct fxregs_state {
	u16 cwd;
	u16 swd;
	u16 twd;
	u16 fop;
	union {
		struct {
			u64 rip;
			u64 rdp;
		};
		struct {
			u32 fip;
			u32 fcs;
			u32 foo;
			u32 fos;
		};
	};
	u32 mxcsr;
	u32 mxcsr_mask;
	u32 st_space[32];
	u32 xmm_space[64];
	u32 padding[12];
	u32 sw_reserved[12];
} __aligned(16);
static_assert(sizeof(struct fxregs_state) == 512);
static_assert(offsetof(struct fxregs_state, mxcsr) == 24);
static_assert(offsetof(struct fxregs_state, mxcsr_mask) == 28);
static_assert(offsetof(struct fxregs_state, st_space) == 32);
static_assert(offsetof(struct fxregs_state, xmm_space) == 160);
static_assert(offsetof(struct fxregs_state, padding) == 416);
static_assert(offsetof(struct fxregs_state, sw_reserved) == 464);

/* The image of a software-emulated FPU: the FSAVE fields and the
 * emulator's own bookkeeping. */
struct swregs_state {
	u32 cwd;
	u32 swd;
	u32 twd;
	u32 fip;
	u32 fcs;
	u32 foo;
	u32 fos;
	u32 st_space[20];
	u8 ftop;
	u8 changed;
	u8 lookahead;
	u8 no_update;
	u8 rm;
	u8 alimit;
	void *info;
	u32 entry_eip;
};

/* State components of the XSAVE area. */
enum xfeature {
	XFEATURE_FP,
	XFEATURE_SSE,
	XFEATURE_YMM,
	XFEATURE_BNDREGS,
	XFEATURE_BNDCSR,
	XFEATURE_OPMASK,
	XFEATURE_ZMM_Hi256,
	XFEATURE_Hi16_ZMM,
	XFEATURE_PT_UNIMPLEMENTED_SO_FAR,
	XFEATURE_PKRU,
	XFEATURE_MAX,
};

#define XFEATURE_MASK_FP	(1ULL << XFEATURE_FP)
#define XFEATURE_MASK_SSE	(1ULL << XFEATURE_SSE)
#define XFEATURE_MASK_YMM	(1ULL << XFEATURE_YMM)
#define XFEATURE_MASK_BNDREGS	(1ULL << XFEATURE_BNDREGS)
#define XFEATURE_MASK_BNDCSR	(1ULL << XFEATURE_BNDCSR)
#define XFEATURE_MASK_OPMASK	(1ULL << XFEATURE_OPMASK)
#define XFEATURE_MASK_ZMM_Hi256	(1ULL << XFEATURE_ZMM_Hi256)
#define XFEATURE_MASK_Hi16_ZMM	(1ULL << XFEATURE_Hi16_ZMM)
#define XFEATURE_MASK_PT	(1ULL << XFEATURE_PT_UNIMPLEMENTED_SO_FAR)
#define XFEATURE_MASK_PKRU	(1ULL << XFEATURE_PKRU)
#define XFEATURE_MASK_FPSSE	(XFEATURE_MASK_FP | XFEATURE_MASK_SSE)
#define XFEATURE_MASK_SUPERVISOR XFEATURE_MASK_PT
/* Bit 63 of xcomp_bv: the image is in the compacted format. */
#define XCOMP_BV_COMPACTED_FORMAT (1ULL << 63)

struct xstate_header {
	u64 xfeatures;
	u64 xcomp_bv;
	u64 reserved[6];
} __attribute__((packed));
static_assert(sizeof(struct xstate_header) == 64);

struct xregs_state {
	struct fxregs_state i387;
	struct xstate_header header;
	u8 extended_state_area[0];
} __attribute__((packed, aligned(64)));
static_assert(offsetof(struct xregs_state, header) == 512);
static_assert(offsetof(struct xregs_state, extended_state_area) == 576);

/* The largest image the task record holds; the processor's real size is
 * fpu_kernel_xstate_size. */
#define FPU_STATE_BYTES 4096

union fpregs_state {
	struct fregs_state fsave;
	struct fxregs_state fxsave;
	struct swregs_state soft;
	struct xregs_state xsave;
	u8 __padding[FPU_STATE_BYTES];
};

struct fpu {
	unsigned int last_cpu;		/* CPU whose registers last held this context, -1 none */
	unsigned char fpstate_active;	/* the image exists and means something */
	unsigned char fpregs_active;	/* this CPU's registers hold the context */
	unsigned char counter;		/* consecutive switches that used the FPU */
	/* Must stay last: only fpu_kernel_xstate_size bytes of it are real. */
	union fpregs_state state __aligned(64);
};

#endif
