/* Pipes and FIFOs: a ring of page buffers behind one sleeping lock and one
 * wait queue, shared by anonymous pipes (on the internal "pipefs") and by
 * FIFO inodes of any file system, which attach one at their first open. */
#include <kovra/pipe_fs_i.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/libfs.h>
#include <kovra/poll.h>
#include <kovra/uio.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/pagemap.h>
#include <kovra/page-flags.h>
#include <kovra/memcontrol.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/signal.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/audit.h>
#include <kovra/sysctl.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <kovra/read_write.h>
#include <kovra/string.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/ioctls.h>
#include <uapi/kovra/signal.h>

static_assert(PIPE_DEF_BUFFERS == 16 && PIPEFS_MAGIC == 0x50495045);
static_assert(PIPE_BUF_FLAG_LRU == 0x01 && PIPE_BUF_FLAG_GIFT == 0x04 && PIPE_BUF_FLAG_PACKET == 0x08);

KOVRA_BEGIN_DECLS

unsigned int pipe_max_size = 1048576;
unsigned int pipe_min_size = PAGE_SIZE;
unsigned long pipe_user_pages_hard;
unsigned long pipe_user_pages_soft = 16384;

static struct vfsmount *pipe_mnt;

/* The mutex is taken only for pipes that files point at: the internal
 * pipe of direct splicing belongs to one task and is never shared.  The
 * declaration states the hold; the condition is not checked. */
void pipe_lock(struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	if (pipe->files)
		mutex_lock(&pipe->mutex);
}
EXPORT_SYMBOL(pipe_lock);

/* See pipe_lock. */
void pipe_unlock(struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	if (pipe->files)
		mutex_unlock(&pipe->mutex);
}
EXPORT_SYMBOL(pipe_unlock);

void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

/* Drops the pipe's mutex while it sleeps and takes it again. */
void pipe_wait(struct pipe_inode_info *pipe)
	__must_hold(pipe->mutex) __no_thread_safety_analysis
{
	DEFINE_WAIT(wait);

	prepare_to_wait(&pipe->wait, &wait, TASK_INTERRUPTIBLE);
	pipe_unlock(pipe);
	schedule();
	finish_wait(&pipe->wait, &wait);
	pipe_lock(pipe);
}

/* Buffer operations. */

int generic_pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	return 0;
}
EXPORT_SYMBOL(generic_pipe_buf_confirm);

void generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	get_page(buf->page);
}
EXPORT_SYMBOL(generic_pipe_buf_get);

void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	put_page(buf->page);
}
EXPORT_SYMBOL(generic_pipe_buf_release);

int generic_pipe_buf_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	if (page_count(page) == 1) {
		lock_page(page);
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(generic_pipe_buf_steal);

int generic_pipe_buf_nosteal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	return 1;
}

/* A page nobody else holds becomes the spare for the next write. */
static void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
	__must_hold(pipe->mutex)
{
	struct page *page = buf->page;

	if (page_count(page) == 1 && !pipe->tmp_page)
		pipe->tmp_page = page;
	else
		put_page(page);
}

static int anon_pipe_buf_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	if (page_count(page) != 1)
		return 1;
	if (memcg_kmem_enabled())
		memcg_kmem_uncharge(page, 0);
	/* Nobody else can see the page: no atomic needed. */
	__SetPageLocked(page);
	return 0;
}

const struct pipe_buf_operations anon_pipe_buf_ops = {
	.can_merge = 1,
	.confirm = generic_pipe_buf_confirm,
	.release = anon_pipe_buf_release,
	.steal = anon_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations packet_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = anon_pipe_buf_release,
	.steal = anon_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations default_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations nosteal_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = generic_pipe_buf_nosteal,
	.get = generic_pipe_buf_get,
};
EXPORT_SYMBOL(nosteal_pipe_buf_ops);

/* Wake-ups owed to the other side, issued synchronously so that the
 * partner may run on this CPU. */
