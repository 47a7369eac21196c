/* Self-tests of the terminal layer: a loop-back terminal driver with one
 * port per line, opened through its device node by a kernel task, with a
 * recording line discipline in slot 29 that serves the settings ioctls
 * as N_TTY does. */
#include <kovra/kselftest.h>
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/namei.h>
#include <kovra/device.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/sched.h>
#include <kovra/delay.h>
#include <kovra/workqueue.h>
#include <kovra/seq_file.h>
#include <kovra/jiffies.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/poll.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

/* A port's open count and blocked opens, read under the port's lock. */
struct port_opens {
	int count, blocked;
};

struct port_opens port_opens(struct tty_port *port)
{
	unsigned long flags;
	struct port_opens o;

	spin_lock_irqsave(&port->lock, flags);
	o.count = port->count;
	o.blocked = port->blocked_open;
	spin_unlock_irqrestore(&port->lock, flags);
	return o;
}

/* The terminal's discipline type, through a reference; null: none. */
const struct tty_ldisc_ops *ldisc_ops(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	const struct tty_ldisc_ops *ops = ld ? ld->ops : nullptr;

	if (ld)
		tty_ldisc_deref(ld);
	return ops;
}

/* The semaphore's own tests count its holds instead of keeping them in a
 * scope: their releases are not checked. */
void ldsem_release_read(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	ldsem_up_read(sem);
}

void ldsem_release_write(struct ld_semaphore *sem)
	__no_thread_safety_analysis
{
	ldsem_up_write(sem);
}

/* ------------------------------------------------ the loop-back driver */

constexpr int LB_LINES = 2;

struct lb_state {
	struct tty_port port[LB_LINES];
	int opens, closes, hangups, cleanups, set_termios_calls;
	int writes, written;
	unsigned int mset, mclear;
	int pending;			/* what chars_in_buffer reports */
	int force_clocal_off;
	int carrier;
	int activates, shutdowns;
	int breaks;			/* break_ctl calls */
	unsigned long break_on, break_len;	/* jiffies of the last break */
} lb;

int lb_install(struct tty_driver *driver, struct tty_struct *tty)
{
	return tty_port_install(&lb.port[tty->index], driver, tty);
}

int lb_open(struct tty_struct *tty, struct file *filp)
{
	lb.opens++;
	return tty_port_open(tty->port, tty, filp);
}

void lb_close(struct tty_struct *tty, struct file *filp)
{
	lb.closes++;
	tty_port_close(tty->port, tty, filp);
}

void lb_hangup(struct tty_struct *tty)
{
	lb.hangups++;
	tty_port_hangup(tty->port);
}

void lb_cleanup(struct tty_struct *tty)
{
	lb.cleanups++;
}

int lb_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	lb.writes++;
	lb.written += count;
	return count;
}

int lb_write_room(struct tty_struct *tty)
{
	return 4096;
}

int lb_chars_in_buffer(struct tty_struct *tty)
{
	return lb.pending;
}

void lb_set_termios(struct tty_struct *tty, struct ktermios *old)
{
	lb.set_termios_calls++;
	if (lb.force_clocal_off)
		tty->termios.c_cflag &= ~CLOCAL;
	tty_encode_baud_rate(tty, tty_termios_input_baud_rate(&tty->termios),
			     tty_termios_baud_rate(&tty->termios));
}

int lb_break_ctl(struct tty_struct *tty, int state)
{
	lb.breaks++;
	if (state == -1)
		lb.break_on = jiffies;
	else
		lb.break_len = jiffies - lb.break_on;
	return 0;
}

int lb_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	lb.mset = set;
	lb.mclear = clear;
	return 0;
}

const struct tty_operations lb_ops = {
	.install = lb_install,
	.open = lb_open,
	.close = lb_close,
	.cleanup = lb_cleanup,
	.write = lb_write,
	.write_room = lb_write_room,
	.chars_in_buffer = lb_chars_in_buffer,
	.set_termios = lb_set_termios,
	.hangup = lb_hangup,
	.break_ctl = lb_break_ctl,
	.tiocmset = lb_tiocmset,
};

int lb_carrier_raised(struct tty_port *port)
{
	return lb.carrier;
}

int lb_activate(struct tty_port *port, struct tty_struct *tty)
{
	lb.activates++;
	return 0;
}

void lb_shutdown(struct tty_port *port)
{
	lb.shutdowns++;
}

const struct tty_port_operations lb_port_ops = {
	.carrier_raised = lb_carrier_raised,
	.shutdown = lb_shutdown,
	.activate = lb_activate,
};

/* ------------------------------------------------ the recording discipline */

constexpr int REC_DISC = 29;
constexpr int REC_MAX_CHUNKS = 8;

struct rec_state {
	int opens, closes, hangups;
	int nchunks;
	size_t chunks[REC_MAX_CHUNKS];
	int open_result;
	int received;
	unsigned char last_received;
} rec;

int rec_open(struct tty_struct *tty)
{
	rec.opens++;
	return rec.open_result;
}

void rec_close(struct tty_struct *tty)
{
	rec.closes++;
}

