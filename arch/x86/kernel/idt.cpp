/* The interrupt descriptor tables.  Start-up fills vectors 0-31 with the
 * early exception stubs; the trap set-up replaces them. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <asm/desc.h>

KOVRA_BEGIN_DECLS

__page_aligned_bss gate_desc idt_table[IDT_ENTRIES];
__page_aligned_bss gate_desc trace_idt_table[IDT_ENTRIES];

struct desc_ptr idt_descr __ro_after_init = {
	IDT_ENTRIES * 16 - 1,
	0,
};

KOVRA_END_DECLS
