/* Splicing: moving page references between pipes, files, sockets and user
 * memory instead of bytes, and the building blocks file systems and
 * sockets plug into their splice operations. */
#ifndef KOVRA_SPLICE_H
#define KOVRA_SPLICE_H

#include <kovra/types.h>

struct file;
struct page;
struct pipe_inode_info;
struct pipe_buffer;
struct pipe_buf_operations;
struct iovec;
struct compat_iovec;

/* User flags; unknown bits are ignored. */
#define SPLICE_F_MOVE		0x01	/* accepted; pages are never moved for it */
#define SPLICE_F_NONBLOCK	0x02	/* do not wait on the pipes */
#define SPLICE_F_MORE		0x04	/* more data follows */
#define SPLICE_F_GIFT		0x08	/* vmsplice: the user pages are the pipe's to steal */

/* Progress of one transfer out of a pipe. */
struct splice_desc {
	size_t total_len;		/* bytes still to move */
	unsigned int len;		/* bytes of the current buffer offered to the actor */
	unsigned int flags;
	union {
		void __user *userptr;
		struct file *file;
		void *data;
	} u;
	loff_t pos;			/* file position of the current chunk */
	loff_t *opos;			/* output position of direct splicing */
	size_t num_spliced;
	bool need_wakeup;		/* a buffer was emptied: writers are owed a wake-up */
};

struct partial_page {
	unsigned int offset;
	unsigned int len;
	unsigned long private_;
};

/* A batch of pages to append to a pipe. */
struct splice_pipe_desc {
	struct page **pages;
	struct partial_page *partial;
	int nr_pages;			/* pages not yet added */
	unsigned int nr_pages_max;	/* capacity of both arrays */
	unsigned int flags;
	const struct pipe_buf_operations *ops;
	void (*spd_release)(struct splice_pipe_desc *spd, unsigned int i);
};

typedef int(splice_actor)(struct pipe_inode_info *pipe, struct pipe_buffer *buf,
			  struct splice_desc *sd);
typedef int(splice_direct_actor)(struct pipe_inode_info *pipe, struct splice_desc *sd);

KOVRA_BEGIN_DECLS
/* User pages pinned by vmsplice. */
extern const struct pipe_buf_operations user_page_pipe_buf_ops;

/* Appends a batch (caller holds the pipe lock): bytes added, -EAGAIN when
 * nothing fitted, -EPIPE without readers; what was not added is released. */
ssize_t splice_to_pipe(struct pipe_inode_info *pipe, struct splice_pipe_desc *spd);
/* Appends one buffer: its length, or -EAGAIN / -EPIPE after releasing it. */
ssize_t add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
/* Page-batch arrays sized to the pipe (only rings above 16 buffers need
 * allocated ones); spd_release_page drops page i. */
int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_pipe_desc *spd);
void splice_shrink_spd(struct splice_pipe_desc *spd);
void spd_release_page(struct splice_pipe_desc *spd, unsigned int i);

/* Feeds a consumer from a pipe: splice_from_pipe locks it,
 * __splice_from_pipe expects the lock held.  Bytes moved or an error. */
ssize_t splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
			 size_t len, unsigned int flags, splice_actor *actor);
ssize_t __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_desc *sd,
			   splice_actor *actor);
/* The write side of sockets. */
ssize_t generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos,
				size_t len, unsigned int flags);
/* A file into a pipe and a pipe into a file through the file's own
 * operation or the copying defaults. */
long do_splice_to(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
		  unsigned int flags);
long do_splice_from(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
		    unsigned int flags);
/* Streams a file through the task's internal pipe into actor. */
ssize_t splice_direct_to_actor(struct file *in, struct splice_desc *sd,
			       splice_direct_actor *actor);
/* Writes a kernel buffer at *pos, widening the address limit around it. */
ssize_t kernel_write(struct file *file, const char *buf, size_t count, loff_t pos);

long sys_splice(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out,
		size_t len, unsigned int flags);
long sys_tee(int fdin, int fdout, size_t len, unsigned int flags);
long sys_vmsplice(int fd, const struct iovec __user *iov, unsigned long nr_segs,
		  unsigned int flags);
long compat_sys_vmsplice(int fd, const struct compat_iovec __user *iov32, unsigned int nr_segs,
			 unsigned int flags);
KOVRA_END_DECLS

#endif
