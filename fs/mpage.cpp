/* Multi-page block I/O: reading a batch of pages, or writing a run of
 * dirty pages, as large bios whose pages' blocks follow each other on
 * disk, without buffer heads.  A page that does not fit (discontiguous
 * blocks, data after a hole, buffers in the way, no bio to be had) is
 * "confused" and goes to the buffer-based page operations instead. */
#include <kovra/mpage.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/block_dev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/writeback.h>
#include "buffer_internal.h"

KOVRA_BEGIN_DECLS

/* Every page of the bio is finished by the result. */
static void mpage_end_io(struct bio *bio)
{
	bool is_write = bio_op(bio) != REQ_OP_READ;

	for (unsigned i = 0; i < bio->bi_vcnt; i++)
		page_endio(bio->bi_io_vec[i].bv_page, is_write, bio->bi_error);
	bio_put(bio);
}

static struct bio *mpage_bio_submit(int op, int op_flags, struct bio *bio)
{
	bio->bi_end_io = mpage_end_io;
	WARN_ON_ONCE(op >= 8 || (unsigned)op_flags >= (1U << BIO_OP_SHIFT));
	bio_set_op_attrs(bio, (unsigned)op, (unsigned)op_flags);
	guard_bio_eod(op, bio);
	submit_bio(bio);
	return nullptr;
}

/* A task that is itself reclaiming memory settles for fewer vectors. */
static struct bio *mpage_alloc(struct block_device *bdev, sector_t first_sector, int nr_vecs,
			       gfp_t gfp_flags)
{
	struct bio *bio;

	gfp_flags &= GFP_KERNEL;
	bio = bio_alloc(gfp_flags, (unsigned)nr_vecs);
	if (bio == nullptr && (current->flags & PF_MEMALLOC)) {
		while (!bio && (nr_vecs /= 2))
			bio = bio_alloc(gfp_flags, (unsigned)nr_vecs);
	}
	if (bio) {
		bio->bi_bdev = bdev;
		bio->bi_iter.bi_sector = first_sector;
	}
	return bio;
}

/* The file system said the block is up to date (no I/O needed): put that
 * into the page's buffer for it, making buffers when the page has none
 * (a page of one block is simply marked up to date). */
static void map_buffer_to_page(struct page *page, struct buffer_head *bh, int page_block)
{
	struct inode *inode = page->mapping->host;
	struct buffer_head *page_bh, *head;
	int block = 0;

	if (!page_has_buffers(page)) {
		if (inode->i_blkbits == PAGE_SHIFT && buffer_uptodate(bh)) {
			SetPageUptodate(page);
			return;
		}
		create_empty_buffers(page, 1UL << inode->i_blkbits, 0);
	}
	head = page_buffers(page);
	page_bh = head;
	do {
		if (block == page_block) {
			page_bh->b_state = bh->b_state;
			page_bh->b_bdev = bh->b_bdev;
			page_bh->b_blocknr = bh->b_blocknr;
			break;
		}
		page_bh = page_bh->b_this_page;
		block++;
	} while (page_bh != head);
}

#define MAX_BUF_PER_PAGE (PAGE_SIZE / 512)

/* Reads one locked page: into the open bio when its blocks continue it,
 * else into a new bio, else through the buffer-based read.  Returns the
 * bio left open. */
