/* Identity-style mappings built into a separate set of tables (kexec,
 * resume from hibernation). */
#ifndef ASM_X86_INIT_H
#define ASM_X86_INIT_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

struct x86_mapping_info {
	/* A zeroed page for a table, or null. */
	void *(*alloc_pgt_page)(void *context);
	void *context;
	/* The flags of every 2 MiB leaf. */
	unsigned long pmd_flag;
	/* Added to a physical address to form its virtual one. */
	unsigned long offset;
};

KOVRA_BEGIN_DECLS
[[nodiscard]] int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page,
					    unsigned long pstart, unsigned long pend);
KOVRA_END_DECLS

#endif
