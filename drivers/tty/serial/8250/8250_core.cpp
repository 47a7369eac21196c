/* The 8250 port table behind the "serial" driver and its ttyS lines: the
 * legacy PC ports, registration of ports found by bus drivers, interrupt
 * lines shared between ports, the polling and backup timers, and the
 * ttyS console. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/console.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/ioport.h>
#include <kovra/jiffies.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/serial_8250.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "8250."

KOVRA_BEGIN_DECLS

static struct uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.nr = UART_NR,
	.cons = nullptr, /* the ttyS console, linked at its registration */
	.state = nullptr,
	.tty_driver = nullptr,
};

unsigned int nr_uarts = 4;
static unsigned int share_irqs = 1;
static unsigned int skip_txen_test;
static unsigned long probe_rsa[4];
static unsigned int probe_rsa_count;

#define BASE_BAUD 115200
#define STD_COM_FLAGS (PORTF_BOOT_AUTOCONF | PORTF_SKIP_TEST)

/* Shared-interrupt chains: one record per interrupt line in use, hashed by
 * line number. */
struct irq_info {
	struct hlist_node node;
	int irq;
	spinlock_t lock;
	struct list_head *head;
};

#define NR_IRQ_HASH 32
static struct hlist_head irq_lists[NR_IRQ_HASH];
static DEFINE_MUTEX(hash_mutex);
static DEFINE_MUTEX(serial_mutex);

static struct uart_8250_port serial8250_ports[UART_NR];
static struct platform_device *serial8250_isa_devs;
static void (*serial8250_isa_config)(int port, struct uart_port *up,
				     unsigned short *capabilities);

struct old_serial_port {
	unsigned int uart;
	unsigned int baud_base;
	unsigned int port;
	unsigned int irq;
	u32 flags;
	unsigned char io_type;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
};

static const struct old_serial_port old_serial_port[] = {
	{ 0, BASE_BAUD, 0x3f8, 4, STD_COM_FLAGS, IOTYPE_PORT, nullptr, 0 },
	{ 0, BASE_BAUD, 0x2f8, 3, STD_COM_FLAGS, IOTYPE_PORT, nullptr, 0 },
	{ 0, BASE_BAUD, 0x3e8, 4, STD_COM_FLAGS, IOTYPE_PORT, nullptr, 0 },
	{ 0, BASE_BAUD, 0x2e8, 3, PORTF_BOOT_AUTOCONF, IOTYPE_PORT, nullptr, 0 },
};

static inline int irq_canonicalize(int irq)
{
	return irq == 2 ? 9 : irq;
}

/* ------------------------------------------------------ interrupt chains */

static irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	struct irq_info *i = (struct irq_info *)dev_id;
	struct list_head *l, *end = nullptr;
	int pass_counter = 0, handled = 0;

	pr_debug("%s(%d): start\n", __func__, irq);

	spin_lock(&i->lock);

	l = i->head;
	do {
		struct uart_8250_port *up = list_entry(l, struct uart_8250_port, list);
		struct uart_port *port = &up->port;

		if (port->handle_irq(port)) {
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}

		l = l->next;

		if (l == i->head && pass_counter++ > 512) {
			if (printk_ratelimit())
				pr_err("serial8250: too much work for irq%d\n", irq);
			break;
		}
	} while (l != end);

	spin_unlock(&i->lock);

	pr_debug("%s(%d): end\n", __func__, irq);

	return IRQ_RETVAL(handled);
}

/* Under the chain's lock: take the port out of the ring. */
static void serial_do_unlink(struct irq_info *i, struct uart_8250_port *up)
{
	spin_lock_irq(&i->lock);

	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		BUG_ON(i->head != &up->list);
		i->head = nullptr;
	}
	spin_unlock_irq(&i->lock);
	/* The last port is gone: so is the record. */
	if (i->head == nullptr) {
		hlist_del(&i->node);
		kfree(i);
	}
}

