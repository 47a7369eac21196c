/* First code of the image: the 64-bit entry of the boot processor, the
 * entry of secondary processors, the early exception stubs and the static
 * page tables the entry runs on. */
#include <kovra/linkage.h>
#include <asm/page.h>

#define __KERNEL_CS 0x10
#define __KERNEL_DS 0x18

/* Physical address of a kernel-image symbol at the link-time load address. */
#define pa(x) ((x) - __START_KERNEL_map)

#define PTE_TABLE_KERNEL 0x63   /* present, writable, accessed, dirty */
#define PTE_TABLE_USER   0x67   /* the same plus user */
#define PMD_IDENT_LARGE  0xe3   /* 2 MiB identity page */
#define PMD_KERNEL_LARGE 0x1e3  /* 2 MiB image page, global */

#define SIZEOF_PTREGS 168

	.section .head.text, "ax"
	.code64
ENTRY(startup_64)
	/* Runs at its physical address, on the loader's identity map: every
	 * reference below is RIP-relative until the jump to the high map. */
	leaq	(init_thread_union + THREAD_SIZE - 8)(%rip), %rsp
	call	verify_cpu

	/* delta = where we run - where we were linked to run */
	leaq	_text(%rip), %rbp
	subq	$pa(_text), %rbp

	testl	$(PMD_SIZE - 1), %ebp
	jnz	bad_address
	leaq	_text(%rip), %rax
	shrq	$__PHYSICAL_MASK_SHIFT, %rax
	jnz	bad_address

	/* Relocate the links of the fixed kernel tree. */
	addq	%rbp, early_level4_pgt + (L4_START_KERNEL * 8)(%rip)
	addq	%rbp, level3_kernel_pgt + (510 * 8)(%rip)
	addq	%rbp, level3_kernel_pgt + (511 * 8)(%rip)
	addq	%rbp, level2_fixmap_pgt + (506 * 8)(%rip)

	/* Identity map of the image in pool pages 0 and 1.  Both neighbouring
	 * entries of each level point at the same table, so an image that
	 * straddles a 1 GiB or 512 GiB boundary still fits in one pair. */
	leaq	_text(%rip), %rdi
	leaq	early_level4_pgt(%rip), %rbx

	movq	%rdi, %rax
	shrq	$PGDIR_SHIFT, %rax
	leaq	(4096 + PTE_TABLE_KERNEL)(%rbx), %rdx
	movq	%rdx, 0(%rbx, %rax, 8)
	movq	%rdx, 8(%rbx, %rax, 8)

	addq	$4096, %rdx
	movq	%rdi, %rax
	shrq	$PUD_SHIFT, %rax
	andl	$511, %eax
	movq	%rdx, 4096(%rbx, %rax, 8)
	incl	%eax
	andl	$511, %eax
	movq	%rdx, 4096(%rbx, %rax, 8)

	addq	$8192, %rbx
	movq	%rdi, %rax
	shrq	$PMD_SHIFT, %rdi
	andq	$PMD_MASK, %rax
	orq	$PMD_IDENT_LARGE, %rax
	leaq	(_end - 1)(%rip), %rcx
	shrq	$PMD_SHIFT, %rcx
	subq	%rdi, %rcx
	incl	%ecx
1:
	andq	$511, %rdi
	movq	%rax, 0(%rbx, %rdi, 8)
	incq	%rdi
	addq	$PMD_SIZE, %rax
	decl	%ecx
	jnz	1b

	/* Move the 1 GiB image mapping to where the image really is. */
	leaq	level2_kernel_pgt(%rip), %rdi
	leaq	4096(%rdi), %r8
2:	testb	$1, 0(%rdi)
	jz	3f
	addq	%rbp, 0(%rdi)
3:	addq	$8, %rdi
	cmp	%r8, %rdi
	jne	2b

	addq	%rbp, phys_base(%rip)

	movq	$(pa(early_level4_pgt)), %rax
	jmp	1f
ENDPROC(startup_64)

ENTRY(secondary_startup_64)
	call	verify_cpu
	movq	$(pa(init_level4_pgt)), %rax
1:
	/* Shared tail: CR4, CR3, then continue in the image mapping. */
	movl	$0xa0, %ecx
	movq	%rcx, %cr4

	addq	phys_base(%rip), %rax
	movq	%rax, %cr3

	movq	$1f, %rax
	jmp	*%rax
