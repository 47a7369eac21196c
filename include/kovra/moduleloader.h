/* Memory of loadable modules: regions in the module address area, within
 * 32-bit reach of the image's code. */
#ifndef KOVRA_MODULELOADER_H
#define KOVRA_MODULELOADER_H

#include <kovra/types.h>
#include <kovra/elf.h>

struct module;

KOVRA_BEGIN_DECLS
/* Page-aligned executable memory, or null. */
void *module_alloc(unsigned long size);
void module_memfree(void *region);

/* The architecture's half of linking a module. */
int apply_relocate_add(Elf64_Shdr *sechdrs, const char *strtab, unsigned int symindex,
		       unsigned int relsec, struct module *me);
int module_finalize(const Elf64_Ehdr *hdr, const Elf64_Shdr *sechdrs, struct module *me);
void module_arch_cleanup(struct module *mod);
KOVRA_END_DECLS

#endif
