/*
 * Self-tests of khugepaged.  The registry: one slot (and one reference on
 * the address space) however often an address space registers, the child
 * of a registered parent registered at fork, and both references given
 * back at teardown.  The tmpfs collapse, driven directly: a 2 MiB
 * range of a file with holes, mapped by a borrowed address space, meets a
 * page locked by someone else and must come out exactly as it went in
 * (same pages in the same slots, holes still holes, accounting unchanged);
 * once the page is free the same range collapses, the holes read zeros,
 * the data stay, and the mapping's page table is taken away so that the
 * next fault maps the huge page with one entry.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/khugepaged.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/pagemap.h>
#include <kovra/shmem_fs.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include <asm/pgalloc.h>
#include "kst_mm.h"

KOVRA_BEGIN_DECLS

#define KHT_BASE 0x62000000UL

/* Every third page of the range is a hole. */
static bool kht_hole(unsigned long index)
{
	return index % 3 == 1;
}

static unsigned long kht_pattern(unsigned long index)
{
	return 0x4b480000UL + index;
}

static unsigned long kht_read(unsigned long addr)
{
	unsigned long v = ~0UL;

	if (copy_from_user(&v, (const void __user *)addr, sizeof(v)))
		return ~0UL;
	return v;
}

static pmd_t *kht_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return nullptr;
	return pmd_offset(pud, addr);
}

/* The entry of each index before the collapse: a page or nothing. */
static void *kht_slots[HPAGE_PMD_NR];

KST_IN_TASK(thp_khugepaged_shmem_collapse_rolls_back_then_succeeds)
{
	struct mm_struct *mm;
	struct file *file;
	struct address_space *mapping;
	struct inode *inode;
	struct page *locked, *hpage = nullptr, *head;
	unsigned long i, nrpages, holes = 0, thps;
	u64 blocks;
	int ret;
	pmd_t *pmd;

	mm = kst_borrow_mm(false);
	if (!KT_EXPECT(mm))
		return;
	file = shmem_file_setup("khugepaged-test", HPAGE_PMD_SIZE, 0);
	if (!KT_EXPECT(!IS_ERR(file)))
		goto out_mm;
	mapping = file->f_mapping;
	inode = mapping->host;

	for (i = 0; i < HPAGE_PMD_NR; i++) {
		struct page *page;

		if (kht_hole(i)) {
			holes++;
			continue;
		}
		page = shmem_read_mapping_page_gfp(mapping, i, GFP_HIGHUSER);
		if (!KT_EXPECT(!IS_ERR(page)))
			goto out_file;
		KT_EXPECT(!PageCompound(page));
		*(unsigned long *)page_address(page) = kht_pattern(i);
		set_page_dirty(page);
		put_page(page);
	}
	/* Onto the LRU lists, where isolation looks for them. */
	lru_add_drain_all();

	KT_EXPECT_EQ(vm_mmap(file, KHT_BASE, HPAGE_PMD_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
			     0),
		     KHT_BASE);
	/* Some pages mapped, so that the collapse has to unmap them. */
	for (i = 0; i < 64; i++)
		if (!kht_hole(i))
			KT_EXPECT_EQ(kht_read(KHT_BASE + i * PAGE_SIZE), kht_pattern(i));

	/* Only the pointers: a reference held here would block the freeze. */
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		kht_slots[i] = find_get_entry(mapping, i);
		if (kht_slots[i])
			put_page((struct page *)kht_slots[i]);
	}
	nrpages = mapping_nrpages(mapping);
	blocks = inode->i_blocks;
	KT_EXPECT_EQ(nrpages, HPAGE_PMD_NR - holes);

	/* Index 401 comes after holes have been filled: the rollback has
	 * holes and pages to undo. */
	locked = find_lock_page(mapping, 401);
	if (!KT_EXPECT(locked))
		goto out_refs;
	ret = collapse_shmem(mm, mapping, 0, &hpage, numa_node_id());
	if (ret == SCAN_ALLOC_HUGE_PAGE_FAIL) {
		unlock_page(locked);
		put_page(locked);
		KT_SKIP("no free 2 MiB block");
		goto out_refs;
	}
	KT_EXPECT_EQ(ret, SCAN_PAGE_LOCK);
	/* Pages going back to the LRU wait in per-CPU batches first. */
	lru_add_drain_all();
	KT_EXPECT_EQ(mapping_nrpages(mapping), nrpages);
	KT_EXPECT_EQ(inode->i_blocks, blocks);
	for (i = 0; i < HPAGE_PMD_NR; i++) {
		void *entry = find_get_entry(mapping, i);

		if (!KT_EXPECT(entry == kht_slots[i]))
			break;
		if (entry) {
			struct page *page = (struct page *)entry;

			/* The cache's, the lookup's just now, the lock holder's
			 * and the mappings' left. */
			KT_EXPECT_EQ(page_count(page),
				     2 + (page == locked) + page_mapcount(page));
			KT_EXPECT(PageLRU(page) && PageLocked(page) == (page == locked));
			KT_EXPECT(page->mapping == mapping);
			KT_EXPECT_EQ(*(unsigned long *)page_address(page), kht_pattern(i));
			put_page(page);
		}
	}
	/* The new page stays with the caller, unused. */
	if (KT_EXPECT(hpage && !IS_ERR(hpage))) {
		KT_EXPECT(!hpage->mapping);
		KT_EXPECT_EQ(page_count(hpage), 1);
		put_page(hpage);
	}
	hpage = nullptr;
	unlock_page(locked);
	put_page(locked);

	/* The mapped pages were unmapped by the attempt: they refault. */
	for (i = 0; i < 64; i++)
		if (!kht_hole(i))
			KT_EXPECT_EQ(kht_read(KHT_BASE + i * PAGE_SIZE), kht_pattern(i));

	/* Now the range collapses. */
	lru_add_drain_all();
	thps = node_page_state_snapshot(NODE_DATA(numa_node_id()), NR_SHMEM_THPS);
	ret = collapse_shmem(mm, mapping, 0, &hpage, numa_node_id());
	if (ret == SCAN_ALLOC_HUGE_PAGE_FAIL) {
		KT_SKIP("no free 2 MiB block");
		goto out_refs;
	}
	KT_EXPECT_EQ(ret, SCAN_SUCCEED);
	KT_EXPECT(!hpage);
	KT_EXPECT_EQ(mapping_nrpages(mapping), (unsigned long)HPAGE_PMD_NR);
	KT_EXPECT_EQ(inode->i_blocks, blocks + holes * (PAGE_SIZE / 512));
	KT_EXPECT_EQ(node_page_state_snapshot(NODE_DATA(numa_node_id()), NR_SHMEM_THPS), thps + 1);
	head = find_get_page(mapping, 0);
	if (KT_EXPECT(head)) {
		KT_EXPECT(PageTransHuge(head));
		KT_EXPECT(PageUptodate(head) && PageDirty(head) && !PageLocked(head));
		KT_EXPECT_EQ(page_count(head), HPAGE_PMD_NR + 1);
		for (i = 0; i < HPAGE_PMD_NR; i++) {
			unsigned long v = *(unsigned long *)page_address(head + i);

			if (!KT_EXPECT_EQ(v, kht_hole(i) ? 0UL : kht_pattern(i)))
				break;
			if (!KT_EXPECT(find_get_entry(mapping, i) == head + i))
				break;
			put_page(head);
		}
		put_page(head);
	}

	/* The table went: the next fault maps the huge page whole. */
	pmd = kht_pmd(mm, KHT_BASE);
	KT_EXPECT(!pmd || pmd_none(*pmd));
	KT_EXPECT_EQ(kht_read(KHT_BASE + 2 * PAGE_SIZE), kht_pattern(2));
	KT_EXPECT_EQ(kht_read(KHT_BASE + 1 * PAGE_SIZE), 0UL);
	pmd = kht_pmd(mm, KHT_BASE);
	KT_EXPECT(pmd && pmd_trans_huge(*pmd));

