/* Direct I/O for block-mapped files: the caller's pages are pinned and put
 * straight into bios, file blocks mapped to disk blocks by the file
 * system's get_block.  Holes read as zeros; the uncovered parts of new
 * blocks are written as zeros when the request is aligned more finely than
 * the file system's block; a write meeting a hole it may not fill stops
 * short so that the caller writes the rest through the page cache.
 * Synchronous requests wait for their bios; asynchronous ones are finished
 * by the last bio's completion (or the super block's "dio/%s" workqueue). */
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/buffer_head.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/workqueue.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

/* User pages pinned at a time. */
#define DIO_PAGES 64

/* The submitter's state, on its stack. */
struct dio_submit {
	struct bio *bio;
	unsigned blkbits;
	unsigned blkfactor;
	unsigned start_zero_done;
	int pages_in_io;
	sector_t block_in_file;
	unsigned blocks_available;
	int reap_counter;
	sector_t final_block_in_request;
	int boundary;
	get_block_t *get_block;
	dio_submit_t *submit_io;
	loff_t logical_offset_in_bio;
	sector_t final_block_in_bio;
	sector_t next_block_for_io;
	struct page *cur_page;
	unsigned cur_page_offset;
	unsigned cur_page_len;
	sector_t cur_page_block;
	loff_t cur_page_fs_offset;
	struct iov_iter *iter;
	unsigned head;
	unsigned tail;
	size_t from, to;
};

/* One request; only the fields before the page array are cleared. */
struct dio {
	int flags;
	int op;
	int op_flags;
	blk_qc_t bio_cookie;
	struct block_device *bio_bdev;
	struct inode *inode;
	loff_t i_size;
	dio_iodone_t *end_io;
	void *private_;
	spinlock_t bio_lock;
	int page_errors;
	int is_async;
	bool defer_completion;
	bool should_dirty;
	int io_error;
	unsigned long refcount;
	struct bio *bio_list;
	struct task_struct *waiter;
	struct kiocb *iocb;
	ssize_t result;
	union {
		struct page *pages[DIO_PAGES];
		struct work_struct complete_work;
	};
} __attribute__((aligned(64)));

static struct kmem_cache *dio_cache;

static struct page *dio_zero_page(void)
{
	return virt_to_page(empty_zero_page);
}

static unsigned dio_pages_present(const struct dio_submit *sdio)
{
	return sdio->tail - sdio->head;
}

/* Pins the next batch of the caller's pages.  A write whose pages cannot
 * be pinned while mapped blocks wait still writes those blocks, with
 * zeros, and fails afterwards. */
static int dio_refill_pages(struct dio *dio, struct dio_submit *sdio)
{
	ssize_t ret;

	ret = iov_iter_get_pages(sdio->iter, dio->pages, iov_iter_count(sdio->iter), DIO_PAGES,
				 &sdio->from);
	if (ret < 0 && sdio->blocks_available && dio->op == REQ_OP_WRITE) {
		struct page *page = dio_zero_page();

		if (dio->page_errors == 0)
			dio->page_errors = (int)ret;
		get_page(page);
		dio->pages[0] = page;
		sdio->head = 0;
		sdio->tail = 1;
		sdio->from = 0;
		sdio->to = PAGE_SIZE;
		return 0;
	}
	if (ret > 0) {
		iov_iter_advance(sdio->iter, (size_t)ret);
		ret += (ssize_t)sdio->from;
		sdio->head = 0;
		sdio->tail = (unsigned)((ret + (ssize_t)PAGE_SIZE - 1) / (ssize_t)PAGE_SIZE);
		sdio->to = (size_t)((ret - 1) & (ssize_t)(PAGE_SIZE - 1)) + 1;
		return 0;
	}
	return ret ? (int)ret : -EFAULT;
}

static struct page *dio_get_page(struct dio *dio, struct dio_submit *sdio)
{
	if (dio_pages_present(sdio) == 0) {
		int ret = dio_refill_pages(dio, sdio);

		if (ret)
			return (struct page *)ERR_PTR(ret);
		BUG_ON(dio_pages_present(sdio) == 0);
	}
	return dio->pages[sdio->head];
}

/* The synchronous write step of a finished asynchronous write. */
static ssize_t dio_write_sync(struct kiocb *iocb, ssize_t count)
{
	if (count > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int ret = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - count, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);

		if (ret)
			return ret;
	}
	return count;
}

