/* Per-CPU vmap blocks behind vm_map_ram: pieces carved in order, block
 * release and retirement, and the alias flush. */
#include "vmalloc_fixture.h"

namespace {

struct page *pages[128];

void fill_pages()
{
	for (unsigned long i = 0; i < ARRAY_SIZE(pages); i++)
		pages[i] = vmalloc_host_page(i);
}

/* The 4 MiB block area that holds addr. */
struct vmap_area *block_of(const void *addr)
{
	return find_vmap_area((unsigned long)addr);
}

using Block = Vmalloc;

TEST_F(Block, PiecesAreRoundedUpToPowersOfTwoInOrder)
{
	fill_pages();
	struct {
		unsigned int count;
		unsigned long offset_pages;	/* from the block's start */
	} cases[] = { { 3, 0 }, { 1, 4 }, { 2, 5 }, { 5, 7 }, { 64, 15 }, { 1, 79 } };
	char *mem[ARRAY_SIZE(cases)];
	struct vmap_area *blk = nullptr;

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		mem[i] = (char *)vm_map_ram(pages, cases[i].count, NUMA_NO_NODE, KERNEL_DATA_PROT);
		ASSERT_TRUE(mem[i]);
		if (!blk)
			blk = block_of(mem[i]);
		EXPECT_EQ(block_of(mem[i]), blk);
		EXPECT_EQ((unsigned long)mem[i], blk->va_start + cases[i].offset_pages * PG) << i;
		/* Exactly count pages are mapped, the rest of the piece not. */
		EXPECT_EQ(vmalloc_to_page(mem[i] + (cases[i].count - 1) * PG), pages[cases[i].count - 1]);
	}
	EXPECT_EQ(blk->va_end - blk->va_start, VMAP_BLOCK_SIZE);
	EXPECT_EQ(blk->va_start % VMAP_BLOCK_SIZE, 0u);
	/* The block and its pieces are not areas of their own. */
	EXPECT_EQ(find_vm_area(mem[0]), nullptr);
	EXPECT_EQ(vmalloc_to_page(mem[0] + 3 * PG), nullptr);

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		vm_unmap_ram(mem[i], cases[i].count);
	EXPECT_TRUE(vmalloc_host_ptes.empty());
}

TEST_F(Block, SixteenLargestPiecesExhaustABlock)
{
	fill_pages();
	char *mem[17];

	for (int i = 0; i < 17; i++)
		mem[i] = (char *)vm_map_ram(pages, 64, NUMA_NO_NODE, KERNEL_DATA_PROT);
	for (int i = 1; i < 16; i++)
		EXPECT_EQ(mem[i], mem[0] + i * 64 * PG);
	/* The full block left the queue: the next piece opens a new block. */
	EXPECT_NE(block_of(mem[16]), block_of(mem[0]));
	EXPECT_EQ((unsigned long)mem[16], block_of(mem[16])->va_start);

	for (int i = 0; i < 17; i++)
		vm_unmap_ram(mem[i], 64);
}

TEST_F(Block, MoreThanSixtyFourPagesTakeAPlainArea)
{
	fill_pages();
	char *mem = (char *)vm_map_ram(pages, 65, NUMA_NO_NODE, KERNEL_DATA_PROT);
	struct vmap_area *va = block_of(mem);

	ASSERT_TRUE(mem);
	EXPECT_EQ(va->va_start, (unsigned long)mem);
	EXPECT_EQ(va->va_end - va->va_start, 65 * PG);
	EXPECT_EQ(vmalloc_to_page(mem + 64 * PG), pages[64]);
	vm_unmap_ram(mem, 65);
	EXPECT_EQ(vmalloc_to_page(mem), nullptr);
	/* Lazily freed: reserved until the purge. */
	EXPECT_EQ(block_of(mem), va);
	purge_vmap_area_lazy();
	EXPECT_EQ(block_of(mem), nullptr);
}

TEST_F(Block, BlockIsReleasedWhenEveryPieceIsFreed)
{
	fill_pages();
	char *mem[16];

	for (auto &m : mem)
		m = (char *)vm_map_ram(pages, 64, NUMA_NO_NODE, KERNEL_DATA_PROT);
	unsigned long start = block_of(mem[0])->va_start;

	/* All but one: the block stays, even after a purge. */
	for (int i = 1; i < 16; i++)
		vm_unmap_ram(mem[i], 64);
	purge_vmap_area_lazy();
	ASSERT_NE(block_of(mem[0]), nullptr);
	EXPECT_EQ(block_of(mem[0])->va_start, start);
	EXPECT_TRUE(vmalloc_host_flushes.empty());

	/* The last one hands the whole block to the lazy purge. */
	vm_unmap_ram(mem[0], 64);
	EXPECT_NE(block_of(mem[0]), nullptr);
	purge_vmap_area_lazy();
	EXPECT_EQ(block_of(mem[0]), nullptr);
	EXPECT_TRUE(flushed(start, start + VMAP_BLOCK_SIZE));
}

