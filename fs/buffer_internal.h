/* What the buffer-head files share among themselves. */
#ifndef KOVRA_FS_BUFFER_INTERNAL_H
#define KOVRA_FS_BUFFER_INTERNAL_H

#include <kovra/buffer_head.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>

struct bio;

static inline bool page_has_buffers(const struct page *page)
{
	return PagePrivate(page);
}

static inline struct buffer_head *page_buffers(const struct page *page)
{
	return (struct buffer_head *)page->private_;
}

KOVRA_BEGIN_DECLS
void attach_page_buffers(struct page *page, struct buffer_head *head);
/* The bit spin lock of a page's completions, on its first buffer. */
unsigned long bh_uptodate_lock(struct buffer_head *first);
void bh_uptodate_unlock(struct buffer_head *first, unsigned long flags);
/* The rate-limited "Buffer I/O error" message; msg names the path. */
void buffer_io_error(struct buffer_head *bh, const char *msg);
void guard_bio_eod(int op, struct bio *bio);
int submit_bh_wbc(int op, int op_flags, struct buffer_head *bh, unsigned long bio_flags,
		  struct writeback_control *wbc);
/* Takes a buffer off its inode's list (caller holds the list's lock),
 * moving a write error into the inode mapping's AS_EIO. */
void __remove_assoc_queue(struct buffer_head *bh);
/* Wakes the flusher and reclaims a little before an allocation that must
 * not fail is tried again. */
void free_more_memory(void);
/* The CPU notifier of the buffer lookup caches; moves a dead CPU's count
 * of buffer heads to the current CPU. */
struct notifier_block;
int buffer_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu);
void buffer_take_dead_cpu_count(unsigned int cpu);
KOVRA_END_DECLS

#endif
