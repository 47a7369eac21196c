/* Reading, writing and seeking open files: the area check, the choice
 * between a file's plain and iterator operations, the seek operations file
 * systems plug into their llseek slot, vectored I/O and the system calls. */
#ifndef KOVRA_READ_WRITE_H
#define KOVRA_READ_WRITE_H

#include <kovra/fs.h>
#include <kovra/file.h>
#include <uapi/kovra/fs.h>
#include <kovra/errno.h>

struct iovec;
struct compat_iovec;
struct iov_iter;
struct file_dedupe_range;

#define OFFSET_MAX	0x7fffffffffffffffLL

/* Per-call flags of preadv2 and pwritev2. */
#define RWF_HIPRI	0x1
#define RWF_DSYNC	0x2
#define RWF_SYNC	0x4
#define RWF_SUPPORTED	(RWF_HIPRI | RWF_DSYNC | RWF_SYNC)

/* A synchronous request handed back as queued is a file system's bug. */

typedef ssize_t (*io_fn_t)(struct file *, char __user *, size_t, loff_t *);
typedef ssize_t (*iter_fn_t)(struct kiocb *, struct iov_iter *);
typedef ssize_t (*vfs_readf_t)(struct file *, char __user *, size_t, loff_t *);
typedef ssize_t (*vfs_writef_t)(struct file *, const char __user *, size_t, loff_t *);

KOVRA_BEGIN_DECLS
/* A regular file's super block holds off freezing while it is written. */
static inline void file_start_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		__sb_start_write(file_inode(file)->i_sb, SB_FREEZE_WRITE, true);
}

static inline void file_end_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		__sb_end_write(file_inode(file)->i_sb, SB_FREEZE_WRITE);
}

/* Range check before I/O: 0, or -EINVAL (negative count or position,
 * wrap without unsigned offsets), -EOVERFLOW (wrap with them), a mandatory
 * lock's or a security module's refusal.  read_write: 0 read, 1 write. */
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);

/* Seek operations. */
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize,
				loff_t eof);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);

/* The number of segments that cover `to` bytes, the last one shortened to
 * fit; nr_segs unchanged when they never reach it. */
unsigned long iov_shorten(struct iovec *iov, unsigned long nr_segs, size_t to);

/* Reads and writes with the mode, buffer and area checks, the counters
 * and the notifications; buffers are user addresses. */
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
/* The operation choice alone. */
ssize_t __vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t __vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos);
ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos);
/* Writes from a kernel buffer (core dumps, accounting, splicing). */
ssize_t __kernel_write(struct file *file, const char *buf, size_t count, loff_t *pos);
ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos);
ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos);
/* The function a read (write) goes through, or ERR_PTR(-ENOSYS). */
vfs_readf_t vfs_readf(struct file *file);
vfs_writef_t vfs_writef(struct file *file);

/* Vectored reads and writes of user segments. */
ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen,
		  loff_t *pos, int flags);
ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen,
		   loff_t *pos, int flags);

/* In-kernel copies and the range operations of the ioctl layer. */
ssize_t vfs_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out,
			    loff_t pos_out, size_t len, unsigned int flags);
int vfs_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out,
			 loff_t pos_out, u64 len);
int vfs_dedupe_file_range(struct file *file, struct file_dedupe_range *same);

/* Tell change notification that file was read (written). */
void fsnotify_access(struct file *file);
void fsnotify_modify(struct file *file);

/* The system calls. */
long sys_read(unsigned int fd, char __user *buf, size_t count);
long sys_write(unsigned int fd, const char __user *buf, size_t count);
long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);
long sys_lseek(unsigned int fd, loff_t offset, unsigned int whence);
long compat_SyS_lseek(unsigned int fd, int offset, unsigned int whence);
long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
		loff_t __user *result, unsigned int whence);
long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_preadv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		unsigned long pos_l, unsigned long pos_h);
long sys_pwritev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		 unsigned long pos_l, unsigned long pos_h);
long sys_preadv2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		 unsigned long pos_l, unsigned long pos_h, int flags);
long sys_pwritev2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
		  unsigned long pos_l, unsigned long pos_h, int flags);
long sys_sendfile64(int out_fd, int in_fd, loff_t __user *offset, size_t count);
long sys_copy_file_range(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out,
			 size_t len, unsigned int flags);
KOVRA_END_DECLS

#endif
