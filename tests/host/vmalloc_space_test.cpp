/* The vmalloc window's address space: the first-fit search with its
 * free-area cache, lazy release and its purge, exhaustion, and the area
 * descriptors with their guard pages. */
#include <stdexcept>
#include "vmalloc_fixture.h"

#include <vector>

#include <kovra/err.h>
#include <kovra/notifier.h>
#include <kovra/rbtree_augmented.h>
#include <kovra/slab.h>

namespace {

/* A private stretch of the window, away from anything other tests use. */
const unsigned long VS = VMALLOC_HOST_BASE + (1UL << 30);

struct vmap_area *alloc_range(unsigned long size, unsigned long align = PG,
			      unsigned long vstart = VS, unsigned long vend = VS + (1UL << 30))
{
	struct vmap_area *va = alloc_vmap_area(size, align, vstart, vend, NUMA_NO_NODE, GFP_KERNEL);

	/* Every caller reads the area: a failure ends the test here rather
	 * than crash the program and hide the other results. */
	if (IS_ERR(va)) {
		ADD_FAILURE() << "alloc_vmap_area(" << size << ") failed: " << PTR_ERR(va);
		throw std::runtime_error("no area");
	}
	return va;
}

/* Released at once, as a purge would. */
void release(struct vmap_area *va)
{
	free_vmap_area_noflush(va);
	purge_vmap_area_lazy();
}

using Space = Vmalloc;

TEST_F(Space, OnePageRangesAreAdjacentFromTheStart)
{
	struct vmap_area *a = alloc_range(PG), *b = alloc_range(PG);

	EXPECT_EQ(a->va_start, VS);
	EXPECT_EQ(a->va_end, VS + PG);
	EXPECT_EQ(b->va_start, VS + PG);
	EXPECT_EQ(b->va_end, VS + 2 * PG);
	release(a);
	release(b);
}

TEST_F(Space, LowerRangeFreedIsReusedAfterPurge)
{
	struct vmap_area *a = alloc_range(PG), *b = alloc_range(PG);

	release(a);
	struct vmap_area *c = alloc_range(PG);
	EXPECT_EQ(c->va_start, VS);
	release(b);
	release(c);
}

TEST_F(Space, LazilyFreedRangeStaysReservedUntilPurged)
{
	struct vmap_area *a = alloc_range(PG);

	free_vmap_area_noflush(a);
	EXPECT_EQ(find_vmap_area(VS), a);
	struct vmap_area *b = alloc_range(PG);
	EXPECT_EQ(b->va_start, VS + PG);
	EXPECT_TRUE(vmalloc_host_flushes.empty());

	purge_vmap_area_lazy();
	EXPECT_EQ(find_vmap_area(VS), nullptr);
	ASSERT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(vmalloc_host_flushes[0], std::make_pair(VS, VS + PG));
	release(b);
}

TEST_F(Space, PurgeFlushesTheUnionOnce)
{
	struct vmap_area *a = alloc_range(PG), *gap = alloc_range(3 * PG), *b = alloc_range(2 * PG);

	free_vmap_area_noflush(b);
	free_vmap_area_noflush(a);
	purge_vmap_area_lazy();
	ASSERT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(vmalloc_host_flushes[0], std::make_pair(VS, VS + 6 * PG));
	/* Nothing queued: a purge neither flushes nor releases. */
	purge_vmap_area_lazy();
	EXPECT_EQ(vmalloc_host_flushes.size(), 1u);
	release(gap);
}

TEST_F(Space, FinerAlignmentSearchesFromTheBottom)
{
	struct vmap_area *a = alloc_range(PG);
	struct vmap_area *big = alloc_range(PG, 2 * MB);

	EXPECT_EQ(big->va_start, VS + 2 * MB);
	EXPECT_EQ(big->va_start % (2 * MB), 0u);
	/* The cache was built for a coarser alignment: a page-aligned
	 * request does not trust it and fills the space below. */
	struct vmap_area *c = alloc_range(PG);
	EXPECT_EQ(c->va_start, VS + PG);
	for (auto *va : { a, big, c })
		release(va);
}

TEST_F(Space, HoleRecordedBelowTheCache)
{
	struct vmap_area *a = alloc_range(PG), *x = alloc_range(2 * PG), *b = alloc_range(PG);

	/* Freeing at or below the cached area moves the cache down to a. */
	release(x);
	/* A search from a passes the two-page hole and records it. */
	struct vmap_area *d = alloc_range(4 * PG);
	EXPECT_EQ(d->va_start, VS + 4 * PG);
	/* As large as the hole: continue above the cache. */
	struct vmap_area *e = alloc_range(2 * PG);
	EXPECT_EQ(e->va_start, VS + 8 * PG);
	/* Smaller than the hole: search from the bottom and use it. */
	struct vmap_area *f = alloc_range(PG);
	EXPECT_EQ(f->va_start, VS + PG);
	for (auto *va : { a, b, d, e, f })
		release(va);
}

TEST_F(Space, StartAboveTheCacheIsHonoured)
{
	struct vmap_area *a = alloc_range(PG);
	struct vmap_area *b = alloc_range(PG, PG, VS + 64 * PG);

	EXPECT_EQ(b->va_start, VS + 64 * PG);
	/* A lower start than the cache's drops the cache. */
	struct vmap_area *c = alloc_range(PG);
	EXPECT_EQ(c->va_start, VS + PG);
	for (auto *va : { a, b, c })
		release(va);
}

TEST_F(Space, FindIsHalfOpen)
{
	struct vmap_area *a = alloc_range(2 * PG);

	EXPECT_EQ(find_vmap_area(a->va_start), a);
	EXPECT_EQ(find_vmap_area(a->va_end - 1), a);
	EXPECT_EQ(find_vmap_area(a->va_end), nullptr);
	EXPECT_EQ(find_vmap_area(a->va_start - 1), nullptr);
	release(a);
}

/* A purge notifier that hands back one lazily kept range when asked. */
struct vmap_area *notifier_victim;
int notifier_calls;

int purge_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	notifier_calls++;
	EXPECT_EQ(action, 0u);
	if (notifier_victim) {
		free_vmap_area_noflush(notifier_victim);
		notifier_victim = nullptr;
		*(unsigned long *)data += 1;
	}
	return NOTIFY_OK;
}

