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

/* The checks that can refuse the machine sit in .text, which the loader
 * places first and lowest: with too little RAM, the later segments of the
 * image are not there at all.  The loader's segments are flat. */
	.text
	.code32
ENTRY(pvh_start_xen)
	/* The counter at the entry, before anything else runs: start-up is
	 * measured from here (tools/bench reads it from the outside). */
	rdtsc
	movl	%eax, pa(pvh_entry_tsc)
	movl	%edx, pa(pvh_entry_tsc) + 4
	cli
	cld
	movl	%ebx, %esi			/* start information */

	/* Long mode: without it the switch below would fault with no word
	 * said.  Every processor QEMU offers has CPUID. */
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lno_long_mode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lno_long_mode

	/* The image, with its .bss, must lie in one usable RAM range of the
	 * loader's memory map: clearing .bss or the first allocations would
	 * otherwise write where no memory is (or over the firmware's
	 * tables).  Without a map there is nothing to check. */
	cmpl	$0x336ec578, (%esi)		/* start-information magic */
	jne	.Lram_ok
	cmpl	$1, 4(%esi)			/* version 1 has the map */
	jb	.Lram_ok
	cmpl	$0, 44(%esi)			/* map above 4 GiB: unreadable here */
	jne	.Lram_ok
	movl	40(%esi), %edi
	movl	48(%esi), %ecx
	testl	%edi, %edi
	jz	.Lram_ok
	testl	%ecx, %ecx
	jz	.Lram_ok
1:	cmpl	$1, 16(%edi)			/* usable RAM */
	jne	2f
	cmpl	$0, 4(%edi)			/* starts above 4 GiB */
	jne	2f
	movl	(%edi), %eax
	cmpl	$pa(_text), %eax
	ja	2f
	xorl	%edx, %edx
	addl	8(%edi), %eax			/* end = start + size, 64 bits */
	adcl	12(%edi), %edx
	jnz	.Lram_ok
	cmpl	$pa(_end), %eax
	jae	.Lram_ok
2:	addl	$24, %edi
	decl	%ecx
	jnz	1b
	movl	$pa(pvh_msg_no_ram), %esi
	jmp	pvh_fail
.Lno_long_mode:
	movl	$pa(pvh_msg_no_long_mode), %esi
	jmp	pvh_fail
.Lram_ok:
	movl	$pa(pvh_enter_long_mode), %eax
	jmp	*%eax
ENDPROC(pvh_start_xen)

/* Prints the text at %esi on the first serial port and halts for good:
 * the kernel cannot start here, and a reset would only repeat this. */
pvh_fail:
	movw	$0x3fd, %dx			/* line status */
1:	inb	%dx, %al
	testb	$0x20, %al			/* transmitter empty */
	jz	1b
	movb	(%esi), %al
	testb	%al, %al
	jz	2f
	movw	$0x3f8, %dx
	outb	%al, %dx
	incl	%esi
	jmp	pvh_fail
2:	cli
	hlt
	jmp	2b

	.data
	.balign	8
GLOBAL(pvh_entry_tsc)
	.quad	0

	.text
	.code32
pvh_msg_no_long_mode:
	.asciz	"\r\nKovra: this processor has no 64-bit mode; the kernel cannot start.\r\n"
pvh_msg_no_ram:
	.asciz	"\r\nKovra: usable RAM does not reach past the kernel image; the kernel cannot start.\r\n"

	.section .init.text, "ax"
	.code32
pvh_enter_long_mode:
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
