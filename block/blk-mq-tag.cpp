/* Multi-queue tags: each hardware queue index of a tag set owns a pool of
 * tags, reserved ones first, in two bitmap queues.  Under a tag set shared
 * by several request queues every active context gets a fair share of the
 * normal tags; allocators that find none sleep on one of eight wait
 * queues and are woken in batches as tags come back. */
#include <kovra/kernel.h>
#include <kovra/blk-mq.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/sprintf.h>
#include <kovra/wait.h>
#include "blk-mq.h"

/* Calls visit(bit) for every set bit in ascending order. */
template <typename F>
static void sb_for_each_set(struct sbitmap *sb, F visit)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = __atomic_load_n(&sb->map[i].word, __ATOMIC_RELAXED);
		unsigned int off = i << sb->shift;

		if (!word)
			continue;
		for (unsigned int nr = 0; nr < sb->map[i].depth; nr++) {
			if (word & (1UL << nr))
				visit(off + nr);
		}
	}
}

KOVRA_BEGIN_DECLS

bool blk_mq_has_free_tags(struct blk_mq_tags *tags)
{
	if (!tags)
		return true;
	return sbitmap_any_bit_clear(&tags->bitmap_tags.sb);
}

bool __blk_mq_tag_busy(struct blk_mq_hw_ctx *hctx)
{
	/* Tested first: the common case does not write the shared line. */
	if (!test_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state) &&
	    !test_and_set_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
		hctx->tags->active_queues.inc();
	return true;
}

void blk_mq_tag_wakeup_all(struct blk_mq_tags *tags, bool include_reserve)
{
	sbitmap_queue_wake_all(&tags->bitmap_tags);
	if (include_reserve)
		sbitmap_queue_wake_all(&tags->breserved_tags);
}

