/* The vmalloc family over fake pages: sizes, guard pages, page arrays,
 * failure reports, freeing (also deferred), vmap, and the byte copies. */
#include "vmalloc_fixture.h"

#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/workqueue.h>
#include <string.h>
#include <kovra/sprintf.h>
#include <kovra/mmzone.h>

namespace {

using Alloc = Vmalloc;

bool contains(const std::string &s, const char *what)
{
	return s.find(what) != std::string::npos;
}

TEST_F(Alloc, OneByteTakesOnePageAndAGuard)
{
	char *p = (char *)vmalloc(1);
	struct vm_struct *area = find_vm_area(p);

	ASSERT_TRUE(p && area);
	EXPECT_EQ(area->size, 2 * PG);
	EXPECT_EQ(area->nr_pages, 1u);
	EXPECT_EQ(area->flags, VM_AREA_ALLOC);
	EXPECT_NE(vmalloc_to_page(p), nullptr);
	EXPECT_EQ(vmalloc_to_page(p + PG), nullptr);
	EXPECT_EQ(pgprot_val(vmalloc_host_last_prot), pgprot_val(KERNEL_DATA_PROT));
	EXPECT_EQ(vmalloc_host_pages_in_use, 1);
	vfree(p);
	EXPECT_EQ(vmalloc_host_pages_in_use, 0);
	EXPECT_EQ(vmalloc_to_page(p), nullptr);
}

TEST_F(Alloc, ZeroBytesFailWithAReport)
{
	EXPECT_EQ(vmalloc(0), nullptr);
	EXPECT_EQ(vmalloc_host_alloc_reports, "vmalloc: allocation failure: 0 bytes\n");
	vmalloc_host_alloc_reports.clear();
	EXPECT_EQ(__vmalloc(0, GFP_KERNEL | __GFP_NOWARN, KERNEL_DATA_PROT), nullptr);
	EXPECT_EQ(vmalloc_host_alloc_reports, "");
	/* More pages than there is RAM. */
	EXPECT_EQ(vmalloc((totalram_pages + 1) * PG), nullptr);
	EXPECT_TRUE(contains(vmalloc_host_alloc_reports, "vmalloc: allocation failure: "));
}

TEST_F(Alloc, LargePageArraysAreThemselvesVmalloced)
{
	struct {
		unsigned long pages;
		bool vmalloced_array;
	} cases[] = { { 512, false }, { 513, true } };

	for (auto &c : cases) {
		char *p = (char *)vmalloc(c.pages * PG);
		struct vm_struct *area = find_vm_area(p);

		ASSERT_TRUE(area) << c.pages;
		EXPECT_EQ(area->nr_pages, c.pages);
		EXPECT_EQ(is_vmalloc_addr(area->pages), c.vmalloced_array) << c.pages;
		/* The array's own area is another vmalloc area (4104 bytes: two
		 * pages and the guard). */
		if (c.vmalloced_array)
			EXPECT_EQ(find_vm_area(area->pages)->size, 3 * PG);
		vfree(p);
	}
}

TEST_F(Alloc, VariantsSetTheirFlagsAndProtections)
{
	char *z = (char *)vzalloc(3 * PG);
	char *u = (char *)vmalloc_user(PG);
	char *x = (char *)vmalloc_exec(PG);

	ASSERT_TRUE(z && u && x);
	EXPECT_EQ(pgprot_val(vmalloc_host_last_prot), pgprot_val(KERNEL_EXEC_PROT));
	for (unsigned long i = 0; i < 3 * PG; i++)
		ASSERT_EQ(((char *)page_address(vmalloc_to_page(z + i)))[i % PG], 0) << i;
	EXPECT_TRUE(find_vm_area(u)->flags & VM_AREA_USERMAP);
	EXPECT_FALSE(find_vm_area(z)->flags & VM_AREA_USERMAP);
	EXPECT_EQ((unsigned long)u % PG, 0u);
	vfree(z);
	vfree(u);
	vfree(x);
}

TEST_F(Alloc, PageAllocationFailureFreesWhatWasObtained)
{
	vmalloc_host_alloc_budget = 3;
	EXPECT_EQ(vmalloc(5 * PG), nullptr);
	EXPECT_EQ(vmalloc_host_alloc_reports,
		  "vmalloc: allocation failure, allocated 12288 of 24576 bytes\n");
	EXPECT_EQ(vmalloc_host_pages_in_use, 0);
}

TEST_F(Alloc, MappingFailureFreesEverything)
{
	vmalloc_host_map_budget = 2;
	EXPECT_EQ(vmalloc(4 * PG), nullptr);
	EXPECT_TRUE(contains(vmalloc_host_alloc_reports, "allocated 16384 of 20480 bytes"));
	EXPECT_EQ(vmalloc_host_pages_in_use, 0);
	EXPECT_TRUE(vmalloc_host_ptes.empty());
}

TEST_F(Alloc, MisusedFreesOnlyWarn)
{
	char *p = (char *)vmalloc(3 * PG);

	vfree(p + 1);
	EXPECT_EQ(warnings(), 1);
	EXPECT_TRUE(contains(host_last_warning, "Trying to vfree() bad address"));
	vfree((void *)(VMALLOC_HOST_BASE + (5UL << 40)));
	EXPECT_EQ(warnings(), 2);
	EXPECT_TRUE(contains(host_last_warning, "Trying to vfree() nonexistent vm area"));
	EXPECT_EQ(vmalloc_host_pages_in_use, 3);
	vfree(nullptr);
	/* Any page of the area frees all of it. */
	vfree(p + 2 * PG);
	EXPECT_EQ(vmalloc_host_pages_in_use, 0);
	EXPECT_EQ(warnings(), 2);
}

TEST_F(Alloc, DeferredFreesShareOneWorkItem)
{
	char *a = (char *)vmalloc(PG), *b = (char *)vmalloc(2 * PG);

	__vfree_deferred(a);
	__vfree_deferred(b);
	ASSERT_EQ(vmalloc_host_queued_work.size(), 1u);
	EXPECT_EQ(vmalloc_host_pages_in_use, 3);
	struct work_struct *w = vmalloc_host_queued_work[0];
	vmalloc_host_queued_work.clear();
	w->func(w);
	EXPECT_EQ(vmalloc_host_pages_in_use, 0);

	/* Emptied: the next deferred free queues the item again. */
	char *c = (char *)vmalloc(PG);
	__vfree_deferred(c);
	ASSERT_EQ(vmalloc_host_queued_work.size(), 1u);
	vmalloc_host_queued_work.clear();
	w->func(w);
}

TEST_F(Alloc, VmapMapsTheCallersPagesAndLeavesThemToIt)
{
	struct page *pages[4];

	for (unsigned long i = 0; i < 4; i++) {
		pages[i] = vmalloc_host_page(100 + i);
		::memset(page_address(pages[i]), (int)('a' + i), PG);
	}
	char *p = (char *)vmap(pages, 4, VM_AREA_MAP, KERNEL_DATA_PROT);
	ASSERT_TRUE(p);
	EXPECT_EQ(find_vm_area(p)->flags, VM_AREA_MAP);
	for (unsigned long i = 0; i < 4; i++)
		EXPECT_EQ(vmalloc_to_page(p + i * PG), pages[i]);
	vunmap(p);
	EXPECT_EQ(vmalloc_to_page(p), nullptr);
	EXPECT_EQ(((char *)page_address(pages[3]))[0], 'd');

	EXPECT_EQ(vmap(pages, (unsigned int)totalram_pages + 1, 0, KERNEL_DATA_PROT), nullptr);
	/* A hole in the array fails the mapping, which is undone. */
	pages[2] = nullptr;
	EXPECT_EQ(vmap(pages, 4, 0, KERNEL_DATA_PROT), nullptr);
	EXPECT_TRUE(vmalloc_host_ptes.empty());
}

/* ---------------------------------------------------------- vread, vwrite */

/* The bytes of a vmalloc'ed buffer through its pages. */
char *at(char *p, unsigned long off)
{
	return (char *)page_address(vmalloc_to_page(p + off)) + (off % PG);
}

TEST_F(Alloc, ReadStartingInAGapGivesLeadingZeros)
{
	char *p = (char *)vmalloc(2 * PG);
	char buf[3 * PG];

	for (unsigned long i = 0; i < 2 * PG; i++)
		*at(p, i) = (char)(i % 251 + 1);
	::memset(buf, 0x55, sizeof(buf));
	/* 100 bytes before the area, the whole area, its guard page. */
	EXPECT_EQ(vread(buf, p - 100, sizeof(buf)), (long)sizeof(buf));
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(buf[i], 0) << i;
	for (unsigned long i = 0; i < 2 * PG; i++)
		ASSERT_EQ(buf[100 + i], (char)(i % 251 + 1)) << i;
	for (unsigned long i = 100 + 2 * PG; i < sizeof(buf); i++)
		ASSERT_EQ(buf[i], 0) << i;
	vfree(p);
}

TEST_F(Alloc, ReadTouchingNoAreaReturnsNothing)
{
	char buf[64];

	::memset(buf, 0x55, sizeof(buf));
	EXPECT_EQ(vread(buf, (char *)(VMALLOC_HOST_BASE + (7UL << 40)), sizeof(buf)), 0);
	EXPECT_EQ(buf[0], 0x55);
	/* Ending exactly where an area begins: the gap before it is read. */
	char *p = (char *)vmalloc(PG);
	EXPECT_EQ(vread(buf, p - sizeof(buf), sizeof(buf)), (long)sizeof(buf));
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(buf[sizeof(buf) - 1], 0);
	vfree(p);
}

TEST_F(Alloc, DeviceMemoryAndHolesReadAsZeros)
{
	struct vm_struct *io = get_vm_area(2 * PG, VM_AREA_IOREMAP);
	struct page *pg = vmalloc_host_page(200);
	char buf[2 * PG];

	/* Even if something is mapped there, device memory is never read. */
	ASSERT_EQ(map_kernel_range_noflush((unsigned long)io->addr, PG, KERNEL_DATA_PROT, &pg), 1);
	::memset(page_address(pg), 0x77, PG);
	::memset(buf, 0x55, sizeof(buf));
	EXPECT_EQ(vread(buf, (char *)io->addr, sizeof(buf)), (long)sizeof(buf));
	for (unsigned long i = 0; i < sizeof(buf); i++)
		ASSERT_EQ(buf[i], 0) << i;
	/* Nor written. */
	EXPECT_EQ(vwrite(buf, (char *)io->addr, PG), 0);
	EXPECT_EQ(((char *)page_address(pg))[0], 0x77);
	free_vm_area(io);
}

TEST_F(Alloc, WriteSkipsGapsAndUnmappedPages)
{
	char *p = (char *)vmalloc(2 * PG);
	char buf[PG + 200];

	for (unsigned long i = 0; i < sizeof(buf); i++)
		buf[i] = (char)(i % 13 + 1);
	/* Starts 100 bytes before the area: those bytes of buf are skipped. */
	EXPECT_EQ(vwrite(buf, p - 100, sizeof(buf)), (long)sizeof(buf));
	for (unsigned long i = 0; i < PG + 100; i++)
		ASSERT_EQ(*at(p, i), (char)((i + 100) % 13 + 1)) << i;
	EXPECT_EQ(vwrite(buf, (char *)(VMALLOC_HOST_BASE + (7UL << 40)), sizeof(buf)), 0);
	vfree(p);
}

TEST_F(Alloc, CountsPastTheTopOfTheAddressSpaceAreClamped)
{
	char buf[64];
	char *top = (char *)(~0UL - 15);

	::memset(buf, 0x55, sizeof(buf));
	/* Nothing is there; the clamp keeps the walk from wrapping. */
	EXPECT_EQ(vread(buf, top, sizeof(buf)), 0);
	EXPECT_EQ(vwrite(buf, top, sizeof(buf)), 0);
}

} // namespace

