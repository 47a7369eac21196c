/* The 8250/16550 family: register access, detection of which UART is
 * present, and the port operations that run it (start-up, settings,
 * interrupts, modem lines, power, software RS-485 and the polled console
 * output). */
#include <kovra/kernel.h>
#include <kovra/irq.h>
#include <kovra/panic.h>
#include <kovra/sprintf.h>
#include <kovra/console.h>
#include <kovra/delay.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/ioport.h>
#include <kovra/jiffies.h>
#include <kovra/nmi.h>
#include <kovra/pm_runtime.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/serial_8250.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/sysfs.h>
#include <kovra/device.h>
#include <kovra/sysrq.h>
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <asm/io.h>

KOVRA_BEGIN_DECLS

const struct serial8250_config uart_config[PORT_MAX_8250 + 1] = {
	[PORT_UNKNOWN] = { "unknown", 1, 1, 0, {}, 0 },
	[PORT_8250] = { "8250", 1, 1, 0, {}, 0 },
	[PORT_16450] = { "16450", 1, 1, 0, {}, 0 },
	[PORT_16550] = { "16550", 1, 1, 0, {}, 0 },
	[PORT_16550A] = { "16550A", 16, 16, 0x87, { 1, 4, 8, 14 }, UART_CAP_FIFO },
	[PORT_CIRRUS] = { "Cirrus", 1, 1, 0, {}, 0 },
	[PORT_16650] = { "ST16650", 1, 1, 0, {}, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP },
	[PORT_16650V2] = { "ST16650V2", 32, 16, 0x41, { 8, 16, 24, 28 },
			   UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP },
	[PORT_16750] = { "TI16750", 64, 64, 0xa1, { 1, 16, 32, 56 },
			 UART_CAP_FIFO | UART_CAP_SLEEP | UART_CAP_AFE },
	[PORT_STARTECH] = { "Startech", 1, 1, 0, {}, 0 },
	[PORT_16C950] = { "16C950/954", 128, 128, 0x81, {}, UART_CAP_FIFO | UART_CAP_SLEEP },
	[PORT_16654] = { "ST16654", 64, 32, 0x61, { 8, 16, 56, 60 },
			 UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP },
	[PORT_16850] = { "XR16850", 128, 128, 0x81, {},
			 UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP },
	[PORT_RSA] = { "RSA", 2048, 2048, 0xc1, {}, UART_CAP_FIFO },
	[PORT_NS16550A] = { "NS16550A", 16, 16, 0x81, {}, UART_CAP_FIFO | UART_CAP_NATSEMI },
	[PORT_XSCALE] = { "XScale", 32, 32, 0x81, {},
			  UART_CAP_FIFO | UART_CAP_UUE | UART_CAP_RTOIE },
	[16] = { nullptr, 0, 0, 0, {}, 0 },
	[PORT_OCTEON] = { "OCTEON", 64, 64, 0x81, {}, UART_CAP_FIFO },
	[PORT_AR7] = { "AR7", 16, 16, 0x01, {}, UART_CAP_FIFO },
	[PORT_U6_16550A] = { "U6_16550A", 64, 64, 0x81, {}, UART_CAP_FIFO | UART_CAP_AFE },
	[PORT_TEGRA] = { "Tegra", 32, 8, 0x51, { 1, 4, 8, 14 }, UART_CAP_FIFO | UART_CAP_RTOIE },
	[PORT_XR17D15X] = { "XR17D15X", 64, 64, 0x81, {},
			    UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP | UART_CAP_AFE },
	[PORT_LPC3220] = { "LPC3220", 64, 32, 0x09, {}, UART_CAP_FIFO },
	[PORT_8250_CIR] = { "CIR port", 0, 0, 0, {}, 0 },
	[PORT_XR17V35X] = { "XR17V35X", 256, 256, 0xf1, {},
			    UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP | UART_CAP_AFE },
	[PORT_BRCM_TRUMANAGE] = { "TruManage", 1, 1024, 0, {}, UART_CAP_HFIFO },
	[PORT_ALTR_16550_F32] = { "Altera 16550 FIFO32", 32, 32, 0x81, {},
				  UART_CAP_FIFO | UART_CAP_AFE },
	[PORT_ALTR_16550_F64] = { "Altera 16550 FIFO64", 64, 64, 0x81, {},
				  UART_CAP_FIFO | UART_CAP_AFE },
	[PORT_ALTR_16550_F128] = { "Altera 16550 FIFO128", 128, 128, 0x81, {},
				   UART_CAP_FIFO | UART_CAP_AFE },
	[PORT_RT2880] = { "Palmchip BK-3103", 16, 16, 0x81, { 1, 4, 8, 14 }, UART_CAP_FIFO },
	[PORT_16550A_FSL64] = { "16550A_FSL64", 64, 63, 0xa1, {}, UART_CAP_FIFO },
};

/* The pulse-per-second line discipline. */
#define N_PPS 18

static void wait_for_xmitr(struct uart_8250_port *up, int bits);

/* ------------------------------------------------------ register access */

static unsigned int hub6_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	return inb((u16)(p->iobase + 1));
}

static void hub6_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	outb((u8)value, (u16)(p->iobase + 1));
}

static unsigned int mem_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readb(p->membase + offset);
}

static void mem_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writeb((u8)value, p->membase + offset);
}

static unsigned int mem16_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readw(p->membase + offset);
}

static void mem16_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writew((u16)value, p->membase + offset);
}

static unsigned int mem32_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readl(p->membase + offset);
}

static void mem32_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writel((u32)value, p->membase + offset);
}

static unsigned int mem32be_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return __builtin_bswap32(readl(p->membase + offset));
}

static void mem32be_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writel(__builtin_bswap32((u32)value), p->membase + offset);
}

static unsigned int io_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return inb((u16)(p->iobase + offset));
}

static void io_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	outb((u8)value, (u16)(p->iobase + offset));
}

static int default_serial_dl_read(struct uart_8250_port *up)
{
	return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8;
}

static void default_serial_dl_write(struct uart_8250_port *up, int value)
{
	serial_out(up, UART_DLL, value & 0xff);
	serial_out(up, UART_DLM, value >> 8 & 0xff);
}

