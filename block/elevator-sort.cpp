/* The orderings the schedulers share: the back-merge hash of queued
 * requests by end sector, the sector-sorted trees, and the one-way sweep
 * in which requests leave for the dispatch list. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/export.h>
#include <kovra/list.h>
#include <kovra/rbtree.h>

KOVRA_BEGIN_DECLS

static inline u64 rq_hash_key(const struct request *rq)
{
	return blk_rq_pos(rq) + blk_rq_sectors(rq);
}

static inline unsigned int rq_hash_bucket(u64 key)
{
	return (unsigned int)((key * 0x61C8864680B583EBULL) >> (64 - ELV_HASH_BITS));
}

static inline struct request *rb_entry_rq(struct rb_node *node)
{
	return node ? rb_entry(node, struct request, rb_node) : nullptr;
}


void elv_rqhash_del(struct request_queue *q, struct request *rq)
{
	if (rq->cmd_flags & REQ_HASHED) {
		hlist_del_init(&rq->hash);
		rq->cmd_flags &= ~(u64)REQ_HASHED;
	}
}

void elv_rqhash_add(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;

	BUG_ON(rq->cmd_flags & REQ_HASHED);
	hlist_add_head(&rq->hash, &e->hash[rq_hash_bucket(rq_hash_key(rq))]);
	rq->cmd_flags |= REQ_HASHED;
}

void elv_rqhash_reposition(struct request_queue *q, struct request *rq)
{
	elv_rqhash_del(q, rq);
	elv_rqhash_add(q, rq);
}

struct request *elv_rqhash_find(struct request_queue *q, u64 offset)
{
	struct elevator_queue *e = q->elevator;
	struct hlist_node *next;
	struct request *rq;

	hlist_for_each_entry_safe(rq, next, &e->hash[rq_hash_bucket(offset)], hash) {
		BUG_ON(!(rq->cmd_flags & REQ_HASHED));
		/* It became unmergeable while queued: it leaves the hash. */
		if (unlikely(!rq_mergeable(rq))) {
			elv_rqhash_del(q, rq);
			continue;
		}
		if (rq_hash_key(rq) == offset)
			return rq;
	}
	return nullptr;
}

void elv_rb_add(struct rb_root *root, struct request *rq)
{
	struct rb_node **p = &root->rb_node;
	struct rb_node *parent = nullptr;

	while (*p) {
		struct request *cur = rb_entry(*p, struct request, rb_node);

		parent = *p;
		/* Equal sectors go right: they keep their order of arrival. */
		if (blk_rq_pos(rq) < blk_rq_pos(cur))
			p = &(*p)->rb_left;
		else
			p = &(*p)->rb_right;
	}
	rb_link_node(&rq->rb_node, parent, p);
	rb_insert_color(&rq->rb_node, root);
}
EXPORT_SYMBOL(elv_rb_add);

void elv_rb_del(struct rb_root *root, struct request *rq)
{
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	rb_erase(&rq->rb_node, root);
	RB_CLEAR_NODE(&rq->rb_node);
}
EXPORT_SYMBOL(elv_rb_del);

struct request *elv_rb_find(struct rb_root *root, u64 sector)
{
	struct rb_node *n = root->rb_node;

	while (n) {
		struct request *rq = rb_entry(n, struct request, rb_node);

		if (sector < blk_rq_pos(rq))
			n = n->rb_left;
		else if (sector > blk_rq_pos(rq))
			n = n->rb_right;
		else
			return rq;
	}
	return nullptr;
}
EXPORT_SYMBOL(elv_rb_find);

struct request *elv_rb_former_request(struct request_queue *q, struct request *rq)
{
	return rb_entry_rq(rb_prev(&rq->rb_node));
}
EXPORT_SYMBOL(elv_rb_former_request);

struct request *elv_rb_latter_request(struct request_queue *q, struct request *rq)
{
	return rb_entry_rq(rb_next(&rq->rb_node));
}
EXPORT_SYMBOL(elv_rb_latter_request);

/* Requests beyond the boundary first, ascending, then those below it,
 * ascending; never ahead of a started request or a barrier. */
void elv_dispatch_sort(struct request_queue *q, struct request *rq)
{
	u64 boundary = q->end_sector;
	struct list_head *entry;

	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(q, rq);
	q->nr_sorted--;

	list_for_each_prev(entry, &q->queue_head) {
		struct request *pos = list_entry(entry, struct request, queuelist);

		if (req_op(rq) != req_op(pos))
			break;
		if (pos->cmd_flags & (REQ_SOFTBARRIER | REQ_STARTED))
			break;
		if (blk_rq_pos(rq) >= boundary) {
			if (blk_rq_pos(pos) < boundary)
				continue;
		} else {
			if (blk_rq_pos(pos) >= boundary)
				break;
		}
		if (blk_rq_pos(rq) >= blk_rq_pos(pos))
			break;
	}
	list_add(&rq->queuelist, entry);
}
EXPORT_SYMBOL(elv_dispatch_sort);

void elv_dispatch_add_tail(struct request_queue *q, struct request *rq)
{
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(q, rq);
	q->nr_sorted--;
	q->end_sector = rq_hash_key(rq);
	q->boundary_rq = rq;
	list_add_tail(&rq->queuelist, &q->queue_head);
}
EXPORT_SYMBOL(elv_dispatch_add_tail);

KOVRA_END_DECLS