TEST_F(Space, ExhaustionPurgesOnceThenAsksTheNotifiers)
{
	const unsigned long end = VS + 4 * PG;
	struct notifier_block nb = {};
	struct vmap_area *va[4];

	nb.notifier_call = purge_notifier;
	ASSERT_EQ(register_vmap_purge_notifier(&nb), 0);
	notifier_calls = 0;
	for (auto &v : va)
		v = alloc_range(PG, PG, VS, end);

	/* A lazily freed range is found by the one purge. */
	free_vmap_area_noflush(va[1]);
	struct vmap_area *again = alloc_range(PG, PG, VS, end);
	EXPECT_EQ(again->va_start, VS + PG);
	EXPECT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(notifier_calls, 0);
	va[1] = again;

	/* Nothing to purge: the notifiers are asked once; one that freed
	 * something lets the search run again. */
	notifier_victim = va[2];
	again = alloc_range(PG, PG, VS, end);
	EXPECT_EQ(again->va_start, VS + 2 * PG);
	EXPECT_EQ(notifier_calls, 1);
	va[2] = again;

	/* Nothing anywhere: -EBUSY with the warning, after one purge and one
	 * round of notifiers. */
	size_t flushes = vmalloc_host_flushes.size();
	struct vmap_area *none = alloc_vmap_area(PG, PG, VS, end, NUMA_NO_NODE, GFP_KERNEL);
	EXPECT_EQ(PTR_ERR(none), -EBUSY);
	EXPECT_EQ(notifier_calls, 2);
	EXPECT_EQ(vmalloc_host_flushes.size(), flushes);
	EXPECT_NE(vmalloc_host_log.find("vmap allocation for size 4096 failed: use vmalloc=<size> to increase size\n"),
		  std::string::npos);

	/* Without direct reclaim nobody is asked. */
	none = alloc_vmap_area(PG, PG, VS, end, NUMA_NO_NODE, GFP_NOWAIT);
	EXPECT_EQ(PTR_ERR(none), -EBUSY);
	EXPECT_EQ(notifier_calls, 2);

	ASSERT_EQ(unregister_vmap_purge_notifier(&nb), 0);
	for (auto *v : va)
		release(v);
}

TEST_F(Space, RangeMustFitBelowTheEnd)
{
	/* Exactly fitting is fine; one page more is not. */
	struct vmap_area *a = alloc_range(4 * PG, PG, VS, VS + 4 * PG);
	release(a);
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(5 * PG, PG, VS, VS + 4 * PG, NUMA_NO_NODE, GFP_KERNEL)),
		  -EBUSY);
	/* A start whose alignment or size wraps the address space. */
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(PG, 1UL << 62, ~0UL << 62 | PG, ~0UL, NUMA_NO_NODE,
					  GFP_KERNEL)),
		  -EBUSY);
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(8 * PG, PG, ~0UL - 4 * PG + 1, ~0UL, NUMA_NO_NODE,
					  GFP_KERNEL)),
		  -EBUSY);
}