ssize_t rec_read(struct tty_struct *tty, struct file *file, unsigned char __user *buf, size_t nr)
{
	return -EAGAIN;
}

ssize_t rec_write(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	if (rec.nchunks < REC_MAX_CHUNKS)
		rec.chunks[rec.nchunks++] = nr;
	return tty->ops->write(tty, buf, (int)nr);
}

void rec_receive_buf(struct tty_struct *tty, const unsigned char *cp, char *fp, int count)
{
	rec.received += count;
	rec.last_received = cp[count - 1];
}

int rec_hangup(struct tty_struct *tty)
{
	rec.hangups++;
	return 0;
}

unsigned int rec_poll(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait)
{
	return POLLOUT;
}

struct tty_ldisc_ops rec_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "kst_rec",
	.open = rec_open,
	.close = rec_close,
	.read = rec_read,
	.write = rec_write,
	.ioctl = n_tty_ioctl_helper,
	.poll = rec_poll,
	.hangup = rec_hangup,
	.receive_buf = rec_receive_buf,
};

/* A discipline that cannot be opened. */
constexpr int BAD_DISC = 28;

int bad_open(struct tty_struct *tty)
{
	return -ENOMEM;
}

struct tty_ldisc_ops bad_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "kst_bad",
	.open = bad_open,
};

/* ------------------------------------------------------------ helpers */

struct tty_driver *lb_driver;

bool lb_setup(void)
{
	memset(&lb, 0, sizeof(lb));
	memset(&rec, 0, sizeof(rec));
	lb_driver = tty_alloc_driver(LB_LINES, 0);
	if (IS_ERR(lb_driver))
		return false;
	lb_driver->driver_name = "kst_lb";
	lb_driver->name = "ttyLB";
	lb_driver->type = TTY_DRIVER_TYPE_SERIAL;
	lb_driver->subtype = SERIAL_TYPE_NORMAL;
	lb_driver->init_termios = tty_std_termios;
	tty_set_operations(lb_driver, &lb_ops);
	for (int i = 0; i < LB_LINES; i++) {
		tty_port_init(&lb.port[i]);
		lb.port[i].ops = &lb_port_ops;
		tty_port_link_device(&lb.port[i], lb_driver, i);
	}
	if (tty_register_driver(lb_driver)) {
		put_tty_driver(lb_driver);
		return false;
	}
	return tty_register_ldisc(REC_DISC, &rec_ldisc) == 0 &&
	       tty_register_ldisc(BAD_DISC, &bad_ldisc) == 0;
}

void lb_teardown(void)
{
	tty_unregister_ldisc(BAD_DISC);
	tty_unregister_ldisc(REC_DISC);
	tty_unregister_driver(lb_driver);
	put_tty_driver(lb_driver);
	for (int i = 0; i < LB_LINES; i++)
		tty_port_destroy(&lb.port[i]);
}

bool lb_node(const char *name, int line)
{
	dev_t dev = MKDEV(lb_driver->major, lb_driver->minor_start + line);

	return sys_mknodat(AT_FDCWD, kt_user(name), S_IFCHR | 0600, new_encode_dev(dev)) == 0;
}

struct file *lb_open_node(const char *name, int flags, long *err)
{
	long fd = SyS_open(kt_user(name), flags, 0);

	*err = fd < 0 ? fd : 0;
	if (fd < 0)
		return nullptr;
	struct file *f = fget((unsigned int)fd);
	SyS_close((unsigned int)fd);
	return f;
}

long ioctl(struct file *f, unsigned int cmd, const void *arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg);
}

long ioctl_val(struct file *f, unsigned int cmd, unsigned long arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, arg);
}

/* The terminal's release runs from a work item: wait for it. */
bool wait_cleanups(int want)
{
	for (int i = 0; i < 500 && lb.cleanups < want; i++)
		msleep(4);
	return lb.cleanups >= want;
}

} // namespace

