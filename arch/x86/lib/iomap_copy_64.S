/*
 * __iowrite32_copy: copy 32-bit words to MMIO space.
 *
 * void __iowrite32_copy(void __iomem *to, const void *from, size_t count)
 * Each word is written as one 32-bit access, in ascending address order, as
 * devices that take data through a register window expect.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>

	.text

SYM_FUNC_START(__iowrite32_copy)
	movq	%rdx, %rcx
	rep movsl
	ret
SYM_FUNC_END(__iowrite32_copy)

	.section .note.GNU-stack, "", @progbits
