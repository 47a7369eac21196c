/*
 * Self-tests of same-page merging.  The merge primitive on pages of a
 * borrowed address space: a page someone else holds a reference to stays
 * as it was; a clean page that becomes a KSM page is dirty (its contents
 * exist nowhere else); a page of a locked area merged into a KSM page
 * hands its lock over.  And the scan driven by hand while ksmd is idle:
 * two identical pages become one KSM page with a stable node, and a
 * reverse-map walk of it after a fork visits the merged address space's
 * mapping before the child's.  A page of a transparent huge page is split
 * out first.  Merging advice on a shared area is accepted and changes
 * nothing.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gup.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mutex.h>
#include <kovra/pagemap.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched_mm.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include "kst_mm.h"

KOVRA_BEGIN_DECLS

#define KSMT_BASE 0x64000000UL
#define KSMT_LOCKED (KSMT_BASE + 0x100000UL)
#define KSMT_HUGE (KSMT_BASE + 0x400000UL)

static unsigned long ksmt_map(unsigned long addr, unsigned long pages)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
}

/* Writes a whole page of seed-derived words at addr (faulting it in). */
static bool ksmt_fill(unsigned long addr, unsigned long seed)
{
	static unsigned long buf[PAGE_SIZE / sizeof(unsigned long)];

	for (unsigned long i = 0; i < ARRAY_SIZE(buf); i++)
		buf[i] = seed * 0x9e3779b97f4a7c15UL + i;
	return copy_to_user((void __user *)addr, buf, PAGE_SIZE) == 0;
}

static unsigned long ksmt_read(unsigned long addr)
{
	unsigned long v = ~0UL;

	if (copy_from_user(&v, (const void __user *)addr, sizeof(v)))
		return ~0UL;
	return v;
}

static struct page *ksmt_page(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = kst_pte(mm, addr);

	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

/* The merge primitive refuses a page with a reference beyond its mapping
 * and the caller's, and leaves its entry alone; without it, a clean page
 * becomes a KSM page, write-protected and dirty; a page of a locked area
 * merged into that KSM page moves its lock to it. */
KST_IN_TASK(ksm_merge_one_page_pin_dirty_mlock)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma, *lvma;
	struct page *page, *locked_page;
	spinlock_t *ptl;
	pte_t *ptep, before;
	int err;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(ksmt_map(KSMT_BASE, 1), KSMT_BASE);
	KT_EXPECT_EQ(ksmt_map(KSMT_LOCKED, 1), KSMT_LOCKED);
	KT_EXPECT(ksmt_fill(KSMT_BASE, 1));
	KT_EXPECT(ksmt_fill(KSMT_LOCKED, 1));
	KT_EXPECT_EQ(sys_mlock(KSMT_LOCKED, PAGE_SIZE), 0L);
	/* The per-CPU LRU vectors hold references of their own. */
	lru_add_drain_all();

	down_read(&mm->mmap_sem);
	vma = find_vma(mm, KSMT_BASE);
	lvma = find_vma(mm, KSMT_LOCKED);
	page = ksmt_page(mm, KSMT_BASE);
	locked_page = ksmt_page(mm, KSMT_LOCKED);
	if (!KT_EXPECT(vma && lvma && page && locked_page && page != locked_page))
		goto out;

	/* The caller's reference and one more, as I/O in flight would. */
	get_page(page);
	get_page(page);
	before = kst_pte(mm, KSMT_BASE);
	KT_EXPECT_EQ(try_to_merge_one_page(vma, page, nullptr), -EFAULT);
	KT_EXPECT(!PageKsm(page));
	KT_EXPECT_EQ(pte_val(kst_pte(mm, KSMT_BASE)), pte_val(before));
	put_page(page);

	/* Clean both the entry and the page, as after writeback. */
	ptep = page_check_address(page, mm, KSMT_BASE, &ptl, 0);
	if (KT_EXPECT(ptep)) {
		set_pte_at(mm, KSMT_BASE, ptep, pte_mkclean(*ptep));
		/* A stale dirty translation is harmless: the merge
		 * clears and flushes the entry before it looks. */
		pte_unmap_unlock(ptep, ptl);
	}
	lock_page(page);
	ClearPageDirty(page);
	unlock_page(page);
	KT_EXPECT_EQ(try_to_merge_one_page(vma, page, nullptr), 0);
	KT_EXPECT(PageKsm(page));
	KT_EXPECT(!page_stable_node(page));
	KT_EXPECT(PageDirty(page));
	KT_EXPECT(!pte_write(kst_pte(mm, KSMT_BASE)));
	put_page(page);

	/* The locked area's page goes; its lock goes with it. */
	KT_EXPECT(PageMlocked(locked_page));
	KT_EXPECT(!PageMlocked(page));
	get_page(locked_page);
	err = try_to_merge_one_page(lvma, locked_page, page);
	KT_EXPECT_EQ(err, 0);
	if (!err) {
		KT_EXPECT_EQ(ksmt_page(mm, KSMT_LOCKED), page);
		KT_EXPECT(!pte_write(kst_pte(mm, KSMT_LOCKED)));
		KT_EXPECT(PageMlocked(page));
		KT_EXPECT(!PageMlocked(locked_page));
	}
	put_page(locked_page);
out:
	up_read(&mm->mmap_sem);
	/* Both addresses read the same data through the one page. */
	KT_EXPECT_EQ(ksmt_read(KSMT_BASE + 8), ksmt_read(KSMT_LOCKED + 8));
	kst_return_mm(mm);
}

