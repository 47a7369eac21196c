/* Pseudo-terminals: pairs of linked terminals, where what one side writes
 * is received by the other.  Each open of /dev/ptmx makes a fresh pair
 * whose slave appears as a node of the devpts instance the opener's path
 * leads to; the slave is then opened through that node. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/devpts_fs.h>
#include <kovra/bug.h>
#include <kovra/cdev.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/panic.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/poll.h>

/* The flip-buffer limit of each side: what the peer may have in flight. */
#define PTY_BUFFER_LIMIT	8192

namespace {

struct tty_driver *ptm_driver;
struct tty_driver *pts_driver;

/* Index allocation and release, slave look-ups through their nodes and
 * the removal of a node when its master closes. */
DEFINE_MUTEX(devpts_mutex);

struct file_operations ptmx_fops;
struct cdev ptmx_cdev;

inline bool pty_is_master(struct tty_struct *tty)
{
	return tty->driver->subtype == PTY_TYPE_MASTER;
}

/* ------------------------------------------------------ open and close */

int pty_open(struct tty_struct *tty, struct file *filp)
{
	if (!tty || !tty->link)
		return -ENODEV;

	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags) ||
	    test_bit(TTYF_PTY_LOCK, &tty->link->flags) ||
	    (tty->driver->subtype == PTY_TYPE_SLAVE && tty->link->count != 1)) {
		set_bit(TTYF_IO_ERROR, &tty->flags);
		return -EIO;
	}

	clear_bit(TTYF_IO_ERROR, &tty->flags);
	clear_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	set_bit(TTYF_THROTTLED, &tty->flags);
	return 0;
}

void pty_wake_both(struct tty_struct *tty)
{
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
}

void pty_close(struct tty_struct *tty, struct file *filp)
{
	if (pty_is_master(tty)) {
		if (tty->count > 1)
			pr_warn("master pty_close: count = %d!!\n", tty->count);
	} else {
		/* The master's open counts as one on the slave. */
		if (tty_io_error(tty) || tty->count > 2)
			return;
	}

	set_bit(TTYF_IO_ERROR, &tty->flags);
	pty_wake_both(tty);
	spin_lock_irq(&tty->ctrl_lock);
	tty->packet = 0;
	spin_unlock_irq(&tty->ctrl_lock);

	if (!tty->link)
		return;
	set_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	pty_wake_both(tty->link);

	if (pty_is_master(tty)) {
		set_bit(TTYF_OTHER_CLOSED, &tty->flags);
		if (tty->driver == ptm_driver) {
			mutex_lock(&devpts_mutex);
			if (tty->link->driver_data)
				devpts_pty_kill((struct dentry *)tty->link->driver_data);
			/* The node is gone: nobody finds the slave through it. */
			tty->link->driver_data = nullptr;
			mutex_unlock(&devpts_mutex);
		}
		tty_vhangup(tty->link);
	}
}

void pty_cleanup(struct tty_struct *tty)
{
	tty_port_put(tty->port);
}

/* ------------------------------------------------------ data transfer */

int pty_write(struct tty_struct *tty, const unsigned char *buf, int c)
{
	struct tty_struct *to = tty->link;

	if (tty->stopped)
		return 0;
	if (c > 0) {
		c = tty_insert_flip_string(to->port, buf, (size_t)c);
		if (c)
			tty_flip_buffer_push(to->port);
	}
	return c;
}

int pty_write_room(struct tty_struct *tty)
{
	if (tty->stopped)
		return 0;
	return tty_buffer_space_avail(tty->link->port);
}

/* Everything written went straight to the peer. */
int pty_chars_in_buffer(struct tty_struct *tty)
{
	return 0;
}

void pty_unthrottle(struct tty_struct *tty)
{
	tty_wakeup(tty->link);
	set_bit(TTYF_THROTTLED, &tty->flags);
}

void pty_flush_buffer(struct tty_struct *tty)
{
	struct tty_struct *to = tty->link;
	struct tty_ldisc *ld;

	if (!to)
		return;

	ld = tty_ldisc_ref(to);
	tty_buffer_flush(to, ld);
	if (ld)
		tty_ldisc_deref(ld);

	if (to->packet) {
		spin_lock_irq(&tty->ctrl_lock);
		tty->ctrl_status |= TIOCPKT_FLUSHWRITE;
		wake_up_interruptible(&to->read_wait);
		spin_unlock_irq(&tty->ctrl_lock);
	}
}

