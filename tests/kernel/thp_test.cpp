/*
 * Self-tests of transparent huge pages: a task borrows a fresh address
 * space, turns huge pages on for the test and faults 2 MiB ranges in;
 * fork shares the huge entry, copy-on-write copies it whole or, when no
 * huge page may be had, as 512 base pages; the huge zero page is shared
 * with one reference per address space and freed by its shrinker; a page
 * split refuses a pinned page, and the deferred-split shrinker splits a
 * partly unmapped one.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/completion.h>
#include <kovra/errno.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mmu_gather.h>
#include <kovra/err.h>
#include <kovra/gup.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <kovra/pagemap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/shrinker.h>
#include <kovra/shmem_fs.h>
#include <kovra/mount.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* 2 MiB-aligned, clear of everything a borrowed address space maps. */
#define THT_BASE 0x60000000UL
#define THT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)
#define THT_ALWAYS (BIT(TRANSPARENT_HUGEPAGE_FLAG) | BIT(TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG))
#define THT_ZERO BIT(TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG)

static unsigned long tht_events(enum vm_event_item item)
{
	unsigned long ev[NR_VM_EVENT_ITEMS];

	all_vm_events(ev);
	return ev[item];
}

static bool tht_map(unsigned long addr, unsigned long len)
{
	return vm_mmap(nullptr, addr, len, PROT_READ | PROT_WRITE, THT_ANON, 0) == addr;
}

static bool tht_write(unsigned long addr, unsigned long v)
{
	return copy_to_user((void __user *)addr, &v, sizeof(v)) == 0;
}

static unsigned long tht_read(unsigned long addr)
{
	unsigned long v = ~0UL;

	if (copy_from_user(&v, (const void __user *)addr, sizeof(v)))
		return ~0UL;
	return v;
}

static pmd_t *tht_pmd(struct mm_struct *mm, unsigned long addr)
{
	return kst_pmd_slot(mm, addr);
}

static bool tht_is_huge(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = tht_pmd(mm, addr);

	return pmd && pmd_trans_huge(*pmd);
}

/* The page a huge entry maps, or null. */
static struct page *tht_huge_page(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = tht_pmd(mm, addr);

	return pmd && pmd_trans_huge(*pmd) ? pmd_page(*pmd) : nullptr;
}

static int tht_compound_maps(struct page *head)
{
	return compound_mapcount_ptr(head)->read() + 1;
}

/* Runs with the policy word set to flags and puts the old one back. */
struct tht_policy {
	unsigned long saved;
};

static void tht_policy_set(struct tht_policy *p, unsigned long flags)
{
	p->saved = transparent_hugepage_flags;
	WRITE_ONCE(transparent_hugepage_flags, flags);
}

static void tht_policy_restore(struct tht_policy *p)
{
	WRITE_ONCE(transparent_hugepage_flags, p->saved);
}

/* Faults a huge page in by a write at addr: false when the machine has
 * no free 2 MiB block left (the test then has nothing to check). */
static bool tht_fault_huge(struct kselftest_ctx *__kst_ctx, struct mm_struct *mm,
			   unsigned long addr, unsigned long v)
{
	KT_EXPECT(tht_write(addr, v));
	return tht_is_huge(mm, addr);
}

/* ------------------------------------------------------------ fork and COW */

