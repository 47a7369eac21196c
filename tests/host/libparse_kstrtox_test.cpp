/* Strict integer parsing: whole-string conversion, radix prefixes, signs,
 * ranges of every width and the user-buffer forms. */
#include <gtest/gtest.h>
#include <kovra/kstrtox.h>
#include <kovra/errno.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {
extern const void *libparse_fault_user_ptr;
extern unsigned long libparse_last_copy_len;
}

using namespace kovra;

namespace {

constexpr u64 SENTINEL = 0xdeadbeefcafef00dULL;

struct ull_case {
	const char *s;
	unsigned int base;
	int rv;
	u64 val;
};

TEST(LibparseKstrtox, Ull)
{
	const ull_case cases[] = {
		{ "0", 10, 0, 0 },
		{ "12", 10, 0, 12 },
		{ "12\n", 10, 0, 12 },
		{ "12\n\n", 10, -EINVAL, 0 },
		{ "12 ", 10, -EINVAL, 0 },
		{ " 12", 10, -EINVAL, 0 },
		{ "", 10, -EINVAL, 0 },
		{ "\n", 10, -EINVAL, 0 },
		{ "+", 10, -EINVAL, 0 },
		{ "+7", 10, 0, 7 },
		{ "++7", 10, -EINVAL, 0 },
		{ "-7", 10, -EINVAL, 0 },
		{ "18446744073709551615", 10, 0, 18446744073709551615ULL },
		{ "18446744073709551616", 10, -ERANGE, 0 },
		{ "99999999999999999999", 10, -ERANGE, 0 },
		{ "0xffffffffffffffff", 0, 0, ~0ULL },
		{ "0x10000000000000000", 0, -ERANGE, 0 },
		{ "01777777777777777777777", 0, 0, ~0ULL },
		{ "02000000000000000000000", 0, -ERANGE, 0 },
		{ "0x1f", 0, 0, 31 },
		{ "0X1F", 0, 0, 31 },
		{ "017", 0, 0, 15 },
		{ "08", 0, -EINVAL, 0 },
		{ "0", 0, 0, 0 },
		{ "0x", 0, -EINVAL, 0 },
		{ "0xg", 0, -EINVAL, 0 },
		{ "0x1f", 16, 0, 31 },
		{ "1f", 16, 0, 31 },
		{ "0x", 16, -EINVAL, 0 },
		{ "1f", 10, -EINVAL, 0 },
		{ "101", 2, 0, 5 },
		{ "102", 2, -EINVAL, 0 },
		{ "0x1f", 10, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		u64 v = SENTINEL;
		EXPECT_EQ(kstrtoull(c.s, c.base, &v), c.rv) << '"' << c.s << "\" base " << c.base;
		EXPECT_EQ(v, c.rv ? SENTINEL : c.val) << '"' << c.s << "\" base " << c.base;
	}
}

struct ll_case {
	const char *s;
	int rv;
	s64 val;
};

TEST(LibparseKstrtox, Ll)
{
	const ll_case cases[] = {
		{ "-5", 0, -5 },
		{ "+5", 0, 5 },
		{ "-0", 0, 0 },
		{ "9223372036854775807", 0, INT64_MAX },
		{ "9223372036854775808", -ERANGE, 0 },
		{ "-9223372036854775808", 0, INT64_MIN },
		{ "-9223372036854775809", -ERANGE, 0 },
		{ "-18446744073709551615", -ERANGE, 0 },
		{ "-18446744073709551616", -ERANGE, 0 },
		{ "+-5", -EINVAL, 0 },
		{ "-+5", -EINVAL, 0 },
		{ "--5", -EINVAL, 0 },
		{ "-", -EINVAL, 0 },
		{ "-0x10", 0, -16 },
		{ "-5\n", 0, -5 },
	};
	for (const auto &c : cases) {
		s64 v = (s64)SENTINEL;
		EXPECT_EQ(kstrtoll(c.s, 0, &v), c.rv) << c.s;
		EXPECT_EQ(v, c.rv ? (s64)SENTINEL : c.val) << c.s;
	}
}

/* Parses at full width, then checks the narrowing. */
template <typename T>
int narrow(const char *s, T *v);
template <> int narrow(const char *s, unsigned int *v) { return kstrtouint(s, 0, v); }
template <> int narrow(const char *s, int *v) { return kstrtoint(s, 0, v); }
template <> int narrow(const char *s, u16 *v) { return kstrtou16(s, 0, v); }
template <> int narrow(const char *s, s16 *v) { return kstrtos16(s, 0, v); }
template <> int narrow(const char *s, u8 *v) { return kstrtou8(s, 0, v); }
template <> int narrow(const char *s, s8 *v) { return kstrtos8(s, 0, v); }

template <typename T>
void expect_narrow(const char *s, int rv, long long val)
{
	T v = (T)0x5a;
	EXPECT_EQ(narrow<T>(s, &v), rv) << s;
	EXPECT_EQ((long long)v, rv ? (long long)(T)0x5a : val) << s;
}

TEST(LibparseKstrtox, NarrowForms)
{
	expect_narrow<unsigned int>("4294967295", 0, 4294967295LL);
	expect_narrow<unsigned int>("4294967296", -ERANGE, 0);
	expect_narrow<unsigned int>("0x1f", 0, 31);
	expect_narrow<unsigned int>("017", 0, 15);
	expect_narrow<unsigned int>("0x", -EINVAL, 0);
	expect_narrow<unsigned int>("-1", -EINVAL, 0);
	expect_narrow<int>("2147483647", 0, 2147483647);
	expect_narrow<int>("2147483648", -ERANGE, 0);
	expect_narrow<int>("-2147483648", 0, -2147483648LL);
	expect_narrow<int>("-2147483649", -ERANGE, 0);
	expect_narrow<int>("+-5", -EINVAL, 0);
	expect_narrow<int>("--5", -EINVAL, 0);
	expect_narrow<u16>("65535", 0, 65535);
	expect_narrow<u16>("65536", -ERANGE, 0);
	expect_narrow<s16>("-32768", 0, -32768);
	expect_narrow<s16>("32768", -ERANGE, 0);
	expect_narrow<u8>("255", 0, 255);
	expect_narrow<u8>("256", -ERANGE, 0);
	expect_narrow<s8>("-128", 0, -128);
	expect_narrow<s8>("127", 0, 127);
	expect_narrow<s8>("128", -ERANGE, 0);
	expect_narrow<s8>("-129", -ERANGE, 0);
}

TEST(LibparseKstrtox, LongForms)
{
	unsigned long ul = 1;
	long l = 1;
	unsigned long long ull = 1;
	long long ll = 1;
	EXPECT_EQ(kstrtoul("0x20", 0, &ul), 0);
	EXPECT_EQ(ul, 32UL);
	EXPECT_EQ(_kstrtoul("33", 10, &ul), 0);
	EXPECT_EQ(ul, 33UL);
	EXPECT_EQ(kstrtol("-0x20", 0, &l), 0);
	EXPECT_EQ(l, -32L);
	EXPECT_EQ(_kstrtol("-33", 10, &l), 0);
	EXPECT_EQ(l, -33L);
	EXPECT_EQ(kstrtoull("7", 10, &ull), 0);
	EXPECT_EQ(ull, 7ULL);
	EXPECT_EQ(kstrtoll("-7", 10, &ll), 0);
	EXPECT_EQ(ll, -7LL);
}

TEST(LibparseKstrtox, Bool)
{
	const struct {
		const char *s;
		int rv;
		bool val;
	} cases[] = {
		{ "y", 0, true }, { "Y", 0, true }, { "1", 0, true }, { "yes", 0, true },
		{ "1abc", 0, true }, { "on", 0, true }, { "ON", 0, true }, { "oN\n", 0, true },
		{ "n", 0, false }, { "N", 0, false }, { "0", 0, false }, { "no", 0, false },
		{ "of", 0, false }, { "off", 0, false }, { "offline", 0, false }, { "OF", 0, false },
		{ "o", -EINVAL, false }, { "ox", -EINVAL, false }, { "", -EINVAL, false },
		{ "true", -EINVAL, false }, { "2", -EINVAL, false }, { " y", -EINVAL, false },
	};
	for (const auto &c : cases) {
		bool v = !c.val;
		bool before = v;
		EXPECT_EQ(kstrtobool(c.s, &v), c.rv) << c.s;
		EXPECT_EQ(v, c.rv ? before : c.val) << c.s;
	}
	bool v = true;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
	EXPECT_TRUE(v);
}

TEST(LibparseKstrtox, FromUserCopiesAtMostWidthPlusTwo)
{
	/* 5 and 19 blanks: only 10 bytes are read for u8, and the blanks that
	 * were read make the text invalid. */
	char ubuf[20];
	memset(ubuf, ' ', sizeof(ubuf));
	ubuf[0] = '5';
	u8 v8 = 9;
	EXPECT_EQ(kstrtou8_from_user(ubuf, sizeof(ubuf), 10, &v8), -EINVAL);
	EXPECT_EQ(libparse_last_copy_len, 10UL);
	EXPECT_EQ(v8, 9);
	ubuf[1] = '\n';
	EXPECT_EQ(kstrtou8_from_user(ubuf, 2, 10, &v8), 0);
	EXPECT_EQ(libparse_last_copy_len, 2UL);
	EXPECT_EQ(v8, 5);

	/* The caps of every width, and the text that fits them. */
	char big[128];
	memset(big, '0', sizeof(big));
	u64 v64;
	unsigned long vul;
	long vl;
	s64 vll;
	unsigned int vu;
	int vi;
	u16 vu16;
	s16 vs16;
	s8 vs8;
	bool vb;
	EXPECT_EQ(kstrtoull_from_user(big, sizeof(big), 0, &v64), 0);
	EXPECT_EQ(libparse_last_copy_len, 66UL);
	EXPECT_EQ(kstrtoll_from_user(big, sizeof(big), 0, &vll), 0);
	EXPECT_EQ(libparse_last_copy_len, 66UL);
	EXPECT_EQ(kstrtoul_from_user(big, sizeof(big), 0, &vul), 0);
	EXPECT_EQ(libparse_last_copy_len, 66UL);
	EXPECT_EQ(kstrtol_from_user(big, sizeof(big), 0, &vl), 0);
	EXPECT_EQ(libparse_last_copy_len, 66UL);
	EXPECT_EQ(kstrtouint_from_user(big, sizeof(big), 0, &vu), 0);
	EXPECT_EQ(libparse_last_copy_len, 34UL);
	EXPECT_EQ(kstrtoint_from_user(big, sizeof(big), 0, &vi), 0);
	EXPECT_EQ(libparse_last_copy_len, 34UL);
	EXPECT_EQ(kstrtou16_from_user(big, sizeof(big), 0, &vu16), 0);
	EXPECT_EQ(libparse_last_copy_len, 18UL);
	EXPECT_EQ(kstrtos16_from_user(big, sizeof(big), 0, &vs16), 0);
	EXPECT_EQ(libparse_last_copy_len, 18UL);
	EXPECT_EQ(kstrtos8_from_user(big, sizeof(big), 0, &vs8), 0);
	EXPECT_EQ(libparse_last_copy_len, 10UL);
	EXPECT_EQ(kstrtobool_from_user("offline", 7, &vb), 0);
	EXPECT_EQ(libparse_last_copy_len, 3UL);
	EXPECT_FALSE(vb);

	/* 64 binary digits and a newline fit the 64-bit buffer exactly. */
	char bin[66];
	memset(bin, '1', 64);
	bin[64] = '\n';
	bin[65] = 'x'; /* beyond count: never read */
	EXPECT_EQ(kstrtoull_from_user(bin, 65, 2, &v64), 0);
	EXPECT_EQ(v64, ~0ULL);
	EXPECT_EQ(kstrtos16_from_user("-0x8000", 7, 0, &vs16), 0);
	EXPECT_EQ(vs16, -32768);
}

TEST(LibparseKstrtox, FromUserFault)
{
	static const char text[] = "42";
	libparse_fault_user_ptr = text;
	int v = 3;
	bool b = true;
	EXPECT_EQ(kstrtoint_from_user(text, 2, 10, &v), -EFAULT);
	EXPECT_EQ(kstrtobool_from_user(text, 2, &b), -EFAULT);
	libparse_fault_user_ptr = nullptr;
	EXPECT_EQ(v, 3);
	EXPECT_TRUE(b);
	EXPECT_EQ(kstrtoint_from_user(text, 2, 10, &v), 0);
	EXPECT_EQ(v, 42);
}

TEST(LibparseKstrtox, InnerSteps)
{
	unsigned int base = 0;
	const char *s = "0xg";
	EXPECT_EQ(_parse_integer_fixup_radix(s, &base), s);
	EXPECT_EQ(base, 8u);
	base = 16;
	EXPECT_EQ(_parse_integer_fixup_radix(s, &base), s + 2);
	unsigned long long r;
	/* An overflow is flagged, the count keeps growing and the value wraps. */
	unsigned int rv = _parse_integer("184467440737095516161", 10, &r);
	EXPECT_EQ(rv, KSTRTOX_OVERFLOW | 21);
	EXPECT_EQ(r, 18446744073709551615ULL * 10 + 11 * 1ULL);
	EXPECT_EQ(_parse_integer("12z", 10, &r), 2u);
	EXPECT_EQ(r, 12ULL);

	/* A base above 16 still stops at the terminator (the heap copy lets
	 * the sanitizer see any read past it). */
	char *one = strdup("1f");
	EXPECT_EQ(_parse_integer(one, 20, &r), 2u);
	EXPECT_EQ(r, 35ULL);
	u64 v;
	EXPECT_EQ(kstrtoull(one, 36, &v), 0);
	EXPECT_EQ(v, 51ULL);
	free(one);
}

} // namespace
