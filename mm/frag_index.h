/*
 * External fragmentation arithmetic over one zone's free-block summary,
 * kept apart from the files that print it so that it is checked on its
 * own.
 */
#ifndef KOVRA_MM_FRAG_INDEX_H
#define KOVRA_MM_FRAG_INDEX_H

#include <kovra/types.h>

/* The free blocks of a zone as seen by one requested order. */
struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	/* Blocks of at least the order, in units of the order. */
	unsigned long free_blocks_suitable;
};

/* Fills info from the per-order free-block counts nr_free[0..nr_orders). */
static inline void contig_info_from_counts(const unsigned long *nr_free, unsigned int nr_orders,
					   unsigned int suitable_order, struct contig_page_info *info)
{
	info->free_pages = 0;
	info->free_blocks_total = 0;
	info->free_blocks_suitable = 0;
	for (unsigned int order = 0; order < nr_orders; order++) {
		unsigned long blocks = nr_free[order];

		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

/* Near 0: an allocation of the order fails for lack of memory; near 1000:
 * for fragmentation; -1000: it would succeed. */
static inline int __fragmentation_index(unsigned int order, const struct contig_page_info *info)
{
	unsigned long requested = 1UL << order;

	if (!info->free_blocks_total)
		return 0;
	if (info->free_blocks_suitable)
		return -1000;
	return (int)(1000 - ((u64)1000 + (u64)info->free_pages * 1000ULL / (u32)requested) /
				    (u32)info->free_blocks_total);
}

/* The share, in thousandths, of free memory that cannot serve the order. */
static inline int unusable_free_index(unsigned int order, const struct contig_page_info *info)
{
	if (info->free_pages == 0)
		return 1000;
	return (int)((info->free_pages - (info->free_blocks_suitable << order)) * 1000UL /
		     info->free_pages);
}

#endif