1:
	/* System calls on; no-execute when the processor has it. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi

	movl	$0xc0000080, %ecx
	rdmsr
	btsl	$0, %eax
	btl	$20, %edi
	jnc	1f
	btsl	$11, %eax
	btsq	$63, early_pmd_flags(%rip)
1:	wrmsr

	movl	$0x80050033, %eax
	movq	%rax, %cr0

	movq	initial_stack(%rip), %rsp
	pushq	$0
	popfq

	lgdt	early_gdt_descr(%rip)
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs

	movl	$0xc0000101, %ecx
	movl	initial_gs(%rip), %eax
	movl	initial_gs + 4(%rip), %edx
	wrmsr

	movq	%rsi, %rdi
	/* A zero return address ends every stack walk here. */
	pushq	$0
	movq	initial_code(%rip), %rax
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
ENDPROC(secondary_startup_64)

/* Restart of processor 0 after it was taken offline. */
ENTRY(start_cpu0)
	movq	initial_stack(%rip), %rsp
	pushq	$0
	movq	initial_code(%rip), %rax
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
ENDPROC(start_cpu0)

bad_address:
	jmp	bad_address

/* verify_cpu: EAX = 0 when the processor can run this kernel, 1 otherwise.
 * Side effects the entry relies on: execute-disable is not disabled on
 * Intel, and SSE is enabled on AMD processors that had it turned off. */
ENTRY(verify_cpu)
	pushfq
	pushq	$0
	popfq
	pushq	%rbx
	pushq	%rcx
	pushq	%rdx
	pushq	%rsi
	pushq	%rdi

	xorl	%edi, %edi		/* edi: 1 for AMD */
	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lverify_fail

	cmpl	$0x68747541, %ebx	/* "Auth" */
	jnz	.Lnot_amd
	cmpl	$0x69746e65, %edx	/* "enti" */
	jnz	.Lnot_amd
	cmpl	$0x444d4163, %ecx	/* "cAMD" */
	jnz	.Lnot_amd
	movl	$1, %edi
	jmp	.Lcheck_features
.Lnot_amd:
	cmpl	$0x756e6547, %ebx	/* "Genu" */
	jnz	.Lcheck_features
	cmpl	$0x49656e69, %edx	/* "ineI" */
	jnz	.Lcheck_features
	cmpl	$0x6c65746e, %ecx	/* "ntel" */
	jnz	.Lcheck_features
	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	andl	$0x0ff00f00, %eax
	shrl	$8, %eax
	andl	$0x000f00f0, %ebx
	shrl	$4, %ebx
	cmpl	$6, %eax
	ja	.Lxd_check
	jb	.Lcheck_features
	cmpl	$0xd, %ebx
	jb	.Lcheck_features
.Lxd_check:
	movl	$0x1a0, %ecx
	rdmsr
	btrl	$2, %edx		/* bit 34: execute-disable disable */
	jnc	.Lcheck_features
	wrmsr

.Lcheck_features:
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	je	.Lcheck_long
	/* Only SSE/SSE2 missing can be mended, and only on AMD. */
	orl	$0x06000000, %edx
	cmpl	$0x07008161, %edx
	jne	.Lverify_fail
	testl	%edi, %edi
	jz	.Lverify_fail
	movl	$0xc0010015, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	jne	.Lverify_fail

.Lcheck_long:
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_fail
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lverify_fail

	xorl	%eax, %eax
	jmp	.Lverify_out
.Lverify_fail:
	movl	$1, %eax
.Lverify_out:
	popq	%rdi
	popq	%rsi
	popq	%rdx
	popq	%rcx
	popq	%rbx
	popfq
	ret
ENDPROC(verify_cpu)

/* Early exception stubs: exactly 9 bytes each, vectors 0-31. */
	.section .init.text, "ax"
	.p2align 4
GLOBAL(early_idt_handler_array)
	i = 0
	.rept 32
	.if ((0x27d00 >> i) & 1) == 0
	pushq	$0			/* dummy error code */
	.endif
	pushq	$i			/* 72(%rsp): vector */
	jmp	early_idt_handler_common
	i = i + 1
	.fill early_idt_handler_array + i * 9 - ., 1, 0xcc
	.endr