/* Runs once per request: settles the result, lets the file system see it,
 * and completes an asynchronous request through its control block. */
static ssize_t dio_complete(struct dio *dio, ssize_t ret, bool is_async)
{
	loff_t offset = dio->iocb->ki_pos;
	ssize_t transferred = 0;

	if (ret == -EIOCBQUEUED)
		ret = 0;
	if (dio->result) {
		transferred = dio->result;
		/* Holes were read a whole I/O block at a time. */
		if (dio->op == REQ_OP_READ && offset + transferred > dio->i_size)
			transferred = dio->i_size - offset;
		if (ret == -EFAULT)
			ret = 0;
	}
	if (ret == 0)
		ret = dio->page_errors;
	if (ret == 0)
		ret = dio->io_error;
	if (ret == 0)
		ret = transferred;

	if (dio->end_io) {
		int err = dio->end_io(dio->iocb, offset, ret, dio->private_);

		if (err)
			ret = err;
	}
	if (!(dio->flags & DIO_SKIP_DIO_COUNT))
		inode_dio_end(dio->inode);
	if (is_async) {
		dio->iocb->ki_pos += transferred;
		if (dio->op == REQ_OP_WRITE)
			ret = dio_write_sync(dio->iocb, ret);
		dio->iocb->ki_complete(dio->iocb, ret, 0);
	}
	kmem_cache_free(dio_cache, dio);
	return ret;
}

static void dio_aio_complete_work(struct work_struct *work)
{
	struct dio *dio = container_of(work, struct dio, complete_work);

	dio_complete(dio, 0, true);
}

/* Releases the pages of one finished bio; its error is returned. */
static int dio_bio_complete(struct dio *dio, struct bio *bio)
{
	bool dirty = dio->op == REQ_OP_READ && dio->should_dirty;
	int err = bio->bi_error;

	if (err)
		dio->io_error = -EIO;
	if (dio->is_async && dirty) {
		bio_check_pages_dirty(bio);
	} else {
		for (unsigned i = 0; i < bio->bi_vcnt; i++) {
			struct page *page = bio->bi_io_vec[i].bv_page;

			if (dirty && !PageCompound(page))
				set_page_dirty_lock(page);
			put_page(page);
		}
		bio_put(bio);
	}
	return err;
}

static void dio_bio_end_aio(struct bio *bio)
{
	struct dio *dio = (struct dio *)bio->bi_private;
	unsigned long remaining;
	unsigned long flags;

	dio_bio_complete(dio, bio);
	spin_lock_irqsave(&dio->bio_lock, flags);
	remaining = --dio->refcount;
	if (remaining == 1 && dio->waiter)
		wake_up_process(dio->waiter);
	spin_unlock_irqrestore(&dio->bio_lock, flags);

	if (remaining == 0) {
		if (dio->result && dio->defer_completion) {
			INIT_WORK(&dio->complete_work, dio_aio_complete_work);
			queue_work(dio->inode->i_sb->s_dio_done_wq, &dio->complete_work);
		} else {
			dio_complete(dio, 0, true);
		}
	}
}

/* Synchronous requests collect finished bios for the submitter. */
static void dio_bio_end_io(struct bio *bio)
{
	struct dio *dio = (struct dio *)bio->bi_private;
	unsigned long flags;

	spin_lock_irqsave(&dio->bio_lock, flags);
	bio->bi_private = dio->bio_list;
	dio->bio_list = bio;
	if (--dio->refcount == 1 && dio->waiter)
		wake_up_process(dio->waiter);
	spin_unlock_irqrestore(&dio->bio_lock, flags);
}

void dio_end_io(struct bio *bio, int error)
{
	struct dio *dio = (struct dio *)bio->bi_private;

	if (dio->is_async)
		dio_bio_end_aio(bio);
	else
		dio_bio_end_io(bio);
}
EXPORT_SYMBOL_GPL(dio_end_io);

/* The super block's completion workqueue, made on first need; a racing
 * request's copy is thrown away. */
static int sb_init_dio_done_wq(struct super_block *sb)
{
	struct workqueue_struct *old = nullptr;
	struct workqueue_struct *wq = alloc_workqueue("dio/%s", WQ_MEM_RECLAIM, 0, sb->s_id);

	if (!wq)
		return -ENOMEM;
	if (!__atomic_compare_exchange_n(&sb->s_dio_done_wq, &old, wq, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_ACQUIRE))
		destroy_workqueue(wq);
	return 0;
}