KST_IN_TASK(tty_driver_allocation_rules)
{
	struct tty_driver *d;

	d = tty_alloc_driver(0, 0);
	KT_EXPECT_EQ(PTR_ERR(d), -EINVAL);
	d = tty_alloc_driver(2, TTYDRV_UNNUMBERED_NODE);
	KT_EXPECT_EQ(PTR_ERR(d), -EINVAL);

	/* One unnumbered line is named by the bare name. */
	d = tty_alloc_driver(1, TTYDRV_UNNUMBERED_NODE);
	if (KT_EXPECT(!IS_ERR(d))) {
		char name[64];

		d->name = "kstcon";
		d->name_base = 3;
		tty_line_name(d, 0, name);
		KT_EXPECT(!strcmp(name, "kstcon"));
		d->flags = 0;
		tty_line_name(d, 0, name);
		KT_EXPECT(!strcmp(name, "kstcon3"));
		KT_EXPECT(d->ports == nullptr || d->ports[0] == nullptr);
		KT_EXPECT_EQ(kref_read(&d->kref), 1);
		put_tty_driver(d);
	}

	/* A dynamic major is written back; a pseudo-terminal line is named
	 * with a bank letter and a hexadecimal digit. */
	d = tty_alloc_driver(0x24, TTYDRV_DYNAMIC_DEV);
	if (KT_EXPECT(!IS_ERR(d))) {
		struct device *dev;

		d->driver_name = "kst_pty";
		d->name = "pty";
		d->type = TTY_DRIVER_TYPE_PTY;
		d->subtype = PTY_TYPE_SLAVE;
		d->init_termios = tty_std_termios;
		tty_set_operations(d, &lb_ops);
		if (KT_EXPECT_EQ(tty_register_driver(d), 0)) {
			KT_EXPECT(d->major != 0);
			KT_EXPECT(d->flags & TTYDRV_INSTALLED);
			dev = tty_register_device(d, 0x23, nullptr);
			if (KT_EXPECT(!IS_ERR(dev))) {
				KT_EXPECT(!strcmp(dev_name(dev), "ttyr3"));
				KT_EXPECT_EQ(dev->devt, MKDEV(d->major, d->minor_start + 0x23));
				tty_unregister_device(d, 0x23);
			}
			dev = tty_register_device(d, 0x24, nullptr);
			KT_EXPECT_EQ(PTR_ERR(dev), -EINVAL);
			KT_EXPECT_EQ(tty_unregister_driver(d), 0);
		}
		put_tty_driver(d);
	}
}

KST_IN_TASK(tty_ldisc_registry)
{
	static struct tty_ldisc_ops dummy = { .magic = TTY_LDISC_MAGIC, .name = "kst_dummy" };

	KT_EXPECT_EQ(tty_register_ldisc(NR_LDISCS, &dummy), -EINVAL);
	KT_EXPECT_EQ(tty_register_ldisc(-1, &dummy), -EINVAL);
	KT_EXPECT_EQ(tty_register_ldisc(28, &dummy), 0);
	KT_EXPECT_EQ(dummy.num, 28);

	struct tty_ldisc *ld = tty_ldisc_get(nullptr, 28);

	if (KT_EXPECT(!IS_ERR(ld))) {
		KT_EXPECT_EQ(dummy.refcount, 1);
		KT_EXPECT_EQ(tty_unregister_ldisc(28), -EBUSY);
		tty_ldisc_put(ld);
	}
	KT_EXPECT_EQ(dummy.refcount, 0);
	KT_EXPECT_EQ(tty_unregister_ldisc(28), 0);
	KT_EXPECT_EQ(PTR_ERR(tty_ldisc_get(nullptr, 28)), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(tty_ldisc_get(nullptr, NR_LDISCS)), -EINVAL);
}

KST_IN_TASK(tty_ldsem_writer_preference_and_timeouts)
{
	struct ld_semaphore sem;

	init_ldsem(&sem);
	KT_EXPECT_EQ(ldsem_down_read(&sem, 1), 1);
	KT_EXPECT_EQ(ldsem_down_read_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.count.read(), 2);
	/* Readers inside: a writer times out and leaves no bias behind. */
	KT_EXPECT_EQ(ldsem_down_write_trylock(&sem), 0);
	KT_EXPECT_EQ(ldsem_down_write(&sem, 3), 0);
	KT_EXPECT_EQ(sem.count.read(), 2);
	KT_EXPECT(list_empty(&sem.write_wait));
	ldsem_release_read(&sem);
	ldsem_release_read(&sem);
	KT_EXPECT_EQ(sem.count.read(), 0);

	/* A writer inside: readers cannot enter and a timed reader gives up. */
	KT_EXPECT_EQ(ldsem_down_write(&sem, 1), 1);
	KT_EXPECT_EQ(sem.count.read(), LDSEM_WRITE_BIAS);
	KT_EXPECT_EQ(ldsem_down_read_trylock(&sem), 0);
	KT_EXPECT_EQ(ldsem_down_read(&sem, 3), 0);
	KT_EXPECT_EQ(sem.count.read(), LDSEM_WRITE_BIAS);
	KT_EXPECT_EQ(sem.wait_readers, 0u);
	ldsem_release_write(&sem);
	KT_EXPECT_EQ(sem.count.read(), 0);
	KT_EXPECT_EQ(ldsem_down_write_trylock(&sem), 1);
	ldsem_release_write(&sem);
	KT_EXPECT_EQ(sem.count.read(), 0);
}

namespace {

struct ldsem_race {
	struct ld_semaphore sem;
	volatile int done;
	int got;
} lr;

/* The readers enter together, on several CPUs at once: their counts must
 * be atomic, or two of them adding at the same moment lose one. */
void ldsem_reader_task(void *arg)
{
	if (ldsem_down_read(&lr.sem, MAX_SCHEDULE_TIMEOUT)) {
		__atomic_fetch_add(&lr.got, 1, __ATOMIC_RELAXED);
		ldsem_up_read(&lr.sem);
	}
	__atomic_fetch_add(&lr.done, 1, __ATOMIC_RELEASE);
}

} // namespace

