/* The interrupt descriptor tables.  Start-up fills vectors 0-31 with the
 * early exception stubs; the trap set-up replaces them. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <asm/desc.h>

KOVRA_BEGIN_DECLS

__page_aligned_bss gate_desc idt_table[IDT_ENTRIES];
__page_aligned_bss gate_desc trace_idt_table[IDT_ENTRIES];

/* idt_descr, which must hold idt_table's address as a constant, is in
 * head_64.S. */

KOVRA_END_DECLS
