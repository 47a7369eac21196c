/* The first ordinary code of the boot processor: drop the entry's identity
 * map, clear .bss, install the early exception gates, copy the boot
 * parameter block and the command line, and call start_kernel.  Until the
 * direct mapping is built, faults on direct-map addresses are served by
 * building 2 MiB mappings on demand from a fixed pool of tables. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/desc.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/pgtable.h>

#define PTE_TABLE_KERNEL 0x63UL

/* The early top-level table is filled entry by entry as raw values. */
static inline u64 *early_top(void)
{
	return (u64 *)early_level4_pgt;
}

char boot_command_line[COMMAND_LINE_SIZE] __initdata;

/* Offsets of the ranges a loader that did not clear the block leaves
 * stale; each range is [first, last] inclusive. */
static const struct { u16 first, last; } boot_params_stale[] __initconst = {
	{ 0x0c0, 0x1bf },
	{ 0x1eb, 0x1f0 },
	{ 0x268, 0x28f },
	{ 0xcd0, 0xcff },
	{ 0xeec, 0xfff },
};

void __init sanitize_boot_params(struct boot_params *bp)
{
	if (!bp->sentinel)
		return;
	for (const auto &r : boot_params_stale)
		memset((char *)bp + r.first, 0, r.last - r.first + 1);
}

void __init reset_early_page_tables(void)
{
	memset(early_level4_pgt, 0, sizeof(early_level4_pgt[0]) * (PTRS_PER_PGD - 1));
	next_early_pgt = 0;
	write_cr3(__pa_symbol(early_level4_pgt));
}

/* Returns 0 once `address` (a direct-map address) is mapped, -1 when the
 * early tables cannot serve it. */
int __init early_make_pgtable(unsigned long address)
{
	unsigned long physaddr = address - page_offset_base;
	u64 *pud_p, *pmd_p;
	u64 pgd, pud;

	if (physaddr >= (1UL << __PHYSICAL_MASK_SHIFT) ||
	    read_cr3() != __pa_symbol(early_level4_pgt))
		return -1;

again:
	pgd = early_top()[(address >> PGDIR_SHIFT) & 511];
	if (pgd) {
		pud_p = (u64 *)((pgd & PHYSICAL_PAGE_MASK) + __START_KERNEL_map - phys_base);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pud_p = early_dynamic_pgts[next_early_pgt++];
		memset(pud_p, 0, PAGE_SIZE);
		early_top()[(address >> PGDIR_SHIFT) & 511] = __pa_symbol(pud_p) + PTE_TABLE_KERNEL;
	}

	pud = pud_p[(address >> PUD_SHIFT) & 511];
	if (pud) {
		pmd_p = (u64 *)((pud & PHYSICAL_PAGE_MASK) + __START_KERNEL_map - phys_base);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pmd_p = early_dynamic_pgts[next_early_pgt++];
		memset(pmd_p, 0, PAGE_SIZE);
		pud_p[(address >> PUD_SHIFT) & 511] = __pa_symbol(pmd_p) + PTE_TABLE_KERNEL;
	}

	pmd_p[(address >> PMD_SHIFT) & 511] = (physaddr & PMD_MASK) + early_pmd_flags;
	return 0;
}

static void __init clear_bss(void)
{
	memset(__bss_start, 0, (unsigned long)__bss_stop - (unsigned long)__bss_start);
}

static unsigned long get_cmd_line_ptr(void)
{
	return boot_params.hdr.cmd_line_ptr | ((unsigned long)boot_params.ext_cmd_line_ptr << 32);
}

void __init copy_bootdata(char *real_mode_data)
{
	unsigned long cmd_line_ptr;

	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	cmd_line_ptr = get_cmd_line_ptr();
	if (cmd_line_ptr) {
		memcpy(boot_command_line, __va(cmd_line_ptr), COMMAND_LINE_SIZE);
		/* A loader's line need not be terminated within the buffer. */
		boot_command_line[COMMAND_LINE_SIZE - 1] = '\0';
	}
}

static void __init set_early_idt_gates(void)
{
	for (int i = 0; i < 32; i++) {
		gate_desc g;
		pack_gate(&g, GATE_INTERRUPT, (unsigned long)early_idt_handler_array[i], 0, 0, __KERNEL_CS);
		write_idt_entry(idt_table, i, &g);
		write_idt_entry(trace_idt_table, i, &g);
	}
	load_idt(&idt_descr);
}

asmlinkage __visible void __init x86_64_start_kernel(char *real_mode_data)
{
	cr4_init_shadow();
	reset_early_page_tables();
	clear_bss();
	clear_page(init_level4_pgt);
	set_early_idt_gates();
	copy_bootdata((char *)__va(real_mode_data));
	load_ucode_bsp();
	init_level4_pgt[511] = early_level4_pgt[511];
	x86_64_start_reservations(real_mode_data);
}

void __init x86_64_start_reservations(char *real_mode_data)
{
	if (!boot_params.hdr.version)
		copy_bootdata((char *)__va(real_mode_data));
	x86_early_init_platform_quirks();
	start_kernel();
}
