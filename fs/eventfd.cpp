/* Event counters.  The counter lives under its wait queue's lock with
 * interrupts off, because kernel users signal it from interrupt context;
 * every change wakes the queue, so poll may read it without the lock. */
#include <kovra/eventfd.h>
#include <kovra/anon_inodes.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/kref.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

struct eventfd_ctx {
	/* One for the file, one per kernel user holding the context. */
	struct kref kref;
	/* Readers, writers and pollers; its lock guards count. */
	wait_queue_head_t wqh;
	/* User writes keep it at most EVENTFD_MAX - 1; eventfd_signal may
	 * raise it to EVENTFD_MAX. */
	u64 count;
	unsigned int flags;
};

static void eventfd_free(struct kref *kref)
{
	kfree(container_of(kref, struct eventfd_ctx, kref));
}

struct eventfd_ctx *eventfd_ctx_get(struct eventfd_ctx *ctx)
{
	kref_get(&ctx->kref);
	return ctx;
}
EXPORT_SYMBOL_GPL(eventfd_ctx_get);

void eventfd_ctx_put(struct eventfd_ctx *ctx)
{
	kref_put(&ctx->kref, eventfd_free);
}
EXPORT_SYMBOL_GPL(eventfd_ctx_put);

u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	/* Saturate at the all-ones value rather than wrap to a small one. */
	if (EVENTFD_MAX - ctx->count < n)
		n = EVENTFD_MAX - ctx->count;
	ctx->count += n;
	if (waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLIN);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return n;
}
EXPORT_SYMBOL_GPL(eventfd_signal);

/* What one read takes from a non-zero counter; the queue's lock held. */
static void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt)
{
	*cnt = (ctx->flags & EFD_SEMAPHORE) ? 1 : ctx->count;
	ctx->count -= *cnt;
}

int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, wait_queue_t *wait, u64 *cnt)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	*cnt = 0;
	if (ctx->count)
		eventfd_ctx_do_read(ctx, cnt);
	__remove_wait_queue(&ctx->wqh, wait);
	if (*cnt != 0 && waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLOUT);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return *cnt != 0 ? 0 : -EAGAIN;
}
EXPORT_SYMBOL_GPL(eventfd_ctx_remove_wait_queue);

/* A read needs a non-zero counter; a write of ucnt needs the counter to
 * stay below EVENTFD_MAX. */
static bool eventfd_ready(const struct eventfd_ctx *ctx, bool write, u64 ucnt)
{
	return write ? EVENTFD_MAX - ctx->count > ucnt : ctx->count > 0;
}

ssize_t eventfd_ctx_read(struct eventfd_ctx *ctx, int no_wait, u64 *cnt)
{
	ssize_t res = -EAGAIN;

	spin_lock_irq(&ctx->wqh.lock);
	*cnt = 0;
	if (ctx->count > 0)
		res = 0;
	else if (!no_wait)
		res = wait_event_interruptible_locked_irq(ctx->wqh, eventfd_ready(ctx, false, 0));
	if (res == 0) {
		eventfd_ctx_do_read(ctx, cnt);
		if (waitqueue_active(&ctx->wqh))
			wake_up_locked_poll(&ctx->wqh, POLLOUT);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return res;
}
EXPORT_SYMBOL_GPL(eventfd_ctx_read);

static ssize_t eventfd_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	ssize_t res;
	u64 cnt;

	if (count < sizeof(cnt))
		return -EINVAL;
	res = eventfd_ctx_read(ctx, file->f_flags & O_NONBLOCK, &cnt);
	if (res < 0)
		return res;
	return copy_to_user(buf, &cnt, sizeof(cnt)) ? -EFAULT : (ssize_t)sizeof(cnt);
}

