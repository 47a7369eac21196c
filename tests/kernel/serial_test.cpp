/* Self-tests of the serial core and the 8250 driver on the real image: the
 * legacy UARTs QEMU gives (ttyS0 at 0x3f8 on IRQ 4, ttyS1 at 0x2f8 on IRQ
 * 3), the serial ioctls on ttyS1, the transmit ring of a test driver, and
 * the 8250 divisor and receive-trigger arithmetic. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/ktime.h>
#include <kovra/rwsem.h>
#include <kovra/serial_8250.h>
#include <kovra/serial_core.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/tty.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

KSELFTEST(serial8250_legacy_ports_detected)
{
	static const struct {
		unsigned long iobase;
		unsigned int irq;
	} want[] = { { 0x3f8, 4 }, { 0x2f8, 3 } };

	for (unsigned int i = 0; i < ARRAY_SIZE(want); i++) {
		struct uart_8250_port *up = serial8250_get_port((int)i);

		KT_EXPECT_EQ(up->port.type, PORT_16550A);
		KT_EXPECT_EQ(up->port.iobase, want[i].iobase);
		KT_EXPECT_EQ(up->port.irq, want[i].irq);
		KT_EXPECT_EQ(up->port.uartclk, 1843200);
		KT_EXPECT_EQ(up->port.fifosize, 16);
		KT_EXPECT_EQ(up->tx_loadsz, 16);
		KT_EXPECT_EQ(up->capabilities, UART_CAP_FIFO);
		KT_EXPECT_EQ(up->port.line, i);
		KT_EXPECT_EQ(up->port.minor, 64 + i);
		KT_EXPECT(up->port.state != nullptr);
		KT_EXPECT(up->port.flags & PORTF_SHARE_IRQ);
		KT_EXPECT_STREQ(up->port.ops->type(&up->port), "16550A");
	}
	/* QEMU has no third and fourth UART: those slots stay unknown. */
	KT_EXPECT_EQ(serial8250_get_port(2)->port.type, PORT_UNKNOWN);
	KT_EXPECT_EQ(serial8250_get_port(3)->port.type, PORT_UNKNOWN);
	/* The console runs on ttyS0 and only there. */
	KT_EXPECT(uart_console(&serial8250_get_port(0)->port));
	KT_EXPECT(!uart_console(&serial8250_get_port(1)->port));
}

/* A terminal object good enough for the serial core's operations on one
 * slot, without the terminal layer opening it. */
/* Points the port at the test's terminal (or at none), without the
 * reference an open would take: the test keeps the terminal itself. */
static void kst_port_set_tty(struct uart_state *state, struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&state->port.lock, flags);
	state->port.tty = tty;
	spin_unlock_irqrestore(&state->port.lock, flags);
}

static struct tty_struct *kst_serial_tty(struct uart_state *state, struct tty_driver *driver)
{
	struct tty_struct *tty = (struct tty_struct *)kzalloc(sizeof(*tty), GFP_KERNEL);

	if (!tty)
		return nullptr;
	tty->magic = TTY_MAGIC;
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->driver_data = state;
	tty->port = &state->port;
	init_rwsem(&tty->termios_rwsem);
	/* The test's own reference, so that the port's passing ones never
	 * free it; write wake-ups reach its queues and flow lock. */
	kref_init(&tty->kref);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	spin_lock_init(&tty->flow_lock);
	init_ldsem(&tty->ldisc_sem);
	tty->termios = driver->init_termios;
	strcpy(tty->name, "ksttty");
	return tty;
}

