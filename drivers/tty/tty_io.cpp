/* The terminal layer's core: terminal objects and their drivers, the
 * open, close and hang-up of terminal files, the file operations with
 * the generic ioctls, the secure attention key, and the boot-time
 * set-up of /dev/tty and /dev/console. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/slab.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/module.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/pid.h>
#include <kovra/task_lock.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/cdev.h>
#include <kovra/device.h>
#include <kovra/console.h>
#include <kovra/capability.h>
#include <kovra/uaccess.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/delay.h>
#include <kovra/init.h>
#include <kovra/start.h>
#include <kovra/bitops.h>
#include <kovra/sysfs.h>
#include <kovra/proc_fs.h>
#include <kovra/moduleparam.h>
#include <kovra/vt_kern.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = N_TTY,
	.c_cc = { 3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

LIST_HEAD(tty_drivers);
DEFINE_MUTEX(tty_mutex);
struct class_ *tty_class;

KOVRA_END_DECLS

static_assert(ICRNL + IXON == 0x500 && OPOST + ONLCR == 0x5);
static_assert((B38400 | CS8 | CREAD | HUPCL) == 0x4BF);
static_assert((ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN) == 0x8A3B);

namespace {

/* The file that receives what is written to /dev/console (TIOCCONS). */
DEFINE_SPINLOCK(redirect_lock);
struct file *redirect;

/* /dev/tty and /dev/console. */
struct cdev tty_cdev, console_cdev;
struct device *consdev;

/* The work items of a terminal: a hang-up and a secure attention key
 * requested where the caller cannot sleep. */
void do_tty_hangup(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);

	__tty_hangup(tty, 0);
}

void do_SAK_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);

	__do_SAK(tty);
}

/* ---------------------------------------------------------- files */

inline bool tty_is_pty_master(struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY &&
	       tty->driver->subtype == PTY_TYPE_MASTER;
}

/* The terminal ioctls act on for a pseudo-terminal master. */
inline struct tty_struct *tty_pair_get_tty(struct tty_struct *tty)
{
	return tty_is_pty_master(tty) ? tty->link : tty;
}

void tty_del_file(struct file *file)
{
	struct tty_file_private *priv = (struct tty_file_private *)file->private_data;
	struct tty_struct *tty = priv->tty;

	spin_lock(&tty->files_lock);
	list_del(&priv->list);
	spin_unlock(&tty->files_lock);
	tty_free_file(file);
}

/* Inode times of terminals move in 8-second steps only. */
void tty_update_time(ktimespec_t *time)
{
	long sec = get_seconds();

	if ((sec ^ time->tv_sec) & ~7)
		time->tv_sec = sec;
}

/* ------------------------------------------------------ hung-up files */

ssize_t hung_up_tty_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return 0;
}

ssize_t hung_up_tty_write(struct file *file, const char __user *buf, size_t count,
			  loff_t *ppos)
{
	return -EIO;
}

unsigned int hung_up_tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	return TTY_HUNGUP_POLL_MASK;
}

long hung_up_tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}

int hung_up_tty_fasync(int fd, struct file *file, int on)
{
	return -ENOTTY;
}

static_assert(TTY_HUNGUP_POLL_MASK ==
	      (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM));

} // namespace

KOVRA_BEGIN_DECLS

const struct file_operations hung_up_tty_fops = {
	.read = hung_up_tty_read,
	.write = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};

const struct file_operations tty_fops = {
	.read = tty_read,
	.write = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

const struct file_operations console_fops = {
	.read = tty_read,
	.write = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

void tty_default_fops(struct file_operations *fops)
{
	*fops = tty_fops;
}

struct tty_struct *file_tty(struct file *file)
{
	return ((struct tty_file_private *)file->private_data)->tty;
}

int tty_alloc_file(struct file *file)
{
	struct tty_file_private *priv;

	priv = (struct tty_file_private *)kmalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

void tty_add_file(struct tty_struct *tty, struct file *file)
{
	struct tty_file_private *priv = (struct tty_file_private *)file->private_data;

	priv->tty = tty;
	priv->file = file;
	spin_lock(&tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
	spin_unlock(&tty->files_lock);
}

void tty_free_file(struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

const char *tty_name(const struct tty_struct *tty)
{
	if (!tty)
		return "NULL tty";
	return tty->name;
}

const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

dev_t tty_devnum(struct tty_struct *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index;
}

int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	unsigned int maj = inode ? MAJOR(inode->i_rdev) : 0;
	unsigned int min = inode ? MINOR(inode->i_rdev) : 0;

	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", maj, min, routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		pr_warn("(%d:%d): %s: bad magic number\n", maj, min, routine);
		return 1;
	}
	return 0;
}

int check_tty_count(struct tty_struct *tty, const char *routine)
{
	struct list_head *p;
	int count = 0;

	spin_lock(&tty->files_lock);
	list_for_each(p, &tty->tty_files)
		count++;
	spin_unlock(&tty->files_lock);
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY &&
	    tty->driver->subtype == PTY_TYPE_SLAVE && tty->link && tty->link->count)
		count++;
	if (tty->count != count) {
		pr_warn("%s %s: %s: tty->count(%d) != #fd's(%d)\n", tty_driver_name(tty),
			tty_name(tty), routine, tty->count, count);
		return count;
	}
	return 0;
}

ssize_t tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTYDRV_UNNUMBERED_NODE)
		return sprintf(p, "%s", driver->name);
	return sprintf(p, "%s%d", driver->name, index + driver->name_base);
}