/* Runs in the idle task, which drives the readers' tasks. */
KSELFTEST(tty_ldsem_queued_readers_enter_together)
{
	init_ldsem(&lr.sem);
	lr.done = 0;
	lr.got = 0;
	KT_EXPECT_EQ(ldsem_down_write(&lr.sem, 1), 1);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task(ldsem_reader_task, nullptr, "kst_ldsem") != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(lr.sem.wait_readers, 3u);
	KT_EXPECT_EQ(lr.got, 0);
	ldsem_release_write(&lr.sem);
	KT_EXPECT(kst_wait_tasks(&lr.done, 3));
	KT_EXPECT_EQ(__atomic_load_n(&lr.got, __ATOMIC_ACQUIRE), 3);
	KT_EXPECT_EQ(lr.sem.count.read(), 0);
	KT_EXPECT(list_empty(&lr.sem.read_wait));
}

KST_IN_TASK(tty_port_drain_time)
{
	static const struct {
		int drain;
		unsigned int baud;
		unsigned long want;
	} cases[] = {
		{ 32, 9600, 25 }, { 32, 300, 500 }, { 32, 1200, 500 }, { 1000, 9600, 260 },
	};

	for (const auto &c : cases)
		KT_EXPECT_EQ(tty_port_drain_jiffies(c.drain, c.baud), c.want);
}

namespace {

/* A reader inside the discipline (as the flip work or a poll would be)
 * while a hung-up terminal is opened again. */
struct {
	volatile int held, done;
	bool writer_waited;
	int opens_seen;
} rh;

void hold_discipline(void *arg)
{
	struct tty_struct *tty = (struct tty_struct *)arg;
	struct ld_semaphore *sem = &tty->ldisc_sem;

	ldsem_down_read(sem, MAX_SCHEDULE_TIMEOUT);
	rh.held = 1;
	for (int i = 0; i < 500 && list_empty(&sem->write_wait); i++)
		msleep(4);
	rh.writer_waited = !list_empty(&sem->write_wait);
	rh.opens_seen = rec.opens;
	ldsem_release_read(sem);
	rh.done = 1;
}

} // namespace

