/* The serial core: turns a UART driver into a terminal driver with one
 * line per port slot, and runs every terminal operation on top of the
 * UART's own operations.  Ports can be detached while their terminal is
 * open: the data path borrows the port through a counter and removal
 * waits for the borrowers. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/irq.h>
#include <kovra/kstrtox.h>
#include <kovra/capability.h>
#include <kovra/console.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/jiffies.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/serial_core.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/sysrq.h>
#include <kovra/timer.h>
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/uaccess.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/pm_wakeup.h>

KOVRA_BEGIN_DECLS

/* Serialises adding and removing ports, across all drivers. */
static DEFINE_MUTEX(port_mutex);

/* Where the high half of a 64-bit I/O address goes in port_high. */
#define HIGH_BITS_OFFSET 32

static void uart_change_speed(struct tty_struct *tty, struct uart_state *state,
			      struct ktermios *old_termios);
static void uart_wait_until_sent(struct tty_struct *tty, int timeout);
static void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state);

/* Warnings that carry only their place in the source. */
#define UART_WARN_ON(cond)                                                              \
	({                                                                              \
		bool __c = (cond);                                                      \
		if (__c)                                                                \
			pr_warn("WARNING: at drivers/tty/serial/serial_core:%d\n", __LINE__); \
		__c;                                                                    \
	})

/* Other users of the line, counted and blocked in open, read without the
 * port's lock under its mutex: an open that raises them meanwhile waits
 * for the mutex before it brings the port up, so it sees the change. */
static int uart_port_users(struct tty_port *port)
	__must_hold(port->mutex) __no_thread_safety_analysis
{
	return port->count + port->blocked_open;
}

/* As uart_port_users: the caller's own open is the only one. */
static bool uart_port_sole_opener(struct tty_port *port)
	__must_hold(port->mutex) __no_thread_safety_analysis
{
	return port->count == 1 && port->blocked_open == 0;
}

/* ------------------------------------------------------ borrowing ports */

static struct uart_port *uart_port_ref(struct uart_state *state)
{
	int old = state->refcount.read_relaxed();

	while (old != 0) {
		if (state->refcount.try_cmpxchg_acquire(&old, old + 1))
			return state->uart_port;
	}
	return nullptr;
}

static void uart_port_deref(struct uart_port *uport)
{
	if (uport->state->refcount.dec_and_test_release())
		wake_up(&uport->state->remove_wait);
}

#define uart_port_lock(state, flags)                                \
	({                                                          \
		struct uart_port *__uport = uart_port_ref(state);  \
		if (__uport)                                        \
			spin_lock_irqsave(&__uport->lock, flags);   \
		__uport;                                            \
	})

#define uart_port_unlock(uport, flags)                              \
	({                                                          \
		struct uart_port *__uport = uport;                  \
		if (__uport) {                                      \
			spin_unlock_irqrestore(&__uport->lock, flags); \
			uart_port_deref(__uport);                   \
		}                                                   \
	})

static inline struct uart_port *uart_port_check(struct uart_state *state)
{
	return state->uart_port;
}

/* ------------------------------------------------------ basic operations */

void uart_write_wakeup(struct uart_port *port)
{
	struct uart_state *state = port->state;

	/* A port without a slot cannot have writers to wake. */
	BUG_ON(!state);
	tty_port_tty_wakeup(&state->port);
}

bool uart_tx_stopped(struct uart_port *port)
{
	struct tty_struct *tty = tty_port_tty_peek(&port->state->port);

	return (tty && tty->stopped) || port->hw_stopped;
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static void uart_stop(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags = 0;

	port = uart_port_lock(state, flags);
	if (port)
		port->ops->stop_tx(port);
	uart_port_unlock(port, flags);
}

static void __uart_start(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port = state->uart_port;

	if (port && !uart_tx_stopped(port))
		port->ops->start_tx(port);
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static void uart_start(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags = 0;

	port = uart_port_lock(state, flags);
	__uart_start(tty);
	uart_port_unlock(port, flags);
}

void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned long flags;
	unsigned int old;

	spin_lock_irqsave(&port->lock, flags);
	old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl)
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
}

static void uart_port_dtr_rts(struct uart_port *uport, int raise)
{
	if (raise)
		uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
}

/* ------------------------------------------------------ start-up, shutdown */

static int uart_port_startup(struct tty_struct *tty, struct uart_state *state, int init_hw)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long page;
	int retval = 0;

	if (uport->type == PORT_UNKNOWN)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	if (!state->xmit.buf) {
		page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		state->xmit.buf = (char *)page;
		state->xmit.head = 0;
		state->xmit.tail = 0;
	}

	retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = (tcflag_t)uport->cons->cflag;
			uport->cons->cflag = 0;
		}
		uart_change_speed(tty, state, nullptr);

		if (init_hw && C_BAUD(tty))
			uart_port_dtr_rts(uport, 1);
	}

	/* An administrator may still open a port whose start-up failed, to
	 * reconfigure it. */
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;

	return retval;
}

static int uart_startup(struct tty_struct *tty, struct uart_state *state, int init_hw)
{
	struct tty_port *port = &state->port;
	int retval;

	if (tty_port_initialized(port))
		return 0;

	retval = uart_port_startup(tty, state, init_hw);
	if (retval)
		set_bit(TTYF_IO_ERROR, &tty->flags);

	return retval;
}

static void uart_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);

	wake_up_interruptible(&port->delta_msr_wait);

	if (uport) {
		uport->ops->shutdown(uport);
		/* The interrupt handler may still be touching the port. */
		synchronize_irq(uport->irq);
	}
}

static void uart_shutdown(struct tty_struct *tty, struct uart_state *state)
{
	struct uart_port *uport = uart_port_check(state);
	struct tty_port *port = &state->port;

	if (tty)
		set_bit(TTYF_IO_ERROR, &tty->flags);

	if (tty_port_initialized(port)) {
		clear_bit(TTYPORT_INITIALIZED, &port->iflags);

		/* The console keeps its settings for the next start-up and
		 * for resume. */
		if (uport && uart_console(uport) && tty)
			uport->cons->cflag = (int)tty->termios.c_cflag;

		if (!tty || C_HUPCL(tty))
			uart_port_dtr_rts(uport, 0);

		uart_port_shutdown(port);
	}

	clear_bit(TTYPORT_SUSPENDED, &port->iflags);

	if (state->xmit.buf) {
		free_page((unsigned long)state->xmit.buf);
		state->xmit.buf = nullptr;
	}
}

