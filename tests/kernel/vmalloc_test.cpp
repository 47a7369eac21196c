/* Self-tests of the vmalloc allocator on the running image, with real
 * pages and the kernel's page tables: guard pages that fault, data read
 * back through other mappings of the same pages, reuse after the lazy
 * purge, vm_map_ram pieces, byte copies over holes and congruent per-CPU
 * areas. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/set_memory.h>
#include <asm/uaccess.h>
#include "../../mm/vmalloc_internal.h"

KOVRA_BEGIN_DECLS

namespace {

KSELFTEST(vmalloc_one_byte_has_a_faulting_guard_page)
{
	char *p = (char *)vmalloc(1);
	struct vm_struct *area = find_vm_area(p);
	char c = 0;

	KT_EXPECT(p && area);
	if (!area)
		return;
	KT_EXPECT_EQ(area->size, 2 * PAGE_SIZE);
	KT_EXPECT_EQ(area->nr_pages, 1);
	KT_EXPECT(is_vmalloc_addr(p));
	KT_EXPECT_EQ(find_vmap_area((unsigned long)p)->va_end - (unsigned long)p, 2 * PAGE_SIZE);
	/* The last byte of the page is there, the next one faults. */
	p[PAGE_SIZE - 1] = 'x';
	KT_EXPECT_EQ(probe_kernel_read(&c, p + PAGE_SIZE - 1, 1), 0);
	KT_EXPECT_EQ(c, 'x');
	KT_EXPECT_EQ(probe_kernel_read(&c, p + PAGE_SIZE, 1), -EFAULT);
	KT_EXPECT(vmalloc_to_page(p + PAGE_SIZE) == nullptr);
	vfree(p);
	/* Unmapped at once; stale translations go with the purge. */
	KT_EXPECT(vmalloc_to_page(p) == nullptr);
	purge_vmap_area_lazy();
	KT_EXPECT_EQ(probe_kernel_read(&c, p, 1), -EFAULT);
}

/* A kernel write to a read-only mapping of either kind fails through the
 * fix-up and leaves the data; the fault path must not take it for a
 * spurious fault and return to the write for ever. */
KSELFTEST(vmalloc_read_only_mappings_refuse_kernel_writes)
{
	struct page *page = alloc_page(GFP_KERNEL);
	char *ro = page ? (char *)vmap(&page, 1, VM_AREA_MAP, __pgprot(__PAGE_KERNEL_RO)) : nullptr;
	char *v = (char *)vmalloc(PAGE_SIZE);
	char c = 'w';

	KT_EXPECT(ro && v);
	if (ro) {
		memset(page_address(page), 'a', PAGE_SIZE);
		KT_EXPECT_EQ(probe_kernel_write(ro + 5, &c, 1), -EFAULT);
		KT_EXPECT_EQ(probe_kernel_read(&c, ro + 5, 1), 0);
		KT_EXPECT_EQ(c, 'a');
		vunmap(ro);
	}
	if (v) {
		v[7] = 'b';
		c = 'w';
		KT_EXPECT_EQ(set_memory_ro((unsigned long)v, 1), 0);
		KT_EXPECT_EQ(probe_kernel_write(v + 7, &c, 1), -EFAULT);
		KT_EXPECT_EQ(v[7], 'b');
		KT_EXPECT_EQ(set_memory_rw((unsigned long)v, 1), 0);
		KT_EXPECT_EQ(probe_kernel_write(v + 7, &c, 1), 0);
		KT_EXPECT_EQ(v[7], 'w');
		vfree(v);
	}
	if (page)
		__free_page(page);
}

