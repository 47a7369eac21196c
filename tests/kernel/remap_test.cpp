/*
 * Self-tests of mappings built by hand: frame ranges and single frames or
 * pages inserted into the areas of a borrowed address space, the lookups
 * of the frame behind them, access through the physical address, and a
 * function applied to every entry of a range.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/gup.h>
#include <kovra/kselftest.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <uapi/kovra/mman.h>
#include <asm/io.h>
#include <asm/pgalloc.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define RMT_BASE 0x30000000UL
#define RMT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)
/* A device register page: the HPET's, read-only capabilities first. */
#define RMT_MMIO 0xfed00000UL

/* A fresh area of pages at addr, looked up with mmap_sem then taken for
 * writing (as a driver's mmap operation runs); null on failure. */
static struct vm_area_struct *rmt_area(struct mm_struct *mm, unsigned long addr,
				       unsigned long pages, unsigned long prot)
	__acquires(mm->mmap_sem)
{
	bool mapped = vm_mmap(nullptr, addr, pages * PAGE_SIZE, prot, RMT_ANON, 0) == addr;

	down_write(&mm->mmap_sem);
	return mapped ? find_vma(mm, addr) : nullptr;
}

static unsigned long rmt_raw_flags(struct vm_area_struct *vma)
{
	return vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP);
}

/* Hands mm->mmap_sem over to or from its caller: not checked. */
KST_IN_TASK(remap_pfn_range_maps_whole_private_areas_only)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *pages = alloc_pages(GFP_KERNEL, 2);
	struct vm_area_struct *vma;
	unsigned long pfn, got;

	if (!KT_EXPECT(mm && pages))
		goto out;
	pfn = page_to_pfn(pages);
	vma = rmt_area(mm, RMT_BASE, 4, PROT_READ | PROT_WRITE);
	if (!KT_EXPECT(vma)) {
		up_write(&mm->mmap_sem);
		goto out;
	}
	/* Part of a copy-on-write area: refused, nothing changed. */
	KT_EXPECT_EQ(remap_pfn_range(vma, RMT_BASE + PAGE_SIZE, pfn, PAGE_SIZE,
				     vma->vm_page_prot), -EINVAL);
	KT_EXPECT_EQ(vma->vm_flags & VM_PFNMAP, 0);
	KT_EXPECT(pte_none(kst_pte(mm, RMT_BASE + PAGE_SIZE)));

	/* The whole area: its offset becomes the first frame. */
	KT_EXPECT_EQ(remap_pfn_range(vma, RMT_BASE, pfn, 4 * PAGE_SIZE - 100, vma->vm_page_prot), 0);
	KT_EXPECT_EQ(vma->vm_pgoff, pfn);
	KT_EXPECT_EQ(vma->vm_flags & (VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP),
		     VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP);
	for (unsigned long i = 0; i < 4; i++) {
		pte_t pte = kst_pte(mm, RMT_BASE + i * PAGE_SIZE);

		KT_EXPECT(pte_present(pte) && pte_special(pte));
		KT_EXPECT_EQ(pte_pfn(pte), pfn + i);
		KT_EXPECT_EQ(follow_pfn(vma, RMT_BASE + i * PAGE_SIZE + 5, &got), 0);
		KT_EXPECT_EQ(got, pfn + i);
	}
	/* A raw frame gives no page to a normal lookup. */
	KT_EXPECT(!vm_normal_page(vma, RMT_BASE, kst_pte(mm, RMT_BASE)));

	up_write(&mm->mmap_sem);

	/* An ordinary anonymous area has no raw frames to look up. */
	vma = rmt_area(mm, RMT_BASE + 0x100000, 1, PROT_READ);
	if (KT_EXPECT(vma))
		KT_EXPECT_EQ(follow_pfn(vma, RMT_BASE + 0x100000, &got), -EINVAL);
	up_write(&mm->mmap_sem);

	/* Unmapping leaves the frames to their owner. */
	KT_EXPECT_EQ(vm_munmap(RMT_BASE, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(page_count(pages), 1);
out:
	if (pages)
		__free_pages(pages, 2);
	if (mm)
		kst_return_mm(mm);
}

/* Hands mm->mmap_sem over to or from its caller: not checked. */
KST_IN_TASK(remap_inserts_pages_and_frames_once)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *page = alloc_page(GFP_KERNEL);
	struct vm_area_struct *vma;
	const unsigned long addr = RMT_BASE + PAGE_SIZE;
	pte_t before;

	if (!KT_EXPECT(mm && page))
		goto out;
	vma = rmt_area(mm, RMT_BASE, 4, PROT_READ | PROT_WRITE);
	if (!KT_EXPECT(vma)) {
		up_write(&mm->mmap_sem);
		goto out;
	}
	KT_EXPECT_EQ(vm_insert_page(vma, RMT_BASE + 4 * PAGE_SIZE, page), -EFAULT);
	KT_EXPECT_EQ(vm_insert_page(vma, addr, page), 0);
	KT_EXPECT(vma->vm_flags & VM_MIXEDMAP);
	KT_EXPECT_EQ(page_count(page), 2);
	sync_mm_rss(mm);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 1);
	KT_EXPECT_EQ(pte_pfn(kst_pte(mm, addr)), page_to_pfn(page));
	KT_EXPECT(!pte_special(kst_pte(mm, addr)));

	/* An entry is there: -EBUSY, and it stays. */
	before = kst_pte(mm, addr);
	KT_EXPECT_EQ(vm_insert_page(vma, addr, page), -EBUSY);
	KT_EXPECT_EQ(vm_insert_mixed(vma, addr, RMT_MMIO >> PAGE_SHIFT), -EBUSY);
	KT_EXPECT_EQ(pte_val(kst_pte(mm, addr)), pte_val(before));
	KT_EXPECT_EQ(page_count(page), 2);

	/* A frame in a mixed area is special even with a page descriptor. */
	KT_EXPECT_EQ(vm_insert_mixed(vma, RMT_BASE, page_to_pfn(page)), 0);
	KT_EXPECT(pte_special(kst_pte(mm, RMT_BASE)));
	KT_EXPECT_EQ(page_count(page), 2);
	KT_EXPECT_EQ(vm_insert_mixed(vma, RMT_BASE + 8 * PAGE_SIZE, 0), -EFAULT);
	up_write(&mm->mmap_sem);

	/* Unmapping drops the inserted page's reference, not the frame's. */
	KT_EXPECT_EQ(vm_munmap(RMT_BASE, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(page_count(page), 1);
	sync_mm_rss(mm);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0);
out:
	if (page)
		__free_page(page);
	if (mm)
		kst_return_mm(mm);
}