static int serial_link_irq_chain(struct uart_8250_port *up)
{
	struct hlist_head *h;
	struct hlist_node *n;
	struct irq_info *i;
	int ret, irq_flags = (up->port.flags & PORTF_SHARE_IRQ) ? IRQR_SHARED : 0;

	mutex_lock(&hash_mutex);

	h = &irq_lists[up->port.irq % NR_IRQ_HASH];

	i = nullptr;
	hlist_for_each(n, h) {
		struct irq_info *cand = hlist_entry(n, struct irq_info, node);

		if (cand->irq == (int)up->port.irq) {
			i = cand;
			break;
		}
	}

	if (i == nullptr) {
		i = (struct irq_info *)kzalloc(sizeof(struct irq_info), GFP_KERNEL);
		if (i == nullptr) {
			mutex_unlock(&hash_mutex);
			return -ENOMEM;
		}
		spin_lock_init(&i->lock);
		i->irq = (int)up->port.irq;
		hlist_add_head(&i->node, h);
	}
	mutex_unlock(&hash_mutex);

	spin_lock_irq(&i->lock);

	if (i->head) {
		list_add(&up->list, i->head);
		spin_unlock_irq(&i->lock);
		ret = 0;
	} else {
		INIT_LIST_HEAD(&up->list);
		i->head = &up->list;
		spin_unlock_irq(&i->lock);
		irq_flags |= (int)up->port.irqflags;
		ret = request_irq(up->port.irq, serial8250_interrupt, (unsigned long)irq_flags,
				  "serial", i);
		if (ret < 0) {
			mutex_lock(&hash_mutex);
			serial_do_unlink(i, up);
			mutex_unlock(&hash_mutex);
		}
	}

	return ret;
}

static void serial_unlink_irq_chain(struct uart_8250_port *up)
{
	struct irq_info *i = nullptr;
	struct hlist_node *n;
	struct hlist_head *h;

	mutex_lock(&hash_mutex);

	h = &irq_lists[up->port.irq % NR_IRQ_HASH];

	hlist_for_each(n, h) {
		struct irq_info *cand = hlist_entry(n, struct irq_info, node);

		if (cand->irq == (int)up->port.irq) {
			i = cand;
			break;
		}
	}

	BUG_ON(i == nullptr);
	BUG_ON(i->head == nullptr);

	if (list_empty(i->head))
		free_irq(up->port.irq, i);

	serial_do_unlink(i, up);
	mutex_unlock(&hash_mutex);
}

/* ------------------------------------------------------ timers */

/* A port without an interrupt line is polled. */
static void serial8250_timeout(unsigned long data)
{
	struct uart_8250_port *up = (struct uart_8250_port *)data;

	up->port.handle_irq(&up->port);
	mod_timer(&up->timer, jiffies + (unsigned long)uart_poll_timeout(&up->port));
}

static void serial8250_backup_timeout(unsigned long data)
{
	struct uart_8250_port *up = (struct uart_8250_port *)data;
	unsigned int iir, ier = 0, lsr;
	unsigned long flags;

	spin_lock_irqsave(&up->port.lock, flags);

	/* Keep the interrupt handler out while we look at IIR. */
	if (up->port.irq) {
		ier = (unsigned int)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
	}

	iir = (unsigned int)serial_in(up, UART_IIR);

	/* A THRE that the chip forgot to raise: the transmitter is empty,
	 * its interrupt is enabled and there is something to send. */
	lsr = (unsigned int)serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) &&
	    (!uart_circ_empty(&up->port.state->xmit) || up->port.x_char) &&
	    (lsr & UART_LSR_THRE)) {
		iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
		iir |= UART_IIR_THRI;
	}

	if (!(iir & UART_IIR_NO_INT))
		serial8250_tx_chars(up);

	if (up->port.irq)
		serial_out(up, UART_IER, (int)ier);

	spin_unlock_irqrestore(&up->port.lock, flags);

	mod_timer(&up->timer, jiffies + (unsigned long)uart_poll_timeout(&up->port) + UART_TICKS_PER_SEC / 5);
}

static int univ8250_setup_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	int retval = 0;

	if (up->bugs & UART_BUG_THRE) {
		pr_debug("ttyS%d - using backup timer\n", (int)serial_index(port));
		up->timer.function = serial8250_backup_timeout;
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + (unsigned long)uart_poll_timeout(port) +
					      UART_TICKS_PER_SEC / 5);
	}

	if (!port->irq) {
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + (unsigned long)uart_poll_timeout(port));
	} else {
		retval = serial_link_irq_chain(up);
	}
	return retval;
}

static void univ8250_release_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	del_timer_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (port->irq)
		serial_unlink_irq_chain(up);
}

static const struct uart_8250_ops univ8250_driver_ops = {
	.setup_irq = univ8250_setup_irq,
	.release_irq = univ8250_release_irq,
};

/* ------------------------------------------------------ RSA resources */

