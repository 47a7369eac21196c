/* The early console: option parsing, the VGA text writer and the PCI
 * serial set-up (on a fake configuration space and register block). */
#include <gtest/gtest.h>
#include <string>
#include <kovra/console.h>
#include <kovra/cpumask.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/page.h>
#include <asm/setup.h>
#include "../../kernel/printk/internal.h"

namespace kovra {
extern unsigned long early_serial_base;
extern struct console early_serial_console, early_vga_console;
extern int max_xpos, max_ypos, current_xpos, current_ypos;
unsigned int early_serial_parse(char *s, unsigned long *base);
int setup_early_printk(char *buf);

extern u32 host_pci_config[64];
extern int host_pci_writes;
extern u8 host_pci_last_write_offset;
extern u32 host_pci_last_write_value;
extern u32 host_uart_regs[8];
extern bool host_ioremap_fail;
extern resource_size_t host_ioremap_phys;
extern unsigned long host_ioremap_size;

namespace {

std::string log_text_all()
{
	std::string s;
	u32 idx = log_first_idx;
	for (u64 seq = log_first_seq; seq < log_next_seq; seq++) {
		struct printk_log *m = log_from_idx(idx);
		s.append(log_text(m), m->text_len);
		s += '\n';
		idx = log_next(idx);
	}
	return s;
}

class EarlyPrintk : public ::testing::Test {
protected:
	alignas(8) u16 vga[80 * 25];

	void SetUp() override
	{
		log_first_seq = log_next_seq = 0;
		log_first_idx = log_next_idx = 0;
		syslog_seq = syslog_idx = 0;
		console_seq = console_idx = 0;
		set_cpu_online(0, true);
		kovra::memset(&cont, 0, sizeof(cont));
		console_drivers = nullptr;
		early_console = nullptr;
		selected_console = preferred_console = -1;
		kovra::memset(console_cmdline, 0, sizeof(console_cmdline));
		for (struct console *c : { &early_serial_console, &early_vga_console }) {
			c->index = -1;
			c->flags = CONSOLE_REPLAY;
		}
		kovra::memset(&boot_params, 0, sizeof(boot_params));
		kovra::memset(vga, 0, sizeof(vga));
		page_offset_base = (unsigned long)vga - 0xb8000;
		max_xpos = 80;
		max_ypos = 25;
		current_xpos = 0;
		current_ypos = 25;

		kovra::memset(host_pci_config, 0, sizeof(host_pci_config));
		host_pci_writes = 0;
		kovra::memset(host_uart_regs, 0, sizeof(host_uart_regs));
		host_uart_regs[5] = 0x20; /* transmitter always ready */
		host_ioremap_fail = false;
		host_ioremap_size = 0;
	}

	void TearDown() override
	{
		drop_consoles();
		page_offset_base = 0;
	}

	static void drop_consoles()
	{
		struct console *c, *next;
		for (c = console_drivers; c; c = next) {
			next = c->next;
			unregister_console(c);
		}
		early_console = nullptr;
	}

	std::string row(int y)
	{
		std::string s;
		for (int x = 0; x < max_xpos; x++)
			s += (char)(vga[y * max_xpos + x] & 0xff);
		return s.substr(0, s.find_last_not_of(std::string("\0 ", 2)) + 1);
	}

	void vga_mode(int cols, int lines, int y)
	{
		boot_params.screen_info.orig_video_isVGA = 1;
		boot_params.screen_info.orig_video_cols = cols;
		boot_params.screen_info.orig_video_lines = lines;
		boot_params.screen_info.orig_y = y;
	}

	/* A 16550-compatible serial function with its registers in memory. */
	void pci_uart(u32 classcode, u32 bar0)
	{
		host_pci_config[PCI_CMD] = 0x0400;
		host_pci_config[PCI_CLASS] = classcode;
		host_pci_config[PCI_BAR0] = bar0;
	}

	void reregister()
	{
		drop_consoles();
		early_serial_console.index = -1;
		host_pci_writes = 0;
		host_ioremap_size = 0;
	}