int tty_put_char(struct tty_struct *tty, unsigned char ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}

/* --------------------------------------------------------- hang-up */

int tty_hung_up_p(struct file *filp)
{
	return filp && filp->f_op == &hung_up_tty_fops;
}

void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *filp, *f = nullptr;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	spin_lock(&redirect_lock);
	if (redirect && file_tty(redirect) == tty) {
		f = redirect;
		redirect = nullptr;
	}
	spin_unlock(&redirect_lock);

	tty_lock(tty);
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		tty_unlock(tty);
		goto out;
	}

	check_tty_count(tty, "tty_hangup");

	spin_lock(&tty->files_lock);
	list_for_each_entry(priv, &tty->tty_files, list) {
		filp = priv->file;
		if (filp->f_op->write == redirected_tty_write)
			cons_filp = filp;
		if (filp->f_op->write != tty_write)
			continue;
		closecount++;
		__tty_fasync(-1, filp, 0);
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&tty->files_lock);

	refs = tty_signal_session_leader(tty, exit_session);
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	spin_lock_irq(&tty->ctrl_lock);
	clear_bit(TTYF_THROTTLED, &tty->flags);
	clear_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	put_pid(tty->session);
	put_pid(tty->pgrp);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	tty->ctrl_status = 0;
	spin_unlock_irq(&tty->ctrl_lock);

	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}

	set_bit(TTYF_HUPPED, &tty->flags);
	tty_unlock(tty);
out:
	if (f)
		fput(f);
}

void tty_hangup(struct tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}

void tty_vhangup(struct tty_struct *tty)
{
	__tty_hangup(tty, 0);
}

void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();

	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

/* ------------------------------------------------------- flow control */

void __stop_tty(struct tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void stop_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow_lock, flags);
	__stop_tty(tty);
	spin_unlock_irqrestore(&tty->flow_lock, flags);
}

void __start_tty(struct tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

void start_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow_lock, flags);
	__start_tty(tty);
	spin_unlock_irqrestore(&tty->flow_lock, flags);
}

void tty_wakeup(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags)) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
}

/* ------------------------------------------------------ read and write */

ssize_t tty_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t i;

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (tty_io_error(tty))
		return -EIO;

	/* No discipline: hung up, end of file. */
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	if (ld->ops->read)
		i = ld->ops->read(tty, file, (unsigned char __user *)buf, count);
	else
		i = -EIO;
	tty_ldisc_deref(ld);

	if (i > 0)
		tty_update_time(&inode->i_atime);
	return i;
}

void tty_write_unlock(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
}

/* 0 with atomic_write_lock held, or an error without it. */
int tty_write_lock(struct tty_struct *tty, int ndelay)
	__no_thread_safety_analysis
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

KOVRA_END_DECLS

namespace {

/* Copy the user's data through the terminal's write buffer in chunks,
 * so that a large write yields and a signal ends it between chunks. */
/* Releases atomic_write_lock, which tty_write took and tested with < 0: not
 * checked. */
ssize_t do_tty_write(ssize_t (*write)(struct tty_struct *, struct file *,
				      const unsigned char *, size_t),
		     struct tty_struct *tty, struct file *file, const char __user *buf,
		     size_t count)
	__no_thread_safety_analysis
{
	ssize_t ret, written = 0;
	unsigned int chunk;

	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
	if (ret < 0)
		return ret;

	chunk = TTY_WRITE_CHUNK;
	if (test_bit(TTYF_NO_WRITE_SPLIT, &tty->flags))
		chunk = TTY_WRITE_CHUNK_NOSPLIT;
	if (count < chunk)
		chunk = (unsigned int)count;

	if ((unsigned int)tty->write_cnt < chunk) {
		unsigned char *buf_chunk;

		if (chunk < TTY_WRITE_BUF_MIN)
			chunk = TTY_WRITE_BUF_MIN;
		buf_chunk = (unsigned char *)kmalloc(chunk, GFP_KERNEL);
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kfree(tty->write_buf);
		tty->write_cnt = (int)chunk;
		tty->write_buf = buf_chunk;
	}

	for (;;) {
		size_t size = count;

		if (size > chunk)
			size = chunk;
		ret = -EFAULT;
		if (copy_from_user(tty->write_buf, buf, size))
			break;
		ret = write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;
		written += ret;
		buf += ret;
		count -= ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	if (written) {
		tty_update_time(&file_inode(file)->i_mtime);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

} // namespace

KOVRA_BEGIN_DECLS

/* Tests tty_write_lock's result with < 0, which the analysis does not read. */
ssize_t tty_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
	__no_thread_safety_analysis
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty->ops->write || tty_io_error(tty))
		return -EIO;
	if (!tty->ops->write_room)
		pr_err("%s %s: missing write_room method\n", tty_driver_name(tty),
		       tty_name(tty));
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (!ld->ops->write)
		ret = -EIO;
	else
		ret = do_tty_write(ld->ops->write, tty, file, buf, count);
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t redirected_tty_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	struct file *p = nullptr;

	spin_lock(&redirect_lock);
	if (redirect)
		p = get_file(redirect);
	spin_unlock(&redirect_lock);

	if (p) {
		ssize_t res = p->f_op->write(p, buf, count, &p->f_pos);

		fput(p);
		return res;
	}
	return tty_write(file, buf, count, ppos);
}

/* Tests tty_write_lock's result with < 0, which the analysis does not read. */
int tty_send_xchar(struct tty_struct *tty, char ch)
	__no_thread_safety_analysis
{
	int was_stopped = tty->stopped;

	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}

