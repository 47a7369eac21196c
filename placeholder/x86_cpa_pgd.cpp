/* Mapping ranges into a separate top-level table (firmware mappings): not
 * built yet.  No request carries a table of its own until it is, so a
 * missing entry there cannot be asked to be filled. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <asm/set_memory.h>

KOVRA_BEGIN_DECLS

int populate_pgd(struct cpa_data *cpa, unsigned long addr)
{
	return -EINVAL;
}

KOVRA_END_DECLS
