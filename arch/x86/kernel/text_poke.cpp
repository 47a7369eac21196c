/*
 * Writing kernel text.
 *
 * Before the text runs anywhere else (start-up, a module being loaded) it
 * is written in place.  Live text is written through a temporary writable
 * mapping of its pages, so that its own mapping may stay read-only.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/extable.h>
#include <kovra/irqflags.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/vmalloc.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/paravirt.h>
#include <asm/special_insns.h>
#include <asm/text-patching.h>

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(text_mutex);

/* Byte by byte: the copy may rewrite the site of memcpy itself. */
static void copy_text(volatile u8 *dst, const u8 *src, size_t len)
{
	for (size_t i = 0; i < len; i++)
		dst[i] = src[i];
}

void *text_poke_early(void *addr, const void *opcode, size_t len)
{
	unsigned long flags;

	local_irq_save(flags);
	copy_text((volatile u8 *)addr, (const u8 *)opcode, len);
	sync_core();
	local_irq_restore(flags);
	return addr;
}

/* The physical page that holds the text at addr; 0 when it has none. */
static phys_addr_t text_page(const void *addr)
{
	/* The image is mapped linearly and reserved as a whole from the start,
	 * so its pages need no lookup; module text is in the module area, which
	 * is mapped like the vmalloc area. */
	if (core_kernel_text((unsigned long)addr))
		return __pa_symbol(addr) & PAGE_MASK;
	if (is_module_text_address((unsigned long)addr))
		return (phys_addr_t)vmalloc_to_pfn(addr) << PAGE_SHIFT;
	return 0;
}

void *text_poke(void *addr, const void *opcode, size_t len)
{
	unsigned long offset = (unsigned long)addr & ~PAGE_MASK;
	phys_addr_t page0, page1;
	unsigned long flags;
	u8 *window;

	/* Callers stay within the page that follows addr's. */
	BUG_ON(offset + len > 2 * PAGE_SIZE);
	page0 = text_page(addr);
	BUG_ON(!page0);
	page1 = text_page((u8 *)addr + PAGE_SIZE);
	BUG_ON(offset + len > PAGE_SIZE && !page1);

	local_irq_save(flags);
	set_fixmap(FIX_TEXT_POKE0, page0);
	if (page1)
		set_fixmap(FIX_TEXT_POKE1, page1);
	window = (u8 *)fix_to_virt(FIX_TEXT_POKE0);
	copy_text(window + offset, (const u8 *)opcode, len);
	clear_fixmap(FIX_TEXT_POKE0);
	if (page1)
		clear_fixmap(FIX_TEXT_POKE1);
	__flush_tlb();
	sync_core();

	/* The window was the text's own page: what we wrote is what runs. */
	for (size_t i = 0; i < len; i++)
		BUG_ON(((volatile u8 *)addr)[i] != ((const u8 *)opcode)[i]);
	local_irq_restore(flags);
	return addr;
}

KOVRA_END_DECLS