	if (tty_write_lock(tty, 0) < 0)
		return -ERESTARTSYS;

	down_read(&tty->termios_rwsem);
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, (const unsigned char *)&ch, 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

/* Takes or releases tty->atomic_write_lock on some paths only: not checked. */
void tty_write_message(struct tty_struct *tty, char *msg)
	__no_thread_safety_analysis
{
	if (!tty)
		return;
	mutex_lock(&tty->atomic_write_lock);
	tty_lock(tty);
	if (tty->ops->write && tty->count > 0)
		tty->ops->write(tty, (const unsigned char *)msg, (int)strlen(msg));
	tty_unlock(tty);
	tty_write_unlock(tty);
}

/* ------------------------------------------------------ terminal objects */

void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios ? tty->driver->termios[idx] : nullptr;
		if (tp) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

KOVRA_END_DECLS

namespace {

int dev_match_devt(struct device *dev, const void *data)
{
	return dev->devt == *(const dev_t *)data;
}

struct device *tty_get_device(struct tty_struct *tty)
{
	dev_t devt = tty_devnum(tty);

	return class_find_device(tty_class, nullptr, &devt, dev_match_devt);
}

} // namespace

KOVRA_BEGIN_DECLS

struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;

	tty = (struct tty_struct *)kzalloc(sizeof(*tty), GFP_KERNEL);
	if (!tty)
		return nullptr;

	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	init_ldsem(&tty->ldisc_sem);
	tty_ldisc_init(tty);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl_lock);
	spin_lock_init(&tty->flow_lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);
	tty_line_name(driver, idx, tty->name);
	tty->dev = tty_get_device(tty);
	return tty;
}

KOVRA_END_DECLS

namespace {

void free_tty_struct(struct tty_struct *tty)
{
	tty_ldisc_deinit(tty);
	put_device(tty->dev);
	kfree(tty->write_buf);
	tty->magic = (int)TTY_MAGIC_FREED;
	kfree(tty);
}

void release_tty_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;
	struct module *owner = driver->owner;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	tty_driver_kref_put(driver);
	module_put(owner);

	spin_lock(&tty->files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&tty->files_lock);

	put_pid(tty->pgrp);
	put_pid(tty->session);
	free_tty_struct(tty);
}

void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);

	/* The last reference may go in a context that cannot sleep. */
	INIT_WORK(&tty->hangup_work, release_tty_work);
	schedule_work(&tty->hangup_work);
}


} // namespace

KOVRA_BEGIN_DECLS

void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

/* ------------------------------------------------------------ open */

/* Returns the new tty locked, or an error: a lock returned, not checked. */
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
	__no_thread_safety_analysis
{
	struct tty_struct *tty;
	int retval;

	if (!try_module_get(driver->owner))
		return (struct tty_struct *)ERR_PTR(-ENODEV);

	tty = alloc_tty_struct(driver, idx);
	if (!tty) {
		retval = -ENOMEM;
		goto err_module_put;
	}

	tty_lock(tty);
	if (tty->ops->install)
		retval = tty->ops->install(driver, tty);
	else
		retval = tty_standard_install(driver, tty);
	if (retval < 0)
		goto err_free_tty;

	if (!tty->port && driver->ports)
		tty->port = driver->ports[idx];
	if (!tty->port) {
		if (printk_ratelimit())
			pr_warn("%s: %s driver does not set tty->port. This will crash the kernel later. Fix the driver!\n",
				"tty_init_dev", driver->name);
	} else {
		tty->port->itty = tty;
	}

	retval = tty_ldisc_setup(tty, tty->link);
	if (retval)
		goto err_release_tty;
	return tty;

err_free_tty:
	tty_unlock(tty);
	free_tty_struct(tty);
err_module_put:
	module_put(driver->owner);
	return (struct tty_struct *)ERR_PTR(retval);

err_release_tty:
	tty_unlock(tty);
	if (printk_ratelimit())
		pr_info("%s %s: ldisc open failed (%d), clearing slot %d\n", driver->name,
			tty_name(tty), retval, idx);
	release_tty(tty, idx);
	return (struct tty_struct *)ERR_PTR(retval);
}

/* Whether a hang-up left the terminal without a discipline.  Read without
 * the discipline's semaphore: every change of it while the terminal can
 * be reopened is made under the terminal's lock too, which the caller
 * holds (the final release drops the discipline only at an open count of
 * 0, where a reopen fails first). */
static bool tty_ldisc_gone(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	return !tty->ldisc;
}

