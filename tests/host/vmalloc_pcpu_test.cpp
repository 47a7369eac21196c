/* Congruent areas for the per-CPU allocator. */
#include "vmalloc_fixture.h"

namespace {

using Pcpu = Vmalloc;

/* The highest address an area may end at for this alignment. */
unsigned long usable_end(unsigned long align)
{
	return (VMALLOC_HOST_BASE + (1UL << 45) - 1) & ~(align - 1);
}

TEST_F(Pcpu, AreasKeepTheirDistanceAtTheTop)
{
	const unsigned long offsets[] = { 0, 2 * MB };
	const size_t sizes[] = { MB, MB };
	struct vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 2, MB);

	ASSERT_TRUE(vms);
	unsigned long base = (unsigned long)vms[0]->addr;
	EXPECT_EQ((unsigned long)vms[1]->addr - base, 2 * MB);
	EXPECT_EQ((unsigned long)vms[1]->addr + MB, usable_end(MB));
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(vms[i]->size, MB);
		EXPECT_EQ(vms[i]->flags, VM_AREA_ALLOC);
		EXPECT_EQ(vms[i]->caller, (const void *)&pcpu_get_vm_areas);
		EXPECT_EQ(find_vm_area(vms[i]->addr), vms[i]);
	}
	/* The space between the areas stays free for others. */
	EXPECT_EQ(find_vmap_area(base + MB), nullptr);
	pcpu_free_vm_areas(vms, 2);
}

TEST_F(Pcpu, AreasGoBelowWhatIsInTheWay)
{
	const unsigned long top = usable_end(MB);
	struct vm_struct *x = __get_vm_area(2 * MB, VM_AREA_NO_GUARD, top - 4 * MB, top - 2 * MB);
	const unsigned long offsets[] = { 0, 2 * MB };
	const size_t sizes[] = { MB, MB };

	ASSERT_TRUE(x);
	ASSERT_EQ((unsigned long)x->addr, top - 4 * MB);
	struct vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 2, MB);
	ASSERT_TRUE(vms);
	/* Neither fits beside x: both go under it, as high as they can. */
	EXPECT_EQ((unsigned long)vms[0]->addr, top - 7 * MB);
	EXPECT_EQ((unsigned long)vms[1]->addr, top - 5 * MB);

	/* The next set starts below the previous one's last area. */
	struct vm_struct **more = pcpu_get_vm_areas(offsets, sizes, 2, MB);
	ASSERT_TRUE(more);
	EXPECT_LE((unsigned long)more[1]->addr + MB, (unsigned long)vms[1]->addr);
	EXPECT_EQ((unsigned long)more[1]->addr - (unsigned long)more[0]->addr, 2 * MB);

	pcpu_free_vm_areas(more, 2);
	pcpu_free_vm_areas(vms, 2);
	free_vm_area(x);
}

TEST_F(Pcpu, TooLargeWarnsWithoutAllocating)
{
	const unsigned long offsets[] = { 0, 1UL << 45 };
	const size_t sizes[] = { MB, MB };

	EXPECT_EQ(pcpu_get_vm_areas(offsets, sizes, 2, MB), nullptr);
	EXPECT_EQ(warnings(), 1);
	EXPECT_TRUE(list_empty(&vmap_area_list));
}

TEST_F(Pcpu, InconsistentRequestsAreFatal)
{
	const unsigned long overlap_off[] = { 0, MB };
	const size_t overlap_size[] = { 2 * MB, MB };
	const unsigned long off[] = { 0 };
	const size_t size[] = { MB };
	const size_t odd_size[] = { MB + PG };

	EXPECT_DEATH(pcpu_get_vm_areas(overlap_off, overlap_size, 2, MB), "BUG");
	EXPECT_DEATH(pcpu_get_vm_areas(off, size, 1, 3 * PG), "BUG");
	EXPECT_DEATH(pcpu_get_vm_areas(off, size, 1, 512), "BUG");
	EXPECT_DEATH(pcpu_get_vm_areas(off, odd_size, 1, MB), "BUG");
}

} // namespace