KST_IN_TASK(thp_fork_shares_the_huge_entry_and_a_write_copies_it)
{
	struct mm_struct *mm = kst_borrow_mm(false), *child;
	struct tht_policy pol;
	struct page *head, *copy;
	unsigned long alloc_before;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 0x11)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	KT_EXPECT(tht_write(THT_BASE + HPAGE_PMD_SIZE / 2, 0x22));
	head = tht_huge_page(mm, THT_BASE);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR);

	child = dup_mm(current);
	if (!KT_EXPECT(child)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		return;
	}
	/* One huge entry in each, read-only, the page still whole. */
	KT_EXPECT(tht_huge_page(child, THT_BASE) == head);
	KT_EXPECT(!pmd_write(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT(!pmd_write(*tht_pmd(child, THT_BASE)));
	KT_EXPECT(PageTransHuge(head));
	KT_EXPECT_EQ(tht_compound_maps(head), 2);
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR);

	/* The child's write copies the whole page. */
	alloc_before = tht_events(THP_FAULT_ALLOC);
	unuse_mm(mm);
	use_mm(child);
	KT_EXPECT(tht_write(THT_BASE, 0x33));
	copy = tht_huge_page(child, THT_BASE);
	KT_EXPECT(copy && copy != head);
	KT_EXPECT(copy && pmd_write(*tht_pmd(child, THT_BASE)));
	KT_EXPECT_EQ(tht_read(THT_BASE), 0x33UL);
	KT_EXPECT_EQ(tht_read(THT_BASE + HPAGE_PMD_SIZE / 2), 0x22UL);
	KT_EXPECT_EQ(tht_events(THP_FAULT_ALLOC), alloc_before + 1);
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	unuse_mm(child);
	kst_return_mm(child);

	/* Alone again: the parent's write reuses its page in place. */
	use_mm(mm);
	KT_EXPECT_EQ(tht_read(THT_BASE), 0x11UL);
	KT_EXPECT(tht_write(THT_BASE + PAGE_SIZE, 0x44));
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == head);
	KT_EXPECT(pmd_write(*tht_pmd(mm, THT_BASE)));
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* With huge pages refused at the copy, the child gets 512 private base
 * pages holding the same bytes, and the parent keeps its huge page. */
KST_IN_TASK(thp_cow_without_a_huge_page_copies_to_base_pages)
{
	struct mm_struct *mm = kst_borrow_mm(false), *child;
	struct tht_policy pol;
	struct page *head;
	unsigned long fallback_before;
	bool all_private = true, same = true;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 1)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	for (unsigned long i = 1; i < HPAGE_PMD_NR; i++)
		KT_EXPECT(tht_write(THT_BASE + i * PAGE_SIZE + 8, i * 3));
	head = tht_huge_page(mm, THT_BASE);
	child = dup_mm(current);
	if (!KT_EXPECT(child)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		return;
	}

	/* "never": the copy may not allocate a huge page. */
	WRITE_ONCE(transparent_hugepage_flags, 0UL);
	fallback_before = tht_events(THP_FAULT_FALLBACK);
	unuse_mm(mm);
	use_mm(child);
	KT_EXPECT(tht_write(THT_BASE + 7 * PAGE_SIZE, 0x77));
	KT_EXPECT(!tht_is_huge(child, THT_BASE));
	KT_EXPECT_EQ(tht_events(THP_FAULT_FALLBACK), fallback_before + 1);
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++) {
		unsigned long addr = THT_BASE + i * PAGE_SIZE;
		pte_t pte = kst_pte(child, addr);
		struct page *p = pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;

		if (!p || PageCompound(p) || p == head + i || !pte_write(pte) || page_mapcount(p) != 1)
			all_private = false;
		if (i != 7 && tht_read(addr + 8) != (i ? i * 3 : 0))
			same = false;
	}
	KT_EXPECT(all_private);
	KT_EXPECT(same);
	KT_EXPECT_EQ(tht_read(THT_BASE + 7 * PAGE_SIZE), 0x77UL);
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR);
	/* The old page lost the child's mapping. */
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	KT_EXPECT_EQ(page_trans_huge_mapcount(head, nullptr), 1);
	unuse_mm(child);
	kst_return_mm(child);

	use_mm(mm);
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == head);
	KT_EXPECT_EQ(tht_read(THT_BASE + 7 * PAGE_SIZE + 8), 21UL);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* ------------------------------------------------------------ mprotect, mremap, MADV_FREE */

static bool tht_pattern_ok(unsigned long base)
{
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i += 37)
		if (tht_read(base + i * PAGE_SIZE) != i + 1)
			return false;
	return true;
}

/* A whole entry changes rights and moves in one piece; a move to an
 * unaligned place splits it, and the data follow every time. */