static int serial8250_request_rsa_resource(struct uart_8250_port *up)
{
	unsigned long start = 8ul << up->port.regshift;
	unsigned int size = 8u << up->port.regshift;
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		start += port->iobase;
		if (request_region(start, size, "serial-rsa"))
			return 0;
		return -EBUSY;
	}
	return -EINVAL;
}

static void serial8250_release_rsa_resource(struct uart_8250_port *up)
{
	unsigned long offset = 8ul << up->port.regshift;
	unsigned int size = 8u << up->port.regshift;
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		release_region(port->iobase + offset, size);
		break;
	}
}

static void univ8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	up->probe &= ~PROBE_RSA;
	if (port->type == PORT_RSA) {
		if (serial8250_request_rsa_resource(up) == 0)
			up->probe |= PROBE_RSA;
	} else if (flags & AUTOCONF_TYPE) {
		for (unsigned int i = 0; i < probe_rsa_count; i++) {
			if (probe_rsa[i] == up->port.iobase) {
				if (serial8250_request_rsa_resource(up) == 0)
					up->probe |= PROBE_RSA;
				break;
			}
		}
	}

	serial8250_pops.config_port(port, flags);

	if (port->type != PORT_RSA && (up->probe & PROBE_RSA))
		serial8250_release_rsa_resource(up);
}

static int univ8250_request_port(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	int ret;

	ret = serial8250_pops.request_port(port);
	if (ret == 0 && port->type == PORT_RSA) {
		ret = serial8250_request_rsa_resource(up);
		if (ret < 0)
			serial8250_pops.release_port(port);
	}
	return ret;
}

static void univ8250_release_port(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (port->type == PORT_RSA)
		serial8250_release_rsa_resource(up);
	serial8250_pops.release_port(port);
}

static struct uart_ops univ8250_port_ops;

/* ------------------------------------------------------ the table */

static void serial8250_isa_init_ports(void)
{
	static int first = 1;
	struct uart_8250_port *up;
	unsigned int i;
	int irqflag = 0;

	if (!first)
		return;
	first = 0;

	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;

	for (i = 0; i < nr_uarts; i++) {
		struct uart_port *port = &serial8250_ports[i].port;

		up = &serial8250_ports[i];
		port->line = i;
		serial8250_init_port(up);
		port->ops = &univ8250_port_ops;
		setup_timer(&up->timer, serial8250_timeout, 0);
		up->ops = &univ8250_driver_ops;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
	}

	univ8250_port_ops = serial8250_pops;
	univ8250_port_ops.config_port = univ8250_config_port;
	univ8250_port_ops.request_port = univ8250_request_port;
	univ8250_port_ops.release_port = univ8250_release_port;

	if (share_irqs)
		irqflag = IRQR_SHARED;

	for (i = 0, up = serial8250_ports; i < ARRAY_SIZE(old_serial_port) && i < nr_uarts;
	     i++, up++) {
		struct uart_port *port = &up->port;

		port->iobase = old_serial_port[i].port;
		port->irq = (unsigned int)irq_canonicalize((int)old_serial_port[i].irq);
		port->irqflags = 0;
		port->uartclk = old_serial_port[i].baud_base * 16;
		port->flags = old_serial_port[i].flags;
		port->hub6 = 0;
		port->membase = old_serial_port[i].iomem_base;
		port->iotype = old_serial_port[i].io_type;
		port->regshift = (unsigned char)old_serial_port[i].iomem_reg_shift;
		serial8250_set_defaults(up);

		port->irqflags |= (unsigned long)irqflag;
		if (share_irqs)
			port->flags |= PORTF_SHARE_IRQ;
		if (serial8250_isa_config != nullptr)
			serial8250_isa_config((int)i, &up->port, &up->capabilities);
	}
}

static void serial8250_register_ports(struct uart_driver *drv, struct device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.type == PORT_8250_CIR || up->port.dev)
			continue;

		up->port.dev = dev;
		if (skip_txen_test)
			up->port.flags |= PORTF_NO_TXEN_TEST;

		if (uart_add_one_port(drv, &up->port))
			up->port.dev = nullptr;
	}
}

void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up,
					       unsigned short *capabilities))
{
	serial8250_isa_config = v;
}

struct uart_8250_port *serial8250_get_port(int line)
{
	return &serial8250_ports[line];
}

/* ------------------------------------------------------ console */

