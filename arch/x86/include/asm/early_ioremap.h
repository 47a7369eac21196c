/* Boot-time mappings of device memory, before ioremap works. */
#ifndef ASM_EARLY_IOREMAP_H
#define ASM_EARLY_IOREMAP_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The virtual address of phys_addr, or null when no mapping slot is free. */
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void early_iounmap(void *addr, unsigned long size);
KOVRA_END_DECLS

#endif
