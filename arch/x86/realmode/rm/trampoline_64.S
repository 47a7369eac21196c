/* The real-mode blob: code that runs below 1 MiB before a processor has
 * any of the kernel's state.  It is position independent and laid out from
 * offset 0; every field that must know where the copy landed is listed in
 * real_mode_relocs, and init_real_mode patches them after copying.
 *
 * Layout (offsets within the blob, one page each):
 *   0x0000  header (real_mode_header)
 *   0x1000  code: processor start-up, 16 -> 32 -> 64-bit, and the
 *           wake-up and BIOS reboot entries
 *   0x2000  data: status word, trampoline header, GDT, stack
 *   0x3000  the trampoline's top-level page table
 */
#include <kovra/linkage.h>

#define TR_CS32		0x08
#define TR_CS64		0x10
#define TR_DS		0x18

/* A 32-bit field at the given blob offset that receives the copy's
 * physical address added. */
#define OFF(x)		((x) - rm_base)

	.section .init.data..page_aligned, "aw"
	.p2align 12
GLOBAL(real_mode_blob)
rm_base:

/* ---------------------------------------------------------------- header */
rm_header:
hdr_text_start:		.long	OFF(rm_text)
hdr_ro_end:		.long	OFF(rm_ro_end)
hdr_trampoline_start:	.long	OFF(trampoline_start)
hdr_trampoline_status:	.long	OFF(tr_status)
hdr_trampoline_header:	.long	OFF(tr_header)
hdr_trampoline_pgd:	.long	OFF(tr_pgd)
hdr_wakeup_start:	.long	OFF(wakeup_start)
hdr_wakeup_header:	.long	OFF(wakeup_header)
hdr_mrr_asm:		.long	OFF(machine_real_restart_asm)
hdr_mrr_seg:		.long	TR_CS32

/* ------------------------------------------------------------------ code */
	.p2align 12
rm_text:
	.code16
/* Entered by a STARTUP IPI in real mode, CS = this page's segment, IP 0. */
trampoline_start:
	cli
	wbinvd

	.byte	0xb8			/* movw $segment_of_copy, %ax */
rl_seg_ds:
	.word	0
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss

	movl	$0xa5a5a5a5, OFF(tr_status)
	movw	$OFF(rm_stack_end), %sp

	call	verify_cpu16
	testl	%eax, %eax
	jnz	no_longmode

	lidtl	OFF(tr_idt)
	lgdtl	OFF(tr_gdt_desc)

	movw	$1, %ax			/* protection on */
	lmsw	%ax

	.byte	0x66, 0xea		/* ljmpl $TR_CS32, $pm32 */
rl_lin_pm32:
	.long	OFF(pm32)
	.word	TR_CS32

no_longmode:
	hlt
	jmp	no_longmode

/* The processor checks of the 64-bit entry, in 16-bit code, plus the test
 * that CPUID exists at all.  EAX = 0 when the processor can run the
 * kernel. */
verify_cpu16:
	pushfl
	popl	%eax
	movl	%eax, %ebx
	xorl	$0x00200000, %eax	/* the ID flag must toggle */
	pushl	%eax
	popfl
	pushfl
	popl	%eax
	cmpl	%eax, %ebx
	je	.Lv16_fail

	xorl	%edi, %edi		/* edi: 1 for AMD */
	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lv16_fail
	cmpl	$0x68747541, %ebx	/* "Auth" */
	jnz	.Lv16_not_amd
	cmpl	$0x69746e65, %edx	/* "enti" */
	jnz	.Lv16_not_amd
	cmpl	$0x444d4163, %ecx	/* "cAMD" */
	jnz	.Lv16_not_amd
	movl	$1, %edi
	jmp	.Lv16_features
.Lv16_not_amd:
	cmpl	$0x756e6547, %ebx	/* "Genu" */
	jnz	.Lv16_features
	cmpl	$0x49656e69, %edx	/* "ineI" */
	jnz	.Lv16_features
	cmpl	$0x6c65746e, %ecx	/* "ntel" */
	jnz	.Lv16_features
	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	andl	$0x0ff00f00, %eax
	shrl	$8, %eax
	andl	$0x000f00f0, %ebx
	shrl	$4, %ebx
	cmpl	$6, %eax
	ja	.Lv16_xd
	jb	.Lv16_features
	cmpl	$0xd, %ebx
	jb	.Lv16_features