/* ------------------------------------------------------ line settings */

static void uart_change_speed(struct tty_struct *tty, struct uart_state *state,
			      struct ktermios *old_termios)
{
	struct uart_port *uport = uart_port_check(state);
	struct ktermios *termios;
	int hw_stopped;

	if (!tty || uport->type == PORT_UNKNOWN)
		return;

	termios = &tty->termios;
	uport->ops->set_termios(uport, termios, old_termios);

	spin_lock_irq(&uport->lock);
	if (termios->c_cflag & CRTSCTS)
		uport->status |= PORT_STATUS_CTS_FLOW;
	else
		uport->status &= ~PORT_STATUS_CTS_FLOW;
	if (termios->c_cflag & CLOCAL)
		uport->status &= ~PORT_STATUS_DCD_WATCH;
	else
		uport->status |= PORT_STATUS_DCD_WATCH;

	hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TIOCM_CTS);
	if (uport->hw_stopped) {
		if (!hw_stopped)
			uport->ops->stop_tx(uport);
	} else {
		if (hw_stopped)
			__uart_start(tty);
	}
	spin_unlock_irq(&uport->lock);
}

/* ------------------------------------------------------ the data path */

/* Takes or releases __uport->lock on some paths only: not checked. */
static int uart_put_char(struct tty_struct *tty, unsigned char c)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	struct circ_buf *circ;
	unsigned long flags = 0;
	int ret = 0;

	circ = &state->xmit;
	if (!circ->buf)
		return 0;

	port = uart_port_lock(state, flags);
	if (port && uart_circ_chars_free(circ) != 0) {
		circ->buf[circ->head] = (char)c;
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		ret = 1;
	}
	uart_port_unlock(port, flags);
	return ret;
}

static void uart_flush_chars(struct tty_struct *tty)
{
	uart_start(tty);
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static int uart_write(struct tty_struct *tty, const unsigned char *buf, int count)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	struct circ_buf *circ;
	unsigned long flags = 0;
	int c, ret = 0;

	/* An open that failed early may still lead here. */
	if (UART_WARN_ON(!state))
		return -EL3HLT;

	circ = &state->xmit;
	if (!circ->buf)
		return 0;

	port = uart_port_lock(state, flags);
	while (port) {
		c = min(uart_circ_chars_free(circ), UART_XMIT_SIZE - circ->head);
		if (count < c)
			c = count;
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, (size_t)c);
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= c;
		ret += c;
	}

	__uart_start(tty);
	uart_port_unlock(port, flags);
	return ret;
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static int uart_write_room(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags = 0;
	int ret;

	port = uart_port_lock(state, flags);
	ret = uart_circ_chars_free(&state->xmit);
	uart_port_unlock(port, flags);
	return ret;
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static int uart_chars_in_buffer(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags = 0;
	int ret;

	port = uart_port_lock(state, flags);
	ret = uart_circ_chars_pending(&state->xmit);
	uart_port_unlock(port, flags);
	return ret;
}

/* Takes or releases __uport->lock on some paths only: not checked. */
static void uart_flush_buffer(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags = 0;

	if (UART_WARN_ON(!state))
		return;

	port = uart_port_lock(state, flags);
	if (!port)
		return;
	state->xmit.head = 0;
	state->xmit.tail = 0;
	if (port->ops->flush_buffer)
		port->ops->flush_buffer(port);
	uart_port_unlock(port, flags);
	tty_port_tty_wakeup(&state->port);
}

static void uart_send_xchar(struct tty_struct *tty, char ch)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;

	port = uart_port_ref(state);
	if (!port)
		return;

	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, ch);
	} else {
		spin_lock_irqsave(&port->lock, flags);
		port->x_char = (unsigned char)ch;
		if (ch)
			port->ops->start_tx(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	uart_port_deref(port);
}

/* Throttling asks the port to stop the sender: by its own automatic
 * flow control where it has it, else by dropping RTS or sending STOP;
 * unthrottling mirrors it with RTS raised and START. */
static void uart_flow_request(struct tty_struct *tty, bool throttle)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	u32 mask = 0;
	struct uart_port *port;

	port = uart_port_ref(state);
	if (!port)
		return;

	if (I_IXOFF(tty))
		mask |= PORT_STATUS_AUTO_XOFF;
	if (C_CRTSCTS(tty))
		mask |= PORT_STATUS_AUTO_RTS;

	if (port->status & mask) {
		if (throttle)
			port->ops->throttle(port);
		else
			port->ops->unthrottle(port);
		mask &= ~port->status;
	}

	if (mask & PORT_STATUS_AUTO_RTS)
		uart_update_mctrl(port, throttle ? 0 : TIOCM_RTS, throttle ? TIOCM_RTS : 0);

	if (mask & PORT_STATUS_AUTO_XOFF)
		uart_send_xchar(tty, (char)(throttle ? STOP_CHAR(tty) : START_CHAR(tty)));

	uart_port_deref(port);
}

static void uart_throttle(struct tty_struct *tty)
{
	uart_flow_request(tty, true);
}

static void uart_unthrottle(struct tty_struct *tty)
{
	uart_flow_request(tty, false);
}

/* ------------------------------------------------------ serial ioctls */

static int uart_get_info(struct tty_port *port, struct serial_struct *retinfo)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	int ret = -ENODEV;

	memset(retinfo, 0, sizeof(*retinfo));

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	retinfo->type = (int)uport->type;
	retinfo->line = (int)uport->line;
	retinfo->port = (unsigned int)uport->iobase;
	retinfo->port_high = (unsigned int)(uport->iobase >> HIGH_BITS_OFFSET);
	retinfo->irq = (int)uport->irq;
	retinfo->flags = (int)uport->flags;
	retinfo->xmit_fifo_size = (int)uport->fifosize;
	retinfo->baud_base = (int)(uport->uartclk / 16);
	retinfo->close_delay = (unsigned short)(jiffies_to_msecs(port->close_delay) / 10);
	retinfo->closing_wait = port->closing_wait == TTYPORT_CLOSING_WAIT_NONE ?
					CLOSING_WAIT_NONE :
					(unsigned short)(jiffies_to_msecs(port->closing_wait) / 10);
	retinfo->custom_divisor = (int)uport->custom_divisor;
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = (signed char)uport->iotype;
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = (unsigned char *)(unsigned long)uport->mapbase;

	ret = 0;
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_get_info_user(struct tty_port *port, struct serial_struct __user *retinfo)
{
	struct serial_struct tmp;

	if (uart_get_info(port, &tmp) < 0)
		return -EIO;
	if (copy_to_user(retinfo, &tmp, sizeof(*retinfo)))
		return -EFAULT;
	return 0;
}