KST_IN_TASK(thp_mprotect_and_mremap_keep_the_entry_whole)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct tht_policy pol;
	unsigned long to = THT_BASE + 2 * HPAGE_PMD_SIZE, odd = THT_BASE + 5 * HPAGE_PMD_SIZE + PAGE_SIZE;
	struct page *head;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 1)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i += 37)
		KT_EXPECT(tht_write(THT_BASE + i * PAGE_SIZE, i + 1));
	head = tht_huge_page(mm, THT_BASE);

	KT_EXPECT_EQ(sys_mprotect(THT_BASE, HPAGE_PMD_SIZE, PROT_READ), 0);
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == head);
	KT_EXPECT(!pmd_write(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT_EQ(sys_mprotect(THT_BASE, HPAGE_PMD_SIZE, PROT_READ | PROT_WRITE), 0);
	/* The write after it finds the page its own and writes in place. */
	KT_EXPECT(tht_write(THT_BASE, 1));
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == head);
	KT_EXPECT(pmd_write(*tht_pmd(mm, THT_BASE)));

	KT_EXPECT_EQ(sys_mremap(THT_BASE, HPAGE_PMD_SIZE, HPAGE_PMD_SIZE,
				MREMAP_MAYMOVE | MREMAP_FIXED, to),
		     (long)to);
	KT_EXPECT(tht_huge_page(mm, to) == head);
	KT_EXPECT(!tht_pmd(mm, THT_BASE) || pmd_none(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT(tht_pattern_ok(to));
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR);

	KT_EXPECT_EQ(sys_mremap(to, HPAGE_PMD_SIZE, HPAGE_PMD_SIZE,
				MREMAP_MAYMOVE | MREMAP_FIXED, odd),
		     (long)odd);
	KT_EXPECT(!tht_is_huge(mm, odd));
	KT_EXPECT(tht_pattern_ok(odd));
	KT_EXPECT_EQ(page_trans_huge_mapcount(head, nullptr), 1);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* The lazy free of a huge entry (MADV_FREE with swap present): over the
 * whole 2 MiB it cleans the entry in place; over 1 MiB of it it splits
 * the page and leaves the base pages to the caller. */
static int tht_lazy_free(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma;
	struct mmu_gather tlb;
	int ret = -1;

	down_read(&mm->mmap_sem);
	vma = find_vma(mm, addr);
	tlb_gather_mmu(&tlb, mm, addr, addr + len);
	if (vma && tht_pmd(mm, addr))
		ret = madvise_free_huge_pmd(&tlb, vma, tht_pmd(mm, addr), addr, addr + len);
	tlb_finish_mmu(&tlb, addr, addr + len);
	up_read(&mm->mmap_sem);
	return ret;
}

KST_IN_TASK(thp_lazy_free_whole_keeps_partial_splits)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct tht_policy pol;
	struct page *a, *b;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, 2 * HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 1) ||
	    !tht_fault_huge(__kst_ctx, mm, THT_BASE + HPAGE_PMD_SIZE, 2)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB blocks");
		return;
	}
	a = tht_huge_page(mm, THT_BASE);
	b = tht_huge_page(mm, THT_BASE + HPAGE_PMD_SIZE);
	SetPageDirty(a);
	/* The LRU batches' references would look like pins to the split. */
	lru_add_drain_all();

	KT_EXPECT(pmd_dirty(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT_EQ(tht_lazy_free(mm, THT_BASE, HPAGE_PMD_SIZE), 1);
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == a);
	KT_EXPECT(!pmd_dirty(*tht_pmd(mm, THT_BASE)) && !pmd_young(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT(!PageDirty(a));
	KT_EXPECT_EQ(tht_read(THT_BASE), 1UL);

	KT_EXPECT_EQ(tht_lazy_free(mm, THT_BASE + HPAGE_PMD_SIZE, HPAGE_PMD_SIZE / 2), 0);
	KT_EXPECT(!tht_is_huge(mm, THT_BASE + HPAGE_PMD_SIZE));
	KT_EXPECT(!PageCompound(b + 1));
	KT_EXPECT_EQ(tht_read(THT_BASE + HPAGE_PMD_SIZE), 2UL);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* ------------------------------------------------------------ zero page */

struct tht_reader {
	struct mm_struct *mm;
	unsigned long addr;
	unsigned long value;
	struct completion done;
};

static void tht_read_fault(void *arg)
{
	struct tht_reader *r = (struct tht_reader *)arg;

	use_mm(r->mm);
	r->value = tht_read(r->addr);
	unuse_mm(r->mm);
	complete(&r->done);
}

KST_IN_TASK(thp_zero_page_one_reference_per_address_space)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct tht_policy pol;
	struct tht_reader r[2];
	struct shrink_control sc = {};
	int before = huge_zero_page_refs();
	unsigned long zero_alloc = tht_events(THP_ZERO_PAGE_ALLOC);

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS | THT_ZERO);
	KT_EXPECT(tht_map(THT_BASE, 2 * HPAGE_PMD_SIZE));
	for (int i = 0; i < 2; i++) {
		r[i].mm = mm;
		r[i].addr = THT_BASE + i * HPAGE_PMD_SIZE + 64;
		r[i].value = 1;
		init_completion(&r[i].done);
	}
	/* Two threads of the address space read-fault at once. */
	struct task_struct *t0 = kst_start_task(tht_read_fault, &r[0], "thp-zero0");
	struct task_struct *t1 = kst_start_task(tht_read_fault, &r[1], "thp-zero1");

	if (t0)
		wait_for_completion(&r[0].done);
	if (t1)
		wait_for_completion(&r[1].done);
	if (!KT_EXPECT(t0 && t1)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		return;
	}
	KT_EXPECT_EQ(r[0].value, 0UL);
	KT_EXPECT_EQ(r[1].value, 0UL);
	if (!huge_zero_page) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block for the zero page");
		return;
	}
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == huge_zero_page);
	KT_EXPECT(tht_huge_page(mm, THT_BASE + HPAGE_PMD_SIZE) == huge_zero_page);
	KT_EXPECT(test_bit(MM_HUGE_ZERO_REF, &mm->flags));
	/* One reference for the address space, plus the shrinker's when
	 * the page was new. */
	KT_EXPECT_EQ(huge_zero_page_refs(), before ? before + 1 : 2);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 0UL);

	/* A write replaces the zero entry with a zeroed private page. */
	KT_EXPECT(tht_write(THT_BASE + 8, 5));
	KT_EXPECT(tht_huge_page(mm, THT_BASE) != huge_zero_page);
	KT_EXPECT_EQ(tht_read(THT_BASE + 64), 0UL);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR);

	tht_policy_restore(&pol);
	kst_return_mm(mm);
	KT_EXPECT_EQ(huge_zero_page_refs(), before ? before : 1);
	if (before)
		return;
	/* The last user went: the shrinker frees the page. */
	KT_EXPECT_EQ(huge_zero_page_shrinker.count_objects(&huge_zero_page_shrinker, &sc),
		     (unsigned long)HPAGE_PMD_NR);
	sc.nr_to_scan = HPAGE_PMD_NR;
	KT_EXPECT_EQ(huge_zero_page_shrinker.scan_objects(&huge_zero_page_shrinker, &sc),
		     (unsigned long)HPAGE_PMD_NR);
	KT_EXPECT(!huge_zero_page);
	KT_EXPECT_EQ(huge_zero_page_refs(), 0);
	KT_EXPECT_EQ(huge_zero_page_shrinker.count_objects(&huge_zero_page_shrinker, &sc), 0UL);
	/* Each thread that found no page may have allocated one; the loser
	 * of the race frees its copy, but the event counts every allocation. */
	KT_EXPECT(tht_events(THP_ZERO_PAGE_ALLOC) >= zero_alloc + 1);
}

