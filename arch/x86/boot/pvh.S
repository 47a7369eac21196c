/* Boot layer: QEMU's PVH loader enters here in 32-bit protected mode with
 * paging off and EBX pointing at its start-information block.  We switch to
 * long mode on a 4 GiB identity map (plus the kernel-image mapping, so the
 * parameter-block builder can run at its linked address), build the boot
 * parameter block, and enter startup_64 at its physical address with RSI
 * pointing at the block, as a 64-bit boot loader would. */
#include <kovra/linkage.h>
#include <asm/page.h>

#define pa(x) ((x) - __START_KERNEL_map)

#define BOOT_CS64 0x08
#define BOOT_DS   0x10

	.section .init.text, "ax"
	.code32
ENTRY(pvh_start_xen)
	cli
	cld
	movl	%ebx, %esi			/* start information */

	lgdt	pa(pvh_gdt_descr)
	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	$pa(pvh_stack_end), %esp

	movl	%cr4, %eax
	orl	$0x20, %eax			/* PAE */
	movl	%eax, %cr4

	movl	$pa(pvh_pml4), %eax
	movl	%eax, %cr3

	movl	$0xc0000080, %ecx		/* EFER.LME */
	rdmsr
	btsl	$8, %eax
	wrmsr

	movl	%cr0, %eax
	orl	$0x80000001, %eax		/* paging, protection */
	movl	%eax, %cr0

	ljmp	$BOOT_CS64, $pa(1f)

	.code64
1:
	xorl	%eax, %eax
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%esi, %edi
	movabsq	$pvh_build_boot_params, %rax
	call	*%rax

	movq	$pa(pvh_boot_params), %rsi
	movq	$pa(startup_64), %rax
	jmp	*%rax
ENDPROC(pvh_start_xen)

	.section .init.data, "aw"
	.p2align 3
pvh_gdt:
	.quad	0
	.quad	0x00af9a000000ffff		/* 64-bit code */
	.quad	0x00cf92000000ffff		/* data */
pvh_gdt_end:
pvh_gdt_descr:
	.word	pvh_gdt_end - pvh_gdt - 1
	.long	pa(pvh_gdt)

	.section .init.data..page_aligned, "aw"
	.p2align 12
pvh_pml4:
	.quad	pa(pvh_pdpt_ident) + 0x03
	.fill	510, 8, 0
	.quad	pa(pvh_pdpt_high) + 0x03
pvh_pdpt_ident:
	.quad	pa(pvh_pd) + 0x0000 + 0x03
	.quad	pa(pvh_pd) + 0x1000 + 0x03
	.quad	pa(pvh_pd) + 0x2000 + 0x03
	.quad	pa(pvh_pd) + 0x3000 + 0x03
	.fill	508, 8, 0
pvh_pdpt_high:
	.fill	510, 8, 0
	.quad	pa(pvh_pd) + 0x03		/* 0xffffffff80000000: physical 0 */
	.quad	0
/* Identity map of the first 4 GiB in 2 MiB pages. */
pvh_pd:
	i = 0
	.rept	2048
	.quad	(i << 21) + 0x83
	i = i + 1
	.endr

	.p2align 12
pvh_stack:
	.fill	4096, 1, 0
pvh_stack_end:

/* The loader finds the 32-bit physical entry in this note. */
	.section .note.Xen, "a"
	.p2align 2
	.long	4				/* name size */
	.long	4				/* descriptor size */
	.long	18				/* physical 32-bit entry */
	.asciz	"Xen"
	.long	pa(pvh_start_xen)