static void univ8250_console_write(struct console *co, const char *s, unsigned int count)
{
	struct uart_8250_port *up = &serial8250_ports[co->index];

	serial8250_console_write(up, s, count);
}

static int univ8250_console_setup(struct console *co, char *options)
{
	struct uart_port *port;
	int retval;

	/* An index past the table falls back to the first port. */
	if (co->index < 0 || co->index >= (int)nr_uarts)
		co->index = 0;
	port = &serial8250_ports[co->index].port;
	/* Link the port to its console before setting it up. */
	port->cons = co;

	retval = serial8250_console_setup(port, options, false);
	if (retval != 0)
		port->cons = nullptr;
	return retval;
}

static int univ8250_console_match(struct console *co, char *name, int idx, char *options)
{
	char match[] = "uart"; /* the 8250-specific name is not checked */
	unsigned char iotype;
	resource_size_t addr;
	unsigned int i;

	if (strncmp(name, match, 4) != 0)
		return -ENODEV;

	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;

	for (i = 0; i < nr_uarts; i++) {
		struct uart_port *port = &serial8250_ports[i].port;

		if (port->iotype != iotype)
			continue;
		if ((iotype == IOTYPE_MEM || iotype == IOTYPE_MEM16 || iotype == IOTYPE_MEM32 ||
		     iotype == IOTYPE_MEM32BE) &&
		    port->mapbase != addr)
			continue;
		if (iotype == IOTYPE_PORT && port->iobase != addr)
			continue;

		co->index = (short)i;
		port->cons = co;
		return serial8250_console_setup(port, options, true);
	}
	return -ENODEV;
}

static struct console univ8250_console = {
	.name = "ttyS",
	.write = univ8250_console_write,
	.read = nullptr,
	.device = uart_console_device,
	.unblank = nullptr,
	.setup = univ8250_console_setup,
	.match = univ8250_console_match,
	.flags = CONSOLE_REPLAY | CONSOLE_ANY_CPU,
	.index = -1,
	.cflag = 0,
	.data = &serial8250_reg,
	.next = nullptr,
};

static int __init univ8250_console_init(void)
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	serial8250_reg.cons = &univ8250_console;
	register_console(&univ8250_console);
	return 0;
}
console_initcall(univ8250_console_init);

/* Preloads a table entry before the driver starts. */
int __init early_serial_setup(struct uart_port *port)
{
	struct uart_port *p;

	/* Only entries the table initialises may be filled: one past
	 * nr_uarts would have no operations or timer. */
	if (port->line >= ARRAY_SIZE(serial8250_ports) || nr_uarts == 0 || port->line >= nr_uarts)
		return -ENODEV;

	serial8250_isa_init_ports();
	p = &serial8250_ports[port->line].port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->mapsize = port->mapsize;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;

	serial8250_set_defaults(up_to_u8250p(p));

	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	if (port->handle_irq)
		p->handle_irq = port->handle_irq;
	return 0;
}

/* ------------------------------------------------------ suspend and resume */

void serial8250_suspend_port(int line)
{
	struct uart_8250_port *up = &serial8250_ports[line];
	struct uart_port *port = &up->port;

	/* A console kept running across suspend: leave a mark in SCR to see
	 * later whether the port lost power. */
	if (!console_suspend_enabled && uart_console(port) && port->type != PORT_8250) {
		unsigned char canary = 0xa5;

		serial_out(up, UART_SCR, canary);
		if (serial_in(up, UART_SCR) == canary)
			up->canary = canary;
	}

	uart_suspend_port(&serial8250_reg, port);
}

void serial8250_resume_port(int line)
{
	struct uart_8250_port *up = &serial8250_ports[line];
	struct uart_port *port = &up->port;

	up->canary = 0;

	if (up->capabilities & UART_CAP_NATSEMI) {
		/* The high-speed prescaler does not survive. */
		serial_port_out(port, UART_LCR, 0xe0);
		ns16550a_goto_highspeed(up);
		serial_port_out(port, UART_LCR, 0);
		port->uartclk = 921600 * 16;
	}
	uart_resume_port(&serial8250_reg, port);
}

/* ------------------------------------------------------ platform driver */