TEST_F(Space, LazyThresholdFollowsTheCpuCount)
{
	struct {
		int cpus;
		unsigned long pages;
	} cases[] = { { 1, 8192 }, { 2, 16384 }, { 3, 16384 }, { 4, 24576 }, { 7, 24576 }, { 8, 32768 } };

	for (auto &c : cases) {
		for (int cpu = 1; cpu < 8; cpu++)
			set_cpu_online(cpu, cpu < c.cpus);
		EXPECT_EQ(lazy_max_pages(), c.pages) << c.cpus << " CPUs";
	}
}

TEST_F(Space, LazyFreeOverTheThresholdPurges)
{
	for (int cpu = 1; cpu < 4; cpu++)
		set_cpu_online(cpu, true);
	const unsigned long limit = 24576;
	struct vmap_area *big = alloc_range(limit * PG);
	struct vmap_area *one = alloc_range(PG);

	/* Reaching the threshold is not enough... */
	free_vmap_area_noflush(big);
	EXPECT_TRUE(vmalloc_host_flushes.empty());
	EXPECT_EQ(find_vmap_area(VS), big);
	/* ...going above it purges everything queued. */
	free_vmap_area_noflush(one);
	ASSERT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(vmalloc_host_flushes[0], std::make_pair(VS, VS + (limit + 1) * PG));
	EXPECT_EQ(find_vmap_area(VS), nullptr);
}

TEST_F(Space, NonlazyMakesOnlyTheNextFreePurge)
{
	struct vmap_area *a = alloc_range(PG), *b = alloc_range(PG);

	set_iounmap_nonlazy();
	free_vmap_area_noflush(a);
	EXPECT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(find_vmap_area(VS), nullptr);
	free_vmap_area_noflush(b);
	EXPECT_EQ(vmalloc_host_flushes.size(), 1u);
	EXPECT_EQ(find_vmap_area(VS + PG), b);
}

TEST_F(Space, InvalidRequestsAreFatal)
{
	EXPECT_DEATH(alloc_vmap_area(0, PG, VS, VS + MB, NUMA_NO_NODE, GFP_KERNEL), "BUG");
	EXPECT_DEATH(alloc_vmap_area(PG + 1, PG, VS, VS + MB, NUMA_NO_NODE, GFP_KERNEL), "BUG");
	EXPECT_DEATH(alloc_vmap_area(PG, 0, VS, VS + MB, NUMA_NO_NODE, GFP_KERNEL), "BUG");
	EXPECT_DEATH(alloc_vmap_area(PG, 3 * PG, VS, VS + MB, NUMA_NO_NODE, GFP_KERNEL), "BUG");
}

TEST_F(Space, OverlappingInsertIsFatal)
{
	struct vmap_area *a = alloc_range(4 * PG);

	EXPECT_DEATH({
		struct vmap_area dup = {};
		dup.va_start = VS + 2 * PG;
		dup.va_end = VS + 6 * PG;
		spin_lock(&vmap_area_lock);
		__insert_vmap_area(&dup);
	}, "BUG");
	release(a);
}

/* ---------------------------------------------------------- descriptors */

TEST_F(Space, AreaCarriesAGuardPageUnlessAskedNot)
{
	struct vm_struct *a = get_vm_area(1, VM_AREA_ALLOC);
	struct vm_struct *b = get_vm_area(PG, VM_AREA_NO_GUARD);

	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->size, 2 * PG);
	EXPECT_EQ(get_vm_area_size(a), PG);
	EXPECT_EQ(b->size, PG);
	EXPECT_EQ(get_vm_area_size(b), PG);
	/* The caller is this test. */
	EXPECT_NE(a->caller, nullptr);
	EXPECT_EQ(get_vm_area(0, 0), nullptr);
	free_vm_area(a);
	free_vm_area(b);
}

TEST_F(Space, IoremapAreasAreNaturallyAligned)
{
	struct {
		unsigned long size, align;
	} cases[] = {
		{ 1, PG }, { 5 * PG, 8 * PG }, { 3 * MB, 4 * MB }, { 1UL << 30, 1UL << 30 },
		{ 4UL << 30, 1UL << 30 },
	};

	for (auto &c : cases) {
		struct vm_struct *area = get_vm_area(c.size, VM_AREA_IOREMAP);

		ASSERT_TRUE(area) << c.size;
		EXPECT_EQ((unsigned long)area->addr % c.align, 0u) << c.size;
		EXPECT_EQ(get_vm_area_size(area), PAGE_ALIGN(c.size));
		free_vm_area(area);
	}
}

