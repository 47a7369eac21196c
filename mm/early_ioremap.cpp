/*
 * Boot-time mappings of physical memory through the fixed-map window.
 *
 * Firmware tables, boot data and early consoles must be read before the
 * page allocator and vmalloc exist.  Eight slots of 64 pages each are
 * handed out first-free; a slot maps consecutive pages at ascending
 * addresses and is released by the pointer and size it handed out.
 * Start-up runs on one processor, so nothing here takes a lock.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

int early_ioremap_debug;

static int __init early_ioremap_debug_setup(char *str)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

/* Until the reset, entries go straight into the window's own table. */
static int after_paging_init;

static void *prev_map[FIX_BTMAPS_SLOTS];
static unsigned long prev_size[FIX_BTMAPS_SLOTS];
static unsigned long slot_virt[FIX_BTMAPS_SLOTS];

void early_ioremap_shutdown(void) {}

void early_ioremap_reset(void)
{
	early_ioremap_shutdown();
	after_paging_init = 1;
}

void early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (WARN_ON(prev_map[i]))
			break;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
}

int check_early_ioremap_leak(void)
{
	int count = 0;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;

	if (WARN(count, KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n"
			"please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);

static void set_slot_entry(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	if (after_paging_init)
		__late_set_fixmap(idx, phys, prot);
	else
		__early_set_fixmap(idx, phys, prot);
}

static void clear_slot_entry(unsigned int idx)
{
	if (after_paging_init)
		__late_clear_fixmap(idx);
	else
		__early_set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR);
}

static void *__early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	unsigned long offset;
	resource_size_t last_addr, map_phys;
	unsigned long nrpages;
	unsigned int idx;
	int slot = -1;

	WARN_ON(system_state != SYSTEM_BOOTING);

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}

	if (WARN(slot < 0, "%s(%08llx, %08lx) not found slot\n", "__early_ioremap",
		 (unsigned long long)phys_addr, size))
		return nullptr;

	last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;

	nrpages = size >> PAGE_SHIFT;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	map_phys = phys_addr;
	for (unsigned long n = 0; n < nrpages; n++) {
		set_slot_entry(idx, map_phys, prot);
		map_phys += PAGE_SIZE;
		--idx;
	}

	WARN(early_ioremap_debug, "%s(%08llx, %08lx) [%d] => %08lx + %08lx\n", "__early_ioremap",
	     (unsigned long long)phys_addr, size, slot, offset, slot_virt[slot]);

	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

void early_iounmap(void *addr, unsigned long size)
{
	unsigned long virt_addr, offset;
	unsigned int nrpages, idx;
	int slot = -1;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}

	if (WARN(slot < 0, "early_iounmap(%p, %08lx) not found slot\n", addr, size))
		return;

	if (WARN(prev_size[slot] != size, "early_iounmap(%p, %08lx) [%d] size not consistent %08lx\n",
		 addr, size, slot, prev_size[slot]))
		return;

	WARN(early_ioremap_debug, "early_iounmap(%p, %08lx) [%d]\n", addr, size, slot);

	virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < __fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	offset = virt_addr & ~PAGE_MASK;
	nrpages = (unsigned int)(PAGE_ALIGN(offset + size) >> PAGE_SHIFT);

	idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	for (unsigned int n = 0; n < nrpages; n++)
		clear_slot_entry(idx--);
	prev_map[slot] = nullptr;
}

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

void *early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_NORMAL);
}

void *early_memremap_ro(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_RO);
}

void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

/* Each window starts at the page boundary below src, so the first one
 * carries the offset into its page and every later one a full slot. */
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	unsigned long slop, clen;
	char *p;

	while (size) {
		slop = src & ~PAGE_MASK;
		clen = size;
		if (clen > MAX_MAP_CHUNK - slop)
			clen = MAX_MAP_CHUNK - slop;
		p = (char *)early_memremap(src & PAGE_MASK, clen + slop);
		/* Every slot busy: the copy cannot be completed, and a
		 * partial one would hand on corrupt data. */
		BUG_ON(!p);
		memcpy(dest, p + slop, clen);
		early_memunmap(p, clen + slop);
		dest = (char *)dest + clen;
		src += clen;
		size -= clen;
	}
}

KOVRA_END_DECLS
