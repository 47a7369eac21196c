/*
 * Memory windows offered to the resource allocator keep away from the BIOS
 * ROM just below 4 GiB and from every range of the firmware memory map;
 * the low 1 MiB is left alone.
 */
#include <kovra/kernel.h>
#include <kovra/ioport.h>
#include <asm/e820.h>

#define BIOS_ROM_BASE 0xffe00000
#define BIOS_ROM_END  0xffffffff

KOVRA_BEGIN_DECLS

/* Cuts [start, end] out of res, keeping the larger part left over (the
 * part above on a tie). */
static void resource_clip(struct resource *res, resource_size_t start, resource_size_t end)
{
	resource_size_t low = 0, high = 0;

	if (res->end < start || res->start > end)
		return;

	if (res->start < start)
		low = start - res->start;
	if (res->end > end)
		high = res->end - end;

	if (low > high)
		res->end = start - 1;
	else
		res->start = end + 1;
}

static void remove_e820_regions(struct resource *avail)
{
	for (u32 i = 0; i < e820->nr_map; i++) {
		const struct e820entry *entry = &e820->map[i];

		resource_clip(avail, entry->addr, entry->addr + entry->size - 1);
	}
}

void arch_remove_reservations(struct resource *avail)
{
	if (avail->flags & RESF_MEM) {
		resource_clip(avail, BIOS_ROM_BASE, BIOS_ROM_END);
		remove_e820_regions(avail);
	}
}

KOVRA_END_DECLS