out_refs:
	if (hpage && !IS_ERR(hpage))
		put_page(hpage);
	vm_munmap(KHT_BASE, HPAGE_PMD_SIZE);
out_file:
	fput(file);
out_mm:
	kst_return_mm(mm);
}

/* Only while the thread is stopped: it could otherwise be inside the
 * address space and keep the slot a little longer. */
KST_IN_TASK(thp_khugepaged_registry_enter_fork_exit)
{
	struct mm_struct *mm, *child;
	int count;

	if (READ_ONCE(transparent_hugepage_flags) &
	    (BIT(TRANSPARENT_HUGEPAGE_FLAG) | BIT(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG))) {
		KT_SKIP("the scan thread runs");
		return;
	}
	mm = kst_borrow_mm(false);
	if (!KT_EXPECT(mm))
		return;
	count = mm->mm_count.read();
	KT_EXPECT(!test_bit(MMF_VM_HUGEPAGE, &mm->flags));
	KT_EXPECT_EQ(__khugepaged_enter(mm), 0);
	KT_EXPECT(test_bit(MMF_VM_HUGEPAGE, &mm->flags));
	KT_EXPECT_EQ(mm->mm_count.read(), count + 1);
	KT_EXPECT_EQ(__khugepaged_enter(mm), 0);
	KT_EXPECT_EQ(mm->mm_count.read(), count + 1);

	child = dup_mm(current);
	if (KT_EXPECT(child)) {
		KT_EXPECT(test_bit(MMF_VM_HUGEPAGE, &child->flags));
		mmput(child);
	}

	khugepaged_exit(mm);
	KT_EXPECT(!test_bit(MMF_VM_HUGEPAGE, &mm->flags));
	KT_EXPECT_EQ(mm->mm_count.read(), count);
	/* Nothing left to unregister. */
	khugepaged_exit(mm);
	KT_EXPECT_EQ(mm->mm_count.read(), count);
	kst_return_mm(mm);
}

KOVRA_END_DECLS
