/* File access advice: the advice values and the page ranges each one
 * acts on. */
#ifndef KOVRA_FADVISE_H
#define KOVRA_FADVISE_H

#include <kovra/types.h>

#define POSIX_FADV_NORMAL	0
#define POSIX_FADV_RANDOM	1
#define POSIX_FADV_SEQUENTIAL	2
#define POSIX_FADV_WILLNEED	3
#define POSIX_FADV_DONTNEED	4
#define POSIX_FADV_NOREUSE	5

/* The last byte of [offset, offset + len), or -1 (the largest position)
 * for a length of 0 or one that runs past it. */
static inline loff_t fadvise_endbyte(loff_t offset, loff_t len)
{
	loff_t endbyte = (loff_t)((u64)offset + (u64)len);

	if (!len || endbyte < len)
		return -1;
	return endbyte - 1;
}

/* The whole pages inside [offset, endbyte]: false when there is none.  A
 * partial last page is kept, and one that is page 0 leaves nothing (its
 * predecessor would wrap to the whole file). */
static inline bool fadvise_dontneed_pages(loff_t offset, loff_t endbyte, unsigned long *start,
					  unsigned long *end)
{
	unsigned long start_index = (unsigned long)(offset + 4095) >> 12;
	unsigned long end_index = (unsigned long)endbyte >> 12;

	if ((endbyte & 4095) != 4095) {
		if (end_index == 0)
			return false;
		end_index--;
	}
	*start = start_index;
	*end = end_index;
	return end_index >= start_index;
}

#endif