static int serial8250_probe(struct platform_device *dev)
{
	struct plat_serial8250_port *p = (struct plat_serial8250_port *)dev->dev.platform_data;
	struct uart_8250_port uart;
	int ret, i;
	unsigned long irqflag = 0;

	if (share_irqs)
		irqflag = IRQR_SHARED;

	for (i = 0; p && p->flags != 0; p++, i++) {
		memset(&uart, 0, sizeof(uart));
		uart.port.iobase = p->iobase;
		uart.port.membase = (unsigned char *)p->membase;
		uart.port.irq = p->irq;
		uart.port.irqflags = p->irqflags;
		uart.port.uartclk = p->uartclk;
		uart.port.regshift = p->regshift;
		uart.port.iotype = p->iotype;
		uart.port.flags = p->flags;
		uart.port.mapbase = p->mapbase;
		uart.port.hub6 = p->hub6;
		uart.port.private_data = p->private_data;
		uart.port.type = p->type;
		uart.port.serial_in = p->serial_in;
		uart.port.serial_out = p->serial_out;
		uart.port.handle_irq = p->handle_irq;
		uart.port.handle_break = p->handle_break;
		uart.port.set_termios = p->set_termios;
		uart.port.get_mctrl = p->get_mctrl;
		uart.port.pm = p->pm;
		uart.port.dev = &dev->dev;
		uart.port.irqflags |= irqflag;
		ret = serial8250_register_8250_port(&uart);
		if (ret < 0) {
			dev_err(&dev->dev,
				"unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n", i,
				p->iobase, (unsigned long long)p->mapbase, p->irq, ret);
		}
	}
	return 0;
}

static int serial8250_remove(struct platform_device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.dev == &dev->dev)
			serial8250_unregister_port((int)i);
	}
	return 0;
}

static int serial8250_suspend(struct platform_device *dev, pm_message_t state)
{
	for (int i = 0; i < UART_NR; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			uart_suspend_port(&serial8250_reg, &up->port);
	}
	return 0;
}

static int serial8250_resume(struct platform_device *dev)
{
	for (int i = 0; i < UART_NR; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			serial8250_resume_port(i);
	}
	return 0;
}

static struct platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.suspend = serial8250_suspend,
	.resume = serial8250_resume,
	.driver = { .name = "serial8250" },
};

/* ------------------------------------------------------ registration */

static struct uart_8250_port *serial8250_find_match_or_unused(struct uart_port *port)
{
	unsigned int i;

	/* The same hardware registered before: reuse its entry. */
	for (i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];

	/* Only entries below nr_uarts were initialised: the others have
	 * no operations or timer. */
	i = port->line;
	if (i < nr_uarts && serial8250_ports[i].port.type == PORT_UNKNOWN &&
	    serial8250_ports[i].port.iobase == 0)
		return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN &&
		    serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];

	return nullptr;
}

int serial8250_register_8250_port(struct uart_8250_port *up)
{
	struct uart_8250_port *uart;
	int ret = -ENOSPC;

	if (up->port.uartclk == 0)
		return -EINVAL;

	mutex_lock(&serial_mutex);

	uart = serial8250_find_match_or_unused(&up->port);
	if (uart && uart->port.type != PORT_8250_CIR) {
		if (uart->port.dev)
			uart_remove_one_port(&serial8250_reg, &uart->port);

		uart->port.iobase = up->port.iobase;
		uart->port.membase = up->port.membase;
		uart->port.irq = up->port.irq;
		uart->port.irqflags = up->port.irqflags;
		uart->port.uartclk = up->port.uartclk;
		uart->port.fifosize = up->port.fifosize;
		uart->port.regshift = up->port.regshift;
		uart->port.iotype = up->port.iotype;
		uart->port.flags = up->port.flags | PORTF_BOOT_AUTOCONF;
		uart->bugs = up->bugs;
		uart->port.mapbase = up->port.mapbase;
		uart->port.mapsize = up->port.mapsize;
		uart->port.private_data = up->port.private_data;
		uart->tx_loadsz = up->tx_loadsz;
		uart->capabilities = up->capabilities;
		uart->port.throttle = up->port.throttle;
		uart->port.unthrottle = up->port.unthrottle;
		uart->port.rs485_config = up->port.rs485_config;
		uart->port.rs485 = up->port.rs485;
		uart->dma = up->dma;

		if (uart->port.fifosize && !uart->tx_loadsz)
			uart->tx_loadsz = uart->port.fifosize;

		if (up->port.dev)
			uart->port.dev = up->port.dev;

		if (skip_txen_test)
			uart->port.flags |= PORTF_NO_TXEN_TEST;

		if (up->port.flags & PORTF_FIXED_TYPE)
			uart->port.type = up->port.type;

		serial8250_set_defaults(uart);

		if (up->port.serial_in)
			uart->port.serial_in = up->port.serial_in;
		if (up->port.serial_out)
			uart->port.serial_out = up->port.serial_out;
		if (up->port.handle_irq)
			uart->port.handle_irq = up->port.handle_irq;
		if (up->port.set_termios)
			uart->port.set_termios = up->port.set_termios;
		if (up->port.get_mctrl)
			uart->port.get_mctrl = up->port.get_mctrl;
		if (up->port.set_mctrl)
			uart->port.set_mctrl = up->port.set_mctrl;
		if (up->port.startup)
			uart->port.startup = up->port.startup;
		if (up->port.shutdown)
			uart->port.shutdown = up->port.shutdown;
		if (up->port.pm)
			uart->port.pm = up->port.pm;
		if (up->port.handle_break)
			uart->port.handle_break = up->port.handle_break;
		if (up->dl_read)
			uart->dl_read = up->dl_read;
		if (up->dl_write)
			uart->dl_write = up->dl_write;

		if (uart->port.type != PORT_8250_CIR) {
			if (serial8250_isa_config != nullptr)
				serial8250_isa_config(0, &uart->port, &uart->capabilities);

			ret = uart_add_one_port(&serial8250_reg, &uart->port);
			if (ret == 0)
				ret = (int)uart->port.line;
		} else {
			pr_info("skipping CIR port at 0x%lx / 0x%llx, IRQ %d\n", uart->port.iobase,
				(unsigned long long)uart->port.mapbase, uart->port.irq);
			ret = 0;
		}
	}
	mutex_unlock(&serial_mutex);

	return ret;
}