void __blk_mq_tag_idle(struct blk_mq_hw_ctx *hctx)
{
	struct blk_mq_tags *tags = hctx->tags;

	if (!test_and_clear_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
		return;
	tags->active_queues.dec();
	/* The others' shares grew. */
	blk_mq_tag_wakeup_all(tags, false);
}

bool hctx_may_queue(struct blk_mq_hw_ctx *hctx, struct sbitmap_queue *bt)
{
	unsigned int depth, users;

	if (!hctx || !(hctx->flags & BLK_MQ_F_TAG_SHARED))
		return true;
	if (!test_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
		return true;
	if (bt->sb.depth == 1)
		return true;
	users = (unsigned int)hctx->tags->active_queues.read();
	if (!users)
		return true;
	depth = max((bt->sb.depth + users - 1) / users, 4U);
	return (unsigned int)hctx->nr_active.read() < depth;
}

static int __bt_get(struct blk_mq_hw_ctx *hctx, struct sbitmap_queue *bt)
{
	if (!hctx_may_queue(hctx, bt))
		return -1;
	return __sbitmap_queue_get(bt);
}

static struct sbq_wait_state *bt_wait_ptr(struct sbitmap_queue *bt, struct blk_mq_hw_ctx *hctx)
{
	if (!hctx)
		return &bt->ws[0];
	return sbq_wait_ptr(bt, &hctx->wait_index);
}

static int bt_get(struct blk_mq_alloc_data *data, struct sbitmap_queue *bt,
		  struct blk_mq_hw_ctx *hctx)
{
	struct sbq_wait_state *ws;
	DEFINE_WAIT(wait);
	int tag;

	tag = __bt_get(hctx, bt);
	if (tag != -1)
		return tag;
	if (data->flags & BLK_MQ_REQ_NOWAIT)
		return -1;

	ws = bt_wait_ptr(bt, hctx);
	do {
		prepare_to_wait(&ws->wait, &wait, TASK_UNINTERRUPTIBLE);
		tag = __bt_get(hctx, bt);
		if (tag != -1)
			break;

		/* Pending requests may free tags once issued. */
		if (hctx)
			blk_mq_run_hw_queue(hctx, false);
		tag = __bt_get(hctx, bt);
		if (tag != -1)
			break;

		io_schedule();

		/* Woken maybe elsewhere: take from that CPU's pool. */
		data->ctx = __blk_mq_get_ctx(data->q, raw_smp_processor_id());
		data->hctx = blk_mq_map_queue(data->q, (int)data->ctx->cpu);
		if (data->flags & BLK_MQ_REQ_RESERVED) {
			bt = &data->hctx->tags->breserved_tags;
		} else {
			hctx = data->hctx;
			bt = &hctx->tags->bitmap_tags;
		}
		finish_wait(&ws->wait, &wait);
		ws = bt_wait_ptr(bt, hctx);
	} while (true);

	finish_wait(&ws->wait, &wait);
	return tag;
}

static unsigned int __blk_mq_get_tag(struct blk_mq_alloc_data *data)
{
	int tag = bt_get(data, &data->hctx->tags->bitmap_tags, data->hctx);

	if (tag >= 0)
		return (unsigned int)tag + data->hctx->tags->nr_reserved_tags;
	return BLK_MQ_TAG_FAIL;
}

static unsigned int __blk_mq_get_reserved_tag(struct blk_mq_alloc_data *data)
{
	int tag;

	if (unlikely(!data->hctx->tags->nr_reserved_tags)) {
		WARN_ON_ONCE(1);
		return BLK_MQ_TAG_FAIL;
	}
	tag = bt_get(data, &data->hctx->tags->breserved_tags, nullptr);
	if (tag < 0)
		return BLK_MQ_TAG_FAIL;
	return (unsigned int)tag;
}

unsigned int blk_mq_get_tag(struct blk_mq_alloc_data *data)
{
	if (data->flags & BLK_MQ_REQ_RESERVED)
		return __blk_mq_get_reserved_tag(data);
	return __blk_mq_get_tag(data);
}

void blk_mq_put_tag(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, unsigned int tag)
{
	struct blk_mq_tags *tags = hctx->tags;

	if (tag >= tags->nr_reserved_tags) {
		unsigned int real_tag = tag - tags->nr_reserved_tags;

		BUG_ON(real_tag >= tags->nr_tags);
		sbitmap_queue_clear(&tags->bitmap_tags, real_tag, ctx->cpu);
	} else {
		sbitmap_queue_clear(&tags->breserved_tags, tag, ctx->cpu);
	}
}

void blk_mq_queue_tag_busy_iter(struct request_queue *q, busy_iter_fn *fn, void *priv)
{
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];
		struct blk_mq_tags *tags = hctx->tags;

		if (!blk_mq_hw_queue_mapped(hctx))
			continue;
		if (tags->nr_reserved_tags) {
			sb_for_each_set(&tags->breserved_tags.sb, [&](unsigned int bit) {
				struct request *rq = tags->rqs[bit];

				if (rq && rq->q == hctx->queue)
					fn(hctx, rq, priv, true);
			});
		}
		sb_for_each_set(&tags->bitmap_tags.sb, [&](unsigned int bit) {
			struct request *rq = tags->rqs[bit + tags->nr_reserved_tags];

			if (rq && rq->q == hctx->queue)
				fn(hctx, rq, priv, false);
		});
	}
}

void blk_mq_tagset_busy_iter(struct blk_mq_tag_set *set, busy_tag_iter_fn *fn, void *priv)
{
	for (unsigned int i = 0; i < set->nr_hw_queues; i++) {
		struct blk_mq_tags *tags = set->tags[i];

		if (!tags || !tags->rqs)
			continue;
		if (tags->nr_reserved_tags) {
			sb_for_each_set(&tags->breserved_tags.sb, [&](unsigned int bit) {
				if (tags->rqs[bit])
					fn(tags->rqs[bit], priv, true);
			});
		}
		sb_for_each_set(&tags->bitmap_tags.sb, [&](unsigned int bit) {
			struct request *rq = tags->rqs[bit + tags->nr_reserved_tags];

			if (rq)
				fn(rq, priv, false);
		});
	}
}
EXPORT_SYMBOL(blk_mq_tagset_busy_iter);