static int dio_set_defer_completion(struct dio *dio)
{
	struct super_block *sb = dio->inode->i_sb;

	if (dio->defer_completion)
		return 0;
	dio->defer_completion = true;
	if (!__atomic_load_n(&sb->s_dio_done_wq, __ATOMIC_ACQUIRE))
		return sb_init_dio_done_wq(sb);
	return 0;
}

/* Completed bios of a synchronous request are reaped every 65th new bio,
 * so that a long request does not keep all its pages pinned. */
static int dio_bio_reap(struct dio *dio, struct dio_submit *sdio)
{
	int ret = 0;

	if (sdio->reap_counter++ >= 64) {
		while (dio->bio_list) {
			unsigned long flags;
			struct bio *bio;
			int ret2;

			spin_lock_irqsave(&dio->bio_lock, flags);
			bio = dio->bio_list;
			dio->bio_list = (struct bio *)bio->bi_private;
			spin_unlock_irqrestore(&dio->bio_lock, flags);
			ret2 = dio_bio_complete(dio, bio);
			if (ret == 0)
				ret = ret2;
		}
		sdio->reap_counter = 0;
	}
	return ret;
}

static void dio_bio_alloc(struct dio *dio, struct dio_submit *sdio, struct block_device *bdev,
			  sector_t first_sector, int nr_vecs)
{
	/* From the bio set's reserve: cannot fail. */
	struct bio *bio = bio_alloc(GFP_KERNEL, (unsigned)nr_vecs);

	bio->bi_bdev = bdev;
	bio->bi_iter.bi_sector = first_sector;
	WARN_ON_ONCE(dio->op >= 8 || (unsigned)dio->op_flags >= (1U << BIO_OP_SHIFT));
	bio_set_op_attrs(bio, (unsigned)dio->op, (unsigned)dio->op_flags);
	bio->bi_end_io = dio->is_async ? dio_bio_end_aio : dio_bio_end_io;
	sdio->bio = bio;
	sdio->logical_offset_in_bio = sdio->cur_page_fs_offset;
}

static void dio_bio_submit(struct dio *dio, struct dio_submit *sdio)
{
	struct bio *bio = sdio->bio;
	unsigned long flags;

	bio->bi_private = dio;
	spin_lock_irqsave(&dio->bio_lock, flags);
	dio->refcount++;
	spin_unlock_irqrestore(&dio->bio_lock, flags);

	if (dio->is_async && dio->op == REQ_OP_READ && dio->should_dirty)
		bio_set_pages_dirty(bio);
	dio->bio_bdev = bio->bi_bdev;
	if (sdio->submit_io) {
		sdio->submit_io(bio, dio->inode, sdio->logical_offset_in_bio);
		dio->bio_cookie = BLK_QC_T_NONE;
	} else {
		dio->bio_cookie = submit_bio(bio);
	}
	sdio->bio = nullptr;
	sdio->boundary = 0;
	sdio->logical_offset_in_bio = 0;
}

/* Releases the pinned pages the loop did not use. */
static void dio_cleanup(struct dio *dio, struct dio_submit *sdio)
{
	while (sdio->head < sdio->tail)
		put_page(dio->pages[sdio->head++]);
}

/* Sleeps until a bio of the request finished; returns it, or null when
 * none is in flight any more. */
static struct bio *dio_await_one(struct dio *dio)
{
	unsigned long flags;
	struct bio *bio = nullptr;

	spin_lock_irqsave(&dio->bio_lock, flags);
	while (dio->refcount > 1 && dio->bio_list == nullptr) {
		__set_current_state(TASK_UNINTERRUPTIBLE);
		dio->waiter = current;
		spin_unlock_irqrestore(&dio->bio_lock, flags);
		if (!(dio->iocb->ki_flags & IOCB_HIPRI) ||
		    !blk_poll(bdev_get_queue(dio->bio_bdev), dio->bio_cookie))
			io_schedule();
		__set_current_state(TASK_RUNNING);
		spin_lock_irqsave(&dio->bio_lock, flags);
		dio->waiter = nullptr;
	}
	if (dio->bio_list) {
		bio = dio->bio_list;
		dio->bio_list = (struct bio *)bio->bi_private;
	}
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	return bio;
}