static void wake_readers(struct pipe_inode_info *pipe)
{
	wake_up_interruptible_sync_poll(&pipe->wait, POLLIN | POLLRDNORM);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

static void wake_writers(struct pipe_inode_info *pipe)
{
	wake_up_interruptible_sync_poll(&pipe->wait, POLLOUT | POLLWRNORM);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

static ssize_t pipe_read(struct kiocb *iocb, struct iov_iter *to)
{
	size_t total_len = iov_iter_count(to);
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	bool do_wakeup = false;
	ssize_t ret = 0;

	if (unlikely(total_len == 0))
		return 0;

	pipe_lock(pipe);
	for (;;) {
		unsigned int bufs = pipe->nrbufs;

		if (bufs) {
			unsigned int curbuf = pipe->curbuf;
			struct pipe_buffer *buf = pipe->bufs + curbuf;
			size_t chars = buf->len;
			int error;

			if (chars > total_len)
				chars = total_len;
			error = pipe_buf_confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			if (unlikely(copy_page_to_iter(buf->page, buf->offset, chars, to) < chars)) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)chars;
			buf->offset += (unsigned int)chars;
			buf->len -= (unsigned int)chars;

			/* One read, one packet: the rest of it is dropped. */
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				pipe_buf_release(pipe, buf);
				pipe->curbuf = (curbuf + 1) & (pipe->buffers - 1);
				pipe->nrbufs = --bufs;
				do_wakeup = true;
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (bufs)
				continue;
		}
		if (!pipe->writers)
			break;
		/* A writer asleep for room is about to hand over more: keep
		 * waiting so that a large write arrives in one read. */
		if (!pipe->waiting_writers) {
			if (ret)
				break;
			if (filp->f_flags & O_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		if (do_wakeup)
			wake_writers(pipe);
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);

	if (do_wakeup)
		wake_writers(pipe);
	if (ret > 0)
		file_accessed(filp);
	return ret;
}

static bool is_packetized(const struct file *file)
{
	return (file->f_flags & O_DIRECT) != 0;
}

static ssize_t pipe_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	size_t total_len = iov_iter_count(from);
	bool do_wakeup = false;
	ssize_t ret = 0;
	size_t chars;

	if (unlikely(total_len == 0))
		return 0;

	pipe_lock(pipe);
	if (!pipe->readers) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}

	/* The partial page of the write goes behind the last buffer when it
	 * fits there whole, so that small writes share pages. */
	chars = total_len & (PAGE_SIZE - 1);
	if (pipe->nrbufs && chars != 0) {
		unsigned int lastbuf = (pipe->curbuf + pipe->nrbufs - 1) & (pipe->buffers - 1);
		struct pipe_buffer *buf = pipe->bufs + lastbuf;
		size_t offset = buf->offset + buf->len;

		if (buf->ops->can_merge && offset + chars <= PAGE_SIZE) {
			int error = pipe_buf_confirm(pipe, buf);

			if (error) {
				ret = error;
				goto out;
			}
			if (copy_page_from_iter(buf->page, offset, chars, from) < chars) {
				ret = -EFAULT;
				goto out;
			}
			do_wakeup = true;
			buf->len += (unsigned int)chars;
			ret = (ssize_t)chars;
			if (!iov_iter_count(from))
				goto out;
		}
	}

	for (;;) {
		unsigned int bufs;

		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		bufs = pipe->nrbufs;
		if (bufs < pipe->buffers) {
			unsigned int newbuf = (pipe->curbuf + bufs) & (pipe->buffers - 1);
			struct pipe_buffer *buf = pipe->bufs + newbuf;
			struct page *page = pipe->tmp_page;
			size_t copied;

			if (!page) {
				page = alloc_page(GFP_HIGHUSER | __GFP_ACCOUNT);
				if (unlikely(!page)) {
					if (!ret)
						ret = -ENOMEM;
					break;
				}
				pipe->tmp_page = page;
			}
			do_wakeup = true;
			copied = copy_page_from_iter(page, 0, PAGE_SIZE, from);
			if (unlikely(copied < PAGE_SIZE && iov_iter_count(from))) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)copied;

			buf->page = page;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = (unsigned int)copied;
			buf->flags = 0;
			if (is_packetized(filp)) {
				buf->ops = &packet_pipe_buf_ops;
				buf->flags = PIPE_BUF_FLAG_PACKET;
			}
			pipe->nrbufs = ++bufs;
			pipe->tmp_page = nullptr;
			if (!iov_iter_count(from))
				break;
		}
		if (bufs < pipe->buffers)
			continue;
		if (filp->f_flags & O_NONBLOCK) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		if (do_wakeup) {
			wake_readers(pipe);
			do_wakeup = false;
		}
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
out:
	pipe_unlock(pipe);
	if (do_wakeup)
		wake_readers(pipe);
	if (ret > 0) {
		struct super_block *sb = file_inode(filp)->i_sb;

		if (__sb_start_write(sb, SB_FREEZE_WRITE, false)) {
			int err = file_update_time(filp);

			if (err)
				ret = err;
			sb_end_write(sb);
		}
	}
	return ret;
}

static long pipe_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int count = 0;

	if (cmd != FIONREAD)
		return -ENOIOCTLCMD;

	pipe_lock(pipe);
	for (unsigned int i = 0, buf = pipe->curbuf; i < pipe->nrbufs; i++) {
		count += pipe->bufs[buf].len;
		buf = (buf + 1) & (pipe->buffers - 1);
	}
	pipe_unlock(pipe);
	return put_user(count, (int __user *)arg);
}