/* ------------------------------------------------ slave flow and modes */

void pty_post_flow(struct tty_struct *tty, unsigned char clear, unsigned char set)
{
	unsigned long flags;

	if (!tty->link || !tty->link->packet)
		return;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	tty->ctrl_status &= (unsigned char)~clear;
	tty->ctrl_status |= set;
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	wake_up_interruptible_poll(&tty->link->read_wait, POLLIN);
}

void pty_stop(struct tty_struct *tty)
{
	pty_post_flow(tty, TIOCPKT_START, TIOCPKT_STOP);
}

void pty_start(struct tty_struct *tty)
{
	pty_post_flow(tty, TIOCPKT_STOP, TIOCPKT_START);
}

/* Software flow control as a packet-mode reader (rlogin and the like)
 * must know it: IXON with the standard start and stop characters. */
bool pty_std_flow(const struct ktermios *t)
{
	return (t->c_iflag & IXON) && t->c_cc[VSTART] == 0x11 && t->c_cc[VSTOP] == 0x13;
}

void pty_set_termios(struct tty_struct *tty, struct ktermios *old)
{
	if (tty->link->packet && old) {
		bool extproc = (old->c_lflag & EXTPROC) || (tty->termios.c_lflag & EXTPROC);
		bool old_flow = pty_std_flow(old);
		bool new_flow = pty_std_flow(&tty->termios);

		if (old_flow != new_flow || extproc) {
			spin_lock_irq(&tty->ctrl_lock);
			if (old_flow != new_flow) {
				tty->ctrl_status &= ~(TIOCPKT_DOSTOP | TIOCPKT_NOSTOP);
				tty->ctrl_status |= new_flow ? TIOCPKT_DOSTOP : TIOCPKT_NOSTOP;
			}
			if (extproc)
				tty->ctrl_status |= TIOCPKT_IOCTL;
			spin_unlock_irq(&tty->ctrl_lock);
			wake_up_interruptible(&tty->link->read_wait);
		}
	}

	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= (CS8 | CREAD);
}

/* ------------------------------------------------- master-only ioctls */

int pty_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp, *rpgrp;
	struct tty_struct *pty = tty->link;

	mutex_lock(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		goto done;

	pgrp = tty_get_pgrp(tty);
	rpgrp = tty_get_pgrp(pty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	if (rpgrp != pgrp && rpgrp)
		kill_pgrp(rpgrp, SIGWINCH, 1);
	put_pid(pgrp);
	put_pid(rpgrp);

	tty->winsize = *ws;
	pty->winsize = *ws;
done:
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

int pty_get_int(int *val, unsigned long arg)
{
	return copy_from_user(val, (const void __user *)arg, sizeof(*val)) ? -EFAULT : 0;
}

int pty_put_int(int val, unsigned long arg)
{
	return copy_to_user((void __user *)arg, &val, sizeof(val)) ? -EFAULT : 0;
}

int pty_set_lock(struct tty_struct *tty, unsigned long arg)
{
	int val;

	if (pty_get_int(&val, arg))
		return -EFAULT;
	if (val)
		set_bit(TTYF_PTY_LOCK, &tty->flags);
	else
		clear_bit(TTYF_PTY_LOCK, &tty->flags);
	return 0;
}

int pty_set_pktmode(struct tty_struct *tty, unsigned long arg)
{
	int pktmode;

	if (pty_get_int(&pktmode, arg))
		return -EFAULT;

	spin_lock_irq(&tty->ctrl_lock);
	if (pktmode) {
		if (!tty->packet) {
			tty->link->ctrl_status = 0;
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			tty->packet = 1;
		}
	} else {
		tty->packet = 0;
	}
	spin_unlock_irq(&tty->ctrl_lock);
	return 0;
}

/* Only the signals a user could type at the slave. */
int pty_signal(struct tty_struct *tty, int sig)
{
	struct pid *pgrp;

	if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP)
		return -EINVAL;

	if (tty->link) {
		pgrp = tty_get_pgrp(tty->link);
		if (pgrp)
			kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
	return 0;
}

int pty_unix98_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, arg);
	case TIOCGPTLCK:
		return pty_put_int(test_bit(TTYF_PTY_LOCK, &tty->flags) ? 1 : 0, arg);
	case TIOCPKT:
		return pty_set_pktmode(tty, arg);
	case TIOCGPKT:
		return pty_put_int(tty->packet, arg);
	case TIOCGPTN:
		return pty_put_int(tty->index, arg);
	case TIOCSIG:
		return pty_signal(tty, (int)arg);
	}
	return -ENOIOCTLCMD;
}

