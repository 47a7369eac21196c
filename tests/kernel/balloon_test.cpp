/* Balloon pages through a driver of the test's own: a page taken for
 * migration and put back is at the head of the list again, a deflate
 * skips pages being migrated, and a migration hands the driver the new
 * page in the old one's place. */
#include <kovra/kernel.h>
#include <kovra/balloon_compaction.h>
#include <kovra/compaction.h>
#include <kovra/err.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static struct balloon_dev_info kbt_balloon;
/* Only its mapping is used: a zeroed record will do. */
static struct inode *kbt_inode;
static int kbt_host_told;

/* What a driver does: list the new page, tell the host, drop the old. */
static int kbt_migratepage(struct balloon_dev_info *b, struct page *newpage, struct page *page,
			   int mode)
{
	unsigned long flags;

	get_page(newpage);	/* the balloon's own reference */
	spin_lock_irqsave(&b->pages_lock, flags);
	balloon_page_insert(b, newpage);
	b->isolated_pages--;
	kbt_host_told++;
	balloon_page_delete(page);
	spin_unlock_irqrestore(&b->pages_lock, flags);
	put_page(page);
	return 0;
}

static bool kbt_init(void)
{
	if (!kbt_inode)
		kbt_inode = (struct inode *)kzalloc(sizeof(*kbt_inode), GFP_KERNEL);
	if (!kbt_inode)
		return false;
	kbt_inode->i_mapping = &kbt_inode->i_data;
	kbt_inode->i_data.a_ops = &balloon_aops;
	balloon_devinfo_init(&kbt_balloon);
	kbt_balloon.migratepage = kbt_migratepage;
	kbt_balloon.inode = kbt_inode;
	kbt_host_told = 0;
	return true;
}

/* Deflates the balloon completely, giving the pages back. */
static void kbt_empty(void)
{
	while (!list_empty(&kbt_balloon.pages)) {
		struct page *page = balloon_page_dequeue(&kbt_balloon);

		if (!page || IS_ERR(page))
			break;
		put_page(page);
	}
}

static struct page *kbt_new_page(struct page *page, unsigned long private_, int **result)
{
	return alloc_page(GFP_HIGHUSER_MOVABLE);
}

KSELFTEST(balloon_page_put_back_is_at_the_head)
{
	struct page *pages[3];
	LIST_HEAD(list);

	if (!KT_EXPECT(kbt_init()))
		return;
	for (auto &p : pages) {
		p = balloon_page_enqueue(&kbt_balloon);
		if (!KT_EXPECT(p))
			return;
		KT_EXPECT(PageBalloon(p) && PageMovable(p));
	}
	/* The first enqueued is at the tail. */
	KT_EXPECT(list_last_entry(&kbt_balloon.pages, struct page, lru) == pages[0]);
	KT_EXPECT(isolate_movable_page(pages[0], 0));
	KT_EXPECT(PageIsolated(pages[0]));
	KT_EXPECT_EQ(kbt_balloon.isolated_pages, 1UL);
	KT_EXPECT(list_last_entry(&kbt_balloon.pages, struct page, lru) == pages[1]);
	/* Taken once, it cannot be taken again. */
	KT_EXPECT(!isolate_movable_page(pages[0], 0));

	list_add(&pages[0]->lru, &list);
	putback_movable_pages(&list);
	KT_EXPECT(list_first_entry(&kbt_balloon.pages, struct page, lru) == pages[0]);
	KT_EXPECT(!PageIsolated(pages[0]));
	KT_EXPECT_EQ(kbt_balloon.isolated_pages, 0UL);
	KT_EXPECT_EQ(page_ref_count(pages[0]), 1);
	kbt_empty();
	KT_EXPECT(list_empty(&kbt_balloon.pages));
}

KSELFTEST(balloon_dequeue_skips_pages_being_migrated)
{
	if (!KT_EXPECT(kbt_init()))
		return;
	struct page *page = balloon_page_enqueue(&kbt_balloon);

	if (!KT_EXPECT(page))
		return;
	KT_EXPECT(isolate_movable_page(page, 0));
	/* Nothing listed, but a page is being migrated: try again later. */
	KT_EXPECT(balloon_page_dequeue(&kbt_balloon) == nullptr);

	LIST_HEAD(list);
	list_add(&page->lru, &list);
	putback_movable_pages(&list);
	KT_EXPECT(balloon_page_dequeue(&kbt_balloon) == page);
	KT_EXPECT(!PageBalloon(page) && !PageMovable(page));
	put_page(page);

	/* Neither listed nor isolated: the driver lost count. */
	KT_EXPECT_WARNING("mm/balloon_compaction");
	struct page *none = balloon_page_dequeue(&kbt_balloon);
	KT_EXPECT(IS_ERR(none) && PTR_ERR(none) == -ENOENT);
}

KSELFTEST(balloon_page_migrates_through_the_driver)
{
	LIST_HEAD(list);

	if (!KT_EXPECT(kbt_init()))
		return;
	struct page *old = balloon_page_enqueue(&kbt_balloon);
	if (!KT_EXPECT(old))
		return;
	KT_EXPECT(isolate_movable_page(old, 0));
	list_add(&old->lru, &list);
	KT_EXPECT_EQ(migrate_pages(&list, kbt_new_page, nullptr, 0, MIGRATE_SYNC, MR_COMPACTION), 0);
	KT_EXPECT(list_empty(&list));
	KT_EXPECT_EQ(kbt_host_told, 1);
	KT_EXPECT_EQ(kbt_balloon.isolated_pages, 0UL);
	struct page *now = list_first_entry(&kbt_balloon.pages, struct page, lru);
	KT_EXPECT(now != old && PageBalloon(now) && PageMovable(now) && !PageIsolated(now));
	KT_EXPECT_EQ(page_ref_count(now), 1);	/* only the balloon holds it */
	KT_EXPECT(list_is_singular(&kbt_balloon.pages));
	kbt_empty();
}

KOVRA_END_DECLS