/* ------------------------------------------------------------ tmpfs */

/* A shared anonymous area is a tmpfs file: with huge pages forced, its
 * aligned 2 MiB range is mapped by one entry, and unmapping it drops the
 * file mapping whole. */
KST_IN_TASK(thp_tmpfs_huge_page_is_mapped_by_one_entry)
{
	struct mm_struct *mm, *child;
	struct page *head;
	unsigned long mapped_before;
	signed char saved_internal;
	int saved = shmem_huge;

	if (IS_ERR_OR_NULL(shm_mnt))
		return;
	mm = kst_borrow_mm(false);
	if (!KT_EXPECT(mm))
		return;
	saved_internal = SHMEM_SB(shm_mnt->mnt_sb)->huge;
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "force", 5), 5);
	KT_EXPECT_EQ(vm_mmap(nullptr, THT_BASE, HPAGE_PMD_SIZE, PROT_READ | PROT_WRITE,
			     MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, 0),
		     THT_BASE);
	mapped_before = tht_events(THP_FILE_MAPPED);
	KT_EXPECT(tht_write(THT_BASE + PAGE_SIZE, 0x5a));
	head = tht_huge_page(mm, THT_BASE);
	if (!head) {
		KT_SKIP("no free 2 MiB block for the file");
		goto out;
	}
	KT_EXPECT(!PageAnon(head) && PageTransHuge(head));
	KT_EXPECT(pmd_write(*tht_pmd(mm, THT_BASE)));
	KT_EXPECT_EQ(tht_events(THP_FILE_MAPPED), mapped_before + 1);
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), (unsigned long)HPAGE_PMD_NR);
	KT_EXPECT_EQ(*(unsigned long *)((char *)page_address(head) + PAGE_SIZE), 0x5aUL);
	KT_EXPECT_EQ(tht_read(THT_BASE + HPAGE_PMD_SIZE - 8), 0UL);

	/* Held across the unmap below, which may free the file. */
	get_page(head);

	/* A child refaults the range: the file keeps the data. */
	child = dup_mm(current);
	if (KT_EXPECT(child)) {
		KT_EXPECT(!tht_pmd(child, THT_BASE) || pmd_none(*tht_pmd(child, THT_BASE)));
		unuse_mm(mm);
		use_mm(child);
		KT_EXPECT_EQ(tht_read(THT_BASE + PAGE_SIZE), 0x5aUL);
		KT_EXPECT(tht_huge_page(child, THT_BASE) == head);
		KT_EXPECT_EQ(tht_compound_maps(head), 2);
		unuse_mm(child);
		kst_return_mm(child);
		use_mm(mm);
	}
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	KT_EXPECT_EQ(vm_munmap(THT_BASE, HPAGE_PMD_SIZE), 0);
	KT_EXPECT_EQ(tht_compound_maps(head), 0);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0UL);
	put_page(head);