/* The address spaces one walk visited, in order. */
struct ksmt_walk {
	struct mm_struct *seen[8];
	int n;
};

static int ksmt_record_one(struct page *page, struct vm_area_struct *vma, unsigned long addr,
			   void *arg)
{
	struct ksmt_walk *w = (struct ksmt_walk *)arg;

	if (w->n < (int)ARRAY_SIZE(w->seen))
		w->seen[w->n] = vma->vm_mm;
	w->n++;
	return SWAP_AGAIN;
}

/* Runs whole passes of the scan until the counters move by want, or a
 * bounded number of passes (each pass is deterministic: no clock). */
static bool ksmt_scan_until_sharing(unsigned long shared0, unsigned long sharing0)
{
	for (int pass = 0; pass < 6; pass++) {
		mutex_lock(&ksm_thread_mutex);
		ksm_do_scan(1000);
		mutex_unlock(&ksm_thread_mutex);
		if (ksm_pages_shared == shared0 + 1 && ksm_pages_sharing == sharing0 + 1)
			return true;
	}
	return false;
}

/* Only while ksmd is idle: the test drives the scan itself. */
KST_IN_TASK(ksm_scan_merges_and_walk_visits_own_mm_first)
{
	struct mm_struct *mm, *child;
	struct page *kpage = nullptr;
	struct ksmt_walk walk = {};
	struct rmap_walk_control rwc = {};
	unsigned long shared0 = ksm_pages_shared, sharing0 = ksm_pages_sharing;

	if (READ_ONCE(ksm_run) != KSM_RUN_STOP) {
		KT_SKIP("ksmd runs");
		return;
	}
	mm = kst_borrow_mm(false);
	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(ksmt_map(KSMT_BASE, 3), KSMT_BASE);
	KT_EXPECT(ksmt_fill(KSMT_BASE, 7));
	KT_EXPECT(ksmt_fill(KSMT_BASE + PAGE_SIZE, 8));
	KT_EXPECT(ksmt_fill(KSMT_BASE + 2 * PAGE_SIZE, 7));
	KT_EXPECT_EQ(sys_madvise(KSMT_BASE, 3 * PAGE_SIZE, MADV_MERGEABLE), 0L);
	KT_EXPECT(test_bit(MMF_VM_MERGEABLE, &mm->flags));

	if (!KT_EXPECT(ksmt_scan_until_sharing(shared0, sharing0)))
		goto out;
	kpage = ksmt_page(mm, KSMT_BASE);
	KT_EXPECT(kpage && PageKsm(kpage) && page_stable_node(kpage));
	KT_EXPECT_EQ(ksmt_page(mm, KSMT_BASE + 2 * PAGE_SIZE), kpage);
	KT_EXPECT(!PageKsm(ksmt_page(mm, KSMT_BASE + PAGE_SIZE)));
	if (!kpage)
		goto out;

	child = dup_mm(current);
	if (!KT_EXPECT(child))
		goto out;
	get_page(kpage);
	rwc.arg = &walk;
	rwc.rmap_one = ksmt_record_one;
	lock_page(kpage);
	KT_EXPECT_EQ(rmap_walk(kpage, &rwc), SWAP_AGAIN);
	unlock_page(kpage);
	put_page(kpage);
	/* Two items, each mapped by the parent and, since the fork, by
	 * the child: the parent's mappings first. */
	KT_EXPECT_EQ(walk.n, 4);
	if (walk.n == 4) {
		KT_EXPECT(walk.seen[0] == mm && walk.seen[1] == mm);
		KT_EXPECT(walk.seen[2] == child && walk.seen[3] == child);
	}
	mmput(child);

	/* A write gives the writer its own copy; the data stay. */
	KT_EXPECT(ksmt_fill(KSMT_BASE + 2 * PAGE_SIZE, 9));
	KT_EXPECT(ksmt_page(mm, KSMT_BASE + 2 * PAGE_SIZE) != kpage);
	KT_EXPECT_EQ(ksmt_read(KSMT_BASE), 7 * 0x9e3779b97f4a7c15UL);
	KT_EXPECT_EQ(ksmt_read(KSMT_BASE + 2 * PAGE_SIZE), 9 * 0x9e3779b97f4a7c15UL);

	/* Unmerging the range breaks the rest. */
	KT_EXPECT_EQ(sys_madvise(KSMT_BASE, 3 * PAGE_SIZE, MADV_UNMERGEABLE), 0L);
	KT_EXPECT(!PageKsm(ksmt_page(mm, KSMT_BASE)));
	KT_EXPECT_EQ(ksmt_read(KSMT_BASE), 7 * 0x9e3779b97f4a7c15UL);
out:
	kst_return_mm(mm);
	/* The exited address space's slot and items go at the next pass. */
	mutex_lock(&ksm_thread_mutex);
	ksm_do_scan(1000);
	mutex_unlock(&ksm_thread_mutex);
	KT_EXPECT_EQ(ksm_pages_shared, shared0);
	KT_EXPECT_EQ(ksm_pages_sharing, sharing0);
}

