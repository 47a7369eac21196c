/* The serial core's arithmetic and texts: which baud rate a termios
 * asks for, the clock divisor and drain time that follow from it, the
 * console option strings, and whether two ports are the same hardware.
 * Kept apart from the terminal driver so that it runs as it is in the
 * host tests. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/serial_core.h>
#include <kovra/string.h>
#include <kovra/termios.h>

KOVRA_BEGIN_DECLS

unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
				struct ktermios *old, unsigned int min, unsigned int max)
{
	unsigned int try_, baud, altbaud = 38400;
	int hung_up = 0;
	u32 flags = port->flags & PORTF_SPD_MASK;

	switch (flags) {
	case PORTF_SPD_HI:
		altbaud = 57600;
		break;
	case PORTF_SPD_VHI:
		altbaud = 115200;
		break;
	case PORTF_SPD_SHI:
		altbaud = 230400;
		break;
	case PORTF_SPD_WARP:
		altbaud = 460800;
		break;
	}

	for (try_ = 0; try_ < 2; try_++) {
		baud = tty_termios_baud_rate(termios);

		if (try_ == 0 && baud == 38400)
			baud = altbaud;

		/* A speed of 0 hangs up: the line keeps a usable 9600. */
		if (baud == 0) {
			hung_up = 1;
			baud = 9600;
		}

		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}

		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	pr_warn("WARNING: at drivers/tty/serial/serial_core: no baud rate in [%u, %u]\n", min, max);
	return 0;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & PORTF_SPD_MASK) == PORTF_SPD_CUST)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;

	switch (cflag & CSIZE) {
	case CS5:
		bits = 7;
		break;
	case CS6:
		bits = 8;
		break;
	case CS7:
		bits = 9;
		break;
	default:
		bits = 10;
		break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;

	/* A full FIFO's bits over the rate, plus 20 ms of slack. */
	port->timeout = (UART_TICKS_PER_SEC * bits * port->fifosize) / baud + UART_TICKS_PER_SEC / 50;
}

void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, int))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options)
{
	if (strncmp(p, "mmio,", 5) == 0) {
		*iotype = IOTYPE_MEM;
		p += 5;
	} else if (strncmp(p, "mmio16,", 7) == 0) {
		*iotype = IOTYPE_MEM16;
		p += 7;
	} else if (strncmp(p, "mmio32,", 7) == 0) {
		*iotype = IOTYPE_MEM32;
		p += 7;
	} else if (strncmp(p, "mmio32be,", 9) == 0) {
		*iotype = IOTYPE_MEM32BE;
		p += 9;
	} else if (strncmp(p, "mmio32native,", 13) == 0) {
		*iotype = IOTYPE_MEM32; /* the processor is little-endian */
		p += 13;
	} else if (strncmp(p, "io,", 3) == 0) {
		*iotype = IOTYPE_PORT;
		p += 3;
	} else if (strncmp(p, "0x", 2) == 0) {
		*iotype = IOTYPE_MEM;
	} else {
		return -EINVAL;
	}

	*addr = simple_strtoull(p, nullptr, 0);
	p = strchr(p, ',');
	if (p)
		p++;

	*options = p;
	return 0;
}

void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;

	*baud = (int)simple_strtoul(s, nullptr, 10);
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

int uart_match_port(struct uart_port *port1, struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return 0;

	if (port1->iotype == IOTYPE_PORT)
		return port1->iobase == port2->iobase;
	if (port1->iotype == IOTYPE_HUB6)
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	if (uart_iotype_mem(port1->iotype))
		return port1->mapbase == port2->mapbase;
	return 0;
}

KOVRA_END_DECLS