int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;
	int retval;

	if (driver->type == TTY_DRIVER_TYPE_PTY && driver->subtype == PTY_TYPE_MASTER)
		return -EIO;
	if (!tty->count)
		return -EAGAIN;
	if (test_bit(TTYF_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;
	tty->count++;
	if (!tty_ldisc_gone(tty))
		return 0;
	/* Readers (the flip work, a poll) must not meet the new discipline
	 * before it is open, nor keep one that failed to open.  None holds
	 * the semaphore long: without a discipline they let go at once. */
	tty_ldisc_lock_wait(tty);
	retval = tty_ldisc_reinit(tty, tty->termios.c_line);
	tty_ldisc_unlock(tty);
	return retval;
}

KOVRA_END_DECLS

namespace {

struct tty_driver *get_tty_driver(dev_t device, int *index)
{
	struct tty_driver *p;

	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);

		if (device < base || device >= base + p->num)
			continue;
		*index = (int)(device - base);
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

/* /dev/tty: the caller's controlling terminal. */
/* Returns the tty locked, or null or an error: a lock returned, not checked. */
struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
	__no_thread_safety_analysis
{
	struct tty_struct *tty;
	int retval;

	if (device != MKDEV(5, 0))
		return nullptr;
	tty = get_current_tty();
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-ENXIO);
	filp->f_flags |= O_NONBLOCK;
	tty_lock(tty);
	tty_kref_put(tty);
	retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty = (struct tty_struct *)ERR_PTR(retval);
	}
	return tty;
}

/* The driver and line of a device number, with a driver reference.
 * Caller holds tty_mutex. */
struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	struct tty_driver *driver;

	if (device == MKDEV(5, 1)) {
		struct tty_driver *console_driver = console_device(index);

		if (console_driver) {
			driver = tty_driver_kref_get(console_driver);
			if (driver) {
				filp->f_flags |= O_NONBLOCK;
				return driver;
			}
		}
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	}
	driver = get_tty_driver(device, index);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	return driver;
}

struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	if (driver->ops->lookup) {
		if (!file)
			tty = (struct tty_struct *)ERR_PTR(-EIO);
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

/* Returns the tty locked, or an error: a lock returned, not checked. */
struct tty_struct *tty_open_by_driver(dev_t device, struct inode *inode, struct file *filp)
	__no_thread_safety_analysis
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1;
	int retval;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return (struct tty_struct *)ERR_CAST(driver);
	}

	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}

	if (tty) {
		mutex_unlock(&tty_mutex);
		retval = tty_lock_interruptible(tty);
		tty_kref_put(tty);
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = (struct tty_struct *)ERR_PTR(retval);
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = (struct tty_struct *)ERR_PTR(retval);
		}
	} else {
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

} // namespace

KOVRA_BEGIN_DECLS

/* The tty comes back locked from the open helpers: a lock returned, which the
 * analysis cannot name. */
int tty_open(struct inode *inode, struct file *filp)
	__no_thread_safety_analysis
{
	struct tty_struct *tty;
	int noctty, retval;
	dev_t device = inode->i_rdev;
	unsigned int saved_flags = filp->f_flags;

	nonseekable_open(inode, filp);

retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;

	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, inode, filp);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = (int)PTR_ERR(tty);
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		schedule();
		goto retry_open;
	}

	tty_add_file(tty, filp);
	check_tty_count(tty, "tty_open");

	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		if (signal_pending(current))
			return retval;
		schedule();
		/* A hang-up may have replaced the operations meanwhile. */
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	clear_bit(TTYF_HUPPED, &tty->flags);

	noctty = (filp->f_flags & O_NOCTTY) || device == MKDEV(4, 0) ||
		 device == MKDEV(5, 1) || tty_is_pty_master(tty);
	if (!noctty && (filp->f_mode & FMODE_READ))
		tty_open_proc_set_tty(tty);
	tty_unlock(tty);
	return 0;
}

/* ------------------------------------------------------------ close */

void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	WARN_ON(!mutex_is_locked(&tty_mutex));
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);

	if (!(tty->driver->flags & TTYDRV_RESET_TERMIOS) && tty->driver->termios) {
		struct ktermios *tp = tty->driver->termios[idx];

		if (!tp) {
			tp = (struct ktermios *)kmalloc(sizeof(*tp), GFP_KERNEL);
			tty->driver->termios[idx] = tp;
		}
		if (tp)
			*tp = tty->termios;
	}

	if (tty->ops->remove)
		tty->ops->remove(tty->driver, tty);
	else
		tty->driver->ttys[idx] = nullptr;

	if (tty->port)
		tty->port->itty = nullptr;
	if (tty->link && tty->link->port)
		tty->link->port->itty = nullptr;
	if (tty->port)
		tty_buffer_cancel_work(tty->port);

	tty_kref_put(tty->link);
	tty_kref_put(tty);
}

KOVRA_END_DECLS

