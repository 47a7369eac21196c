/* comp_t keeps 13 bits of mantissa and rounds on the first dropped octal
 * digit; the float encoding must give the IEEE bits of the same number. */
#include <gtest/gtest.h>
#include <cstring>
#include <kovra/acct.h>

using namespace kovra;

namespace {

struct comp_case {
	unsigned long value;
	comp_t expected;
};

TEST(AcctEncode, CompT)
{
	static const comp_case cases[] = {
		{ 0, 0 },
		{ 8191, 8191 },			/* largest value without exponent */
		{ 8192, 0x2400 },		/* exponent 1, mantissa 1024 */
		{ 8195, 0x2400 },		/* bit 2 clear: truncated */
		{ 8196, 0x2401 },		/* bit 2 set: rounded up */
		{ 65535, 0x4400 },		/* rounding overflows into exponent 2 */
		{ 65528, 0x3fff },		/* 8191 * 8, exact */
	};
	for (const comp_case &c : cases)
		EXPECT_EQ(c.expected, encode_comp_t(c.value)) << c.value;
}

TEST(AcctEncode, CompTValueWithinOneRoundingStep)
{
	for (unsigned long v : { 100000UL, 1234567UL, 987654321UL, 0xffffffffUL }) {
		comp_t c = encode_comp_t(v);
		unsigned long decoded = (unsigned long)(c & 0x1fff) << (3 * (c >> 13));
		unsigned long step = 1UL << (3 * (c >> 13));

		EXPECT_LE(decoded, v + step) << v;
		EXPECT_GE(decoded + step, v) << v;
	}
}

TEST(AcctEncode, FloatMatchesIeeeBits)
{
	EXPECT_EQ(0u, encode_float(0));
	EXPECT_EQ(0x43160000u, encode_float(150));	/* 1.5 s in 1/100 s */
	for (unsigned long long v : { 1ULL, 2ULL, 3ULL, 100ULL, 8388607ULL, 16777216ULL, 123456789ULL }) {
		/* Only values that single precision holds exactly. */
		float f = (float)v;
		uint32_t bits;

		if ((unsigned long long)f != v)
			continue;
		memcpy(&bits, &f, sizeof(bits));
		EXPECT_EQ(bits, encode_float(v)) << v;
	}
	/* Larger values are truncated, never rounded up. */
	EXPECT_EQ(0x4b800000u, encode_float(16777217ULL));
}

} // namespace