TEST_F(Block, FragmentedBlockIsRetiredBySynchronousPurge)
{
	fill_pages();
	char *a = (char *)vm_map_ram(pages, 4, NUMA_NO_NODE, KERNEL_DATA_PROT);
	char *b = (char *)vm_map_ram(pages, 4, NUMA_NO_NODE, KERNEL_DATA_PROT);
	unsigned long start = block_of(a)->va_start;

	/* One piece still in use: not fragmented. */
	vm_unmap_ram(a, 4);
	purge_vmap_area_lazy();
	EXPECT_NE(block_of(b), nullptr);

	/* Nothing in use, space left: retired with its whole range. */
	vm_unmap_ram(b, 4);
	EXPECT_NE(block_of(b), nullptr);
	purge_vmap_area_lazy();
	EXPECT_EQ(block_of(b), nullptr);
	EXPECT_TRUE(flushed(start, start + VMAP_BLOCK_SIZE));

	/* The next mapping opens a fresh block. */
	char *c = (char *)vm_map_ram(pages, 1, NUMA_NO_NODE, KERNEL_DATA_PROT);
	EXPECT_EQ((unsigned long)c % VMAP_BLOCK_SIZE, 0u);
	vm_unmap_ram(c, 1);
}

TEST_F(Block, AliasFlushCoversFreedPiecesAndLazyAreas)
{
	fill_pages();
	char *a = (char *)vm_map_ram(pages, 4, NUMA_NO_NODE, KERNEL_DATA_PROT);
	char *b = (char *)vm_map_ram(pages, 4, NUMA_NO_NODE, KERNEL_DATA_PROT);
	char *c = (char *)vm_map_ram(pages, 2, NUMA_NO_NODE, KERNEL_DATA_PROT);

	vm_unmap_ram(b, 4);
	/* Unmapping a piece flushes nothing by itself. */
	EXPECT_TRUE(vmalloc_host_flushes.empty());
	vm_unmap_aliases();
	ASSERT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(vmalloc_host_flushes[0], std::make_pair((unsigned long)b, (unsigned long)b + 4 * PG));

	vm_unmap_ram(a, 4);
	vm_unmap_ram(c, 2);
}

TEST_F(Block, AliasFlushReachesBlocksThatAreFull)
{
	fill_pages();
	char *mem[16];

	for (auto &m : mem)
		m = (char *)vm_map_ram(pages, 64, NUMA_NO_NODE, KERNEL_DATA_PROT);
	/* The block has no space left and is off its CPU's queue, but the
	 * stale translations of a freed piece must still go. */
	vm_unmap_ram(mem[5], 64);
	vm_unmap_aliases();
	ASSERT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_TRUE(flushed((unsigned long)mem[5], (unsigned long)mem[5] + 64 * PG));

	for (int i = 0; i < 16; i++)
		if (i != 5)
			vm_unmap_ram(mem[i], 64);
}

TEST_F(Block, FailedMappingGivesEverythingBack)
{
	fill_pages();
	vmalloc_host_map_budget = 2;
	EXPECT_EQ(vm_map_ram(pages, 3, NUMA_NO_NODE, KERNEL_DATA_PROT), nullptr);
	vmalloc_host_map_budget = 2;
	EXPECT_EQ(vm_map_ram(pages, 70, NUMA_NO_NODE, KERNEL_DATA_PROT), nullptr);
	vmalloc_host_map_budget = -1;
	EXPECT_TRUE(vmalloc_host_ptes.empty());
}

TEST_F(Block, ZeroPagesWarnsAndFails)
{
	fill_pages();
	EXPECT_EQ(vm_map_ram(pages, 0, NUMA_NO_NODE, KERNEL_DATA_PROT), nullptr);
	EXPECT_EQ(warnings(), 1);
}

TEST_F(Block, UnmappingOutsideTheWindowOrUnknownIsFatal)
{
	EXPECT_DEATH(vm_unmap_ram(nullptr, 1), "BUG");
	EXPECT_DEATH(vm_unmap_ram((void *)(VMALLOC_HOST_BASE - PG), 1), "BUG");
	EXPECT_DEATH(vm_unmap_ram((void *)(VMALLOC_HOST_BASE + 12), 1), "BUG");
	/* No block there. */
	EXPECT_DEATH(vm_unmap_ram((void *)(VMALLOC_HOST_BASE + (3UL << 40)), 1), "BUG");
}

} // namespace
