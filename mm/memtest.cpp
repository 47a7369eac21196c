/*
 * Early memory test ("memtest="): writes fixed patterns over every free
 * word of the boot memory map and reads them back; runs of words that do
 * not hold their pattern are reserved, so neither later passes nor the
 * page allocator use them.
 */
#include <kovra/kernel.h>
#include <kovra/bootmem.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

/* Number of passes; 0 means no test. */
unsigned int memtest_pattern;

static const u64 patterns[] = {
	0x0000000000000000ULL,
	0xffffffffffffffffULL,
	0x5555555555555555ULL,
	0xaaaaaaaaaaaaaaaaULL,
	0x1111111111111111ULL,
	0x2222222222222222ULL,
	0x4444444444444444ULL,
	0x8888888888888888ULL,
	0x3333333333333333ULL,
	0x6666666666666666ULL,
	0x9999999999999999ULL,
	0xccccccccccccccccULL,
	0x7777777777777777ULL,
	0xbbbbbbbbbbbbbbbbULL,
	0xddddddddddddddddULL,
	0xeeeeeeeeeeeeeeeeULL,
	/* "KOVRArlz" in memory order. */
	0x7a6c724152564f4bULL,
};
static_assert(ARRAY_SIZE(patterns) == 17);

/* Printed in memory byte order. */
static inline u64 pattern_bytes(u64 pattern)
{
	return __builtin_bswap64(pattern);
}

static void __init reserve_bad_mem(u64 pattern, phys_addr_t start_bad, phys_addr_t end_bad)
{
	static bool warned;

	if (!warned) {
		warned = true;
		WARN(1, "Bad RAM detected. Use memtest86+ to perform a thorough test\n"
			"and the memmap= parameter to reserve the bad areas.");
	}
	pr_info("  %016llx bad mem addr %pa - %pa reserved\n", (unsigned long long)pattern_bytes(pattern),
		&start_bad, &end_bad);
	memblock_reserve(start_bad, end_bad - start_bad);
}

/*
 * Reads back nr_words words that should hold pattern, the first at
 * physical address phys; consecutive failing words form one run, and
 * every run is reserved.
 */
void __init memtest_check_words(u64 pattern, phys_addr_t phys, const volatile u64 *words,
				unsigned long nr_words)
{
	const phys_addr_t incr = sizeof(pattern);
	phys_addr_t start_bad = 0, last_bad = 0;
	bool in_run = false;

	for (unsigned long i = 0; i < nr_words; i++, phys += incr) {
		if (words[i] == pattern)
			continue;
		if (in_run && phys == last_bad + incr) {
			last_bad += incr;
			continue;
		}
		if (in_run)
			reserve_bad_mem(pattern, start_bad, last_bad + incr);
		start_bad = last_bad = phys;
		in_run = true;
	}
	if (in_run)
		reserve_bad_mem(pattern, start_bad, last_bad + incr);
}

static void __init memtest(u64 pattern, phys_addr_t start_phys, phys_addr_t size)
{
	const phys_addr_t incr = sizeof(pattern);
	phys_addr_t start_aligned = ALIGN(start_phys, incr);
	volatile u64 *start = (volatile u64 *)__va(start_aligned);
	unsigned long nr_words;

	if (start_aligned - start_phys >= size)
		return;
	nr_words = (size - (start_aligned - start_phys)) / incr;
	for (unsigned long i = 0; i < nr_words; i++)
		start[i] = pattern;
	memtest_check_words(pattern, start_aligned, start, nr_words);
}

static void __init do_one_pass(u64 pattern, phys_addr_t start, phys_addr_t end)
{
	phys_addr_t this_start, this_end;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_start < this_end) {
			pr_info("  %pa - %pa pattern %016llx\n", &this_start, &this_end,
				(unsigned long long)pattern_bytes(pattern));
			memtest(pattern, this_start, this_end - this_start);
		}
	}
}

/* Without a value: one pass of every pattern. */
static int __init parse_memtest(char *arg)
{
	int ret = 0;

	if (arg)
		ret = kstrtouint(arg, 0, &memtest_pattern);
	else
		memtest_pattern = ARRAY_SIZE(patterns);
	return ret;
}
early_param("memtest", parse_memtest);

/* The passes run from the last pattern down, all zeros last. */
void __init early_memtest(phys_addr_t start, phys_addr_t end)
{
	if (!memtest_pattern)
		return;

	pr_info("early_memtest: # of tests: %u\n", memtest_pattern);
	for (unsigned int i = memtest_pattern - 1; i < UINT_MAX; --i)
		do_one_pass(patterns[i % ARRAY_SIZE(patterns)], start, end);
}

KOVRA_END_DECLS
