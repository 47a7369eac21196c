/* The formatted output engine: directives, flags, truncation, results,
 * the binary record and the allocating front ends. */
#include <gtest/gtest.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace kovra {
extern int host_warn_count;
}

namespace k = kovra;

/* Same layout as the env shim's fixture clock. */
struct clk {
	const char *name;
	unsigned long rate;
	unsigned long step;
};

/* Hides a format from the compiler's format checking. */
static noinline const char *rt(const char *s)
{
	return s;
}

static std::string kfmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = k::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, strlen(buf)) << fmt;
	return buf;
}

/* The examples that pin the engine's own rules. */
TEST(Vsprintf, DirectiveTable)
{
	EXPECT_EQ("  -42", kfmt("%5d", -42));
	EXPECT_EQ("-42  |", kfmt("%-5d|", -42));
	EXPECT_EQ("-0042", kfmt("%05d", -42));
	EXPECT_EQ("+5", kfmt("%+d", 5));
	EXPECT_EQ(" 5", kfmt("% d", 5));
	EXPECT_EQ("0xff", kfmt("%#x", 255));
	EXPECT_EQ("0XFF", kfmt("%#X", 255));
	EXPECT_EQ("010", kfmt("%#o", 8));
	EXPECT_EQ("0", kfmt("%#o", 0));
	EXPECT_EQ("0x0", kfmt("%#x", 0));
	EXPECT_EQ("0x000001", kfmt("%#08x", 1));
	EXPECT_EQ("007", kfmt("%.3d", 7));
	EXPECT_EQ("100", kfmt("%2d", 100));
	EXPECT_EQ("-56", kfmt("%hhd", 200));
	EXPECT_EQ("200", kfmt("%hhu", 200));
	EXPECT_EQ("4464", kfmt("%hu", 70000));
	EXPECT_EQ("4464", kfmt("%hd", 70000));
	EXPECT_EQ("-1", kfmt("%hd", 65535));
	static const char *volatile null_string;
	EXPECT_EQ("(null)", kfmt("%s", null_string));
	EXPECT_EQ("lo", kfmt("%.2s", "long string"));
	EXPECT_EQ("   ab", kfmt("%5s", "ab"));
	EXPECT_EQ("ab   |", kfmt("%-5s|", "ab"));
	EXPECT_EQ("7   |", kfmt("%*d|", -4, 7));
	EXPECT_EQ("   7", kfmt("%*d", 4, 7));
	EXPECT_EQ("007", kfmt("%.*d", 3, 7));
	EXPECT_EQ("7", kfmt("%.*d", -3, 7));	/* a negative star precision is 0 */
	EXPECT_EQ("  007", kfmt("%*.*d", 5, 3, 7));
	EXPECT_EQ("00000007", kfmt(rt("%08.3d"), 7));	/* zero-pad still fills the width */
	EXPECT_EQ("-9223372036854775808", kfmt("%lld", LLONG_MIN));
	EXPECT_EQ("-2147483648", kfmt("%d", INT_MIN));
	EXPECT_EQ("18446744073709551615", kfmt("%llu", ULLONG_MAX));
	EXPECT_EQ("ffffffffffffffff", kfmt("%lx", ~0UL));
	EXPECT_EQ("1777777777777777777777", kfmt("%llo", ~0ULL));
	EXPECT_EQ("-1", kfmt("%zd", (ssize_t)-1));
	EXPECT_EQ("18446744073709551615", kfmt("%zu", (size_t)-1));
	EXPECT_EQ("-5", kfmt("%td", (ptrdiff_t)-5));
	EXPECT_EQ("4294967295", kfmt("%u", -1));
	EXPECT_EQ("-1", kfmt("%i", -1));
	EXPECT_EQ("%", kfmt("%%"));
	EXPECT_EQ("a%b", kfmt("a%%b"));
	EXPECT_EQ("  x", kfmt("%3c", 'x'));
	EXPECT_EQ("x  |", kfmt("%-3c|", 'x'));
	EXPECT_EQ("\xe9", kfmt("%c", 0xe9));
	EXPECT_EQ("12345678901234567890", kfmt("%llu", 12345678901234567890ULL));
	EXPECT_EQ("100000000", kfmt("%u", 100000000));
	EXPECT_EQ("10000000000000000", kfmt("%llu", 10000000000000000ULL));
	EXPECT_EQ("99999999", kfmt("%u", 99999999));
	EXPECT_EQ("0", kfmt("%d", 0));
	EXPECT_EQ("    ", kfmt("%4s", ""));
	EXPECT_EQ("", kfmt("%.0s", "abc"));
	EXPECT_EQ("tail", kfmt("tail"));
}