void serial8250_unregister_port(int line)
{
	struct uart_8250_port *uart = &serial8250_ports[line];

	mutex_lock(&serial_mutex);

	if (uart->em485) {
		unsigned long flags;

		spin_lock_irqsave(&uart->port.lock, flags);
		serial8250_em485_destroy(uart);
		spin_unlock_irqrestore(&uart->port.lock, flags);
	}

	uart_remove_one_port(&serial8250_reg, &uart->port);
	if (serial8250_isa_devs) {
		/* Keep the line: it becomes an idle legacy slot again. */
		uart->port.flags &= ~PORTF_BOOT_AUTOCONF;
		if (skip_txen_test)
			uart->port.flags |= PORTF_NO_TXEN_TEST;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart->capabilities = 0;
		if (uart_add_one_port(&serial8250_reg, &uart->port))
			uart->port.dev = nullptr;
	} else {
		uart->port.dev = nullptr;
	}
	mutex_unlock(&serial_mutex);
}

static int __init serial8250_init(void)
{
	int ret;

	if (nr_uarts == 0)
		return -ENODEV;

	serial8250_isa_init_ports();
	serial8250_reg.cons = &univ8250_console;

	pr_info("Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", nr_uarts,
		share_irqs ? "en" : "dis");

	serial8250_reg.nr = UART_NR;
	ret = uart_register_driver(&serial8250_reg);
	if (ret)
		goto out;

	ret = serial8250_pnp_init();
	if (ret)
		goto unreg_uart_drv;

	serial8250_isa_devs = platform_device_alloc("serial8250", -1);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_pnp;
	}

	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;

	serial8250_register_ports(&serial8250_reg, &serial8250_isa_devs->dev);

	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		goto out;

	platform_device_del(serial8250_isa_devs);
put_dev:
	platform_device_put(serial8250_isa_devs);
unreg_pnp:
	serial8250_pnp_exit();
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
out:
	return ret;
}
device_initcall(serial8250_init);

void serial8250_exit(void)
{
	struct platform_device *isa_dev = serial8250_isa_devs;

	/* Removals must not turn ports back into legacy slots. */
	serial8250_isa_devs = nullptr;

	platform_driver_unregister(&serial8250_isa_driver);
	platform_device_unregister(isa_dev);
	serial8250_pnp_exit();
	uart_unregister_driver(&serial8250_reg);
}

module_param_named(nr_uarts, nr_uarts, uint, 0644);
module_param_named(share_irqs, share_irqs, uint, 0644);
module_param_named(skip_txen_test, skip_txen_test, uint, 0644);
module_param_array_named(probe_rsa, probe_rsa, ulong, &probe_rsa_count, 0444);

KOVRA_END_DECLS