static void dio_await_completion(struct dio *dio)
{
	struct bio *bio;

	do {
		bio = dio_await_one(dio);
		if (bio)
			dio_bio_complete(dio, bio);
	} while (bio);
}

/* Asks the file system for every block from the current one to the end
 * of the request. */
static int get_more_blocks(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	int ret;
	sector_t fs_startblk;
	sector_t fs_endblk;
	unsigned long fs_count;
	int create;
	unsigned i_blkbits = sdio->blkbits + sdio->blkfactor;

	ret = dio->page_errors;
	if (ret == 0) {
		BUG_ON(sdio->block_in_file >= sdio->final_block_in_request);
		fs_startblk = sdio->block_in_file >> sdio->blkfactor;
		fs_endblk = (sdio->final_block_in_request - 1) >> sdio->blkfactor;
		fs_count = (unsigned long)(fs_endblk - fs_startblk + 1);

		map_bh->b_state = 0;
		map_bh->b_size = fs_count << i_blkbits;

		create = dio->op == REQ_OP_WRITE;
		if (dio->flags & DIO_SKIP_HOLES) {
			/* An empty file gives -1: every write falls back. */
			loff_t last = (i_size_read(dio->inode) - 1) >> i_blkbits;

			if (fs_startblk <= (sector_t)last)
				create = 0;
		}
		ret = sdio->get_block(dio->inode, fs_startblk, map_bh, create);
		dio->private_ = map_bh->b_private;
		if (ret == 0 && buffer_defer_completion(map_bh))
			ret = dio_set_defer_completion(dio);
	}
	return ret;
}

static int dio_new_bio(struct dio *dio, struct dio_submit *sdio, sector_t start_sector,
		       struct buffer_head *map_bh)
{
	sector_t sector;
	int ret, nr_pages;

	ret = dio_bio_reap(dio, sdio);
	if (ret)
		return ret;
	sector = start_sector << (sdio->blkbits - 9);
	nr_pages = min(sdio->pages_in_io, BIO_MAX_PAGES);
	BUG_ON(nr_pages <= 0);
	dio_bio_alloc(dio, sdio, map_bh->b_bdev, sector, nr_pages);
	sdio->boundary = 0;
	return 0;
}

/* 0 when the pending section went into the bio (which took a page
 * reference), 1 when the bio is full. */
static int dio_bio_add_page(struct dio_submit *sdio)
{
	int ret = bio_add_page(sdio->bio, sdio->cur_page, sdio->cur_page_len,
			       sdio->cur_page_offset);

	if ((unsigned)ret == sdio->cur_page_len) {
		if (sdio->cur_page_len + sdio->cur_page_offset == PAGE_SIZE)
			sdio->pages_in_io--;
		get_page(sdio->cur_page);
		sdio->final_block_in_bio = sdio->cur_page_block +
					   (sdio->cur_page_len >> sdio->blkbits);
		return 0;
	}
	return 1;
}

static int dio_send_cur_page(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	int ret = 0;

	if (sdio->bio) {
		loff_t cur_offset = sdio->cur_page_fs_offset;
		loff_t bio_next_offset = sdio->logical_offset_in_bio + sdio->bio->bi_iter.bi_size;

		/* A bio covers one run on disk and in the file. */
		if (sdio->final_block_in_bio != sdio->cur_page_block || cur_offset != bio_next_offset)
			dio_bio_submit(dio, sdio);
	}
	if (sdio->bio == nullptr) {
		ret = dio_new_bio(dio, sdio, sdio->cur_page_block, map_bh);
		if (ret)
			return ret;
	}
	if (dio_bio_add_page(sdio) != 0) {
		dio_bio_submit(dio, sdio);
		ret = dio_new_bio(dio, sdio, sdio->cur_page_block, map_bh);
		if (ret == 0) {
			ret = dio_bio_add_page(sdio);
			BUG_ON(ret != 0);
		}
	}
	return ret;
}

/* Adds bytes of a page; sections of one page that continue each other in
 * the page and on disk are merged before they reach a bio. */
static int submit_page_section(struct dio *dio, struct dio_submit *sdio, struct page *page,
			       unsigned offset, unsigned len, sector_t blocknr,
			       struct buffer_head *map_bh)
{
	int ret = 0;