	static constexpr int PCI_CMD = 1, PCI_CLASS = 2, PCI_BAR0 = 4;
};

struct SerialCase {
	const char *text;
	unsigned long base;
	unsigned int divisor;
};

TEST_F(EarlyPrintk, SerialOptionValues)
{
	static const SerialCase cases[] = {
		{ ",ttyS1,115200", 0x2f8, 1 },	/* "serial,ttyS1,115200" */
		{ "0", 0x3f8, 12 },		/* "ttyS0": 9600 baud */
		{ ",0x3e8,19200", 0x3e8, 6 },	/* "serial,0x3e8,19200" */
		{ "1", 0x2f8, 12 },
		{ "7,38400", 0x3f8, 3 },	/* unknown ports are the first one */
		{ ",ttyS0,0", 0x3f8, 12 },	/* 0 baud: the default */
		{ ",ttyS0,fast", 0x3f8, 12 },
		{ ",ttyS0,0x4b0", 0x3f8, 96 },	/* any base */
		{ ",ttyS0,230400", 0x3f8, 1 },	/* faster than the clock */
		{ "", 0x1234, 12 },		/* nothing named: base kept */
		{ ",", 0x1234, 12 },
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.text);
		unsigned long base = 0x1234;
		EXPECT_EQ(early_serial_parse(buf, &base), c.divisor) << c.text;
		EXPECT_EQ(base, c.base) << c.text;
	}
}

TEST_F(EarlyPrintk, VgaNeedsVgaTextMode)
{
	char opt[] = "vga";
	setup_early_printk(opt);
	EXPECT_EQ(early_console, nullptr);
	EXPECT_EQ(console_drivers, nullptr);
}

TEST_F(EarlyPrintk, VgaConsoleReplaysAndScrolls)
{
	printk(KERN_INFO "before the console\n");
	vga_mode(80, 25, 23);
	char opt[] = "vga";
	setup_early_printk(opt);
	ASSERT_EQ(early_console, &early_vga_console);
	EXPECT_NE(early_vga_console.flags & CONSOLE_BOOT, 0);
	EXPECT_EQ(row(23), "[    0.000000] before the console");
	EXPECT_EQ(row(24), "[    0.000000] bootconsole [earlyvga0] enabled");
	EXPECT_EQ(vga[23 * 80] >> 8, 7) << "attribute 7";

	/* The next character scrolls everything up by one line. */
	early_vga_console.write(&early_vga_console, "ab\r\xe9", 4);
	EXPECT_EQ(row(22), "[    0.000000] before the console");
	EXPECT_EQ(row(23), "[    0.000000] bootconsole [earlyvga0] enabled");
	EXPECT_EQ(vga[24 * 80 + 0], 0x0761);
	EXPECT_EQ(vga[24 * 80 + 1], 0x0762);
	EXPECT_EQ(vga[24 * 80 + 2], 0x07e9) << "bytes above 0x7f keep the attribute";
	EXPECT_EQ(vga[24 * 80 + 3], 0x0720) << "the new line is blank";

	/* A full row wraps to the next one; the count and a NUL end it. */
	current_xpos = 78;
	current_ypos = 10;
	early_vga_console.write(&early_vga_console, "xyzw\0q", 6);
	EXPECT_EQ(vga[10 * 80 + 79], 0x0779);
	EXPECT_EQ(vga[11 * 80 + 0], 0x077a);
	EXPECT_EQ(vga[11 * 80 + 1], 0x0777);
	EXPECT_EQ(vga[11 * 80 + 2], 0);
}

TEST_F(EarlyPrintk, SecondRegistrationIsRefused)
{
	vga_mode(80, 25, 0);
	char opt[] = "vga,vga";
	setup_early_printk(opt);
	EXPECT_NE(log_text_all().find("ERROR: earlyprintk= earlyvga already used\n"), std::string::npos);
	EXPECT_EQ(console_drivers, &early_vga_console);
	EXPECT_EQ(early_vga_console.next, nullptr);

	/* Once an early console exists the option is ignored. */
	char again[] = "vga";
	log_first_seq = log_next_seq;
	log_first_idx = log_next_idx;
	setup_early_printk(again);
	EXPECT_EQ(log_text_all(), "");
}

TEST_F(EarlyPrintk, KeepMakesItAnOrdinaryConsole)
{
	vga_mode(80, 25, 0);
	char opt[] = "vga,keep";
	setup_early_printk(opt);
	ASSERT_EQ(early_console, &early_vga_console);
	EXPECT_EQ(early_vga_console.flags & CONSOLE_BOOT, 0);
	EXPECT_NE(log_text_all().find("console [earlyvga0] enabled"), std::string::npos);
}

TEST_F(EarlyPrintk, EmptyScreenIsNotUsed)
{
	vga_mode(0, 25, 0);
	char opt[] = "vga";
	setup_early_printk(opt);
	EXPECT_EQ(early_console, nullptr);
}

TEST_F(EarlyPrintk, PciSerialWithMemoryRegisters)
{
	pci_uart(0x07000210, 0xfebf1008);
	char opt[] = "pciserial,0:3.0,300";
	setup_early_printk(opt);

	EXPECT_EQ(host_ioremap_phys, 0xfebf1000u);
	EXPECT_EQ(host_ioremap_size, 32u) << "the line status register sits at offset 20";
	EXPECT_EQ(early_serial_base, (unsigned long)host_uart_regs);
	EXPECT_EQ(host_pci_config[PCI_CMD], 0x0402u) << "memory decoding on, the rest kept";
	EXPECT_EQ(host_uart_regs[3], 0x03u) << "8N1, divisor latch closed";
	EXPECT_EQ(host_uart_regs[4], 0x03u) << "DTR and RTS";
	EXPECT_EQ(host_uart_regs[2], 0x00u) << "FIFOs off";
	EXPECT_EQ(host_uart_regs[1], 0x01u) << "divisor 384: high byte";
	EXPECT_EQ(host_uart_regs[0], (u32)'\n') << "the last character written";
	ASSERT_EQ(early_console, &early_serial_console);
	EXPECT_NE(early_serial_console.flags & CONSOLE_BOOT, 0);
}

TEST_F(EarlyPrintk, PciSerialRefusalsLeaveTheSerialStateAlone)
{
	pci_uart(0x07000210, 0xfebf1000);
	char ok[] = "pciserial,00:03.0,115200";
	setup_early_printk(ok);
	ASSERT_EQ(early_serial_base, (unsigned long)host_uart_regs);

	/* Not a 16550: nothing is touched, and the console still registers. */
	reregister();
	early_serial_base = (unsigned long)host_uart_regs;
	host_pci_config[PCI_CLASS] = 0x07000110;
	char wrong_if[] = "pciserial,00:03.0";
	setup_early_printk(wrong_if);
	EXPECT_EQ(host_ioremap_size, 0u);
	EXPECT_EQ(host_pci_writes, 0);
	EXPECT_EQ(early_console, &early_serial_console);

	reregister();
	host_pci_config[PCI_CLASS] = 0x02000002;
	char network[] = "pciserial,00:03.0";
	setup_early_printk(network);
	EXPECT_EQ(host_pci_writes, 0);

	/* No mapping for the registers: refused cleanly. */
	reregister();
	host_pci_config[PCI_CLASS] = 0x07030200;
	host_ioremap_fail = true;
	char nomap[] = "pciserial,00:03.0";
	setup_early_printk(nomap);
	EXPECT_EQ(host_ioremap_size, 32u);
	EXPECT_EQ(host_pci_writes, 0);
	EXPECT_EQ(early_serial_base, (unsigned long)host_uart_regs);
	host_ioremap_fail = false;

	/* Bad syntax: the device is not even looked at. */
	for (const char *bad : { "pciserial,00-03.0", "pciserial,00:03:0", "pciserial" }) {
		reregister();
		char b[32];
		strcpy(b, bad);
		setup_early_printk(b);
		EXPECT_EQ(host_ioremap_size, 0u) << bad;
		EXPECT_EQ(host_pci_writes, 0) << bad;
	}
}

TEST_F(EarlyPrintk, PciSerialNocfgKeepsTheLineSettings)
{
	pci_uart(0x07000200, 0xfebf1000);
	host_uart_regs[3] = 0x1b;
	char opt[] = "pciserial,00:03.0,nocfg";
	setup_early_printk(opt);
	EXPECT_EQ(host_pci_writes, 1);
	EXPECT_EQ(host_pci_last_write_offset, 4);
	EXPECT_EQ(host_pci_last_write_value, 0x0402u);
	EXPECT_EQ(host_uart_regs[3], 0x1bu);
}

TEST_F(EarlyPrintk, ScanStopsAtTheEndOfTheValue)
{
	/* A value consumed up to its end must not run into what follows it
	 * in memory (here: the next option). */
	pci_uart(0x07000200, 0xfebf1000);
	char first[] = "pciserial,00:03.0";
	setup_early_printk(first);
	reregister();

	vga_mode(80, 25, 0);
	char opt[] = "pciserial\0vga";
	setup_early_printk(opt);
	EXPECT_EQ(early_console, &early_serial_console);
	EXPECT_EQ(early_vga_console.index, -1);
	EXPECT_EQ(console_drivers->next, nullptr);
}

} // namespace
} // namespace kovra