KSELFTEST(vmalloc_buffer_reads_back_through_vmap_of_its_pages)
{
	const unsigned int n = 16;
	unsigned int *buf = (unsigned int *)vmalloc(n * PAGE_SIZE);
	struct page *pages[n];

	KT_EXPECT(buf);
	if (!buf)
		return;
	for (unsigned long i = 0; i < n * PAGE_SIZE / sizeof(*buf); i++)
		buf[i] = (unsigned int)(i * 2654435761u);
	for (unsigned int i = 0; i < n; i++) {
		pages[i] = vmalloc_to_page((char *)buf + i * PAGE_SIZE);
		KT_EXPECT(pages[i] == find_vm_area(buf)->pages[i]);
	}
	unsigned int *alias = (unsigned int *)vmap(pages, n, VM_AREA_MAP, KERNEL_DATA_PROT);
	KT_EXPECT(alias && alias != buf);
	if (alias) {
		KT_EXPECT(memcmp(alias, buf, n * PAGE_SIZE) == 0);
		/* A write through one mapping shows through the other. */
		alias[5000] = 0xfeedfaceu;
		KT_EXPECT_EQ(buf[5000], 0xfeedfaceu);
		vunmap(alias);
	}
	/* The same through the direct map of each page. */
	KT_EXPECT(memcmp(page_address(pages[3]), (char *)buf + 3 * PAGE_SIZE, PAGE_SIZE) == 0);
	vfree(buf);
}

KSELFTEST(vmalloc_space_is_reused_after_the_purge)
{
	/* Ranges other tests freed lazily would open holes of their own. */
	purge_vmap_area_lazy();
	char *a = (char *)vmalloc(8 * PAGE_SIZE);

	KT_EXPECT(a);
	if (!a)
		return;
	vfree(a);
	/* Unmapped, but reserved until purged. */
	KT_EXPECT(find_vmap_area((unsigned long)a) != nullptr);
	KT_EXPECT(find_vm_area(a) == nullptr);
	purge_vmap_area_lazy();
	KT_EXPECT(find_vmap_area((unsigned long)a) == nullptr);
	char *b = (char *)vmalloc(8 * PAGE_SIZE);
	KT_EXPECT(b == a);
	if (b) {
		memset(b, 0x5a, 8 * PAGE_SIZE);
		vfree(b);
	}
}

KSELFTEST(vmalloc_zeroed_and_large_allocations)
{
	const unsigned long n = 600;	/* page array above one page */
	unsigned char *z = (unsigned char *)vzalloc(n * PAGE_SIZE);
	bool zero = true;

	KT_EXPECT(z);
	if (!z)
		return;
	for (unsigned long i = 0; i < n * PAGE_SIZE; i++)
		zero &= z[i] == 0;
	KT_EXPECT(zero);
	KT_EXPECT(is_vmalloc_addr(find_vm_area(z)->pages));
	z[n * PAGE_SIZE - 1] = 1;
	vfree(z);
}

KSELFTEST(vmalloc_small_map_ram_uses_blocks)
{
	struct page *pages[65];
	unsigned int got = 0;

	for (; got < ARRAY_SIZE(pages); got++) {
		pages[got] = alloc_page(GFP_KERNEL);
		if (!pages[got])
			break;
		memset(page_address(pages[got]), (int)got, PAGE_SIZE);
	}
	KT_EXPECT_EQ(got, ARRAY_SIZE(pages));
	if (got == ARRAY_SIZE(pages)) {
		char *a = (char *)vm_map_ram(pages, 3, NUMA_NO_NODE, KERNEL_DATA_PROT);
		char *b = (char *)vm_map_ram(pages + 3, 1, NUMA_NO_NODE, KERNEL_DATA_PROT);
		char *big = (char *)vm_map_ram(pages, 65, NUMA_NO_NODE, KERNEL_DATA_PROT);
		struct vmap_area *blk = find_vmap_area((unsigned long)a);

		KT_EXPECT(a && b && big && blk);
		if (a && b && big && blk) {
			/* Three pages take a four-page piece of a 4 MiB block. */
			KT_EXPECT_EQ(blk->va_end - blk->va_start, VMAP_BLOCK_SIZE);
			KT_EXPECT(b == a + 4 * PAGE_SIZE);
			KT_EXPECT(find_vm_area(a) == nullptr);
			KT_EXPECT_EQ(a[2 * PAGE_SIZE], 2);
			KT_EXPECT_EQ(b[0], 3);
			/* 65 pages: a plain range of exactly that size. */
			KT_EXPECT_EQ(find_vmap_area((unsigned long)big)->va_end - (unsigned long)big,
				     65 * PAGE_SIZE);
			KT_EXPECT_EQ(big[64 * PAGE_SIZE], 64);
		}
		if (a)
			vm_unmap_ram(a, 3);
		if (b)
			vm_unmap_ram(b, 1);
		if (big)
			vm_unmap_ram(big, 65);
		/* The aliases are gone once flushed. */
		vm_unmap_aliases();
		char c;
		if (a)
			KT_EXPECT_EQ(probe_kernel_read(&c, a, 1), -EFAULT);
	}
	for (unsigned int i = 0; i < got; i++)
		__free_page(pages[i]);
}