static int uart_set_info(struct tty_struct *tty, struct tty_port *port,
			 struct uart_state *state, struct serial_struct *new_info)
	__must_hold(port->mutex)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long new_port;
	unsigned int change_irq, change_port, closing_wait;
	unsigned int old_custom_divisor, close_delay;
	u32 old_flags, new_flags;
	int retval = 0;

	if (!uport)
		return -EIO;

	new_port = new_info->port | (unsigned long)new_info->port_high << HIGH_BITS_OFFSET;

	new_info->irq = new_info->irq == 2 ? 9 : new_info->irq;
	close_delay = msecs_to_jiffies((unsigned int)new_info->close_delay * 10);
	closing_wait = new_info->closing_wait == CLOSING_WAIT_NONE ?
			       TTYPORT_CLOSING_WAIT_NONE :
			       msecs_to_jiffies((unsigned int)new_info->closing_wait * 10);

	change_irq = !(uport->flags & PORTF_FIXED_PORT) && new_info->irq != (int)uport->irq;

	change_port = !(uport->flags & PORTF_FIXED_PORT) &&
		      (new_port != uport->iobase ||
		       (unsigned long)new_info->iomem_base != uport->mapbase ||
		       new_info->hub6 != uport->hub6 || new_info->io_type != uport->iotype ||
		       new_info->iomem_reg_shift != uport->regshift ||
		       new_info->type != (int)uport->type);

	old_flags = uport->flags;
	new_flags = (u32)new_info->flags;
	old_custom_divisor = uport->custom_divisor;

	if (!capable(CAP_SYS_ADMIN)) {
		retval = -EPERM;
		if (change_irq || change_port ||
		    (new_info->baud_base != (int)(uport->uartclk / 16)) ||
		    (close_delay != port->close_delay) || (closing_wait != port->closing_wait) ||
		    (new_info->xmit_fifo_size &&
		     new_info->xmit_fifo_size != (int)uport->fifosize) ||
		    (((new_flags ^ old_flags) & ~PORTF_USR_MASK) != 0))
			goto exit;
		uport->flags = ((uport->flags & ~PORTF_USR_MASK) | (new_flags & PORTF_USR_MASK));
		uport->custom_divisor = (unsigned int)new_info->custom_divisor;
		goto check_and_exit;
	}

	if (uport->ops->verify_port)
		retval = uport->ops->verify_port(uport, new_info);

	if ((new_info->irq >= nr_irqs) || (new_info->irq < 0) || (new_info->baud_base < 9600))
		retval = -EINVAL;

	if (retval)
		goto exit;

	if (change_port || change_irq) {
		retval = -EBUSY;

		/* Others have the line open: nothing may move under them. */
		if (uart_port_users(port) > 1)
			goto exit;

		uart_shutdown(tty, state);
	}

	if (change_port) {
		unsigned long old_iobase, old_mapbase;
		unsigned int old_type, old_hub6, old_iotype, old_shift;

		old_iobase = uport->iobase;
		old_mapbase = (unsigned long)uport->mapbase;
		old_type = uport->type;
		old_hub6 = uport->hub6;
		old_iotype = uport->iotype;
		old_shift = uport->regshift;

		if (old_type != PORT_UNKNOWN && uport->ops->release_port)
			uport->ops->release_port(uport);

		uport->iobase = new_port;
		uport->type = (unsigned int)new_info->type;
		uport->hub6 = (unsigned char)new_info->hub6;
		uport->iotype = (unsigned char)new_info->io_type;
		uport->regshift = (unsigned char)new_info->iomem_reg_shift;
		uport->mapbase = (unsigned long)new_info->iomem_base;

		if (uport->type != PORT_UNKNOWN && uport->ops->request_port) {
			retval = uport->ops->request_port(uport);
		} else {
			retval = 0;
		}

		if (retval) {
			uport->iobase = old_iobase;
			uport->type = old_type;
			uport->hub6 = (unsigned char)old_hub6;
			uport->iotype = (unsigned char)old_iotype;
			uport->regshift = (unsigned char)old_shift;
			uport->mapbase = old_mapbase;

			if (old_type != PORT_UNKNOWN) {
				retval = uport->ops->request_port(uport);
				/* The old resources are gone too: the port
				 * is unusable. */
				if (retval)
					uport->type = PORT_UNKNOWN;
				retval = -EBUSY;
			}
			goto exit;
		}
	}

	if (change_irq)
		uport->irq = (unsigned int)new_info->irq;
	if (!(uport->flags & PORTF_FIXED_PORT))
		uport->uartclk = (unsigned int)new_info->baud_base * 16;
	uport->flags = (uport->flags & ~PORTF_CHANGE_MASK) | (new_flags & PORTF_CHANGE_MASK);
	uport->custom_divisor = (unsigned int)new_info->custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	if (new_info->xmit_fifo_size)
		uport->fifosize = (unsigned int)new_info->xmit_fifo_size;
	port->low_latency = (uport->flags & PORTF_LOW_LATENCY) ? 1 : 0;

check_and_exit:
	retval = 0;
	if (uport->type == PORT_UNKNOWN)
		goto exit;
	if (tty_port_initialized(port)) {
		if (((old_flags ^ uport->flags) & PORTF_SPD_MASK) ||
		    old_custom_divisor != uport->custom_divisor) {
			if (uport->flags & PORTF_SPD_MASK) {
				pr_notice("%s sets custom speed on %s. This is deprecated.\n",
					  current->comm, tty_name(tty));
			}
			uart_change_speed(tty, state, nullptr);
		}
	} else {
		retval = uart_startup(tty, state, 1);
		if (retval > 0)
			retval = 0;
	}
exit:
	return retval;
}

static int uart_set_info_user(struct tty_struct *tty, struct uart_state *state,
			      struct serial_struct __user *newinfo)
{
	struct serial_struct new_serial;
	struct tty_port *port = &state->port;
	int retval;

	if (copy_from_user(&new_serial, newinfo, sizeof(new_serial)))
		return -EFAULT;

	/* Settings changes cannot race this one. */
	down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	retval = uart_set_info(tty, port, state, &new_serial);
	mutex_unlock(&port->mutex);
	up_write(&tty->termios_rwsem);
	return retval;
}