static ssize_t eventfd_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	ssize_t res;
	u64 ucnt;

	if (count < sizeof(ucnt))
		return -EINVAL;
	if (copy_from_user(&ucnt, buf, sizeof(ucnt)))
		return -EFAULT;
	if (ucnt == EVENTFD_MAX)
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	res = -EAGAIN;
	if (eventfd_ready(ctx, true, ucnt))
		res = 0;
	else if (!(file->f_flags & O_NONBLOCK))
		res = wait_event_interruptible_locked_irq(ctx->wqh, eventfd_ready(ctx, true, ucnt));
	if (res == 0) {
		ctx->count += ucnt;
		res = sizeof(ucnt);
		if (waitqueue_active(&ctx->wqh))
			wake_up_locked_poll(&ctx->wqh, POLLIN);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return res;
}

static unsigned int eventfd_poll(struct file *file, poll_table *wait)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	unsigned int events = 0;
	u64 count;

	poll_wait(file, &ctx->wqh, wait);
	/* Every change wakes the queue we are now on, so a stale value is
	 * corrected by the wake-up that follows it. */
	count = READ_ONCE(ctx->count);
	if (count > 0)
		events |= POLLIN;
	if (count == EVENTFD_MAX)
		events |= POLLERR;
	if (EVENTFD_MAX - 1 > count)
		events |= POLLOUT;
	return events;
}

static int eventfd_release(struct inode *inode, struct file *file)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;

	/* Pollers registered on the queue learn that the file is gone; a
	 * kernel user may keep the context (and signal it) after this. */
	wake_up_poll(&ctx->wqh, POLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

static void eventfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)f->private_data;
	unsigned long long count;

	spin_lock_irq(&ctx->wqh.lock);
	count = ctx->count;
	spin_unlock_irq(&ctx->wqh.lock);
	seq_printf(m, "eventfd-count: %16llx\n", count);
}

static const struct file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.read = eventfd_read,
	.write = eventfd_write,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};

struct file *eventfd_fget(int fd)
{
	struct file *file = fget((unsigned int)fd);

	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}
EXPORT_SYMBOL_GPL(eventfd_fget);

struct eventfd_ctx *eventfd_ctx_fileget(struct file *file)
{
	if (file->f_op != &eventfd_fops)
		return (struct eventfd_ctx *)ERR_PTR(-EINVAL);
	return eventfd_ctx_get((struct eventfd_ctx *)file->private_data);
}
EXPORT_SYMBOL_GPL(eventfd_ctx_fileget);

struct eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	struct fd f = fdget((unsigned int)fd);
	struct eventfd_ctx *ctx;

	if (!f.file)
		return (struct eventfd_ctx *)ERR_PTR(-EBADF);
	ctx = eventfd_ctx_fileget(f.file);
	fdput(f);
	return ctx;
}
EXPORT_SYMBOL_GPL(eventfd_ctx_fdget);

struct file *eventfd_file_create(unsigned int count, int flags)
{
	struct eventfd_ctx *ctx;
	struct file *file;

	if (flags & ~EFD_FLAGS_SET)
		return (struct file *)ERR_PTR(-EINVAL);
	ctx = (struct eventfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return (struct file *)ERR_PTR(-ENOMEM);
	kref_init(&ctx->kref);
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = (unsigned int)flags;
	file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx,
				  O_RDWR | (flags & EFD_SHARED_FCNTL_FLAGS));
	if (IS_ERR(file))
		kfree(ctx);
	return file;
}
EXPORT_SYMBOL_GPL(eventfd_file_create);

long SyS_eventfd2(unsigned int count, int flags)
{
	struct file *file;
	int fd = get_unused_fd_flags((unsigned int)(flags & EFD_SHARED_FCNTL_FLAGS));

	if (fd < 0)
		return fd;
	file = eventfd_file_create(count, flags);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned int)fd);
		return PTR_ERR(file);
	}
	fd_install((unsigned int)fd, file);
	return fd;
}

long SyS_eventfd(unsigned int count)
{
	return SyS_eventfd2(count, 0);
}

KOVRA_END_DECLS