/* Decimal output against the host's own printf, over a sweep of values that
 * crosses every pair and the 10^8 boundaries. */
TEST(Vsprintf, DecimalMatchesHostForManyValues)
{
	std::vector<unsigned long long> vals;
	for (unsigned long long p = 1; p && p < 10000000000000000000ULL; p *= 10) {
		for (long long d = -2; d <= 2; d++)
			vals.push_back(p + d);
		vals.push_back(p * 7 + p / 3);
	}
	vals.push_back(ULLONG_MAX);
	vals.push_back(LLONG_MAX);
	vals.push_back(43698);
	vals.push_back(43699);
	for (unsigned long long v : vals) {
		char want[64];
		snprintf(want, sizeof(want), "%llu %lld", v, (long long)v);
		EXPECT_EQ(want, kfmt("%llu %lld", v, (long long)v));
	}
	for (unsigned v = 0; v < 200000; v += 7) {
		char want[32];
		snprintf(want, sizeof(want), "%u", v);
		ASSERT_EQ(want, kfmt("%u", v));
	}
}

/* Flag, width and precision combinations where the engine's rules agree
 * with the host C library's: no precision together with zero-pad, and no
 * "#" on a zero value or together with a precision. */
template <typename T>
static void cross_check(const char *len_mod, const char *conv, const std::vector<T> &values)
{
	const char *flags[] = { "", "-", "+", " ", "0", "#", "-+", "+0", "- ", "#0", "-#", " 0", "+ " };
	const char *widths[] = { "", "1", "6", "25" };
	const char *precs[] = { "", ".0", ".1", ".5", ".22" };
	for (const char *f : flags)
		for (const char *w : widths)
			for (const char *p : precs) {
				bool zero = strchr(f, '0') != nullptr, alt = strchr(f, '#') != nullptr;
				if (*p && (zero || alt))
					continue;
				std::string fmt = std::string("[%") + f + w + p + len_mod + conv + "]";
				for (T v : values) {
					if (alt && v == 0)
						continue;
					if (!strcmp(p, ".0") && v == 0)
						continue;	/* the C library prints nothing */
					char want[128], got[128];
					snprintf(want, sizeof(want), fmt.c_str(), v);
					k::snprintf(got, sizeof(got), fmt.c_str(), v);
					ASSERT_STREQ(want, got) << fmt << " of " << (long long)v;
				}
			}
}

TEST(Vsprintf, IntegerDirectivesMatchHost)
{
	/* no value that truncates to 0 under h or hh except 0 itself */
	std::vector<int> ints = { 0, 1, -1, 42, -42, 255, 4097, INT_MAX, INT_MIN + 1, 123456789 };
	std::vector<unsigned> uints = { 0, 1, 42, 255, 0xdeadbeef, UINT_MAX };
	std::vector<long> longs = { 0, -1, 1L << 40, LONG_MIN, LONG_MAX };
	std::vector<unsigned long long> ulls = { 0, 8, 0x123456789abcdefULL, ULLONG_MAX };
	for (const char *c : { "d", "i" }) {
		cross_check<int>("", c, ints);
		cross_check<int>("h", c, ints);
		cross_check<int>("hh", c, ints);
		cross_check<long>("l", c, longs);
		cross_check<long>("z", c, longs);
	}
	for (const char *c : { "u", "x", "X", "o" }) {
		cross_check<unsigned>("", c, uints);
		cross_check<unsigned>("h", c, uints);
		cross_check<unsigned>("hh", c, uints);
		cross_check<unsigned long long>("ll", c, ulls);
	}
}

TEST(Vsprintf, StringAndCharDirectivesMatchHost)
{
	const char *strs[] = { "", "a", "hello", "a somewhat longer string" };
	const char *fmts[] = { "[%s]", "[%10s]", "[%-10s]", "[%.3s]", "[%8.2s]", "[%-8.2s]", "[%.0s]", "[%1s]" };
	for (const char *f : fmts)
		for (const char *s : strs) {
			char want[64], got[64];
			snprintf(want, sizeof(want), f, s);
			k::snprintf(got, sizeof(got), f, s);
			EXPECT_STREQ(want, got) << f << " of " << s;
		}
	for (const char *f : { "[%c]", "[%5c]", "[%-5c]", "[%1c]" }) {
		char want[16], got[16];
		snprintf(want, sizeof(want), f, 'q');
		k::snprintf(got, sizeof(got), f, 'q');
		EXPECT_STREQ(want, got) << f;
	}
}

