/* Direct access to persistent memory: files whose reads, writes and
 * mappings reach the device's memory without the page cache. */
#ifndef KOVRA_DAX_H
#define KOVRA_DAX_H

#include <kovra/types.h>
#include <kovra/buffer_head.h>

struct block_device;

KOVRA_BEGIN_DECLS
/* Zeroes [offset, offset + length) of the page at sector: 0 or an error. */
int __dax_zero_page_range(struct block_device *bdev, sector_t sector, unsigned int offset,
			  unsigned int length);
KOVRA_END_DECLS

#endif
