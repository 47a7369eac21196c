/* The sysctl value handlers: what a write stores and consumes, what a read
 * shows, bounds, unit conversions, strings and bitmaps. */
#include <gtest/gtest.h>
#include <kovra/sysctl.h>
#include <kovra/errno.h>
#include <limits.h>
#include <string>
#include <string.h>

namespace kovra {
extern int sysctl_env_warnings;
}

using namespace kovra;

namespace {

struct io {
	int ret;
	size_t len;
	loff_t pos;
};

io do_write(proc_handler_t *h, struct ctl_table *t, const char *text, loff_t pos = 0)
{
	std::string buf(text);
	size_t len = buf.size();
	int ret = h(t, 1, (void __user *)buf.data(), &len, &pos);

	return { ret, len, pos };
}

std::string do_read(proc_handler_t *h, struct ctl_table *t, size_t size = 256, loff_t pos = 0)
{
	std::string buf(size, '\0');
	size_t len = size;
	int ret = h(t, 0, (void __user *)buf.data(), &len, &pos);

	if (ret)
		return "error " + std::to_string(ret);
	buf.resize(len);
	return buf;
}

struct int_case {
	const char *text;
	int ret;	/* 0 or -errno */
	size_t consumed;
	int stored;
};

TEST(SysctlHandlers, IntVectorWrites)
{
	const int_case cases[] = {
		{ "10 20", 0, 3, 10 },
		{ "0x10", 0, 4, 16 },
		{ "010", 0, 3, 8 },
		{ "  -7\n", 0, 5, -7 },
		{ "12abc", -EINVAL, 0, 5 },
		{ "", 0, 0, 5 },
		{ " \n", -EINVAL, 0, 5 },
		{ "-", -EINVAL, 0, 5 },
		{ "abc", -EINVAL, 0, 5 },
		{ "2147483647", 0, 10, INT_MAX },
		{ "-2147483648", 0, 11, INT_MIN },
		{ "2147483648", -EINVAL, 0, 5 },
		/* Too long to tell where it ends. */
		{ "000000000000000000001", -EINVAL, 0, 5 },
		/* Larger than any unsigned long: refused, not wrapped. */
		{ "18446744073709551617", -EINVAL, 0, 5 },
	};

	for (const auto &c : cases) {
		int v = 5;
		struct ctl_table t = { "x", &v, sizeof(int), 0644, nullptr, proc_dointvec };
		io r = do_write(proc_dointvec, &t, c.text);

		EXPECT_EQ(r.ret, c.ret) << "[" << c.text << "]";
		if (!c.ret) {
			EXPECT_EQ(r.len, c.consumed) << c.text;
			EXPECT_EQ(r.pos, (loff_t)c.consumed) << c.text;
		}
		EXPECT_EQ(v, c.stored) << c.text;
	}
}

TEST(SysctlHandlers, IntVectorStopsAtFirstBadElement)
{
	int v[3] = { 1, 2, 3 };
	struct ctl_table t = { "v", v, sizeof(v), 0644, nullptr, proc_dointvec };
	io r = do_write(proc_dointvec, &t, "7 x 9");

	EXPECT_EQ(r.ret, -EINVAL);
	EXPECT_EQ(v[0], 7);
	EXPECT_EQ(v[1], 2);
	EXPECT_EQ(v[2], 3);
	EXPECT_EQ(do_read(proc_dointvec, &t), "7\t2\t3\n");
}

TEST(SysctlHandlers, ReadsWholeOrCut)
{
	int v[4] = { 7, 4, -1, 7 };
	struct ctl_table t = { "printk", v, sizeof(v), 0644, nullptr, proc_dointvec };

	EXPECT_EQ(do_read(proc_dointvec, &t), "7\t4\t-1\t7\n");
	EXPECT_EQ(do_read(proc_dointvec, &t, 2), "7\t");
	/* Only a read at position 0 shows anything. */
	EXPECT_EQ(do_read(proc_dointvec, &t, 256, 2), "");
}

TEST(SysctlHandlers, MinMax)
{
	int v = 0, lo = 0, hi = 1;
	struct ctl_table t = { "b", &v, sizeof(int), 0644, nullptr, proc_dointvec_minmax, nullptr,
			       &lo, &hi };

	EXPECT_EQ(do_write(proc_dointvec_minmax, &t, "4294967296").ret, -EINVAL);
	EXPECT_EQ(do_write(proc_dointvec_minmax, &t, "2").ret, -EINVAL);
	EXPECT_EQ(do_write(proc_dointvec_minmax, &t, "-1").ret, -EINVAL);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(do_write(proc_dointvec_minmax, &t, "1").ret, 0);
	EXPECT_EQ(v, 1);
	/* A one-way switch. */
	lo = 1;
	EXPECT_EQ(do_write(proc_dointvec_minmax, &t, "0").ret, -EINVAL);
	EXPECT_EQ(v, 1);
}

TEST(SysctlHandlers, UnsignedInts)
{
	unsigned int v = 3;
	struct ctl_table t = { "u", &v, sizeof(v), 0644, nullptr, proc_douintvec };

	EXPECT_EQ(do_write(proc_douintvec, &t, "4294967295").ret, 0);
	EXPECT_EQ(do_read(proc_douintvec, &t), "4294967295\n");
	EXPECT_EQ(do_write(proc_douintvec, &t, "4294967296").ret, -EINVAL);
	EXPECT_EQ(do_write(proc_douintvec, &t, "-1").ret, -EINVAL);
	EXPECT_EQ(v, 4294967295U);
}

TEST(SysctlHandlers, TickUnits)
{
	int v = 0;
	struct ctl_table t = { "j", &v, sizeof(int), 0644, nullptr, nullptr };

	EXPECT_EQ(do_write(proc_dointvec_jiffies, &t, "5").ret, 0);
	EXPECT_EQ(v, 1250);
	v = 1251;
	EXPECT_EQ(do_read(proc_dointvec_jiffies, &t), "5\n");
	EXPECT_EQ(do_write(proc_dointvec_jiffies, &t, "8589935").ret, -EINVAL);

	EXPECT_EQ(do_write(proc_dointvec_userhz_jiffies, &t, "100").ret, 0);
	EXPECT_EQ(v, 250);
	EXPECT_EQ(do_read(proc_dointvec_userhz_jiffies, &t), "100\n");

	/* Milliseconds round up to whole ticks. */
	EXPECT_EQ(do_write(proc_dointvec_ms_jiffies, &t, "5").ret, 0);
	EXPECT_EQ(v, 2);
	EXPECT_EQ(do_read(proc_dointvec_ms_jiffies, &t), "8\n");
	EXPECT_EQ(do_write(proc_dointvec_ms_jiffies, &t, "-4").ret, -EINVAL);
	EXPECT_EQ(v, 2);
}

TEST(SysctlHandlers, UnsignedLongsRefuseOutOfRange)
{
	unsigned long v[2] = { 5, 6 }, lo = 2, hi = 100;
	struct ctl_table t = { "ul", v, sizeof(v), 0644, nullptr, proc_doulongvec_minmax, nullptr,
			       &lo, &hi };

	EXPECT_EQ(do_write(proc_doulongvec_minmax, &t, "50 60").ret, 0);
	EXPECT_EQ(do_read(proc_doulongvec_minmax, &t), "50\t60\n");
	/* A refused element ends the write and keeps its value. */
	EXPECT_EQ(do_write(proc_doulongvec_minmax, &t, "7 101").ret, -EINVAL);
	EXPECT_EQ(v[0], 7UL);
	EXPECT_EQ(v[1], 60UL);
	EXPECT_EQ(do_write(proc_doulongvec_minmax, &t, "-3").ret, -EINVAL);
	EXPECT_EQ(v[0], 7UL);

	unsigned long ms = 0;
	struct ctl_table m = { "ms", &ms, sizeof(ms), 0644, nullptr, nullptr };
	EXPECT_EQ(do_write(proc_doulongvec_ms_jiffies_minmax, &m, "1000").ret, 0);
	EXPECT_EQ(ms, 250UL);
	EXPECT_EQ(do_read(proc_doulongvec_ms_jiffies_minmax, &m), "1000\n");
}

TEST(SysctlHandlers, WritesAtAPosition)
{
	int v = 1;
	struct ctl_table t = { "p", &v, sizeof(int), 0644, nullptr, proc_dointvec };
	int saved = sysctl_writes_strict;

	sysctl_writes_strict = 1;
	io r = do_write(proc_dointvec, &t, "9", 3);
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 1U);
	EXPECT_EQ(r.pos, 4);
	EXPECT_EQ(v, 1);

