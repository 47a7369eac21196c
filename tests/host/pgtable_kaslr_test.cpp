/* Random placement of the direct map, the vmalloc area and the page
 * descriptor map, over many seeds: order, alignment, guard gaps, the
 * direct map's size for the RAM present, and the outer bounds. */
#include <gtest/gtest.h>

#include <asm/bootparam.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/setup.h>

namespace kovra {
struct boot_params boot_params;
unsigned long max_pfn;
unsigned long phys_base;
pgd_t init_level4_pgt[PTRS_PER_PGD];
pgd_t trampoline_pgd_entry;
void kernel_randomize_memory(void);

static u64 host_seed;
unsigned long kaslr_get_random_long(const char *purpose)
{
	return host_seed;
}
void *alloc_low_pages(unsigned int num)
{
	return nullptr;
}
} // namespace kovra

using namespace kovra;

namespace {

constexpr unsigned long TB = 1UL << 40, GB = 1UL << 30;
constexpr unsigned long START = 0xffff880000000000UL, END = 0xffffff0000000000UL;

void reset()
{
	page_offset_base = __PAGE_OFFSET_BASE;
	vmalloc_base = __VMALLOC_BASE;
	vmemmap_base = __VMEMMAP_BASE;
}

TEST(PgtableKaslr, DefaultsWithoutTheLoaderFlag)
{
	reset();
	kovra::boot_params.hdr.loadflags = 0;
	max_pfn = (4 * GB) >> PAGE_SHIFT;
	host_seed = 12345;
	kernel_randomize_memory();
	EXPECT_EQ(page_offset_base, 0xffff880000000000UL);
	EXPECT_EQ(vmalloc_base, 0xffffc90000000000UL);
	EXPECT_EQ(vmemmap_base, 0xffffea0000000000UL);
}

TEST(PgtableKaslr, SeededLayoutsStayInBounds)
{
	const unsigned long ram[] = { 128UL << 20, 4 * GB, 2 * TB, 60 * TB };
	kovra::boot_params.hdr.loadflags = KASLR_FLAG;

	for (unsigned long bytes : ram) {
		unsigned long dm_tb = std::min(64UL, (bytes + TB - 1) / TB + 10);
		unsigned long sizes[3] = { dm_tb * TB, 32 * TB, 1 * TB };
		bool moved = false;

		max_pfn = bytes >> PAGE_SHIFT;
		for (u64 seed = 0; seed < 2000; seed++) {
			reset();
			host_seed = seed * 0x9e3779b97f4a7c15ULL;
			kernel_randomize_memory();
			unsigned long base[3] = { page_offset_base, vmalloc_base, vmemmap_base };

			EXPECT_GE(base[0], START);
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(base[i] % GB, 0UL) << seed;
			/* In order, each at least its size plus 1 GiB after the
			 * previous one, the last ending before the espfix area. */
			EXPECT_GE(base[1], base[0] + sizes[0] + GB) << seed;
			EXPECT_GE(base[2], base[1] + sizes[1] + GB) << seed;
			EXPECT_LE(base[2] + sizes[2], END) << seed;
			moved |= base[0] != START || base[1] != base[0] + sizes[0] + GB;
		}
		EXPECT_TRUE(moved) << bytes;
	}
}

TEST(PgtableKaslr, TheSameSeedGivesTheSameLayout)
{
	kovra::boot_params.hdr.loadflags = KASLR_FLAG;
	max_pfn = (2 * TB) >> PAGE_SHIFT;
	host_seed = 0x1234567890abcdefULL;
	reset();
	kernel_randomize_memory();
	unsigned long a[3] = { page_offset_base, vmalloc_base, vmemmap_base };
	reset();
	kernel_randomize_memory();
	EXPECT_EQ(page_offset_base, a[0]);
	EXPECT_EQ(vmalloc_base, a[1]);
	EXPECT_EQ(vmemmap_base, a[2]);
	/* With 2 TiB of RAM the direct map is 12 TiB long. */
	EXPECT_GE(vmalloc_base - page_offset_base, 12 * TB + GB);
}

} // namespace
