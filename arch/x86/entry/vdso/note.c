/* The image's identification note: owner "Kovra", type 0, the release code
 * (major << 16 | minor << 8 | patch) as its description. */
#include "vdso.h"

__asm__(".pushsection .note.Kovra, \"a\", @note\n"
	".balign 4\n"
	".long 6\n"			/* owner size, with its NUL */
	".long 4\n"			/* description size */
	".long 0\n"			/* type */
	".asciz \"Kovra\"\n"
	".balign 4\n"
	".long " VDSO_STR(KOVRA_VDSO_RELEASE) "\n"
	".balign 4\n"
	".popsection\n");
