/* The real-mode trampoline (processor start-up and resume): not built
 * yet.  Its words that the kernel page-table set-up fills in exist so
 * that the trampoline finds them set when it arrives; there is no CR4
 * word to keep up to date without it. */
#include <kovra/kernel.h>
#include <asm/pgtable_types.h>

KOVRA_BEGIN_DECLS

pgd_t trampoline_pgd_entry;
u32 *trampoline_cr4_features;

KOVRA_END_DECLS
