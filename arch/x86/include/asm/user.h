/* The 64-bit user area: the register block of a.out core dumps and of the
 * tracer's offset-addressed requests. */
#ifndef ASM_X86_USER_H
#define ASM_X86_USER_H

#include <kovra/types.h>
#include <stddef.h>

/* The general registers as a tracer reads them: the first 21 words are
 * the saved frame in its own order. */
struct user_regs_struct {
	unsigned long r15, r14, r13, r12, bp, bx, r11, r10, r9, r8;
	unsigned long ax, cx, dx, si, di, orig_ax, ip, cs, flags, sp, ss;
	unsigned long fs_base, gs_base, ds, es, fs, gs;
};

struct user {
	struct user_regs_struct regs;
	/* The FPU image, segment sizes and signal of a dump: filled by their
	 * owners. */
	u8 u_state[632];
	/* DR0-DR3, two unused words, DR6 and DR7 as the tracer sees them. */
	unsigned long u_debugreg[8];
	u8 u_tail[16];
};

static_assert(sizeof(struct user_regs_struct) == 216);
static_assert(offsetof(struct user_regs_struct, orig_ax) == 120);
static_assert(offsetof(struct user_regs_struct, ip) == 128);
static_assert(offsetof(struct user_regs_struct, fs_base) == 168);
static_assert(offsetof(struct user_regs_struct, gs) == 208);
static_assert(offsetof(struct user, u_debugreg) == 848);
static_assert(sizeof(struct user) == 928);

#endif
