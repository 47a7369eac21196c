/* Symbols of the vDSO images, read from their dynamic symbol tables. */
#ifndef TESTS_KERNEL_KT_VDSO_H
#define TESTS_KERNEL_KT_VDSO_H

#include <kovra/types.h>

struct vdso_image;

KOVRA_BEGIN_DECLS
/* The value of a dynamic symbol of the image (64-bit or 32-bit class), or
 * -1 when it has none of that name. */
long vdso_sym(const struct vdso_image *image, const char *name);
KOVRA_END_DECLS

#endif