KSELFTEST(serial_ioctls_on_ttys1)
{
	struct uart_8250_port *up = serial8250_get_port(1);
	struct uart_driver *drv = (struct uart_driver *)up->port.cons->data;
	struct tty_struct *tty = kst_serial_tty(up->port.state, drv->tty_driver);
	static struct serial_struct ser;
	static unsigned int lsr;
	mm_segment_t fs = get_fs();

	if (!KT_EXPECT(tty != nullptr))
		return;

	set_fs(KERNEL_DS);
	memset(&ser, 0xa5, sizeof(ser));
	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCGSERIAL, (unsigned long)&ser), 0);
	KT_EXPECT_EQ(ser.type, PORT_16550A);
	KT_EXPECT_EQ(ser.line, 1);
	KT_EXPECT_EQ(ser.port, 0x2f8);
	KT_EXPECT_EQ(ser.port_high, 0);
	KT_EXPECT_EQ(ser.irq, 3);
	KT_EXPECT_EQ(ser.baud_base, 115200);
	KT_EXPECT_EQ(ser.xmit_fifo_size, 16);
	KT_EXPECT_EQ(ser.io_type, IOTYPE_PORT);
	KT_EXPECT_EQ((unsigned int)ser.flags, up->port.flags);
	/* 0.5 s and 30 s, in hundredths. */
	KT_EXPECT_EQ(ser.close_delay, 50);
	KT_EXPECT_EQ(ser.closing_wait, 3000);
	KT_EXPECT_EQ(ser.reserved_char, 0);
	KT_EXPECT(ser.iomem_base == nullptr);

	/* Too slow a clock is refused even for the administrator, and
	 * nothing changes. */
	ser.baud_base = 9599;
	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCSSERIAL, (unsigned long)&ser), -EINVAL);
	KT_EXPECT_EQ(up->port.uartclk, 1843200);

	/* The transmitter of an idle port is empty. */
	lsr = 0xdead;
	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCSERGETLSR, (unsigned long)&lsr), 0);
	KT_EXPECT_EQ(lsr, TIOCSER_TEMT);

	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCSERGWILD, 0), 0);
	KT_EXPECT_EQ(tty->ops->ioctl(tty, 0x54ff, 0), -ENOIOCTLCMD);
	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCGSERIAL, 16), -EFAULT);

	/* A line with an I/O error refuses the port-touching commands. */
	set_bit(TTYF_IO_ERROR, &tty->flags);
	KT_EXPECT_EQ(tty->ops->ioctl(tty, TIOCSERGETLSR, (unsigned long)&lsr), -EIO);
	set_fs(fs);
	kfree(tty);
}

/* Sends 4096 bytes through ttyS1 looped back on itself.  The interrupt
 * handler is also called by hand, so that the transfer ends whether or not
 * the line's interrupt reaches this CPU.  Receiving is off (no CREAD), as
 * no terminal takes the bytes: they are counted and dropped. */
KSELFTEST(serial8250_loopback_on_ttys1)
{
	struct uart_8250_port *up = serial8250_get_port(1);
	struct uart_port *port = &up->port;
	struct uart_state *state = port->state;
	struct uart_driver *drv = (struct uart_driver *)port->cons->data;
	static unsigned char data[4096];
	static struct serial_icounter_struct ic;
	struct tty_struct *tty;
	unsigned int sent = 0;
	ktime_t deadline;

	tty = kst_serial_tty(state, drv->tty_driver);
	if (!KT_EXPECT(tty != nullptr))
		return;
	kst_port_set_tty(state, tty);
	state->xmit.buf = (char *)get_zeroed_page(GFP_KERNEL);
	if (!KT_EXPECT(state->xmit.buf != nullptr))
		goto out_tty;
	state->xmit.head = state->xmit.tail = 0;
	for (unsigned int i = 0; i < sizeof(data); i++)
		data[i] = (unsigned char)(i ^ (i >> 8));

	if (!KT_EXPECT_EQ(port->ops->startup(port), 0))
		goto out_page;
	KT_EXPECT_EQ(up->ier, UART_IER_RLSI | UART_IER_RDI);
	KT_EXPECT(port->mctrl & TIOCM_OUT2);

	tty->termios.c_cflag = B115200 | CS8 | CLOCAL;
	tty->termios.c_iflag = 0;
	tty->termios.c_ispeed = tty->termios.c_ospeed = 115200;
	port->ops->set_termios(port, &tty->termios, nullptr);
	/* Even parity is chosen whenever odd is not, parity on or off. */
	KT_EXPECT_EQ(up->lcr, UART_LCR_WLEN8 | UART_LCR_EPAR);
	KT_EXPECT(port->ignore_status_mask & UART_LSR_DR);
	/* 10 bits of 16 bytes at 115200: 0 ticks, plus the margin. */
	KT_EXPECT_EQ(port->timeout, 5);
	uart_update_mctrl(port, TIOCM_LOOP | TIOCM_DTR | TIOCM_RTS, 0);
	KT_EXPECT_EQ(inb(0x2f8 + UART_MCR) & 0x1f,
		     UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_DTR | UART_MCR_RTS);

	/* The loop-back moves one character per character time of the
	 * emulated line, paced by the host's own thread: bounded by the
	 * guest's clock, not by a count of polls a busy host can outrun. */
	deadline = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);
	while (ktime_get() < deadline) {
		if (sent < sizeof(data))
			sent += (unsigned int)tty->ops->write(tty, data + sent,
							      (int)(sizeof(data) - sent));
		if (sent == sizeof(data) && port->icount.rx >= sizeof(data) &&
		    uart_circ_empty(&state->xmit))
			break;
		port->handle_irq(port);
	}
	KT_EXPECT_EQ(sent, sizeof(data));
	KT_EXPECT(ktime_get() < deadline);
	KT_EXPECT_EQ(tty->ops->get_icount(tty, &ic), 0);
	KT_EXPECT_EQ(ic.tx, 4096);
	KT_EXPECT_EQ(ic.rx, 4096);
	KT_EXPECT_EQ(ic.overrun, 0);
	KT_EXPECT_EQ(ic.frame, 0);
	KT_EXPECT_EQ(ic.parity, 0);
	KT_EXPECT_EQ(ic.buf_overrun, 0);
	/* The transmitter stopped with the ring empty. */
	KT_EXPECT(!(up->ier & UART_IER_THRI));

	uart_update_mctrl(port, 0, TIOCM_LOOP);
	port->ops->shutdown(port);
	KT_EXPECT_EQ(up->ier, 0);
	KT_EXPECT_EQ(inb(0x2f8 + UART_IER), 0);
	KT_EXPECT(!(port->mctrl & TIOCM_OUT2));