static struct bio *do_mpage_readpage(struct bio *bio, struct page *page, unsigned nr_pages,
				     sector_t *last_block_in_bio, struct buffer_head *map_bh,
				     unsigned long *first_logical_block, get_block_t get_block,
				     gfp_t gfp)
{
	struct inode *inode = page->mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	const unsigned blocksize = 1U << blkbits;
	sector_t block_in_file, last_block, last_block_in_file;
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block;
	unsigned first_hole = blocks_per_page;
	struct block_device *bdev = nullptr;
	int length;
	int fully_mapped = 1;
	unsigned nblocks, relative_block;

	if (page_has_buffers(page))
		goto confused;

	block_in_file = (sector_t)page->index << (PAGE_SHIFT - blkbits);
	last_block = block_in_file + (sector_t)nr_pages * blocks_per_page;
	last_block_in_file = (sector_t)((i_size_read(inode) + blocksize - 1) >> blkbits);
	if (last_block > last_block_in_file)
		last_block = last_block_in_file;
	page_block = 0;

	/* What is left of the previous mapping. */
	nblocks = (unsigned)(map_bh->b_size >> blkbits);
	if (buffer_mapped(map_bh) && block_in_file > *first_logical_block &&
	    block_in_file < (*first_logical_block + nblocks)) {
		unsigned map_offset = (unsigned)(block_in_file - *first_logical_block);
		unsigned last = nblocks - map_offset;

		for (relative_block = 0;; relative_block++) {
			if (relative_block == last) {
				clear_buffer_mapped(map_bh);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = map_bh->b_blocknr + map_offset + relative_block;
			page_block++;
			block_in_file++;
		}
		bdev = map_bh->b_bdev;
	}

	/* The rest of the page, one mapping call per extent. */
	map_bh->b_page = page;
	while (page_block < blocks_per_page) {
		map_bh->b_state = 0;
		map_bh->b_size = 0;

		if (block_in_file < last_block) {
			map_bh->b_size = (size_t)(last_block - block_in_file) << blkbits;
			if (get_block(inode, block_in_file, map_bh, 0))
				goto confused;
			*first_logical_block = (unsigned long)block_in_file;
		}

		if (!buffer_mapped(map_bh)) {
			fully_mapped = 0;
			if (first_hole == blocks_per_page)
				first_hole = page_block;
			page_block++;
			block_in_file++;
			continue;
		}

		if (buffer_uptodate(map_bh)) {
			map_buffer_to_page(page, map_bh, (int)page_block);
			goto confused;
		}

		if (first_hole != blocks_per_page)
			goto confused;		/* data after a hole */

		if (page_block && blocks[page_block - 1] != map_bh->b_blocknr - 1)
			goto confused;		/* not contiguous */
		nblocks = (unsigned)(map_bh->b_size >> blkbits);
		for (relative_block = 0;; relative_block++) {
			if (relative_block == nblocks) {
				clear_buffer_mapped(map_bh);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = map_bh->b_blocknr + relative_block;
			page_block++;
			block_in_file++;
		}
		bdev = map_bh->b_bdev;
	}

	if (first_hole != blocks_per_page) {
		zero_user_segment(page, first_hole << blkbits, PAGE_SIZE);
		if (first_hole == 0) {
			SetPageUptodate(page);
			unlock_page(page);
			goto out;
		}
	} else if (fully_mapped) {
		SetPageMappedToDisk(page);
	}

	/* A page that does not continue the open bio starts a new one. */
	if (bio && (*last_block_in_bio != blocks[0] - 1))
		bio = mpage_bio_submit(REQ_OP_READ, 0, bio);

alloc_new:
	if (bio == nullptr) {
		if (first_hole == blocks_per_page) {
			if (!bdev_read_page(bdev, blocks[0] << (blkbits - 9), page))
				goto out;
		}
		bio = mpage_alloc(bdev, blocks[0] << (blkbits - 9),
				  (int)min_t(unsigned, nr_pages, BIO_MAX_PAGES), gfp);
		if (bio == nullptr)
			goto confused;
	}

	length = (int)(first_hole << blkbits);
	if (bio_add_page(bio, page, (unsigned)length, 0) < length) {
		bio = mpage_bio_submit(REQ_OP_READ, 0, bio);
		goto alloc_new;
	}

	relative_block = (unsigned)(block_in_file - *first_logical_block);
	nblocks = (unsigned)(map_bh->b_size >> blkbits);
	if ((buffer_boundary(map_bh) && relative_block == nblocks) ||
	    (first_hole != blocks_per_page))
		bio = mpage_bio_submit(REQ_OP_READ, 0, bio);
	else
		*last_block_in_bio = blocks[blocks_per_page - 1];
out:
	return bio;

confused:
	if (bio)
		bio = mpage_bio_submit(REQ_OP_READ, 0, bio);
	if (!PageUptodate(page))
		block_read_full_page(page, get_block);
	else
		unlock_page(page);
	goto out;
}

int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_t get_block)
{
	struct bio *bio = nullptr;
	unsigned page_idx;
	sector_t last_block_in_bio = 0;
	struct buffer_head map_bh;
	unsigned long first_logical_block = 0;
	gfp_t gfp = mapping_gfp_mask(mapping) | __GFP_COLD | __GFP_NORETRY | __GFP_NOWARN;

	memset(&map_bh, 0, sizeof(map_bh));
	map_bh.b_state = 0;
	map_bh.b_size = 0;
	for (page_idx = 0; page_idx < nr_pages; page_idx++) {
		struct page *page = list_entry(pages->prev, struct page, lru);

		list_del(&page->lru);
		if (!add_to_page_cache_lru(page, mapping, page->index, gfp)) {
			bio = do_mpage_readpage(bio, page, nr_pages - page_idx, &last_block_in_bio,
						&map_bh, &first_logical_block, get_block, gfp);
		}
		put_page(page);
	}
	BUG_ON(!list_empty(pages));
	if (bio)
		mpage_bio_submit(REQ_OP_READ, 0, bio);
	return 0;
}
EXPORT_SYMBOL(mpage_readpages);

int mpage_readpage(struct page *page, get_block_t get_block)
{
	struct bio *bio = nullptr;
	sector_t last_block_in_bio = 0;
	struct buffer_head map_bh;
	unsigned long first_logical_block = 0;
	gfp_t gfp = mapping_gfp_constraint(page->mapping, GFP_KERNEL);

	memset(&map_bh, 0, sizeof(map_bh));
	bio = do_mpage_readpage(bio, page, 1, &last_block_in_bio, &map_bh, &first_logical_block,
				get_block, gfp);
	if (bio)
		mpage_bio_submit(REQ_OP_READ, 0, bio);
	return 0;
}
EXPORT_SYMBOL(mpage_readpage);

/* Writing. */

struct mpage_data {
	struct bio *bio;
	sector_t last_block_in_bio;
	get_block_t *get_block;
	unsigned use_writepage;
};

/* The page went into a bio: its first first_unmapped buffers are clean
 * now; and buffers are dropped while there are too many of them. */
static void clean_buffers(struct page *page, unsigned first_unmapped)
{
	unsigned buffer_counter = 0;

	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;

	do {
		if (buffer_counter++ == first_unmapped)
			break;
		clear_buffer_dirty(bh);
		bh = bh->b_this_page;
	} while (bh != head);
	if (buffer_heads_over_limit && PageUptodate(page))
		try_to_free_buffers(page);
}

static int __mpage_writepage(struct page *page, struct writeback_control *wbc, void *data)
{
	struct mpage_data *mpd = (struct mpage_data *)data;
	struct bio *bio = mpd->bio;
	struct address_space *mapping = page->mapping;
	struct inode *inode = page->mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	unsigned long end_index;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	sector_t last_block;
	sector_t block_in_file;
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block;
	unsigned first_unmapped = blocks_per_page;
	struct block_device *bdev = nullptr;
	int boundary = 0;
	sector_t boundary_block = 0;
	struct block_device *boundary_bdev = nullptr;
	int length;
	struct buffer_head map_bh;
	loff_t i_size = i_size_read(inode);
	int ret = 0;
	int op_flags = wbc->sync_mode == WB_SYNC_ALL ? (int)(REQ_SYNC | REQ_NOIDLE) : 0;

	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page);
		struct buffer_head *bh = head;

		page_block = 0;
		do {
			BUG_ON(buffer_locked(bh));
			if (!buffer_mapped(bh)) {
				if (buffer_dirty(bh))
					goto confused;
				if (first_unmapped == blocks_per_page)
					first_unmapped = page_block;
				continue;
			}
			if (first_unmapped != blocks_per_page)
				goto confused;	/* mapped after unmapped */
			if (!buffer_dirty(bh) || !buffer_uptodate(bh))
				goto confused;
			if (page_block && bh->b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = bh->b_blocknr;
			boundary = buffer_boundary(bh);
			if (boundary) {
				boundary_block = bh->b_blocknr;
				boundary_bdev = bh->b_bdev;
			}
			bdev = bh->b_bdev;
		} while ((bh = bh->b_this_page) != head);

		if (first_unmapped)
			goto page_is_mapped;
		/* Only unmapped clean buffers: nothing this path can do. */
		goto confused;
	}

	/* No buffers: map the page's blocks ourselves. */
	BUG_ON(!PageUptodate(page));
	block_in_file = (sector_t)page->index << (PAGE_SHIFT - blkbits);
	last_block = (sector_t)((i_size - 1) >> blkbits);
	map_bh.b_page = page;
	for (page_block = 0; page_block < blocks_per_page;) {
		map_bh.b_state = 0;
		map_bh.b_size = 1UL << blkbits;
		if (mpd->get_block(inode, block_in_file, &map_bh, 1))
			goto confused;
		if (buffer_new(&map_bh))
			unmap_underlying_metadata(map_bh.b_bdev, map_bh.b_blocknr);
		if (buffer_boundary(&map_bh)) {
			boundary_block = map_bh.b_blocknr;
			boundary_bdev = map_bh.b_bdev;
		}
		if (page_block && map_bh.b_blocknr != blocks[page_block - 1] + 1)
			goto confused;
		blocks[page_block++] = map_bh.b_blocknr;
		boundary = buffer_boundary(&map_bh);
		bdev = map_bh.b_bdev;
		if (block_in_file == last_block)
			break;
		block_in_file++;
	}
	BUG_ON(page_block == 0);
	first_unmapped = page_block;

page_is_mapped:
	end_index = (unsigned long)(i_size >> PAGE_SHIFT);
	if (page->index >= end_index) {
		/* The page straddles the end: the bytes past it go out as zeros;
		 * a page wholly beyond the end is the fallback's business. */
		unsigned offset = (unsigned)(i_size & (PAGE_SIZE - 1));

		if (page->index > end_index || !offset)
			goto confused;
		zero_user_segment(page, offset, PAGE_SIZE);
	}

	if (bio && mpd->last_block_in_bio != blocks[0] - 1)
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);

