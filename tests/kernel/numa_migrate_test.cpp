/* NUMA balancing's side of migration on the image: the per-node window
 * admits 32768 pages and refuses the next ones until it ends; a misplaced
 * anonymous page moves; a file page mapped twice in an executable area
 * (a shared library, likely) never does.  Without swap only file pages make a node
 * reclaimable, which balancing requires of its target: the evictable
 * file page on the LRU sees to that. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/bitops.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/jiffies.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include "kst_mm.h"
#include "pagecache_fixture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define NMT_BASE 0x32000000UL

/* A window that began now and lasts long past the test. */
static void nmt_fresh_window(struct pglist_data *pgdat)
{
	pgdat->numabalancing_migrate_next_window = jiffies - 1;
	numamigrate_update_ratelimit(pgdat, 0);
	pgdat->numabalancing_migrate_next_window = jiffies + 3600 * HZ;
}

/* The next call opens a new window. */
static void nmt_end_window(struct pglist_data *pgdat)
{
	pgdat->numabalancing_migrate_next_window = jiffies - 1;
}

KSELFTEST(numa_balancing_window_admits_32768_pages)
{
	struct pglist_data *pgdat = NODE_DATA(0);

	nmt_fresh_window(pgdat);
	KT_EXPECT_EQ(pgdat->numabalancing_migrate_nr_pages, 0UL);
	KT_EXPECT(!numamigrate_update_ratelimit(pgdat, 32767));
	/* Exactly at the limit the next one still goes. */
	KT_EXPECT(!numamigrate_update_ratelimit(pgdat, 1));
	KT_EXPECT(!numamigrate_update_ratelimit(pgdat, 1));
	KT_EXPECT_EQ(pgdat->numabalancing_migrate_nr_pages, 32769UL);
	/* Above it: refused, and not counted. */
	KT_EXPECT(numamigrate_update_ratelimit(pgdat, 1));
	KT_EXPECT(numamigrate_update_ratelimit(pgdat, 512));
	KT_EXPECT_EQ(pgdat->numabalancing_migrate_nr_pages, 32769UL);
	/* A new window starts from nothing, 100 ms long. */
	nmt_end_window(pgdat);
	unsigned long now = jiffies;
	KT_EXPECT(!numamigrate_update_ratelimit(pgdat, 1));
	KT_EXPECT_EQ(pgdat->numabalancing_migrate_nr_pages, 1UL);
	KT_EXPECT(time_after_eq(pgdat->numabalancing_migrate_next_window, now + msecs_to_jiffies(100)));
	KT_EXPECT(time_before_eq(pgdat->numabalancing_migrate_next_window,
				 jiffies + msecs_to_jiffies(100)));
	nmt_end_window(pgdat);
}

static struct page *nmt_mapped(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = kst_pte(mm, addr);

	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

/* An anonymous page mapped once moves; the node counts as reclaimable
 * while the caller's file page sits on its LRU. */
static void nmt_anon_page_moves(struct kselftest_ctx *__kst_ctx, struct mm_struct *mm)
{
	const unsigned long addr = NMT_BASE + 8 * PAGE_SIZE;
	unsigned long v = 0x6789, back = 0;

	KT_EXPECT_EQ(vm_mmap(nullptr, addr, PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0), addr);
	KT_EXPECT(!copy_to_user((void __user *)addr, &v, sizeof(v)));
	lru_add_drain_all();
	struct page *old = nmt_mapped(mm, addr);
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!KT_EXPECT(old && vma))
		return;
	nmt_end_window(NODE_DATA(0));
	get_page(old);	/* the hinting fault's reference, consumed */
	KT_EXPECT_EQ(migrate_misplaced_page(old, vma, 0), 1);
	struct page *now = nmt_mapped(mm, addr);
	KT_EXPECT(now && now != old);
	KT_EXPECT(!copy_from_user(&back, (const void __user *)addr, sizeof(back)));
	KT_EXPECT_EQ(back, v);
	nmt_end_window(NODE_DATA(0));
}

/* A transparent huge page moves whole under a new huge entry; one with a
 * pin the mapping does not explain stays, its entry accessible again. */
