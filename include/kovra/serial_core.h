/* The serial core: UART drivers describe themselves and their ports here,
 * and the core turns them into a terminal driver with one line per port
 * slot.  Line settings, serial ioctls, counters and the console helpers
 * live here too. */
#ifndef KOVRA_SERIAL_CORE_H
#define KOVRA_SERIAL_CORE_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>
#include <kovra/console.h>
#include <kovra/tty_port.h>
#include <uapi/kovra/serial.h>

struct uart_port;
struct uart_state;
struct ktermios;
struct console;
struct device;
struct module;
struct tty_driver;
struct tty_struct;
struct attribute_group;
struct file_operations;

/* Ticks are 4 ms: every conversion in the serial code assumes 250 a
 * second. */
#define UART_TICKS_PER_SEC 250

#define UART_XMIT_SIZE 4096

/* The transmit ring: one page, indices always reduced modulo its size, so
 * at most UART_XMIT_SIZE - 1 bytes are queued. */
struct circ_buf {
	char *buf;
	int head;
	int tail;
};

static inline int uart_circ_chars_pending(const struct circ_buf *c)
{
	return (c->head - c->tail) & (UART_XMIT_SIZE - 1);
}

static inline int uart_circ_chars_free(const struct circ_buf *c)
{
	return (c->tail - c->head - 1) & (UART_XMIT_SIZE - 1);
}

static inline bool uart_circ_empty(const struct circ_buf *c)
{
	return c->head == c->tail;
}


enum uart_pm_state {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk;
	u32 buf_overrun;
};

/* Low-level operations of one kind of UART; optional ones may be null. */
struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*stop_tx)(struct uart_port *port);
	void (*start_tx)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	void (*send_xchar)(struct uart_port *port, char ch);
	void (*stop_rx)(struct uart_port *port);
	void (*enable_ms)(struct uart_port *port);
	void (*break_ctl)(struct uart_port *port, int ctl);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*flush_buffer)(struct uart_port *port);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_, struct ktermios *old);
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *port);
	void (*release_port)(struct uart_port *port);
	int (*request_port)(struct uart_port *port);
	void (*config_port)(struct uart_port *port, int flags);
	int (*verify_port)(struct uart_port *port, struct serial_struct *ser);
	int (*ioctl)(struct uart_port *port, unsigned int cmd, unsigned long arg);
};

/* One hardware port, owned by its UART driver. */
struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char *membase;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*serial_out)(struct uart_port *port, int offset, int value);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_, struct ktermios *old);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *port);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *port);
	int (*rs485_config)(struct uart_port *port, struct serial_rs485 *rs485);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	unsigned char x_char;
	unsigned char regshift;
	unsigned char iotype;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	unsigned long sysrq;
	u32 flags;
	u32 status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int timeout;
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	resource_size_t mapbase;
	resource_size_t mapsize;
	struct device *dev;
	unsigned char hub6;
	unsigned char suspended;
	unsigned char irq_wake;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	void *private_data;
};

/* Port flags (uart_port.flags). */
#define PORTF_FOURPORT		0x2
#define PORTF_SAK		0x4
#define PORTF_SPD_HI		0x10
#define PORTF_SPD_VHI		0x20
#define PORTF_SPD_CUST		0x30
#define PORTF_SKIP_TEST		0x40
#define PORTF_AUTO_IRQ		0x80
#define PORTF_HARDPPS_CD	0x800
#define PORTF_SPD_SHI		0x1000
#define PORTF_SPD_WARP		0x1010
#define PORTF_SPD_MASK		0x1030
#define PORTF_LOW_LATENCY	0x2000
#define PORTF_BUGGY_UART	0x4000
#define PORTF_NO_TXEN_TEST	0x8000
#define PORTF_MAGIC_MULTIPLIER	0x10000
#define PORTF_SOFT_FLOW		0x400000
#define PORTF_CONS_FLOW		0x800000
#define PORTF_SHARE_IRQ		0x1000000
#define PORTF_EXAR_EFR		0x2000000
#define PORTF_BUG_THRE		0x4000000
#define PORTF_FIXED_TYPE	0x8000000
#define PORTF_BOOT_AUTOCONF	0x10000000
#define PORTF_FIXED_PORT	0x20000000
#define PORTF_DEAD		0x40000000
#define PORTF_IOREMAP		0x80000000u
/* Flags a privileged user may change through TIOCSSERIAL (bits 0-14 and
 * 16), and the ones anybody may. */
