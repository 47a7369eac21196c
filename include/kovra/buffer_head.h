/* Buffers of block-mapped pages as the page cache meets them: dropping
 * part of a page's buffers, and freeing all of them. */
#ifndef KOVRA_BUFFER_HEAD_H
#define KOVRA_BUFFER_HEAD_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
/* Drops the buffers of the byte range [offset, offset + length) of a
 * locked page. */
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
/* Frees the buffers of a locked page: 1 when it has none left. */
int try_to_free_buffers(struct page *page);
KOVRA_END_DECLS

#endif