/* ------------------------------------------------- pairs and look-ups */

/* A master is never found again by its number. */
struct tty_struct *ptm_unix98_lookup(struct tty_driver *driver, struct file *file, int idx)
{
	return (struct tty_struct *)ERR_PTR(-EIO);
}

struct tty_struct *pts_unix98_lookup(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	mutex_lock(&devpts_mutex);
	tty = (struct tty_struct *)devpts_get_priv(file->f_path.dentry);
	mutex_unlock(&devpts_mutex);
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-EIO);
	return tty;
}

void pty_driver_get(struct tty_driver *driver)
{
	WARN_ON(kref_read(&driver->kref) == 0);
	tty_driver_kref_get(driver);
}

int pty_unix98_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct tty_struct *o_tty;
	struct tty_port *ports[2];
	int idx = tty->index;

	if (driver->subtype != PTY_TYPE_MASTER)
		return -EIO;

	ports[0] = (struct tty_port *)kmalloc(sizeof(**ports), GFP_KERNEL);
	ports[1] = (struct tty_port *)kmalloc(sizeof(**ports), GFP_KERNEL);
	if (!ports[0] || !ports[1])
		goto err_free;
	if (!try_module_get(driver->other->owner))
		goto err_free;
	o_tty = alloc_tty_struct(driver->other, idx);
	if (!o_tty)
		goto err_put_module;
	tty_set_lock_subclass(o_tty);

	memset(&tty->termios_locked, 0, sizeof(tty->termios_locked));
	memset(&o_tty->termios_locked, 0, sizeof(o_tty->termios_locked));
	tty->termios = driver->init_termios;
	o_tty->termios = driver->other->init_termios;

	pty_driver_get(driver->other);
	tty->link = o_tty;
	o_tty->link = tty;
	tty_port_init(ports[0]);
	tty_port_init(ports[1]);
	tty_buffer_set_limit(ports[0], PTY_BUFFER_LIMIT);
	tty_buffer_set_limit(ports[1], PTY_BUFFER_LIMIT);
	o_tty->port = ports[0];
	tty->port = ports[1];
	o_tty->port->itty = o_tty;
	tty_buffer_set_lock_subclass(o_tty->port);

	pty_driver_get(driver);
	tty->count++;
	o_tty->count++;
	return 0;

err_put_module:
	module_put(driver->other->owner);
err_free:
	kfree(ports[0]);
	kfree(ports[1]);
	return -ENOMEM;
}

void pty_unix98_remove(struct tty_driver *driver, struct tty_struct *tty)
{
	struct pts_fs_info *fsi;

	if (pty_is_master(tty))
		fsi = (struct pts_fs_info *)tty->driver_data;
	else
		fsi = (struct pts_fs_info *)tty->link->driver_data;

	if (fsi) {
		devpts_kill_index(fsi, tty->index);
		devpts_release(fsi);
	}
}

const struct tty_operations ptm_unix98_ops = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.ioctl = pty_unix98_ioctl,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

const struct tty_operations pty_unix98_ops = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.stop = pty_stop,
	.start = pty_start,
	.flush_buffer = pty_flush_buffer,
};

/* --------------------------------------------------------- /dev/ptmx */

