/*
 * Self-tests of pinning user pages: a task borrows a fresh address space
 * and pins its pages through the slow walker (faulting them in), the
 * lock-free walker, population, single-fault fixups, core-dump lookups,
 * frame vectors and access to the space byte by byte.
 */
#include <kovra/kernel.h>
#include <kovra/swap.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/gup.h>
#include <kovra/kselftest.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/string.h>
#include <asm/io.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define GT_BASE 0x50000000UL
#define GT_RW (PROT_READ | PROT_WRITE)
#define GT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)
/* The HPET's register page: its first word reads as a non-zero id. */
#define GT_MMIO 0xfed00000UL

static bool gt_map(unsigned long addr, unsigned long pages, unsigned long prot,
		   unsigned long flags = GT_ANON)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, prot, flags, 0) == addr;
}

static long gt_gup(unsigned long start, unsigned long nr, unsigned int flags, struct page **pages)
{
	struct mm_struct *mm = current->mm;
	long ret;

	down_read(&mm->mmap_sem);
	ret = get_user_pages(start, nr, flags, pages, nullptr);
	up_read(&mm->mmap_sem);
	return ret;
}

static void gt_put(struct page **pages, long nr)
{
	for (long i = 0; i < nr; i++)
		put_page(pages[i]);
}

KST_IN_TASK(gup_faults_in_and_pins)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *pages[4] = {};
	long got;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(gt_map(GT_BASE, 4, GT_RW));
	KT_EXPECT(gt_map(GT_BASE + 8 * PAGE_SIZE, 1, PROT_READ));

	/* Reading fresh memory pins the zero page; writing, private pages. */
	got = gt_gup(GT_BASE, 1, 0, pages);
	KT_EXPECT_EQ(got, 1);
	if (got == 1) {
		KT_EXPECT(is_zero_pfn(page_to_pfn(pages[0])));
		gt_put(pages, 1);
	}
	got = gt_gup(GT_BASE, 4, GUP_WRITE, pages);
	KT_EXPECT_EQ(got, 4);
	/* Pages still waiting in a CPU's LRU batch hold its reference too. */
	lru_add_drain_all();
	for (long i = 0; i < got; i++) {
		pte_t pte = kst_pte(mm, GT_BASE + i * PAGE_SIZE);

		KT_EXPECT(PageAnon(pages[i]) && page_count(pages[i]) == 2);
		KT_EXPECT(pte_write(pte) && pte_pfn(pte) == page_to_pfn(pages[i]));
	}
	KT_EXPECT(got < 2 || pages[0] != pages[1]);
	gt_put(pages, got);

	/* Refusals and partial answers. */
	static const struct {
		unsigned long start, nr;
		unsigned int flags;
		long want;
	} cases[] = {
		{ GT_BASE + 5 * PAGE_SIZE, 1, 0, -EFAULT },		/* nothing mapped */
		{ GT_BASE + 8 * PAGE_SIZE, 1, GUP_WRITE, -EFAULT },	/* read-only */
		{ GT_BASE + 2 * PAGE_SIZE, 4, GUP_WRITE, 2 },		/* runs off the area */
		{ GT_BASE + 8 * PAGE_SIZE, 1, 0, 1 },
	};
	for (const auto &c : cases) {
		got = gt_gup(c.start, c.nr, c.flags, pages);
		KT_EXPECT_EQ(got, c.want);
		if (got > 0)
			gt_put(pages, got);
	}

	/* Without a page array nothing is referenced, only faulted in. */
	KT_EXPECT_EQ(gt_gup(GT_BASE, 4, GUP_WRITE, nullptr), 4);
	kst_return_mm(mm);
}

