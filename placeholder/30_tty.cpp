/* TTY layer and serial ports: the parts that are not built yet.
 *
 * Terminal layer: not built yet; nobody polls the console list, no task
 * has a controlling terminal to hang up, and /dev/tty and /dev/console have
 * no numbers registered.
 *
 * The 8250 DMA unit, PNP ports, the Fintek extension and SysRq: see
 * below. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/tty.h>
#include <kovra/serial_8250.h>
#include <kovra/sysrq.h>
#include <kovra/tty_flip.h>
#include <kovra/slab.h>
#include <kovra/string.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

int console_init(void) { return 0; }

/* No terminal device is registered yet. */
int tty_init(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void console_sysfs_notify(void) {}

void tty_vhangup_self(void) {}

/* No task has a controlling terminal yet. */
void proc_clear_tty(struct task_struct *p) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The 8250 DMA unit: not built yet.  No port is given DMA state, so none
 * of these runs; a transfer that is asked for anyway does not start, and
 * the port falls back to its FIFO. */
int serial8250_tx_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

int serial8250_rx_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

void serial8250_rx_dma_flush(struct uart_8250_port *p) {}

int serial8250_request_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

void serial8250_release_dma(struct uart_8250_port *p) {}

/* 8250 PNP ports and the Fintek RS-485 extension: not built yet.  No PNP
 * port is found, and no 16550A is taken for a Fintek chip. */
int serial8250_pnp_init(void)
{
	return 0;
}

void serial8250_pnp_exit(void) {}

int fintek_8250_probe(struct uart_8250_port *uart)
{
	return -ENODEV;
}

/* Magic SysRq keys: not built yet.  A SysRq key from a serial break is
 * dropped. */
void handle_sysrq(int key) {}

KOVRA_END_DECLS

/* Terminal objects, drivers and ports: not built yet.  A terminal driver
 * is a real record that registers no device numbers, so no line can be
 * opened: no terminal exists, and the calls that act on one find none.
 * Ports are initialised for real, so that their locks and wait queues are
 * usable by the drivers that embed them. */
KOVRA_BEGIN_DECLS

struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = 0,
	.c_cc = { 3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner,
				      unsigned long flags)
{
	struct tty_driver *driver;

	if (!lines)
		return (struct tty_driver *)ERR_PTR(-EINVAL);
	driver = (struct tty_driver *)kzalloc(sizeof(*driver), GFP_KERNEL);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENOMEM);
	driver->ports = (struct tty_port **)kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL);
	if (!driver->ports) {
		kfree(driver);
		return (struct tty_driver *)ERR_PTR(-ENOMEM);
	}
	driver->magic = TTY_DRIVER_MAGIC;
	kref_init(&driver->kref);
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	return driver;
}

void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}

int tty_register_driver(struct tty_driver *driver)
{
	return 0;
}

int tty_unregister_driver(struct tty_driver *driver)
{
	return 0;
}

static void tty_driver_release(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	kfree(driver->ports);
	kfree(driver);
}

void put_tty_driver(struct tty_driver *driver)
{
	kref_put(&driver->kref, tty_driver_release);
}

void tty_unregister_device(struct tty_driver *driver, unsigned index) {}

void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = 125;
	port->closing_wait = 7500;
	kref_init(&port->kref);
}

void tty_port_destroy(struct tty_port *port) {}

void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (index < driver->num)
		driver->ports[index] = port;
}

/* No class device: nothing is registered, and nothing failed. */
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
					     unsigned index, struct device *device,
					     void *drvdata,
					     const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return nullptr;
}

struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	return nullptr;
}

void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty) {}

void tty_port_tty_wakeup(struct tty_port *port) {}

int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	return -ENODEV;
}

void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp) {}

void tty_kref_put(struct tty_struct *tty) {}

void tty_hangup(struct tty_struct *tty) {}

void tty_vhangup(struct tty_struct *tty) {}

void do_SAK(struct tty_struct *tty) {}

const char *tty_name(const struct tty_struct *tty)
{
	return tty ? tty->name : "NULL tty";
}

struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
{
	return nullptr;
}

void tty_ldisc_deref(struct tty_ldisc *ld) {}

/* Flip buffers: not built yet.  No line is ever started, so no driver
 * queues input; a byte offered anyway is refused and counted as lost. */
int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars,
				 const char *flags, size_t size)
{
	return 0;
}

void tty_flip_buffer_push(struct tty_port *port) {}

KOVRA_END_DECLS
