/* The vDSO images the kernel can map into a process. */
#ifndef ASM_X86_VDSO_H
#define ASM_X86_VDSO_H

#include <kovra/types.h>

struct kovra_binprm;

/* How user-space time functions may read a clocksource directly. */
#define VCLOCK_NONE	0
#define VCLOCK_TSC	1
#define VCLOCK_PVCLOCK	2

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

struct kovra_binprm;

KOVRA_BEGIN_DECLS
extern const struct vdso_image vdso_image_64;
extern const struct vdso_image vdso_image_x32;
extern const struct vdso_image vdso_image_32;
/* Maps the image at the hint addr unless the address space has a vDSO
 * already (-EEXIST): 0 or a negative error. */
long map_vdso_once(const struct vdso_image *image, unsigned long addr);
/* Patches an image for the boot processor; its size must be whole pages. */
void init_vdso_image(const struct vdso_image *image);
/* Called by the ELF loader once the new program's stack is set up: maps
 * the vDSO a program of this kind gets (64-bit; x32 or 32-bit), 0 when it
 * gets none, or a negative error. */
int arch_setup_additional_pages(struct kovra_binprm *bprm, int uses_interp);
int compat_arch_setup_additional_pages(struct kovra_binprm *bprm, int uses_interp);
/* vdso=: the 64-bit and x32 vDSO are mapped only when non-zero;
 * vdso32= and /proc/sys/abi/vsyscall32: the 32-bit one only when 1. */
extern int vdso64_enabled;
extern int vdso32_enabled;
KOVRA_END_DECLS

#endif
