/* Terminal ports: the lasting, driver-owned side of a line, and the
 * open, carrier wait, close and hang-up logic that serial-like drivers
 * share. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/gfp.h>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/fs.h>
#include <kovra/bitops.h>

KOVRA_BEGIN_DECLS

void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
	kref_init(&port->kref);
}

void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver,
					unsigned index, struct device *device)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device(driver, index, device);
}

struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
					     unsigned index, struct device *device,
					     void *drvdata,
					     const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	bool have;

	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf == nullptr)
		port->xmit_buf = (unsigned char *)get_zeroed_page(GFP_KERNEL);
	have = port->xmit_buf != nullptr;
	mutex_unlock(&port->buf_mutex);
	return have ? 0 : -ENOMEM;
}

void tty_port_free_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf != nullptr) {
		free_pages((unsigned long)port->xmit_buf, 0);
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->buf_mutex);
}

void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

KOVRA_END_DECLS

namespace {

/* Not checked: the last reference is gone, nobody else reaches the port. */
void tty_port_destructor(struct kref *kref)
	__no_thread_safety_analysis
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);

	/* A terminal still delivers to it: keep it rather than free it
	 * under the flip work. */
	if (WARN_ON(port->itty))
		return;
	if (port->xmit_buf)
		free_pages((unsigned long)port->xmit_buf, 0);
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

} // namespace

KOVRA_BEGIN_DECLS

void tty_port_put(struct tty_port *port)
{
	if (port)
		kref_put(&port->kref, tty_port_destructor);
}

struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	unsigned long flags;
	struct tty_struct *tty;

	spin_lock_irqsave(&port->lock, flags);
	tty = tty_kref_get(port->tty);
	spin_unlock_irqrestore(&port->lock, flags);
	return tty;
}

void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	tty_kref_put(port->tty);
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
}

void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	mutex_lock(&port->mutex);
	if (port->console)
		goto out;
	if (tty_port_initialized(port)) {
		clear_bit(TTYPORT_INITIALIZED, &port->iflags);
		if (tty && C_HUPCL(tty))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
out:
	mutex_unlock(&port->mutex);
}

void tty_port_hangup(struct tty_port *port)
{
	struct tty_struct *tty;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	tty = port->tty;
	if (tty)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	clear_bit(TTYPORT_ACTIVE, &port->iflags);
	tty_port_shutdown(port, tty);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty && (!check_clocal || !C_CLOCAL(tty)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

void tty_port_tty_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

int tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || port->ops->carrier_raised == nullptr)
		return 1;
	return port->ops->carrier_raised(port);
}

void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

/* Called with the tty locked; drops the lock while it sleeps, in a loop: not
 * checked. */
int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
	__no_thread_safety_analysis
{
	int do_clocal = 0, retval;
	unsigned long flags;
	wait_queue_t wait;

	/* A line in I/O error needs no carrier: the open only fails later. */
	if (tty_io_error(tty)) {
		set_bit(TTYPORT_ACTIVE, &port->iflags);
		return 0;
	}
	if (filp == nullptr || (filp->f_flags & O_NONBLOCK)) {
		if (C_BAUD(tty))
			tty_port_raise_dtr_rts(port);
		set_bit(TTYPORT_ACTIVE, &port->iflags);
		return 0;
	}

	if (C_CLOCAL(tty))
		do_clocal = 1;

	/* A waiting open is not counted, so that a close meanwhile sees
	 * the real number of users. */
	retval = 0;
	spin_lock_irqsave(&port->lock, flags);
	port->count--;
	port->blocked_open++;
	spin_unlock_irqrestore(&port->lock, flags);

	init_wait_entry(&wait, 0);
	while (1) {
		if (C_BAUD(tty) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);

		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !tty_port_initialized(port)) {
			if (port->flags & TTYPORT_HUP_NOTIFY)
				retval = -EAGAIN;
			else
				retval = -ERESTARTSYS;
			break;
		}
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	spin_unlock_irqrestore(&port->lock, flags);
	if (retval == 0)
		set_bit(TTYPORT_ACTIVE, &port->iflags);
	return retval;
}

unsigned long tty_port_drain_jiffies(int drain_delay, unsigned int baud)
{
	unsigned long timeout;

	if (baud <= 1200)
		return 2 * HZ;
	/* drain_delay characters of 10 bits. */
	timeout = (HZ * 10 * (unsigned long)drain_delay) / baud;
	if (timeout < HZ / 10)
		timeout = HZ / 10;
	return timeout;
}

int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	unsigned long flags;

	if (tty_hung_up_p(filp))
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	if (tty->count == 1 && port->count != 1) {
		pr_warn("%s %s: %s: tty->count = 1 port count = %d\n", tty_driver_name(tty),
			tty_name(tty), "tty_port_close_start", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		pr_warn("%s %s: %s: bad port count (%d)\n", tty_driver_name(tty), tty_name(tty),
			"tty_port_close_start", port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	tty->closing = 1;

	if (tty_port_initialized(port)) {
		/* Output stopped by TCOOFF would never drain. */
		if (tty->flow_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != TTYPORT_CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, port->closing_wait);
		if (port->drain_delay) {
			unsigned long timeout =
				tty_port_drain_jiffies(port->drain_delay, tty_get_baud_rate(tty));

			schedule_timeout_interruptible((long)timeout);
		}
	}
	/* Flush the discipline's input. */
	tty_ldisc_flush(tty);
	return 1;
}

/* Read without the port's lock: an opener raises and lowers the count
 * with the terminal's lock held (it drops it only to sleep between the
 * two), and closing holds that lock too, so the value is stable here. */
static bool tty_port_has_blocked_opens(struct tty_port *port)
	__no_thread_safety_analysis
{
	return port->blocked_open;
}

void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	tty_ldisc_flush(tty);
	tty->closing = 0;

	if (tty_port_has_blocked_opens(port)) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		wake_up_interruptible(&port->open_wait);
	}
	clear_bit(TTYPORT_ACTIVE, &port->iflags);
}

void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port, tty);
	set_bit(TTYF_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	spin_lock_irq(&port->lock);
	++port->count;
	spin_unlock_irq(&port->lock);
	tty_port_tty_set(port, tty);

	/* Activation runs once per first open; a failure leaves the count
	 * for the close that the terminal layer runs after a failed open. */
	mutex_lock(&port->mutex);
	if (!tty_port_initialized(port)) {
		clear_bit(TTYF_IO_ERROR, &tty->flags);
		if (port->ops && port->ops->activate) {
			int retval = port->ops->activate(port, tty);

			if (retval) {
				mutex_unlock(&port->mutex);
				return retval;
			}
		}
		set_bit(TTYPORT_INITIALIZED, &port->iflags);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}

KOVRA_END_DECLS