out_page:
	free_page((unsigned long)state->xmit.buf);
	state->xmit.buf = nullptr;
out_tty:
	kst_port_set_tty(state, nullptr);
	kfree(tty);
}

/* A test UART: counts what the core asks of it. */
static int kst_start_tx_calls;

static unsigned int kst_tx_empty(struct uart_port *port)
{
	return TIOCSER_TEMT;
}
static void kst_set_mctrl(struct uart_port *port, unsigned int mctrl) {}
static unsigned int kst_get_mctrl(struct uart_port *port)
{
	return TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
}
static void kst_stop_tx(struct uart_port *port) {}
static void kst_start_tx(struct uart_port *port)
{
	kst_start_tx_calls++;
}
static void kst_stop_rx(struct uart_port *port) {}
static void kst_break_ctl(struct uart_port *port, int ctl) {}
static int kst_startup(struct uart_port *port)
{
	return 0;
}
static void kst_shutdown(struct uart_port *port) {}
static void kst_set_termios(struct uart_port *port, struct ktermios *n, struct ktermios *o) {}
static const char *kst_type(struct uart_port *port)
{
	return "kst";
}
static void kst_release_port(struct uart_port *port) {}
static int kst_request_port(struct uart_port *port)
{
	return 0;
}
static void kst_config_port(struct uart_port *port, int flags) {}

static const struct uart_ops kst_uart_ops = {
	.tx_empty = kst_tx_empty,
	.set_mctrl = kst_set_mctrl,
	.get_mctrl = kst_get_mctrl,
	.stop_tx = kst_stop_tx,
	.start_tx = kst_start_tx,
	.throttle = nullptr,
	.unthrottle = nullptr,
	.send_xchar = nullptr,
	.stop_rx = kst_stop_rx,
	.enable_ms = nullptr,
	.break_ctl = kst_break_ctl,
	.startup = kst_startup,
	.shutdown = kst_shutdown,
	.flush_buffer = nullptr,
	.set_termios = kst_set_termios,
	.set_ldisc = nullptr,
	.pm = nullptr,
	.type = kst_type,
	.release_port = kst_release_port,
	.request_port = kst_request_port,
	.config_port = kst_config_port,
	.verify_port = nullptr,
	.ioctl = nullptr,
};

static struct uart_driver kst_uart_driver = {
	.owner = nullptr,
	.driver_name = "kstserial",
	.dev_name = "ttyKST",
	.major = 0,
	.minor = 0,
	.nr = 2,
	.cons = nullptr,
	.state = nullptr,
	.tty_driver = nullptr,
};