out:
	/* Only "force" changes the internal instance: put it back by hand. */
	shmem_huge = saved;
	SHMEM_SB(shm_mnt->mnt_sb)->huge = saved_internal;
	kst_return_mm(mm);
}

/* ------------------------------------------------------------ device entries */

/* A driver's huge device entry: refused outside the area, stored with
 * the device bit, and looked up only with a reference on a device page
 * map, which nothing registers here.  A 2 MiB block of RAM stands in for
 * device memory; the entry is taken out by hand, as its driver would. */
KST_IN_TASK(thp_device_entry_insert_and_lookup)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	struct page *block;
	unsigned long pfn;
	spinlock_t *ptl;
	pmd_t *pmd = nullptr;
	pud_t *pud;

	if (!KT_EXPECT(mm))
		return;
	block = alloc_pages(GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN, HPAGE_PMD_ORDER);
	if (!block) {
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	pfn = page_to_pfn(block);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	down_write(&mm->mmap_sem);
	vma = find_vma(mm, THT_BASE);
	pud = pud_alloc(mm, pgd_offset(mm, THT_BASE), THT_BASE);
	if (pud)
		pmd = pmd_alloc(mm, pud, THT_BASE);
	if (!KT_EXPECT(vma && pmd)) {
		up_write(&mm->mmap_sem);
		goto out;
	}
	vma->vm_flags |= VM_MIXEDMAP;

	KT_EXPECT_EQ(vmf_insert_pfn_pmd(vma, THT_BASE + HPAGE_PMD_SIZE, pmd,
					pfn | PFN_DEV | PFN_MAP, true),
		     VMF_SIGBUS);
	KT_EXPECT(pmd_none(*pmd));
	KT_EXPECT_EQ(vmf_insert_pfn_pmd(vma, THT_BASE, pmd, pfn | PFN_DEV | PFN_MAP, false),
		     VMF_NOPAGE);
	KT_EXPECT(pmd_devmap(*pmd) && pmd_large(*pmd) && !pmd_trans_huge(*pmd));
	KT_EXPECT_EQ(pmd_pfn(*pmd), pfn);
	KT_EXPECT(!pmd_write(*pmd) && !pmd_dirty(*pmd));

	ptl = __pmd_trans_huge_lock(pmd, vma);
	if (KT_EXPECT(ptl)) {
		/* Read-only: a write lookup finds nothing. */
		KT_EXPECT(!follow_devmap_pmd(vma, THT_BASE, pmd, GUP_WRITE | GUP_GET));
		KT_EXPECT(follow_devmap_pmd(vma, THT_BASE + 5 * PAGE_SIZE, pmd, GUP_TOUCH) ==
			  ERR_PTR(-EEXIST));
		KT_EXPECT(pmd_young(*pmd));
		KT_EXPECT(follow_devmap_pmd(vma, THT_BASE, pmd, GUP_GET) == ERR_PTR(-EFAULT));
		pmd_clear(pmd);
		spin_unlock(ptl);
	}
	flush_tlb_mm_range(mm, THT_BASE, THT_BASE + HPAGE_PMD_SIZE, vma->vm_flags);
	vma->vm_flags &= ~VM_MIXEDMAP;
	up_write(&mm->mmap_sem);
out:
	kst_return_mm(mm);
	__free_pages(block, HPAGE_PMD_ORDER);
}