/* Hands mm->mmap_sem over to or from its caller: not checked. */
KST_IN_TASK(remap_device_frames_and_access_them_physically)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	void *regs = ioremap_nocache(RMT_MMIO, PAGE_SIZE);
	u32 id = 0, through = 0;
	unsigned long prot;
	resource_size_t phys;

	if (!KT_EXPECT(mm && regs))
		goto out;
	id = readl(regs);
	vma = rmt_area(mm, RMT_BASE, 2, PROT_READ);
	if (!KT_EXPECT(vma)) {
		up_write(&mm->mmap_sem);
		goto out;
	}
	/* Not copy-on-write (a driver's shared area): any part may be
	 * mapped, and frames go in one by one. */
	vma->vm_flags &= ~VM_MAYWRITE;
	vma->vm_pgoff = 0;
	/* Shorter than the area: refused. */
	KT_EXPECT_EQ(vm_iomap_memory(vma, RMT_MMIO, PAGE_SIZE), -EINVAL);
	KT_EXPECT_EQ(rmt_raw_flags(vma), 0);
	KT_EXPECT_EQ(vm_iomap_memory(vma, ~0UL - 10, 100), -EINVAL);
	KT_EXPECT_EQ(vm_iomap_memory(vma, RMT_MMIO, 2 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(pte_pfn(kst_pte(mm, RMT_BASE + PAGE_SIZE)), (RMT_MMIO >> PAGE_SHIFT) + 1);
	KT_EXPECT_EQ(vm_insert_pfn(vma, RMT_BASE, RMT_MMIO >> PAGE_SHIFT), -EBUSY);

	/* Through the entry's physical address, as a tracer reads it. */
	KT_EXPECT_EQ(follow_phys(vma, RMT_BASE + 8, 0, &prot, &phys), 0);
	KT_EXPECT_EQ(phys, RMT_MMIO);
	KT_EXPECT(prot & _PAGE_PRESENT);
	KT_EXPECT_EQ(follow_phys(vma, RMT_BASE, GUP_WRITE, &prot, &phys), -EINVAL);
	KT_EXPECT_EQ(generic_access_phys(vma, RMT_BASE, &through, 4, 0), 4);
	KT_EXPECT_EQ(through, id);
	KT_EXPECT_EQ(generic_access_phys(vma, RMT_BASE, &through, 4, 1), -EINVAL);
	up_write(&mm->mmap_sem);
	KT_EXPECT(id != 0);
out:
	if (regs)
		iounmap(regs);
	if (mm)
		kst_return_mm(mm);
}

struct rmt_apply {
	unsigned long first, last, calls, stop_at;
};

static int rmt_apply_fn(pte_t *pte, pgtable_t token, unsigned long addr, void *data)
{
	struct rmt_apply *a = (struct rmt_apply *)data;

	if (!a->calls++)
		a->first = addr;
	a->last = addr;
	if (!pte || token != virt_to_page(pte))
		return -EIO;
	return addr == a->stop_at ? -EEXIST : 0;
}

/* Hands mm->mmap_sem over to or from its caller: not checked. */
KST_IN_TASK(apply_to_page_range_visits_every_entry)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = kst_borrow_mm(false);
	/* Across a 2 MiB boundary: two pte tables. */
	const unsigned long start = 0x40000000UL - 2 * PAGE_SIZE;
	struct rmt_apply a = { 0, 0, 0, ~0UL };

	if (!KT_EXPECT(mm))
		return;
	/* An area over the range, so that teardown frees the tables. */
	KT_EXPECT(rmt_area(mm, start, 5, PROT_READ));
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(apply_to_page_range(mm, start, 5 * PAGE_SIZE, rmt_apply_fn, &a), 0);
	KT_EXPECT_EQ(a.calls, 5);
	KT_EXPECT_EQ(a.first, start);
	KT_EXPECT_EQ(a.last, start + 4 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->nr_ptes.read_relaxed(), 2);

	/* A non-zero answer ends the walk and is returned. */
	a = { 0, 0, 0, start + 3 * PAGE_SIZE };
	KT_EXPECT_EQ(apply_to_page_range(mm, start, 5 * PAGE_SIZE, rmt_apply_fn, &a), -EEXIST);
	KT_EXPECT_EQ(a.calls, 4);
	kst_return_mm(mm);
}

KOVRA_END_DECLS