/* Numbered devices wait for their devtmpfs node: not in the idle task. */
KST_IN_TASK(serial_core_slots_and_transmit_ring)
{
	static struct uart_port port, intruder, beyond;
	static unsigned char data[5000];
	struct uart_state *state;
	struct tty_struct *tty;
	int ret;

	if (!KT_EXPECT_EQ(uart_register_driver(&kst_uart_driver), 0))
		return;

	port.ops = &kst_uart_ops;
	port.line = 0;
	port.fifosize = 16;
	KT_EXPECT_EQ(uart_add_one_port(&kst_uart_driver, &port), 0);
	/* An occupied slot and a line past the driver's are refused. */
	intruder.ops = &kst_uart_ops;
	intruder.line = 0;
	KT_EXPECT_EQ(uart_add_one_port(&kst_uart_driver, &intruder), -EINVAL);
	beyond.ops = &kst_uart_ops;
	beyond.line = 2;
	KT_EXPECT_EQ(uart_add_one_port(&kst_uart_driver, &beyond), -EINVAL);

	state = port.state;
	KT_EXPECT(state == kst_uart_driver.state);
	KT_EXPECT(!(port.flags & PORTF_DEAD));
	tty = kst_serial_tty(state, kst_uart_driver.tty_driver);
	if (!KT_EXPECT(tty != nullptr))
		goto out;
	/* As an open would leave it: the port knows its terminal. */
	kst_port_set_tty(state, tty);

	/* Without a transmit page (the line never started) nothing is
	 * taken. */
	KT_EXPECT_EQ(tty->ops->write(tty, data, 10), 0);

	state->xmit.buf = (char *)get_zeroed_page(GFP_KERNEL);
	if (!KT_EXPECT(state->xmit.buf != nullptr))
		goto out_tty;
	for (unsigned int i = 0; i < sizeof(data); i++)
		data[i] = (unsigned char)(i * 7 + 3);

	/* One short of the page fits, in two pieces around the end when
	 * the ring does not start at 0; transmission starts once. */
	state->xmit.head = state->xmit.tail = 100;
	kst_start_tx_calls = 0;
	ret = tty->ops->write(tty, data, sizeof(data));
	KT_EXPECT_EQ(ret, UART_XMIT_SIZE - 1);
	KT_EXPECT_EQ(kst_start_tx_calls, 1);
	KT_EXPECT_EQ(tty->ops->write_room(tty), 0);
	KT_EXPECT_EQ(tty->ops->chars_in_buffer(tty), UART_XMIT_SIZE - 1);
	KT_EXPECT_EQ(tty->ops->put_char(tty, 'x'), 0);
	KT_EXPECT(memcmp(state->xmit.buf + 100, data, UART_XMIT_SIZE - 100) == 0);
	KT_EXPECT(memcmp(state->xmit.buf, data + UART_XMIT_SIZE - 100, 99) == 0);

	/* A stopped terminal queues without starting the transmitter. */
	tty->ops->flush_buffer(tty);
	KT_EXPECT_EQ(tty->ops->chars_in_buffer(tty), 0);
	tty->stopped = 1;
	kst_start_tx_calls = 0;
	KT_EXPECT_EQ(tty->ops->write(tty, data, 10), 10);
	KT_EXPECT_EQ(tty->ops->put_char(tty, 'y'), 1);
	tty->ops->flush_chars(tty);
	KT_EXPECT_EQ(kst_start_tx_calls, 0);
	KT_EXPECT_EQ(tty->ops->chars_in_buffer(tty), 11);
	tty->stopped = 0;
	tty->ops->start(tty);
	KT_EXPECT_EQ(kst_start_tx_calls, 1);

	free_page((unsigned long)state->xmit.buf);
	state->xmit.buf = nullptr;
out_tty:
	kst_port_set_tty(state, nullptr);
	kfree(tty);
out:
	KT_EXPECT_EQ(uart_remove_one_port(&kst_uart_driver, &port), 0);
	KT_EXPECT_EQ(port.type, PORT_UNKNOWN);
	KT_EXPECT(state->uart_port == nullptr);
	/* A detached slot refuses a second removal. */
	KT_EXPECT_EQ(uart_remove_one_port(&kst_uart_driver, &port), -EINVAL);
	uart_unregister_driver(&kst_uart_driver);
	KT_EXPECT(kst_uart_driver.state == nullptr);
}

/* The divisor latch as the UART holds it. */
static unsigned int kst_read_divisor(struct uart_port *port)
{
	unsigned long flags;
	unsigned int lcr, quot;

	spin_lock_irqsave(&port->lock, flags);
	lcr = (unsigned int)serial_port_in(port, UART_LCR);
	serial_port_out(port, UART_LCR, (int)(lcr | UART_LCR_DLAB));
	quot = (unsigned int)serial_port_in(port, UART_DLL) |
	       (unsigned int)serial_port_in(port, UART_DLM) << 8;
	serial_port_out(port, UART_LCR, (int)lcr);
	spin_unlock_irqrestore(&port->lock, flags);
	return quot;
}

