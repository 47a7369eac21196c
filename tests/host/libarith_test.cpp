/* Integer arithmetic helpers against tables of known results and, over
 * random operands, against plain arithmetic. */
#include <gtest/gtest.h>
#include <kovra/gcd.h>
#include <kovra/math64.h>
#include <kovra/rational.h>
#include <kovra/reciprocal_div.h>
#include <numeric>
#include <random>

using namespace kovra;

namespace {

TEST(Libarith, GcdAndLcm)
{
	const struct { unsigned long a, b, gcd, lcm; } cases[] = {
		{ 12, 18, 6, 36 }, { 0, 7, 7, 0 }, { 7, 0, 7, 0 }, { 0, 0, 0, 0 }, { 8, 1, 1, 8 },
		{ 1, 8, 1, 8 }, { 48, 64, 16, 192 }, { 4, 6, 2, 12 }, { 0, 5, 5, 0 },
		{ 1UL << 63, 1UL << 40, 1UL << 40, 1UL << 63 }, { 97, 97, 97, 97 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << "," << c.b;
		EXPECT_EQ(lcm(c.a, c.b), c.lcm) << c.a << "," << c.b;
	}
	EXPECT_EQ(lcm_not_zero(0, 5), 5u);
	EXPECT_EQ(lcm_not_zero(5, 0), 5u);
	EXPECT_EQ(lcm_not_zero(0, 0), 0u);
	EXPECT_EQ(lcm_not_zero(4, 6), 12u);

	std::mt19937_64 rng(3);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << "," << b;
	}
}

TEST(Libarith, IntSqrt)
{
	const struct { unsigned long x, r; } cases[] = {
		{ 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 15, 3 }, { 16, 4 },
		{ ~0UL, 0xffffffffUL }, { 0xfffffffe00000001UL, 0xffffffffUL }, { 0xfffffffe00000000UL, 0xfffffffeUL },
	};
	for (auto &c : cases)
		EXPECT_EQ(int_sqrt(c.x), c.r) << c.x;
	std::mt19937_64 rng(4);
	for (int i = 0; i < 20000; i++) {
		unsigned long x = rng() >> (rng() % 64), y = int_sqrt(x);
		ASSERT_LE((unsigned __int128)y * y, x);
		ASSERT_GT((unsigned __int128)(y + 1) * (y + 1), x);
	}
}

TEST(Libarith, ReciprocalDivide)
{
	struct reciprocal_value r = kovra::reciprocal_value(3);
	EXPECT_EQ(r.m, 0x55555556u);
	EXPECT_EQ(r.sh1, 1);
	EXPECT_EQ(r.sh2, 1);
	EXPECT_EQ(reciprocal_divide(100, r), 33u);
	r = kovra::reciprocal_value(1);
	EXPECT_EQ(r.m, 1u);
	EXPECT_EQ(r.sh1, 0);
	EXPECT_EQ(r.sh2, 0);
	std::mt19937 rng(5);
	for (int i = 0; i < 20000; i++) {
		u32 d = (u32)rng() >> (rng() % 32), a = (u32)rng();
		if (!d)
			d = 1;
		ASSERT_EQ(reciprocal_divide(a, kovra::reciprocal_value(d)), a / d) << a << "/" << d;
	}
}

TEST(Libarith, RationalBestApproximation)
{
	const struct { unsigned long gn, gd, mn, md, bn, bd; } cases[] = {
		{ 314159, 100000, 1000, 1000, 355, 113 },
		{ 314159, 100000, 100, 100, 22, 7 },
		{ 1, 3, 10, 10, 1, 3 },
		{ 6, 4, 10, 10, 3, 2 },
		{ 5, 0, 10, 10, 1, 0 },
		{ 0, 7, 10, 10, 0, 1 },
	};
	for (auto &c : cases) {
		unsigned long n = 99, d = 99;
		rational_best_approximation(c.gn, c.gd, c.mn, c.md, &n, &d);
		EXPECT_EQ(n, c.bn) << c.gn << "/" << c.gd;
		EXPECT_EQ(d, c.bd) << c.gn << "/" << c.gd;
	}
}

TEST(Libarith, IterDivRem)
{
	const struct { u64 n; u32 d; u32 q; u64 r; } cases[] = {
		{ 2500000000ULL, 1000000000, 2, 500000000 }, { 0, 7, 0, 0 }, { 6, 7, 0, 6 }, { 7, 7, 1, 0 },
		{ 1000, 1, 1000, 0 },
	};
	for (auto &c : cases) {
		u64 r = 12345;
		EXPECT_EQ(iter_div_u64_rem(c.n, c.d, &r), c.q) << c.n;
		EXPECT_EQ(r, c.r) << c.n;
	}
}

} // namespace