KSELFTEST(vmalloc_vread_vwrite_over_holes)
{
	char *p = (char *)vmalloc(2 * PAGE_SIZE);
	static char buf[3 * PAGE_SIZE];

	KT_EXPECT(p);
	if (!p)
		return;
	memset(p, 'v', 2 * PAGE_SIZE);
	memset(buf, 0x11, sizeof(buf));
	/* 64 bytes of the gap before, the area, then its guard page. */
	KT_EXPECT_EQ(vread(buf, p - 64, sizeof(buf)), (long)sizeof(buf));
	KT_EXPECT_EQ(buf[0], 0);
	KT_EXPECT_EQ(buf[63], 0);
	KT_EXPECT_EQ(buf[64], 'v');
	KT_EXPECT_EQ(buf[64 + 2 * PAGE_SIZE - 1], 'v');
	KT_EXPECT_EQ(buf[64 + 2 * PAGE_SIZE], 0);
	KT_EXPECT_EQ(buf[sizeof(buf) - 1], 0);

	memset(buf, 'w', sizeof(buf));
	KT_EXPECT_EQ(vwrite(buf, p + PAGE_SIZE, 2 * PAGE_SIZE), (long)(2 * PAGE_SIZE));
	KT_EXPECT_EQ(p[PAGE_SIZE - 1], 'v');
	KT_EXPECT_EQ(p[PAGE_SIZE], 'w');
	KT_EXPECT_EQ(p[2 * PAGE_SIZE - 1], 'w');
	vfree(p);
}

KSELFTEST(vmalloc_pcpu_areas_are_congruent)
{
	const unsigned long offsets[] = { 0, 4 * PAGE_SIZE, 16 * PAGE_SIZE };
	const size_t sizes[] = { 2 * PAGE_SIZE, 4 * PAGE_SIZE, 2 * PAGE_SIZE };
	struct vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 3, 2 * PAGE_SIZE);

	KT_EXPECT(vms);
	if (!vms)
		return;
	unsigned long base = (unsigned long)vms[0]->addr;
	KT_EXPECT_EQ(base % (2 * PAGE_SIZE), 0);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ((unsigned long)vms[i]->addr - base, offsets[i]);
		KT_EXPECT_EQ(vms[i]->size, sizes[i]);
		KT_EXPECT(vms[i]->flags & VM_AREA_ALLOC);
		KT_EXPECT(is_vmalloc_addr(vms[i]->addr));
		KT_EXPECT(find_vm_area(vms[i]->addr) == vms[i]);
	}
	/* The gaps between them belong to nobody. */
	KT_EXPECT(find_vmap_area(base + 2 * PAGE_SIZE) == nullptr);
	pcpu_free_vm_areas(vms, 3);
}

KSELFTEST(vmalloc_info_line_of_a_one_page_area)
{
	static char buf[1 << 16];
	static unsigned int counters[MAX_NUMNODES];
	char *p = (char *)vmalloc(1);
	char want[64];
	struct seq_file m = {};
	loff_t pos = 0;
	void *v;

	KT_EXPECT(p);
	if (!p)
		return;
	m.buf = buf;
	m.size = sizeof(buf);
	m.private_ = counters;
	for (v = vmalloc_op.start(&m, &pos); v; v = vmalloc_op.next(&m, v, &pos))
		vmalloc_op.show(&m, v);
	vmalloc_op.stop(&m, v);
	buf[min(m.count, sizeof(buf) - 1)] = 0;

	/* The line starts with the range and its size with the guard page. */
	snprintf(want, sizeof(want), "-0x%pK    8192 ", p + 2 * PAGE_SIZE);
	char *line = strstr(buf, want);
	KT_EXPECT(line);
	if (line) {
		char *end = strchr(line, '\n');
		KT_EXPECT(end);
		if (end) {
			*end = 0;
			KT_EXPECT(strstr(line, " pages=1 vmalloc N0=1") != nullptr);
		}
	}
	vfree(p);
}

} // namespace

KOVRA_END_DECLS
