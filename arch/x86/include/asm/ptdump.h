/* Describing a four-level page table as ranges of equal attributes, and
 * the check that no kernel mapping is both writable and executable. */
#ifndef ASM_X86_PTDUMP_H
#define ASM_X86_PTDUMP_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct seq_file;

/* A named region of the address space in the dump; max_lines 0 means
 * unlimited. */
struct addr_marker {
	unsigned long start_address;
	const char *name;
	unsigned long max_lines;
};

/* Indexes of the regions whose start depends on the randomised layout. */
enum address_markers_idx {
	USER_SPACE_NR = 0,
	KERNEL_SPACE_NR,
	LOW_KERNEL_NR,
	VMALLOC_START_NR,
	VMEMMAP_START_NR,
	ESPFIX_START_NR,
	EFI_END_NR,
	HIGH_KERNEL_NR,
	MODULES_VADDR_NR,
	MODULES_END_NR,
};

/* The state of one walk: the range being built and the region it is in. */
struct pg_state {
	int level;
	pgprot_t current_prot;
	unsigned long start_address;
	unsigned long current_address;
	const struct addr_marker *marker;
	unsigned long lines;
	bool to_dmesg;
	bool check_wx;
	unsigned long wx_pages;
	/* The last last-level table found to hold no writable and
	 * executable entry (a silent walk passes over such tables). */
	const pte_t *clean_pte;
};

KOVRA_BEGIN_DECLS
extern struct addr_marker address_markers[];

/* Dumps pgd to the kernel log, or init_level4_pgt (pgd null) to m. */
void ptdump_walk_pgd_level(struct seq_file *m, pgd_t *pgd);
/* Counts and reports the writable and executable pages of the kernel's
 * own table. */
void ptdump_walk_pgd_level_checkwx(void);
void ptdump_walk_pgd_level_core(struct seq_file *m, pgd_t *pgd, bool checkwx);
void note_page(struct seq_file *m, struct pg_state *st, pgprot_t new_prot, int level);
/* Fills in the region starts that depend on the randomised layout. */
int pt_dump_init(void);
KOVRA_END_DECLS

#endif