KST_IN_TASK(gup_forced_write_breaks_copy_on_write_once)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *page = nullptr, *again = nullptr;
	const unsigned long addr = GT_BASE;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(gt_map(addr, 1, PROT_READ));
	KT_EXPECT_EQ(gt_gup(addr, 1, GUP_WRITE, &page), -EFAULT);
	/* As a debugger writes: a private copy, the entry stays read-only. */
	KT_EXPECT_EQ(gt_gup(addr, 1, GUP_WRITE | GUP_FORCE, &page), 1);
	if (page) {
		pte_t pte = kst_pte(mm, addr);

		KT_EXPECT(PageAnon(page) && !is_zero_pfn(page_to_pfn(page)));
		KT_EXPECT(!pte_write(pte) && pte_dirty(pte));
		KT_EXPECT_EQ(pte_pfn(pte), page_to_pfn(page));
		/* The copy is private now: a second forced write reuses it. */
		KT_EXPECT_EQ(gt_gup(addr, 1, GUP_WRITE | GUP_FORCE, &again), 1);
		KT_EXPECT(again == page);
		if (again)
			put_page(again);
		put_page(page);
	}
	/* No access at all: only a forced read gets through. */
	KT_EXPECT(gt_map(addr + PAGE_SIZE, 1, PROT_NONE));
	KT_EXPECT_EQ(gt_gup(addr + PAGE_SIZE, 1, 0, &page), -EFAULT);
	KT_EXPECT_EQ(gt_gup(addr + PAGE_SIZE, 1, GUP_FORCE, &page), 1);
	put_page(page);
	kst_return_mm(mm);
}

KST_IN_TASK(gup_fast_walks_what_is_mapped_and_falls_back)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *slow[4] = {}, *fast[4] = {};

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(gt_map(GT_BASE, 4, GT_RW));
	/* Nothing mapped yet: the lock-free walk alone finds nothing. */
	KT_EXPECT_EQ(__get_user_pages_fast(GT_BASE, 4, 1, fast), 0);
	/* Two pages faulted in; the fast call finds them and faults the rest. */
	KT_EXPECT_EQ(gt_gup(GT_BASE, 2, GUP_WRITE, slow), 2);
	KT_EXPECT_EQ(__get_user_pages_fast(GT_BASE, 4, 1, fast), 2);
	KT_EXPECT(fast[0] == slow[0] && fast[1] == slow[1]);
	gt_put(fast, 2);
	KT_EXPECT_EQ(get_user_pages_fast(GT_BASE, 4, 1, fast), 4);
	KT_EXPECT(fast[0] == slow[0] && fast[3] && PageAnon(fast[3]));
	gt_put(fast, 4);
	gt_put(slow, 2);
	/* A range beyond user space goes to the slow walker, which refuses. */
	KT_EXPECT_EQ(get_user_pages_fast((1UL << 47) - PAGE_SIZE, 2, 0, fast), -EFAULT);
	kst_return_mm(mm);
}

KST_IN_TASK(gup_populates_fixes_up_and_dumps)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	bool unlocked = false;
	struct page *page;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(gt_map(GT_BASE, 3, GT_RW, GT_ANON | MAP_POPULATE));
	for (unsigned long i = 0; i < 3; i++)
		KT_EXPECT(pte_present(kst_pte(mm, GT_BASE + i * PAGE_SIZE)));

	KT_EXPECT(gt_map(GT_BASE + 4 * PAGE_SIZE, 2, PROT_READ));
	/* A hole of an anonymous area: no page, and none allocated. */
	KT_EXPECT(!get_dump_page(GT_BASE + 4 * PAGE_SIZE));
	KT_EXPECT(pte_none(kst_pte(mm, GT_BASE + 4 * PAGE_SIZE)));
	page = get_dump_page(GT_BASE);
	KT_EXPECT(page && PageAnon(page));
	if (page)
		put_page(page);

	down_read(&mm->mmap_sem);
	KT_EXPECT_EQ(fixup_user_fault(current, mm, GT_BASE + 5 * PAGE_SIZE, 0, &unlocked), 0);
	KT_EXPECT_EQ(fixup_user_fault(current, mm, GT_BASE + 5 * PAGE_SIZE, FF_WRITE, &unlocked),
		     -EFAULT);
	KT_EXPECT_EQ(fixup_user_fault(current, mm, GT_BASE + 7 * PAGE_SIZE, 0, &unlocked), -EFAULT);
	up_read(&mm->mmap_sem);
	KT_EXPECT(pte_present(kst_pte(mm, GT_BASE + 5 * PAGE_SIZE)));
	KT_EXPECT(!unlocked);
	kst_return_mm(mm);
}

static const struct vm_operations_struct gt_phys_ops = {
	.access = generic_access_phys,
};