	sysctl_writes_strict = -1;
	EXPECT_EQ(do_write(proc_dointvec, &t, "9", 3).ret, 0);
	EXPECT_EQ(v, 9);

	int before = sysctl_env_warnings;
	sysctl_writes_strict = 0;
	EXPECT_EQ(do_write(proc_dointvec, &t, "8", 3).ret, 0);
	EXPECT_EQ(v, 8);
	EXPECT_EQ(sysctl_env_warnings, before + 1);
	sysctl_writes_strict = saved;
}

TEST(SysctlHandlers, Strings)
{
	char s[8] = "abc";
	struct ctl_table t = { "s", s, sizeof(s), 0644, nullptr, proc_dostring };

	EXPECT_EQ(do_read(proc_dostring, &t), "abc\n");
	EXPECT_EQ(do_read(proc_dostring, &t, 2), "ab");
	/* Cut at the newline and at the buffer's size. */
	io r = do_write(proc_dostring, &t, "hello\nworld");
	EXPECT_EQ(r.ret, 0);
	EXPECT_STREQ(s, "hello");
	EXPECT_EQ(do_write(proc_dostring, &t, "0123456789").ret, 0);
	EXPECT_STREQ(s, "0123456");
	/* Strict: a write at a position continues the string. */
	EXPECT_EQ(do_write(proc_dostring, &t, "xy", 2).ret, 0);
	EXPECT_STREQ(s, "01xy");
	/* Beyond its end: nothing changes. */
	EXPECT_EQ(do_write(proc_dostring, &t, "zz", 6).ret, 0);
	EXPECT_STREQ(s, "01xy");
}