void set_io_from_upio(struct uart_port *p)
{
	struct uart_8250_port *up = up_to_u8250p(p);

	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;

	switch (p->iotype) {
	case IOTYPE_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case IOTYPE_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case IOTYPE_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	case IOTYPE_MEM32BE:
		p->serial_in = mem32be_serial_in;
		p->serial_out = mem32be_serial_out;
		break;
	case IOTYPE_MEM16:
		p->serial_in = mem16_serial_in;
		p->serial_out = mem16_serial_out;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
	p->handle_irq = serial8250_default_handle_irq;
}

static void serial_port_out_sync(struct uart_port *p, int offset, int value)
{
	switch (p->iotype) {
	case IOTYPE_MEM:
	case IOTYPE_MEM16:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_AU:
		p->serial_out(p, offset, value);
		p->serial_in(p, UART_LCR); /* flush the posted write */
		break;
	default:
		p->serial_out(p, offset, value);
	}
}

/* 16C950 indexed control registers. */
static void serial_icr_write(struct uart_8250_port *up, int offset, int value)
{
	serial_out(up, UART_SCR, offset);
	serial_out(up, UART_ICR, value);
}

static unsigned int serial_icr_read(struct uart_8250_port *up, int offset)
{
	unsigned int value;

	serial_icr_write(up, UART_ACR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, offset);
	value = (unsigned int)serial_in(up, UART_ICR);
	serial_icr_write(up, UART_ACR, up->acr);
	return value;
}

void serial8250_clear_fifos(struct uart_8250_port *p)
{
	if (p->capabilities & UART_CAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR,
			   UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p)
{
	serial8250_clear_fifos(p);
	serial_out(p, UART_FCR, p->fcr);
}

/* ------------------------------------------------------ runtime power */

void serial8250_rpm_get(struct uart_8250_port *p)
{
	if (!(p->capabilities & UART_CAP_RPM))
		return;
	pm_runtime_get_sync(p->port.dev);
}

void serial8250_rpm_put(struct uart_8250_port *p)
{
	if (!(p->capabilities & UART_CAP_RPM))
		return;
	pm_runtime_put(p->port.dev);
}

static void serial8250_rpm_get_tx(struct uart_8250_port *p)
{
	if (!(p->capabilities & UART_CAP_RPM))
		return;
	if (__atomic_exchange_n(&p->rpm_tx_active, 1u, __ATOMIC_SEQ_CST))
		return;
	pm_runtime_get_sync(p->port.dev);
}

static void serial8250_rpm_put_tx(struct uart_8250_port *p)
{
	if (!(p->capabilities & UART_CAP_RPM))
		return;
	if (!__atomic_exchange_n(&p->rpm_tx_active, 0u, __ATOMIC_SEQ_CST))
		return;
	pm_runtime_put(p->port.dev);
}

/* ------------------------------------------------------ sleep and RSA */

static void serial8250_set_sleep(struct uart_8250_port *p, int sleep)
{
	unsigned char lcr = 0, efr = 0;

	if (p->port.type == PORT_XR17V35X || p->port.type == PORT_XR17D15X) {
		serial_out(p, UART_EXAR_SLEEP, sleep ? 0xff : 0);
		return;
	}
	if (!(p->capabilities & UART_CAP_SLEEP))
		return;
	if (p->capabilities & UART_CAP_EFR) {
		lcr = (unsigned char)serial_in(p, UART_LCR);
		efr = (unsigned char)serial_in(p, UART_EFR);
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	serial_out(p, UART_IER, sleep ? UART_IERX_SLEEP : 0);
	if (p->capabilities & UART_CAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, efr);
		serial_out(p, UART_LCR, lcr);
	}
}

#define RSA_CLOCK 14745600u
#define RSA_MSR_FIFO 0x04

static int __enable_rsa(struct uart_8250_port *up)
{
	unsigned char mode;
	int result;

	mode = (unsigned char)serial_in(up, UART_RSA_MSR);
	result = mode & RSA_MSR_FIFO;
	if (!result) {
		serial_out(up, UART_RSA_MSR, mode | RSA_MSR_FIFO);
		mode = (unsigned char)serial_in(up, UART_RSA_MSR);
		result = mode & RSA_MSR_FIFO;
	}
	if (result)
		up->port.uartclk = RSA_CLOCK;
	return result;
}

static void enable_rsa(struct uart_8250_port *up)
{
	if (up->port.type == PORT_RSA) {
		if (up->port.uartclk != RSA_CLOCK) {
			spin_lock_irq(&up->port.lock);
			__enable_rsa(up);
			spin_unlock_irq(&up->port.lock);
		}
		if (up->port.uartclk == RSA_CLOCK)
			serial_out(up, UART_RSA_FRR, 0);
	}
}

static void disable_rsa(struct uart_8250_port *up)
{
	unsigned char mode;
	int result;

	if (up->port.type == PORT_RSA && up->port.uartclk == RSA_CLOCK) {
		spin_lock_irq(&up->port.lock);
		mode = (unsigned char)serial_in(up, UART_RSA_MSR);
		result = !(mode & RSA_MSR_FIFO);
		if (!result) {
			serial_out(up, UART_RSA_MSR, mode & ~RSA_MSR_FIFO);
			mode = (unsigned char)serial_in(up, UART_RSA_MSR);
			result = !(mode & RSA_MSR_FIFO);
		}
		if (result)
			up->port.uartclk = 1843200;
		spin_unlock_irq(&up->port.lock);
	}
}

/* ------------------------------------------------------ detection */

static int size_fifo(struct uart_8250_port *up)
{
	unsigned char old_fcr, old_mcr, old_lcr;
	unsigned short old_dl;
	int count;

	old_lcr = (unsigned char)serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, 0);
	old_fcr = (unsigned char)serial_in(up, UART_FCR);
	old_mcr = (unsigned char)serial_in(up, UART_MCR);
	serial_out(up, UART_FCR,
		   UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial_out(up, UART_MCR, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = (unsigned short)serial_dl_read(up);
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, 0x03);
	for (count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	mdelay(20);
	for (count = 0; (serial_in(up, UART_LSR) & UART_LSR_DR) && (count < 256); count++)
		serial_in(up, UART_RX);
	serial_out(up, UART_FCR, old_fcr);
	serial_out(up, UART_MCR, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

static unsigned int autoconfig_read_divisor_id(struct uart_8250_port *p)
{
	unsigned char old_lcr;
	unsigned int id, old_dl;

	old_lcr = (unsigned char)serial_in(p, UART_LCR);
	serial_out(p, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = (unsigned int)serial_dl_read(p);
	serial_dl_write(p, 0);
	id = (unsigned int)serial_dl_read(p);
	serial_dl_write(p, (int)old_dl);
	serial_out(p, UART_LCR, old_lcr);
	return id;
}

static void autoconfig_has_efr(struct uart_8250_port *up)
{
	unsigned int id1, id2, id3, rev;

	up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;

	/* The 16C950's identification bytes sit behind the indexed
	 * registers, which need the enhanced mode on. */
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	id1 = serial_icr_read(up, UART_ID1);
	id2 = serial_icr_read(up, UART_ID2);
	id3 = serial_icr_read(up, UART_ID3);
	rev = serial_icr_read(up, UART_REV);

	if (id1 == 0x16 && id2 == 0xc9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		/* Revision A of the 16C952 needs its divisor bumped off a
		 * zero low byte. */
		if (id3 == 0x52 && rev == 0x01)
			up->bugs |= UART_BUG_QUOT;
		return;
	}

	id1 = autoconfig_read_divisor_id(up);
	id2 = id1 >> 8;
	if (id2 == 0x10 || id2 == 0x12 || id2 == 0x14) {
		up->port.type = PORT_16850;
		return;
	}

	if (size_fifo(up) == 64)
		up->port.type = PORT_16654;
	else
		up->port.type = PORT_16650V2;
}

static void autoconfig_8250(struct uart_8250_port *up)
{
	unsigned char scratch, status1, status2;

	up->port.type = PORT_8250;
	scratch = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0xa5);
	status1 = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	status2 = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, scratch);
	if (status1 == 0xa5 && status2 == 0x5a)
		up->port.type = PORT_16450;
}

/* A 16550A-compatible chip that reads 0x0201 as its divisor ID with a
 * 16-byte FIFO has no EFR although its EFR reads 0. */
static int broken_efr(struct uart_8250_port *up)
{
	return autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16;
}

void ns16550a_goto_highspeed(struct uart_8250_port *up)
{
	unsigned char status;

	status = (unsigned char)serial_in(up, UART_EXCR2);
	if ((status & 0x30) == 0x10)
		return;
	/* Divisors were for the 1.8432 MHz clock; the prescaler makes it
	 * eight times faster. */
	unsigned short quot = (unsigned short)(serial_dl_read(up) << 3);

	serial_out(up, UART_EXCR2, (status & ~0xb0) | 0x10);
	serial_dl_write(up, quot);
}

static void autoconfig_16550a(struct uart_8250_port *up)
{
	unsigned char status1, status2;
	unsigned int iersave;

	up->port.type = PORT_16550A;
	up->capabilities |= UART_CAP_FIFO;

	if (up->port.flags & PORTF_EXAR_EFR) {
		status1 = (unsigned char)serial_in(up, UART_EXAR_DVID);
		if (status1 == 0x82 || status1 == 0x84 || status1 == 0x88) {
			up->port.type = PORT_XR17V35X;
			up->capabilities |= UART_CAP_AFE | UART_CAP_EFR | UART_CAP_SLEEP;
			return;
		}
	}

	/* An EFR visible in the divisor bank: a ST16650. */
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xa8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
		} else {
			serial_out(up, UART_LCR, 0);
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
			status1 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
			serial_out(up, UART_FCR, 0);
			serial_out(up, UART_LCR, 0);
			if (status1 == 7)
				up->port.type = PORT_16550A_FSL64;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	if (serial_in(up, UART_EFR) == 0 && !broken_efr(up)) {
		autoconfig_has_efr(up);
		return;
	}

	/* National Semiconductor: EXCR1 mirrors MCR's loop-back bit. */
	serial_out(up, UART_LCR, 0);
	status1 = (unsigned char)serial_in(up, UART_MCR);
	serial_out(up, UART_LCR, UART_LCR_NS_BANK2);
	status2 = (unsigned char)serial_in(up, UART_EXCR1);

	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, status1 ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, UART_LCR_NS_BANK2);
		status2 = (unsigned char)serial_in(up, UART_EXCR1);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, status1);

		if ((status2 ^ status1) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, UART_LCR_NS_BANK2);
			ns16550a_goto_highspeed(up);
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UART_CAP_NATSEMI;
			return;
		}
	}

	/* TI16750: the 64-byte FIFO bit only sticks with the latch open. */
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status1 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status2 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (status1 == 6 && status2 == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UART_CAP_AFE | UART_CAP_SLEEP;
		return;
	}

	/* XScale: the unit-enable bit of IER is writable. */
	iersave = (unsigned int)serial_in(up, UART_IER);
	serial_out(up, UART_IER, (int)(iersave & ~UART_IER_UUE));
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, (int)(iersave | UART_IER_UUE));
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UART_CAP_UUE | UART_CAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, (int)iersave);

	if (up->port.flags & PORTF_EXAR_EFR) {
		up->port.type = PORT_XR17D15X;
		up->capabilities |= UART_CAP_AFE | UART_CAP_EFR | UART_CAP_SLEEP;
		return;
	}

	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UART_CAP_AFE;
	}
}

