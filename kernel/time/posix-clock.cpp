/* Dynamic POSIX clocks.  The driver may go away while files on its clock
 * are open: unregistering marks the clock a zombie under the write side of
 * its semaphore, every operation holds the read side while it calls the
 * driver, and the driver's record lives until the last file lets go. */
#include <kovra/posix-clock.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/posix-timers.h>
#include <kovra/read_write.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

/* The clock of an open file with the read side held, or null (zombie or
 * no clock) with nothing held. */
/* Returns the clock read-locked, or null: put_posix_clock is its pair; the
 * analysis cannot name a lock returned. */
static struct posix_clock *get_posix_clock(struct file *fp)
	__no_thread_safety_analysis
{
	struct posix_clock *clk = (struct posix_clock *)fp->private_data;

	if (!clk)
		return nullptr;
	down_read(&clk->rwsem);
	if (!clk->zombie)
		return clk;
	up_read(&clk->rwsem);
	return nullptr;
}

/* Releases the clock get_posix_clock returned. */
static void put_posix_clock(struct posix_clock *clk)
	__no_thread_safety_analysis
{
	up_read(&clk->rwsem);
}

static ssize_t posix_clock_read(struct file *fp, char __user *buf, size_t count, loff_t *ppos)
{
	struct posix_clock *clk = get_posix_clock(fp);
	ssize_t err = -EINVAL;

	if (!clk)
		return -ENODEV;
	if (clk->ops.read)
		err = clk->ops.read(clk, fp->f_flags, buf, count);
	put_posix_clock(clk);
	return err;
}

static unsigned int posix_clock_poll(struct file *fp, struct poll_table_struct *wait)
{
	struct posix_clock *clk = get_posix_clock(fp);
	unsigned int result = 0;

	if (!clk)
		return POLLERR;
	if (clk->ops.poll)
		result = clk->ops.poll(clk, fp, wait);
	put_posix_clock(clk);
	return result;
}

static int posix_clock_fasync(int fd, struct file *fp, int on)
{
	struct posix_clock *clk = get_posix_clock(fp);
	int err = 0;

	if (!clk)
		return -ENODEV;
	if (clk->ops.fasync)
		err = clk->ops.fasync(clk, fd, fp, on);
	put_posix_clock(clk);
	return err;
}

static int posix_clock_mmap(struct file *fp, struct vm_area_struct *vma)
{
	struct posix_clock *clk = get_posix_clock(fp);
	int err = -ENODEV;

	if (!clk)
		return -ENODEV;
	if (clk->ops.mmap)
		err = clk->ops.mmap(clk, vma);
	put_posix_clock(clk);
	return err;
}

static long posix_clock_ioctl(struct file *fp, unsigned int cmd, unsigned long arg)
{
	struct posix_clock *clk = get_posix_clock(fp);
	long err = -ENOTTY;

	if (!clk)
		return -ENODEV;
	if (clk->ops.ioctl)
		err = clk->ops.ioctl(clk, cmd, arg);
	put_posix_clock(clk);
	return err;
}

static int posix_clock_open(struct inode *inode, struct file *fp)
{
	struct posix_clock *clk = container_of(inode->i_cdev, struct posix_clock, cdev);
	int err;

	down_read(&clk->rwsem);
	if (clk->zombie) {
		err = -ENODEV;
		goto out;
	}
	err = clk->ops.open ? clk->ops.open(clk, fp->f_mode) : 0;
	if (!err) {
		kref_get(&clk->kref);
		fp->private_data = clk;
	}
out:
	up_read(&clk->rwsem);
	return err;
}

static void delete_clock(struct kref *kref)
{
	struct posix_clock *clk = container_of(kref, struct posix_clock, kref);

	if (clk->release)
		clk->release(clk);
}

static int posix_clock_release(struct inode *inode, struct file *fp)
{
	struct posix_clock *clk = (struct posix_clock *)fp->private_data;
	int err = 0;

	if (clk->ops.release)
		err = clk->ops.release(clk);
	kref_put(&clk->kref, delete_clock);
	fp->private_data = nullptr;
	return err;
}

static const struct file_operations posix_clock_file_operations = {
	.llseek = no_llseek,
	.read = posix_clock_read,
	.poll = posix_clock_poll,
	.unlocked_ioctl = posix_clock_ioctl,
	.compat_ioctl = posix_clock_ioctl,
	.mmap = posix_clock_mmap,
	.open = posix_clock_open,
	.release = posix_clock_release,
	.fasync = posix_clock_fasync,
};

