/* Multi-page block I/O for block-mapped files. */
#ifndef KOVRA_MPAGE_H
#define KOVRA_MPAGE_H

#include <kovra/buffer_head.h>

struct list_head;

KOVRA_BEGIN_DECLS
/* Reads the read-ahead list's pages (not yet in the cache) in as few bios
 * as their blocks allow; always 0, the list empty on return. */
int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_t get_block);
/* Reads one locked page of the cache; always 0. */
int mpage_readpage(struct page *page, get_block_t get_block);
/* The writepages of block-mapped files (generic_writepages when get_block
 * is null). */
int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc,
		     get_block_t get_block);
/* Writes a locked dirty page as part of one large bio: 0, or -EAGAIN when
 * the page needs the buffer-by-buffer writer instead. */
int mpage_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
KOVRA_END_DECLS

#endif
