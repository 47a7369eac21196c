/* Multi-page block I/O for block-mapped files. */
#ifndef KOVRA_MPAGE_H
#define KOVRA_MPAGE_H

#include <kovra/buffer_head.h>

KOVRA_BEGIN_DECLS
/* Writes a locked dirty page as part of one large bio: 0, or -EAGAIN when
 * the page needs the buffer-by-buffer writer instead. */
int mpage_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
KOVRA_END_DECLS

#endif