namespace {

int tty_release_checks(struct tty_struct *tty, int idx)
{
	if (idx < 0 || (unsigned int)idx >= tty->driver->num) {
		pr_debug("%s %s: bad idx %d\n", tty_driver_name(tty), tty_name(tty), idx);
		return -1;
	}
	if (tty->driver->flags & TTYDRV_DEVPTS_MEM)
		return 0;
	if (tty != tty->driver->ttys[idx]) {
		pr_debug("%s %s: bad driver table[%d] = %p\n", tty_driver_name(tty),
			 tty_name(tty), idx, tty->driver->ttys[idx]);
		return -1;
	}
	if (tty->driver->other) {
		struct tty_struct *o_tty = tty->link;

		if (o_tty != tty->driver->other->ttys[idx]) {
			pr_debug("%s %s: bad other table[%d] = %p\n", tty_driver_name(tty),
				 tty_name(tty), idx, tty->driver->other->ttys[idx]);
			return -1;
		}
		if (o_tty->link != tty) {
			pr_debug("%s %s: bad link = %p\n", tty_driver_name(tty),
				 tty_name(tty), o_tty->link);
			return -1;
		}
	}
	return 0;
}

void tty_flush_works(struct tty_struct *tty)
{
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
}

} // namespace

KOVRA_BEGIN_DECLS