/* ------------------------------------------------------------ splitting */

KST_IN_TASK(thp_split_refuses_a_pinned_page_and_keeps_its_mappings)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct tht_policy pol;
	struct page *head;
	unsigned long failed_before, split_before;
	bool intact = true;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 0)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++)
		KT_EXPECT(tht_write(THT_BASE + i * PAGE_SIZE, i + 100));
	head = tht_huge_page(mm, THT_BASE);
	/* Batches of the LRU may hold references of their own. */
	lru_add_drain_all();

	/* Ours as the caller's, and another holder's pin: refused, nothing
	 * changed. */
	get_page(head);
	get_page(head);
	failed_before = tht_events(THP_SPLIT_PAGE_FAILED);
	lock_page(head);
	KT_EXPECT_EQ(split_huge_page(head), -EBUSY);
	unlock_page(head);
	KT_EXPECT_EQ(tht_events(THP_SPLIT_PAGE_FAILED), failed_before + 1);
	KT_EXPECT(tht_huge_page(mm, THT_BASE) == head);
	KT_EXPECT(PageTransHuge(head));
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++)
		if (tht_read(THT_BASE + i * PAGE_SIZE) != i + 100)
			intact = false;
	KT_EXPECT(intact);

	/* The pin goes: now it splits. */
	put_page(head);
	split_before = tht_events(THP_SPLIT_PAGE);
	lock_page(head);
	KT_EXPECT_EQ(split_huge_page(head), 0);
	unlock_page(head);
	KT_EXPECT_EQ(tht_events(THP_SPLIT_PAGE), split_before + 1);
	KT_EXPECT(!PageCompound(head) && !PageCompound(head + 511));
	KT_EXPECT(!tht_is_huge(mm, THT_BASE));
	intact = true;
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++) {
		pte_t pte = kst_pte(mm, THT_BASE + i * PAGE_SIZE);

		if (!pte_present(pte) || pfn_to_page(pte_pfn(pte)) != head + i || page_mapcount(head + i) != 1 ||
		    tht_read(THT_BASE + i * PAGE_SIZE) != i + 100)
			intact = false;
	}
	KT_EXPECT(intact);
	put_page(head);
	KT_EXPECT_EQ(page_count(head + 5), 1);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* A page shared after fork, whose child unmapped its first 4 KiB (so the
 * page is mapped both whole and by base entries): the split leaves each
 * base page mapped by both address spaces where both mapped it. */
