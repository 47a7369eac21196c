/* The vDSO images the kernel can map into a process. */
#ifndef ASM_X86_VDSO_H
#define ASM_X86_VDSO_H

#include <kovra/types.h>

/* How user-space time functions may read a clocksource directly. */
#define VCLOCK_NONE	0
#define VCLOCK_TSC	1

/* One image the kernel can map: its bytes and where its symbols lie,
 * relative to the start of its text. */
struct vdso_image {
	const void *data;
	unsigned long size;
	unsigned long alt, alt_len;
	long sym_vvar_start;
	long sym_vvar_page;
	long sym_hpet_page;
	long sym_pvclock_page;
	long sym_VDSO32_NOTE_MASK;
	long sym___kernel_sigreturn;
	long sym___kernel_rt_sigreturn;
	long sym___kernel_vsyscall;
	long sym_int80_landing_pad;
};

KOVRA_BEGIN_DECLS
extern const struct vdso_image vdso_image_64;
extern const struct vdso_image vdso_image_x32;
extern const struct vdso_image vdso_image_32;
/* Maps the image at addr unless one is mapped already: its size, or a
 * negative error. */
long map_vdso_once(const struct vdso_image *image, unsigned long addr);
KOVRA_END_DECLS

#endif
