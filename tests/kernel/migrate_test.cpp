/* Page migration on the image: an anonymous page mapped in an address
 * space and a page-cache page move to new frames with their contents,
 * mappings and cache slots; a page freed after isolation counts as moved;
 * a dirty page whose mapping cannot migrate it waits for sync mode, which
 * writes it out first. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mman.h>
#include <kovra/pagemap.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include <kovra/writeback.h>
#include "kst_mm.h"
#include "pagecache_fixture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define MGT_BASE 0x31000000UL

static struct page *mgt_target;
static int mgt_status;

static struct page *mgt_new_page(struct page *page, unsigned long private_, int **result)
{
	mgt_target = alloc_page(GFP_HIGHUSER_MOVABLE);
	*result = &mgt_status;
	return mgt_target;
}

static struct page *mgt_mapped(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = kst_pte(mm, addr);

	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

/* Takes the page off its LRU list onto list, as compaction does. */
static bool mgt_isolate(struct page *page, struct list_head *list)
{
	lru_add_drain_all();
	if (isolate_lru_page(page))
		return false;
	inc_node_page_state(page, (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_cache(page)));
	list_add(&page->lru, list);
	return true;
}

static unsigned long mgt_events(enum vm_event_item item)
{
	unsigned long ev[NR_VM_EVENT_ITEMS];

	all_vm_events(ev);
	return ev[item];
}

KST_IN_TASK(migrate_anon_page_keeps_contents_and_mapping)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long pattern[4] = { 0x1111, 0x2222, 0x3333, 0x4444 }, back[4] = {};
	LIST_HEAD(list);

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(vm_mmap(nullptr, MGT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0), MGT_BASE);
	KT_EXPECT(!copy_to_user((void __user *)(MGT_BASE + 64), pattern, sizeof(pattern)));
	struct page *old = mgt_mapped(mm, MGT_BASE);
	if (!KT_EXPECT(old) || !KT_EXPECT(mgt_isolate(old, &list))) {
		kst_return_mm(mm);
		return;
	}
	unsigned long before = mgt_events(PGMIGRATE_SUCCESS);

	KT_EXPECT_EQ(migrate_pages(&list, mgt_new_page, nullptr, 0, MIGRATE_SYNC, MR_SYSCALL), 0);
	KT_EXPECT(list_empty(&list));
	struct page *now = mgt_mapped(mm, MGT_BASE);
	KT_EXPECT(now && now != old && now == mgt_target);
	KT_EXPECT_EQ(mgt_status, page_to_nid(mgt_target));
	/* The old frame went back to the allocator. */
	KT_EXPECT_EQ(page_ref_count(old), 0);
	KT_EXPECT_EQ(mgt_events(PGMIGRATE_SUCCESS), before + 1);
	lru_add_drain();	/* the new page waits in this CPU's batch */
	if (now) {
		KT_EXPECT(PageAnon(now) && PageLRU(now));
		KT_EXPECT_EQ(page_mapcount(now), 1);
	}
	KT_EXPECT(!copy_from_user(back, (const void __user *)(MGT_BASE + 64), sizeof(back)));
	KT_EXPECT(!memcmp(back, pattern, sizeof(back)));
	/* Still writable: the write goes to the new frame. */
	pattern[0] = 0x5555;
	KT_EXPECT(!copy_to_user((void __user *)(MGT_BASE + 64), pattern, sizeof(pattern)));
	KT_EXPECT(mgt_mapped(mm, MGT_BASE) == now);
	if (now)
		KT_EXPECT_EQ(((unsigned long *)page_address(now))[8], 0x5555UL);
	kst_return_mm(mm);
}

KST_IN_TASK(migrate_page_freed_after_isolation_counts_as_moved)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long v = 42;
	LIST_HEAD(list);

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(vm_mmap(nullptr, MGT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0), MGT_BASE);
	KT_EXPECT(!copy_to_user((void __user *)MGT_BASE, &v, sizeof(v)));
	struct page *old = mgt_mapped(mm, MGT_BASE);
	if (!KT_EXPECT(old) || !KT_EXPECT(mgt_isolate(old, &list))) {
		kst_return_mm(mm);
		return;
	}
	/* The owner lets go: only the isolation holds the page now. */
	KT_EXPECT_EQ(vm_munmap(MGT_BASE, PAGE_SIZE), 0);
	KT_EXPECT_EQ(page_ref_count(old), 1);
	unsigned long before = mgt_events(PGMIGRATE_SUCCESS);

	KT_EXPECT_EQ(migrate_pages(&list, mgt_new_page, nullptr, 0, MIGRATE_ASYNC, MR_COMPACTION), 0);
	KT_EXPECT(list_empty(&list));
	KT_EXPECT_EQ(mgt_events(PGMIGRATE_SUCCESS), before + 1);
	KT_EXPECT_EQ(page_ref_count(old), 0);
	KT_EXPECT_EQ(page_ref_count(mgt_target), 0);	/* the unused target went back too */
	kst_return_mm(mm);
}