int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (tty_paranoia_check(tty, inode, "tty_release"))
		return 0;

	tty_lock(tty);
	check_tty_count(tty, "tty_release");
	__tty_fasync(-1, filp, 0);

	idx = tty->index;
	if (tty_is_pty_master(tty))
		o_tty = tty->link;

	if (tty_release_checks(tty, idx)) {
		tty_unlock(tty);
		return 0;
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	tty_lock_slave(o_tty);

	/* Wake whoever still waits on a queue of a terminal that goes away,
	 * and give them time to leave. */
	while (1) {
		do_sleep = 0;
		if (tty->count <= 1) {
			if (waitqueue_active(&tty->read_wait)) {
				wake_up_poll(&tty->read_wait, POLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&tty->write_wait)) {
				wake_up_poll(&tty->write_wait, POLLOUT);
				do_sleep++;
			}
		}
		if (o_tty && o_tty->count <= 1) {
			if (waitqueue_active(&o_tty->read_wait)) {
				wake_up_poll(&o_tty->read_wait, POLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				wake_up_poll(&o_tty->write_wait, POLLOUT);
				do_sleep++;
			}
		}
		if (!do_sleep)
			break;
		if (once) {
			once = 0;
			pr_warn("%s %s: read/write wait queue active!\n", tty_driver_name(tty),
				tty_name(tty));
		}
		schedule_timeout_killable(timeout);
		if (timeout < 120 * HZ)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			pr_warn("%s %s: bad slave count (%d)\n", tty_driver_name(o_tty),
				tty_name(o_tty), o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		pr_warn("%s %s: bad tty->count (%d)\n", tty_driver_name(tty), tty_name(tty),
			tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	if (!tty->count) {
		read_lock(&tasklist_lock);
		session_clear_tty(tty->session);
		if (o_tty)
			session_clear_tty(o_tty->session);
		read_unlock(&tasklist_lock);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (!final)
		return 0;

	tty_ldisc_release(tty);
	tty_flush_works(tty);

	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
	return 0;
}

/* ------------------------------------------------------------ poll */

unsigned int tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_ldisc *ld;
	unsigned int ret = 0;

	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return TTY_HUNGUP_POLL_MASK;
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

/* ------------------------------------------------- asynchronous notice */

int __tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	unsigned long flags;
	int retval;

	if (tty_paranoia_check(tty, file_inode(filp), "tty_fasync"))
		return 0;
	retval = fasync_helper(fd, filp, on, &tty->fasync);
	if (retval <= 0)
		return retval;
	if (on) {
		enum pid_type type;
		struct pid *pid;

		spin_lock_irqsave(&tty->ctrl_lock, flags);
		pid = get_pid(tty->pgrp);
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		type = PIDTYPE_PGID;
		if (!pid) {
			pid = get_task_pid(current, PIDTYPE_PID);
			type = PIDTYPE_PID;
		}
		__f_setown(filp, pid, type, 0);
		put_pid(pid);
		retval = 0;
	}
	return retval;
}

int tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	int retval = -ENOTTY;

	tty_lock(tty);
	if (!tty_hung_up_p(filp))
		retval = __tty_fasync(fd, filp, on);
	tty_unlock(tty);
	return retval;
}


/* ---------------------------------------------------- generic ioctls */

int tty_do_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp;

	mutex_lock(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		goto done;
	pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	put_pid(pgrp);
	tty->winsize = *ws;
done:
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

/* Tests tty_write_lock's result with < 0, which the analysis does not read. */
int send_break(struct tty_struct *tty, unsigned int duration)
	__no_thread_safety_analysis
{
	int retval;

	if (!tty->ops->break_ctl)
		return 0;
	if (tty->driver->flags & TTYDRV_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);

	if (tty_write_lock(tty, 0) < 0)
		return -EINTR;
	retval = tty->ops->break_ctl(tty, -1);
	if (retval)
		goto out;
	if (!signal_pending(current))
		msleep_interruptible(duration);
	retval = tty->ops->break_ctl(tty, 0);
out:
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

KOVRA_END_DECLS

namespace {

int tiocsti(struct tty_struct *tty, char __user *p)
{
	char ch, mbz = 0;
	struct tty_ldisc *ld;

	if (current->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (copy_from_user(&ch, p, 1))
		return -EFAULT;
	tty_audit_tiocsti(tty, ch);
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, (const unsigned char *)&ch, &mbz, 1);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	int err;

	mutex_lock(&tty->winsize_mutex);
	err = copy_to_user(arg, &tty->winsize, sizeof(*arg)) ? -EFAULT : 0;
	mutex_unlock(&tty->winsize_mutex);
	return err;
}

int tiocswinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	struct winsize tmp_ws;

	if (copy_from_user(&tmp_ws, arg, sizeof(*arg)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write == redirected_tty_write) {
		struct file *f;

		spin_lock(&redirect_lock);
		f = redirect;
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	redirect = get_file(file);
	spin_unlock(&redirect_lock);
	return 0;
}

int fionbio(struct file *file, int __user *p)
{
	int nonblock;

	if (copy_from_user(&nonblock, p, sizeof(nonblock)))
		return -EFAULT;
	spin_lock(&file->f_lock);
	if (nonblock)
		file->f_flags |= O_NONBLOCK;
	else
		file->f_flags &= ~O_NONBLOCK;
	spin_unlock(&file->f_lock);
	return 0;
}

int put_user_int(int val, void __user *p)
{
	return copy_to_user(p, &val, sizeof(val)) ? -EFAULT : 0;
}

int tiocgetd(struct tty_struct *tty, int __user *p)
{
	struct tty_ldisc *ld;
	int ret;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ret = put_user_int(ld->ops->num, p);
	tty_ldisc_deref(ld);
	return ret;
}

int tiocsetd(struct tty_struct *tty, int __user *p)
{
	int disc;

	if (copy_from_user(&disc, p, sizeof(disc)))
		return -EFAULT;
	return tty_set_ldisc(tty, disc);
}

int tty_tiocmget(struct tty_struct *tty, int __user *p)
{
	int retval = -EINVAL;

	if (tty->ops->tiocmget) {
		retval = tty->ops->tiocmget(tty);
		if (retval >= 0)
			retval = put_user_int(retval, p);
	}
	return retval;
}

/* The modem lines a user may change. */
constexpr unsigned int TIOCM_SETTABLE =
	TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
static_assert(TIOCM_SETTABLE == 0xE006);

int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, unsigned int __user *p)
{
	unsigned int set, clear, val;

	if (!tty->ops->tiocmset)
		return -EINVAL;
	if (copy_from_user(&val, p, sizeof(val)))
		return -EFAULT;
	set = clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		clear = ~val;
		break;
	}
	set &= TIOCM_SETTABLE;
	clear &= TIOCM_SETTABLE;
	return tty->ops->tiocmset(tty, set, clear);
}

int tty_tiocgicount(struct tty_struct *tty, void __user *arg)
{
	int retval = -EINVAL;
	struct serial_icounter_struct icount;

	memset(&icount, 0, sizeof(icount));
	if (tty->ops->get_icount)
		retval = tty->ops->get_icount(tty, &icount);
	if (retval != 0)
		return retval;
	if (copy_to_user(arg, &icount, sizeof(icount)))
		return -EFAULT;
	return 0;
}

/* Serial flags that once did something and no longer do. */
constexpr int TTY_DEPRECATED_SERIAL_FLAGS = 0x8700;
/* The flags word of the user's serial record. */
constexpr int TTY_SERIAL_FLAGS_OFFSET = 16;

void tty_warn_deprecated_flags(void __user *p)
{
	int flags;

	if (copy_from_user(&flags, (char __user *)p + TTY_SERIAL_FLAGS_OFFSET, sizeof(flags)))
		return;
	flags &= TTY_DEPRECATED_SERIAL_FLAGS;
	if (flags && printk_ratelimit())
		pr_warn("%s: '%s' is using deprecated serial flags (with no effect): %.8x\n",
			"tty_warn_deprecated_flags", current->comm, flags);
}

/* The device number as the 32-bit user encoding. */
unsigned int tty_user_devnum(dev_t dev)
{
	return (MAJOR(dev) << 8) | (MINOR(dev) & 0xff) | ((MINOR(dev) & ~0xffu) << 12);
}

/* A command nobody else takes goes to the discipline; without one the
 * terminal answers as a hung-up file. */
long tty_ldisc_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd,
		     unsigned long arg)
{
	struct tty_ldisc *ld;
	long retval;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return hung_up_tty_ioctl(file, cmd, arg);
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, file, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

} // namespace

KOVRA_BEGIN_DECLS

long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	long retval;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;

	real_tty = tty_pair_get_tty(tty);

	/* Commands that change the line wait for output first. */
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (char __user *)p);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, (struct winsize __user *)p);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, (struct winsize __user *)p);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case FIONBIO:
		return fionbio(file, (int __user *)p);
	case TIOCEXCL:
		set_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCGEXCL:
		return put_user_int(test_bit(TTYF_EXCLUSIVE, &tty->flags) ? 1 : 0, p);
	case TIOCGETD:
		return tiocgetd(tty, (int __user *)p);
	case TIOCSETD:
		return tiocsetd(tty, (int __user *)p);
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV:
		return put_user_int((int)tty_user_devnum(tty_devnum(real_tty)), p);
	case TIOCSBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, -1);
		return 0;
	case TIOCCBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, 0);
		return 0;
	case TCSBRK:
		/* Any other argument only drains output (done above). */
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP:
		return send_break(tty, arg ? (unsigned int)arg * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, (int __user *)p);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, (unsigned int __user *)p);
	case TIOCGICOUNT:
		retval = tty_tiocgicount(tty, p);
		if (retval != -EINVAL)
			return retval;
		break;
	case TCFLSH:
		switch (arg) {
		case TCIFLUSH:
		case TCIOFLUSH:
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TIOCSSERIAL:
		tty_warn_deprecated_flags(p);
		break;
	default:
		retval = tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	return tty_ldisc_ioctl(tty, file, cmd, arg);
}