struct blk_mq_tags *blk_mq_init_tags(unsigned int total_tags, unsigned int reserved_tags,
				     int node, int alloc_policy)
{
	struct blk_mq_tags *tags;
	bool round_robin = alloc_policy == 1;

	if (total_tags > BLK_MQ_TAG_MAX) {
		printk(KERN_ERR "blk-mq: tag depth too large\n");
		return nullptr;
	}
	tags = (struct blk_mq_tags *)kzalloc_node(sizeof(*tags), GFP_KERNEL, node);
	if (!tags)
		return nullptr;
	tags->nr_tags = total_tags;
	tags->nr_reserved_tags = reserved_tags;
	INIT_LIST_HEAD(&tags->page_list);

	if (sbitmap_queue_init_node(&tags->bitmap_tags, total_tags - reserved_tags, -1, round_robin,
				    GFP_KERNEL, node))
		goto free_tags;
	if (sbitmap_queue_init_node(&tags->breserved_tags, reserved_tags, -1, round_robin,
				    GFP_KERNEL, node))
		goto free_bitmap;
	return tags;

free_bitmap:
	sbitmap_queue_free(&tags->bitmap_tags);
free_tags:
	kfree(tags);
	return nullptr;
}

void blk_mq_free_tags(struct blk_mq_tags *tags)
{
	sbitmap_queue_free(&tags->bitmap_tags);
	sbitmap_queue_free(&tags->breserved_tags);
	kfree(tags);
}

int blk_mq_reinit_tagset(struct blk_mq_tag_set *set)
{
	if (!set->ops->reinit_request)
		return 0;
	for (unsigned int i = 0; i < set->nr_hw_queues; i++) {
		struct blk_mq_tags *tags = set->tags[i];

		if (!tags)
			continue;
		for (unsigned int j = 0; j < tags->nr_tags; j++) {
			int ret;

			if (!tags->rqs[j])
				continue;
			ret = set->ops->reinit_request(set->driver_data, tags->rqs[j]);
			if (ret)
				return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(blk_mq_reinit_tagset);

int blk_mq_tag_update_depth(struct blk_mq_tags *tags, unsigned int tdepth)
{
	/* Wraps for a depth below the reserved count: refused too. */
	tdepth -= tags->nr_reserved_tags;
	if (tdepth > tags->nr_tags)
		return -EINVAL;
	sbitmap_queue_resize(&tags->bitmap_tags, tdepth);
	blk_mq_tag_wakeup_all(tags, false);
	return 0;
}

u32 blk_mq_unique_tag(struct request *rq)
{
	struct request_queue *q = rq->q;
	unsigned int hwq = 0;

	if (q->mq_ops)
		hwq = blk_mq_map_queue(q, (int)((struct blk_mq_ctx *)rq->mq_ctx)->cpu)->queue_num;
	return (hwq << BLK_MQ_UNIQUE_TAG_BITS) | ((unsigned int)rq->tag & BLK_MQ_UNIQUE_TAG_MASK);
}
EXPORT_SYMBOL(blk_mq_unique_tag);

ssize_t blk_mq_tag_sysfs_show(struct blk_mq_tags *tags, char *page)
{
	char *orig = page;
	unsigned int free, res;

	if (!tags)
		return 0;
	page += sprintf(page, "nr_tags=%u, reserved_tags=%u, bits_per_word=%u\n", tags->nr_tags,
			tags->nr_reserved_tags, 1U << tags->bitmap_tags.sb.shift);
	free = tags->bitmap_tags.sb.depth - sbitmap_weight(&tags->bitmap_tags.sb);
	res = tags->breserved_tags.sb.depth - sbitmap_weight(&tags->breserved_tags.sb);
	page += sprintf(page, "nr_free=%u, nr_reserved=%u\n", free, res);
	page += sprintf(page, "active_queues=%u\n", (unsigned int)tags->active_queues.read());
	return page - orig;
}

KOVRA_END_DECLS
