/* The serial core's line arithmetic and console texts, as UART drivers
 * and consoles use them. */
#include <gtest/gtest.h>
#include <kovra/serial_core.h>
#include <kovra/termios.h>
#include <string>

using namespace kovra;

namespace {

struct uart_port port_with(u32 flags, unsigned int uartclk = 1843200)
{
	struct uart_port p = {};

	p.flags = flags;
	p.uartclk = uartclk;
	return p;
}

struct ktermios speed(tcflag_t cflag, speed_t rate = 0)
{
	struct ktermios t = {};

	t.c_cflag = cflag;
	t.c_ispeed = t.c_ospeed = rate;
	return t;
}

struct baud_case {
	const char *name;
	u32 port_flags;
	tcflag_t cflag;
	speed_t rate;
	unsigned int min, max;
	unsigned int want;
};

const baud_case baud_cases[] = {
	{ "plain", 0, B9600, 0, 50, 115200, 9600 },
	{ "alias_hi", PORTF_SPD_HI, B38400, 0, 50, 115200, 57600 },
	{ "alias_vhi", PORTF_SPD_VHI, B38400, 0, 50, 115200, 115200 },
	{ "alias_shi", PORTF_SPD_SHI, B38400, 0, 50, 460800, 230400 },
	{ "alias_warp", PORTF_SPD_WARP, B38400, 0, 50, 460800, 460800 },
	/* The custom-divisor alias keeps 38400: the divisor does the work. */
	{ "alias_cust", PORTF_SPD_CUST, B38400, 0, 50, 115200, 38400 },
	{ "alias_only_38400", PORTF_SPD_VHI, B19200, 0, 50, 115200, 19200 },
	{ "hangup", 0, B0, 0, 50, 115200, 9600 },
	{ "exact", 0, BOTHER, 12345, 50, 115200, 12345 },
	/* Out of range: the termios is bent to max - 1 (min + 1), which
	 * encodes as the standard rate next to it, and what reads back in
	 * the second pass is taken. */
	{ "above", 0, B230400, 0, 9600, 115200, 115200 },
	{ "below", 0, B300, 0, 9600, 115200, 9600 },
	{ "above_odd", 0, B230400, 0, 1000, 100000, 99999 },
};

class SerialBaud : public ::testing::TestWithParam<baud_case> {};

TEST_P(SerialBaud, PicksRate)
{
	const baud_case &c = GetParam();
	struct uart_port p = port_with(c.port_flags);
	struct ktermios t = speed(c.cflag, c.rate);

	EXPECT_EQ(uart_get_baud_rate(&p, &t, nullptr, c.min, c.max), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialBaud, ::testing::ValuesIn(baud_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(SerialBaud, HangupLeavesSpeedFieldClear)
{
	struct uart_port p = port_with(0);
	struct ktermios t = speed(B0 | CS8);

	EXPECT_EQ(uart_get_baud_rate(&p, &t, nullptr, 50, 115200), 9600u);
	EXPECT_EQ(t.c_cflag & CBAUD, 0u);
	EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
}

TEST(SerialBaud, OutOfRangeFallsBackToOldSettings)
{
	struct uart_port p = port_with(0);
	struct ktermios t = speed(B230400 | CS8);
	struct ktermios old = speed(B19200 | CS8);

	EXPECT_EQ(uart_get_baud_rate(&p, &t, &old, 9600, 115200), 19200u);
	EXPECT_EQ(tty_termios_baud_rate(&t), 19200u);
}

TEST(SerialBaud, NothingFitsGivesZero)
{
	struct uart_port p = port_with(0);
	/* A range too narrow for the bent rate too: 999 is no rate in
	 * [1000, 1000]. */
	struct ktermios t = speed(B230400);

	EXPECT_EQ(uart_get_baud_rate(&p, &t, nullptr, 1000, 1000), 0u);
}

TEST(SerialDivisor, RoundsToNearest)
{
	struct uart_port p = port_with(0);

	EXPECT_EQ(uart_get_divisor(&p, 115200), 1u);
	EXPECT_EQ(uart_get_divisor(&p, 9600), 12u);
	EXPECT_EQ(uart_get_divisor(&p, 38400), 3u);
	/* 1843200 / 16 / 7000 = 16.46: nearest is 16. */
	EXPECT_EQ(uart_get_divisor(&p, 7000), 16u);
}

TEST(SerialDivisor, CustomDivisorOnlyFor38400)
{
	struct uart_port p = port_with(PORTF_SPD_CUST);

	p.custom_divisor = 77;
	EXPECT_EQ(uart_get_divisor(&p, 38400), 77u);
	EXPECT_EQ(uart_get_divisor(&p, 9600), 12u);
}

struct timeout_case {
	tcflag_t cflag;
	unsigned int fifosize, baud, want;
};

TEST(SerialTimeout, FullFifoPlusMargin)
{
	const timeout_case cases[] = {
		{ CS8, 16, 9600, 9 },			/* 250 * 10 * 16 / 9600 + 5 */
		{ CS8, 16, 115200, 5 },
		{ CS5, 1, 300, 10 },			/* 7 bits: 5 + 5 */
		{ CS7 | PARENB | CSTOPB, 64, 1200, 151 },	/* 11 bits: 146 + 5 */
	};

	for (const auto &c : cases) {
		struct uart_port p = port_with(0);

		p.fifosize = c.fifosize;
		uart_update_timeout(&p, c.cflag, c.baud);
		EXPECT_EQ(p.timeout, c.want) << c.cflag << " " << c.baud;
	}
}

struct earlycon_case {
	const char *text;
	int ret;
	unsigned char iotype;
	resource_size_t addr;
	const char *options;
};

TEST(SerialEarlycon, ParsesPrefixes)
{
	const earlycon_case cases[] = {
		{ "0x3f8,115200n8", 0, IOTYPE_MEM, 0x3f8, "115200n8" },
		{ "io,0x3f8", 0, IOTYPE_PORT, 0x3f8, nullptr },
		{ "io,0x2f8,9600", 0, IOTYPE_PORT, 0x2f8, "9600" },
		{ "mmio,0xfed00000", 0, IOTYPE_MEM, 0xfed00000, nullptr },
		{ "mmio16,0x1000,57600", 0, IOTYPE_MEM16, 0x1000, "57600" },
		{ "mmio32,0x1000", 0, IOTYPE_MEM32, 0x1000, nullptr },
		{ "mmio32be,0x1000", 0, IOTYPE_MEM32BE, 0x1000, nullptr },
		{ "mmio32native,0x1000", 0, IOTYPE_MEM32, 0x1000, nullptr },
		{ "ttyS0,115200", -EINVAL, 0xff, 0, nullptr },
		{ "", -EINVAL, 0xff, 0, nullptr },
	};

	for (const auto &c : cases) {
		char buf[64];
		unsigned char iotype = 0xff;
		resource_size_t addr = 0;
		char *options = (char *)"untouched";

		strncpy(buf, c.text, sizeof(buf));
		ASSERT_EQ(uart_parse_earlycon(buf, &iotype, &addr, &options), c.ret) << c.text;
		if (c.ret)
			continue;
		EXPECT_EQ(iotype, c.iotype) << c.text;
		EXPECT_EQ(addr, c.addr) << c.text;
		if (c.options)
			EXPECT_STREQ(options, c.options) << c.text;
		else
			EXPECT_EQ(options, nullptr) << c.text;
	}
}

TEST(SerialOptions, FieldsPresentOnlyOverwrite)
{
	int baud = 9600, parity = 'n', bits = 8, flow = 'n';

	uart_parse_options("115200e7r", &baud, &parity, &bits, &flow);
	EXPECT_EQ(baud, 115200);
	EXPECT_EQ(parity, 'e');
	EXPECT_EQ(bits, 7);
	EXPECT_EQ(flow, 'r');

	baud = 9600, parity = 'n', bits = 8, flow = 'n';
	uart_parse_options("57600", &baud, &parity, &bits, &flow);
	EXPECT_EQ(baud, 57600);
	EXPECT_EQ(parity, 'n');
	EXPECT_EQ(bits, 8);
	EXPECT_EQ(flow, 'n');
}

std::string written;

void collect(struct uart_port *, int ch)
{
	written += (char)ch;
}

TEST(SerialConsoleWrite, LineFeedGetsCarriageReturn)
{
	struct uart_port p = port_with(0);

	written.clear();
	uart_console_write(&p, "a\nb\n\n", 5, collect);
	EXPECT_EQ(written, "a\r\nb\r\n\r\n");
	/* The count bounds the text, not a terminator. */
	written.clear();
	uart_console_write(&p, "xy\n", 2, collect);
	EXPECT_EQ(written, "xy");
}

TEST(SerialMatch, SameHardware)
{
	struct uart_port a = {}, b = {};

	a.iotype = b.iotype = IOTYPE_PORT;
	a.iobase = b.iobase = 0x3f8;
	a.mapbase = 1;
	EXPECT_TRUE(uart_match_port(&a, &b));
	b.iobase = 0x2f8;
	EXPECT_FALSE(uart_match_port(&a, &b));

	a.iotype = b.iotype = IOTYPE_HUB6;
	b.iobase = 0x3f8;
	a.hub6 = 1;
	b.hub6 = 2;
	EXPECT_FALSE(uart_match_port(&a, &b));
	b.hub6 = 1;
	EXPECT_TRUE(uart_match_port(&a, &b));

	a.iotype = b.iotype = IOTYPE_MEM32;
	a.mapbase = b.mapbase = 0xfe000000;
	a.iobase = 1;
	EXPECT_TRUE(uart_match_port(&a, &b));

	/* Different access methods are different hardware. */
	b.iotype = IOTYPE_MEM;
	EXPECT_FALSE(uart_match_port(&a, &b));
}

} // namespace
