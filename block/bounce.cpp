/* Bounce buffers: a device that reaches only the memory below its
 * bounce_pfn gets, in place of a bio touching higher pages, a clone whose
 * high pages are replaced by pages from a pool it can reach; written data
 * is copied down before submission, read data up after completion.
 * Devices limited to the first 16 MiB draw on a pool of DMA-zone pages,
 * made when the first such device sets its limit.
 *
 * There is no high memory on this platform, and a limit at or above
 * 4 GiB is raised to the top of memory (blk_queue_bounce_limit), so only
 * the DMA-zone pool is ever needed: no general pool is made. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/mempool.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/trace_block.h>
#include <kovra/vmstat.h>

#define ISA_POOL_SIZE 16

KOVRA_BEGIN_DECLS

static mempool_t *isa_page_pool;
/* The general pool, for limits that do not need the DMA zone; never made
 * (see above). */
static mempool_t *page_pool;
static DEFINE_MUTEX(isa_pool_lock);

void *mempool_alloc_pages_isa(gfp_t gfp_mask, void *data)
{
	return mempool_alloc_pages(gfp_mask | GFP_DMA, data);
}

int init_emergency_isa_pool(void)
{
	mutex_lock(&isa_pool_lock);
	if (!isa_page_pool) {
		/* Without the pages the next device to ask tries again. */
		isa_page_pool = mempool_create(ISA_POOL_SIZE, mempool_alloc_pages_isa,
					       mempool_free_pages, (void *)0);
		if (isa_page_pool)
			printk(KERN_INFO "bounce: isa pool size: %d pages\n", ISA_POOL_SIZE);
	}
	mutex_unlock(&isa_pool_lock);
	return 0;
}

/* Read data comes up from the bounce pages into the source's own pages;
 * to is the source, from the clone that did the I/O. */
static void copy_to_high_bio_irq(struct bio *to, struct bio *from)
{
	struct bio_vec tovec, *fromvec = from->bi_io_vec;
	struct bvec_iter iter;

	bio_for_each_segment(tovec, to, iter) {
		if (tovec.bv_page != fromvec->bv_page) {
			const char *vfrom = (const char *)page_address(fromvec->bv_page) +
					    tovec.bv_offset;
			char *vto = (char *)kmap_atomic(tovec.bv_page);

			memcpy(vto + tovec.bv_offset, vfrom, tovec.bv_len);
			kunmap_atomic(vto);
		}
		fromvec++;
	}
}

static void bounce_end_io(struct bio *bio, mempool_t *pool)
{
	struct bio *bio_orig = (struct bio *)bio->bi_private;
	unsigned int idx = bio_orig->bi_iter.bi_idx;

	/* The clone's vector i stands for the source's vector idx + i. */
	for (unsigned int i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;

		if (page != bio_orig->bi_io_vec[idx + i].bv_page) {
			dec_zone_page_state(page, NR_BOUNCE);
			mempool_free(page, pool);
		}
	}
	bio_orig->bi_error = bio->bi_error;
	bio_endio(bio_orig);
	bio_put(bio);
}

static void bounce_end_io_write(struct bio *bio)
{
	bounce_end_io(bio, page_pool);
}

static void bounce_end_io_write_isa(struct bio *bio)
{
	bounce_end_io(bio, isa_page_pool);
}

static void __bounce_end_io_read(struct bio *bio, mempool_t *pool)
{
	struct bio *bio_orig = (struct bio *)bio->bi_private;

	/* A failed read leaves the caller's pages as they were. */
	if (!bio->bi_error)
		copy_to_high_bio_irq(bio_orig, bio);
	bounce_end_io(bio, pool);
}

static void bounce_end_io_read(struct bio *bio)
{
	__bounce_end_io_read(bio, page_pool);
}

static void bounce_end_io_read_isa(struct bio *bio)
{
	__bounce_end_io_read(bio, isa_page_pool);
}

static void __blk_queue_bounce(struct request_queue *q, struct bio **bio_orig, mempool_t *pool)
{
	bool write = bio_op(*bio_orig) != REQ_OP_READ;
	struct bvec_iter iter;
	struct bio_vec from;
	struct bio *bio;
	bool any = false;

	bio_for_each_segment(from, *bio_orig, iter) {
		if (page_to_pfn(from.bv_page) > q->limits.bounce_pfn) {
			any = true;
			break;
		}
	}
	if (!any)
		return;

	/* Blocks until there is memory: bouncing does not fail. */
	bio = bio_clone_bioset(*bio_orig, GFP_NOIO, fs_bio_set);
	for (unsigned int i = 0; i < bio->bi_vcnt; i++) {
		struct bio_vec *to = &bio->bi_io_vec[i];
		struct page *page = to->bv_page;

		if (page_to_pfn(page) <= q->limits.bounce_pfn)
			continue;
		to->bv_page = (struct page *)mempool_alloc(pool, q->bounce_gfp);
		inc_zone_page_state(to->bv_page, NR_BOUNCE);
		if (write) {
			const char *vfrom = (const char *)kmap_atomic(page);

			memcpy((char *)page_address(to->bv_page) + to->bv_offset,
			       vfrom + to->bv_offset, to->bv_len);
			kunmap_atomic((void *)vfrom);
		}
	}
	trace_block_bio_bounce(q, *bio_orig);
	bio_set_flag(bio, BF_BOUNCED);
	if (pool == isa_page_pool)
		bio->bi_end_io = write ? bounce_end_io_write_isa : bounce_end_io_read_isa;
	else
		bio->bi_end_io = write ? bounce_end_io_write : bounce_end_io_read;
	bio->bi_private = *bio_orig;
	*bio_orig = bio;
}

void blk_queue_bounce(struct request_queue *q, struct bio **bio_orig)
{
	mempool_t *pool;

	if (!bio_has_data(*bio_orig))
		return;
	if (q->bounce_gfp & GFP_DMA) {
		BUG_ON(!isa_page_pool);
		pool = isa_page_pool;
	} else {
		/* Nothing can lie above the limit. */
		if (q->limits.bounce_pfn >= blk_max_pfn)
			return;
		/* Only a driver that wrote the limit itself gets here. */
		if (WARN_ON_ONCE(!page_pool))
			return;
		pool = page_pool;
	}
	__blk_queue_bounce(q, bio_orig, pool);
}
EXPORT_SYMBOL(blk_queue_bounce);

KOVRA_END_DECLS