#define PORTF_CHANGE_MASK	0x17fff
#define PORTF_USR_MASK		(PORTF_SPD_MASK | PORTF_LOW_LATENCY)

/* Port status bits (uart_port.status). */
#define PORT_STATUS_CTS_FLOW	1
#define PORT_STATUS_DCD_WATCH	2
#define PORT_STATUS_AUTO_RTS	4
#define PORT_STATUS_AUTO_CTS	8
#define PORT_STATUS_AUTO_XOFF	16

/* Configuration requests for config_port. */
#define AUTOCONF_TYPE	1
#define AUTOCONF_IRQ	2

/* Per-slot state, owned by the core. */
struct uart_state {
	struct tty_port port;
	enum uart_pm_state pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port;
};

/* One UART driver. */
struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;
	struct tty_driver *tty_driver;
};

/* The memory-mapped access methods, whose ports are known by mapbase. */
static inline bool uart_iotype_mem(unsigned int iotype)
{
	return iotype >= IOTYPE_MEM && iotype <= IOTYPE_MEM16;
}

static inline bool uart_dcd_enabled(const struct uart_port *uport)
{
	return (uport->status & PORT_STATUS_DCD_WATCH) != 0;
}

/* Software CTS flow control: requested, and not done by the hardware. */
static inline bool uart_softcts_mode(const struct uart_port *uport)
{
	return (uport->status & (PORT_STATUS_CTS_FLOW | PORT_STATUS_AUTO_CTS)) ==
	       PORT_STATUS_CTS_FLOW;
}

static inline bool uart_cts_enabled(const struct uart_port *uport)
{
	return (uport->status & PORT_STATUS_CTS_FLOW) != 0;
}

KOVRA_BEGIN_DECLS
[[nodiscard]] int uart_register_driver(struct uart_driver *drv);
void uart_unregister_driver(struct uart_driver *drv);
[[nodiscard]] int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport);
void uart_write_wakeup(struct uart_port *port);
/* Output is held: the terminal is stopped or CTS flow control holds it. */
bool uart_tx_stopped(struct uart_port *port);
void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear);
int uart_match_port(struct uart_port *port1, struct uart_port *port2);
struct tty_driver *uart_console_device(struct console *co, int *index);
struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co);

unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
				struct ktermios *old, unsigned int min, unsigned int max);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun,
		      unsigned int ch, unsigned int flag);
void uart_handle_dcd_change(struct uart_port *uport, unsigned int status);
void uart_handle_cts_change(struct uart_port *uport, unsigned int status);
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity,
		     int bits, int flow);
[[nodiscard]] int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr,
				      char **options);
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, int));
/* Receive-path helpers of the drivers' interrupt handlers, called with
 * the port lock held.  A break on the console port opens a 5-second
 * SysRq window and is dropped (1); the next character inside the window
 * goes to SysRq and is dropped (1). */
int uart_handle_break(struct uart_port *port);
int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch);
/* The port behind a port's terminal device (its attribute files). */
struct uart_port *uart_port_of_tty_device(struct device *dev);
int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport);
int uart_resume_port(struct uart_driver *drv, struct uart_port *uport);

static inline void uart_set_mctrl(struct uart_port *port, unsigned int set)
{
	uart_update_mctrl(port, set, 0);
}

static inline void uart_clear_mctrl(struct uart_port *port, unsigned int clear)
{
	uart_update_mctrl(port, 0, clear);
}

/* Ticks between polls of a port without a usable interrupt. */
static inline int uart_poll_timeout(const struct uart_port *port)
{
	int timeout = (int)port->timeout;

	return timeout > 6 ? (timeout >> 1) - 2 : 1;
}

static inline bool uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == (int)port->line;
}
KOVRA_END_DECLS

#endif