static void nmt_huge_page_moves(struct kselftest_ctx *__kst_ctx, struct mm_struct *mm)
{
	const unsigned long addr = NMT_BASE + HPAGE_PMD_SIZE;
	const unsigned long always = BIT(TRANSPARENT_HUGEPAGE_FLAG) |
				     BIT(TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG);
	unsigned long saved = transparent_hugepage_flags, v1 = 0x1234, v2 = 0x5678, back = 0;
	struct vm_area_struct *vma;
	struct page *old, *now;
	pmd_t *pmd, entry;

	WRITE_ONCE(transparent_hugepage_flags, always);
	KT_EXPECT_EQ(vm_mmap(nullptr, addr, HPAGE_PMD_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0), addr);
	KT_EXPECT(!copy_to_user((void __user *)addr, &v1, sizeof(v1)));
	KT_EXPECT(!copy_to_user((void __user *)(addr + 300 * PAGE_SIZE), &v2, sizeof(v2)));
	WRITE_ONCE(transparent_hugepage_flags, saved);
	lru_add_drain_all();

	pmd = kst_pmd_slot(mm, addr);
	vma = find_vma(mm, addr);
	if (!pmd || !pmd_trans_huge(*pmd) || !KT_EXPECT(vma)) {
		KT_SKIP("no free 2 MiB block for a huge page");
		return;
	}

	/* Pinned by someone else: isolation refuses, nothing moves. */
	old = pmd_page(*pmd);
	entry = *pmd;
	get_page(old);		/* the stray pin */
	lock_page(old);
	get_page(old);		/* the hinting fault's reference, consumed */
	nmt_end_window(NODE_DATA(0));
	KT_EXPECT_EQ(migrate_misplaced_transhuge_page(mm, vma, pmd, entry, addr, old, 0), 0);
	KT_EXPECT(!PageLocked(old));
	KT_EXPECT(pmd_trans_huge(*pmd) && pmd_page(*pmd) == old);
	put_page(old);

	lock_page(old);
	get_page(old);
	nmt_end_window(NODE_DATA(0));
	entry = *pmd;
	KT_EXPECT_EQ(migrate_misplaced_transhuge_page(mm, vma, pmd, entry, addr, old, 0), 1);
	now = pmd_trans_huge(*pmd) ? pmd_page(*pmd) : nullptr;
	KT_EXPECT(now && now != old && PageTransHuge(now) && !PageLocked(now));
	KT_EXPECT(pmd_write(*pmd));
	KT_EXPECT(!copy_from_user(&back, (const void __user *)addr, sizeof(back)));
	KT_EXPECT_EQ(back, v1);
	KT_EXPECT(!copy_from_user(&back, (const void __user *)(addr + 300 * PAGE_SIZE),
				  sizeof(back)));
	KT_EXPECT_EQ(back, v2);
	nmt_end_window(NODE_DATA(0));
}

static struct kpc nmt_file;

KST_IN_TASK(numa_misplaced_pages)
{
	struct mm_struct *mm;
	char c;

	if (!kpc_open(&nmt_file)) {
		KT_SKIP("no ramfs instance");
		return;
	}
	mapping_clear_unevictable(nmt_file.mapping);
	struct page *page = find_or_create_page(nmt_file.mapping, 0, GFP_KERNEL);
	if (!KT_EXPECT(page)) {
		kpc_close(&nmt_file);
		return;
	}
	SetPageUptodate(page);
	unlock_page(page);
	put_page(page);
	i_size_write(nmt_file.inode, PAGE_SIZE);

	mm = kst_borrow_mm(false);
	if (!KT_EXPECT(mm)) {
		kpc_close(&nmt_file);
		return;
	}
	/* Mapped twice, as two processes' libraries would be. */
	KT_EXPECT_EQ(vm_mmap(nmt_file.file, NMT_BASE, PAGE_SIZE, PROT_READ, MAP_SHARED | MAP_FIXED, 0),
		     NMT_BASE);
	KT_EXPECT_EQ(vm_mmap(nmt_file.file, NMT_BASE + 2 * PAGE_SIZE, PAGE_SIZE, PROT_READ,
			     MAP_SHARED | MAP_FIXED, 0),
		     NMT_BASE + 2 * PAGE_SIZE);
	KT_EXPECT(!copy_from_user(&c, (const void __user *)NMT_BASE, 1));
	KT_EXPECT(!copy_from_user(&c, (const void __user *)(NMT_BASE + 2 * PAGE_SIZE), 1));
	lru_add_drain_all();

	struct vm_area_struct *vma = find_vma(mm, NMT_BASE);
	page = find_get_page(nmt_file.mapping, 0);
	if (!KT_EXPECT(vma && page) || !KT_EXPECT_EQ(page_mapcount(page), 2)) {
		if (page)
			put_page(page);
		goto out;
	}
	{
		/* The same area, executable. */
		struct vm_area_struct exec = *vma;
		int refs = page_ref_count(page);

		exec.vm_flags |= VM_EXEC;
		nmt_end_window(NODE_DATA(0));
		get_page(page);	/* the hinting fault's reference, consumed */
		KT_EXPECT_EQ(migrate_misplaced_page(page, &exec, 0), 0);
		struct page *found = find_get_page(nmt_file.mapping, 0);
		KT_EXPECT(found == page);
		if (found)
			put_page(found);
		/* The reference handed in went back. */
		KT_EXPECT_EQ(page_ref_count(page), refs);
		KT_EXPECT(nmt_mapped(mm, NMT_BASE) == page);

		nmt_anon_page_moves(__kst_ctx, mm);
		nmt_huge_page_moves(__kst_ctx, mm);

		put_page(page);
		nmt_end_window(NODE_DATA(0));
	}
out:
	kst_return_mm(mm);
	kpc_close(&nmt_file);
}

KOVRA_END_DECLS
