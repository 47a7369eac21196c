/* The pool arithmetic without hardware: where the mixing function writes
 * and which taps it reads, the interrupt mix, the debit rule, the timing
 * credit and the fold of an extraction hash. */
#include <gtest/gtest.h>
#include <kovra/random.h>

using namespace kovra;

namespace {

struct Pool {
	u32 words[128] = {};
	unsigned short add_ptr = 0;
	unsigned short input_rotate = 0;

	void mix(const void *in, int n)
	{
		pool_mix_bytes(&poolinfo_table[0], words, &add_ptr, &input_rotate, in, n);
	}
};

TEST(RandomMix, PoolShapes)
{
	for (const poolinfo &p : poolinfo_table) {
		EXPECT_EQ(p.poolwords * 32, p.poolbits);
		EXPECT_EQ(p.poolbytes * 8, p.poolbits);
		EXPECT_EQ(p.poolbits << 3, p.poolfracbits);
		EXPECT_EQ(1 << p.poolbitshift, p.poolbits);
		EXPECT_LT(p.tap1, p.poolwords);
	}
}

/* The first byte lands in the last word and moves the pointer there; a
 * byte with the top bit set is sign-extended before the twist. */
TEST(RandomMix, FirstByteGoesToTheLastWord)
{
	const struct {
		signed char byte;
		u32 word;
	} cases[] = {
		{ 0x01, 0x3b6e20c8 },		/* 1 >> 3 = 0, twist[1] */
		{ (signed char)0x80, 0x1ffffff0 },	/* 0xffffff80 >> 3, twist[0] */
		{ 0x00, 0x00000000 },
	};
	for (const auto &c : cases) {
		Pool p;
		p.mix(&c.byte, 1);
		EXPECT_EQ(p.words[127], c.word) << int(c.byte);
		EXPECT_EQ(p.add_ptr, 127);
		EXPECT_EQ(p.input_rotate, 7);
		for (int i = 0; i < 127; i++)
			ASSERT_EQ(p.words[i], 0u) << i;
	}
}

/* The second byte is rotated by 7 and XORed with the taps of word 126,
 * one of which (126 + 1) holds the first byte's result. */
TEST(RandomMix, SecondByteReadsTheTaps)
{
	Pool p;
	const unsigned char in[2] = { 0x01, 0x01 };

	p.mix(in, 2);
	EXPECT_EQ(p.words[126], (0x80u ^ 0x3b6e20c8u) >> 3);
	EXPECT_EQ(p.add_ptr, 126);
	EXPECT_EQ(p.input_rotate, 14);
}

/* A full turn steps the rotation by 14 at word 0. */
TEST(RandomMix, FullTurnWrapsPointerAndRotation)
{
	Pool p;
	unsigned char in[128] = {};

	p.mix(in, sizeof(in));
	EXPECT_EQ(p.add_ptr, 0);
	EXPECT_EQ(p.input_rotate, (127 * 7 + 14) & 31);
	/* Split input gives the same pool as one call. */
	Pool q, r;
	unsigned char text[300];
	for (unsigned i = 0; i < sizeof(text); i++)
		text[i] = (unsigned char)(i * 37 + 11);
	q.mix(text, sizeof(text));
	r.mix(text, 100);
	r.mix(text + 100, 200);
	EXPECT_EQ(0, memcmp(q.words, r.words, sizeof(q.words)));
	EXPECT_EQ(q.add_ptr, r.add_ptr);
	EXPECT_EQ(q.input_rotate, r.input_rotate);
}

TEST(RandomMix, FastMixSpreadsAndCounts)
{
	fast_pool zero = {};
	fast_mix(&zero);
	EXPECT_EQ(zero.count, 1);
	for (u32 w : zero.pool)
		EXPECT_EQ(w, 0u);

	/* One bit in any word reaches all four. */
	for (int k = 0; k < 4; k++) {
		fast_pool f = {};
		f.pool[k] = 1;
		fast_mix(&f);
		for (u32 w : f.pool)
			EXPECT_NE(w, 0u) << "input word " << k;
	}
}

TEST(RandomMix, AccountBytes)
{
	const struct {
		int count, nbytes, min, reserved;
		bool limit;
		int want;
	} cases[] = {
		{ 19968, 128, 8, 0, true, 128 },	/* 312 whole bytes available */
		{ 19968, 512, 8, 0, true, 312 },
		{ 19968, 512, 8, 300, true, 12 },
		{ 19968, 512, 16, 300, true, 0 },	/* fewer than min: nothing */
		{ 63, 32, 0, 0, true, 0 },		/* less than one byte */
		{ 100, 32, 0, 50, true, 0 },		/* reserve larger than the pool */
		{ 0, 32, 0, 0, false, 32 },		/* unlimited pools ignore the count */
		{ -64, 32, 0, 0, true, 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(entropy_account_bytes(c.count, c.nbytes, c.min, c.reserved, c.limit), c.want)
			<< "count " << c.count << " nbytes " << c.nbytes << " min " << c.min;
}

TEST(RandomMix, TimerCredit)
{
	const struct {
		s64 d1, d2, d3;
		int want;
	} cases[] = {
		{ 0, 5, 5, 0 },		/* a repeat gives nothing */
		{ 1, 1, 1, 0 },		/* 1 >> 1 = 0 */
		{ 2, 3, 4, 1 },
		{ 100, -7, 50, 2 },	/* |-7| >> 1 = 3 */
		{ 1000, 1000, 1000, 9 },
		{ 1 << 20, -(1 << 21), 1 << 22, 11 },	/* capped */
		{ (s64)1 << 40, (s64)1 << 40, (s64)1 << 40, 0 },	/* 32-bit bit length */
	};
	for (const auto &c : cases)
		EXPECT_EQ(timer_entropy_bits(c.d1, c.d2, c.d3), c.want) << c.d1 << " " << c.d2;
}

TEST(RandomMix, FoldHalvesTheHash)
{
	u32 hash[5] = { 0x11111111, 0x22222222, 0x12345678, 0x01010101, 0x02020202 };
	u8 out[EXTRACT_SIZE];

	extract_fold(hash, out);
	const u32 w0 = 0x11111111 ^ 0x01010101, w1 = 0x22222222 ^ 0x02020202;
	const u32 w2 = 0x12345678 ^ 0x56781234;
	u8 want[EXTRACT_SIZE];
	memcpy(want, &w0, 4);
	memcpy(want + 4, &w1, 4);
	memcpy(want + 8, &w2, 2);
	EXPECT_EQ(0, memcmp(out, want, sizeof(want)));
}

} // namespace