/* Read without the pipe's mutex: poll reports a snapshot, and every
 * change to these counts wakes pipe->wait after the waiter was queued,
 * so a stale answer is followed by another poll. */
static unsigned int pipe_poll_mask(struct file *filp, struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	unsigned int mask = 0;
	unsigned int nrbufs = pipe->nrbufs;

	if (filp->f_mode & FMODE_READ) {
		if (nrbufs > 0)
			mask |= POLLIN | POLLRDNORM;
		/* A FIFO reader that came before any writer sees no hang-up
		 * until a writer has come and gone. */
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= POLLHUP;
	}
	if (filp->f_mode & FMODE_WRITE) {
		if (nrbufs < pipe->buffers)
			mask |= POLLOUT | POLLWRNORM;
		if (!pipe->readers)
			mask |= POLLERR;
	}
	return mask;
}

static unsigned int pipe_poll(struct file *filp, poll_table *wait)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;

	poll_wait(filp, &pipe->wait, wait);
	return pipe_poll_mask(filp, pipe);
}

static void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe)
{
	bool kill = false;

	spin_lock(&inode->i_lock);
	if (!--pipe->files) {
		inode->i_pipe = nullptr;
		kill = true;
	}
	spin_unlock(&inode->i_lock);
	if (kill)
		free_pipe_info(pipe);
}

static int pipe_release(struct inode *inode, struct file *file)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	pipe_lock(pipe);
	if (file->f_mode & FMODE_READ)
		pipe->readers--;
	if (file->f_mode & FMODE_WRITE)
		pipe->writers--;
	if (pipe->readers || pipe->writers) {
		wake_up_interruptible_sync_poll(&pipe->wait, POLLIN | POLLOUT | POLLRDNORM |
							     POLLWRNORM | POLLERR | POLLHUP);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	}
	pipe_unlock(pipe);

	put_pipe_info(inode, pipe);
	return 0;
}

static int pipe_fasync(int fd, struct file *filp, int on)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	int retval = 0;

	pipe_lock(pipe);
	if (filp->f_mode & FMODE_READ)
		retval = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if ((filp->f_mode & FMODE_WRITE) && retval >= 0) {
		retval = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		if (retval < 0 && (filp->f_mode & FMODE_READ))
			/* This can happen only if on == T */
			fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	pipe_unlock(pipe);
	return retval;
}

/* Charging: a user's total counts every buffer of every pipe the user
 * made, filled or not. */
static unsigned long account_pipe_buffers(struct user_struct *user, long delta)
{
	return (unsigned long)user->pipe_bufs.add_return(delta);
}

static bool too_many_pipe_buffers_soft(unsigned long user_bufs)
{
	return pipe_user_pages_soft && user_bufs >= pipe_user_pages_soft;
}

static bool too_many_pipe_buffers_hard(unsigned long user_bufs)
{
	return pipe_user_pages_hard && user_bufs >= pipe_user_pages_hard;
}