TEST_F(Space, RangeOfTheCallersChoice)
{
	struct vm_struct *a = __get_vm_area(PG, 0, VS + MB, VS + 2 * MB);

	ASSERT_TRUE(a);
	EXPECT_EQ((unsigned long)a->addr, VS + MB);
	EXPECT_EQ(__get_vm_area(2 * MB, 0, VS + MB, VS + 2 * MB), nullptr);
	free_vm_area(a);
}

TEST_F(Space, FindAndRemoveTheDescriptor)
{
	struct vm_struct *a = get_vm_area(3 * PG, 0);
	char *p = (char *)a->addr;

	EXPECT_EQ(find_vm_area(p), a);
	EXPECT_EQ(find_vm_area(p + 3 * PG), a);		/* the guard page */
	EXPECT_EQ(find_vm_area(p + 4 * PG), nullptr);
	EXPECT_EQ(remove_vm_area(p + PG), a);
	/* Detached: the range is still reserved but holds no descriptor. */
	EXPECT_NE(find_vmap_area((unsigned long)p), nullptr);
	EXPECT_EQ(find_vm_area(p), nullptr);
	EXPECT_EQ(remove_vm_area(p), nullptr);
	kfree(a);
}

TEST_F(Space, FreeingAnotherAreasDescriptorIsFatal)
{
	struct vm_struct *a = get_vm_area(PG, 0);
	struct vm_struct fake = *a;

	EXPECT_DEATH({
		fake.addr = a->addr;
		free_vm_area(&fake);
	}, "BUG");
	free_vm_area(a);
}

TEST_F(Space, WindowBounds)
{
	const unsigned long end = VMALLOC_HOST_BASE + (1UL << 45) - 1;

	EXPECT_TRUE(is_vmalloc_addr((void *)VMALLOC_HOST_BASE));
	EXPECT_TRUE(is_vmalloc_addr((void *)(end - 1)));
	EXPECT_FALSE(is_vmalloc_addr((void *)end));
	EXPECT_FALSE(is_vmalloc_addr((void *)(VMALLOC_HOST_BASE - 1)));
	EXPECT_TRUE(is_vmalloc_or_module_addr((void *)0xffffffffc0000000UL));
	EXPECT_TRUE(is_vmalloc_or_module_addr((void *)0xfffffffffeffffffUL));
	EXPECT_FALSE(is_vmalloc_or_module_addr((void *)0xffffffffff000000UL));
	EXPECT_TRUE(is_vmalloc_or_module_addr((void *)VMALLOC_HOST_BASE));
}

/* Black height of a subtree; -1 when a red node has a red child or the
 * two sides differ. */
int black_height(struct rb_node *n)
{
	if (!n)
		return 1;
	int l = black_height(n->rb_left), r = black_height(n->rb_right);
	if (l < 0 || r < 0 || l != r)
		return -1;
	bool red = !rb_is_black(n);
	if (red && ((n->rb_left && !rb_is_black(n->rb_left)) ||
		    (n->rb_right && !rb_is_black(n->rb_right))))
		return -1;
	return l + (red ? 0 : 1);
}

/* New ranges are linked next to their neighbours found by the search:
 * after allocations at the top, in reused holes and below every area,
 * the tree is a valid red-black tree whose order is the list's, and every
 * area is found at its start. */
TEST_F(Space, TreeAndListAgreeAfterMixedAllocations)
{
	std::vector<struct vmap_area *> live;
	unsigned int seed = 12345;

	for (int round = 0; round < 400; round++) {
		seed = seed * 1103515245 + 12345;
		unsigned int r = seed >> 16;
		if (live.size() > 8 && r % 3 == 0) {
			size_t i = r % live.size();
			release(live[i]);
			live.erase(live.begin() + (long)i);
		} else {
			unsigned long pages = 1 + r % 4;
			unsigned long align = (r & 0x100) ? 4 * PG : PG;
			unsigned long vstart = (r & 0x200) ? VS + 64 * PG : VS;
			live.push_back(alloc_range(pages * PG, align, vstart));
		}

		spin_lock(&vmap_area_lock);
		EXPECT_GT(black_height(vmap_area_root.rb_node), 0) << round;
		struct rb_node *n = rb_first(&vmap_area_root);
		struct vmap_area *va;
		list_for_each_entry(va, &vmap_area_list, list) {
			ASSERT_EQ(n, &va->rb_node) << round;
			EXPECT_EQ(__find_vmap_area(va->va_start), va) << round;
			n = rb_next(n);
		}
		EXPECT_EQ(n, nullptr) << round;
		spin_unlock(&vmap_area_lock);
	}
	for (struct vmap_area *va : live)
		release(va);
}

} // namespace