static void autoconfig(struct uart_8250_port *up)
{
	unsigned char status1, scratch, scratch2, scratch3;
	unsigned char save_lcr, save_mcr;
	struct uart_port *port = &up->port;
	unsigned long flags;
	unsigned int old_capabilities;

	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	spin_lock_irqsave(&port->lock, flags);

	up->capabilities = 0;
	up->bugs = 0;

	if (!(port->flags & PORTF_BUGGY_UART)) {
		/* Something must answer at the IER: its low nibble has to
		 * take both 0 and 0xF. */
		scratch = (unsigned char)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		scratch2 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
		serial_out(up, UART_IER, 0x0f);
		scratch3 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
		serial_out(up, UART_IER, scratch);
		if (scratch2 != 0 || scratch3 != 0x0f) {
			spin_unlock_irqrestore(&port->lock, flags);
			return;
		}
	}

	save_mcr = (unsigned char)serial_in(up, UART_MCR);
	save_lcr = (unsigned char)serial_in(up, UART_LCR);

	if (!(port->flags & PORTF_SKIP_TEST)) {
		serial_out(up, UART_MCR, UART_MCR_LOOP | 0x0a);
		status1 = (unsigned char)(serial_in(up, UART_MSR) & 0xf0);
		serial_out(up, UART_MCR, save_mcr);
		if (status1 != 0x90) {
			spin_unlock_irqrestore(&port->lock, flags);
			return;
		}
	}

	/* Hide a possible EFR so that the FIFO probe below sees IIR. */
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);

	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	scratch = (unsigned char)(serial_in(up, UART_IIR) >> 6);

	switch (scratch) {
	case 0:
		autoconfig_8250(up);
		break;
	case 1:
		port->type = PORT_UNKNOWN;
		break;
	case 2:
		port->type = PORT_16550;
		break;
	case 3:
		autoconfig_16550a(up);
		break;
	}

	if (port->type == PORT_16550A && (up->probe & PROBE_RSA) && __enable_rsa(up))
		port->type = PORT_RSA;

	serial_out(up, UART_LCR, save_lcr);

	port->fifosize = uart_config[port->type].fifo_size;
	old_capabilities = up->capabilities;
	up->capabilities = (unsigned short)uart_config[port->type].flags;
	up->tx_loadsz = uart_config[port->type].tx_loadsz;

	if (port->type != PORT_UNKNOWN) {
		if (port->type == PORT_RSA)
			serial_out(up, UART_RSA_FRR, 0);
		serial_out(up, UART_MCR, save_mcr);
		serial8250_clear_fifos(up);
		serial_in(up, UART_RX);
		serial_out(up, UART_IER, (up->capabilities & UART_CAP_UUE) ? UART_IER_UUE : 0);
	}

	spin_unlock_irqrestore(&port->lock, flags);

	if (port->type == PORT_16550A)
		fintek_8250_probe(up);

	if (up->capabilities != old_capabilities)
		pr_warn("ttyS%d: detected caps %08x should be %08x\n", (int)port->minor - 64,
			old_capabilities, up->capabilities);
}

static void autoconfig_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned char save_mcr, save_ier;
	unsigned char save_ICP = 0;
	unsigned int ICP = 0;
	unsigned long irqs;
	int irq;

	if (port->flags & PORTF_FOURPORT) {
		ICP = (unsigned int)((port->iobase & 0xfe0) | 0x1f);
		save_ICP = inb_p((u16)ICP);
		outb_p(0x80, (u16)ICP);
		inb_p((u16)ICP);
	}

	if (uart_console(port))
		console_lock();

	probe_irq_off(probe_irq_on());
	save_mcr = (unsigned char)serial_in(up, UART_MCR);
	save_ier = (unsigned char)serial_in(up, UART_IER);
	serial_out(up, UART_MCR, UART_MCR_OUT1 | UART_MCR_OUT2);

	irqs = probe_irq_on();
	serial_out(up, UART_MCR, 0);
	udelay(10);
	if (port->flags & PORTF_FOURPORT)
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
	else
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
	serial_out(up, UART_IER, 0x0f);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xff);
	udelay(20);
	irq = probe_irq_off(irqs);

	serial_out(up, UART_MCR, save_mcr);
	serial_out(up, UART_IER, save_ier);

	if (port->flags & PORTF_FOURPORT)
		outb_p(save_ICP, (u16)ICP);

	if (uart_console(port))
		console_unlock();

	port->irq = irq > 0 ? (unsigned int)irq : 0;
}

/* ------------------------------------------------------ resources */

static unsigned int serial8250_port_size(struct uart_8250_port *pt)
{
	if (pt->port.mapsize)
		return (unsigned int)pt->port.mapsize;
	if (pt->port.iotype == IOTYPE_AU)
		return pt->port.type == PORT_RT2880 ? 0x100 : 0x1000;
	return 8u << pt->port.regshift;
}

static int serial8250_request_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_AU:
	case IOTYPE_TSI:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_MEM16:
	case IOTYPE_MEM:
		if (!port->mapbase)
			return 0;
		if (!request_mem_region(port->mapbase, size, "serial"))
			return -EBUSY;
		if (port->flags & PORTF_IOREMAP) {
			port->membase = (unsigned char *)ioremap_nocache(port->mapbase, size);
			if (!port->membase) {
				release_mem_region(port->mapbase, size);
				return -ENOMEM;
			}
		}
		return 0;
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		if (!request_region(port->iobase, size, "serial"))
			return -EBUSY;
		return 0;
	}
	return 0;
}