long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	long retval = -ENOIOCTLCMD;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;
	if (tty->ops->compat_ioctl) {
		retval = tty->ops->compat_ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return hung_up_tty_ioctl(file, cmd, arg);
	if (ld->ops->compat_ioctl)
		retval = ld->ops->compat_ioctl(tty, file, cmd, arg);
	else
		retval = n_tty_compat_ioctl_helper(tty, file, cmd, arg);
	tty_ldisc_deref(ld);
	return retval;
}

/* ------------------------------------------------- secure attention key */

KOVRA_END_DECLS

namespace {

int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (likely(file->f_op->read != tty_read))
		return 0;
	return file_tty(file) != t ? 0 : (int)fd + 1;
}

} // namespace

KOVRA_BEGIN_DECLS

void __do_SAK(struct tty_struct *tty)
{
	struct task_struct *g, *p;
	struct pid *session;
	int i;

	if (!tty)
		return;
	session = tty->session;

	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	/* Kill the entire session. */
	if (session) {
		struct hlist_node *n;

		hlist_for_each_entry_safe(p, n, &session->tasks[PIDTYPE_SID], pids[PIDTYPE_SID].node) {
			pr_notice("%s %s: SAK: killed process %d (%s): by session\n",
				  tty_driver_name(tty), tty_name(tty), task_pid_nr(p), p->comm);
			send_sig(SIGKILL, p, 1);
		}
	}
	/* Then every thread that uses the terminal some other way. */
	for_each_process(g) {
		p = g;
		do {
			if (p->signal->tty == tty) {
				pr_notice("%s %s: SAK: killed process %d (%s): by controlling tty\n",
					  tty_driver_name(tty), tty_name(tty), task_pid_nr(p),
					  p->comm);
				send_sig(SIGKILL, p, 1);
				continue;
			}
			task_lock(p);
			i = p->files ? iterate_fd(p->files, 0, this_tty, tty) : 0;
			if (i != 0) {
				pr_notice("%s %s: SAK: killed process %d (%s): by fd#%d\n",
					  tty_driver_name(tty), tty_name(tty), task_pid_nr(p),
					  p->comm, i - 1);
				force_sig(SIGKILL, p);
			}
			task_unlock(p);
		} while_each_thread(g, p);
	}
	read_unlock(&tasklist_lock);
}

void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

/* ---------------------------------------------------------- drivers */

struct device *tty_register_device(struct tty_driver *driver, unsigned index,
				   struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

KOVRA_END_DECLS

namespace {

void pty_line_name(struct tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	int i = index + driver->name_base;

	sprintf(p, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name,
		ptychar[i >> 4 & 0xf], i & 0xf);
}

int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	int err;

	driver->cdevs[index] = cdev_alloc();
	if (!driver->cdevs[index])
		return -ENOMEM;
	driver->cdevs[index]->ops = &tty_fops;
	driver->cdevs[index]->owner = driver->owner;
	err = cdev_add(driver->cdevs[index], dev, count);
	if (err) {
		kobject_put(&driver->cdevs[index]->kobj);
		driver->cdevs[index] = nullptr;
	}
	return err;
}

} // namespace

KOVRA_BEGIN_DECLS

struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index,
					struct device *device, void *drvdata,
					const struct attribute_group **attr_grp)
{
	char name[64];
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;
	struct device *dev;
	bool cdev = false;
	int retval;

	if (index >= driver->num) {
		pr_err("%s: Attempt to register invalid tty line number (%d)\n", driver->name,
		       index);
		return (struct device *)ERR_PTR(-EINVAL);
	}

	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, (int)index, name);
	else
		tty_line_name(driver, (int)index, name);

	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC)) {
		retval = tty_cdev_add(driver, devt, index, 1);
		if (retval)
			return (struct device *)ERR_PTR(retval);
		cdev = true;
	}

	dev = device_create_with_groups(tty_class, device, devt, drvdata, attr_grp, "%s", name);
	if (IS_ERR(dev)) {
		if (cdev) {
			cdev_del(driver->cdevs[index]);
			driver->cdevs[index] = nullptr;
		}
		return dev;
	}
	return dev;
}

