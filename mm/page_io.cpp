/*
 * Swap I/O: one page between memory and its slot, through the driver's
 * synchronous page transfer when it has one, otherwise as a one-page bio
 * at the slot's extent-mapped sector.  Completions run in interrupt
 * context and touch only the page's flags, its lock and the bio.
 */
#include <kovra/swap.h>
#include <kovra/frontswap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/block_dev.h>
#include <kovra/bug.h>
#include <kovra/genhd.h>
#include <kovra/kdev_t.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/vmstat.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

struct bio *get_swap_bio(gfp_t gfp_flags, struct page *page, void (*end_io)(struct bio *))
{
	struct block_device *bdev;
	struct bio *bio = bio_alloc(gfp_flags, 1);

	if (!bio)
		return nullptr;
	bio->bi_iter.bi_sector = map_swap_page(page, &bdev) << (PAGE_SHIFT - 9);
	bio->bi_bdev = bdev;
	bio->bi_end_io = end_io;
	bio->bi_io_vec[0].bv_page = page;
	bio->bi_io_vec[0].bv_len = PAGE_SIZE;
	bio->bi_io_vec[0].bv_offset = 0;
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = PAGE_SIZE;
	BUG_ON(bio->bi_iter.bi_size != PAGE_SIZE);
	return bio;
}

/* The device and sector of a failed swap bio, for the log. */
static void swap_bio_error(struct bio *bio, const char *what)
{
	pr_alert("%s-error on swap-device (%u:%u:%llu)\n", what, MAJOR(bio->bi_bdev->bd_dev),
		 MINOR(bio->bi_bdev->bd_dev), (unsigned long long)bio->bi_iter.bi_sector);
}

void end_swap_bio_write(struct bio *bio)
{
	struct page *page = bio->bi_io_vec[0].bv_page;

	if (bio->bi_error) {
		SetPageError(page);
		/* It stays in memory and is written again later. */
		set_page_dirty(page);
		swap_bio_error(bio, "Write");
		ClearPageReclaim(page);
	}
	end_page_writeback(page);
	bio_put(bio);
}

void swap_slot_free_notify(struct page *page)
{
	struct swap_info_struct *sis;
	struct gendisk *disk;

	if (unlikely(!PageSwapCache(page)))
		return;
	sis = page_swap_info(page);
	if (!(sis->flags & SWP_BLKDEV))
		return;
	disk = sis->bdev->bd_disk;
	if (disk->fops->swap_slot_free_notify) {
		swp_entry_t entry = { .val = page_private(page) };

		/* Memory now holds the only copy: it must be written again
		 * before it can be dropped. */
		SetPageDirty(page);
		disk->fops->swap_slot_free_notify(sis->bdev, swp_offset(entry));
	}
}

void end_swap_bio_read(struct bio *bio)
{
	struct page *page = bio->bi_io_vec[0].bv_page;

	if (bio->bi_error) {
		SetPageError(page);
		ClearPageUptodate(page);
		swap_bio_error(bio, "Read");
	} else {
		SetPageUptodate(page);
		swap_slot_free_notify(page);
	}
	unlock_page(page);
	bio_put(bio);
}

int swap_writepage(struct page *page, struct writeback_control *wbc)
{
	/* No page table and no other user needs the slot any more. */
	if (try_to_free_swap(page)) {
		unlock_page(page);
		return 0;
	}
	/* frontswap hook: a back end that keeps the page saves the write. */
	if (frontswap_enabled() && __frontswap_store(page) == 0) {
		set_page_writeback(page);
		unlock_page(page);
		end_page_writeback(page);
		return 0;
	}
	return __swap_writepage(page, wbc, end_swap_bio_write);
}

int __swap_writepage(struct page *page, struct writeback_control *wbc, void (*end_write_func)(struct bio *))
{
	struct swap_info_struct *sis = page_swap_info(page);
	struct block_device *bdev;
	struct bio *bio;
	int ret;

	if (sis->flags & SWP_FILE) {
		/* No file system here maps a swap file for its own I/O, so
		 * swapon never marks an area so. */
		set_page_dirty(page);
		unlock_page(page);
		return -EINVAL;
	}

	ret = bdev_write_page(bdev, map_swap_page(page, &bdev) << (PAGE_SHIFT - 9), page, wbc);
	if (!ret) {
		count_vm_event(PSWPOUT);
		return 0;
	}

	bio = get_swap_bio(GFP_NOIO, page, end_write_func);
	if (!bio) {
		set_page_dirty(page);
		unlock_page(page);
		return -ENOMEM;
	}
	bio_set_op_attrs(bio, REQ_OP_WRITE, wbc->sync_mode == WB_SYNC_ALL ? REQ_SYNC : 0);
	count_vm_event(PSWPOUT);
	set_page_writeback(page);
	unlock_page(page);
	submit_bio(bio);
	return 0;
}

int swap_readpage(struct page *page)
{
	struct swap_info_struct *sis = page_swap_info(page);
	struct block_device *bdev;
	struct bio *bio;
	int ret;

	BUG_ON(!PageSwapCache(page));
	BUG_ON(!PageLocked(page));
	BUG_ON(PageUptodate(page));

	/* frontswap hook: a back end holding the slot fills the page. */
	if (frontswap_enabled() && __frontswap_load(page) == 0) {
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}

	if (sis->flags & SWP_FILE) {
		struct file *swap_file = sis->swap_file;
		struct address_space *mapping = swap_file->f_mapping;

		ret = mapping->a_ops->readpage(swap_file, page);
		if (!ret)
			count_vm_event(PSWPIN);
		return ret;
	}

	ret = bdev_read_page(bdev, map_swap_page(page, &bdev) << (PAGE_SHIFT - 9), page);
	if (!ret) {
		if (trylock_page(page)) {
			swap_slot_free_notify(page);
			unlock_page(page);
		}
		count_vm_event(PSWPIN);
		return 0;
	}

	bio = get_swap_bio(GFP_KERNEL, page, end_swap_bio_read);
	if (!bio) {
		unlock_page(page);
		return -ENOMEM;
	}
	bio_set_op_attrs(bio, REQ_OP_READ, 0);
	count_vm_event(PSWPIN);
	submit_bio(bio);
	return 0;
}

int swap_set_page_dirty(struct page *page)
{
	struct swap_info_struct *sis = page_swap_info(page);

	if (sis->flags & SWP_FILE) {
		struct address_space *mapping = sis->swap_file->f_mapping;

		return mapping->a_ops->set_page_dirty(page);
	}
	return __set_page_dirty_no_writeback(page);
}

KOVRA_END_DECLS