TEST(SysctlHandlers, Bitmaps)
{
	unsigned long bits[2] = {};
	unsigned long *p = bits;
	struct ctl_table t = { "bm", &p, 128, 0644, nullptr, proc_do_large_bitmap };

	io r = do_write(proc_do_large_bitmap, &t, "1-3,7");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 5U);
	EXPECT_EQ(do_read(proc_do_large_bitmap, &t), "1-3,7\n");

	const char *bad[] = { "5-2", "128", "-1", "3-128", "1,x" };
	for (const char *b : bad) {
		EXPECT_EQ(do_write(proc_do_large_bitmap, &t, b).ret, -EINVAL) << b;
		EXPECT_EQ(do_read(proc_do_large_bitmap, &t), "1-3,7\n") << b;
	}
	/* At a position, bits are added. */
	EXPECT_EQ(do_write(proc_do_large_bitmap, &t, "64-65\n", 5).ret, 0);
	EXPECT_EQ(do_read(proc_do_large_bitmap, &t), "1-3,7,64-65\n");
	EXPECT_EQ(do_write(proc_do_large_bitmap, &t, "127").ret, 0);
	EXPECT_EQ(do_read(proc_do_large_bitmap, &t), "127\n");
}

TEST(SysctlHandlers, NothingToDo)
{
	int v = 3;
	struct ctl_table none = { "n", nullptr, sizeof(int), 0644, nullptr, proc_dointvec };
	struct ctl_table zero = { "z", &v, 0, 0644, nullptr, proc_dointvec };

	io r = do_write(proc_dointvec, &none, "5");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 0U);
	r = do_write(proc_dointvec, &zero, "5");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 0U);
	EXPECT_EQ(v, 3);
}

} // namespace
