/* Tags of request-based queues with command queueing: a small integer per
 * outstanding command, from a map that the queues of one host may share.
 * A set bit of the map claims its slot in tag_index; a few tags are kept
 * back from asynchronous I/O so that synchronous I/O is never starved. */
#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

struct request *blk_queue_find_tag(struct request_queue *q, int tag)
{
	struct blk_queue_tag *bqt = q->queue_tags;

	if (unlikely(!bqt || tag < 0 || tag >= bqt->real_max_depth))
		return nullptr;
	return bqt->tag_index[tag];
}
EXPORT_SYMBOL(blk_queue_find_tag);

void blk_free_tags(struct blk_queue_tag *bqt)
{
	if (!bqt->refcnt.dec_and_test())
		return;
	BUG_ON(find_first_bit(bqt->tag_map, (unsigned long)bqt->max_depth) <
	       (unsigned long)bqt->max_depth);
	kfree(bqt->tag_index);
	kfree(bqt->tag_map);
	kfree(bqt);
}
EXPORT_SYMBOL(blk_free_tags);

void __blk_queue_free_tags(struct request_queue *q)
{
	struct blk_queue_tag *bqt = q->queue_tags;

	if (!bqt)
		return;
	blk_free_tags(bqt);
	q->queue_tags = nullptr;
	queue_flag_clear_unlocked(QF_QUEUED, q);
}

void blk_queue_free_tags(struct request_queue *q)
{
	queue_flag_clear_unlocked(QF_QUEUED, q);
}
EXPORT_SYMBOL(blk_queue_free_tags);

static int init_tag_map(struct request_queue *q, struct blk_queue_tag *tags, int depth)
{
	struct request **tag_index;
	unsigned long *tag_map;

	if (q && depth > (int)q->nr_requests * 2) {
		depth = (int)q->nr_requests * 2;
		printk(KERN_ERR "%s: adjusted depth to %d\n", __func__, depth);
	}

	tag_index = (struct request **)kcalloc((size_t)depth, sizeof(struct request *), GFP_ATOMIC);
	if (!tag_index)
		return -ENOMEM;
	tag_map = (unsigned long *)kcalloc(BITS_TO_LONGS(depth), sizeof(unsigned long), GFP_ATOMIC);
	if (!tag_map) {
		kfree(tag_index);
		return -ENOMEM;
	}
	tags->real_max_depth = depth;
	tags->max_depth = depth;
	tags->tag_index = tag_index;
	tags->tag_map = tag_map;
	return 0;
}

static struct blk_queue_tag *__blk_queue_init_tags(struct request_queue *q, int depth,
						   int alloc_policy)
{
	struct blk_queue_tag *tags;

	tags = (struct blk_queue_tag *)kmalloc(sizeof(*tags), GFP_ATOMIC);
	if (!tags)
		return nullptr;
	if (init_tag_map(q, tags, depth)) {
		kfree(tags);
		return nullptr;
	}
	tags->refcnt.set(1);
	tags->busy = 0;
	tags->alloc_policy = alloc_policy;
	tags->next_tag = 0;
	return tags;
}

struct blk_queue_tag *blk_init_tags(int depth, int alloc_policy)
{
	return __blk_queue_init_tags(nullptr, depth, alloc_policy);
}
EXPORT_SYMBOL(blk_init_tags);