static struct kpc mgt_file;

/* A page-cache page holding a pattern, held only by the cache and the
 * caller. */
static struct page *mgt_cache_page(unsigned long pattern)
{
	struct page *page = find_or_create_page(mgt_file.mapping, 0, GFP_KERNEL);

	if (!page)
		return nullptr;
	for (unsigned long i = 0; i < PAGE_SIZE / sizeof(long); i++)
		((unsigned long *)page_address(page))[i] = pattern + i;
	SetPageUptodate(page);
	unlock_page(page);
	return page;
}

KST_IN_TASK(migrate_page_cache_page_moves_its_slot)
{
	LIST_HEAD(list);

	if (!kpc_open(&mgt_file)) {
		KT_SKIP("no ramfs instance");
		return;
	}
	mapping_clear_unevictable(mgt_file.mapping);
	struct page *old = mgt_cache_page(0x1000);
	if (!KT_EXPECT(old) || !KT_EXPECT(mgt_isolate(old, &list))) {
		if (old)
			put_page(old);
		kpc_close(&mgt_file);
		return;
	}
	put_page(old);	/* the cache and the isolation hold it */
	unsigned long file_pages = global_node_page_state(NR_FILE_PAGES);

	KT_EXPECT_EQ(migrate_pages(&list, mgt_new_page, nullptr, 0, MIGRATE_SYNC_LIGHT, MR_CMA), 0);
	struct page *now = find_get_page(mgt_file.mapping, 0);
	KT_EXPECT(now && now == mgt_target && now != old);
	KT_EXPECT_EQ(page_ref_count(old), 0);
	if (now) {
		KT_EXPECT(now->mapping == mgt_file.mapping && now->index == 0 && PageUptodate(now));
		bool same = true;
		for (unsigned long i = 0; i < PAGE_SIZE / sizeof(long); i++)
			same &= ((unsigned long *)page_address(now))[i] == 0x1000 + i;
		KT_EXPECT(same);
		put_page(now);
	}
	/* A move within one node leaves the counters as they were. */
	KT_EXPECT_EQ(global_node_page_state(NR_FILE_PAGES), file_pages);
	kpc_close(&mgt_file);
}

/* A mapping with a writepage but no migratepage. */
static struct address_space_operations mgt_aops;
static int mgt_writes;

static int mgt_writepage(struct page *page, struct writeback_control *wbc)
{
	mgt_writes++;
	unlock_page(page);
	return 0;
}

KST_IN_TASK(migrate_dirty_page_without_migratepage_waits_for_sync)
{
	LIST_HEAD(list);

	if (!kpc_open(&mgt_file)) {
		KT_SKIP("no ramfs instance");
		return;
	}
	mapping_clear_unevictable(mgt_file.mapping);
	const struct address_space_operations *saved = mgt_file.mapping->a_ops;
	mgt_aops = *saved;
	mgt_aops.migratepage = nullptr;
	mgt_aops.writepage = mgt_writepage;
	mgt_file.mapping->a_ops = &mgt_aops;
	mgt_writes = 0;

	struct page *old = mgt_cache_page(0x2000);
	if (!KT_EXPECT(old))
		goto out;
	lock_page(old);
	set_page_dirty(old);
	unlock_page(old);
	KT_EXPECT(PageDirty(old));

	/* Async and sync-light cannot write: the page stays where it is. */
	for (int mode = MIGRATE_ASYNC; mode <= MIGRATE_SYNC_LIGHT; mode++) {
		if (!KT_EXPECT(mgt_isolate(old, &list)))
			break;
		KT_EXPECT_EQ(migrate_pages(&list, mgt_new_page, nullptr, 0, mode, MR_COMPACTION), 1);
		KT_EXPECT(list_empty(&list));	/* a permanent failure went back */
		KT_EXPECT(PageDirty(old));
		KT_EXPECT_EQ(mgt_writes, 0);
		struct page *found = find_get_page(mgt_file.mapping, 0);
		KT_EXPECT(found == old);
		if (found)
			put_page(found);
	}

	/* Sync mode writes it out and moves it, clean, on a later pass. */
	if (KT_EXPECT(mgt_isolate(old, &list))) {
		put_page(old);
		old = nullptr;
		KT_EXPECT_EQ(migrate_pages(&list, mgt_new_page, nullptr, 0, MIGRATE_SYNC, MR_COMPACTION), 0);
		KT_EXPECT_EQ(mgt_writes, 1);
		struct page *now = find_get_page(mgt_file.mapping, 0);
		KT_EXPECT(now && now == mgt_target && !PageDirty(now));
		if (now)
			put_page(now);
	}
	if (old)
		put_page(old);
out:
	mgt_file.mapping->a_ops = saved;
	kpc_close(&mgt_file);
}

KOVRA_END_DECLS