.Lv16_xd:
	movl	$0x1a0, %ecx
	rdmsr
	btrl	$2, %edx		/* bit 34: execute-disable disable */
	jnc	.Lv16_features
	wrmsr
.Lv16_features:
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	je	.Lv16_long
	orl	$0x06000000, %edx	/* only SSE/SSE2 can be mended, on AMD */
	cmpl	$0x07008161, %edx
	jne	.Lv16_fail
	testl	%edi, %edi
	jz	.Lv16_fail
	movl	$0xc0010015, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	jne	.Lv16_fail
.Lv16_long:
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lv16_fail
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lv16_fail
	xorl	%eax, %eax
	ret
.Lv16_fail:
	movl	$1, %eax
	ret

	.code32
pm32:
	movl	$TR_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs

	movl	$OFF(rm_stack_end), %esp
rl_lin_esp:
	movl	OFF(tr_cr4), %eax
rl_lin_cr4:
	movl	%eax, %cr4		/* PAE and what the boot processor uses */
	movl	$OFF(tr_pgd), %eax
rl_lin_pgd:
	movl	%eax, %cr3
	movl	OFF(tr_efer), %eax
rl_lin_efer_lo:
	movl	OFF(tr_efer) + 4, %edx
rl_lin_efer_hi:
	movl	$0xc0000080, %ecx
	wrmsr
	movl	$0x80010001, %eax	/* paging, write protect, protection */
	movl	%eax, %cr0

	.byte	0xea			/* ljmpl $TR_CS64, $pm64 */
rl_lin_pm64:
	.long	OFF(pm64)
	.word	TR_CS64

	.code64
pm64:
	jmpq	*tr_start(%rip)

/* The resume and BIOS reboot paths enter the blob here; neither is used by
 * this kernel yet, so a processor that arrives stops. */
	.code16
wakeup_start:
machine_real_restart_asm:
	cli
1:	hlt
	jmp	1b
rm_ro_end:

/* ------------------------------------------------------------------ data */
	.p2align 12
rm_data:
tr_status:	.long	0
	.p2align 3
tr_header:
tr_start:	.quad	0
tr_efer:	.quad	0
tr_cr4:		.long	0
	.p2align 3
wakeup_header:	.quad	0

	.p2align 3
tr_gdt:
	.quad	0
	.quad	0x00cf9b000000ffff	/* 0x08: flat 32-bit code */
	.quad	0x00af9b000000ffff	/* 0x10: 64-bit code */
	.quad	0x00cf93000000ffff	/* 0x18: flat data */
tr_gdt_desc:
	.word	0x1f
rl_lin_gdt:
	.long	OFF(tr_gdt)
	.p2align 2
tr_idt:
	.word	0
	.long	0

	.p2align 4
rm_stack:
	.fill	1024, 1, 0
rm_stack_end:

	.p2align 12
tr_pgd:
	.fill	512, 8, 0
GLOBAL(real_mode_blob_end)

/* ----------------------------------------------------------- relocations */
	.section .init.rodata, "a"
	.p2align 2
GLOBAL(real_mode_relocs)
	.long	1
rm_seg_relocs:
	.long	OFF(rl_seg_ds)
	.if (. - rm_seg_relocs) != 1 * 4
	.error "segment relocation count"
	.endif
	.long	17
rm_lin_relocs:
	.long	OFF(hdr_text_start)
	.long	OFF(hdr_ro_end)
	.long	OFF(hdr_trampoline_start)
	.long	OFF(hdr_trampoline_status)
	.long	OFF(hdr_trampoline_header)
	.long	OFF(hdr_trampoline_pgd)
	.long	OFF(hdr_wakeup_start)
	.long	OFF(hdr_wakeup_header)
	.long	OFF(hdr_mrr_asm)
	.long	OFF(rl_lin_pm32)
	.long	OFF(rl_lin_esp) - 4
	.long	OFF(rl_lin_cr4) - 4
	.long	OFF(rl_lin_pgd) - 4
	.long	OFF(rl_lin_efer_lo) - 4
	.long	OFF(rl_lin_efer_hi) - 4
	.long	OFF(rl_lin_pm64)
	.long	OFF(rl_lin_gdt)
	.if (. - rm_lin_relocs) != 17 * 4
	.error "linear relocation count"
	.endif