	if (dio->op == REQ_OP_WRITE)
		current->ioac.write_bytes += len;

	if (sdio->cur_page == page && sdio->cur_page_offset + sdio->cur_page_len == offset &&
	    sdio->cur_page_block + (sdio->cur_page_len >> sdio->blkbits) == blocknr) {
		sdio->cur_page_len += len;
		goto out;
	}
	if (sdio->cur_page) {
		ret = dio_send_cur_page(dio, sdio, map_bh);
		put_page(sdio->cur_page);
		sdio->cur_page = nullptr;
		if (ret)
			return ret;
	}
	get_page(page);
	sdio->cur_page = page;
	sdio->cur_page_offset = offset;
	sdio->cur_page_len = len;
	sdio->cur_page_block = blocknr;
	sdio->cur_page_fs_offset = (loff_t)(sdio->block_in_file << sdio->blkbits);
out:
	/* The mapping ended at a boundary block: the I/O goes out now. */
	if (sdio->boundary) {
		ret = dio_send_cur_page(dio, sdio, map_bh);
		if (sdio->bio)
			dio_bio_submit(dio, sdio);
		put_page(sdio->cur_page);
		sdio->cur_page = nullptr;
	}
	return ret;
}

/* The parts of a new file-system block that the request does not cover
 * are written with zeros: before the data (end 0) or after it (end 1). */
static void dio_zero_block(struct dio *dio, struct dio_submit *sdio, int end,
			   struct buffer_head *map_bh)
{
	unsigned dio_blocks_per_fs_block;
	unsigned this_chunk_blocks;
	unsigned this_chunk_bytes;

	sdio->start_zero_done = 1;
	if (!sdio->blkfactor || !buffer_new(map_bh))
		return;
	dio_blocks_per_fs_block = 1U << sdio->blkfactor;
	this_chunk_blocks = (unsigned)(sdio->block_in_file & (dio_blocks_per_fs_block - 1));
	if (!this_chunk_blocks)
		return;
	if (end)
		this_chunk_blocks = dio_blocks_per_fs_block - this_chunk_blocks;
	this_chunk_bytes = this_chunk_blocks << sdio->blkbits;
	if (submit_page_section(dio, sdio, dio_zero_page(), 0, this_chunk_bytes,
				sdio->next_block_for_io, map_bh))
		return;
	sdio->next_block_for_io += this_chunk_blocks;
}

/* A stale copy of a newly allocated block cached through the device must
 * not be written over the data. */
static void clean_blockdev_aliases(struct dio *dio, struct buffer_head *map_bh)
{
	unsigned long nblocks = map_bh->b_size >> dio->inode->i_blkbits;

	for (unsigned long i = 0; i < nblocks; i++)
		unmap_underlying_metadata(map_bh->b_bdev, map_bh->b_blocknr + i);
}

