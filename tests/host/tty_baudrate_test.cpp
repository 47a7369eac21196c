/* Terminal speeds: decoding the codes of the control flags and encoding
 * the speed a driver runs at back into codes. */
#include <gtest/gtest.h>
#include <kovra/termios.h>

using namespace kovra;

namespace {

struct ktermios settings(tcflag_t cflag, speed_t ispeed = 0, speed_t ospeed = 0)
{
	struct ktermios t = {};

	t.c_cflag = cflag;
	t.c_ispeed = ispeed;
	t.c_ospeed = ospeed;
	return t;
}

struct decode_case {
	tcflag_t cflag;
	speed_t ispeed, ospeed;
	speed_t want_out, want_in;
	tcflag_t want_cflag;
};

const decode_case decode_cases[] = {
	{ B38400 | CS8, 0, 0, 38400, 38400, B38400 | CS8 },
	{ B0, 0, 0, 0, 0, B0 },
	{ B115200, 0, 0, 115200, 115200, B115200 },
	{ B4000000, 0, 0, 4000000, 4000000, B4000000 },
	{ BOTHER, 12345, 12345, 12345, 12345, BOTHER },
	/* An input code of its own. */
	{ B115200 | (B9600 << IBSHIFT), 0, 0, 115200, 9600, B115200 | (B9600 << IBSHIFT) },
	{ B9600 | ((tcflag_t)BOTHER << IBSHIFT), 777, 0, 9600, 777,
	  B9600 | ((tcflag_t)BOTHER << IBSHIFT) },
	/* CBAUDEX with low bits 0 is BOTHER: the speed fields count. */
	{ CBAUDEX | CS7, 0, 5, 5, 5, CBAUDEX | CS7 },
	{ B50 | ((tcflag_t)CBAUDEX << IBSHIFT), 0, 0, 50, 0,
	  B50 | ((tcflag_t)CBAUDEX << IBSHIFT) },
};

TEST(TtyBaudrate, DecodesCodes)
{
	for (const auto &c : decode_cases) {
		SCOPED_TRACE(c.cflag);
		struct ktermios t = settings(c.cflag, c.ispeed, c.ospeed);

		EXPECT_EQ(tty_termios_input_baud_rate(&t), c.want_in);
		EXPECT_EQ(tty_termios_baud_rate(&t), c.want_out);
		EXPECT_EQ(t.c_cflag, c.want_cflag);
	}
}

struct encode_case {
	tcflag_t cflag;		/* before */
	speed_t ibaud, obaud;
	tcflag_t want_cflag;
	speed_t want_ispeed, want_ospeed;
};

const encode_case encode_cases[] = {
	{ B9600 | CS8, 115200, 115200, B115200 | CS8, 115200, 115200 },
	{ B9600, 1000000, 1000000, B1000000, 1000000, 1000000 },
	{ B9600, 12345, 12345, BOTHER, 12345, 12345 },
	/* Within 2 percent of a table speed. */
	{ B9600, 114000, 114000, B115200, 114000, 114000 },
	/* A requested exact output speed must match exactly; the input,
	 * without a code of its own, keeps the tolerance. */
	{ BOTHER, 114000, 114000, BOTHER | (B115200 << IBSHIFT), 114000, 114000 },
	{ BOTHER | ((tcflag_t)BOTHER << IBSHIFT), 114000, 114000,
	  BOTHER | ((tcflag_t)BOTHER << IBSHIFT), 114000, 114000 },
	/* Different input speed, no input code before: it gets one. */
	{ B38400, 9600, 115200, B115200 | (B9600 << IBSHIFT), 9600, 115200 },
	/* An input code already present is not cleared: the new one is ORed. */
	{ B38400 | (B300 << IBSHIFT), 9600, 9600,
	  B9600 | ((B300 | B9600) << IBSHIFT), 9600, 9600 },
	/* Hang-up speed: input follows. */
	{ B9600, 9600, 0, B0, 0, 0 },
	/* No table speed for the input: BOTHER in the input field. */
	{ B9600, 12345, 9600, B9600 | ((tcflag_t)BOTHER << IBSHIFT), 12345, 9600 },
};

TEST(TtyBaudrate, EncodesSpeeds)
{
	for (const auto &c : encode_cases) {
		SCOPED_TRACE(c.obaud);
		struct ktermios t = settings(c.cflag);

		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		EXPECT_EQ(t.c_cflag, c.want_cflag);
		EXPECT_EQ(t.c_ispeed, c.want_ispeed);
		EXPECT_EQ(t.c_ospeed, c.want_ospeed);
	}
}

TEST(TtyBaudrate, EncodedSpeedsDecodeBack)
{
	static const speed_t speeds[] = { 50, 300, 9600, 38400, 57600, 115200, 921600,
					  4000000, 31250, 250000 };

	for (speed_t s : speeds) {
		struct ktermios t = settings(CS8 | CREAD);

		tty_termios_encode_baud_rate(&t, s, s);
		EXPECT_EQ(tty_termios_baud_rate(&t), s);
		EXPECT_EQ(tty_termios_input_baud_rate(&t), s);
		EXPECT_EQ(t.c_cflag & ~(CBAUD | CIBAUD), (tcflag_t)(CS8 | CREAD));
	}
}

TEST(TtyBaudrate, HardwareChangeAndCopy)
{
	struct ktermios a = settings(B9600 | CS8 | CLOCAL, 9600, 9600);
	struct ktermios b = a;

	b.c_cflag ^= HUPCL | CREAD | CLOCAL;
	EXPECT_EQ(tty_termios_hw_change(&a, &b), 0);
	b.c_cflag ^= PARENB;
	EXPECT_EQ(tty_termios_hw_change(&a, &b), 1);
	b = a;
	b.c_ospeed = 19200;
	EXPECT_EQ(tty_termios_hw_change(&a, &b), 1);

	/* Only the soft bits of the new settings survive. */
	struct ktermios n = settings(B115200 | CS7 | PARENB | HUPCL, 115200, 115200);

	tty_termios_copy_hw(&n, &a);
	EXPECT_EQ(n.c_cflag, (tcflag_t)(B9600 | CS8 | HUPCL));
	EXPECT_EQ(n.c_ispeed, 9600u);
	EXPECT_EQ(n.c_ospeed, 9600u);
}

} // namespace