KST_IN_TASK(thp_split_of_a_page_shared_after_fork)
{
	struct mm_struct *mm = kst_borrow_mm(false), *child;
	struct tht_policy pol;
	struct page *head;
	int total = 0;
	bool parent_ok = true, child_ok = true;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 0)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++)
		KT_EXPECT(tht_write(THT_BASE + i * PAGE_SIZE, i + 7));
	head = tht_huge_page(mm, THT_BASE);
	child = dup_mm(current);
	if (!KT_EXPECT(child)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		return;
	}
	unuse_mm(mm);
	use_mm(child);
	KT_EXPECT_EQ(vm_munmap(THT_BASE, PAGE_SIZE), 0);
	unuse_mm(child);
	use_mm(mm);
	KT_EXPECT(PageDoubleMap(head));
	KT_EXPECT_EQ(tht_compound_maps(head), 1);
	KT_EXPECT_EQ(page_trans_huge_mapcount(head, &total), 2);
	/* 511 base entries in the child and the parent's one huge entry. */
	KT_EXPECT_EQ(total, HPAGE_PMD_NR);
	KT_EXPECT_EQ(total_mapcount(head), HPAGE_PMD_NR);

	lru_add_drain_all();
	get_page(head);
	lock_page(head);
	KT_EXPECT_EQ(split_huge_page(head), 0);
	unlock_page(head);
	for (unsigned long i = 0; i < HPAGE_PMD_NR; i++) {
		pte_t pte = kst_pte(mm, THT_BASE + i * PAGE_SIZE);

		if (!pte_present(pte) || pfn_to_page(pte_pfn(pte)) != head + i ||
		    page_mapcount(head + i) != (i ? 2 : 1) || PageCompound(head + i) ||
		    tht_read(THT_BASE + i * PAGE_SIZE) != i + 7)
			parent_ok = false;
	}
	KT_EXPECT(parent_ok);
	unuse_mm(mm);
	use_mm(child);
	for (unsigned long i = 1; i < HPAGE_PMD_NR; i++) {
		pte_t pte = kst_pte(child, THT_BASE + i * PAGE_SIZE);

		if (!pte_present(pte) || pfn_to_page(pte_pfn(pte)) != head + i ||
		    tht_read(THT_BASE + i * PAGE_SIZE) != i + 7)
			child_ok = false;
	}
	KT_EXPECT(child_ok);
	unuse_mm(child);
	kst_return_mm(child);
	use_mm(mm);
	KT_EXPECT_EQ(page_mapcount(head + 1), 1);
	put_page(head);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

/* munmap of the first 4 KiB splits the entry and queues the page; the
 * node's deferred-split shrinker then splits it. */
KST_IN_TASK(thp_partial_unmap_defers_the_split_to_the_shrinker)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct tht_policy pol;
	struct shrink_control sc = {};
	struct page *head;
	unsigned long queued_before;
	int nid;

	if (!KT_EXPECT(mm))
		return;
	tht_policy_set(&pol, THT_ALWAYS);
	KT_EXPECT(tht_map(THT_BASE, HPAGE_PMD_SIZE));
	if (!tht_fault_huge(__kst_ctx, mm, THT_BASE, 0)) {
		tht_policy_restore(&pol);
		kst_return_mm(mm);
		KT_SKIP("no free 2 MiB block");
		return;
	}
	KT_EXPECT(tht_write(THT_BASE + HPAGE_PMD_SIZE - 8, 0x99));
	head = tht_huge_page(mm, THT_BASE);
	nid = page_to_nid(head);
	lru_add_drain_all();

	queued_before = tht_events(THP_DEFERRED_SPLIT_PAGE);
	KT_EXPECT_EQ(vm_munmap(THT_BASE, PAGE_SIZE), 0);
	KT_EXPECT(!tht_is_huge(mm, THT_BASE + PAGE_SIZE));
	KT_EXPECT(PageTransHuge(head));
	KT_EXPECT_EQ(page_trans_huge_mapcount(head, nullptr), 1);
	KT_EXPECT_EQ(page_mapcount(head), 0);
	KT_EXPECT_EQ(tht_events(THP_DEFERRED_SPLIT_PAGE), queued_before + 1);
	sc.nid = nid;
	KT_EXPECT(deferred_split_count(&deferred_split_shrinker, &sc) >= 1);
	sc.nr_to_scan = NODE_DATA(nid)->split_queue_len;
	KT_EXPECT(deferred_split_scan(&deferred_split_shrinker, &sc) >= 1);
	KT_EXPECT(!PageCompound(head + 1));
	KT_EXPECT_EQ(tht_read(THT_BASE + HPAGE_PMD_SIZE - 8), 0x99UL);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), (unsigned long)HPAGE_PMD_NR - 1);

	/* An empty queue asks the shrinker core to stop. */
	sc.nr_to_scan = 16;
	if (!READ_ONCE(NODE_DATA(nid)->split_queue_len))
		KT_EXPECT_EQ(deferred_split_scan(&deferred_split_shrinker, &sc), SHRINK_STOP);
	tht_policy_restore(&pol);
	kst_return_mm(mm);
}

KOVRA_END_DECLS