static int uart_get_lsr_info(struct tty_struct *tty, struct uart_state *state,
			     unsigned int __user *value)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned int result;

	result = uport->ops->tx_empty(uport);

	/* Not empty while a flow-control character or queued bytes are
	 * about to go. */
	if (uport->x_char ||
	    ((uart_circ_chars_pending(&state->xmit) > 0) && !uart_tx_stopped(uport)))
		result &= ~TIOCSER_TEMT;

	return copy_to_user(value, &result, sizeof(result)) ? -EFAULT : 0;
}

static int uart_tiocmget(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int result = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	if (!tty_io_error(tty)) {
		result = (int)uport->mctrl;
		spin_lock_irq(&uport->lock);
		result |= (int)uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
	}
out:
	mutex_unlock(&port->mutex);
	return result;
}

static int uart_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int ret = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	if (!tty_io_error(tty)) {
		uart_update_mctrl(uport, set, clear);
		ret = 0;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_break_ctl(struct tty_struct *tty, int break_state)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int ret = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	if (uport->type != PORT_UNKNOWN)
		uport->ops->break_ctl(uport, break_state);
	ret = 0;
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_do_autoconfig(struct tty_struct *tty, struct uart_state *state)
{
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int flags, ret;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;

	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;

	uport = uart_port_check(state);
	if (!uport) {
		ret = -EIO;
		goto out;
	}

	ret = -EBUSY;
	if (uart_port_sole_opener(port)) {
		uart_shutdown(tty, state);

		if (uport->type != PORT_UNKNOWN && uport->ops->release_port)
			uport->ops->release_port(uport);

		flags = AUTOCONF_TYPE;
		if (uport->flags & PORTF_AUTO_IRQ)
			flags |= AUTOCONF_IRQ;

		uport->ops->config_port(uport, flags);

		ret = uart_startup(tty, state, 1);
		if (ret > 0)
			ret = 0;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static void uart_enable_ms(struct uart_port *uport)
{
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
}

static int uart_wait_modem_status(struct uart_state *state, unsigned long arg)
{
	struct uart_port *uport;
	struct tty_port *port = &state->port;
	DEFINE_WAIT(wait);
	struct uart_icount cprev, cnow;
	int ret;

	uport = uart_port_ref(state);
	if (!uport)
		return -EIO;
	spin_lock_irq(&uport->lock);
	memcpy(&cprev, &uport->icount, sizeof(struct uart_icount));
	uart_enable_ms(uport);
	spin_unlock_irq(&uport->lock);

	for (;;) {
		prepare_to_wait(&port->delta_msr_wait, &wait, TASK_INTERRUPTIBLE);
		spin_lock_irq(&uport->lock);
		memcpy(&cnow, &uport->icount, sizeof(struct uart_icount));
		spin_unlock_irq(&uport->lock);

		if (((arg & TIOCM_RNG) && (cnow.rng != cprev.rng)) ||
		    ((arg & TIOCM_DSR) && (cnow.dsr != cprev.dsr)) ||
		    ((arg & TIOCM_CD) && (cnow.dcd != cprev.dcd)) ||
		    ((arg & TIOCM_CTS) && (cnow.cts != cprev.cts))) {
			ret = 0;
			break;
		}

		schedule();

		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}

		cprev = cnow;
	}
	finish_wait(&port->delta_msr_wait, &wait);
	uart_port_deref(uport);

	return ret;
}

static int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_icount cnow;
	struct uart_port *uport;

	uport = uart_port_ref(state);
	if (!uport)
		return -EIO;
	spin_lock_irq(&uport->lock);
	memcpy(&cnow, &uport->icount, sizeof(struct uart_icount));
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);

	icount->cts = (int)cnow.cts;
	icount->dsr = (int)cnow.dsr;
	icount->rng = (int)cnow.rng;
	icount->dcd = (int)cnow.dcd;
	icount->rx = (int)cnow.rx;
	icount->tx = (int)cnow.tx;
	icount->frame = (int)cnow.frame;
	icount->overrun = (int)cnow.overrun;
	icount->parity = (int)cnow.parity;
	icount->brk = (int)cnow.brk;
	icount->buf_overrun = (int)cnow.buf_overrun;
	return 0;
}

static int uart_get_rs485_config(struct uart_port *port, struct serial_rs485 __user *rs485)
{
	unsigned long flags;
	struct serial_rs485 aux;

	spin_lock_irqsave(&port->lock, flags);
	aux = port->rs485;
	spin_unlock_irqrestore(&port->lock, flags);

	if (copy_to_user(rs485, &aux, sizeof(aux)))
		return -EFAULT;
	return 0;
}

static int uart_set_rs485_config(struct uart_port *port, struct serial_rs485 __user *rs485_user)
{
	struct serial_rs485 rs485;
	int ret;
	unsigned long flags;

	if (!port->rs485_config)
		return -ENOIOCTLCMD;

	if (copy_from_user(&rs485, rs485_user, sizeof(*rs485_user)))
		return -EFAULT;

	spin_lock_irqsave(&port->lock, flags);
	ret = port->rs485_config(port, &rs485);
	spin_unlock_irqrestore(&port->lock, flags);
	if (ret)
		return ret;

	if (copy_to_user(rs485_user, &port->rs485, sizeof(port->rs485)))
		return -EFAULT;
	return 0;
}

static int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	void __user *uarg = (void __user *)arg;
	int ret = -ENOIOCTLCMD;

	switch (cmd) {
	case TIOCGSERIAL:
		ret = uart_get_info_user(port, (struct serial_struct __user *)uarg);
		break;
	case TIOCSSERIAL:
		ret = uart_set_info_user(tty, state, (struct serial_struct __user *)uarg);
		break;
	case TIOCSERCONFIG:
		down_write(&tty->termios_rwsem);
		ret = uart_do_autoconfig(tty, state);
		up_write(&tty->termios_rwsem);
		break;
	case TIOCSERGWILD:
	case TIOCSERSWILD:
		ret = 0;
		break;
	}

	if (ret != -ENOIOCTLCMD)
		goto out;

	if (tty_io_error(tty)) {
		ret = -EIO;
		goto out;
	}

	switch (cmd) {
	case TIOCMIWAIT:
		ret = uart_wait_modem_status(state, arg);
		break;
	}

	if (ret != -ENOIOCTLCMD)
		goto out;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);

	if (!uport || tty_io_error(tty)) {
		ret = -EIO;
		goto out_up;
	}

	switch (cmd) {
	case TIOCSERGETLSR:
		ret = uart_get_lsr_info(tty, state, (unsigned int __user *)uarg);
		break;
	case TIOCGRS485:
		ret = uart_get_rs485_config(uport, (struct serial_rs485 __user *)uarg);
		break;
	case TIOCSRS485:
		ret = uart_set_rs485_config(uport, (struct serial_rs485 __user *)uarg);
		break;
	default:
		if (uport->ops->ioctl)
			ret = uport->ops->ioctl(uport, cmd, arg);
		break;
	}
