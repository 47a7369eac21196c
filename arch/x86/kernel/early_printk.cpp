/* The early console: kernel messages on a legacy 16550 serial port, on a
 * 16550-compatible serial port of a PCI card, or in the VGA text buffer,
 * from the early-option pass of start-up on, long before the real serial
 * and video drivers exist ("earlyprintk=").  It registers as a boot
 * console, which the console layer drops when a real console arrives,
 * unless "keep" asks it to stay. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/early_ioremap.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pci-direct.h>
#include <asm/setup.h>
#include <asm/special_insns.h>

#define DEFAULT_BAUD 9600

/* 16550 registers. */
#define TXR 0 /* transmit */
#define IER 1 /* interrupt enable */
#define FCR 2 /* FIFO control */
#define LCR 3 /* line control */
#define MCR 4 /* modem control */
#define LSR 5 /* line status */
#define DLL 0 /* divisor low, while LCR.DLAB is set */
#define DLH 1 /* divisor high */
#define XMTRDY 0x20 /* LSR: transmit holding register empty */
#define DLAB   0x80 /* LCR: divisor latch access */

/* PCI configuration registers and values used to recognise the UART. */
#define PCI_COMMAND         0x04
#define PCI_CLASS_REVISION  0x08
#define PCI_BASE_ADDRESS_0  0x10
#define PCI_COMMAND_IO      0x1
#define PCI_COMMAND_MEMORY  0x2
#define PCI_CLASS_COMMUNICATION_SERIAL 0x0700
#define PCI_CLASS_COMMUNICATION_MODEM  0x0703
#define PCI_PROGIF_16550    0x02

/* The 32-bit register stride puts the line-status register at offset 20,
 * so the mapping covers 32 bytes. */
#define EARLY_PCI_SERIAL_MAP_SIZE 32

KOVRA_BEGIN_DECLS

/* An I/O port base, or the mapped address of a memory-mapped UART. */
unsigned long early_serial_base = 0x3f8;

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb((u16)(addr + offset));
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb((u8)value, (u16)(addr + offset));
}

static unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return readl((void *)(addr + (unsigned long)offset * 4));
}

static void mem32_serial_out(unsigned long addr, int offset, int value)
{
	writel((u32)value, (void *)(addr + (unsigned long)offset * 4));
}

static unsigned int (*serial_in)(unsigned long addr, int offset) = io_serial_in;
static void (*serial_out)(unsigned long addr, int offset, int value) = io_serial_out;

/* Waits for room in the transmitter, but not forever: a line that never
 * drains costs a bounded number of polls per character. */
static int early_serial_putc(unsigned char ch)
{
	unsigned int timeout = 0xffff;

	while ((serial_in(early_serial_base, LSR) & XMTRDY) == 0 && --timeout)
		cpu_relax();
	serial_out(early_serial_base, TXR, ch);
	return timeout ? 0 : -1;
}

static void early_serial_write(struct console *con, const char *s, unsigned int n)
{
	while (n-- > 0 && *s) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc((unsigned char)*s);
		s++;
	}
}

/* 8 data bits, no parity, 1 stop bit, no interrupts, no FIFOs, DTR and
 * RTS up, and the baud-rate divisor. */
static void early_serial_hw_init(unsigned int divisor)
{
	unsigned int c;

	serial_out(early_serial_base, LCR, 0x3);
	serial_out(early_serial_base, IER, 0);
	serial_out(early_serial_base, FCR, 0);
	serial_out(early_serial_base, MCR, 0x3);

	c = serial_in(early_serial_base, LCR);
	serial_out(early_serial_base, LCR, c | DLAB);
	serial_out(early_serial_base, DLL, divisor & 0xff);
	serial_out(early_serial_base, DLH, (divisor >> 8) & 0xff);
	serial_out(early_serial_base, LCR, c & ~DLAB);
}

/* The UART clock divided by the baud rate.  Rates above the clock would
 * give 0, which the divisor latch cannot take: they get the fastest rate. */
static unsigned int early_serial_divisor(unsigned long long baud)
{
	unsigned long long divisor = 115200 / baud;

	return divisor ? (unsigned int)divisor : 1;
}

/* Reads "[,][0x<base>|[ttyS]<n>][,<baud>]": the port base, when the text
 * names one, into *base, and the divisor of the baud rate (9600 when
 * none or 0 is given). */
unsigned int early_serial_parse(char *s, unsigned long *base)
{
	unsigned long long baud = DEFAULT_BAUD;
	char *e;

	if (*s == ',')
		++s;

	if (*s) {
		if (!strncmp(s, "0x", 2)) {
			*base = simple_strtoul(s, &e, 16);
		} else {
			static const unsigned long bases[] = { 0x3f8, 0x2f8 };
			unsigned long port;

			if (!strncmp(s, "ttyS", 4))
				s += 4;
			port = simple_strtoul(s, &e, 10);
			if (port > 1 || s == e)
				port = 0;
			*base = bases[port];
		}
		s += strcspn(s, ",");
		if (*s == ',')
			s++;
	}

	if (*s) {
		baud = simple_strtoull(s, &e, 0);
		if (baud == 0 || s == e)
			baud = DEFAULT_BAUD;
	}

	return early_serial_divisor(baud);
}

