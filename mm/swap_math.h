/* The arithmetic of swap slots, free of kernel state so that the host
 * tests check the very code the kernel runs: the count byte of a slot
 * with its continuation digits, and the swap-in read-ahead window. */
#ifndef KOVRA_MM_SWAP_MATH_H
#define KOVRA_MM_SWAP_MATH_H

#include <kovra/types.h>

/* A slot's count byte. */
#define SLOT_COUNT_MAX	0x3e	/* largest count the byte holds itself */
#define SLOT_BAD	0x3f	/* never to be used */
#define SLOT_CACHED	0x40	/* a swap-cache page exists for the slot */
#define SLOT_CONTINUED	0x80	/* higher digits live in continuation pages */
#define SLOT_SHMEM	0xbf	/* owned by shared memory, uncounted */
/* A continuation digit: bits 0-6, with SLOT_CONTINUED above it. */
#define CONT_DIGIT_MAX	0x7f

/* The count part of a slot byte. */
static inline unsigned char swap_count(unsigned char ent)
{
	return ent & ~SLOT_CACHED;
}

/*
 * The continuation digits of one slot are handed in as one pointer per
 * continuation page (digit 1 first), each at the slot's own byte.
 */

/* Carries one reference into the digits: the slot byte's count is
 * SLOT_COUNT_MAX (first carry) or SLOT_COUNT_MAX | SLOT_CONTINUED (a carry
 * past digits that already exist).  False when every digit is full and
 * another page is needed; nothing changes then. */
static inline bool swap_cont_increment(unsigned char *const *digit, int nr, unsigned char count)
{
	int i = 0;

	if (nr <= 0)
		return false;
	if (count == SLOT_COUNT_MAX) {
		*digit[0] = 1;
		return true;
	}
	/* Like adding 1 to 999: skip full digits that have higher ones. */
	while (i < nr && *digit[i] == (CONT_DIGIT_MAX | SLOT_CONTINUED))
		i++;
	if (i == nr)
		return false;
	if (*digit[i] == CONT_DIGIT_MAX) {
		if (i + 1 == nr)
			return false;
		i++;
		*digit[i] = 0;
	}
	*digit[i] += 1;
	while (i-- > 0)
		*digit[i] = SLOT_CONTINUED;
	return true;
}

/* Borrows one reference from the digits when the slot byte's own count is
 * exhausted (SLOT_CONTINUED with 0).  True while higher digits remain, so
 * that the byte becomes SLOT_COUNT_MAX | SLOT_CONTINUED; false when the
 * count fits in the byte again (SLOT_COUNT_MAX). */
static inline bool swap_cont_decrement(unsigned char *const *digit, int nr)
{
	unsigned char below = SLOT_CONTINUED;
	int i = 0;

	/* Like subtracting 1 from 1000. */
	while (i + 1 < nr && *digit[i] == SLOT_CONTINUED)
		i++;
	*digit[i] -= 1;
	if (*digit[i] == 0)
		below = 0;
	while (i-- > 0) {
		*digit[i] = CONT_DIGIT_MAX | below;
		below = SLOT_CONTINUED;
	}
	return below == SLOT_CONTINUED;
}

/* Whether a new continuation page is needed for one more reference to a
 * slot whose byte's count is count (SLOT_COUNT_MAX, maybe continued). */
static inline bool swap_cont_needs_page(unsigned char count, unsigned char *const *digit, int nr)
{
	for (int i = 0; i < nr; i++) {
		if (!(count & SLOT_CONTINUED))
			return false;
		count = *digit[i];
		if ((count & ~SLOT_CONTINUED) != CONT_DIGIT_MAX)
			return false;
	}
	return true;
}

/* The whole count of a slot: the byte's own count, then each digit in
 * base 63 for the first and 128 for every further one. */
static inline unsigned long swap_cont_total(unsigned char ent, unsigned char *const *digit, int nr)
{
	unsigned long count = swap_count(ent), base = SLOT_COUNT_MAX + 1;
	unsigned char d;

	if (!(count & SLOT_CONTINUED))
		return count;
	count &= ~SLOT_CONTINUED;
	for (int i = 0; i < nr; i++) {
		d = *digit[i];
		count += (d & ~SLOT_CONTINUED) * base;
		base *= CONT_DIGIT_MAX + 1;
		if (!(d & SLOT_CONTINUED))
			break;
	}
	return count;
}

/* The read-ahead history: the last offset met without a read-ahead hit
 * and the last window chosen. */
struct swap_ra_state {
	unsigned long prev_offset;
	unsigned int last_pages;
};

/* The window for a swap-in at offset, with max_pages (a power of two,
 * above 1) the largest and hits the read-ahead pages found since the last
 * decision: no hits and no neighbour means one page; hits grow it to a
 * power of two of at least 4; it shrinks by at most half at a time. */
static inline unsigned int swap_ra_window(struct swap_ra_state *st, unsigned long offset,
					  unsigned int max_pages, unsigned int hits)
{
	unsigned int pages = hits + 2;

	if (pages == 2) {
		if (offset != st->prev_offset + 1 && offset != st->prev_offset - 1)
			pages = 1;
		st->prev_offset = offset;
	} else {
		unsigned int roundup = 4;

		while (roundup < pages)
			roundup <<= 1;
		pages = roundup;
	}
	if (pages > max_pages)
		pages = max_pages;
	if (pages < st->last_pages / 2)
		pages = st->last_pages / 2;
	st->last_pages = pages;
	return pages;
}

/* The aligned block of a window (a power of two) around offset, never
 * reaching back to slot 0, which holds the header. */
static inline void swap_ra_block(unsigned long offset, unsigned int window, unsigned long *start,
				 unsigned long *end)
{
	unsigned long mask = window - 1;

	*start = offset & ~mask;
	*end = offset | mask;
	if (!*start)
		*start = 1;
}

#endif