TEST(Vsprintf, TruncationAndResults)
{
	char buf[8];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(10, k::snprintf(buf, 4, "%s", "0123456789"));
	EXPECT_EQ(0, memcmp(buf, "012\0####", 8));
	EXPECT_EQ(3, k::scnprintf(buf, 4, "%s", "0123456789"));
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(10, k::snprintf(buf, 0, "%s", "0123456789"));
	EXPECT_EQ('#', buf[0]);
	EXPECT_EQ(0, k::scnprintf(buf, 0, "%s", "0123456789"));
	EXPECT_EQ(10, k::snprintf(nullptr, 0, "%d", 1234567890));
	EXPECT_EQ(3, k::scnprintf(buf, sizeof(buf), "abc"));
	EXPECT_EQ(7, k::scnprintf(buf, sizeof(buf), "abcdefgh"));
	EXPECT_EQ(1, k::snprintf(buf, 1, "x"));
	EXPECT_EQ(0, buf[0]);
	EXPECT_EQ(6, k::sprintf(buf, "%d-%s", 42, "abc"));
	EXPECT_STREQ("42-abc", buf);
}

/* Every size must give a prefix of the full output, terminated, with
 * nothing written past the size. */
TEST(Vsprintf, EverySizeGivesAPrefix)
{
	const char *fmt = "%5s|%-6d|%#x|%c|%08.3u|%%|%.2s";
	char full[128];
	int n = k::snprintf(full, sizeof(full), fmt, "ab", -12, 0xbeef, 'z', 9u, "xyz");
	ASSERT_EQ((size_t)n, strlen(full));
	for (int size = 0; size <= n + 2; size++) {
		char buf[128];
		memset(buf, '#', sizeof(buf));
		EXPECT_EQ(n, k::snprintf(buf, size, fmt, "ab", -12, 0xbeef, 'z', 9u, "xyz"));
		if (size) {
			int kept = size - 1 < n ? size - 1 : n;
			EXPECT_EQ(0, memcmp(buf, full, kept)) << size;
			EXPECT_EQ(0, buf[kept]) << size;
		}
		for (int i = size; i < (int)sizeof(buf); i++)
			ASSERT_EQ('#', buf[i]) << "size " << size;
	}
}

/* Right-justified strings that do not fit keep their leading blanks and the
 * front of the text. */
TEST(Vsprintf, WidenedStringTruncates)
{
	char buf[6];
	EXPECT_EQ(8, k::snprintf(buf, sizeof(buf), "%8s", "abc"));
	EXPECT_STREQ("     ", buf);
	char b2[8];
	EXPECT_EQ(8, k::snprintf(b2, sizeof(b2), "%8s", "abc"));
	EXPECT_STREQ("     ab", b2);
	EXPECT_EQ(9, k::snprintf(b2, sizeof(b2), "x%8s", "abc"));
	EXPECT_STREQ("x     a", b2);
}

TEST(Vsprintf, UnsupportedDirectivesStopWithOneWarning)
{
	char buf[32];
	int before = k::host_warn_count;
	EXPECT_EQ(4, k::snprintf(buf, sizeof(buf), rt("abc %n def"), (int *)nullptr));
	EXPECT_STREQ("abc ", buf);
	EXPECT_EQ(2, k::snprintf(buf, sizeof(buf), rt("x %q %d"), 5));
	EXPECT_STREQ("x ", buf);
	EXPECT_EQ(2, k::snprintf(buf, sizeof(buf), rt("x %")));
	EXPECT_EQ(before + 1, k::host_warn_count);
}

TEST(Vsprintf, OversizedBufferIsRefused)
{
	char buf[8] = "keep";
	int before = k::host_warn_count;
	EXPECT_EQ(0, k::snprintf(buf, (size_t)INT_MAX + 1, "%d", 5));
	EXPECT_STREQ("keep", buf);
	EXPECT_EQ(0, k::snprintf(buf, (size_t)-1, "%d", 5));
	EXPECT_EQ(before + 1, k::host_warn_count);
	EXPECT_EQ(0, k::scnprintf(buf, (size_t)-1, "%d", 5));
}

