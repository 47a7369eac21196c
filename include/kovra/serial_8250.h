/* The 8250/16550 family driver: its port record, register map, type
 * table, port operations and the registration interface of its port
 * table. */
#ifndef KOVRA_SERIAL_8250_H
#define KOVRA_SERIAL_8250_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/timer.h>
#include <kovra/serial_core.h>

struct uart_8250_port;
struct platform_device;

/* Register indices. */
#define UART_RX		0	/* receive buffer (read) */
#define UART_TX		0	/* transmit holding (write) */
#define UART_DLL	0	/* divisor latch low, with LCR_DLAB */
#define UART_DLM	1	/* divisor latch high, with LCR_DLAB */
#define UART_IER	1
#define UART_IIR	2	/* read */
#define UART_FCR	2	/* write */
#define UART_EFR	2	/* with LCR = UART_LCR_CONF_MODE_B */
#define UART_LCR	3
#define UART_MCR	4
#define UART_LSR	5
#define UART_MSR	6
#define UART_SCR	7
#define UART_ICR	5	/* 16C950 indexed register data, index in SCR */
#define UART_EXCR1	2	/* NatSemi bank 2 (LCR 0xE0) */
#define UART_EXCR2	4
#define UART_DLD	2	/* Exar fractional divisor, with LCR_DLAB */
#define UART_TRG	0	/* XR16C850 trigger level, enhanced bank */
#define UART_FCTR	1	/* XR16C850 trigger control, enhanced bank */
#define UART_EXAR_EFR	0x09
#define UART_EXAR_SLEEP	0x8b
#define UART_EXAR_DVID	0x8d
#define UART_EXAR_INT0	0x80
#define UART_ALTR_AFR	0x40
#define UART_ALTR_TX_LOW 0x41
#define UART_RSA_MSR	(-8)
#define UART_RSA_FRR	(-6)

#define UART_IER_RDI	0x01
#define UART_IER_THRI	0x02
#define UART_IER_RLSI	0x04
#define UART_IER_MSI	0x08
#define UART_IERX_SLEEP	0x10
#define UART_IER_RTOIE	0x10
#define UART_IER_UUE	0x40

#define UART_IIR_NO_INT	0x01
#define UART_IIR_ID	0x0e
#define UART_IIR_THRI	0x02
#define UART_IIR_RLSI	0x06
#define UART_IIR_RX_TIMEOUT 0x0c
#define UART_IIR_MASK	0x3f

#define UART_FCR_ENABLE_FIFO	0x01
#define UART_FCR_CLEAR_RCVR	0x02
#define UART_FCR_CLEAR_XMIT	0x04
#define UART_FCR7_64BYTE	0x20
#define UART_FCR_R_TRIG_MASK	0xc0
#define UART_FCR_R_TRIG_SHIFT	6

#define UART_LCR_WLEN5	0x00
#define UART_LCR_WLEN6	0x01
#define UART_LCR_WLEN7	0x02
#define UART_LCR_WLEN8	0x03
#define UART_LCR_STOP	0x04
#define UART_LCR_PARITY	0x08
#define UART_LCR_EPAR	0x10
#define UART_LCR_SPAR	0x20
#define UART_LCR_SBC	0x40
#define UART_LCR_DLAB	0x80
#define UART_LCR_CONF_MODE_A	0x80
#define UART_LCR_CONF_MODE_B	0xbf
#define UART_LCR_NS_BANK2	0xe0

#define UART_MCR_DTR	0x01
#define UART_MCR_RTS	0x02
#define UART_MCR_OUT1	0x04
#define UART_MCR_OUT2	0x08
#define UART_MCR_LOOP	0x10
#define UART_MCR_AFE	0x20

#define UART_LSR_DR	0x01
#define UART_LSR_OE	0x02
#define UART_LSR_PE	0x04
#define UART_LSR_FE	0x08
#define UART_LSR_BI	0x10
#define UART_LSR_THRE	0x20
#define UART_LSR_TEMT	0x40
#define UART_LSR_BRK_ERROR_BITS 0x1e
#define BOTH_EMPTY	(UART_LSR_TEMT | UART_LSR_THRE)