KST_IN_TASK(tty_loopback_open_settings_write_hangup)
{
	struct vfx_env e;
	struct file *f = nullptr, *g = nullptr;
	struct tty_struct *tty;
	long err;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT(lb_setup()))
		goto out_env;
	if (!KT_EXPECT(lb_node("lb0", 0)))
		goto out;

	/* Without carrier, a non-blocking open does not wait. */
	f = lb_open_node("lb0", O_RDWR | O_NOCTTY | O_NONBLOCK, &err);
	if (!KT_EXPECT(f != nullptr))
		goto out;
	KT_EXPECT_EQ(err, 0);
	tty = file_tty(f);
	KT_EXPECT(!strcmp(tty_name(tty), "ttyLB0"));
	KT_EXPECT_EQ(tty->count, 1);
	KT_EXPECT_EQ(lb.opens, 1);
	KT_EXPECT_EQ(lb.activates, 1);
	KT_EXPECT_EQ(port_opens(&lb.port[0]).count, 1);
	KT_EXPECT(tty_port_active(&lb.port[0]));
	KT_EXPECT(lb_driver->ttys[0] == tty);
	KT_EXPECT(lb.port[0].itty == tty);
	{
		/* Disciplines: 30 is out of range, 29 is ours. */
		int disc = 30;

		KT_EXPECT_EQ(ioctl(f, TIOCSETD, &disc), -EINVAL);
		disc = REC_DISC;
		KT_EXPECT_EQ(ioctl(f, TIOCSETD, &disc), 0);
		KT_EXPECT_EQ(rec.opens, 1);
		disc = -1;
		KT_EXPECT_EQ(ioctl(f, TIOCGETD, &disc), 0);
		KT_EXPECT_EQ(disc, REC_DISC);
		KT_EXPECT_EQ(tty->termios.c_line, REC_DISC);
		/* The same number again: nothing is closed or reopened. */
		disc = REC_DISC;
		KT_EXPECT_EQ(ioctl(f, TIOCSETD, &disc), 0);
		KT_EXPECT_EQ(rec.opens, 1);
		KT_EXPECT_EQ(rec.closes, 0);
		KT_EXPECT_EQ(tty_unregister_ldisc(REC_DISC), -EBUSY);

		/* A discipline that fails to open: the old one comes back. */
		disc = BAD_DISC;
		KT_EXPECT_EQ(ioctl(f, TIOCSETD, &disc), -ENOMEM);
		KT_EXPECT_EQ(rec.closes, 1);
		KT_EXPECT_EQ(rec.opens, 2);
		KT_EXPECT(ldisc_ops(tty) == &rec_ldisc);
		KT_EXPECT_EQ(tty->termios.c_line, REC_DISC);
		KT_EXPECT_EQ(bad_ldisc.refcount, 0);
		KT_EXPECT_EQ(rec_ldisc.refcount, 1);
	}
	{
		/* Settings: the defaults, then a speed, then a locked bit. */
		struct termios t;
		struct termios2 t2;

		KT_EXPECT_EQ(ioctl(f, TCGETS, &t), 0);
		KT_EXPECT_EQ(t.c_iflag, 0x500u);
		KT_EXPECT_EQ(t.c_oflag, 0x5u);
		KT_EXPECT_EQ(t.c_cflag, 0x4BFu);
		KT_EXPECT_EQ(t.c_lflag, 0x8A3Bu);
		KT_EXPECT_EQ(t.c_cc[VERASE], 127);
		KT_EXPECT_EQ(t.c_cc[VMIN], 1);

		t.c_cflag = (t.c_cflag & ~CBAUD) | B115200;
		t.c_lflag &= ~ECHO;
		KT_EXPECT_EQ(ioctl(f, TCSETS, &t), 0);
		KT_EXPECT_EQ(lb.set_termios_calls, 1);
		KT_EXPECT_EQ(ioctl(f, TCGETS2, &t2), 0);
		KT_EXPECT_EQ(t2.c_ospeed, 115200u);
		KT_EXPECT_EQ(t2.c_ispeed, 115200u);
		KT_EXPECT_EQ(t2.c_cflag & CBAUD, (tcflag_t)B115200);
		KT_EXPECT_EQ(t2.c_lflag & ECHO, 0u);

		/* An exact speed through termios2. */
		t2.c_cflag = (t2.c_cflag & ~CBAUD) | BOTHER;
		t2.c_ospeed = t2.c_ispeed = 12345;
		KT_EXPECT_EQ(ioctl(f, TCSETS2, &t2), 0);
		memset(&t2, 0, sizeof(t2));
		KT_EXPECT_EQ(ioctl(f, TCGETS2, &t2), 0);
		KT_EXPECT_EQ(t2.c_ospeed, 12345u);
		KT_EXPECT_EQ(t2.c_cflag & CBAUD, (tcflag_t)BOTHER);

		/* The locked ECHO bit survives a change. */
		struct termios lock = {};

		lock.c_lflag = ECHO;
		KT_EXPECT_EQ(ioctl(f, TIOCSLCKTRMIOS, &lock), 0);
		KT_EXPECT_EQ(ioctl(f, TCGETS, &t), 0);
		t.c_lflag |= ECHO;
		t.c_lflag &= ~ICANON;
		KT_EXPECT_EQ(ioctl(f, TCSETS, &t), 0);
		KT_EXPECT_EQ(ioctl(f, TCGETS, &t), 0);
		KT_EXPECT_EQ(t.c_lflag & ECHO, 0u);
		KT_EXPECT_EQ(t.c_lflag & ICANON, 0u);
		memset(&lock, 0, sizeof(lock));
		KT_EXPECT_EQ(ioctl(f, TIOCSLCKTRMIOS, &lock), 0);

		/* The old 16-bit record replaces only the low halves. */
		struct termio to;

		KT_EXPECT_EQ(ioctl(f, TCGETA, &to), 0);
		KT_EXPECT_EQ(to.c_cc[VERASE], 127);
		to.c_cc[VERASE] = 8;
		KT_EXPECT_EQ(ioctl(f, TCSETA, &to), 0);
		KT_EXPECT_EQ(tty->termios.c_cc[VERASE], 8);
		KT_EXPECT_EQ(tty->termios.c_ospeed, 12345u);

		/* Soft carrier the driver refuses. */
		int on = 1;

		lb.force_clocal_off = 1;
		KT_EXPECT_EQ(ioctl(f, TIOCSSOFTCAR, &on), -EINVAL);
		lb.force_clocal_off = 0;
		KT_EXPECT_EQ(ioctl(f, TIOCSSOFTCAR, &on), 0);
		on = 0;
		KT_EXPECT_EQ(ioctl(f, TIOCGSOFTCAR, &on), 0);
		KT_EXPECT_EQ(on, 1);

		/* No extended settings on this driver; bad flush selector. */
		struct termiox tx;

		KT_EXPECT_EQ(ioctl(f, TCGETX, &tx), -EINVAL);
		KT_EXPECT_EQ(ioctl_val(f, TCFLSH, 3), -EINVAL);
		KT_EXPECT_EQ(ioctl_val(f, TCFLSH, TCIOFLUSH), 0);
		KT_EXPECT_EQ(ioctl_val(f, TCXONC, 7), -EINVAL);
		/* TCIOFF with VSTOP disabled sends nothing. */
		tty->termios.c_cc[VSTOP] = 0;
		int writes = lb.writes;
		KT_EXPECT_EQ(ioctl_val(f, TCXONC, TCIOFF), 0);
		KT_EXPECT_EQ(lb.writes, writes);
		/* TCOOFF stops output until TCOON, whatever start_tty says. */
		KT_EXPECT_EQ(ioctl_val(f, TCXONC, TCOOFF), 0);
		KT_EXPECT(tty->stopped && tty->flow_stopped);
		start_tty(tty);
		KT_EXPECT(tty->stopped);
		KT_EXPECT_EQ(ioctl_val(f, TCXONC, TCOON), 0);
		KT_EXPECT(!tty->stopped && !tty->flow_stopped);
	}
	{
		/* Generic ioctls. */
		unsigned int v = 0x6;

		KT_EXPECT_EQ(ioctl(f, TIOCMSET, &v), 0);
		KT_EXPECT_EQ(lb.mset, 0x6u);
		KT_EXPECT_EQ(lb.mclear, 0xE000u);
		KT_EXPECT_EQ(ioctl(f, TIOCMGET, &v), -EINVAL);

		struct winsize ws = { 24, 80, 0, 0 }, ws2 = {};

		KT_EXPECT_EQ(ioctl(f, TIOCSWINSZ, &ws), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCGWINSZ, &ws2), 0);
		KT_EXPECT(!memcmp(&ws, &ws2, sizeof(ws)));

		int x = -1;

		KT_EXPECT_EQ(ioctl(f, TIOCEXCL, nullptr), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCGEXCL, &x), 0);
		KT_EXPECT_EQ(x, 1);
		KT_EXPECT_EQ(ioctl(f, TIOCNXCL, nullptr), 0);
		KT_EXPECT_EQ(ioctl(f, TIOCGDEV, &x), 0);
		KT_EXPECT_EQ((unsigned int)x, (unsigned int)((lb_driver->major << 8) | lb_driver->minor_start));
		/* Nobody takes it: not a terminal command. */
		KT_EXPECT_EQ(ioctl_val(f, 0x54ff, 0), -ENOTTY);
		/* No controlling terminal: job control says so. */
		KT_EXPECT_EQ(ioctl(f, TIOCGPGRP, &x), -ENOTTY);

		/* An inserted byte reaches the discipline as input. */
		char c = 'q';

		KT_EXPECT_EQ(ioctl(f, TIOCSTI, &c), 0);
		KT_EXPECT_EQ(rec.received, 1);
		KT_EXPECT_EQ(rec.last_received, 'q');

		/* Breaks: 250 ms for TCSBRK 0, none for 1, 300 ms for
		 * TCSBRKP 3 (at 4 ms a tick). */
		KT_EXPECT_EQ(ioctl_val(f, TCSBRK, 0), 0);
		KT_EXPECT_EQ(lb.breaks, 2);
		KT_EXPECT(lb.break_len >= 62);
		KT_EXPECT_EQ(ioctl_val(f, TCSBRK, 1), 0);
		KT_EXPECT_EQ(lb.breaks, 2);
		KT_EXPECT_EQ(ioctl_val(f, TCSBRKP, 3), 0);
		KT_EXPECT_EQ(lb.breaks, 4);
		KT_EXPECT(lb.break_len >= 75);
		KT_EXPECT_EQ(ioctl_val(f, TIOCSBRK, 0), 0);
		KT_EXPECT_EQ(ioctl_val(f, TIOCCBRK, 0), 0);
		KT_EXPECT_EQ(lb.breaks, 6);
	}
	{
		/* A 5000-byte write reaches the discipline in 2048-byte chunks. */
		const size_t n = 5000;
		char *buf = (char *)kzalloc(n, GFP_KERNEL);

		if (KT_EXPECT(buf)) {
			rec.nchunks = 0;
			lb.written = 0;
			KT_EXPECT_EQ(f->f_op->write(f, kt_user(buf), n, &f->f_pos), (ssize_t)n);
			KT_EXPECT_EQ(rec.nchunks, 3);
			KT_EXPECT_EQ(rec.chunks[0], 2048u);
			KT_EXPECT_EQ(rec.chunks[1], 2048u);
			KT_EXPECT_EQ(rec.chunks[2], 904u);
			KT_EXPECT_EQ(lb.written, 5000);
			KT_EXPECT_EQ(tty->write_cnt, 2048);
			kfree(buf);
		}
		/* A non-blocking writer that finds the lock taken. */
		mutex_lock(&tty->atomic_write_lock);
		KT_EXPECT_EQ(f->f_op->write(f, kt_user("x"), 1, &f->f_pos), -EAGAIN);
		mutex_unlock(&tty->atomic_write_lock);
		KT_EXPECT_EQ(f->f_op->poll(f, nullptr), (unsigned int)POLLOUT);
	}

	/* A second file of the same line; a hang-up detaches both. */
	g = lb_open_node("lb0", O_RDWR | O_NOCTTY | O_NONBLOCK, &err);
	if (!KT_EXPECT(g != nullptr))
		goto out_close;
	KT_EXPECT(file_tty(g) == tty);
	KT_EXPECT_EQ(tty->count, 2);
	KT_EXPECT_EQ(check_tty_count(tty, "kst"), 0);

	KT_EXPECT_EQ(ioctl(f, TIOCVHANGUP, nullptr), 0);
	KT_EXPECT(tty_hung_up_p(f) && tty_hung_up_p(g));
	KT_EXPECT(test_bit(TTYF_HUPPED, &tty->flags));
	KT_EXPECT(ldisc_ops(tty) == nullptr);
	KT_EXPECT_EQ(rec.hangups, 1);
	KT_EXPECT_EQ(rec.closes, 2);
	KT_EXPECT_EQ(lb.hangups, 1);
	KT_EXPECT_EQ(port_opens(&lb.port[0]).count, 0);
	KT_EXPECT_EQ(lb.shutdowns, 1);
	{
		char c;

		KT_EXPECT_EQ(f->f_op->read(f, kt_user(&c), 1, &f->f_pos), 0);
		KT_EXPECT_EQ(f->f_op->write(f, kt_user("x"), 1, &f->f_pos), -EIO);
		KT_EXPECT_EQ(f->f_op->poll(f, nullptr), (unsigned int)TTY_HUNGUP_POLL_MASK);
		KT_EXPECT_EQ(ioctl_val(f, TIOCSPGRP, 0), -ENOTTY);
		KT_EXPECT_EQ(ioctl_val(f, TCGETS, 0), -EIO);
		/* A second hang-up finds nothing to do. */
		tty_vhangup(tty);
		KT_EXPECT_EQ(lb.hangups, 1);
	}

	/* A new open gets a working terminal with its discipline back.  It
	 * installs the discipline only once no reader is inside: a reader
	 * holding the semaphore meanwhile sees the open wait for it. */
	memset(&rh, 0, sizeof(rh));
	if (KT_EXPECT(kst_start_task(hold_discipline, tty, "kst_ldisc_rd")))
		for (int i = 0; i < 500 && !rh.held; i++)
			msleep(4);
	{
		struct file *h = lb_open_node("lb0", O_RDWR | O_NOCTTY | O_NONBLOCK, &err);

		for (int i = 0; i < 500 && !rh.done; i++)
			msleep(4);
		KT_EXPECT(rh.done);
		KT_EXPECT(rh.writer_waited);
		KT_EXPECT_EQ(rh.opens_seen, 2);
		if (KT_EXPECT(h != nullptr)) {
			KT_EXPECT(file_tty(h) == tty);
			KT_EXPECT(!test_bit(TTYF_HUPPED, &tty->flags));
			KT_EXPECT(!tty_io_error(tty));
			KT_EXPECT(ldisc_ops(tty) == &rec_ldisc);
			KT_EXPECT_EQ(rec.opens, 3);
			KT_EXPECT_EQ(h->f_op->write(h, kt_user("ab"), 2, &h->f_pos), 2);
			fput(h);
		}
	}
	fput(g);
	g = nullptr;