/* ---------------------------------------------------------- vmallocinfo */

namespace {

/* The whole listing, as one read would produce it. */
std::string vmallocinfo()
{
	static char buf[1 << 16];
	unsigned int counters[1];
	struct seq_file m = {};
	loff_t pos = 0;
	void *p;

	m.buf = buf;
	m.size = sizeof(buf);
	m.private_ = counters;
	for (p = vmalloc_op.start(&m, &pos); p; p = vmalloc_op.next(&m, p, &pos))
		vmalloc_op.show(&m, p);
	vmalloc_op.stop(&m, p);
	return std::string(buf, m.count);
}

std::string line_for(const void *addr, unsigned long size, const char *rest)
{
	char head[128];

	kovra::snprintf(head, sizeof(head), "0x%pK-0x%pK %7ld", addr, (const char *)addr + size, (long)size);
	return std::string(head) + rest + "\n";
}

/* A code address the host symbol table knows. */
const void *const CALLER = (const void *)0x1010;

TEST_F(Alloc, InfoListsEveryAreaWithItsPagesAndNodes)
{
	node_set(0, node_states[N_MEMORY]);
	char *one = (char *)__vmalloc_node_range(1, 1, VMALLOC_START, VMALLOC_END, GFP_KERNEL,
						 KERNEL_DATA_PROT, 0, NUMA_NO_NODE, CALLER);
	struct vm_struct *io = __get_vm_area_caller(PG, VM_AREA_IOREMAP, VMALLOC_START, VMALLOC_END,
						    CALLER);
	char *user = (char *)vmalloc_user(PG);
	char *big = (char *)vmalloc(513 * PG);
	struct page *pages[2] = { vmalloc_host_page(300), vmalloc_host_page(301) };
	char *mapped = (char *)vmap(pages, 2, VM_AREA_MAP, KERNEL_DATA_PROT);
	char *piece = (char *)vm_map_ram(pages, 1, NUMA_NO_NODE, KERNEL_DATA_PROT);
	ASSERT_TRUE(one && io && user && big && mapped && piece);
	io->phys_addr = 0xfed00000;

	std::string info = vmallocinfo();
	EXPECT_TRUE(contains(info, line_for(one, 2 * PG, " host_fn+0x10/0x100 pages=1 vmalloc N0=1").c_str()))
		<< info;
	EXPECT_TRUE(contains(info, line_for(io->addr, 2 * PG, " host_fn+0x10/0x100 phys=fed00000 ioremap").c_str()))
		<< info;
	EXPECT_TRUE(contains(info, " pages=1 vmalloc user N0=1\n")) << info;
	EXPECT_TRUE(contains(info, " pages=513 vmalloc vpages N0=513\n")) << info;
	EXPECT_TRUE(contains(info, " vmap\n")) << info;
	/* The page array of the large one is an area of its own. */
	EXPECT_TRUE(contains(info, " pages=2 vmalloc N0=2\n")) << info;
	/* Six areas, one line each: the vm_map_ram block has none. */
	int lines = 0;
	for (char c : info)
		lines += c == '\n';
	EXPECT_EQ(lines, 6) << info;

	/* Without a reader's buffer there are no node counts. */
	static char buf[4096];
	struct seq_file m = {};
	loff_t pos = 0;
	m.buf = buf;
	m.size = sizeof(buf);
	void *p = vmalloc_op.start(&m, &pos);
	vmalloc_op.show(&m, p);
	vmalloc_op.stop(&m, p);
	EXPECT_FALSE(contains(std::string(buf, m.count), "N0="));

	/* A position past the end gives nothing, and the lock is free again. */
	pos = 100;
	EXPECT_EQ(vmalloc_op.start(&m, &pos), nullptr);
	vmalloc_op.stop(&m, nullptr);
	EXPECT_FALSE(spin_is_locked(&vmap_area_lock));

	vm_unmap_ram(piece, 1);
	vunmap(mapped);
	vfree(big);
	vfree(user);
	free_vm_area(io);
	vfree(one);
	/* Freed areas are gone from the listing at once, though their ranges
	 * wait for the purge. */
	EXPECT_EQ(vmallocinfo(), "");
}

} // namespace