static int do_direct_IO(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	const unsigned blkbits = sdio->blkbits;
	int ret = 0;

	while (sdio->block_in_file < sdio->final_block_in_request) {
		struct page *page;
		size_t from, to;

		page = dio_get_page(dio, sdio);
		if (IS_ERR(page)) {
			ret = (int)PTR_ERR(page);
			goto out;
		}
		from = sdio->head ? 0 : sdio->from;
		to = (sdio->head == sdio->tail - 1) ? sdio->to : PAGE_SIZE;
		sdio->head++;

		while (from < to) {
			unsigned this_chunk_bytes;
			unsigned this_chunk_blocks;
			size_t u;

			if (sdio->blocks_available == 0) {
				unsigned long blkmask;
				unsigned long dio_remainder;

				ret = get_more_blocks(dio, sdio, map_bh);
				if (ret) {
					put_page(page);
					goto out;
				}
				if (!buffer_mapped(map_bh))
					goto do_holes;

				sdio->blocks_available = (unsigned)(map_bh->b_size >> blkbits);
				sdio->next_block_for_io = map_bh->b_blocknr << sdio->blkfactor;
				if (buffer_new(map_bh))
					clean_blockdev_aliases(dio, map_bh);
				if (!sdio->blkfactor)
					goto do_holes;

				/* The request starts inside the file-system block;
				 * old blocks are entered at the request's offset,
				 * new ones get zeros in front first. */
				blkmask = (1UL << sdio->blkfactor) - 1;
				dio_remainder = (unsigned long)(sdio->block_in_file & blkmask);
				if (!buffer_new(map_bh))
					sdio->next_block_for_io += dio_remainder;
				sdio->blocks_available -= (unsigned)dio_remainder;
			}
do_holes:
			if (!buffer_mapped(map_bh)) {
				loff_t i_size_aligned;

				/* A write falls back to buffered I/O here. */
				if (dio->op == REQ_OP_WRITE) {
					put_page(page);
					return -ENOTBLK;
				}
				i_size_aligned = ALIGN(i_size_read(dio->inode), (loff_t)1 << blkbits);
				if (sdio->block_in_file >= (sector_t)(i_size_aligned >> blkbits)) {
					put_page(page);
					goto out;
				}
				zero_user(page, (unsigned)from, 1U << blkbits);
				sdio->block_in_file++;
				from += 1U << blkbits;
				dio->result += 1U << blkbits;
				goto next_block;
			}

			if (unlikely(sdio->blkfactor && !sdio->start_zero_done))
				dio_zero_block(dio, sdio, 0, map_bh);

			this_chunk_blocks = sdio->blocks_available;
			u = (to - from) >> blkbits;
			if (this_chunk_blocks > u)
				this_chunk_blocks = (unsigned)u;
			u = (size_t)(sdio->final_block_in_request - sdio->block_in_file);
			if (this_chunk_blocks > u)
				this_chunk_blocks = (unsigned)u;
			this_chunk_bytes = this_chunk_blocks << blkbits;
			BUG_ON(this_chunk_bytes == 0);

			if (this_chunk_blocks == sdio->blocks_available)
				sdio->boundary = buffer_boundary(map_bh);
			ret = submit_page_section(dio, sdio, page, (unsigned)from, this_chunk_bytes,
						  sdio->next_block_for_io, map_bh);
			if (ret) {
				put_page(page);
				goto out;
			}
			sdio->next_block_for_io += this_chunk_blocks;
			sdio->block_in_file += this_chunk_blocks;
			from += this_chunk_bytes;
			dio->result += this_chunk_bytes;
			sdio->blocks_available -= this_chunk_blocks;
next_block:
			BUG_ON(sdio->block_in_file > sdio->final_block_in_request);
			if (sdio->block_in_file == sdio->final_block_in_request)
				break;
		}
		put_page(page);
	}
out:
	return ret;
}

static unsigned long drop_refcount(struct dio *dio)
{
	unsigned long ret;
	unsigned long flags;

	spin_lock_irqsave(&dio->bio_lock, flags);
	ret = --dio->refcount;
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	return ret;
}