KST_IN_TASK(gup_remote_access_crosses_pages_and_raw_mappings)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long edge = GT_BASE + PAGE_SIZE - 3;
	char out[8] = "kovra!", in[8] = {};
	struct vm_area_struct *vma;
	u32 id = 0, through = 0;
	void *regs;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(gt_map(GT_BASE, 2, PROT_READ));
	/* A forced write across a page boundary, then read back. */
	KT_EXPECT_EQ(access_remote_vm(mm, edge, out, 7, GUP_WRITE | GUP_FORCE), 7);
	KT_EXPECT_EQ(access_remote_vm(mm, edge, in, 7, GUP_FORCE), 7);
	KT_EXPECT(!memcmp(in, out, 7));
	/* Up to the end of the area, then nothing more. */
	KT_EXPECT_EQ(access_remote_vm(mm, GT_BASE + 2 * PAGE_SIZE - 4, in, 8, 0), 4);
	/* A kernel thread has no address space of its own to read. */
	KT_EXPECT_EQ(access_process_vm(current, GT_BASE, in, 4, 0), 0);

	/* A raw mapping is reached through its access operation. */
	regs = ioremap_nocache(GT_MMIO, PAGE_SIZE);
	if (KT_EXPECT(regs)) {
		id = readl(regs);
		iounmap(regs);
	}
	KT_EXPECT(gt_map(GT_BASE + 4 * PAGE_SIZE, 1, PROT_READ));
	down_write(&mm->mmap_sem);
	vma = find_vma(mm, GT_BASE + 4 * PAGE_SIZE);
	if (KT_EXPECT(vma)) {
		vma->vm_flags &= ~VM_MAYWRITE;
		vma->vm_ops = &gt_phys_ops;
		KT_EXPECT_EQ(remap_pfn_range(vma, vma->vm_start, GT_MMIO >> PAGE_SHIFT, PAGE_SIZE,
					     vma->vm_page_prot), 0);
	}
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(access_remote_vm(mm, GT_BASE + 4 * PAGE_SIZE, &through, 4, 0), 4);
	KT_EXPECT_EQ(through, id);
	kst_return_mm(mm);
}

KST_IN_TASK(gup_frame_vectors_of_pages_and_frames)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct frame_vector *vec = frame_vector_create(4);
	struct vm_area_struct *vma;
	struct page **pages;

	if (!KT_EXPECT(mm && vec))
		goto out;
	KT_EXPECT(gt_map(GT_BASE, 2, GT_RW));
	KT_EXPECT_EQ(get_vaddr_frames(GT_BASE, 4, GUP_WRITE, vec), 2);
	KT_EXPECT(vec->got_ref && !vec->is_pfns && vec->nr_frames == 2);
	/* Pages still waiting in a CPU's LRU batch hold its reference too. */
	lru_add_drain_all();
	pages = frame_vector_pages(vec);
	KT_EXPECT(page_count(pages[0]) == 2 && page_count(pages[1]) == 2);
	frame_vector_to_pfns(vec);
	KT_EXPECT(vec->is_pfns);
	KT_EXPECT_EQ(frame_vector_pfns(vec)[0], pte_pfn(kst_pte(mm, GT_BASE)));
	/* Back to pages to drop the references. */
	put_vaddr_frames(vec);
	KT_EXPECT(!vec->got_ref && vec->nr_frames == 0);
	KT_EXPECT_EQ(page_count(pfn_to_page(pte_pfn(kst_pte(mm, GT_BASE)))), 1);
	KT_EXPECT_EQ(get_vaddr_frames(GT_BASE + 8 * PAGE_SIZE, 1, 0, vec), -EFAULT);

	/* Raw frames: their numbers, no references; no page to convert to. */
	KT_EXPECT(gt_map(GT_BASE + 4 * PAGE_SIZE, 1, PROT_READ));
	down_write(&mm->mmap_sem);
	vma = find_vma(mm, GT_BASE + 4 * PAGE_SIZE);
	if (KT_EXPECT(vma)) {
		vma->vm_flags &= ~VM_MAYWRITE;
		KT_EXPECT_EQ(remap_pfn_range(vma, vma->vm_start, GT_MMIO >> PAGE_SHIFT, PAGE_SIZE,
					     vma->vm_page_prot), 0);
	}
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(get_vaddr_frames(GT_BASE + 4 * PAGE_SIZE, 2, 0, vec), 1);
	KT_EXPECT(vec->is_pfns && !vec->got_ref);
	KT_EXPECT_EQ(frame_vector_pfns(vec)[0], GT_MMIO >> PAGE_SHIFT);
	KT_EXPECT_EQ(frame_vector_to_pages(vec), -EINVAL);
	put_vaddr_frames(vec);
out:
	if (vec)
		frame_vector_destroy(vec);
	if (mm)
		kst_return_mm(mm);
}

KOVRA_END_DECLS