static void serial8250_release_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_AU:
	case IOTYPE_TSI:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_MEM16:
	case IOTYPE_MEM:
		if (!port->mapbase)
			break;
		if (port->flags & PORTF_IOREMAP) {
			iounmap(port->membase);
			port->membase = nullptr;
		}
		release_mem_region(port->mapbase, size);
		break;
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		release_region(port->iobase, size);
		break;
	}
}

void serial8250_release_port(struct uart_port *port)
{
	serial8250_release_std_resource(up_to_u8250p(port));
}

int serial8250_request_port(struct uart_port *port)
{
	return serial8250_request_std_resource(up_to_u8250p(port));
}

/* ------------------------------------------------------ receive trigger */

static int fcr_get_rxtrig_bytes(struct uart_8250_port *up)
{
	const struct serial8250_config *conf_type = &uart_config[up->port.type];
	unsigned char bytes = conf_type->rxtrig_bytes[(up->fcr & UART_FCR_R_TRIG_MASK) >>
						      UART_FCR_R_TRIG_SHIFT];

	return bytes ? bytes : -EOPNOTSUPP;
}

/* The trigger code for a byte count: the highest trigger not above it,
 * the lowest when it is below all of them. */
int serial8250_rx_trig_code(const struct uart_8250_port *up, unsigned char bytes)
{
	const struct serial8250_config *conf_type = &uart_config[up->port.type];
	int i;

	if (!conf_type->rxtrig_bytes[0])
		return -EOPNOTSUPP;
	for (i = 1; i < 4; i++) {
		if (bytes < conf_type->rxtrig_bytes[i])
			return i - 1;
	}
	return 3;
}

static int do_get_rxtrig(struct uart_8250_port *up)
{
	if (!(up->capabilities & UART_CAP_FIFO) || up->port.fifosize <= 1)
		return -EINVAL;
	return fcr_get_rxtrig_bytes(up);
}

static int do_set_rxtrig(struct uart_8250_port *up, unsigned char bytes)
{
	int rxtrig;

	if (!(up->capabilities & UART_CAP_FIFO) || up->port.fifosize <= 1 || up->fifo_bug)
		return -EINVAL;
	rxtrig = serial8250_rx_trig_code(up, bytes);
	if (rxtrig < 0)
		return rxtrig;
	serial8250_clear_fifos(up);
	up->fcr &= ~UART_FCR_R_TRIG_MASK;
	up->fcr |= (unsigned char)(rxtrig << UART_FCR_R_TRIG_SHIFT);
	serial_out(up, UART_FCR, up->fcr);
	return 0;
}

static ssize_t rx_trig_bytes_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct uart_port *uport = uart_port_of_tty_device(dev);
	int rxtrig_bytes;

	if (!uport)
		return -EIO;
	mutex_lock(&uport->state->port.mutex);
	rxtrig_bytes = do_get_rxtrig(up_to_u8250p(uport));
	mutex_unlock(&uport->state->port.mutex);
	if (rxtrig_bytes < 0)
		return rxtrig_bytes;
	return snprintf(buf, PAGE_SIZE, "%d\n", rxtrig_bytes);
}

static ssize_t rx_trig_bytes_store(struct device *dev, struct device_attribute *attr,
				   const char *buf, size_t count)
{
	struct uart_port *uport = uart_port_of_tty_device(dev);
	unsigned char bytes;
	int ret;

	if (!uport)
		return -EIO;
	if (!count)
		return -EINVAL;
	ret = kstrtou8(buf, 10, &bytes);
	if (ret < 0)
		return ret;
	mutex_lock(&uport->state->port.mutex);
	ret = do_set_rxtrig(up_to_u8250p(uport), bytes);
	mutex_unlock(&uport->state->port.mutex);
	return ret < 0 ? ret : (ssize_t)count;
}

static DEVICE_ATTR(rx_trig_bytes, 0640, rx_trig_bytes_show, rx_trig_bytes_store);

static struct attribute *serial8250_dev_attrs[] = {
	&dev_attr_rx_trig_bytes.attr,
	nullptr,
};

static const struct attribute_group serial8250_dev_attr_group = {
	.name = nullptr,
	.attrs = serial8250_dev_attrs,
};

static void register_dev_spec_attr_grp(struct uart_8250_port *up)
{
	if (uart_config[up->port.type].rxtrig_bytes[0])
		up->port.attr_group = &serial8250_dev_attr_group;
}

/* ------------------------------------------------------ configuration */

void serial8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (serial8250_request_std_resource(up) < 0)
		return;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (flags & AUTOCONF_TYPE)
		autoconfig(up);

	if ((port->type == PORT_16550A && port->iotype == IOTYPE_AU) || port->type == PORT_TEGRA)
		up->bugs |= UART_BUG_NOMSR;

	if (port->type != PORT_UNKNOWN && (flags & AUTOCONF_IRQ))
		autoconfig_irq(up);

	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);

	if (port->type == PORT_XR17V35X || port->type == PORT_XR17D15X)
		port->handle_irq = exar_handle_irq;

	register_dev_spec_attr_grp(up);
	up->fcr = uart_config[port->type].fcr;
}

