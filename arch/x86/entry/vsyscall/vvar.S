/* The vvar page: a page of its own, mapped read-only below every vDSO, with
 * the time record at a fixed place in it. */
#include <kovra/linkage.h>
#include <asm/vgtod.h>

	.section .data..page_aligned, "aw"
	.balign 4096
GLOBAL(__vvar_page)
	.skip	VVAR_GTOD_OFFSET
GLOBAL(vsyscall_gtod_data)
	.skip	4096 - VVAR_GTOD_OFFSET
	.size	__vvar_page, 4096