TEST(Vsprintf, StarArgumentsAreClamped)
{
	int before = k::host_warn_count;
	EXPECT_EQ(8388607, k::snprintf(nullptr, 0, "%*d", 1 << 24, 1));
	EXPECT_EQ(8388607, k::snprintf(nullptr, 0, "%*d", -(1 << 24), 1));
	EXPECT_EQ(32767, k::snprintf(nullptr, 0, "%.*d", 40000, 1));
	EXPECT_EQ(1, k::snprintf(nullptr, 0, "%.*d", -40000, 1));
	EXPECT_EQ(before + 2, k::host_warn_count);
}

TEST(Vsprintf, NumToStr)
{
	char buf[24];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(1, k::num_to_str(buf, sizeof(buf), 0));
	EXPECT_EQ('0', buf[0]);
	EXPECT_EQ('#', buf[1]);
	EXPECT_EQ(0, k::num_to_str(buf, 4, 12345));
	EXPECT_EQ(5, k::num_to_str(buf, 5, 12345));
	EXPECT_EQ(0, memcmp(buf, "12345", 5));
	EXPECT_EQ(20, k::num_to_str(buf, 20, ULLONG_MAX));
	EXPECT_EQ(0, memcmp(buf, "18446744073709551615", 20));
	EXPECT_EQ(0, k::num_to_str(buf, -1, 5));
}

TEST(Vbin, RecordLayout)
{
	u32 bin[8];
	memset(bin, 0xee, sizeof(bin));
	EXPECT_EQ(4, k::bprintf(bin, 8, "%d %s %llu", 5, "ab", 7ULL));
	EXPECT_EQ(5u, bin[0]);
	EXPECT_EQ(0, memcmp((char *)bin + 4, "ab", 3));
	EXPECT_EQ(7u, bin[2]);
	EXPECT_EQ(0u, bin[3]);
	EXPECT_EQ(0xeeeeeeeeu, bin[4]);
	char out[32];
	EXPECT_EQ(6, k::bstr_printf(out, sizeof(out), "%d %s %llu", bin));
	EXPECT_STREQ("5 ab 7", out);
}

TEST(Vbin, TooSmallBufferTellsTheNeed)
{
	u32 bin[4];
	memset(bin, 0xee, sizeof(bin));
	EXPECT_EQ(4, k::bprintf(bin, 3, "%d %s %llu", 5, "ab", 7ULL));
	EXPECT_EQ(0xeeeeeeeeu, bin[3]);
	EXPECT_EQ(4, k::bprintf(nullptr, 0, "%d %s %llu", 5, "ab", 7ULL));
	EXPECT_EQ(0, k::bprintf(bin, 4, "no args %%"));
}

TEST(Vbin, SmallTypesAreAlignedToTheirSize)
{
	u32 bin[8];
	memset(bin, 0, sizeof(bin));
	/* char at 0, short at 2, char at 4, int at 8, long at 12 (4-aligned) */
	EXPECT_EQ(5, k::bprintf(bin, 8, "%c%hd%hhu%d%ld", 'a', (short)-2, 200, 9, -3L));
	const unsigned char *b = (const unsigned char *)bin;
	EXPECT_EQ('a', b[0]);
	EXPECT_EQ(0xfe, b[2]);
	EXPECT_EQ(0xff, b[3]);
	EXPECT_EQ(200, b[4]);
	EXPECT_EQ(9u, bin[2]);
	EXPECT_EQ(0xfffffffdu, bin[3]);
	EXPECT_EQ(0xffffffffu, bin[4]);
}

TEST(Vbin, NullStringIsStoredAsText)
{
	u32 bin[4];
	EXPECT_EQ(2, k::bprintf(bin, 4, "%s", (char *)nullptr));
	EXPECT_STREQ("(null)", (char *)bin);
	EXPECT_EQ(2, k::bprintf(bin, 4, "%s", (char *)(~0UL - 5)));
	EXPECT_STREQ("(null)", (char *)bin);
}

/* vbin_printf followed by bstr_printf renders what vsnprintf renders. */
struct BinCase {
	const char *fmt;
	std::string (*run_direct)(const char *);
	int (*run_bin)(u32 *, size_t, const char *);
};

#define BIN_CASE(f, ...)                                                           \
	BinCase {                                                                  \
		f,                                                                 \
		[](const char *fm) { char b[256]; k::snprintf(b, sizeof(b), fm, __VA_ARGS__); return std::string(b); }, \
		[](u32 *bb, size_t n, const char *fm) { return k::bprintf(bb, n, fm, __VA_ARGS__); } \
	}