alloc_new:
	if (bio == nullptr) {
		if (first_unmapped == blocks_per_page) {
			if (!bdev_write_page(bdev, blocks[0] << (blkbits - 9), page, wbc)) {
				clean_buffers(page, first_unmapped);
				goto out;
			}
		}
		bio = mpage_alloc(bdev, blocks[0] << (blkbits - 9), BIO_MAX_PAGES,
				  GFP_NOFS | __GFP_HIGH);
		if (bio == nullptr)
			goto confused;
		/* Without control-group writeback every bio is charged to the
		 * device's root context. */
	}

	length = (int)(first_unmapped << blkbits);
	if (bio_add_page(bio, page, (unsigned)length, 0) < length) {
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);
		goto alloc_new;
	}

	clean_buffers(page, first_unmapped);

	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	if (boundary || (first_unmapped != blocks_per_page)) {
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);
		if (boundary_block)
			write_boundary_block(boundary_bdev, boundary_block, 1U << blkbits);
	} else {
		mpd->last_block_in_bio = blocks[blocks_per_page - 1];
	}
	goto out;

confused:
	if (bio)
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);

	if (mpd->use_writepage) {
		ret = mapping->a_ops->writepage(page, wbc);
		/* The caller writes other pages: the error must outlive this one. */
		mapping_set_error(mapping, ret);
	} else {
		ret = -EAGAIN;
		goto out;
	}
