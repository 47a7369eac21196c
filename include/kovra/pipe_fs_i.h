/* Pipes: the ring of page buffers behind an anonymous pipe or a FIFO, and
 * the operation tables of its buffers. */
#ifndef KOVRA_PIPE_FS_I_H
#define KOVRA_PIPE_FS_I_H

#include <kovra/types.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>

struct page;
struct fasync_struct;
struct user_struct;
struct pipe_inode_info;

#define PIPE_BUF_FLAG_LRU	0x01
#define PIPE_BUF_FLAG_GIFT	0x04
#define PIPE_BUF_FLAG_PACKET	0x08

/* One ring slot; a null `ops` marks it free. */
struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_;
};

struct pipe_buf_operations {
	int can_merge;
	int (*confirm)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	int (*steal)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	void (*get)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_inode_info {
	struct mutex mutex;
	wait_queue_head_t wait;
	unsigned int nrbufs, curbuf, buffers;
	unsigned int readers;
	unsigned int writers;
	unsigned int files;
	unsigned int waiting_writers;
	unsigned int r_counter;
	unsigned int w_counter;
	struct page *tmp_page;
	struct fasync_struct *fasync_readers;
	struct fasync_struct *fasync_writers;
	struct pipe_buffer *bufs;
	struct user_struct *user;
};

KOVRA_BEGIN_DECLS
/* Buffers holding an anonymous page the pipe owns, and buffers holding a
 * referenced page-cache page. */
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;
KOVRA_END_DECLS

/* Releasing clears the slot first, so the release function sees a free
 * slot if it looks. */
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;

	buf->ops = NULL;
	ops->release(pipe, buf);
}

#endif
