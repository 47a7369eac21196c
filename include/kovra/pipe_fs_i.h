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
	/* Guards the ring and the counts below.  Taken after the inode lock
	 * of a file being spliced to or from, and two pipes lock in address
	 * order (pipe_double_lock).  A pipe no file points at (the internal
	 * pipe of direct splicing) is its task's alone and is used without
	 * it: pipe_lock states the hold for both. */
	struct mutex mutex;
	wait_queue_head_t wait;
	unsigned int nrbufs __guarded_by(mutex), curbuf __guarded_by(mutex),
		buffers __guarded_by(mutex);
	unsigned int readers __guarded_by(mutex);
	unsigned int writers __guarded_by(mutex);
	/* Under the inode's i_lock, which the analysis cannot name from
	 * here: the files that point at the pipe. */
	unsigned int files;
	unsigned int waiting_writers __guarded_by(mutex);
	unsigned int r_counter __guarded_by(mutex);
	unsigned int w_counter __guarded_by(mutex);
	struct page *tmp_page __guarded_by(mutex);
	/* The fasync lists lock themselves (fasync_helper changes them,
	 * kill_fasync walks them under RCU). */
	struct fasync_struct *fasync_readers;
	struct fasync_struct *fasync_writers;
	/* The ring itself; the pointer changes only on a resize. */
	struct pipe_buffer *bufs __guarded_by(mutex) __pt_guarded_by(mutex);
	/* Set at allocation, never changed. */
	struct user_struct *user;
};

#define PIPE_DEF_BUFFERS	16
#define PIPEFS_MAGIC		0x50495045

struct file;
struct inode;
struct ctl_table;

KOVRA_BEGIN_DECLS
/* The buffer tables: pages a pipe write filled (merging allowed), the
 * same in packet mode, pages pushed by the pipe-backed I/O iterator,
 * pages socket splicing lends (never stolen), and referenced page-cache
 * pages. */
extern const struct pipe_buf_operations anon_pipe_buf_ops;
extern const struct pipe_buf_operations packet_pipe_buf_ops;
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations nosteal_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;

int generic_pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
/* 0: the page is ours and locked; 1: someone else holds it too. */
int generic_pipe_buf_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
int generic_pipe_buf_nosteal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);

/* Limits: the largest size an unprivileged owner may set (bytes), and
 * the hard and soft totals of pipe pages per user (0: none). */
extern unsigned int pipe_max_size;
extern unsigned int pipe_min_size;
extern unsigned long pipe_user_pages_hard;
extern unsigned long pipe_user_pages_soft;
int pipe_proc_fn(struct ctl_table *table, int write, void __user *buf, size_t *lenp,
		 loff_t *ppos);
/* A size in bytes rounded up to a power-of-two number of pages; 0 for
 * anything that does not fit 32 bits after rounding. */
unsigned int round_pipe_size(unsigned long size);

/* A new pipe charged to the current user, or null (no memory, or the
 * user's hard limit is reached). */
struct pipe_inode_info *alloc_pipe_info(void);
void free_pipe_info(struct pipe_inode_info *pipe);
/* The pipe behind a pipe or FIFO file, else null. */
struct pipe_inode_info *get_pipe_info(struct file *file);

/* The pipe mutex, taken only for pipes that files point at. */
void pipe_lock(struct pipe_inode_info *pipe) __acquires(pipe->mutex);
void pipe_unlock(struct pipe_inode_info *pipe) __releases(pipe->mutex);
/* Locks two different pipes, lower address first. */
void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2) __acquires(pipe1->mutex) __acquires(pipe2->mutex);
/* Sleeps once on the pipe's queue with the lock dropped; callers loop. */
void pipe_wait(struct pipe_inode_info *pipe) __must_hold(pipe->mutex);

/* res[0] the read end, res[1] the write end. */
[[nodiscard]] int create_pipe_files(struct file **res, int flags);
[[nodiscard]] int do_pipe_flags(int *fd, int flags);
long sys_pipe2(int __user *fildes, int flags);
long sys_pipe(int __user *fildes);
int init_pipe_fs(void);
KOVRA_END_DECLS

static inline int pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!buf->ops->confirm)
		return 0;
	return buf->ops->confirm(pipe, buf);
}

/* Releasing clears the slot first, so the release function sees a free
 * slot if it looks. */
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;

	buf->ops = NULL;
	ops->release(pipe, buf);
}

#endif