int serial8250_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	if (ser->irq < 0 || ser->irq >= nr_irqs || ser->baud_base < 9600 ||
	    ser->type < PORT_UNKNOWN || ser->type > PORT_MAX_8250 || ser->type == PORT_CIRRUS ||
	    ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

const char *serial8250_type(struct uart_port *port)
{
	unsigned int type = port->type;

	if (type >= ARRAY_SIZE(uart_config))
		type = 0;
	return uart_config[type].name;
}

void serial8250_init_port(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	spin_lock_init(&port->lock);
	port->ops = &serial8250_pops;
	up->cur_iotype = 0xff;
}

void serial8250_set_defaults(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	if (up->port.flags & PORTF_FIXED_TYPE) {
		unsigned int type = up->port.type;

		if (!up->port.fifosize)
			up->port.fifosize = uart_config[type].fifo_size;
		if (!up->tx_loadsz)
			up->tx_loadsz = uart_config[type].tx_loadsz;
		if (!up->capabilities)
			up->capabilities = (unsigned short)uart_config[type].flags;
	}

	set_io_from_upio(port);

	if (up->dma) {
		if (!up->dma->tx_dma)
			up->dma->tx_dma = serial8250_tx_dma;
		if (!up->dma->rx_dma)
			up->dma->rx_dma = serial8250_rx_dma;
	}
}

/* ------------------------------------------------------ transmit */

static void __do_stop_tx(struct uart_8250_port *p)
{
	if (p->ier & UART_IER_THRI) {
		p->ier &= ~UART_IER_THRI;
		serial_out(p, UART_IER, p->ier);
		serial8250_rpm_put_tx(p);
	}
}

static void __do_stop_tx_rs485(struct uart_8250_port *p)
{
	if (p->port.rs485.flags & SER_RS485_RTS_AFTER_SEND)
		p->mcr |= UART_MCR_RTS;
	else
		p->mcr &= ~UART_MCR_RTS;
	serial_out(p, UART_MCR, p->mcr);

	/* What came in while we were sending is our own echo. */
	if (!(p->port.rs485.flags & SER_RS485_RX_DURING_TX)) {
		serial8250_clear_and_reinit_fifos(p);
		p->ier |= UART_IER_RLSI | UART_IER_RDI;
		serial_out(p, UART_IER, p->ier);
	}
}

static unsigned long ms_to_ticks(unsigned int ms)
{
	return (unsigned long)ms * UART_TICKS_PER_SEC / 1000;
}

static void __stop_tx(struct uart_8250_port *p)
{
	struct uart_8250_em485 *em485 = p->em485;

	if (em485) {
		unsigned char lsr = (unsigned char)serial_in(p, UART_LSR);

		/* RTS may only turn once the last bit has left the wire. */
		if ((lsr & BOTH_EMPTY) != BOTH_EMPTY)
			return;
		if (em485->active_timer == &em485->start_tx_timer)
			del_timer(&em485->start_tx_timer);
		em485->active_timer = nullptr;
		if (p->port.rs485.delay_rts_after_send > 0) {
			em485->active_timer = &em485->stop_tx_timer;
			mod_timer(&em485->stop_tx_timer,
				  jiffies + ms_to_ticks(p->port.rs485.delay_rts_after_send));
		} else {
			__do_stop_tx_rs485(p);
		}
	}
	__do_stop_tx(p);
}

static void serial8250_stop_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	__stop_tx(up);
	if (port->type == PORT_16C950) {
		up->acr |= UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
	serial8250_rpm_put(up);
}

static void __start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->dma && !up->dma->tx_dma(up))
		return;

	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_port_out(port, UART_IER, up->ier);

		/* A chip that does not raise THRE on enabling needs the
		 * first bytes handed over here. */
		if (up->bugs & UART_BUG_TXEN) {
			unsigned char lsr = (unsigned char)serial_in(up, UART_LSR);

			up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
			if (lsr & UART_LSR_THRE)
				serial8250_tx_chars(up);
		}
	}

	if (port->type == PORT_16C950 && (up->acr & UART_ACR_TXDIS)) {
		up->acr &= ~UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

static void serial8250_stop_rx(struct uart_port *port);

static void start_tx_rs485(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	struct uart_8250_em485 *em485 = up->em485;
	unsigned char mcr;

	if (!(up->port.rs485.flags & SER_RS485_RX_DURING_TX))
		serial8250_stop_rx(&up->port);

	if (em485->active_timer == &em485->stop_tx_timer)
		del_timer(&em485->stop_tx_timer);
	em485->active_timer = nullptr;

	mcr = (unsigned char)serial_in(up, UART_MCR);
	if (!!(up->port.rs485.flags & SER_RS485_RTS_ON_SEND) != !!(mcr & UART_MCR_RTS)) {
		if (up->port.rs485.flags & SER_RS485_RTS_ON_SEND)
			mcr |= UART_MCR_RTS;
		else
			mcr &= ~UART_MCR_RTS;
		serial_out(up, UART_MCR, mcr);

		if (up->port.rs485.delay_rts_before_send > 0) {
			em485->active_timer = &em485->start_tx_timer;
			mod_timer(&em485->start_tx_timer,
				  jiffies + ms_to_ticks(up->port.rs485.delay_rts_before_send));
			return;
		}
	}
	__start_tx(port);
}

static void serial8250_start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	struct uart_8250_em485 *em485 = up->em485;

	serial8250_rpm_get_tx(up);

	if (em485) {
		if (em485->active_timer == &em485->start_tx_timer)
			return;
		start_tx_rs485(port);
	} else {
		__start_tx(port);
	}
}

static void serial8250_em485_handle_start_tx(unsigned long arg)
{
	struct uart_8250_port *p = (struct uart_8250_port *)arg;
	struct uart_8250_em485 *em485 = p->em485;
	unsigned long flags;

	spin_lock_irqsave(&p->port.lock, flags);
	if (em485 && em485->active_timer == &em485->start_tx_timer) {
		__start_tx(&p->port);
		em485->active_timer = nullptr;
	}
	spin_unlock_irqrestore(&p->port.lock, flags);
}

static void serial8250_em485_handle_stop_tx(unsigned long arg)
{
	struct uart_8250_port *p = (struct uart_8250_port *)arg;
	struct uart_8250_em485 *em485 = p->em485;
	unsigned long flags;

	serial8250_rpm_get(p);
	spin_lock_irqsave(&p->port.lock, flags);
	if (em485 && em485->active_timer == &em485->stop_tx_timer) {
		__do_stop_tx_rs485(p);
		em485->active_timer = nullptr;
	}
	spin_unlock_irqrestore(&p->port.lock, flags);
	serial8250_rpm_put(p);
}

int serial8250_em485_init(struct uart_8250_port *p)
{
	if (p->em485)
		return 0;

	p->em485 = (struct uart_8250_em485 *)kmalloc(sizeof(struct uart_8250_em485),
						      GFP_ATOMIC);
	if (!p->em485)
		return -ENOMEM;

	setup_timer(&p->em485->stop_tx_timer, serial8250_em485_handle_stop_tx, (unsigned long)p);
	setup_timer(&p->em485->start_tx_timer, serial8250_em485_handle_start_tx,
		    (unsigned long)p);
	p->em485->port = p;
	p->em485->active_timer = nullptr;
	__do_stop_tx_rs485(p);
	return 0;
}

void serial8250_em485_destroy(struct uart_8250_port *p)
{
	if (!p->em485)
		return;
	del_timer(&p->em485->start_tx_timer);
	del_timer(&p->em485->stop_tx_timer);
	kfree(p->em485);
	p->em485 = nullptr;
}