out_close:
	fput(f);
	f = nullptr;
	/* The last close frees the terminal from a work item and keeps its
	 * settings for the next open. */
	KT_EXPECT(wait_cleanups(1));
	KT_EXPECT(lb_driver->ttys[0] == nullptr);
	KT_EXPECT(lb.port[0].itty == nullptr);
	KT_EXPECT(lb_driver->termios[0] != nullptr);
	if (lb_driver->termios[0])
		KT_EXPECT_EQ(lb_driver->termios[0]->c_ospeed, 12345u);
	KT_EXPECT_EQ(rec.closes, 3);

	/* Reopened: the saved settings, with the driver's discipline. */
	f = lb_open_node("lb0", O_RDWR | O_NOCTTY | O_NONBLOCK, &err);
	if (KT_EXPECT(f != nullptr)) {
		tty = file_tty(f);
		KT_EXPECT_EQ(tty->termios.c_ospeed, 12345u);
		KT_EXPECT_EQ(tty->termios.c_line, N_TTY);
		KT_EXPECT_EQ(tty->termios.c_cc[VERASE], 8);
		/* Console redirection: one target at a time; a hang-up of
		 * the target's terminal ends it. */
		struct file *k = lb_node("lb1", 1) ?
			lb_open_node("lb1", O_RDWR | O_NOCTTY | O_NONBLOCK, &err) : nullptr;

		KT_EXPECT_EQ(ioctl(f, TIOCCONS, nullptr), 0);
		if (KT_EXPECT(k != nullptr)) {
			KT_EXPECT_EQ(ioctl(k, TIOCCONS, nullptr), -EBUSY);
			tty_vhangup(tty);
			KT_EXPECT_EQ(ioctl(k, TIOCCONS, nullptr), 0);
			KT_EXPECT_EQ(ioctl(k, TIOCVHANGUP, nullptr), 0);
			fput(k);
			KT_EXPECT(wait_cleanups(2));
		}
		fput(f);
		f = nullptr;
		KT_EXPECT(wait_cleanups(3));
	}