/* Not checked: the new pipe is nobody else's until it is returned. */
struct pipe_inode_info *alloc_pipe_info(void)
	__no_thread_safety_analysis
{
	struct user_struct *user = get_uid(current_cred()->user);
	struct pipe_inode_info *pipe;
	unsigned long pipe_bufs = PIPE_DEF_BUFFERS;
	unsigned long user_bufs;

	pipe = (struct pipe_inode_info *)kzalloc(sizeof(*pipe), GFP_KERNEL_ACCOUNT);
	if (!pipe)
		goto out_free_uid;

	if (pipe_max_size < PIPE_DEF_BUFFERS * PAGE_SIZE && !capable(CAP_SYS_RESOURCE))
		pipe_bufs = pipe_max_size >> PAGE_SHIFT;

	user_bufs = account_pipe_buffers(user, (long)pipe_bufs);
	if (too_many_pipe_buffers_soft(user_bufs)) {
		user_bufs = account_pipe_buffers(user, 1 - (long)pipe_bufs);
		pipe_bufs = 1;
	}
	if (too_many_pipe_buffers_hard(user_bufs))
		goto out_revert_acct;

	pipe->bufs = (struct pipe_buffer *)kcalloc(pipe_bufs, sizeof(struct pipe_buffer),
						   GFP_KERNEL_ACCOUNT);
	if (pipe->bufs) {
		init_waitqueue_head(&pipe->wait);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->buffers = (unsigned int)pipe_bufs;
		pipe->user = user;
		mutex_init(&pipe->mutex);
		return pipe;
	}

out_revert_acct:
	account_pipe_buffers(user, -(long)pipe_bufs);
	kfree(pipe);
out_free_uid:
	free_uid(user);
	return nullptr;
}

/* Not checked: the last file is gone, nobody else can reach the pipe. */
void free_pipe_info(struct pipe_inode_info *pipe)
	__no_thread_safety_analysis
{
	account_pipe_buffers(pipe->user, -(long)pipe->buffers);
	free_uid(pipe->user);
	for (unsigned int i = 0; i < pipe->buffers; i++) {
		struct pipe_buffer *buf = pipe->bufs + i;

		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_page(pipe->tmp_page);
	kfree(pipe->bufs);
	kfree(pipe);
}

/* The pipe file system. */

static char *pipefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "pipe:[%lu]", d_inode(dentry)->i_ino);
}

static const struct dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

/* Not checked: the new pipe is nobody else's until the inode is. */
static struct inode *get_pipe_inode(void)
	__no_thread_safety_analysis
{
	struct inode *inode = new_inode_pseudo(pipe_mnt->mnt_sb);
	struct pipe_inode_info *pipe;

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();

	pipe = alloc_pipe_info();
	if (!pipe) {
		iput(inode);
		return nullptr;
	}
	inode->i_pipe = pipe;
	pipe->files = 2;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipefifo_fops;

	/* Marked dirty in every way, a pipe inode never reaches a writeback
	 * list: there is nothing to write. */
	inode_init_state(inode, INODE_DIRTY);
	inode->i_mode = S_IFIFO | 0600;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}

int create_pipe_files(struct file **res, int flags)
{
	struct inode *inode = get_pipe_inode();
	struct file *f;
	struct path path;
	static const struct qstr empty_name = QSTR_INIT("", 0);

	if (!inode)
		return -ENFILE;

	path.dentry = d_alloc_pseudo(pipe_mnt->mnt_sb, &empty_name);
	if (!path.dentry) {
		free_pipe_info(inode->i_pipe);
		inode->i_pipe = nullptr;
		iput(inode);
		return -ENOMEM;
	}
	path.mnt = mntget(pipe_mnt);
	d_instantiate(path.dentry, inode);

	f = alloc_file(&path, FMODE_WRITE, &pipefifo_fops);
	if (IS_ERR(f)) {
		free_pipe_info(inode->i_pipe);
		inode->i_pipe = nullptr;
		path_put(&path);
		return (int)PTR_ERR(f);
	}
	f->f_flags = O_WRONLY | (flags & (O_NONBLOCK | O_DIRECT));
	f->private_data = inode->i_pipe;

	res[0] = alloc_file(&path, FMODE_READ, &pipefifo_fops);
	if (IS_ERR(res[0])) {
		int err = (int)PTR_ERR(res[0]);

		/* A file dropped unopened leaves the path to us. */
		free_pipe_info(inode->i_pipe);
		inode->i_pipe = nullptr;
		put_filp(f);
		path_put(&path);
		return err;
	}
	path_get(&path);
	res[0]->private_data = inode->i_pipe;
	res[0]->f_flags = O_RDONLY | (flags & O_NONBLOCK);
	res[1] = f;
	return 0;
}

