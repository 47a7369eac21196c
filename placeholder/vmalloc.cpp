/* Virtual allocation area: not built yet.  No address space other than
 * the kernel's own exists, so there is nothing to copy its mappings to. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void vmalloc_sync_all(void) {}

/* Until vmalloc lands no area is mapped, so no lazily kept alias exists. */
void vm_unmap_aliases(void) {}

KOVRA_END_DECLS
