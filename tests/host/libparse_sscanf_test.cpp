/* Lenient number readers and the formatted-input scanner. */
#include <gtest/gtest.h>
#include <kovra/kstrtox.h>
#include <kovra/sprintf.h>
#include <string.h>

using namespace kovra;

namespace {

/* For formats the compiler would rightly reject: the scanner must stop on
 * them without storing anything. */
int scan_unchecked(const char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = kovra::vsscanf(buf, fmt, ap);
	va_end(ap);
	return r;
}

struct strtoul_case {
	const char *s;
	unsigned int base;
	unsigned long long val;
	size_t end;
};

TEST(LibparseSimpleStrto, Unsigned)
{
	const strtoul_case cases[] = {
		{ "0x1Fg", 0, 31, 4 },
		{ "089", 0, 0, 1 },
		{ "0xg", 16, 0, 2 },
		{ "0xg", 0, 0, 1 },
		{ "0x", 16, 0, 2 },
		{ "", 10, 0, 0 },
		{ " 5", 10, 0, 0 },
		{ "+5", 10, 0, 0 },
		{ "123abc", 10, 123, 3 },
		{ "123abc", 16, 0x123abc, 6 },
		{ "777", 8, 0777, 3 },
		{ "18446744073709551616", 10, 0, 20 }, /* wraps */
		{ "ff", 0, 0, 0 },
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.val) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
		EXPECT_EQ(simple_strtoul(c.s, &end, c.base), (unsigned long)c.val) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	EXPECT_EQ(simple_strtoul("42", nullptr, 10), 42UL);
	EXPECT_EQ(simple_strtoul("-5", nullptr, 10), 0UL); /* no sign accepted */
}

TEST(LibparseSimpleStrto, Signed)
{
	char *end;
	EXPECT_EQ(simple_strtol("-5", &end, 10), -5L);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(simple_strtoll("-0x10z", &end, 0), -16LL);
	EXPECT_EQ(*end, 'z');
	EXPECT_EQ(simple_strtol("+5", &end, 10), 0L);
	EXPECT_EQ(*end, '+');
	EXPECT_EQ(simple_strtoll("9223372036854775808", &end, 10), INT64_MIN);
}

TEST(LibparseSscanf, Conversions)
{
	int a = 0, b = 0, n = -1;
	char s[40];

	EXPECT_EQ(kovra::sscanf("12 abc", "%d %s", &a, s), 2);
	EXPECT_EQ(a, 12);
	EXPECT_STREQ(s, "abc");

	EXPECT_EQ(kovra::sscanf("12345", "%3d%d", &a, &b), 2);
	EXPECT_EQ(a, 123);
	EXPECT_EQ(b, 45);

	char x[3][4];
	EXPECT_EQ(kovra::sscanf("00:0a:95", "%2[^:]:%2[^:]:%2[^:]", x[0], x[1], x[2]), 3);
	EXPECT_STREQ(x[0], "00");
	EXPECT_STREQ(x[1], "0a");
	EXPECT_STREQ(x[2], "95");

	a = 7;
	EXPECT_EQ(kovra::sscanf("x1", "%d", &a), 0);
	EXPECT_EQ(a, 7);
	EXPECT_EQ(kovra::sscanf("42", "%d%n", &a, &n), 1);
	EXPECT_EQ(a, 42);
	EXPECT_EQ(n, 2);

	unsigned char bytes[2] = { 0xaa, 0xaa };
	EXPECT_EQ(kovra::sscanf("5", "%hhu", &bytes[0]), 1);
	EXPECT_EQ(bytes[0], 5);
	EXPECT_EQ(bytes[1], 0xaa);
	signed char sc;
	EXPECT_EQ(kovra::sscanf("-3", "%hhd", &sc), 1);
	EXPECT_EQ(sc, -3);

	short h;
	unsigned short uh;
	EXPECT_EQ(kovra::sscanf("-300 70000", "%hd %hu", &h, &uh), 2);
	EXPECT_EQ(h, -300);
	EXPECT_EQ(uh, (unsigned short)70000);

	long long ll;
	unsigned long long ull;
	long l;
	size_t z;
	EXPECT_EQ(kovra::sscanf("-9000000000 0x1ffffffff 077 12", "%lld %llx %lo %zu", &ll, &ull, &l, &z), 4);
	EXPECT_EQ(ll, -9000000000LL);
	EXPECT_EQ(ull, 0x1ffffffffULL);
	EXPECT_EQ(l, 077);
	EXPECT_EQ(z, 12u);

	int i1, i2, i3;
	EXPECT_EQ(kovra::sscanf("0x10 010 10", "%i %i %i", &i1, &i2, &i3), 3);
	EXPECT_EQ(i1, 16);
	EXPECT_EQ(i2, 8);
	EXPECT_EQ(i3, 10);

	unsigned int u;
	EXPECT_EQ(kovra::sscanf("ABCDEF", "%X", &u), 1);
	EXPECT_EQ(u, 0xabcdefu);
	EXPECT_EQ(kovra::sscanf("0x1234", "%4x", &u), 1); /* the prefix counts */
	EXPECT_EQ(u, 0x12u);
	EXPECT_EQ(kovra::sscanf("-12345", "%3d", &a), 1);
	EXPECT_EQ(a, -12);
	EXPECT_EQ(kovra::sscanf("8", "%o", &u), 0);
	EXPECT_EQ(kovra::sscanf("g", "%x", &u), 0);
	EXPECT_EQ(kovra::sscanf("-", "%d", &a), 0);
}

TEST(LibparseSscanf, CharsStringsAndSets)
{
	char c[8];
	memset(c, '#', sizeof(c));
	EXPECT_EQ(kovra::sscanf("abc", "%c", c), 1);
	EXPECT_EQ(c[0], 'a');
	EXPECT_EQ(c[1], '#'); /* no NUL */
	memset(c, '#', sizeof(c));
	EXPECT_EQ(kovra::sscanf("ab", "%5c", c), 1); /* fewer if the input ends */
	EXPECT_EQ(memcmp(c, "ab##", 4), 0);
	EXPECT_EQ(kovra::sscanf(" x", "%c", c), 1); /* no white space skipped */
	EXPECT_EQ(c[0], ' ');

	char s[8], t[8];
	EXPECT_EQ(kovra::sscanf("  abcdef gh", "%3s%s", s, t), 2);
	EXPECT_STREQ(s, "abc");
	EXPECT_STREQ(t, "def");

	/* Latin-1 no-break space is white space too. */
	EXPECT_EQ(kovra::sscanf("a\xa0" "b", "%s %s", s, t), 2);
	EXPECT_STREQ(s, "a");
	EXPECT_STREQ(t, "b");

	EXPECT_EQ(kovra::sscanf("abcabd", "%5[abc]", s), 1);
	EXPECT_STREQ(s, "abcab");
	EXPECT_EQ(kovra::sscanf("dabc", "%5[abc]", s), 0); /* must match at once */
	EXPECT_EQ(kovra::sscanf("abc", "%[abc]", s), 0);   /* width required */
	EXPECT_EQ(scan_unchecked("abc", "%5[]", s), 0);     /* empty set */
	EXPECT_EQ(scan_unchecked("abc", "%5[abc", s), 0);   /* unclosed */
	EXPECT_EQ(kovra::sscanf("ab", "%7[^:]", s), 1);    /* NUL never in the set */
	EXPECT_STREQ(s, "ab");
}

TEST(LibparseSscanf, LiteralsSkipsAndStops)
{
	int a = 0, b = 0, n = 0;
	EXPECT_EQ(kovra::sscanf("a=1,b=2", "a=%d,b=%d", &a, &b), 2);
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 2);
	EXPECT_EQ(kovra::sscanf("a=1;b=2", "a=%d,b=%d", &a, &b), 1);
	EXPECT_EQ(kovra::sscanf("100%", "%d%%", &a), 1);
	EXPECT_EQ(kovra::sscanf("1 2 3", "%*d %d %d", &a, &b), 2);
	EXPECT_EQ(a, 2);
	EXPECT_EQ(b, 3);
	EXPECT_EQ(kovra::sscanf("1", "%*d %d", &a), 0);
	EXPECT_EQ(kovra::sscanf("   7", "%d", &a), 1);
	EXPECT_EQ(a, 7);
	EXPECT_EQ(kovra::sscanf("1    2", "%d %n%d", &a, &n, &b), 2);
	EXPECT_EQ(n, 5);
	EXPECT_EQ(scan_unchecked("12", "%0d", &a), 0);     /* width 0 stops */
	EXPECT_EQ(kovra::sscanf("12", "%65536d", &a), 0); /* wraps to 0 in 16 bits */
	EXPECT_EQ(kovra::sscanf("12", "%d %d", &a, &b), 1);
	EXPECT_EQ(kovra::sscanf("", "%n", &n), 0);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(scan_unchecked("12", "%q", &a), 0);
}

} // namespace