static void __init early_serial_init(char *s)
{
	unsigned int divisor = early_serial_parse(s, &early_serial_base);

	serial_in = io_serial_in;
	serial_out = io_serial_out;
	early_serial_hw_init(divisor);
}

/* "pciserial,<bus>:<slot>.<func>[,<baud>|,nocfg]": a 16550-compatible
 * UART on a PCI card.  Anything unexpected leaves the serial state as it
 * was. */
static void __init early_pci_serial_init(char *s)
{
	unsigned long long baud = DEFAULT_BAUD;
	u8 bus, slot, func;
	u32 classcode, bar0;
	u16 cmdreg;
	char *e;

	if (*s == ',')
		++s;
	if (*s == 0)
		return;

	bus = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s != ':')
		return;
	++s;
	slot = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s != '.')
		return;
	++s;
	func = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s == ',')
		s++;

	cmdreg = (u16)read_pci_config(bus, slot, func, PCI_COMMAND);
	classcode = read_pci_config(bus, slot, func, PCI_CLASS_REVISION);
	bar0 = read_pci_config(bus, slot, func, PCI_BASE_ADDRESS_0);

	if (((classcode >> 16) != PCI_CLASS_COMMUNICATION_MODEM &&
	     (classcode >> 16) != PCI_CLASS_COMMUNICATION_SERIAL) ||
	    ((classcode >> 8) & 0xff) != PCI_PROGIF_16550)
		return;

	if (bar0 & 0x01) {
		early_serial_base = bar0 & 0xfffffffc;
		serial_in = io_serial_in;
		serial_out = io_serial_out;
		write_pci_config(bus, slot, func, PCI_COMMAND, cmdreg | PCI_COMMAND_IO);
	} else {
		/* Only 32-bit BARs are looked at. */
		void *regs = early_ioremap(bar0 & 0xfffffff0, EARLY_PCI_SERIAL_MAP_SIZE);

		if (!regs)
			return;
		early_serial_base = (unsigned long)regs;
		serial_in = mem32_serial_in;
		serial_out = mem32_serial_out;
		write_pci_config(bus, slot, func, PCI_COMMAND, cmdreg | PCI_COMMAND_MEMORY);
	}

	/* "nocfg": keep the line settings the firmware made. */
	if (!strcmp(s, "nocfg"))
		return;

	if (kstrtoull(s, 0, &baud) < 0 || baud == 0)
		baud = DEFAULT_BAUD;

	early_serial_hw_init(early_serial_divisor(baud));
}

struct console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CONSOLE_REPLAY,
	.index = -1,
};

/* The VGA text buffer: max_xpos cells per row, each a character with its
 * attribute in the high byte. */
static u16 *vga_base(void)
{
	return (u16 *)__va(0xb8000);
}

int max_xpos = 80;
int max_ypos = 25;
int current_ypos = 25; /* below the screen: the first character scrolls */
int current_xpos;

static void early_vga_write(struct console *con, const char *str, unsigned int n)
{
	u16 *vga = vga_base();
	char c;
	int i, k, j;

	while (n-- > 0 && (c = *str++) != '\0') {
		if (current_ypos >= max_ypos) {
			/* Scroll one line up and blank the last one. */
			for (k = 1, j = 0; k < max_ypos; k++, j++)
				for (i = 0; i < max_xpos; i++)
					writew(readw(vga + max_xpos * k + i), vga + max_xpos * j + i);
			for (i = 0; i < max_xpos; i++)
				writew(0x720, vga + max_xpos * j + i);
			current_ypos = max_ypos - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			writew((0x7 << 8) | (unsigned char)c,
			       vga + max_xpos * current_ypos + current_xpos++);
			if (current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

struct console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CONSOLE_REPLAY,
	.index = -1,
};

static void early_console_register(struct console *con, int keep_early)
{
	/* register_console gives it an index: it was used before. */
	if (con->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}

	early_console = con;
	if (keep_early)
		early_console->flags &= ~CONSOLE_BOOT;
	else
		early_console->flags |= CONSOLE_BOOT;
	register_console(early_console);
}

int __init setup_early_printk(char *buf)
{
	int keep;

	if (!buf)
		return 0;

	if (early_console)
		return 0;

	keep = (strstr(buf, "keep") != nullptr);

	while (*buf != '\0') {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			early_console_register(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			early_console_register(&early_serial_console, keep);
		}
		if (!strncmp(buf, "pciserial", 9)) {
			early_pci_serial_init(buf + 9);
			early_console_register(&early_serial_console, keep);
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && boot_params.screen_info.orig_video_isVGA == 1) {
			/* A screen without rows or columns cannot be written. */
			if (boot_params.screen_info.orig_video_cols &&
			    boot_params.screen_info.orig_video_lines) {
				max_xpos = boot_params.screen_info.orig_video_cols;
				max_ypos = boot_params.screen_info.orig_video_lines;
				current_ypos = boot_params.screen_info.orig_y;
				early_console_register(&early_vga_console, keep);
			}
		}
		/* The steps above may have consumed the value up to its end:
		 * never step past the terminator. */
		if (*buf)
			buf++;
	}
	return 0;
}
early_param("earlyprintk", setup_early_printk);

KOVRA_END_DECLS