out:
	mpd->bio = bio;
	return ret;
}

int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc,
		     get_block_t get_block)
{
	struct blk_plug plug;
	int ret;

	blk_start_plug(&plug);
	if (!get_block) {
		ret = generic_writepages(mapping, wbc);
	} else {
		struct mpage_data mpd = {
			.bio = nullptr,
			.last_block_in_bio = 0,
			.get_block = get_block,
			.use_writepage = 1,
		};

		ret = write_cache_pages(mapping, wbc, __mpage_writepage, &mpd);
		if (mpd.bio) {
			int op_flags = wbc->sync_mode == WB_SYNC_ALL ? (int)(REQ_SYNC | REQ_NOIDLE) : 0;

			mpage_bio_submit(REQ_OP_WRITE, op_flags, mpd.bio);
		}
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(mpage_writepages);

int mpage_writepage(struct page *page, get_block_t get_block, struct writeback_control *wbc)
{
	struct mpage_data mpd = {
		.bio = nullptr,
		.last_block_in_bio = 0,
		.get_block = get_block,
		.use_writepage = 0,
	};
	int ret = __mpage_writepage(page, wbc, &mpd);

	if (mpd.bio) {
		int op_flags = wbc->sync_mode == WB_SYNC_ALL ? (int)(REQ_SYNC | REQ_NOIDLE) : 0;

		mpage_bio_submit(REQ_OP_WRITE, op_flags, mpd.bio);
	}
	return ret;
}
EXPORT_SYMBOL(mpage_writepage);

KOVRA_END_DECLS