out_up:
	mutex_unlock(&port->mutex);
out:
	return ret;
}

static void uart_set_ldisc(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *uport;

	mutex_lock(&state->port.mutex);
	uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, &tty->termios);
	mutex_unlock(&state->port.mutex);
}

static void uart_set_termios(struct tty_struct *tty, struct ktermios *old_termios)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *uport;
	unsigned int cflag = tty->termios.c_cflag;
	unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	bool sw_changed = false;

	mutex_lock(&state->port.mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	/* A driver doing its own software flow control must see changes of
	 * those settings too. */
	if (uport->flags & PORTF_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
	}

	if ((cflag ^ old_termios->c_cflag) == 0 &&
	    tty->termios.c_ospeed == old_termios->c_ospeed &&
	    tty->termios.c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
		goto out;

	uart_change_speed(tty, state, old_termios);
	/* The settings may have been bounced back by the driver. */
	cflag = tty->termios.c_cflag;

	if ((old_termios->c_cflag & CBAUD) && !(cflag & CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!(old_termios->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;

		if (!(cflag & CRTSCTS) || !tty_throttled(tty))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}
out:
	mutex_unlock(&state->port.mutex);
}

/* ------------------------------------------------------ open, close, hang-up */

static void uart_close(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	if (!state) {
		struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
		struct tty_port *port;

		state = drv->state + tty->index;
		port = &state->port;
		spin_lock_irq(&port->lock);
		--port->count;
		spin_unlock_irq(&port->lock);
		return;
	}

	tty_port_close(tty->port, tty, filp);
}

static void uart_tty_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);

	if (!uport) {
		pr_warn("detached port still initialized!\n");
		return;
	}

	spin_lock_irq(&uport->lock);
	uport->ops->stop_rx(uport);
	spin_unlock_irq(&uport->lock);

	uart_port_shutdown(port);

	clear_bit(TTYPORT_SUSPENDED, &port->iflags);

	uart_change_pm(state, UART_PM_STATE_OFF);
}

static void uart_wait_until_sent(struct tty_struct *tty, int timeout)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long char_time, expire;

	port = uart_port_ref(state);
	if (!port)
		return;

	if (port->type == PORT_UNKNOWN || port->fifosize == 0) {
		uart_port_deref(port);
		return;
	}

	/* Poll about five times per character. */
	char_time = (port->timeout - UART_TICKS_PER_SEC / 50) / port->fifosize;
	char_time = char_time / 5;
	if (char_time == 0)
		char_time = 1;
	if (timeout && (unsigned long)timeout < char_time)
		char_time = (unsigned long)timeout;

	if (timeout == 0 || (unsigned long)timeout > 2 * port->timeout)
		timeout = (int)(2 * port->timeout);

	expire = jiffies + (unsigned long)timeout;

	while (!port->ops->tx_empty(port)) {
		msleep_interruptible(jiffies_to_msecs(char_time));
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
	uart_port_deref(port);
}

static void uart_hangup(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	unsigned long flags;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (UART_WARN_ON(!uport)) {
		pr_warn("hangup of detached port!\n");
		goto out;
	}

	if (tty_port_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		spin_lock_irqsave(&port->lock, flags);
		port->count = 0;
		spin_unlock_irqrestore(&port->lock, flags);
		clear_bit(TTYPORT_ACTIVE, &port->iflags);
		tty_port_tty_set(port, nullptr);
		if (!uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
out:
	mutex_unlock(&port->mutex);
}

static void uart_dtr_rts(struct tty_port *port, int raise)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;

	uport = uart_port_ref(state);
	if (!uport)
		return;
	uart_port_dtr_rts(uport, raise);
	uart_port_deref(uport);
}

static int uart_carrier_raised(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	int mctrl;

	uport = uart_port_ref(state);
	/* A detached port has nothing to wait for. */
	if (UART_WARN_ON(!uport))
		return 1;
	spin_lock_irq(&uport->lock);
	uart_enable_ms(uport);
	mctrl = (int)uport->ops->get_mctrl(uport);
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);
	return (mctrl & TIOCM_CAR) ? 1 : 0;
}

static int uart_open(struct tty_struct *tty, struct file *filp)
{
	struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
	int retval, line = tty->index;
	struct uart_state *state = drv->state + line;

	tty->driver_data = state;

	retval = tty_port_open(&state->port, tty, filp);
	if (retval > 0)
		retval = 0;
	return retval;
}

static int uart_port_activate(struct tty_port *port, struct tty_struct *tty)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;

	uport = uart_port_check(state);
	if (!uport || (uport->flags & PORTF_DEAD))
		return -ENXIO;

	port->low_latency = (uport->flags & PORTF_LOW_LATENCY) ? 1 : 0;

	/* Start the hardware only on the first open. */
	return uart_startup(tty, state, 0);
}

/* ------------------------------------------------------ proc table */

static const char *uart_type(struct uart_port *port)
{
	const char *str = nullptr;

	if (port->ops->type)
		str = port->ops->type(port);
	if (!str)
		str = "unknown";
	return str;
}