early_idt_handler_common:
	cld
	incl	early_recursion_flag(%rip)

	/* The vector sits in the pt_regs->di slot; the error code in orig_ax. */
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsi, %rbx		/* vector, kept across the calls below */
	cmpq	$14, %rsi
	jnz	10f
	movq	%cr2, %rdi
	call	early_make_pgtable
	testl	%eax, %eax
	jz	20f
10:
	movq	%rsp, %rdi
	movl	%ebx, %esi
	call	early_fixup_exception
20:
	decl	early_recursion_flag(%rip)
	jmp	restore_regs_and_iret
ENDPROC(early_idt_handler_common)

	.data
	.globl	early_recursion_flag
early_recursion_flag:
	.long	0

	.p2align 3
GLOBAL(initial_code)
	.quad	x86_64_start_kernel
GLOBAL(initial_gs)
	.quad	init_per_cpu__irq_stack_union
GLOBAL(initial_stack)
	.quad	init_thread_union + THREAD_SIZE - 8
GLOBAL(phys_base)
	.quad	0
GLOBAL(early_pmd_flags)
	.quad	PMD_IDENT_LARGE
/* The brk area: open (start non-zero) until setup_arch closes it. */
GLOBAL(_brk_start)
	.quad	__brk_base
GLOBAL(_brk_end)
	.quad	__brk_base

	.p2align 4
GLOBAL(idt_descr)
	.word	256 * 16 - 1
	.quad	idt_table

	.p2align 4
GLOBAL(early_gdt_descr)
	.word	16 * 8 - 1
GLOBAL(early_gdt_descr_base)
	.quad	init_per_cpu__gdt_page

/* The kernel's permanent top-level table and the fixed tree behind it. */
	.section .data..page_aligned, "aw"
	.p2align 12
GLOBAL(init_level4_pgt)
	.quad	pa(level3_ident_pgt) + PTE_TABLE_KERNEL
	.fill	L4_PAGE_OFFSET - 1, 8, 0
	.quad	pa(level3_ident_pgt) + PTE_TABLE_KERNEL
	.fill	L4_START_KERNEL - L4_PAGE_OFFSET - 1, 8, 0
	.quad	pa(level3_kernel_pgt) + PTE_TABLE_USER

GLOBAL(level3_ident_pgt)
	.quad	pa(level2_ident_pgt) + PTE_TABLE_USER
	.fill	511, 8, 0
GLOBAL(level2_ident_pgt)
	i = 0
	.rept	512
	.quad	(i << PMD_SHIFT) + PMD_KERNEL_LARGE
	i = i + 1
	.endr

GLOBAL(level3_kernel_pgt)
	.fill	510, 8, 0
	.quad	pa(level2_kernel_pgt) + PTE_TABLE_KERNEL
	.quad	pa(level2_fixmap_pgt) + PTE_TABLE_USER

/* The 1 GiB image mapping: 2 MiB pages of physical 0 to 1 GiB. */
GLOBAL(level2_kernel_pgt)
	i = 0
	.rept	512
	.quad	(i << PMD_SHIFT) + PMD_KERNEL_LARGE
	i = i + 1
	.endr

GLOBAL(level2_fixmap_pgt)
	.fill	506, 8, 0
	.quad	pa(level1_fixmap_pgt) + PTE_TABLE_USER
	.fill	5, 8, 0
GLOBAL(level1_fixmap_pgt)
	.fill	512, 8, 0

/* Tables used only during start-up: the top level and its pool of
 * on-demand tables for the direct map. */
	.section .init.data..page_aligned, "aw"
	.p2align 12
GLOBAL(early_level4_pgt)
	.fill	511, 8, 0
	.quad	pa(level3_kernel_pgt) + PTE_TABLE_USER
GLOBAL(early_dynamic_pgts)
	.fill	64 * 512, 8, 0

	.section .init.data, "aw"
	.p2align 2
GLOBAL(next_early_pgt)
	.long	2

/* The boot task's stack; the entry code runs on it until processes exist. */
	.section .data..init_task, "aw"
	.p2align 14
GLOBAL(init_thread_union)
	.fill	THREAD_SIZE, 1, 0