#define UART_MSR_DCTS	0x01
#define UART_MSR_DDSR	0x02
#define UART_MSR_TERI	0x04
#define UART_MSR_DDCD	0x08
#define UART_MSR_ANY_DELTA 0x0f
#define UART_MSR_CTS	0x10
#define UART_MSR_DSR	0x20
#define UART_MSR_RI	0x40
#define UART_MSR_DCD	0x80

#define UART_EFR_ECB	0x10
#define UART_EFR_RTS	0x40
#define UART_EFR_CTS	0x80

/* 16C950 indexed registers. */
#define UART_ACR	0x00
#define UART_CSR	0x0c
#define UART_ID1	0x08
#define UART_ID2	0x09
#define UART_ID3	0x0a
#define UART_REV	0x0b
#define UART_ACR_TXDIS	0x04
#define UART_ACR_ICRRD	0x40

/* Capabilities. */
#define UART_CAP_NATSEMI 0x8
#define UART_CAP_FIFO	0x100
#define UART_CAP_EFR	0x200
#define UART_CAP_SLEEP	0x400
#define UART_CAP_AFE	0x800
#define UART_CAP_UUE	0x1000
#define UART_CAP_RTOIE	0x2000
#define UART_CAP_HFIFO	0x4000
#define UART_CAP_RPM	0x8000

/* Known faults of a chip. */
#define UART_BUG_QUOT	1
#define UART_BUG_TXEN	2
#define UART_BUG_NOMSR	4
#define UART_BUG_THRE	8
#define UART_BUG_PARITY	16

/* Detection may try RSA. */
#define PROBE_RSA	1

#define UART_NR 32

/* One row of the type table. */
struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	unsigned char fcr;
	unsigned char rxtrig_bytes[4];
	unsigned int flags;
};

struct uart_8250_ops {
	int (*setup_irq)(struct uart_8250_port *up);
	void (*release_irq)(struct uart_8250_port *up);
};

/* Software RS-485 direction control. */
struct uart_8250_em485 {
	struct timer_list start_tx_timer;
	struct timer_list stop_tx_timer;
	struct timer_list *active_timer;
	struct uart_8250_port *port;
};

/* DMA state of a port; the transfers themselves belong to the DMA unit. */
struct uart_8250_dma {
	int (*tx_dma)(struct uart_8250_port *p);
	int (*rx_dma)(struct uart_8250_port *p);
	unsigned char tx_running;
	unsigned char tx_err;
};

struct uart_8250_port {
	struct uart_port port;
	struct timer_list timer;
	struct list_head list;
	unsigned short capabilities;
	unsigned short bugs;
	bool fifo_bug;
	unsigned int tx_loadsz;
	unsigned char acr;
	unsigned char fcr;
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;
	unsigned char mcr_mask;
	unsigned char mcr_force;
	unsigned char cur_iotype;
	unsigned int rpm_tx_active;
	unsigned char canary;
	unsigned char probe;
	unsigned char lsr_saved_flags;
	unsigned char msr_saved_flags;
	struct uart_8250_dma *dma;
	const struct uart_8250_ops *ops;
	int (*dl_read)(struct uart_8250_port *up);
	void (*dl_write)(struct uart_8250_port *up, int value);
	struct uart_8250_em485 *em485;
};

static inline struct uart_8250_port *up_to_u8250p(struct uart_port *up)
{
	return container_of(up, struct uart_8250_port, port);
}

/* Platform data of the "serial8250" device: an array ended by an entry
 * whose flags are 0. */
struct plat_serial8250_port {
	unsigned long iobase;
	void *membase;
	resource_size_t mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char hub6;
	u32 flags;
	unsigned int type;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*serial_out)(struct uart_port *port, int offset, int value);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_, struct ktermios *old);
	unsigned int (*get_mctrl)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *port);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *port);
};

/* The ttyS number of a port: minors start at 64. */
static inline unsigned int serial_index(const struct uart_port *port)
{
	return port->minor - 64;
}

static inline int serial_in(struct uart_8250_port *up, int offset)
{
	return (int)up->port.serial_in(&up->port, offset);
}