static pmd_t *ksmt_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	return pud_none(*pud) ? nullptr : pmd_offset(pud, addr);
}

/* A page of a transparent huge page is split out of it before it is
 * merged; the rest of the range keeps its data. */
KST_IN_TASK(ksm_merge_splits_huge_page_first)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long saved = READ_ONCE(transparent_hugepage_flags);
	unsigned long addr = KSMT_HUGE + 3 * PAGE_SIZE;
	struct vm_area_struct *vma;
	struct page *page;
	unsigned int mask = 0;
	pmd_t *pmd;

	if (!KT_EXPECT(mm))
		return;
	WRITE_ONCE(transparent_hugepage_flags, BIT(TRANSPARENT_HUGEPAGE_FLAG));
	KT_EXPECT_EQ(vm_mmap(nullptr, KSMT_HUGE, HPAGE_PMD_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
		     KSMT_HUGE);
	KT_EXPECT(ksmt_fill(KSMT_HUGE, 3));
	WRITE_ONCE(transparent_hugepage_flags, saved);
	pmd = ksmt_pmd(mm, KSMT_HUGE);
	if (!pmd || !pmd_trans_huge(*pmd)) {
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	KT_EXPECT(ksmt_fill(addr, 4));
	lru_add_drain_all();

	down_read(&mm->mmap_sem);
	vma = find_vma(mm, addr);
	page = follow_page_mask(vma, addr, GUP_GET, &mask);
	if (KT_EXPECT(!IS_ERR_OR_NULL(page))) {
		KT_EXPECT(PageTransCompound(page));
		KT_EXPECT_EQ(try_to_merge_one_page(vma, page, nullptr), 0);
		KT_EXPECT(!PageCompound(page));
		KT_EXPECT(PageKsm(page));
		KT_EXPECT_EQ(ksmt_page(mm, addr), page);
		KT_EXPECT(!pte_write(kst_pte(mm, addr)));
		put_page(page);
	}
	up_read(&mm->mmap_sem);
	KT_EXPECT(!pmd_trans_huge(*pmd));
	KT_EXPECT_EQ(ksmt_read(KSMT_HUGE), 3 * 0x9e3779b97f4a7c15UL);
	KT_EXPECT_EQ(ksmt_read(addr), 4 * 0x9e3779b97f4a7c15UL);
	KT_EXPECT_EQ(ksmt_read(KSMT_HUGE + HPAGE_PMD_SIZE - PAGE_SIZE), 0UL);
	kst_return_mm(mm);
}

KST_IN_TASK(ksm_advice_on_shared_area_registers_nothing)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(vm_mmap(nullptr, KSMT_BASE, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, 0),
		     KSMT_BASE);
	KT_EXPECT_EQ(sys_madvise(KSMT_BASE, 4 * PAGE_SIZE, MADV_MERGEABLE), 0L);
	KT_EXPECT(!test_bit(MMF_VM_MERGEABLE, &mm->flags));
	vma = find_vma(mm, KSMT_BASE);
	KT_EXPECT(vma && !(vma->vm_flags & VM_MERGEABLE));
	/* Unmerging what was never mergeable is no error either. */
	KT_EXPECT_EQ(sys_madvise(KSMT_BASE, 4 * PAGE_SIZE, MADV_UNMERGEABLE), 0L);
	kst_return_mm(mm);
}

KOVRA_END_DECLS