out:
	lb_teardown();
out_env:
	vfx_env_leave(&e);
}

namespace {

struct carrier_raiser {
	volatile int done;
	int blocked_seen, count_seen;
} cr;

/* Raises carrier once the test task sleeps in its open. */
void raise_carrier(void *arg)
{
	for (int i = 0; i < 500 && !port_opens(&lb.port[1]).blocked; i++)
		msleep(4);
	cr.blocked_seen = port_opens(&lb.port[1]).blocked;
	cr.count_seen = port_opens(&lb.port[1]).count;
	lb.carrier = 1;
	wake_up_interruptible(&lb.port[1].open_wait);
	cr.done = 1;
}

} // namespace

KST_IN_TASK(tty_port_open_waits_for_carrier)
{
	struct vfx_env e;
	struct file *f;
	long err;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT(lb_setup()))
		goto out_env;
	if (!KT_EXPECT(lb_node("lb1", 1)))
		goto out;
	/* Line 1 starts without CLOCAL (the standard settings) and carrier
	 * low: a blocking open sleeps until carrier is reported, and is not
	 * counted by the port meanwhile. */
	memset(&cr, 0, sizeof(cr));
	if (!KT_EXPECT(kst_start_task(raise_carrier, nullptr, "kst_carrier")))
		goto out;
	f = lb_open_node("lb1", O_RDWR | O_NOCTTY, &err);
	for (int i = 0; i < 500 && !cr.done; i++)
		msleep(4);
	KT_EXPECT(cr.done);
	KT_EXPECT_EQ(cr.blocked_seen, 1);
	KT_EXPECT_EQ(cr.count_seen, 0);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(port_opens(&lb.port[1]).blocked, 0);
	KT_EXPECT_EQ(port_opens(&lb.port[1]).count, 1);
	if (f) {
		fput(f);
		KT_EXPECT(wait_cleanups(1));
	}
	KT_EXPECT_EQ(port_opens(&lb.port[1]).count, 0);
	KT_EXPECT(!tty_port_initialized(&lb.port[1]));
