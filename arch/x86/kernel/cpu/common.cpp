/* Per-CPU descriptor tables and identity of the running CPU. */
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <asm/desc.h>
#include <asm/tlbflush.h>
#include <kovra/mm_types.h>

KOVRA_BEGIN_DECLS

/* The descriptor values of the flat 64-bit model; the TSS, LDT and TLS
 * slots are filled when each CPU is set up. */
DEFINE_PER_CPU_PAGE_ALIGNED(struct gdt_page, gdt_page) = { {
	{ 0 },
	{ 0x00cf9b000000ffffULL },	/* 0x08: 32-bit kernel code */
	{ 0x00af9b000000ffffULL },	/* 0x10: 64-bit kernel code */
	{ 0x00cf93000000ffffULL },	/* 0x18: kernel data */
	{ 0x00cffb000000ffffULL },	/* 0x23: 32-bit user code */
	{ 0x00cff3000000ffffULL },	/* 0x2b: user data */
	{ 0x00affb000000ffffULL },	/* 0x33: 64-bit user code */
} };

DEFINE_PER_CPU(int, cpu_number);
/* Every CPU starts on the kernel's own address space. */
DEFINE_PER_CPU_SHARED_ALIGNED(struct tlb_state, cpu_tlbstate) = { &init_mm, 0, ~0UL };

KOVRA_END_DECLS