static inline void serial_out(struct uart_8250_port *up, int offset, int value)
{
	up->port.serial_out(&up->port, offset, value);
}

static inline int serial_port_in(struct uart_port *port, int offset)
{
	return (int)port->serial_in(port, offset);
}

static inline void serial_port_out(struct uart_port *port, int offset, int value)
{
	port->serial_out(port, offset, value);
}

static inline int serial_dl_read(struct uart_8250_port *up)
{
	return up->dl_read(up);
}

static inline void serial_dl_write(struct uart_8250_port *up, int value)
{
	up->dl_write(up, value);
}

KOVRA_BEGIN_DECLS
/* The type table, indexed by uart_port.type. */
extern const struct serial8250_config uart_config[PORT_MAX_8250 + 1];
extern const struct uart_ops serial8250_pops;

/* Port model, register access and detection. */
void serial8250_init_port(struct uart_8250_port *up);
void serial8250_set_defaults(struct uart_8250_port *up);
void set_io_from_upio(struct uart_port *p);
void serial8250_config_port(struct uart_port *port, int flags);
int serial8250_request_port(struct uart_port *port);
void serial8250_release_port(struct uart_port *port);
const char *serial8250_type(struct uart_port *port);
int serial8250_verify_port(struct uart_port *port, struct serial_struct *ser);
void serial8250_clear_fifos(struct uart_8250_port *p);
void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p);
int serial8250_rx_trig_code(const struct uart_8250_port *up, unsigned char bytes);
/* With bank 2 open: switch a NatSemi chip to its high-speed prescaler,
 * multiplying the divisor by 8; nothing when it is already there. */
void ns16550a_goto_highspeed(struct uart_8250_port *up);

/* Port operations. */
int serial8250_do_startup(struct uart_port *port);
void serial8250_do_shutdown(struct uart_port *port);
void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios,
			       struct ktermios *old);
void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl);
unsigned int serial8250_do_get_mctrl(struct uart_port *port);
void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int oldstate);
int serial8250_handle_irq(struct uart_port *port, unsigned int iir);
unsigned char serial8250_rx_chars(struct uart_8250_port *up, unsigned char lsr);
void serial8250_tx_chars(struct uart_8250_port *up);
unsigned int serial8250_modem_status(struct uart_8250_port *up);
int serial8250_em485_init(struct uart_8250_port *p);
void serial8250_em485_destroy(struct uart_8250_port *p);
void serial8250_rpm_get(struct uart_8250_port *p);
void serial8250_rpm_put(struct uart_8250_port *p);
int serial8250_default_handle_irq(struct uart_port *port);
int exar_handle_irq(struct uart_port *port);
int serial8250_tx_threshold_handle_irq(struct uart_port *port);
unsigned int serial8250_get_divisor(struct uart_8250_port *up, unsigned int baud,
				    unsigned int *frac);
void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count);
int serial8250_console_setup(struct uart_port *port, char *options, bool probe);

/* The port table. */
[[nodiscard]] int serial8250_register_8250_port(struct uart_8250_port *up);
void serial8250_unregister_port(int line);
struct uart_8250_port *serial8250_get_port(int line);
void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up,
					       unsigned short *capabilities));
void serial8250_suspend_port(int line);
void serial8250_resume_port(int line);
int early_serial_setup(struct uart_port *port);
void serial8250_exit(void);
extern unsigned int nr_uarts;

/* DMA transfers: 0 when the transfer started (or the channels were
 * obtained), a negative error otherwise. */
int serial8250_tx_dma(struct uart_8250_port *p);
int serial8250_rx_dma(struct uart_8250_port *p);
void serial8250_rx_dma_flush(struct uart_8250_port *p);
int serial8250_request_dma(struct uart_8250_port *p);
void serial8250_release_dma(struct uart_8250_port *p);

/* PNP ports and the Fintek RS-485 extension. */
int serial8250_pnp_init(void);
void serial8250_pnp_exit(void);
int fintek_8250_probe(struct uart_8250_port *uart);
KOVRA_END_DECLS

#endif