static void kst_write_divisor(struct uart_port *port, unsigned int quot)
{
	unsigned long flags;
	unsigned int lcr;

	spin_lock_irqsave(&port->lock, flags);
	lcr = (unsigned int)serial_port_in(port, UART_LCR);
	serial_port_out(port, UART_LCR, (int)(lcr | UART_LCR_DLAB));
	serial_port_out(port, UART_DLL, (int)(quot & 0xff));
	serial_port_out(port, UART_DLM, (int)(quot >> 8));
	serial_port_out(port, UART_LCR, (int)lcr);
	spin_unlock_irqrestore(&port->lock, flags);
}

/* A console write that finds the UART lost its settings (the scratch
 * register no longer holds the canary) programs them again; with no
 * settings of the console's own it takes the line's from the port's
 * terminal, through a counted reference that it gives back.  On ttyS1,
 * so that the console's own line is left alone. */
KSELFTEST(serial8250_console_restore_takes_terminal_settings)
{
	static const struct {
		tcflag_t cflag;
		unsigned int quot;
	} cases[] = {
		{ B9600 | CS8 | CREAD, 12 },
		{ B38400 | CS7 | PARENB, 3 },
		{ B115200 | CS8, 1 },
	};
	struct uart_8250_port *up = serial8250_get_port(1);
	struct uart_port *port = &up->port;
	struct uart_driver *drv = (struct uart_driver *)port->cons->data;
	struct tty_struct *tty = kst_serial_tty(port->state, drv->tty_driver);
	int cons_cflag = port->cons->cflag;
	unsigned int quot = kst_read_divisor(port);
	unsigned int mcr = (unsigned int)serial_port_in(port, UART_MCR);

	if (!KT_EXPECT(tty != nullptr))
		return;
	port->cons->cflag = 0;
	kst_port_set_tty(port->state, tty);
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		tty->termios.c_cflag = cases[i].cflag;
		serial_port_out(port, UART_SCR, 0);
		up->canary = 0xa5;
		serial8250_console_write(up, "", 0);
		KT_EXPECT_EQ(up->canary, 0);
		KT_EXPECT_EQ(kst_read_divisor(port), cases[i].quot);
		/* The reference taken for the read is given back. */
		KT_EXPECT_EQ(kref_read(&tty->kref), 1U);
	}
	/* A closed line: the restore finds no terminal and goes on. */
	kst_port_set_tty(port->state, nullptr);
	serial_port_out(port, UART_SCR, 0);
	up->canary = 0xa5;
	serial8250_console_write(up, "", 0);
	KT_EXPECT_EQ(up->canary, 0);

	port->cons->cflag = cons_cflag;
	kst_write_divisor(port, quot);
	serial_port_out(port, UART_MCR, (int)mcr);
	kfree(tty);
}

KSELFTEST(serial8250_divisors)
{
	static struct uart_8250_port up;
	unsigned int frac = 0;

	memset(&up, 0, sizeof(up));
	up.port.uartclk = 1843200;
	up.port.flags = PORTF_MAGIC_MULTIPLIER;
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 460800, &frac), 0x8001);
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 230400, &frac), 0x8002);
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 115200, &frac), 1);
	up.port.flags = 0;
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 9600, &frac), 12);

	/* A divisor whose low byte is 0 is bumped on chips with that bug. */
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 450, &frac), 256);
	up.bugs = UART_BUG_QUOT;
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 450, &frac), 257);

	/* The Exar fraction: 125 MHz at 115200 is q16 1085. */
	up.bugs = 0;
	up.port.type = PORT_XR17V35X;
	up.port.uartclk = 125000000;
	KT_EXPECT_EQ(serial8250_get_divisor(&up, 115200, &frac), 67);
	KT_EXPECT_EQ(frac, 13);
}

KSELFTEST(serial8250_rx_trigger_codes)
{
	static struct uart_8250_port up;
	static const struct {
		unsigned char bytes;
		int code;
	} cases[] = { { 0, 0 }, { 1, 0 }, { 4, 1 }, { 7, 1 }, { 10, 2 }, { 14, 3 }, { 200, 3 } };

	memset(&up, 0, sizeof(up));
	up.port.type = PORT_16550A;
	for (const auto &c : cases)
		KT_EXPECT_EQ(serial8250_rx_trig_code(&up, c.bytes), c.code);
	/* A chip without selectable triggers. */
	up.port.type = PORT_NS16550A;
	KT_EXPECT_EQ(serial8250_rx_trig_code(&up, 8), -EOPNOTSUPP);
	KT_EXPECT_STREQ(serial8250_type(&up.port), "NS16550A");
	up.port.type = 40;
	KT_EXPECT_STREQ(serial8250_type(&up.port), "unknown");
}

KOVRA_END_DECLS