static void uart_line_info(struct seq_file *m, struct uart_driver *drv, int i)
{
	struct uart_state *state = drv->state + i;
	struct tty_port *port = &state->port;
	enum uart_pm_state pm_state;
	struct uart_port *uport;
	char stat_buf[32];
	unsigned int status;
	int mmio;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	mmio = uport->iotype >= IOTYPE_MEM;
	seq_printf(m, "%d: uart:%s %s%08llX irq:%d", uport->line, uart_type(uport),
		   mmio ? "mmio:0x" : "port:",
		   mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase,
		   uport->irq);

	if (uport->type == PORT_UNKNOWN) {
		seq_putc(m, '\n');
		goto out;
	}

	if (capable(CAP_SYS_ADMIN)) {
		pm_state = state->pm_state;
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, UART_PM_STATE_ON);
		spin_lock_irq(&uport->lock);
		status = uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, pm_state);

		seq_printf(m, " tx:%d rx:%d", uport->icount.tx, uport->icount.rx);
		if (uport->icount.frame)
			seq_printf(m, " fe:%d", uport->icount.frame);
		if (uport->icount.parity)
			seq_printf(m, " pe:%d", uport->icount.parity);
		if (uport->icount.brk)
			seq_printf(m, " brk:%d", uport->icount.brk);
		if (uport->icount.overrun)
			seq_printf(m, " oe:%d", uport->icount.overrun);

		stat_buf[0] = '\0';
		stat_buf[1] = '\0';
		if (uport->mctrl & TIOCM_RTS)
			strcat(stat_buf, "|RTS");
		if (status & TIOCM_CTS)
			strcat(stat_buf, "|CTS");
		if (uport->mctrl & TIOCM_DTR)
			strcat(stat_buf, "|DTR");
		if (status & TIOCM_DSR)
			strcat(stat_buf, "|DSR");
		if (status & TIOCM_CAR)
			strcat(stat_buf, "|CD");
		if (status & TIOCM_RNG)
			strcat(stat_buf, "|RI");
		if (stat_buf[0])
			stat_buf[0] = ' ';

		seq_puts(m, stat_buf);
	}
	seq_putc(m, '\n');
out:
	mutex_unlock(&port->mutex);
}

static int uart_proc_show(struct seq_file *m, void *v)
{
	struct tty_driver *ttydrv = (struct tty_driver *)m->private_;
	struct uart_driver *drv = ttydrv ? (struct uart_driver *)ttydrv->driver_state : nullptr;
	int i;

	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (i = 0; drv && i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

static int uart_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, uart_proc_show, PDE_DATA(inode));
}

static const struct file_operations uart_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uart_proc_open,
	.release = single_release,
};

/* ------------------------------------------------------ console helpers */

int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits,
		     int flow)
{
	struct ktermios termios;
	static struct ktermios dummy;

	/* A running console keeps its lock: it may be printing now. */
	if (!(uart_console(port) && (port->cons->flags & CONSOLE_ENABLED)))
		spin_lock_init(&port->lock);

	memset(&termios, 0, sizeof(struct ktermios));

	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, (speed_t)baud, (speed_t)baud);

	if (bits == 7)
		termios.c_cflag |= CS7;
	else
		termios.c_cflag |= CS8;

	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		[[fallthrough]];
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}

	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	port->mctrl |= TIOCM_DTR;

	port->ops->set_termios(port, &termios, &dummy);
	if (co)
		co->cflag = (int)termios.c_cflag;

	return 0;
}

/* ------------------------------------------------------ power states */

static void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state)
{
	struct uart_port *port = uart_port_check(state);

	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

struct uart_match {
	struct uart_port *port;
	struct uart_driver *driver;
};

static int serial_match_port(struct device *dev, const void *data)
{
	const struct uart_match *match = (const struct uart_match *)data;
	struct tty_driver *tty_drv = match->driver->tty_driver;
	dev_t devt = MKDEV((unsigned int)tty_drv->major, (unsigned int)tty_drv->minor_start) +
		     match->port->line;

	return dev->devt == devt;
}

/* The terminal device of a port, with a reference; null when it has
 * none. */
static struct device *uart_tty_device(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_match match = { uport, drv };

	if (!uport->dev)
		return nullptr;
	return device_find_child(uport->dev, &match, serial_match_port);
}

int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct device *tty_dev;

	mutex_lock(&port->mutex);

	tty_dev = uart_tty_device(drv, uport);
	if (tty_dev && device_may_wakeup(tty_dev)) {
		if (!enable_irq_wake(uport->irq))
			uport->irq_wake = 1;
		put_device(tty_dev);
		mutex_unlock(&port->mutex);
		return 0;
	}
	put_device(tty_dev);

	/* Nothing to do for a console that stays on. */
	if (!console_suspend_enabled && uart_console(uport))
		goto unlock;

	uport->suspended = 1;

	if (tty_port_initialized(port)) {
		const struct uart_ops *ops = uport->ops;
		int tries;

		set_bit(TTYPORT_SUSPENDED, &port->iflags);
		clear_bit(TTYPORT_INITIALIZED, &port->iflags);

		spin_lock_irq(&uport->lock);
		ops->stop_tx(uport);
		ops->set_mctrl(uport, 0);
		ops->stop_rx(uport);
		spin_unlock_irq(&uport->lock);

		/* Give the transmitter a little time to drain. */
		for (tries = 3; !ops->tx_empty(uport) && tries; tries--)
			msleep(10);
		if (!tries)
			pr_err("%s%d: Unable to drain transmitter\n", drv->dev_name,
			       drv->tty_driver->name_base + (int)uport->line);

		ops->shutdown(uport);
	}

	if (uart_console(uport))
		console_stop(uport->cons);

	uart_change_pm(state, UART_PM_STATE_OFF);
unlock:
	mutex_unlock(&port->mutex);
	return 0;
}

int uart_resume_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct device *tty_dev;
	struct ktermios termios;

	mutex_lock(&port->mutex);

	tty_dev = uart_tty_device(drv, uport);
	if (!uport->suspended && tty_dev && device_may_wakeup(tty_dev)) {
		if (uport->irq_wake) {
			disable_irq_wake(uport->irq);
			uport->irq_wake = 0;
		}
		put_device(tty_dev);
		mutex_unlock(&port->mutex);
		return 0;
	}
	put_device(tty_dev);
	uport->suspended = 0;

	/* The console gets its settings back first, so that messages of
	 * the rest of the resume reach it. */
	if (uart_console(uport)) {
		memset(&termios, 0, sizeof(struct ktermios));
		termios.c_cflag = (tcflag_t)uport->cons->cflag;

		struct tty_struct *tty = tty_port_tty_peek(port);

		if (tty && termios.c_cflag == 0)
			termios = tty->termios;

		if (console_suspend_enabled)
			uart_change_pm(state, UART_PM_STATE_ON);
		uport->ops->set_termios(uport, &termios, nullptr);
		if (console_suspend_enabled)
			console_start(uport->cons);
	}

	if (test_bit(TTYPORT_SUSPENDED, &port->iflags)) {
		const struct uart_ops *ops = uport->ops;
		int ret;

		uart_change_pm(state, UART_PM_STATE_ON);
		spin_lock_irq(&uport->lock);
		ops->set_mctrl(uport, 0);
		spin_unlock_irq(&uport->lock);
		if (console_suspend_enabled || !uart_console(uport)) {
			struct tty_struct *tty = tty_port_tty_peek(port);

			ret = ops->startup(uport);
			if (ret == 0) {
				if (tty)
					uart_change_speed(tty, state, nullptr);
				spin_lock_irq(&uport->lock);
				ops->set_mctrl(uport, uport->mctrl);
				ops->start_tx(uport);
				spin_unlock_irq(&uport->lock);
				set_bit(TTYPORT_INITIALIZED, &port->iflags);
			} else {
				/* Leave the line shut down: it reports I/O
				 * errors from now on. */
				uart_shutdown(tty, state);
			}
		}

		clear_bit(TTYPORT_SUSPENDED, &port->iflags);
	}

	mutex_unlock(&port->mutex);
	return 0;
}