int posix_clock_register(struct posix_clock *clk, dev_t devid)
{
	int err;

	kref_init(&clk->kref);
	init_rwsem(&clk->rwsem);
	clk->zombie = false;
	cdev_init(&clk->cdev, &posix_clock_file_operations);
	clk->cdev.owner = clk->ops.owner;
	err = cdev_add(&clk->cdev, devid, 1);
	return err;
}
EXPORT_SYMBOL_GPL(posix_clock_register);

void posix_clock_unregister(struct posix_clock *clk)
{
	cdev_del(&clk->cdev);

	down_write(&clk->rwsem);
	clk->zombie = true;
	up_write(&clk->rwsem);

	kref_put(&clk->kref, delete_clock);
}
EXPORT_SYMBOL_GPL(posix_clock_unregister);

/* --- the clock-id operations --- */

struct posix_clock_desc {
	struct file *fp;
	struct posix_clock *clk;
};

static int get_clock_desc(const clockid_t id, struct posix_clock_desc *cd)
{
	struct file *fp = fget((unsigned int)clockid_to_fd(id));
	int err = -EINVAL;

	if (!fp)
		return err;
	if (fp->f_op->open != posix_clock_open || !fp->private_data)
		goto out;
	cd->fp = fp;
	cd->clk = get_posix_clock(fp);
	err = cd->clk ? 0 : -ENODEV;
out:
	if (err)
		fput(fp);
	return err;
}

static void put_clock_desc(struct posix_clock_desc *cd)
{
	put_posix_clock(cd->clk);
	fput(cd->fp);
}

/* Runs op on the clock that id names, with the read side of its
 * semaphore held; a clock set or adjusted needs a file open for writing. */
extern "C++" {
template <typename Op>
static int pc_call(clockid_t id, bool writes, Op op)
{
	struct posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);

	if (err)
		return err;
	if (writes && (cd.fp->f_mode & FMODE_WRITE) == 0)
		err = -EACCES;
	else
		err = op(cd.clk);
	put_clock_desc(&cd);
	return err;
}
} // extern "C++"

static int pc_clock_adjtime(clockid_t id, struct timex *tx)
{
	return pc_call(id, true, [&](struct posix_clock *clk) {
		return clk->ops.clock_adjtime ? clk->ops.clock_adjtime(clk, tx) : -EOPNOTSUPP;
	});
}

static int pc_clock_settime(clockid_t id, const struct timespec *ts)
{
	return pc_call(id, true, [&](struct posix_clock *clk) {
		return clk->ops.clock_settime ? clk->ops.clock_settime(clk, ts) : -EOPNOTSUPP;
	});
}

static int pc_clock_gettime(clockid_t id, struct timespec *ts)
{
	return pc_call(id, false, [&](struct posix_clock *clk) {
		return clk->ops.clock_gettime ? clk->ops.clock_gettime(clk, ts) : -EOPNOTSUPP;
	});
}

static int pc_clock_getres(clockid_t id, struct timespec *ts)
{
	return pc_call(id, false, [&](struct posix_clock *clk) {
		return clk->ops.clock_getres ? clk->ops.clock_getres(clk, ts) : -EOPNOTSUPP;
	});
}

static int pc_timer_create(struct k_itimer *kit)
{
	return pc_call(kit->it_clock, false, [&](struct posix_clock *clk) {
		return clk->ops.timer_create ? clk->ops.timer_create(clk, kit) : -EOPNOTSUPP;
	});
}

static int pc_timer_delete(struct k_itimer *kit)
{
	return pc_call(kit->it_clock, false, [&](struct posix_clock *clk) {
		return clk->ops.timer_delete ? clk->ops.timer_delete(clk, kit) : -EOPNOTSUPP;
	});
}

/* On any failure nothing is filled in. */
static void pc_timer_gettime(struct k_itimer *kit, struct itimerspec *ts)
{
	pc_call(kit->it_clock, false, [&](struct posix_clock *clk) {
		if (clk->ops.timer_gettime)
			clk->ops.timer_gettime(clk, kit, ts);
		return 0;
	});
}

static int pc_timer_settime(struct k_itimer *kit, int flags, struct itimerspec *ts,
			    struct itimerspec *old)
{
	return pc_call(kit->it_clock, false, [&](struct posix_clock *clk) {
		return clk->ops.timer_settime ? clk->ops.timer_settime(clk, kit, flags, ts, old)
					      : -EOPNOTSUPP;
	});
}

struct k_clock clock_posix_dynamic = {
	.clock_getres = pc_clock_getres,
	.clock_set = pc_clock_settime,
	.clock_get = pc_clock_gettime,
	.clock_adj = pc_clock_adjtime,
	.timer_create = pc_timer_create,
	.nsleep = nullptr,
	.nsleep_restart = nullptr,
	.timer_set = pc_timer_settime,
	.timer_del = pc_timer_delete,
	.timer_get = pc_timer_gettime,
};

KOVRA_END_DECLS
