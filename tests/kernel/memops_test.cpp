/* Self-tests of the copy and fill routines on the running image: every
 * variant over a compact size and alignment sweep with guard bytes, overlap
 * in both directions for memmove, the page routines and the alternative
 * records of the patch sites.  Faults in memcpy_mcsafe_unrolled are not
 * provoked here; only its copy path runs. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <asm/alternative.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/cpufeatures.h>

KOVRA_BEGIN_DECLS

#define MT_GUARD	32
#define MT_GUARD_BYTE	0xA5
#define MT_MAX		4096

static u8 mt_src[MT_MAX + 256] __aligned(256);
static u8 mt_dst[MT_MAX + 256 + 2 * MT_GUARD] __aligned(256);
static u8 mt_pages[3][PAGE_SIZE] __aligned(PAGE_SIZE);
static u8 mt_page_src[PAGE_SIZE] __aligned(PAGE_SIZE);

static u8 mt_pattern(size_t i)
{
	return (u8)(i * 131 + (i >> 8) * 7 + 1);
}

static const size_t mt_sizes[] = { 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65,
				   100, 127, 128, 129, 255, 256, 679, 680, 681, 1000, 4095, 4096 };

static bool mt_direction_flag_clear(void)
{
	unsigned long flags;
	__asm__ __volatile__("pushfq; popq %0" : "=r"(flags));
	return !(flags & 0x400);
}

typedef void *(*mt_copy_fn)(void *, const void *, size_t);
typedef void *(*mt_set_fn)(void *, int, size_t);

/* Returns 0 when every size and alignment copied exactly, else the first
 * failing size + 1. */
static size_t mt_copy_sweep(mt_copy_fn fn)
{
	for (size_t k = 0; k < ARRAY_SIZE(mt_sizes); k++) {
		size_t n = mt_sizes[k];
		for (unsigned sa = 0; sa < 8; sa++) {
			u8 *s = mt_src + MT_GUARD + sa;
			for (size_t i = 0; i < n; i++)
				s[i] = mt_pattern(i + sa);
			for (unsigned da = 0; da < 8; da++) {
				u8 *d = mt_dst + MT_GUARD + da;
				for (size_t i = 0; i < MT_GUARD + 8 + n + MT_GUARD; i++)
					mt_dst[i] = MT_GUARD_BYTE;
				if (fn(d, s, n) != d || !mt_direction_flag_clear())
					return n + 1;
				for (size_t i = 0; i < n; i++)
					if (d[i] != mt_pattern(i + sa))
						return n + 1;
				for (u8 *p = mt_dst; p < d; p++)
					if (*p != MT_GUARD_BYTE)
						return n + 1;
				for (u8 *p = d + n; p < d + n + MT_GUARD; p++)
					if (*p != MT_GUARD_BYTE)
						return n + 1;
			}
		}
	}
	return 0;
}

static size_t mt_set_sweep(mt_set_fn fn)
{
	for (size_t k = 0; k < ARRAY_SIZE(mt_sizes); k++) {
		size_t n = mt_sizes[k];
		for (unsigned da = 0; da < 8; da++) {
			u8 *d = mt_dst + MT_GUARD + da;
			for (size_t i = 0; i < MT_GUARD + 8 + n + MT_GUARD; i++)
				mt_dst[i] = MT_GUARD_BYTE;
			/* Only the low byte of the fill value counts. */
			if (fn(d, 0x13C, n) != d)
				return n + 1;
			for (size_t i = 0; i < n; i++)
				if (d[i] != 0x3C)
					return n + 1;
			for (u8 *p = mt_dst; p < d; p++)
				if (*p != MT_GUARD_BYTE)
					return n + 1;
			for (u8 *p = d + n; p < d + n + MT_GUARD; p++)
				if (*p != MT_GUARD_BYTE)
					return n + 1;
		}
	}
	return 0;
}

static void *mt_mcsafe(void *d, const void *s, size_t n)
{
	return memcpy_mcsafe_unrolled(d, s, n) == 0 ? d : NULL;
}

KSELFTEST(memops_copy_variants)
{
	KT_EXPECT_EQ(mt_copy_sweep(memcpy), 0);
	KT_EXPECT_EQ(mt_copy_sweep(__memcpy), 0);
	KT_EXPECT_EQ(mt_copy_sweep(memcpy_orig), 0);
	KT_EXPECT_EQ(mt_copy_sweep(memcpy_erms), 0);
	KT_EXPECT_EQ(mt_copy_sweep(memmove), 0);
	KT_EXPECT_EQ(mt_copy_sweep(mt_mcsafe), 0);
}

KSELFTEST(memops_set_variants)
{
	KT_EXPECT_EQ(mt_set_sweep(memset), 0);
	KT_EXPECT_EQ(mt_set_sweep(__memset), 0);
	KT_EXPECT_EQ(mt_set_sweep(memset_orig), 0);
	KT_EXPECT_EQ(mt_set_sweep(memset_erms), 0);
}