void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	device_destroy(tty_class, MKDEV(driver->major, driver->minor_start) + index);
	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC)) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner,
				      unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;
	int err;

	if (!lines || ((flags & TTYDRV_UNNUMBERED_NODE) && lines > 1))
		return (struct tty_driver *)ERR_PTR(-EINVAL);

	driver = (struct tty_driver *)kzalloc(sizeof(*driver), GFP_KERNEL);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENOMEM);

	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;

	if (!(flags & TTYDRV_DEVPTS_MEM)) {
		driver->ttys = (struct tty_struct **)kcalloc(lines, sizeof(*driver->ttys),
							      GFP_KERNEL);
		driver->termios = (struct ktermios **)kcalloc(lines, sizeof(*driver->termios),
							       GFP_KERNEL);
		if (!driver->ttys || !driver->termios) {
			err = -ENOMEM;
			goto err_free_all;
		}
	}
	if (!(flags & TTYDRV_DYNAMIC_ALLOC)) {
		driver->ports = (struct tty_port **)kcalloc(lines, sizeof(*driver->ports),
							     GFP_KERNEL);
		if (!driver->ports) {
			err = -ENOMEM;
			goto err_free_all;
		}
		cdevs = lines;
	}
	driver->cdevs = (struct cdev **)kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL);
	if (!driver->cdevs) {
		err = -ENOMEM;
		goto err_free_all;
	}
	return driver;

err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return (struct tty_driver *)ERR_PTR(err);
}

KOVRA_END_DECLS

namespace {

void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);
	unsigned int i;
	struct ktermios *tp;

	if (driver->flags & TTYDRV_INSTALLED) {
		for (i = 0; i < driver->num; i++) {
			tp = driver->termios ? driver->termios[i] : nullptr;
			if (tp) {
				driver->termios[i] = nullptr;
				kfree(tp);
			}
			if (!(driver->flags & TTYDRV_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		proc_tty_unregister_driver(driver);
		if (driver->flags & TTYDRV_DYNAMIC_ALLOC)
			cdev_del(driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

} // namespace

KOVRA_BEGIN_DECLS

void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

void put_tty_driver(struct tty_driver *driver)
{
	tty_driver_kref_put(driver);
}

void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}

int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, (unsigned int)driver->minor_start,
					    driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		goto err;

	if (driver->flags & TTYDRV_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTYDRV_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = (int)PTR_ERR(d);
				goto err_unreg_devs;
			}
		}
	}
	proc_tty_register_driver(driver);
	driver->flags |= TTYDRV_INSTALLED;
	return 0;

err_unreg_devs:
	while (i-- > 0)
		tty_unregister_device(driver, i);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
err_unreg_char:
	if (driver->flags & TTYDRV_DYNAMIC_ALLOC) {
		cdev_del(driver->cdevs[0]);
		driver->cdevs[0] = nullptr;
	}
	unregister_chrdev_region(dev, driver->num);
err:
	return error;
}

int tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	return 0;
}

/* ------------------------------------------------------------- boot */

KOVRA_END_DECLS

namespace {

char *tty_devnode(struct device *dev, umode_t *mode)
{
	if (!mode)
		return nullptr;
	if (dev->devt == MKDEV(5, 0) || dev->devt == MKDEV(5, 2))
		*mode = 0666;
	return nullptr;
}

int __init tty_class_init(void)
{
	tty_class = class_create(THIS_MODULE, "tty");
	if (IS_ERR(tty_class))
		return (int)PTR_ERR(tty_class);
	tty_class->devnode = tty_devnode;
	return 0;
}
postcore_initcall(tty_class_init);

/* The most consoles "active" lists. */
constexpr int MAX_ACTIVE_CONSOLES = 16;

ssize_t show_cons_active(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct console *cs[MAX_ACTIVE_CONSOLES];
	int i = 0;
	struct console *c;
	ssize_t count = 0;

	console_lock();
	for (c = console_drivers; c; c = c->next) {
		if (!c->device)
			continue;
		if (!c->write)
			continue;
		if ((c->flags & CONSOLE_ENABLED) == 0)
			continue;
		cs[i++] = c;
		if (i >= MAX_ACTIVE_CONSOLES)
			break;
	}
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);

		/* A console configured for virtual-console line 0 keeps that
		 * name, not the line it currently resolves to. */
		if (drv && (cs[i]->index > 0 || drv->major != 4))
			count += tty_line_name(drv, index, buf + count);
		else
			count += sprintf(buf + count, "%s%d", cs[i]->name, cs[i]->index);
		count += sprintf(buf + count, "%c", i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}
DEVICE_ATTR(active, 0444, show_cons_active, nullptr);

struct attribute *cons_dev_attrs[] = {
	&dev_attr_active.attr,
	nullptr,
};

const struct attribute_group cons_dev_group = {
	.attrs = cons_dev_attrs,
};

const struct attribute_group *cons_dev_groups[] = {
	&cons_dev_group,
	nullptr,
};

} // namespace

KOVRA_BEGIN_DECLS

int __init tty_init(void)
{
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(5, 0), 1) ||
	    register_chrdev_region(MKDEV(5, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(5, 0), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) ||
	    register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create_with_groups(tty_class, nullptr, MKDEV(5, 1), nullptr,
					    cons_dev_groups, "console");
	if (IS_ERR(consdev))
		consdev = nullptr;

	vty_init(&console_fops);
	return 0;
}

/* Before the initcalls: the built-in discipline, then the consoles'
 * own early set-up, in link order. */
int __init console_init(void)
{
	n_tty_init();
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
	return 0;
}

KOVRA_END_DECLS
