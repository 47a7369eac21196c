/* The vDSO images the kernel can map into a process. */
#ifndef ASM_X86_VDSO_H
#define ASM_X86_VDSO_H

#include <kovra/types.h>

/* How user-space time functions may read a clocksource directly. */
#define VCLOCK_NONE	0
#define VCLOCK_TSC	1

struct vdso_image;

KOVRA_BEGIN_DECLS
extern const struct vdso_image vdso_image_64;
extern const struct vdso_image vdso_image_x32;
extern const struct vdso_image vdso_image_32;
/* Maps the image at addr unless one is mapped already: its size, or a
 * negative error. */
long map_vdso_once(const struct vdso_image *image, unsigned long addr);
KOVRA_END_DECLS

#endif