/* ------------------------------------------------------ configuration */

static inline void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];

	if (port->iotype == IOTYPE_PORT)
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
	else if (port->iotype == IOTYPE_HUB6)
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase,
			 port->hub6);
	else if (uart_iotype_mem(port->iotype))
		snprintf(address, sizeof(address), "MMIO 0x%llx",
			 (unsigned long long)port->mapbase);
	else
		strlcpy(address, "*unknown*", sizeof(address));

	pr_info("%s%s%s%d at %s (irq = %d, base_baud = %d) is a %s\n",
		port->dev ? dev_name(port->dev) : "", port->dev ? ": " : "", drv->dev_name,
		drv->tty_driver->name_base + (int)port->line, address, port->irq,
		port->uartclk / 16, uart_type(port));
}

static void uart_configure_port(struct uart_driver *drv, struct uart_state *state,
				struct uart_port *port)
{
	unsigned int flags;

	/* Nothing to look at without an address. */
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	flags = 0;
	if (port->flags & PORTF_AUTO_IRQ)
		flags |= AUTOCONF_IRQ;
	if (port->flags & PORTF_BOOT_AUTOCONF) {
		if (!(port->flags & PORTF_FIXED_TYPE)) {
			port->type = PORT_UNKNOWN;
			flags |= AUTOCONF_TYPE;
		}
		port->ops->config_port(port, (int)flags);
	}

	if (port->type != PORT_UNKNOWN) {
		unsigned long irqflags;

		uart_report_port(drv, port);

		uart_change_pm(state, UART_PM_STATE_ON);

		/* Keep DTR: a console may be listening on the far side. */
		spin_lock_irqsave(&port->lock, irqflags);
		port->ops->set_mctrl(port, port->mctrl & TIOCM_DTR);
		spin_unlock_irqrestore(&port->lock, irqflags);

		if (port->cons && !(port->cons->flags & CONSOLE_ENABLED))
			register_console(port->cons);

		if (!uart_console(port))
			uart_change_pm(state, UART_PM_STATE_OFF);
	}
}

static const struct tty_operations uart_ops = {
	.lookup = nullptr,
	.install = nullptr,
	.remove = nullptr,
	.open = uart_open,
	.close = uart_close,
	.shutdown = nullptr,
	.cleanup = nullptr,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.resize = nullptr,
	.set_termiox = nullptr,
	.get_icount = uart_get_icount,
	.proc_fops = &uart_proc_fops,
};

static const struct tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
	.destruct = nullptr,
};

int uart_register_driver(struct uart_driver *drv)
{
	struct tty_driver *normal;
	int i;

	BUG_ON(drv->state);

	drv->state = (struct uart_state *)kcalloc((size_t)drv->nr, sizeof(struct uart_state),
						  GFP_KERNEL);
	if (!drv->state)
		goto out;

	normal = tty_alloc_driver((unsigned int)drv->nr, TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV);
	if (IS_ERR(normal))
		goto out_kfree;

	drv->tty_driver = normal;

	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (i = 0; i < drv->nr; i++) {
		struct uart_state *state = drv->state + i;
		struct tty_port *port = &state->port;

		tty_port_init(port);
		port->ops = &uart_port_ops;
	}

	if (tty_register_driver(normal) >= 0)
		return 0;

	for (i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	put_tty_driver(normal);
	drv->tty_driver = nullptr;
out_kfree:
	kfree(drv->state);
	drv->state = nullptr;
out:
	return -ENOMEM;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;
	int i;

	tty_unregister_driver(p);
	put_tty_driver(p);
	for (i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = (struct uart_driver *)co->data;

	*index = co->index;
	return p->tty_driver;
}

struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co)
{
	int idx = co->index;

	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr))
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;

	co->index = (short)idx;
	return ports + idx;
}

/* ------------------------------------------------------ sysfs attributes */

struct uart_port *uart_port_of_tty_device(struct device *dev)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_state *state;

	if (!port)
		return nullptr;
	state = container_of(port, struct uart_state, port);
	return state->uart_port;
}

static int uart_tty_device_info(struct device *dev, struct serial_struct *tmp)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);

	if (!port)
		return -ENODEV;
	return uart_get_info(port, tmp);
}

#define UART_INFO_ATTR(_name, _fmt, _expr)                                                  \
	static ssize_t uart_get_attr_##_name(struct device *dev, struct device_attribute *attr, \
					     char *buf)                                        \
	{                                                                                   \
		struct serial_struct tmp;                                                   \
		int ret = uart_tty_device_info(dev, &tmp);                                  \
		if (ret < 0)                                                                \
			return ret;                                                         \
		return snprintf(buf, PAGE_SIZE, _fmt "\n", _expr);                          \
	}                                                                                   \
	static struct device_attribute dev_attr_##_name = { { #_name, 0440 },               \
							    uart_get_attr_##_name, nullptr }

UART_INFO_ATTR(type, "%d", tmp.type);
UART_INFO_ATTR(line, "%d", tmp.line);
UART_INFO_ATTR(port, "0x%lX",
	       (unsigned long)tmp.port | ((unsigned long)tmp.port_high << HIGH_BITS_OFFSET));
