/* The TSC calibration's arithmetic: the deviation rules between the
 * frequencies, the reference conversions with their counter wraps, the
 * table methods, and a scale change that keeps the clock continuous. */
#include <gtest/gtest.h>
#include <asm/tsc.h>
#include <asm/cpu.h>
#include <asm/misc.h>
#include <climits>

using namespace kovra;

namespace {

TEST(TscCalc, CpuKhzFollowsTscWhenMoreThanTenPercentApart)
{
	const struct { unsigned long cpu, tsc, want; } cases[] = {
		{ 2000000, 1800000, 1800000 },	/* 11 % apart */
		{ 2000000, 1900000, 2000000 },	/* within 10 % */
		{ 1980000, 1800000, 1980000 },	/* exactly 10 %: kept */
		{ 1600000, 1800000, 1800000 },	/* 11.1 % below */
		{ 0, 1800000, 1800000 },
		{ 2000000, 0, 2000000 },	/* no TSC value: the caller takes cpu_khz */
	};
	for (const auto &c : cases)
		EXPECT_EQ(tsc_reconcile_cpu_khz(c.cpu, c.tsc), c.want) << c.cpu << " " << c.tsc;
}

TEST(TscCalc, ScaleChangeKeepsClockContinuous)
{
	struct cyc2ns_data d1 = {}, d2 = {};
	const u64 tsc0 = 1000000000000ULL;

	/* 500 MHz: 2 ns per cycle. */
	cyc2ns_data_set(&d1, 2u << 22, 22, 0, 0);
	EXPECT_EQ(cyc2ns_apply(&d1, tsc0), 2 * tsc0);
	u64 ns_now = cyc2ns_apply(&d1, tsc0);

	/* 2 GHz with a shift of 32: stored as 31 with half the multiplier. */
	cyc2ns_data_set(&d2, 1u << 31, 32, tsc0, ns_now);
	EXPECT_EQ(d2.cyc2ns_shift, 31u);
	EXPECT_EQ(d2.cyc2ns_mul, 1u << 30);
	EXPECT_EQ(cyc2ns_apply(&d2, tsc0), ns_now);
	EXPECT_EQ(cyc2ns_apply(&d2, tsc0 + 2000), ns_now + 1000);

	/* The product is taken at 96 bits: no overflow near 2^64 cycles. */
	EXPECT_EQ(cyc2ns_apply(&d1, 1ULL << 62) - d1.cyc2ns_offset, 1ULL << 63);
}

TEST(TscCalc, HpetReferenceWithWrap)
{
	/* 10 ms of a 14.318 MHz HPET (69841279 fs) during 20 M TSC cycles. */
	const u64 ticks = 143182;
	const u64 dtsc = 20000000ULL * 1000000;
	unsigned long khz = tsc_calc_hpet_ref(dtsc, 100, 100 + ticks, 69841279);
	EXPECT_NEAR((double)khz, 2000000.0, 200.0);
	/* The same interval across the 32-bit wrap. */
	EXPECT_EQ(tsc_calc_hpet_ref(dtsc, 0xFFFFFFFFULL - 50, ticks - 51, 69841279), khz);
	EXPECT_EQ(tsc_calc_hpet_ref(dtsc, 5, 5, 69841279), ULONG_MAX);
}

TEST(TscCalc, PmTimerReferenceWithWrapAndAbsence)
{
	const u64 ticks = 35795;	/* 10 ms at 3579545 Hz */
	const u64 dtsc = 20000000ULL * 1000000;
	unsigned long khz = tsc_calc_pmtimer_ref(dtsc, 1000, 1000 + ticks);
	EXPECT_NEAR((double)khz, 2000000.0, 200.0);
	EXPECT_EQ(tsc_calc_pmtimer_ref(dtsc, 0xFFFFF0, (0xFFFFF0 + ticks) & 0xFFFFFF), khz);
	EXPECT_EQ(tsc_calc_pmtimer_ref(dtsc, 0, 0), ULONG_MAX);
}

TEST(TscCalc, CrystalAndMsrTables)
{
	EXPECT_EQ(tsc_crystal_khz(6, 0x5E, 2, 200, 0), 2400000UL);
	EXPECT_EQ(tsc_crystal_khz(6, 0x55, 1, 100, 0), 2500000UL);
	EXPECT_EQ(tsc_crystal_khz(6, 0x5C, 1, 100, 0), 1920000UL);
	EXPECT_EQ(tsc_crystal_khz(6, 0x3C, 2, 200, 0), 0UL);	/* unknown crystal */
	EXPECT_EQ(tsc_crystal_khz(6, 0x5E, 0, 200, 24000000), 0UL);
	EXPECT_EQ(tsc_crystal_khz(6, 0x3C, 2, 200, 25000000), 2500000UL);

	const struct freq_desc *d = tsc_freq_desc(6, 0x37);
	ASSERT_NE(d, nullptr);
	EXPECT_TRUE(d->msr_plat);
	EXPECT_EQ(d->freqs[1] * 20, 2000000u);	/* ratio 20, bus id 1 */
	EXPECT_EQ(tsc_freq_desc(6, 0x4C)->freqs[8], 87500u);
	EXPECT_FALSE(tsc_freq_desc(6, 0x27)->msr_plat);
	EXPECT_EQ(tsc_freq_desc(6, 0x3C), nullptr);
	EXPECT_EQ(tsc_freq_desc(0x10, 0x37), nullptr);
}

TEST(TscCalc, ArtConversion)
{
	/* 2/3 ratio: the remainder is scaled, not dropped. */
	EXPECT_EQ(art_to_tsc_cycles(10, 3, 2, 0), 15ULL);
	EXPECT_EQ(art_to_tsc_cycles(11, 3, 2, 100), 116ULL);
	/* Large values do not overflow through the quotient split. */
	EXPECT_EQ(art_to_tsc_cycles(1ULL << 56, 84, 2, 0), 42ULL << 56);
}

TEST(X86Lib, SignatureFields)
{
	const struct { unsigned int sig, family, model, stepping; } cases[] = {
		{ 0x00000F41, 0xF, 4, 1 },
		{ 0x00100F00, 0x10, 0, 0 },
		{ 0x000306C3, 6, 0x3C, 3 },
		{ 0x00010F21, 0xF, 0x12, 1 },
		{ 0x00010521, 5, 2, 1 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(x86_family(c.sig), c.family) << std::hex << c.sig;
		EXPECT_EQ(x86_model(c.sig), c.model) << std::hex << c.sig;
		EXPECT_EQ(x86_stepping(c.sig), c.stepping) << std::hex << c.sig;
	}
}

TEST(X86Lib, NumDigits)
{
	const struct { int v, d; } cases[] = { { -5, 2 }, { 10, 2 }, { 0, 1 }, { 9, 1 }, { 512, 3 }, { -100, 4 } };
	for (const auto &c : cases)
		EXPECT_EQ(num_digits(c.v), c.d) << c.v;
}

} // namespace