static int __do_pipe_flags(int *fd, struct file **files, int flags)
{
	int error;
	int fdw, fdr;

	if (flags & ~(O_CLOEXEC | O_NONBLOCK | O_DIRECT))
		return -EINVAL;

	error = create_pipe_files(files, flags);
	if (error)
		return error;

	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_read_pipe;
	fdr = error;

	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_fdr;
	fdw = error;

	if (!audit_dummy_context())
		__audit_fd_pair(fdr, fdw);
	fd[0] = fdr;
	fd[1] = fdw;
	return 0;

err_fdr:
	put_unused_fd((unsigned int)fdr);
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}

int do_pipe_flags(int *fd, int flags)
{
	struct file *files[2];
	int error = __do_pipe_flags(fd, files, flags);

	if (!error) {
		fd_install((unsigned int)fd[0], files[0]);
		fd_install((unsigned int)fd[1], files[1]);
	}
	return error;
}

long sys_pipe2(int __user *fildes, int flags)
{
	struct file *files[2];
	int fd[2];
	int error;

	error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		if (unlikely(copy_to_user(fildes, fd, sizeof(fd)))) {
			fput(files[0]);
			fput(files[1]);
			put_unused_fd((unsigned int)fd[0]);
			put_unused_fd((unsigned int)fd[1]);
			error = -EFAULT;
		} else {
			fd_install((unsigned int)fd[0], files[0]);
			fd_install((unsigned int)fd[1], files[1]);
		}
	}
	return error;
}

long sys_pipe(int __user *fildes)
{
	return sys_pipe2(fildes, 0);
}

/* FIFO opens. */