TEST(Vbin, RoundTripEqualsVsnprintf)
{
	static int dummy;
	BinCase cases[] = {
		BIN_CASE("%d %i %u %x %X %o", -7, 8, 9u, 0xabcu, 0xabcu, 8u),
		BIN_CASE("%hhd %hhu %hd %hu", 200, 200, 70000, 70000),
		BIN_CASE("%ld %lu %lld %llu", -1L, ~0UL, LLONG_MIN, ULLONG_MAX),
		BIN_CASE("%zd %zu %td", (ssize_t)-9, (size_t)9, (ptrdiff_t)-3),
		BIN_CASE("%c%c%c", 'a', 'b', 'c'),
		BIN_CASE("[%5s][%-5s][%.2s]", "ab", "cd", "efgh"),
		BIN_CASE("%s %d %s", "", 1, "xyz"),
		BIN_CASE("[%*d][%-*d][%.*d]", 6, 1, 6, 2, 4, 3),
		BIN_CASE("[%*.*s]", 8, 2, "abcdef"),
		BIN_CASE("%c %hd %s %lld %c", 'q', (short)-5, "mid", 1LL << 40, 'r'),
		BIN_CASE("%p %p", (void *)0x1234, (void *)&dummy),
		BIN_CASE("%#x %#o %+d % d %05d", 255u, 8u, 5, 5, -42),
		BIN_CASE("%s", (char *)nullptr),
		BIN_CASE("%d%%%d", 1, 2),
	};
	for (auto &c : cases) {
		u32 bin[64];
		int words = c.run_bin(bin, 64, c.fmt);
		ASSERT_LE(words, 64) << c.fmt;
		char out[256];
		int n = k::bstr_printf(out, sizeof(out), c.fmt, bin);
		std::string want = c.run_direct(c.fmt);
		EXPECT_EQ(want, out) << c.fmt;
		EXPECT_EQ((int)want.size(), n) << c.fmt;
		/* the needed size does not depend on the buffer's */
		EXPECT_EQ(words, c.run_bin(nullptr, 0, c.fmt)) << c.fmt;
	}
}

TEST(Vbin, BstrTruncatesLikeVsnprintf)
{
	u32 bin[8];
	k::bprintf(bin, 8, "%s-%d", "abcdef", 1234);
	char out[6];
	EXPECT_EQ(11, k::bstr_printf(out, sizeof(out), "%s-%d", bin));
	EXPECT_STREQ("abcde", out);
	int before = k::host_warn_count;
	EXPECT_EQ(0, k::bstr_printf(out, (size_t)INT_MAX + 1, "%s-%d", bin));
	EXPECT_LE(k::host_warn_count, before + 1);
}

static char *kas(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static char *kas(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = k::kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

static const char *kasc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static const char *kasc(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = k::kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

TEST(Kasprintf, AllocatesExactly)
{
	char *p = k::kasprintf(GFP_KERNEL, "%s=%d", "answer", 42);
	ASSERT_NE(nullptr, p);
	EXPECT_STREQ("answer=42", p);
	k::kfree(p);
	p = kas("%0300d", 1);	/* larger than any fixed buffer the caller might use */
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(300u, strlen(p));
	k::kfree(p);
	p = kas("%s", "");
	ASSERT_NE(nullptr, p);
	EXPECT_STREQ("", p);
	k::kfree(p);
}

/* A value that changes between the measuring and the rendering pass: the
 * string is cut to the measured length, and one warning says so. */
TEST(Kasprintf, ChangingOutputWarnsAndStaysInBounds)
{
	struct clk c = { "osc", 9, 1 };
	int before = k::host_warn_count;
	char *p = k::kasprintf(GFP_KERNEL, "rate %pCr", &c);
	ASSERT_NE(nullptr, p);
	EXPECT_STREQ("rate 1", p);
	EXPECT_EQ(before + 1, k::host_warn_count);
	k::kfree(p);
}

TEST(Kasprintf, ConstForms)
{
	const char *p = kasc("plain text");
	EXPECT_STREQ("plain text", p);
	k::kfree_const(p);
	p = kasc("%s", "only a string");
	EXPECT_STREQ("only a string", p);
	k::kfree_const(p);
	p = kasc("%s-%d", "x", 3);
	EXPECT_STREQ("x-3", p);
	k::kfree_const(p);
}
