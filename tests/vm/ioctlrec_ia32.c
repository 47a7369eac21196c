/* The 32-bit ioctl translators, run by t_compat_ioctl (not a test of its
 * own) with /dev/ioctlrec on descriptor 3: that device keeps the native
 * command and record each call gave it (a read returns them) and answers
 * "get" commands with values some of which need more than 32 bits.  Each
 * failed check prints a line; the exit status is the number of
 * failures. */
#define IA32_PROG "t_compat_ioctl"
#include "ia32.h"

#define NR_read		3
#define NR_ioctl	54

#define EINVAL		22
#define ENOTTY		25
#define DEV		3

typedef unsigned short u16;
typedef unsigned char u8;

/* What the device kept of its last call. */
struct last {
	u32 cmd;
	u32 len;
	u64 arg;
	u8 rec[400];
};

static struct last last;
static u8 buf[512];

static long ioctl(long cmd, long arg)
{
	return sys(NR_ioctl, DEV, cmd, arg, 0);
}

static void fetch(void)
{
	last.cmd = 0;
	sys(NR_read, DEV, (long)&last, sizeof(last), 0);
}

static u64 rec64(int off)
{
	u64 v = 0;

	for (int i = 7; i >= 0; i--)
		v = v << 8 | last.rec[off + i];
	return v;
}

static u32 rec32(int off)
{
	return (u32)last.rec[off] | (u32)last.rec[off + 1] << 8 | (u32)last.rec[off + 2] << 16 |
	       (u32)last.rec[off + 3] << 24;
}

static u32 buf32(int off)
{
	return (u32)buf[off] | (u32)buf[off + 1] << 8 | (u32)buf[off + 2] << 16 |
	       (u32)buf[off + 3] << 24;
}