/* memmove inside mt_dst with dst = src + delta; 0 when the result matches a
 * move of the original bytes and nothing around both areas changed. */
static size_t mt_move(size_t off, long delta, size_t n)
{
	size_t lo = (delta < 0 ? off + delta : off) - 16;
	size_t hi = (delta < 0 ? off : off + delta) + n + 16;
	for (size_t i = lo; i < hi; i++)
		mt_dst[i] = mt_pattern(i);
	u8 *s = mt_dst + off;
	if (memmove(s + delta, s, n) != s + delta || !mt_direction_flag_clear())
		return n + 1;
	for (size_t i = lo; i < hi; i++) {
		size_t di = i - (off + delta);
		if (mt_dst[i] != (di < n ? mt_pattern(off + di) : mt_pattern(i)))
			return n + 1;
	}
	return 0;
}

KSELFTEST(memops_memmove_overlap)
{
	static const long deltas[] = { 1, -1, 8, -8, 33, -33, 256, -256 };
	for (size_t k = 0; k < ARRAY_SIZE(mt_sizes); k++) {
		size_t n = mt_sizes[k];
		if (n > 1000)
			continue;
		for (size_t j = 0; j < ARRAY_SIZE(deltas); j++)
			for (unsigned a = 0; a < 4; a++)
				KT_EXPECT_EQ(mt_move(1024 + 3 * a, deltas[j], n), 0);
	}
}

KSELFTEST(memops_pages)
{
	static void (*const clears[])(void *) = { clear_page, clear_page_orig, clear_page_c_e };
	static void (*const copies[])(void *, void *) = { copy_page, copy_page_regs };

	for (size_t k = 0; k < ARRAY_SIZE(clears); k++) {
		memset(mt_pages, 0x5A, sizeof(mt_pages));
		clears[k](mt_pages[1]);
		bool ok = true;
		for (size_t i = 0; i < PAGE_SIZE; i++)
			ok &= mt_pages[0][i] == 0x5A && mt_pages[1][i] == 0 && mt_pages[2][i] == 0x5A;
		KT_EXPECT(ok);
	}
	for (size_t i = 0; i < PAGE_SIZE; i++)
		mt_page_src[i] = mt_pattern(i);
	for (size_t k = 0; k < ARRAY_SIZE(copies); k++) {
		memset(mt_pages, 0x5A, sizeof(mt_pages));
		copies[k](mt_pages[1], mt_page_src);
		bool ok = true;
		for (size_t i = 0; i < PAGE_SIZE; i++)
			ok &= mt_pages[0][i] == 0x5A && mt_pages[1][i] == mt_pattern(i) && mt_pages[2][i] == 0x5A;
		KT_EXPECT(ok);
	}
}

KSELFTEST(memops_iowrite32_copy_ascending)
{
	/* One word above the source: only an ascending copy spreads word 0. */
	u32 buf[10];
	for (int i = 0; i < 10; i++)
		buf[i] = 100 + i;
	__iowrite32_copy(&buf[1], &buf[0], 8);
	bool ok = true;
	for (int i = 0; i < 9; i++)
		ok &= buf[i] == 100;
	KT_EXPECT(ok);
	KT_EXPECT_EQ(buf[9], 109);
}

KSELFTEST(memops_alternative_records)
{
	static const struct {
		const void *entry;
		int records;
	} sites[] = {
		{ (const void *)memcpy, 2 },
		{ (const void *)memset, 2 },
		{ (const void *)clear_page, 2 },
		{ (const void *)copy_page, 1 },
	};
	int found[ARRAY_SIZE(sites)] = {};
	int memmove_records = 0;

	for (const struct alt_instr *a = __alt_instructions; a < __alt_instructions_end; a++) {
		const u8 *site = alt_instr_site(a);
		KT_EXPECT(a->cpuid < ALT_CPUID_LIMIT);
		KT_EXPECT(a->replacementlen <= a->instrlen);
		KT_EXPECT(a->padlen <= a->instrlen);
		for (size_t k = 0; k < ARRAY_SIZE(sites); k++)
			if (site == sites[k].entry) {
				found[k]++;
				KT_EXPECT_EQ(a->instrlen, 5);
				KT_EXPECT(a->cpuid == X86_FEATURE_REP_GOOD || a->cpuid == X86_FEATURE_ERMS);
			}
		if (site > (const u8 *)memmove && site < (const u8 *)memmove + 64) {
			memmove_records++;
			KT_EXPECT_EQ(a->cpuid, X86_FEATURE_ERMS);
		}
	}
	for (size_t k = 0; k < ARRAY_SIZE(sites); k++)
		KT_EXPECT_EQ(found[k], sites[k].records);
	KT_EXPECT_EQ(memmove_records, 1);
}

KOVRA_END_DECLS