out:
	lb_teardown();
out_env:
	vfx_env_leave(&e);
}

namespace {

struct drainer {
	struct tty_struct *tty;
	volatile int done;
	int calls_seen;
} dr;

/* Empties the driver's queue once the test task waits for it. */
void drain_output(void *arg)
{
	for (int i = 0; i < 500 && !waitqueue_active(&dr.tty->write_wait); i++)
		msleep(4);
	dr.calls_seen = lb.set_termios_calls;
	lb.pending = 0;
	wake_up_interruptible(&dr.tty->write_wait);
	dr.done = 1;
}

} // namespace

KST_IN_TASK(tty_settings_wait_for_output)
{
	struct vfx_env e;
	struct file *f;
	struct termios t;
	long err;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT(lb_setup()))
		goto out_env;
	if (!KT_EXPECT(lb_node("lb1", 1)))
		goto out;
	f = lb_open_node("lb1", O_RDWR | O_NOCTTY | O_NONBLOCK, &err);
	if (!KT_EXPECT(f != nullptr))
		goto out;
	/* TCSETSW applies the settings only once the queue drained. */
	memset(&dr, 0, sizeof(dr));
	dr.tty = file_tty(f);
	{
		int disc = REC_DISC;

		KT_EXPECT_EQ(ioctl(f, TIOCSETD, &disc), 0);
	}
	KT_EXPECT_EQ(ioctl(f, TCGETS, &t), 0);
	t.c_cflag |= CLOCAL;
	lb.pending = 5;
	lb.set_termios_calls = 0;
	if (KT_EXPECT(kst_start_task(drain_output, nullptr, "kst_drain"))) {
		KT_EXPECT_EQ(ioctl(f, TCSETSW, &t), 0);
		for (int i = 0; i < 500 && !dr.done; i++)
			msleep(4);
		KT_EXPECT(dr.done);
		KT_EXPECT_EQ(dr.calls_seen, 0);
		KT_EXPECT_EQ(lb.set_termios_calls, 1);
		KT_EXPECT(dr.tty->termios.c_cflag & CLOCAL);
	}
	/* A driver without write_room is given the default room. */
	KT_EXPECT_EQ(tty_write_room(dr.tty), 4096);
	fput(f);
	KT_EXPECT(wait_cleanups(1));
out:
	lb_teardown();
out_env:
	vfx_env_leave(&e);
}

KST_IN_TASK(tty_ldiscs_listing)
{
	static struct tty_ldisc_ops named = { .magic = TTY_LDISC_MAGIC, .name = "kst_named" };
	static struct tty_ldisc_ops unnamed = { .magic = TTY_LDISC_MAGIC };
	static char buf[256];
	struct seq_file m = {};
	loff_t pos = 0;

	KT_EXPECT_EQ(tty_register_ldisc(27, &named), 0);
	KT_EXPECT_EQ(tty_register_ldisc(3, &unnamed), 0);
	m.buf = buf;
	m.size = sizeof(buf);
	for (void *v = tty_ldiscs_seq_ops.start(&m, &pos); v;
	     v = tty_ldiscs_seq_ops.next(&m, v, &pos))
		tty_ldiscs_seq_ops.show(&m, v);
	tty_ldiscs_seq_ops.stop(&m, nullptr);
	buf[m.count < sizeof(buf) ? m.count : sizeof(buf) - 1] = 0;
	KT_EXPECT_STREQ(buf, "n_tty       0\n???         3\nkst_named  27\n");
	KT_EXPECT_EQ(named.refcount, 0);
	tty_unregister_ldisc(27);
	tty_unregister_ldisc(3);
}