/* The tty comes back locked from tty_init_dev: a lock returned, not checked. */
int ptmx_open(struct inode *inode, struct file *filp)
	__no_thread_safety_analysis
{
	struct pts_fs_info *fsi;
	struct tty_struct *tty;
	struct dentry *dentry;
	int retval;
	int index;

	nonseekable_open(inode, filp);

	retval = tty_alloc_file(filp);
	if (retval)
		return retval;

	fsi = devpts_acquire(filp);
	if (IS_ERR(fsi)) {
		retval = (int)PTR_ERR(fsi);
		goto out_free_file;
	}

	mutex_lock(&devpts_mutex);
	index = devpts_new_index(fsi);
	mutex_unlock(&devpts_mutex);

	retval = index;
	if (index < 0)
		goto out_put_fsi;

	mutex_lock(&tty_mutex);
	tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);

	if (IS_ERR(tty)) {
		retval = (int)PTR_ERR(tty);
		goto out;
	}

	/* The slave stays shut until its owner has set it up. */
	set_bit(TTYF_PTY_LOCK, &tty->flags);
	tty->driver_data = fsi;

	tty_add_file(tty, filp);

	dentry = devpts_pty_new(fsi, index, tty->link);
	if (IS_ERR(dentry)) {
		retval = (int)PTR_ERR(dentry);
		goto err_release;
	}
	tty->link->driver_data = dentry;

	retval = ptm_driver->ops->open(tty, filp);
	if (retval)
		goto err_release;

	tty_unlock(tty);
	return 0;

err_release:
	tty_unlock(tty);
	/* Also gives the index and the instance back, through the remove. */
	tty_release(inode, filp);
	return retval;
out:
	devpts_kill_index(fsi, index);
out_put_fsi:
	devpts_release(fsi);
out_free_file:
	tty_free_file(filp);
	return retval;
}

/* The initial settings of both sides: 38400 baud, 8 bits, receiver on;
 * the master does no input, output or line processing at all. */
void pty_init_termios(struct tty_driver *driver, bool raw)
{
	driver->init_termios = tty_std_termios;
	if (raw) {
		driver->init_termios.c_iflag = 0;
		driver->init_termios.c_oflag = 0;
		driver->init_termios.c_lflag = 0;
	}
	driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	driver->init_termios.c_ispeed = 38400;
	driver->init_termios.c_ospeed = 38400;
}

void pty_fill_driver(struct tty_driver *driver, const char *driver_name, const char *name,
		     int major, short subtype, struct tty_driver *other,
		     const struct tty_operations *ops)
{
	driver->driver_name = driver_name;
	driver->name = name;
	driver->major = major;
	driver->minor_start = 0;
	driver->type = TTY_DRIVER_TYPE_PTY;
	driver->subtype = subtype;
	pty_init_termios(driver, subtype == PTY_TYPE_MASTER);
	driver->other = other;
	tty_set_operations(driver, ops);
}

int __init pty_init(void)
{
	const unsigned long flags = TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW |
				    TTYDRV_DYNAMIC_DEV | TTYDRV_DEVPTS_MEM |
				    TTYDRV_DYNAMIC_ALLOC;

	ptm_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, flags);
	if (IS_ERR(ptm_driver))
		panic("Couldn't allocate Unix98 ptm driver\n");
	pts_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, flags);
	if (IS_ERR(pts_driver))
		panic("Couldn't allocate Unix98 pts driver\n");

	pty_fill_driver(ptm_driver, "pty_master", "ptm", UNIX98_PTY_MASTER_MAJOR,
			PTY_TYPE_MASTER, pts_driver, &ptm_unix98_ops);
	pty_fill_driver(pts_driver, "pty_slave", "pts", UNIX98_PTY_SLAVE_MAJOR,
			PTY_TYPE_SLAVE, ptm_driver, &pty_unix98_ops);

	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver\n");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver\n");

	tty_default_fops(&ptmx_fops);
	ptmx_fops.open = ptmx_open;

	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(PTMX_MAJOR, PTMX_MINOR), 1) ||
	    register_chrdev_region(MKDEV(PTMX_MAJOR, PTMX_MINOR), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver\n");
	device_create(tty_class, nullptr, MKDEV(PTMX_MAJOR, PTMX_MINOR), nullptr, "ptmx");
	return 0;
}

} // namespace

device_initcall(pty_init);