void serial8250_tx_chars(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct circ_buf *xmit = &port->state->xmit;
	int count;

	if (port->x_char) {
		serial_out(up, UART_TX, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	if (uart_tx_stopped(port)) {
		serial8250_stop_tx(port);
		return;
	}
	if (uart_circ_empty(xmit)) {
		__stop_tx(up);
		return;
	}

	count = (int)up->tx_loadsz;
	do {
		serial_out(up, UART_TX, (unsigned char)xmit->buf[xmit->tail]);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
		if ((up->capabilities & UART_CAP_HFIFO) &&
		    (serial_in(up, UART_LSR) & BOTH_EMPTY) != BOTH_EMPTY)
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);

	/* With runtime power management the next THRE interrupt finds the
	 * ring empty and stops the transmitter then. */
	if (uart_circ_empty(xmit) && !(up->capabilities & UART_CAP_RPM))
		__stop_tx(up);
}

/* ------------------------------------------------------ receive */

static void serial8250_read_char(struct uart_8250_port *up, unsigned char lsr)
{
	struct uart_port *port = &up->port;
	unsigned char ch;
	unsigned int flag = TTY_FLAG_NORMAL;

	if (lsr & UART_LSR_DR)
		ch = (unsigned char)serial_in(up, UART_RX);
	else
		ch = 0; /* a break without data */

	port->icount.rx++;

	lsr |= up->lsr_saved_flags;
	up->lsr_saved_flags = 0;

	if (lsr & UART_LSR_BRK_ERROR_BITS) {
		if (lsr & UART_LSR_BI) {
			lsr &= ~(UART_LSR_FE | UART_LSR_PE);
			port->icount.brk++;
			if (port->handle_break)
				port->handle_break(port);
			if (uart_handle_break(port))
				return;
		} else if (lsr & UART_LSR_PE) {
			port->icount.parity++;
		} else if (lsr & UART_LSR_FE) {
			port->icount.frame++;
		}
		if (lsr & UART_LSR_OE)
			port->icount.overrun++;

		lsr &= (unsigned char)port->read_status_mask;

		if (lsr & UART_LSR_BI)
			flag = TTY_FLAG_BREAK;
		else if (lsr & UART_LSR_PE)
			flag = TTY_FLAG_PARITY;
		else if (lsr & UART_LSR_FE)
			flag = TTY_FLAG_FRAME;
	}
	if (uart_handle_sysrq_char(port, ch))
		return;

	uart_insert_char(port, lsr, UART_LSR_OE, ch, flag);
}

unsigned char serial8250_rx_chars(struct uart_8250_port *up, unsigned char lsr)
{
	struct uart_port *port = &up->port;
	int max_count = 256;

	do {
		serial8250_read_char(up, lsr);
		if (--max_count == 0)
			break;
		lsr = (unsigned char)serial_in(up, UART_LSR);
	} while (lsr & (UART_LSR_DR | UART_LSR_BI));

	tty_flip_buffer_push(&port->state->port);
	return lsr;
}

unsigned int serial8250_modem_status(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned int status = (unsigned int)serial_in(up, UART_MSR);

	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if (status & UART_MSR_ANY_DELTA && up->ier & UART_IER_MSI && port->state != nullptr) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(port, status & UART_MSR_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	return status;
}

static bool handle_rx_dma(struct uart_8250_port *up, unsigned int iir)
{
	switch (iir & UART_IIR_MASK) {
	case UART_IIR_RX_TIMEOUT:
		serial8250_rx_dma_flush(up);
		return true;
	case UART_IIR_RLSI:
		return true;
	}
	return up->dma->rx_dma(up) != 0;
}

int serial8250_handle_irq(struct uart_port *port, unsigned int iir)
{
	unsigned char status;
	unsigned long flags;
	struct uart_8250_port *up = up_to_u8250p(port);

	if (iir & UART_IIR_NO_INT)
		return 0;

	spin_lock_irqsave(&port->lock, flags);

	status = (unsigned char)serial_port_in(port, UART_LSR);

	if (status & (UART_LSR_DR | UART_LSR_BI)) {
		if (!up->dma || handle_rx_dma(up, iir))
			status = serial8250_rx_chars(up, status);
	}
	serial8250_modem_status(up);
	if ((!up->dma || up->dma->tx_err) && (status & UART_LSR_THRE))
		serial8250_tx_chars(up);

	spin_unlock_irqrestore(&port->lock, flags);
	return 1;
}

int serial8250_default_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int iir;
	int ret;

	serial8250_rpm_get(up);
	iir = (unsigned int)serial_port_in(port, UART_IIR);
	ret = serial8250_handle_irq(port, iir);
	serial8250_rpm_put(up);
	return ret;
}

int exar_handle_irq(struct uart_port *port)
{
	unsigned int iir = (unsigned int)serial_port_in(port, UART_IIR);
	int ret;

	ret = serial8250_handle_irq(port, iir);

	/* Reading the global interrupt registers clears them. */
	if (port->type == PORT_XR17V35X || port->type == PORT_XR17D15X) {
		serial_port_in(port, UART_EXAR_INT0);
		serial_port_in(port, UART_EXAR_INT0 + 1);
		serial_port_in(port, UART_EXAR_INT0 + 2);
		serial_port_in(port, UART_EXAR_INT0 + 3);
	}
	return ret;
}

int serial8250_tx_threshold_handle_irq(struct uart_port *port)
{
	unsigned long flags;
	unsigned int iir = (unsigned int)serial_port_in(port, UART_IIR);

	if ((iir & UART_IIR_ID) == UART_IIR_THRI) {
		struct uart_8250_port *up = up_to_u8250p(port);

		spin_lock_irqsave(&port->lock, flags);
		serial8250_tx_chars(up);
		spin_unlock_irqrestore(&port->lock, flags);
	}

	iir = (unsigned int)serial_port_in(port, UART_IIR);
	return serial8250_handle_irq(port, iir);
}

/* ------------------------------------------------------ small operations */

static unsigned int serial8250_tx_empty(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	unsigned int lsr;

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);
	lsr = (unsigned int)serial_port_in(port, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);

	return (lsr & BOTH_EMPTY) == BOTH_EMPTY ? TIOCSER_TEMT : 0;
}

unsigned int serial8250_do_get_mctrl(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int status, ret;

	serial8250_rpm_get(up);
	status = serial8250_modem_status(up);
	serial8250_rpm_put(up);

	ret = 0;
	if (status & UART_MSR_DCD)
		ret |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		ret |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		ret |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		ret |= TIOCM_CTS;
	return ret;
}

static unsigned int serial8250_get_mctrl(struct uart_port *port)
{
	if (port->get_mctrl)
		return port->get_mctrl(port);
	return serial8250_do_get_mctrl(port);
}

void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr = 0;

	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;

	mcr = (mcr & up->mcr_mask) | up->mcr_force | up->mcr;
	serial_port_out(port, UART_MCR, mcr);
}

static void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	if (port->set_mctrl)
		port->set_mctrl(port, mctrl);
	else
		serial8250_do_set_mctrl(port, mctrl);
}

static void serial8250_throttle(struct uart_port *port)
{
	port->throttle(port);
}

static void serial8250_unthrottle(struct uart_port *port)
{
	port->unthrottle(port);
}

static void serial8250_stop_rx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	up->ier &= ~(UART_IER_RLSI | UART_IER_RDI);
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_port_out(port, UART_IER, up->ier);
	serial8250_rpm_put(up);
}

static void serial8250_enable_ms(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->bugs & UART_BUG_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial8250_rpm_get(up);
	serial_port_out(port, UART_IER, up->ier);
	serial8250_rpm_put(up);
}

static void serial8250_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_port_out(port, UART_LCR, up->lcr);
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);
}

/* ------------------------------------------------------ start-up and shutdown */