static void put32(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

static void clear(void)
{
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = 0xee;
}

int main(void)
{
	long r;

	/* PPPIOCGIDLE32: two 8-byte times become two 32-bit ones. */
	clear();
	r = ioctl(0x8008743f, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x8010743f, "PPPIOCGIDLE32 runs PPPIOCGIDLE", r ? r : last.cmd);
	check(buf32(0) == 5 && buf32(4) == 7 && buf[8] == 0xee, "the idle times narrowed",
	      buf32(0));

	/* PPPIOCSCOMPRESS32: the pointer widened, length and transmit kept. */
	clear();
	put32(buf, 0x1000);
	put32(buf + 4, 9);
	put32(buf + 8, 1);
	r = ioctl(0x400c744d, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x4010744d && rec64(0) == 0x1000 && rec32(8) == 9 &&
		      rec32(12) == 1,
	      "PPPIOCSCOMPRESS32 gives the 16-byte record", r ? r : (long)rec64(0));

	/* PPPIOCSPASS32: len, then the filter pointer widened at 8. */
	clear();
	buf[0] = 4;
	buf[1] = 0;
	put32(buf + 4, 0x2000);
	r = ioctl(0x40087447, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x40107447 && last.rec[0] == 4 && rec64(8) == 0x2000,
	      "PPPIOCSPASS32 gives the native filter program", r ? r : (long)rec64(8));

	/* MTIOCGET32: seven fields narrowed. */
	clear();
	r = ioctl(0x801c6d02, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x80306d02, "MTIOCGET32 runs MTIOCGET", r);
	for (int i = 0; i < 7; i++)
		check(buf32(4 * i) == (u32)(i + 1), "MTIOCGET32 field", i);
	check(buf[28] == 0xee, "MTIOCGET32 writes 28 bytes", buf[28]);

	/* MTIOCPOS32 and the RTC reads: 8 bytes narrowed to 4. */
	static const u32 narrowed[][2] = {
		{ 0x80046d03, 0x80086d03 },
		{ 0x8004700b, 0x8008700b },
		{ 0x8004700d, 0x8008700d },
	};
	for (int i = 0; i < 3; i++) {
		clear();
		r = ioctl(narrowed[i][0], (long)buf);
		fetch();
		check(r == 0 && last.cmd == narrowed[i][1] && buf32(0) == 9 && buf[4] == 0xee,
		      "an 8-byte answer narrowed to 4", (long)narrowed[i][0]);
	}

	/* RTC sets: the value passes unchanged. */
	r = ioctl(0x4004700c, 64);
	fetch();
	check(r == 0 && last.cmd == 0x4008700c && last.arg == 64, "RTC_IRQP_SET32 passes its value",
	      (long)last.arg);

	/* TIOCGSERIAL: 44 bytes as they are, iomem_base beyond 32 bits as
	 * 0xffffffff. */
	clear();
	r = ioctl(0x541e, (long)buf);
	fetch();
	check(r == 0 && buf[0] == 1 && buf[43] == 44, "TIOCGSERIAL copies the first 44 bytes", r);
	check(buf32(44) == 0xffffffffu && buf[48] == 3 && buf32(52) == 0x44,
	      "TIOCGSERIAL narrows iomem_base and keeps the rest", (long)buf32(44));
	check(buf32(56) == 0xeeeeeeeeu, "TIOCGSERIAL leaves the reserved word", (long)buf32(56));

	/* TIOCSSERIAL: iomem_base widened, the I/O-map base zero. */
	clear();
	for (int i = 0; i < 44; i++)
		buf[i] = (u8)(100 + i);
	put32(buf + 44, 0xabcd0000u);
	buf[48] = 2;
	buf[49] = 0;
	put32(buf + 52, 0x55);
	r = ioctl(0x541f, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x541f && last.rec[0] == 100 && last.rec[43] == 143 &&
		      rec64(48) == 0xabcd0000u && last.rec[56] == 2 && rec32(60) == 0x55 &&
		      rec64(64) == 0,
	      "TIOCSSERIAL gives the 72-byte native record", r ? r : (long)rec64(48));

	/* I2C. */
	clear();
	r = ioctl(0x0705, (long)buf);
	check(r == 0 && buf32(0) == 0x23456789u && buf[4] == 0xee, "I2C_FUNCS stores 32 bits",
	      (long)buf32(0));
	{
		static u8 msgs[43 * 12];
		u8 data[2] = { 1, 2 };

		for (int i = 0; i < 43; i++) {
			msgs[12 * i] = 0x50;	/* addr */
			msgs[12 * i + 2] = 1;	/* flags */
			msgs[12 * i + 4] = 2;	/* len */
			put32(msgs + 12 * i + 8, (u32)data);
		}
		put32(buf, (u32)msgs);
		put32(buf + 4, 43);
		r = ioctl(0x0707, (long)buf);
		check(r == -EINVAL, "I2C_RDWR with 43 messages", r);
		put32(buf + 4, 42);
		r = ioctl(0x0707, (long)buf);
		fetch();
		check(r == 0 && last.cmd == 0x0707 && rec32(8) == 42 && last.rec[16] == 0x50 &&
			      last.rec[18] == 1 && last.rec[20] == 2 && rec64(24) == (u32)data,
		      "I2C_RDWR with 42 messages gives native messages", r ? r : (long)rec32(8));
	}
	clear();
	buf[0] = 1;
	buf[1] = 0x33;
	put32(buf + 4, 5);
	put32(buf + 8, 0x3000);
	r = ioctl(0x0720, (long)buf);
	fetch();
	check(r == 0 && last.rec[0] == 1 && last.rec[1] == 0x33 && rec32(4) == 5 &&
		      rec64(8) == 0x3000,
	      "I2C_SMBUS gives the 16-byte native request", r ? r : (long)rec64(8));

	/* DVB video. */
	clear();
	r = ioctl(0x80206f1c, (long)buf);
	check(r == 0 && buf32(0) == 3 && buf32(4) == 0x11 && buf32(8) == 1 && buf32(16) == 3 &&
		      buf[20] == 0xee,
	      "VIDEO_GET_EVENT gives the 20-byte event", r ? r : (long)buf32(4));
	clear();
	put32(buf, 0x4000);
	put32(buf + 4, 77);
	r = ioctl(0x40106f1e, (long)buf);
	fetch();
	check(r == 0 && rec64(0) == 0x4000 && rec32(8) == 77, "VIDEO_STILLPICTURE widens iFrame",
	      r ? r : (long)rec64(0));
	clear();
	put32(buf, 16);
	put32(buf + 4, 0x5000);
	r = ioctl(0x40106f33, (long)buf);
	fetch();
	check(r == 0 && rec32(0) == 16 && rec64(8) == 0x5000,
	      "VIDEO_SET_SPU_PALETTE widens the palette pointer", r ? r : (long)rec64(8));

	/* SG_GET_REQUEST_TABLE: 16 records of 20 bytes, usr_ptr narrowed. */
	clear();
	r = ioctl(0x2286, (long)buf);
	check(r == 0 && buf[0] == 1 && buf32(8) == 0 && buf32(20 + 8) == 1 &&
		      buf32(15 * 20 + 8) == 15 && buf[320] == 0xee,
	      "SG_GET_REQUEST_TABLE gives 20-byte records", r ? r : (long)buf32(28));

	/* A command of the table passes with its pointer; an integer command
	 * with its value; an unknown one is refused. */
	r = ioctl(0x5413, (long)buf);
	fetch();
	check(r == 0 && last.cmd == 0x5413 && last.arg == (u32)buf, "a table command passes as is",
	      (long)last.arg);
	r = ioctl(0x5425, 3);
	fetch();
	check(r == 0 && last.cmd == 0x5425 && last.arg == 3, "TCSBRKP passes its value",
	      (long)last.arg);
	r = ioctl(0x7f02, 0);
	check(r == -ENOTTY, "an unknown command gives ENOTTY", r);
	return failures;
}