int blk_queue_init_tags(struct request_queue *q, int depth, struct blk_queue_tag *tags,
			int alloc_policy)
{
	BUG_ON(tags && q->queue_tags && tags != q->queue_tags);

	if (!tags && !q->queue_tags) {
		tags = __blk_queue_init_tags(q, depth, alloc_policy);
		if (!tags)
			return -ENOMEM;
	} else if (q->queue_tags) {
		int rc = blk_queue_resize_tags(q, depth);

		if (rc)
			return rc;
		queue_flag_set(QF_QUEUED, q);
		return 0;
	} else {
		tags->refcnt.inc();
	}

	q->queue_tags = tags;
	queue_flag_set_unlocked(QF_QUEUED, q);
	INIT_LIST_HEAD(&q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_init_tags);

int blk_queue_resize_tags(struct request_queue *q, int new_depth)
{
	struct blk_queue_tag *bqt = q->queue_tags;
	struct request **tag_index;
	unsigned long *tag_map;
	int max_depth;

	if (!bqt)
		return -ENXIO;

	/* Tags above a smaller depth may still be in flight: the arrays
	 * never shrink. */
	if (new_depth <= bqt->real_max_depth) {
		bqt->max_depth = new_depth;
		return 0;
	}

	/* Other queues use the map: it cannot move. */
	if (bqt->refcnt.read() != 1)
		return -EBUSY;

	tag_index = bqt->tag_index;
	tag_map = bqt->tag_map;
	max_depth = bqt->real_max_depth;

	if (init_tag_map(q, bqt, new_depth))
		return -ENOMEM;

	memcpy(bqt->tag_index, tag_index, (size_t)max_depth * sizeof(struct request *));
	memcpy(bqt->tag_map, tag_map, BITS_TO_LONGS(max_depth) * sizeof(unsigned long));
	kfree(tag_index);
	kfree(tag_map);
	return 0;
}
EXPORT_SYMBOL(blk_queue_resize_tags);

void blk_queue_end_tag(struct request_queue *q, struct request *rq)
{
	struct blk_queue_tag *bqt = q->queue_tags;
	unsigned int tag = (unsigned int)rq->tag;

	BUG_ON(tag >= (unsigned int)bqt->real_max_depth);

	list_del_init(&rq->queuelist);
	rq->cmd_flags &= ~(u64)REQ_QUEUED;
	rq->tag = -1;

	if (unlikely(bqt->tag_index[tag] == nullptr))
		printk(KERN_ERR "%s: tag %d is missing\n", __func__, tag);
	bqt->tag_index[tag] = nullptr;

	if (unlikely(!test_bit(tag, bqt->tag_map))) {
		printk(KERN_ERR "%s: attempt to clear non-busy tag (%d)\n", __func__, tag);
		return;
	}
	/* The cleared slot is published before the tag can be taken. */
	clear_bit_unlock(tag, bqt->tag_map);
}
EXPORT_SYMBOL(blk_queue_end_tag);

/* The depth asynchronous requests may use of max_depth tags. */
static int blk_tag_async_depth(int max_depth)
{
	if (max_depth == 2)
		return 1;
	if (max_depth == 3)
		return 2;
	return max_depth - 2;
}

int blk_queue_start_tag(struct request_queue *q, struct request *rq)
{
	struct blk_queue_tag *bqt = q->queue_tags;
	unsigned int max_depth;
	int tag;

	if (unlikely(rq->cmd_flags & REQ_QUEUED)) {
		printk(KERN_ERR "%s: request %p for device [%s] already tagged %d", __func__, rq,
		       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->tag);
		BUG();
	}

	max_depth = (unsigned int)bqt->max_depth;
	if (!rq_is_sync(rq) && max_depth > 1) {
		max_depth = (unsigned int)blk_tag_async_depth(bqt->max_depth);
		if (q->in_flight[BLK_RW_ASYNC] > max_depth)
			return 1;
	}

	do {
		if (bqt->alloc_policy == BLK_TAG_ALLOC_FIFO) {
			tag = (int)find_first_zero_bit(bqt->tag_map, max_depth);
			if (tag >= (int)max_depth)
				return 1;
		} else {
			int start = bqt->next_tag;
			int size = min(bqt->max_depth, (int)max_depth + start);

			tag = (int)find_next_zero_bit(bqt->tag_map, (unsigned long)size,
						      (unsigned long)start);
			if (tag >= size && start + (int)max_depth > bqt->max_depth) {
				size = start + (int)max_depth - bqt->max_depth;
				tag = (int)find_first_zero_bit(bqt->tag_map, (unsigned long)size);
			}
			if (tag >= size)
				return 1;
		}
	} while (test_and_set_bit_lock(tag, bqt->tag_map));

	bqt->next_tag = (tag + 1) % bqt->max_depth;
	rq->cmd_flags |= REQ_QUEUED;
	rq->tag = tag;
	bqt->tag_index[tag] = rq;
	blk_start_request(rq);
	list_add(&rq->queuelist, &q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_start_tag);

void blk_queue_invalidate_tags(struct request_queue *q)
{
	struct request *rq, *tmp;

	list_for_each_entry_safe(rq, tmp, &q->tag_busy_list, queuelist)
		blk_requeue_request(q, rq);
}
EXPORT_SYMBOL(blk_queue_invalidate_tags);

KOVRA_END_DECLS