/* Reads with DIO_LOCKING hold the inode lock from the flush until every
 * block is looked up: a conditional lock, not checked. */
ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev,
			     struct iov_iter *iter, get_block_t get_block, dio_iodone_t end_io,
			     dio_submit_t submit_io, int flags)
	__no_thread_safety_analysis
{
	unsigned i_blkbits = inode->i_blkbits;
	unsigned blkbits = i_blkbits;
	unsigned long blocksize_mask = (1UL << blkbits) - 1;
	ssize_t retval = -EINVAL;
	size_t count = iov_iter_count(iter);
	loff_t offset = iocb->ki_pos;
	loff_t end = offset + (loff_t)count;
	struct dio *dio;
	struct dio_submit sdio;
	struct buffer_head map_bh;
	struct blk_plug plug;
	unsigned long align = (unsigned long)offset | iov_iter_alignment(iter);

	memset(&sdio, 0, sizeof(sdio));
	memset(&map_bh, 0, sizeof(map_bh));

	/* Warm the records the submission will touch. */
	if (bdev) {
		__builtin_prefetch(bdev->bd_disk);
		__builtin_prefetch(bdev_get_queue(bdev));
	}

	if (align & blocksize_mask) {
		if (!bdev)
			return -EINVAL;
		blkbits = (unsigned)__builtin_ctz(queue_logical_block_size(bdev_get_queue(bdev)));
		blocksize_mask = (1UL << blkbits) - 1;
		if (align & blocksize_mask)
			return -EINVAL;
	}

	if (iov_iter_rw(iter) == READ && !count)
		return 0;

	dio = (struct dio *)kmem_cache_alloc(dio_cache, GFP_KERNEL);
	if (!dio)
		return -ENOMEM;
	memset(dio, 0, offsetof(struct dio, pages));
	dio->flags = flags;
	if ((dio->flags & DIO_LOCKING) && iov_iter_rw(iter) == READ) {
		struct address_space *mapping = iocb->ki_filp->f_mapping;

		inode_lock(inode);
		retval = filemap_write_and_wait_range(mapping, offset, end - 1);
		if (retval) {
			inode_unlock(inode);
			kmem_cache_free(dio_cache, dio);
			return retval;
		}
	}

	dio->i_size = i_size_read(inode);
	if (iov_iter_rw(iter) == READ && offset >= dio->i_size) {
		if (dio->flags & DIO_LOCKING)
			inode_unlock(inode);
		kmem_cache_free(dio_cache, dio);
		return 0;
	}

	/* An extending write is not left to complete later: the size moves
	 * only once it is done. */
	if (is_sync_kiocb(iocb))
		dio->is_async = false;
	else if (!(dio->flags & DIO_ASYNC_EXTEND) && iov_iter_rw(iter) == WRITE &&
		 end > i_size_read(inode))
		dio->is_async = false;
	else
		dio->is_async = true;

	dio->inode = inode;
	if (iov_iter_rw(iter) == WRITE) {
		dio->op = REQ_OP_WRITE;
		dio->op_flags = REQ_SYNC;
	} else {
		dio->op = REQ_OP_READ;
	}

	if (dio->is_async && iov_iter_rw(iter) == WRITE &&
	    ((iocb->ki_filp->f_flags & O_DSYNC) || IS_SYNC(iocb->ki_filp->f_mapping->host))) {
		retval = dio_set_defer_completion(dio);
		if (retval) {
			kmem_cache_free(dio_cache, dio);
			return retval;
		}
	}

	if (!(dio->flags & DIO_SKIP_DIO_COUNT))
		inode_dio_begin(inode);

	retval = 0;
	sdio.blkbits = blkbits;
	sdio.blkfactor = i_blkbits - blkbits;
	sdio.block_in_file = (sector_t)offset >> blkbits;
	sdio.get_block = get_block;
	dio->end_io = end_io;
	sdio.submit_io = submit_io;
	sdio.final_block_in_bio = (sector_t)-1;
	sdio.next_block_for_io = (sector_t)-1;
	dio->iocb = iocb;
	spin_lock_init(&dio->bio_lock);
	dio->refcount = 1;
	dio->should_dirty = iter_is_iovec(iter) && iov_iter_rw(iter) == READ;
	sdio.iter = iter;
	sdio.final_block_in_request = (sector_t)end >> blkbits;
	if (unlikely(sdio.blkfactor))
		sdio.pages_in_io = 2;
	sdio.pages_in_io += iov_iter_npages(iter, INT_MAX);

	blk_start_plug(&plug);
	retval = do_direct_IO(dio, &sdio, &map_bh);
	if (retval)
		dio_cleanup(dio, &sdio);
	if (retval == -ENOTBLK)
		retval = 0;
	dio_zero_block(dio, &sdio, 1, &map_bh);
	if (sdio.cur_page) {
		ssize_t ret2 = dio_send_cur_page(dio, &sdio, &map_bh);

		if (retval == 0)
			retval = ret2;
		put_page(sdio.cur_page);
		sdio.cur_page = nullptr;
	}
	if (sdio.bio)
		dio_bio_submit(dio, &sdio);
	blk_finish_plug(&plug);
	dio_cleanup(dio, &sdio);

	/* Every block has been looked up: writers may come in. */
	if (iov_iter_rw(iter) == READ && (dio->flags & DIO_LOCKING))
		inode_unlock(dio->inode);

	BUG_ON(retval == -EIOCBQUEUED);
	if (dio->is_async && retval == 0 && dio->result &&
	    (iov_iter_rw(iter) == READ || dio->result == (ssize_t)count))
		retval = -EIOCBQUEUED;
	else
		dio_await_completion(dio);

	if (drop_refcount(dio) == 0)
		retval = dio_complete(dio, retval, false);
	else
		BUG_ON(retval != -EIOCBQUEUED);
	return retval;
}
EXPORT_SYMBOL(__blockdev_direct_IO);

static int __init dio_init(void)
{
	dio_cache = kmem_cache_create("dio", sizeof(struct dio), 0,
				      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
device_initcall(dio_init);

KOVRA_END_DECLS
