/*
 * The boot allocator's front end: zeroed kernel memory from the boot-time
 * memory map, node-aware, with a preferred lowest address (goal) and
 * panicking and non-panicking forms; and the hand-over of free boot
 * memory to the page allocator.
 */
#ifndef KOVRA_BOOTMEM_H
#define KOVRA_BOOTMEM_H

#include <kovra/types.h>
#include <kovra/mmzone.h>

KOVRA_BEGIN_DECLS

extern unsigned long max_low_pfn;
extern unsigned long min_low_pfn;
extern unsigned long max_pfn;

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_low_nopanic(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_node_nopanic(pg_data_t *pgdat, unsigned long size, unsigned long align,
				   unsigned long goal);
void *__alloc_bootmem_node(pg_data_t *pgdat, unsigned long size, unsigned long align,
			   unsigned long goal);
void *__alloc_bootmem_node_high(pg_data_t *pgdat, unsigned long size, unsigned long align,
				unsigned long goal);
void *__alloc_bootmem_low_node(pg_data_t *pgdat, unsigned long size, unsigned long align,
			       unsigned long goal);

void free_bootmem(unsigned long addr, unsigned long size);
void free_bootmem_node(pg_data_t *pgdat, unsigned long physaddr, unsigned long size);
void free_bootmem_late(unsigned long addr, unsigned long size);

/* Hands every free range to the page allocator; the pages released. */
unsigned long free_all_bootmem(void);
void reset_node_managed_pages(pg_data_t *pgdat);

/* Pattern test of free memory in [start, end) ("memtest="). */
void early_memtest(phys_addr_t start, phys_addr_t end);

KOVRA_END_DECLS

#endif