UART_INFO_ATTR(irq, "%d", tmp.irq);
UART_INFO_ATTR(flags, "0x%X", (unsigned int)tmp.flags);
UART_INFO_ATTR(xmit_fifo_size, "%d", tmp.xmit_fifo_size);
UART_INFO_ATTR(uartclk, "%d", tmp.baud_base * 16);
UART_INFO_ATTR(close_delay, "%d", (int)tmp.close_delay);
UART_INFO_ATTR(closing_wait, "%d", (int)tmp.closing_wait);
UART_INFO_ATTR(custom_divisor, "%d", tmp.custom_divisor);
UART_INFO_ATTR(io_type, "%d", (int)tmp.io_type);
UART_INFO_ATTR(iomem_base, "0x%lX", (unsigned long)tmp.iomem_base);
UART_INFO_ATTR(iomem_reg_shift, "%d", (int)tmp.iomem_reg_shift);

static struct attribute *tty_dev_attrs[] = {
	&dev_attr_type.attr,	       &dev_attr_line.attr,
	&dev_attr_port.attr,	       &dev_attr_irq.attr,
	&dev_attr_flags.attr,	       &dev_attr_xmit_fifo_size.attr,
	&dev_attr_uartclk.attr,	       &dev_attr_close_delay.attr,
	&dev_attr_closing_wait.attr,   &dev_attr_custom_divisor.attr,
	&dev_attr_io_type.attr,	       &dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr, nullptr,
};

static const struct attribute_group tty_dev_attr_group = {
	.name = nullptr,
	.attrs = tty_dev_attrs,
};

/* ------------------------------------------------------ adding ports */

int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state;
	struct tty_port *port;
	int ret = 0;
	struct device *tty_dev;
	int num_groups;

	BUG_ON(in_interrupt());

	if (uport->line >= (unsigned int)drv->nr)
		return -EINVAL;

	state = drv->state + uport->line;
	port = &state->port;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	if (state->uart_port) {
		ret = -EINVAL;
		goto out;
	}

	state->refcount.set_relaxed(1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;

	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = (unsigned int)drv->tty_driver->minor_start + uport->line;

	/* A console already printing through this port keeps its lock. */
	if (!(uart_console(uport) && (uport->cons->flags & CONSOLE_ENABLED)))
		spin_lock_init(&uport->lock);

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);

	port->console = uart_console(uport) ? 1 : 0;

	num_groups = 2;
	if (uport->attr_group)
		num_groups++;

	uport->tty_groups = (const struct attribute_group **)kcalloc(
		(size_t)num_groups, sizeof(*uport->tty_groups), GFP_KERNEL);
	if (!uport->tty_groups) {
		ret = -ENOMEM;
		goto out;
	}
	uport->tty_groups[0] = &tty_dev_attr_group;
	if (uport->attr_group)
		uport->tty_groups[1] = uport->attr_group;

	tty_dev = tty_port_register_device_attr(port, drv->tty_driver, uport->line, uport->dev,
						port, uport->tty_groups);
	if (IS_ERR(tty_dev))
		dev_err(uport->dev, "Cannot register tty device on line %d\n", uport->line);
	else if (tty_dev)
		device_set_wakeup_capable(tty_dev, 1);

	uport->flags &= ~PORTF_DEAD;

out:
	mutex_unlock(&port->mutex);
	mutex_unlock(&port_mutex);

	return ret;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct uart_port *uart_port;
	struct tty_struct *tty;
	int ret = 0;

	BUG_ON(in_interrupt());

	mutex_lock(&port_mutex);

	mutex_lock(&port->mutex);
	uart_port = uart_port_check(state);
	if (uart_port != uport)
		pr_alert("Removing wrong port: %p != %p\n", uart_port, uport);

	if (!uart_port) {
		mutex_unlock(&port->mutex);
		ret = -EINVAL;
		goto out;
	}
	/* No new open may succeed from here on. */
	uport->flags |= PORTF_DEAD;
	mutex_unlock(&port->mutex);

	tty_unregister_device(drv->tty_driver, uport->line);

	tty = tty_port_tty_get(port);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}

	if (uart_console(uport))
		unregister_console(uport->cons);

	if (uport->type != PORT_UNKNOWN && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	uport->tty_groups = nullptr;

	uport->type = PORT_UNKNOWN;

	mutex_lock(&port->mutex);
	if (state->refcount.dec_return_release() < 0)
		UART_WARN_ON(1);
	wait_event(state->remove_wait,
		   !state->refcount.read_acquire());
	state->uart_port = nullptr;
	mutex_unlock(&port->mutex);
out:
	mutex_unlock(&port_mutex);

	return ret;
}

/* ------------------------------------------------------ receive helpers */

void uart_handle_dcd_change(struct uart_port *uport, unsigned int status)
{
	struct tty_port *port = &uport->state->port;
	struct tty_struct *tty = tty_port_tty_peek(port);
	struct tty_ldisc *ld;

	if (tty) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->dcd_change)
				ld->ops->dcd_change(tty, status);
			tty_ldisc_deref(ld);
		}
	}

	uport->icount.dcd++;

	if (uart_dcd_enabled(uport)) {
		if (status)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

void uart_handle_cts_change(struct uart_port *uport, unsigned int status)
{
	uport->icount.cts++;

	if (uart_softcts_mode(uport)) {
		if (uport->hw_stopped) {
			if (status) {
				uport->hw_stopped = 0;
				uport->ops->start_tx(uport);
				uart_write_wakeup(uport);
			}
		} else {
			if (!status) {
				uport->hw_stopped = 1;
				uport->ops->stop_tx(uport);
			}
		}
	}
}

void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun,
		      unsigned int ch, unsigned int flag)
{
	struct tty_port *tport = &port->state->port;

	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(tport, (unsigned char)ch, (char)flag) == 0)
			++port->icount.buf_overrun;

	/* The overrun marker goes after the character that was still
	 * received. */
	if (status & ~port->ignore_status_mask & overrun)
		if (tty_insert_flip_char(tport, 0, TTY_FLAG_OVERRUN) == 0)
			++port->icount.buf_overrun;
}

int uart_handle_break(struct uart_port *port)
{
	struct uart_state *state = port->state;

	if (port->cons && port->cons->index == (int)port->line) {
		if (!port->sysrq) {
			port->sysrq = jiffies + UART_TICKS_PER_SEC * 5;
			return 1;
		}
		port->sysrq = 0;
	}
	if (port->flags & PORTF_SAK)
		do_SAK(tty_port_tty_peek(&state->port));
	return 0;
}

int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch)
{
	if (port->sysrq) {
		if (ch && time_before(jiffies, port->sysrq)) {
			handle_sysrq((int)ch);
			port->sysrq = 0;
			return 1;
		}
		port->sysrq = 0;
	}
	return 0;
}

KOVRA_END_DECLS