int serial8250_do_startup(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	unsigned char lsr, iir;
	int retval;

	if (!port->fifosize)
		port->fifosize = uart_config[port->type].fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = uart_config[port->type].tx_loadsz;
	if (!up->capabilities)
		up->capabilities = (unsigned short)uart_config[port->type].flags;
	up->mcr = 0;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	serial8250_rpm_get(up);
	if (port->type == PORT_16C950) {
		/* Start from a clean chip: enhanced mode, then a reset. */
		up->acr = 0;
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_port_out(port, UART_EFR, UART_EFR_ECB);
		serial_port_out(port, UART_IER, 0);
		serial_port_out(port, UART_LCR, 0);
		serial_icr_write(up, UART_CSR, 0);
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_port_out(port, UART_EFR, UART_EFR_ECB);
		serial_port_out(port, UART_LCR, 0);
	}

	enable_rsa(up);

	if (port->type == PORT_XR17V35X) {
		serial_port_out(port, UART_EXAR_EFR, UART_EFR_ECB);
		serial_port_out(port, UART_IER, 0);
	}

	/* Nothing stale may raise an interrupt once it is enabled. */
	serial8250_clear_fifos(up);
	serial_port_in(port, UART_LSR);
	serial_port_in(port, UART_RX);
	serial_port_in(port, UART_IIR);
	serial_port_in(port, UART_MSR);

	/* A port that is not there reads all ones. */
	if (!(port->flags & PORTF_BUGGY_UART) && serial_port_in(port, UART_LSR) == 0xff) {
		if (printk_ratelimit())
			pr_info("ttyS%d: LSR safety check engaged!\n", (int)serial_index(port));
		retval = -ENODEV;
		goto out;
	}

	if (port->type == PORT_16850) {
		unsigned char fctr;

		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		fctr = (unsigned char)(serial_in(up, UART_FCTR) & ~(0x80 | 0x40));
		serial_port_out(port, UART_FCTR, fctr | 0x30);
		serial_port_out(port, UART_TRG, 96);
		serial_port_out(port, UART_FCTR, fctr | 0x30 | 0x80);
		serial_port_out(port, UART_TRG, 96);
		serial_port_out(port, UART_LCR, 0);
	}

	if ((port->type == PORT_ALTR_16550_F32 || port->type == PORT_ALTR_16550_F64 ||
	     port->type == PORT_ALTR_16550_F128) &&
	    port->fifosize > 1) {
		if (up->tx_loadsz < 2 || up->tx_loadsz > port->fifosize) {
			pr_err("ttyS%d TX FIFO Threshold errors, skipping\n",
			       (int)serial_index(port));
		} else {
			serial_port_out(port, UART_ALTR_AFR, 1);
			serial_port_out(port, UART_ALTR_TX_LOW,
					(int)(port->fifosize - up->tx_loadsz));
			port->handle_irq = serial8250_tx_threshold_handle_irq;
		}
	}

	if (port->irq) {
		/* Some chips raise THRE only once, when it is enabled: they
		 * need the backup timer. */
		if (up->port.irqflags & IRQR_SHARED)
			disable_irq_nosync(port->irq);

		spin_lock_irqsave(&port->lock, flags);
		wait_for_xmitr(up, UART_LSR_THRE);
		serial_port_out_sync(port, UART_IER, UART_IER_THRI);
		udelay(1);
		iir = (unsigned char)serial_port_in(port, UART_IIR);
		serial_port_out(port, UART_IER, 0);
		serial_port_out_sync(port, UART_IER, UART_IER_THRI);
		udelay(1);
		lsr = (unsigned char)serial_port_in(port, UART_IIR);
		serial_port_out(port, UART_IER, 0);
		spin_unlock_irqrestore(&port->lock, flags);

		if (port->irqflags & IRQR_SHARED)
			enable_irq(port->irq);

		if ((!(iir & UART_IIR_NO_INT) && (lsr & UART_IIR_NO_INT)) ||
		    (port->flags & PORTF_BUG_THRE))
			up->bugs |= UART_BUG_THRE;
	}

	retval = up->ops->setup_irq(up);
	if (retval)
		goto out;

	serial_port_out(port, UART_LCR, UART_LCR_WLEN8);

	spin_lock_irqsave(&port->lock, flags);
	if (up->port.flags & PORTF_FOURPORT) {
		if (!up->port.irq)
			up->port.mctrl |= TIOCM_OUT1;
	} else if (port->irq) {
		up->port.mctrl |= TIOCM_OUT2;
	}
	serial8250_set_mctrl(port, port->mctrl);

	if (!(port->flags & PORTF_NO_TXEN_TEST)) {
		/* Does enabling the transmit interrupt raise it at once on
		 * an empty transmitter?  If not, transmission has to be
		 * started by hand. */
		serial_port_out(port, UART_IER, UART_IER_THRI);
		lsr = (unsigned char)serial_port_in(port, UART_LSR);
		iir = (unsigned char)serial_port_in(port, UART_IIR);
		serial_port_out(port, UART_IER, 0);

		if (lsr & UART_LSR_TEMT && iir & UART_IIR_NO_INT) {
			if (!(up->bugs & UART_BUG_TXEN)) {
				up->bugs |= UART_BUG_TXEN;
				pr_debug("ttyS%d - enabling bad tx status workarounds\n",
					 (int)serial_index(port));
			}
		} else {
			up->bugs &= ~UART_BUG_TXEN;
		}
	}
	spin_unlock_irqrestore(&port->lock, flags);

	serial_port_in(port, UART_LSR);
	serial_port_in(port, UART_RX);
	serial_port_in(port, UART_IIR);
	serial_port_in(port, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	if (up->dma) {
		retval = serial8250_request_dma(up);
		if (retval) {
			if (printk_ratelimit())
				pr_warn("ttyS%d - failed to request DMA\n", (int)serial_index(port));
			up->dma = nullptr;
		}
	}

	/* Receive interrupts; the register itself is written by the
	 * settings change that follows every start-up. */
	up->ier = UART_IER_RLSI | UART_IER_RDI;

	if (port->flags & PORTF_FOURPORT) {
		unsigned int icp = (unsigned int)((port->iobase & 0xfe0) | 0x01f);

		outb_p(0x80, (u16)icp);
		inb_p((u16)icp);
	}
	retval = 0;
out:
	serial8250_rpm_put(up);
	return retval;
}

static int serial8250_startup(struct uart_port *port)
{
	if (port->startup)
		return port->startup(port);
	return serial8250_do_startup(port);
}

void serial8250_do_shutdown(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	serial8250_rpm_get(up);

	spin_lock_irqsave(&port->lock, flags);
	up->ier = 0;
	serial_port_out(port, UART_IER, 0);
	spin_unlock_irqrestore(&port->lock, flags);

	synchronize_irq(port->irq);

	if (up->dma)
		serial8250_release_dma(up);

	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & PORTF_FOURPORT) {
		inb((u16)((port->iobase & 0xfe0) | 0x1f));
		port->mctrl |= TIOCM_OUT1;
	} else {
		port->mctrl &= ~TIOCM_OUT2;
	}
	serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	serial_port_out(port, UART_LCR, serial_port_in(port, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);

	disable_rsa(up);

	serial_port_in(port, UART_RX);
	serial8250_rpm_put(up);

	up->ops->release_irq(up);
}

static void serial8250_shutdown(struct uart_port *port)
{
	if (port->shutdown)
		port->shutdown(port);
	else
		serial8250_do_shutdown(port);
}

/* ------------------------------------------------------ line settings */

unsigned int serial8250_get_divisor(struct uart_8250_port *up, unsigned int baud,
				    unsigned int *frac)
{
	struct uart_port *port = &up->port;
	unsigned int quot;

	if ((port->flags & PORTF_MAGIC_MULTIPLIER) && baud == (port->uartclk / 4)) {
		quot = 0x8001;
	} else if ((port->flags & PORTF_MAGIC_MULTIPLIER) && baud == (port->uartclk / 8)) {
		quot = 0x8002;
	} else if (up->port.type == PORT_XR17V35X) {
		unsigned int q16 = (port->uartclk + baud / 2) / baud;

		*frac = q16 & 0x0f;
		quot = q16 >> 4;
	} else {
		quot = uart_get_divisor(port, baud);
	}

	if ((up->bugs & UART_BUG_QUOT) && (quot & 0xff) == 0)
		quot++;
	return quot;
}

static unsigned char serial8250_compute_lcr(struct uart_8250_port *up, tcflag_t c_cflag)
{
	unsigned char cval;

	switch (c_cflag & CSIZE) {
	case CS5:
		cval = UART_LCR_WLEN5;
		break;
	case CS6:
		cval = UART_LCR_WLEN6;
		break;
	case CS7:
		cval = UART_LCR_WLEN7;
		break;
	default:
		cval = UART_LCR_WLEN8;
		break;
	}
	if (c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (c_cflag & PARENB) {
		cval |= UART_LCR_PARITY;
		if (up->bugs & UART_BUG_PARITY)
			up->fifo_bug = true;
	}
	if (!(c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;
	return cval;
}

static void serial8250_set_divisor(struct uart_port *port, unsigned int baud,
				   unsigned int quot, unsigned int quot_frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->capabilities & UART_CAP_NATSEMI)
		serial_port_out(port, UART_LCR, UART_LCR_NS_BANK2);
	else
		serial_port_out(port, UART_LCR, up->lcr | UART_LCR_DLAB);

	serial_dl_write(up, (int)quot);

	if (up->port.type == PORT_XR17V35X)
		serial_port_out(port, UART_DLD, (int)(quot_frac & 0x0f));
}

static unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios,
					     struct ktermios *old)
{
	return uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff,
				  port->uartclk);
}

void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios,
			       struct ktermios *old)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char cval;
	unsigned long flags;
	unsigned int baud, quot, frac = 0;

	cval = serial8250_compute_lcr(up, termios->c_cflag);
	baud = serial8250_get_baud_rate(port, termios, old);
	quot = serial8250_get_divisor(up, baud, &frac);

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);

	up->lcr = cval;

	if ((up->capabilities & UART_CAP_FIFO) && up->port.fifosize > 1) {
		/* Slow lines and chips that lose parity errors in the FIFO
		 * get a one-byte trigger. */
		if ((baud < 2400 && !up->dma) || up->fifo_bug) {
			up->fcr &= ~UART_FCR_R_TRIG_MASK;
		}
	}

	if (up->capabilities & UART_CAP_AFE) {
		up->mcr &= ~UART_MCR_AFE;
		if (termios->c_cflag & CRTSCTS)
			up->mcr |= UART_MCR_AFE;
	}

	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;

	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		/* Ignoring parity and breaks: overruns are not wanted
		 * either. */
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= UART_LSR_DR;

	up->ier &= ~UART_IER_MSI;
	if (!(up->bugs & UART_BUG_NOMSR) &&
	    ((up->port.flags & PORTF_HARDPPS_CD) || (termios->c_cflag & CRTSCTS) ||
	     !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UART_CAP_UUE)
		up->ier |= UART_IER_UUE;
	if (up->capabilities & UART_CAP_RTOIE)
		up->ier |= UART_IER_RTOIE;

	serial_port_out(port, UART_IER, up->ier);

	if (up->capabilities & UART_CAP_EFR) {
		unsigned char efr = 0;

		if (termios->c_cflag & CRTSCTS)
			efr |= UART_EFR_CTS;
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		if (port->flags & PORTF_EXAR_EFR)
			serial_port_out(port, UART_EXAR_EFR, efr);
		else
			serial_port_out(port, UART_EFR, efr);
	}

	serial8250_set_divisor(port, baud, quot, frac);

	/* The TI16750 takes its FIFO size bit only with the latch open. */
	if (port->type == PORT_16750)
		serial_port_out(port, UART_FCR, up->fcr);

	serial_port_out(port, UART_LCR, up->lcr);
	if (port->type != PORT_16750) {
		if (up->fcr & UART_FCR_ENABLE_FIFO)
			serial_port_out(port, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_port_out(port, UART_FCR, up->fcr);
	}
	serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);

	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

static void serial8250_set_termios(struct uart_port *port, struct ktermios *termios,
				   struct ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

static void serial8250_set_ldisc(struct uart_port *port, struct ktermios *termios)
{
	if (termios->c_line == N_PPS) {
		port->flags |= PORTF_HARDPPS_CD;
		spin_lock_irq(&port->lock);
		serial8250_enable_ms(port);
		spin_unlock_irq(&port->lock);
	} else {
		port->flags &= ~PORTF_HARDPPS_CD;
		if (!(termios->c_cflag & CRTSCTS) && (termios->c_cflag & CLOCAL)) {
			struct uart_8250_port *up = up_to_u8250p(port);

			spin_lock_irq(&port->lock);
			if (!(up->bugs & UART_BUG_NOMSR)) {
				up->ier &= ~UART_IER_MSI;
				serial_port_out(port, UART_IER, up->ier);
			}
			spin_unlock_irq(&port->lock);
		}
	}
}

void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int oldstate)
{
	struct uart_8250_port *p = up_to_u8250p(port);

	serial8250_set_sleep(p, state != 0);
}

static void serial8250_pm(struct uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm)
		port->pm(port, state, oldstate);
	else
		serial8250_do_pm(port, state, oldstate);
}