static int wait_for_partner(struct pipe_inode_info *pipe, unsigned int *cnt)
	__must_hold(pipe->mutex)
{
	unsigned int cur = *cnt;

	while (cur == *cnt) {
		pipe_wait(pipe);
		if (signal_pending(current))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

static void wake_up_partner(struct pipe_inode_info *pipe)
{
	wake_up_interruptible(&pipe->wait);
}

static int fifo_open(struct inode *inode, struct file *filp)
{
	struct pipe_inode_info *pipe;
	bool is_pipe = inode->i_sb->s_magic == PIPEFS_MAGIC;
	int ret;

	filp->f_version = 0;

	spin_lock(&inode->i_lock);
	if (inode->i_pipe) {
		pipe = inode->i_pipe;
		pipe->files++;
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		pipe->files = 1;
		spin_lock(&inode->i_lock);
		if (unlikely(inode->i_pipe)) {
			inode->i_pipe->files++;
			spin_unlock(&inode->i_lock);
			free_pipe_info(pipe);
			pipe = inode->i_pipe;
		} else {
			inode->i_pipe = pipe;
			spin_unlock(&inode->i_lock);
		}
	}
	filp->private_data = pipe;

	pipe_lock(pipe);

	/* Only the read and write bits count from here on. */
	filp->f_mode &= (FMODE_READ | FMODE_WRITE);

	switch (filp->f_mode) {
	case FMODE_READ:
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);

		if (!is_pipe && !pipe->writers) {
			if (filp->f_flags & O_NONBLOCK) {
				/* No hang-up until a writer has come. */
				filp->f_version = pipe->w_counter;
			} else {
				if (wait_for_partner(pipe, &pipe->w_counter))
					goto err_rd;
			}
		}
		break;

	case FMODE_WRITE:
		ret = -ENXIO;
		if (!is_pipe && (filp->f_flags & O_NONBLOCK) && !pipe->readers)
			goto err;

		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);

		if (!is_pipe && !pipe->readers) {
			if (wait_for_partner(pipe, &pipe->r_counter))
				goto err_wr;
		}
		break;

	case FMODE_READ | FMODE_WRITE:
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;

	default:
		ret = -EINVAL;
		goto err;
	}

	pipe_unlock(pipe);
	return 0;

err_rd:
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
	goto err;

err_wr:
	if (!--pipe->writers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
	goto err;

err:
	pipe_unlock(pipe);
	put_pipe_info(inode, pipe);
	return ret;
}

const struct file_operations pipefifo_fops = {
	.llseek = no_llseek,
	.read_iter = pipe_read,
	.write_iter = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = fifo_open,
	.release = pipe_release,
	.fasync = pipe_fasync,
};

struct pipe_inode_info *get_pipe_info(struct file *file)
{
	return file->f_op == &pipefifo_fops ? (struct pipe_inode_info *)file->private_data : nullptr;
}

/* Sizing. */

unsigned int round_pipe_size(unsigned long size)
{
	unsigned long nr_pages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;

	if (nr_pages <= 1)
		nr_pages = 1;
	else
		nr_pages = 1UL << (64 - __builtin_clzl(nr_pages - 1));
	/* Truncated to 32 bits: anything above 2^31 bytes comes out 0. */
	return (unsigned int)(nr_pages << PAGE_SHIFT);
}

/* Moves the ring into an array of nr_pages slots, occupied slots first. */
static long pipe_set_size(struct pipe_inode_info *pipe, unsigned long arg)
	__must_hold(pipe->mutex)
{
	struct pipe_buffer *bufs;
	unsigned int size, nr_pages;
	unsigned long user_bufs;
	long ret = 0;

	size = round_pipe_size((u32)arg);
	nr_pages = size >> PAGE_SHIFT;
	if (!nr_pages)
		return -EINVAL;

	/* Growing past the ceiling needs the right; shrinking never does. */
	if (nr_pages > pipe->buffers && size > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		return -EPERM;

	user_bufs = account_pipe_buffers(pipe->user, (long)nr_pages - (long)pipe->buffers);
	if (nr_pages > pipe->buffers &&
	    (too_many_pipe_buffers_hard(user_bufs) || too_many_pipe_buffers_soft(user_bufs)) &&
	    !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN)) {
		ret = -EPERM;
		goto out_revert_acct;
	}

	/* The data must fit the new ring. */
	if (nr_pages < pipe->nrbufs) {
		ret = -EBUSY;
		goto out_revert_acct;
	}

	bufs = (struct pipe_buffer *)kcalloc(nr_pages, sizeof(*bufs), GFP_KERNEL_ACCOUNT | __GFP_NOWARN);
	if (unlikely(!bufs)) {
		ret = -ENOMEM;
		goto out_revert_acct;
	}

	if (pipe->nrbufs) {
		unsigned int tail = pipe->curbuf + pipe->nrbufs;
		unsigned int head;

		if (tail < pipe->buffers)
			tail = 0;
		else
			tail &= pipe->buffers - 1;
		head = pipe->nrbufs - tail;
		if (head)
			memcpy(bufs, pipe->bufs + pipe->curbuf, head * sizeof(struct pipe_buffer));
		if (tail)
			memcpy(bufs + head, pipe->bufs, tail * sizeof(struct pipe_buffer));
	}

	pipe->curbuf = 0;
	kfree(pipe->bufs);
	pipe->bufs = bufs;
	pipe->buffers = nr_pages;
	return (long)nr_pages * PAGE_SIZE;

out_revert_acct:
	account_pipe_buffers(pipe->user, (long)pipe->buffers - (long)nr_pages);
	return ret;
}

long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = get_pipe_info(file);
	long ret;

	if (!pipe)
		return -EBADF;

	pipe_lock(pipe);
	switch (cmd) {
	case F_SETPIPE_SZ:
		ret = pipe_set_size(pipe, arg);
		break;
	case F_GETPIPE_SZ:
		ret = (long)pipe->buffers * PAGE_SIZE;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	pipe_unlock(pipe);
	return ret;
}

/* "pipe-max-size": the integer as written (at least pipe_min_size), then
 * rounded as F_SETPIPE_SZ rounds. */
int pipe_proc_fn(struct ctl_table *table, int write, void __user *buf, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buf, lenp, ppos);

	if (ret < 0 || !write)
		return ret;
	pipe_max_size = round_pipe_size(pipe_max_size);
	return ret;
}

static const struct super_operations pipefs_ops = {
	.destroy_inode = free_inode_nonrcu,
	.statfs = simple_statfs,
};

static struct dentry *pipefs_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data)
{
	return mount_pseudo_xattr(fs_type, "pipe:", &pipefs_ops, nullptr, &pipefs_dentry_operations,
				  PIPEFS_MAGIC);
}

static struct file_system_type pipe_fs_type = {
	.name = "pipefs",
	.mount = pipefs_mount,
	.kill_sb = kill_anon_super,
};

int init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);

	if (!err) {
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = (int)PTR_ERR(pipe_mnt);
			unregister_filesystem(&pipe_fs_type);
		}
	}
	return err;
}
fs_initcall(init_pipe_fs);

KOVRA_END_DECLS
