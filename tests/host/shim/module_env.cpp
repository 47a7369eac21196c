/* Host stand-ins for what the x86-64 module code calls besides the
 * relocations: code patching and the module area, counted or served from
 * the host heap. */
#include <stdlib.h>
#include <kovra/module_record.h>
#include <kovra/jump_label.h>
#include <kovra/vmalloc.h>
#include <asm/alternative.h>

namespace kovra {

void apply_alternatives(struct alt_instr *start, struct alt_instr *end) {}
void apply_paravirt(struct paravirt_patch_site *start, struct paravirt_patch_site *end) {}
void alternatives_smp_module_add(struct module *mod, const char *name, void *locks,
				 void *locks_end, void *text, void *text_end) {}
void alternatives_smp_module_del(struct module *mod) {}
void jump_label_apply_nops(struct module *mod) {}

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
			   unsigned long end, gfp_t gfp_mask, pgprot_t prot,
			   unsigned long vm_flags, int node, const void *caller)
{
	return aligned_alloc(4096, (size + 4095) & ~4095UL);
}

void vfree(const void *addr)
{
	free((void *)addr);
}

} // namespace kovra
