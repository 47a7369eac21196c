/* Areas registered before the allocator runs, and what may not happen
 * before or after its set-up.  A program of its own: it must start with
 * the allocator not yet set up. */
#include <gtest/gtest.h>

#include <kovra/cpumask.h>
#include <kovra/radix-tree.h>
#include <kovra/vmalloc.h>
#include "vmalloc_env.h"
#include "../../mm/vmalloc_internal.h"

using namespace kovra;

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned long MB = 1UL << 20;

TEST(VmallocBoot, EarlyAreasBecomeRangesAtSetUp)
{
	static struct vm_struct first, second, fixed, overlapping;

	set_cpu_possible(0, true);
	set_cpu_online(0, true);
	radix_tree_init();

	/* Nothing to flush before set-up. */
	vm_unmap_aliases();
	EXPECT_TRUE(vmalloc_host_flushes.empty());

	/* The bump pointer starts at the window's start. */
	first.size = 3 * PG;
	vm_area_register_early(&first, PG);
	second.size = PG;
	vm_area_register_early(&second, 2 * MB);
	EXPECT_EQ((unsigned long)first.addr, VMALLOC_HOST_BASE);
	EXPECT_EQ((unsigned long)second.addr, VMALLOC_HOST_BASE + 2 * MB);

	/* A fixed range between them. */
	fixed.addr = (void *)(VMALLOC_HOST_BASE + 8 * PG);
	fixed.size = 2 * PG;
	vm_area_add_early(&fixed);
	overlapping.addr = (void *)(VMALLOC_HOST_BASE + 9 * PG);
	overlapping.size = PG;
	EXPECT_DEATH(vm_area_add_early(&overlapping), "BUG");

	vmalloc_init();
	EXPECT_TRUE(vmap_initialized);
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_HOST_BASE + 2 * PG)), &first);
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_HOST_BASE + 9 * PG)), &fixed);
	EXPECT_EQ(find_vm_area(second.addr), &second);
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_HOST_BASE + 4 * PG)), nullptr);

	/* New areas go around them. */
	struct vm_struct *a = get_vm_area(4 * PG, 0);
	ASSERT_TRUE(a);
	EXPECT_EQ((unsigned long)a->addr, VMALLOC_HOST_BASE + 3 * PG);
	struct vm_struct *b = get_vm_area(2 * PG, 0);
	EXPECT_EQ((unsigned long)b->addr, VMALLOC_HOST_BASE + 10 * PG);
	free_vm_area(a);
	free_vm_area(b);

	/* Too late for early registration. */
	overlapping.addr = (void *)(VMALLOC_HOST_BASE + 64 * PG);
	EXPECT_DEATH(vm_area_add_early(&overlapping), "BUG");
}

} // namespace