const struct uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.throttle = serial8250_throttle,
	.unthrottle = serial8250_unthrottle,
	.send_xchar = nullptr,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.flush_buffer = nullptr,
	.set_termios = serial8250_set_termios,
	.set_ldisc = serial8250_set_ldisc,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
	.ioctl = nullptr,
};

/* ------------------------------------------------------ console */

/* Bounded: a line that never drains costs at most 10 ms per wait, and a
 * CTS that never comes one second. */
static void wait_for_xmitr(struct uart_8250_port *up, int bits)
{
	unsigned int status, tmout = 10000;

	for (;;) {
		status = (unsigned int)serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		if ((status & (unsigned int)bits) == (unsigned int)bits)
			break;
		if (--tmout == 0)
			break;
		udelay(1);
		touch_nmi_watchdog();
	}

	if (up->port.flags & PORTF_CONS_FLOW) {
		for (tmout = 1000000; tmout; tmout--) {
			unsigned int msr = (unsigned int)serial_in(up, UART_MSR);

			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			touch_nmi_watchdog();
		}
	}
}

static void serial8250_console_putchar(struct uart_port *port, int ch)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	wait_for_xmitr(up, UART_LSR_THRE);
	serial_port_out(port, UART_TX, ch);
}

/* The port lost power and its settings: program them again from what
 * the console asked for. */
static void serial8250_console_restore(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct ktermios termios;
	unsigned int baud, quot, frac = 0;

	memset(&termios, 0, sizeof(termios));
	termios.c_cflag = (tcflag_t)port->cons->cflag;
	/* The console writes whether the line is open or not, so the
	 * terminal may be closing under it: take a counted reference, as the
	 * transmit path's write wake-up does under the same port lock. */
	if (termios.c_cflag == 0) {
		struct tty_struct *tty = tty_port_tty_get(&port->state->port);

		if (tty) {
			termios.c_cflag = tty->termios.c_cflag;
			tty_kref_put(tty);
		}
	}

	baud = serial8250_get_baud_rate(port, &termios, nullptr);
	quot = serial8250_get_divisor(up, baud, &frac);

	serial8250_set_divisor(port, baud, quot, frac);
	serial_port_out(port, UART_LCR, up->lcr);
	serial_port_out(port, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
}

/* Takes or releases port->lock on some paths only: not checked. */
void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count)
	__no_thread_safety_analysis
{
	struct uart_port *port = &up->port;
	unsigned long flags = 0;
	unsigned int ier;
	int locked = 1;

	touch_nmi_watchdog();
	serial8250_rpm_get(up);

	if (port->sysrq)
		locked = 0;
	else if (oops_in_progress)
		locked = spin_trylock_irqsave(&port->lock, flags);
	else
		spin_lock_irqsave(&port->lock, flags);

	ier = (unsigned int)serial_port_in(port, UART_IER);
	if (up->capabilities & UART_CAP_UUE)
		serial_port_out(port, UART_IER, UART_IER_UUE);
	else
		serial_port_out(port, UART_IER, 0);

	if (up->canary && up->canary != serial_port_in(port, UART_SCR)) {
		serial8250_console_restore(up);
		up->canary = 0;
	}

	uart_console_write(port, s, count, serial8250_console_putchar);

	wait_for_xmitr(up, BOTH_EMPTY);
	serial_port_out(port, UART_IER, (int)ier);

	if (up->msr_saved_flags)
		serial8250_modem_status(up);

	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);
}

static unsigned int probe_baud(struct uart_port *port)
{
	unsigned char lcr, dll, dlm;
	unsigned int quot;

	lcr = (unsigned char)serial_port_in(port, UART_LCR);
	serial_port_out(port, UART_LCR, lcr | UART_LCR_DLAB);
	dll = (unsigned char)serial_port_in(port, UART_DLL);
	dlm = (unsigned char)serial_port_in(port, UART_DLM);
	serial_port_out(port, UART_LCR, lcr);

	quot = (unsigned int)(dlm << 8) | dll;
	/* An unprogrammed latch tells nothing: keep the default rate. */
	if (!quot)
		return 0;
	return (port->uartclk / 16) / quot;
}

int serial8250_console_setup(struct uart_port *port, char *options, bool probe)
{
	int baud = 9600;
	int bits = 8;
	int parity = 'n';
	int flow = 'n';

	if (!port->iobase && !port->membase)
		return -ENODEV;

	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else if (probe) {
		unsigned int probed = probe_baud(port);

		if (probed)
			baud = (int)probed;
	}

	return uart_set_options(port, port->cons, baud, parity, bits, flow);
}

KOVRA_END_DECLS
