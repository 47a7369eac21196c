/* Block throttling: a block-cgroup policy that limits the bytes and I/Os
 * per second each group may issue to a queue, per direction.  A bio over
 * budget waits in the first group that cannot take it; per-service-queue
 * timers move waiting bios up one level at a time, and "kthrotld" reissues
 * those that reached the top. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/ctype.h>
#include <kovra/delay.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/kernfs.h>
#include "blk-throttle.h"

KOVRA_BEGIN_DECLS

static struct workqueue_struct *kthrotld_workqueue;

static inline struct throtl_grp *pd_to_tg(struct blkg_policy_data *pd)
{
	return pd ? container_of(pd, struct throtl_grp, pd) : nullptr;
}

static inline struct throtl_grp *blkg_to_tg(struct blkcg_gq *blkg)
{
	return pd_to_tg(blkg_to_pd(blkg, &blkcg_policy_throtl));
}

static inline struct blkcg_gq *tg_to_blkg(struct throtl_grp *tg)
{
	return pd_to_blkg(&tg->pd);
}

/* The group a service queue belongs to; null for the top level. */
static struct throtl_grp *sq_to_tg(struct throtl_service_queue *sq)
{
	if (sq && sq->parent_sq)
		return container_of(sq, struct throtl_grp, service_queue);
	return nullptr;
}

static struct throtl_data *sq_to_td(struct throtl_service_queue *sq)
{
	struct throtl_grp *tg = sq_to_tg(sq);

	if (tg)
		return tg->td;
	return container_of(sq, struct throtl_data, service_queue);
}

static void throtl_qnode_init(struct throtl_qnode *qn, struct throtl_grp *tg)
{
	INIT_LIST_HEAD(&qn->node);
	bio_list_init(&qn->bios);
	qn->tg = tg;
}

/* Appends to qn; a qnode newly on the list pins its group. */
static void throtl_qnode_add_bio(struct bio *bio, struct throtl_qnode *qn, struct list_head *queued)
{
	bio_list_add(&qn->bios, bio);
	if (list_empty(&qn->node)) {
		list_add_tail(&qn->node, queued);
		blkg_get(tg_to_blkg(qn->tg));
	}
}

static struct bio *throtl_peek_queued(struct list_head *queued)
{
	struct throtl_qnode *qn;
	struct bio *bio;

	if (list_empty(queued))
		return nullptr;
	qn = list_first_entry(queued, struct throtl_qnode, node);
	bio = qn->bios.head;
	WARN_ON_ONCE(!bio);
	return bio;
}

/* Serves the groups sharing a queue one bio each in turn.  The popped
 * qnode's group reference goes to *tg_to_put when given, else now. */
static struct bio *throtl_pop_queued(struct list_head *queued, struct throtl_grp **tg_to_put)
{
	struct throtl_qnode *qn;
	struct bio *bio;

	if (list_empty(queued))
		return nullptr;
	qn = list_first_entry(queued, struct throtl_qnode, node);
	bio = bio_list_pop(&qn->bios);
	WARN_ON_ONCE(!bio);

	if (bio_list_empty(&qn->bios)) {
		list_del_init(&qn->node);
		if (tg_to_put)
			*tg_to_put = qn->tg;
		else
			blkg_put(tg_to_blkg(qn->tg));
	} else {
		list_move_tail(&qn->node, queued);
	}
	return bio;
}

static void throtl_pending_timer_fn(unsigned long arg);

static void throtl_service_queue_init(struct throtl_service_queue *sq)
{
	INIT_LIST_HEAD(&sq->queued[0]);
	INIT_LIST_HEAD(&sq->queued[1]);
	sq->pending_tree = RB_ROOT;
	sq->first_pending = nullptr;
	setup_timer(&sq->pending_timer, throtl_pending_timer_fn, (unsigned long)sq);
}

/* Policy hooks. */

static struct blkg_policy_data *throtl_pd_alloc(gfp_t gfp, int node)
{
	struct throtl_grp *tg;

	tg = (struct throtl_grp *)kzalloc_node(sizeof(*tg), gfp, node);
	if (!tg)
		return nullptr;

	throtl_service_queue_init(&tg->service_queue);
	for (int rw = 0; rw < 2; rw++) {
		throtl_qnode_init(&tg->qnode_on_self[rw], tg);
		throtl_qnode_init(&tg->qnode_on_parent[rw], tg);
	}
	RB_CLEAR_NODE(&tg->rb_node);
	tg->bps[0] = tg->bps[1] = U64_MAX;
	tg->iops[0] = tg->iops[1] = UINT_MAX;
	return &tg->pd;
}

static void throtl_pd_init(struct blkg_policy_data *pd)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	struct blkcg_gq *blkg = tg_to_blkg(tg);
	struct throtl_data *td = blkg->q->td;
	struct throtl_service_queue *sq = &tg->service_queue;

	/* Unified hierarchy: limits hold for whole subtrees, so bios climb
	 * through the parent cgroup's group.  Legacy: groups are flat. */
	sq->parent_sq = &td->service_queue;
	if (cgroup_on_dfl(blkg->blkcg->css.cgroup) && blkg->parent)
		sq->parent_sq = &blkg_to_tg(blkg->parent)->service_queue;
	tg->td = td;
}

static void tg_update_has_rules(struct throtl_grp *tg)
{
	struct throtl_grp *parent_tg = sq_to_tg(tg->service_queue.parent_sq);

	for (int rw = 0; rw < 2; rw++)
		tg->has_rules[rw] = (parent_tg && parent_tg->has_rules[rw]) ||
				    tg->bps[rw] != U64_MAX || tg->iops[rw] != UINT_MAX;
}

static void throtl_pd_online(struct blkg_policy_data *pd)
{
	tg_update_has_rules(pd_to_tg(pd));
}

static void throtl_pd_free(struct blkg_policy_data *pd)
{
	struct throtl_grp *tg = pd_to_tg(pd);

	del_timer_sync(&tg->service_queue.pending_timer);
	kfree(tg);
}

/* The pending tree, by dispatch time. */

static struct throtl_grp *throtl_rb_first(struct throtl_service_queue *parent_sq)
{
	if (!parent_sq->first_pending)
		parent_sq->first_pending = rb_first(&parent_sq->pending_tree);
	if (parent_sq->first_pending)
		return rb_entry(parent_sq->first_pending, struct throtl_grp, rb_node);
	return nullptr;
}

static void throtl_rb_erase(struct rb_node *n, struct throtl_service_queue *parent_sq)
{
	if (parent_sq->first_pending == n)
		parent_sq->first_pending = nullptr;
	rb_erase(n, &parent_sq->pending_tree);
	RB_CLEAR_NODE(n);
}

static void update_min_dispatch_time(struct throtl_service_queue *parent_sq)
{
	struct throtl_grp *tg = throtl_rb_first(parent_sq);

	if (tg)
		parent_sq->first_pending_disptime = tg->disptime;
}

static void tg_service_queue_add(struct throtl_grp *tg)
{
	struct throtl_service_queue *parent_sq = tg->service_queue.parent_sq;
	struct rb_node **node = &parent_sq->pending_tree.rb_node;
	struct rb_node *parent = nullptr;
	unsigned long key = tg->disptime;
	bool leftmost = true;

	while (*node) {
		struct throtl_grp *__tg;

		parent = *node;
		__tg = rb_entry(parent, struct throtl_grp, rb_node);
		/* Ties go after the groups already waiting. */
		if (time_before(key, __tg->disptime)) {
			node = &parent->rb_left;
		} else {
			node = &parent->rb_right;
			leftmost = false;
		}
	}

	if (leftmost)
		parent_sq->first_pending = &tg->rb_node;
	rb_link_node(&tg->rb_node, parent, node);
	rb_insert_color(&tg->rb_node, &parent_sq->pending_tree);
}

static void throtl_enqueue_tg(struct throtl_grp *tg)
{
	if (!(tg->flags & THROTL_TG_PENDING)) {
		tg_service_queue_add(tg);
		tg->flags |= THROTL_TG_PENDING;
		tg->service_queue.parent_sq->nr_pending++;
	}
}

static void throtl_dequeue_tg(struct throtl_grp *tg)
{
	if (tg->flags & THROTL_TG_PENDING) {
		throtl_rb_erase(&tg->rb_node, tg->service_queue.parent_sq);
		tg->service_queue.parent_sq->nr_pending--;
		tg->flags &= ~THROTL_TG_PENDING;
	}
}

static void throtl_schedule_pending_timer(struct throtl_service_queue *sq, unsigned long expires)
{
	mod_timer(&sq->pending_timer, expires);
}

/* True when the timer will see to it (or there is nothing to do), false
 * when the caller should dispatch now. */
static bool throtl_schedule_next_dispatch(struct throtl_service_queue *sq, bool force)
{
	if (!sq->nr_pending)
		return true;

	update_min_dispatch_time(sq);

	if (force || time_after(sq->first_pending_disptime, jiffies)) {
		throtl_schedule_pending_timer(sq, sq->first_pending_disptime);
		return true;
	}
	return false;
}

/* The budget. */

static void throtl_trim_slice(struct throtl_grp *tg, int rw)
{
	throtl_trim_slice_at(tg, rw, jiffies);
}

static bool tg_may_dispatch(struct throtl_grp *tg, struct bio *bio, unsigned long *wait)
{
	int rw = bio_op(bio) == REQ_OP_READ ? 0 : 1;
	bool queued = tg->service_queue.nr_queued[rw] != 0;

	/* Strictly first in, first out per group and direction. */
	BUG_ON(queued && bio != throtl_peek_queued(&tg->service_queue.queued[rw]));

	return throtl_may_dispatch_at(tg, rw, bio->bi_iter.bi_size, queued, jiffies, wait);
}

static void throtl_charge_bio(struct throtl_grp *tg, struct bio *bio)
{
	int rw = bio_op(bio) == REQ_OP_READ ? 0 : 1;

	throtl_charge(tg, rw, bio->bi_iter.bi_size);
	bio->bi_opf |= REQ_THROTTLED;
}

static void throtl_add_bio_tg(struct bio *bio, struct throtl_qnode *qn, struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	int rw = bio_op(bio) == REQ_OP_READ ? 0 : 1;

	if (!qn)
		qn = &tg->qnode_on_self[rw];

	if (!sq->nr_queued[rw])
		tg->flags |= THROTL_TG_WAS_EMPTY;

	throtl_qnode_add_bio(bio, qn, &sq->queued[rw]);
	sq->nr_queued[rw]++;
	throtl_enqueue_tg(tg);
}

static void tg_update_disptime(struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	unsigned long read_wait = ULONG_MAX, write_wait = ULONG_MAX, min_wait, disptime;
	struct bio *bio;

	bio = throtl_peek_queued(&sq->queued[0]);
	if (bio)
		(void)tg_may_dispatch(tg, bio, &read_wait);
	bio = throtl_peek_queued(&sq->queued[1]);
	if (bio)
		(void)tg_may_dispatch(tg, bio, &write_wait);

	min_wait = read_wait < write_wait ? read_wait : write_wait;
	disptime = jiffies + min_wait;

	throtl_dequeue_tg(tg);
	tg->disptime = disptime;
	throtl_enqueue_tg(tg);

	tg->flags &= ~THROTL_TG_WAS_EMPTY;
}

static void tg_dispatch_one_bio(struct throtl_grp *tg, int rw)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	struct throtl_service_queue *parent_sq = sq->parent_sq;
	struct throtl_grp *parent_tg = sq_to_tg(parent_sq);
	struct throtl_grp *tg_to_put = nullptr;
	struct bio *bio;

	bio = throtl_pop_queued(&sq->queued[rw], &tg_to_put);
	sq->nr_queued[rw]--;

	throtl_charge_bio(tg, bio);

	if (parent_tg) {
		throtl_add_bio_tg(bio, &tg->qnode_on_parent[rw], parent_tg);
		if (throtl_slice_used(parent_tg, rw, jiffies))
			throtl_start_new_slice_with_credit(parent_tg, rw, tg->slice_start[rw],
							   jiffies);
	} else {
		throtl_qnode_add_bio(bio, &tg->qnode_on_parent[rw], &parent_sq->queued[rw]);
		BUG_ON(tg->td->nr_queued[rw] == 0);
		tg->td->nr_queued[rw]--;
	}

	throtl_trim_slice(tg, rw);

	if (tg_to_put)
		blkg_put(tg_to_blkg(tg_to_put));
}

static int throtl_dispatch_tg(struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	unsigned int nr_reads = 0, nr_writes = 0;
	unsigned int max_nr_reads = THROTL_GRP_QUANTUM * 3 / 4;
	unsigned int max_nr_writes = THROTL_GRP_QUANTUM - max_nr_reads;
	struct bio *bio;
	unsigned long wait;

	while ((bio = throtl_peek_queued(&sq->queued[0])) && tg_may_dispatch(tg, bio, &wait)) {
		tg_dispatch_one_bio(tg, 0);
		if (++nr_reads >= max_nr_reads)
			break;
	}
	while ((bio = throtl_peek_queued(&sq->queued[1])) && tg_may_dispatch(tg, bio, &wait)) {
		tg_dispatch_one_bio(tg, 1);
		if (++nr_writes >= max_nr_writes)
			break;
	}
	return (int)(nr_reads + nr_writes);
}

static int throtl_select_dispatch(struct throtl_service_queue *parent_sq)
{
	unsigned int nr_disp = 0;

	while (true) {
		struct throtl_grp *tg = throtl_rb_first(parent_sq);
		struct throtl_service_queue *sq;

		if (!tg)
			break;
		if (time_before(jiffies, tg->disptime))
			break;

		throtl_dequeue_tg(tg);
		nr_disp += (unsigned int)throtl_dispatch_tg(tg);

		sq = &tg->service_queue;
		if (sq->nr_queued[0] || sq->nr_queued[1])
			tg_update_disptime(tg);

		if (nr_disp >= THROTL_QUANTUM)
			break;
	}
	return (int)nr_disp;
}

static void throtl_pending_timer_fn(unsigned long arg)
{
	struct throtl_service_queue *sq = (struct throtl_service_queue *)arg;
	struct throtl_grp *tg = sq_to_tg(sq);
	struct throtl_data *td = sq_to_td(sq);
	struct request_queue *q = td->queue;
	struct throtl_service_queue *parent_sq;
	bool dispatched;
	int ret;

	spin_lock_irq(q->queue_lock);
again:
	parent_sq = sq->parent_sq;
	dispatched = false;

	while (true) {
		ret = throtl_select_dispatch(sq);
		if (ret)
			dispatched = true;
		if (throtl_schedule_next_dispatch(sq, false))
			break;

		/* More is due at once: let others at the lock meanwhile. */
		spin_unlock_irq(q->queue_lock);
		cpu_relax();
		spin_lock_irq(q->queue_lock);
	}

	if (!dispatched)
		goto out_unlock;

	if (parent_sq) {
		/* This level is a group: it may now have work for its parent. */
		if (tg->flags & THROTL_TG_WAS_EMPTY) {
			tg_update_disptime(tg);
			if (!throtl_schedule_next_dispatch(parent_sq, false)) {
				sq = parent_sq;
				tg = sq_to_tg(sq);
				goto again;
			}
		}
	} else {
		queue_work(kthrotld_workqueue, &td->dispatch_work);
	}
out_unlock:
	spin_unlock_irq(q->queue_lock);
}

static void blk_throtl_dispatch_work_fn(struct work_struct *work)
{
	struct throtl_data *td = container_of(work, struct throtl_data, dispatch_work);
	struct throtl_service_queue *td_sq = &td->service_queue;
	struct request_queue *q = td->queue;
	struct bio_list bio_list_on_stack;
	struct bio *bio;
	struct blk_plug plug;

	spin_lock_irq(q->queue_lock);
	bio_list_init(&bio_list_on_stack);
	for (int rw = 0; rw < 2; rw++)
		while ((bio = throtl_pop_queued(&td_sq->queued[rw], nullptr)))
			bio_list_add(&bio_list_on_stack, bio);
	spin_unlock_irq(q->queue_lock);

	if (!bio_list_empty(&bio_list_on_stack)) {
		blk_start_plug(&plug);
		while ((bio = bio_list_pop(&bio_list_on_stack)))
			generic_make_request(bio);
		blk_finish_plug(&plug);
	}
}

/* The per-bio decision. */

bool blk_throtl_bio(struct request_queue *q, struct blkcg_gq *blkg, struct bio *bio)
{
	struct throtl_qnode *qn = nullptr;
	struct throtl_grp *tg = blkg_to_tg(blkg ?: q->root_blkg);
	struct throtl_service_queue *sq;
	int rw = bio_op(bio) == REQ_OP_READ ? 0 : 1;
	bool throttled = false;

	/* A reissued bio was charged already; a group without rules is
	 * never held and costs no lock. */
	if ((bio->bi_opf & REQ_THROTTLED) || !tg || !tg->has_rules[rw])
		goto out;

	spin_lock_irq(q->queue_lock);

	if (unlikely(blk_queue_bypass(q)))
		goto out_unlock;

	sq = &tg->service_queue;

	while (true) {
		unsigned long wait;

		/* Bios of a direction leave a group in arrival order. */
		if (sq->nr_queued[rw])
			break;
		if (!tg_may_dispatch(tg, bio, &wait))
			break;

		throtl_charge_bio(tg, bio);
		throtl_trim_slice(tg, rw);

		/* From here on the bio waits, if at all, as tg's. */
		qn = &tg->qnode_on_parent[rw];
		sq = sq->parent_sq;
		tg = sq_to_tg(sq);
		if (!tg)
			goto out_unlock;
	}

	(void)bio_associate_current(bio);
	tg->td->nr_queued[rw]++;
	throtl_add_bio_tg(bio, qn, tg);
	throttled = true;

	if (tg->flags & THROTL_TG_WAS_EMPTY) {
		tg_update_disptime(tg);
		throtl_schedule_next_dispatch(tg->service_queue.parent_sq, true);
	}

out_unlock:
	spin_unlock_irq(q->queue_lock);
out:
	/* A stacked device below must see the bio afresh. */
	if (!throttled)
		bio->bi_opf &= ~REQ_THROTTLED;
	return throttled;
}

/* Teardown. */

static void tg_drain_bios(struct throtl_service_queue *parent_sq)
{
	struct throtl_grp *tg;

	while ((tg = throtl_rb_first(parent_sq))) {
		struct throtl_service_queue *sq = &tg->service_queue;

		throtl_dequeue_tg(tg);
		while (throtl_peek_queued(&sq->queued[0]))
			tg_dispatch_one_bio(tg, 0);
		while (throtl_peek_queued(&sq->queued[1]))
			tg_dispatch_one_bio(tg, 1);
	}
}

void blk_throtl_drain(struct request_queue *q)
{
	struct throtl_data *td = q->td;
	struct cgroup_subsys_state *pos_css;
	struct blkcg_gq *root = q->root_blkg;
	struct bio *bio;

	if (!td)
		return;

	/* Children before parents, so that every bio reaches the top. */
	rcu_read_lock();
	for (pos_css = css_next_descendant_post(nullptr, &root->blkcg->css); pos_css;
	     pos_css = css_next_descendant_post(pos_css, &root->blkcg->css)) {
		struct blkcg_gq *blkg;

		blkg = __blkg_lookup(css_to_blkcg(pos_css), q, false);
		if (blkg && blkg_to_tg(blkg))
			tg_drain_bios(&blkg_to_tg(blkg)->service_queue);
	}
	tg_drain_bios(&td->service_queue);
	rcu_read_unlock();

	spin_unlock_irq(q->queue_lock);

	for (int rw = 0; rw < 2; rw++)
		while ((bio = throtl_pop_queued(&td->service_queue.queued[rw], nullptr)))
			generic_make_request(bio);

	spin_lock_irq(q->queue_lock);
}

int blk_throtl_init(struct request_queue *q)
{
	struct throtl_data *td;
	int ret;

	td = (struct throtl_data *)kzalloc_node(sizeof(*td), GFP_KERNEL, q->node);
	if (!td)
		return -ENOMEM;

	INIT_WORK(&td->dispatch_work, blk_throtl_dispatch_work_fn);
	throtl_service_queue_init(&td->service_queue);

	q->td = td;
	td->queue = q;

	ret = blkcg_activate_policy(q, &blkcg_policy_throtl);
	if (ret) {
		q->td = nullptr;
		kfree(td);
	}
	return ret;
}

void blk_throtl_exit(struct request_queue *q)
{
	BUG_ON(!q->td);
	cancel_work_sync(&q->td->dispatch_work);
	del_timer_sync(&q->td->service_queue.pending_timer);
	blkcg_deactivate_policy(q, &blkcg_policy_throtl);
	kfree(q->td);
	q->td = nullptr;
}

/* Configuration. */

static void tg_conf_updated(struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	struct blkcg_gq *blkg = tg_to_blkg(tg);
	struct cgroup_subsys_state *pos_css;

	/* Rules are inherited: refresh the whole subtree, parents first. */
	rcu_read_lock();
	for (pos_css = &blkg->blkcg->css; pos_css;
	     pos_css = css_next_descendant_pre(pos_css, &blkg->blkcg->css)) {
		struct blkcg_gq *pos_blkg = __blkg_lookup(css_to_blkcg(pos_css), blkg->q, false);

		if (pos_blkg && blkg_to_tg(pos_blkg))
			tg_update_has_rules(blkg_to_tg(pos_blkg));
	}
	rcu_read_unlock();

	/* What went out under the old limits is not held against the new. */
	throtl_start_new_slice(tg, 0, jiffies);
	throtl_start_new_slice(tg, 1, jiffies);

	if (tg->flags & THROTL_TG_PENDING) {
		tg_update_disptime(tg);
		throtl_schedule_next_dispatch(sq->parent_sq, true);
	}
}

static u64 tg_prfill_conf_u64(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	u64 v = *(u64 *)((char *)tg + off);

	if (v == U64_MAX)
		return 0;
	return __blkg_prfill_u64(sf, pd, v);
}

static u64 tg_prfill_conf_uint(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	unsigned int v = *(unsigned int *)((char *)tg + off);

	if (v == UINT_MAX)
		return 0;
	return __blkg_prfill_u64(sf, pd, v);
}

static int tg_print_conf_u64(struct seq_file *sf, void *v)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), tg_prfill_conf_u64, &blkcg_policy_throtl,
			  (int)seq_cft(sf)->private_, false);
	return 0;
}

static int tg_print_conf_uint(struct seq_file *sf, void *v)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), tg_prfill_conf_uint, &blkcg_policy_throtl,
			  (int)seq_cft(sf)->private_, false);
	return 0;
}

static ssize_t tg_set_conf(struct kernfs_open_file *of, char *buf, size_t nbytes, bool is_u64)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct blkg_conf_ctx ctx;
	struct throtl_grp *tg;
	unsigned long long v;
	int ret;

	ret = blkg_conf_prep(blkcg, &blkcg_policy_throtl, buf, &ctx);
	if (ret)
		return ret;

	ret = -EINVAL;
	if (sscanf(ctx.body, "%llu", &v) != 1)
		goto out_finish;
	if (!v)
		v = U64_MAX;

	tg = blkg_to_tg(ctx.blkg);
	if (is_u64)
		*(u64 *)((char *)tg + of_cft(of)->private_) = v;
	else
		*(unsigned int *)((char *)tg + of_cft(of)->private_) = (unsigned int)v;

	tg_conf_updated(tg);
	ret = 0;
out_finish:
	blkg_conf_finish(&ctx);
	return ret ?: (ssize_t)nbytes;
}

static ssize_t tg_set_conf_u64(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off)
{
	return tg_set_conf(of, buf, nbytes, true);
}

static ssize_t tg_set_conf_uint(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off)
{
	return tg_set_conf(of, buf, nbytes, false);
}

static struct cftype throtl_legacy_files[] = {
	{
		.name = "throttle.read_bps_device",
		.private_ = offsetof(struct throtl_grp, bps[0]),
		.seq_show = tg_print_conf_u64,
		.write = tg_set_conf_u64,
	},
	{
		.name = "throttle.write_bps_device",
		.private_ = offsetof(struct throtl_grp, bps[1]),
		.seq_show = tg_print_conf_u64,
		.write = tg_set_conf_u64,
	},
	{
		.name = "throttle.read_iops_device",
		.private_ = offsetof(struct throtl_grp, iops[0]),
		.seq_show = tg_print_conf_uint,
		.write = tg_set_conf_uint,
	},
	{
		.name = "throttle.write_iops_device",
		.private_ = offsetof(struct throtl_grp, iops[1]),
		.seq_show = tg_print_conf_uint,
		.write = tg_set_conf_uint,
	},
	{
		.name = "throttle.io_service_bytes",
		.private_ = (unsigned long)&blkcg_policy_throtl,
		.seq_show = blkg_print_stat_bytes,
	},
	{
		.name = "throttle.io_serviced",
		.private_ = (unsigned long)&blkcg_policy_throtl,
		.seq_show = blkg_print_stat_ios,
	},
	{}
};

static u64 tg_prfill_max(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	const char *dname = blkg_dev_name(pd->blkg);
	char bufs[4][21] = { "max", "max", "max", "max" };

	if (!dname)
		return 0;
	if (tg->bps[0] == U64_MAX && tg->bps[1] == U64_MAX && tg->iops[0] == UINT_MAX &&
	    tg->iops[1] == UINT_MAX)
		return 0;

	if (tg->bps[0] != U64_MAX)
		snprintf(bufs[0], sizeof(bufs[0]), "%llu", (unsigned long long)tg->bps[0]);
	if (tg->bps[1] != U64_MAX)
		snprintf(bufs[1], sizeof(bufs[1]), "%llu", (unsigned long long)tg->bps[1]);
	if (tg->iops[0] != UINT_MAX)
		snprintf(bufs[2], sizeof(bufs[2]), "%u", tg->iops[0]);
	if (tg->iops[1] != UINT_MAX)
		snprintf(bufs[3], sizeof(bufs[3]), "%u", tg->iops[1]);

	seq_printf(sf, "%s rbps=%s wbps=%s riops=%s wiops=%s\n", dname, bufs[0], bufs[1], bufs[2],
		   bufs[3]);
	return 0;
}

static int tg_print_max(struct seq_file *sf, void *v)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), tg_prfill_max, &blkcg_policy_throtl,
			  (int)seq_cft(sf)->private_, false);
	return 0;
}

static ssize_t tg_set_max(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct blkg_conf_ctx ctx;
	struct throtl_grp *tg;
	u64 v[4];
	int ret;

	ret = blkg_conf_prep(blkcg, &blkcg_policy_throtl, buf, &ctx);
	if (ret)
		return ret;

	tg = blkg_to_tg(ctx.blkg);
	v[0] = tg->bps[0];
	v[1] = tg->bps[1];
	v[2] = tg->iops[0];
	v[3] = tg->iops[1];

	while (true) {
		char tok[27];	/* 26 characters and the terminator */
		char *p;
		unsigned long long val = U64_MAX;
		int len;

		if (sscanf(ctx.body, "%26s%n", tok, &len) != 1)
			break;
		if (tok[0] == '\0')
			break;
		ctx.body += len;

		ret = -EINVAL;
		p = tok;
		strsep(&p, "=");
		if (!p || (sscanf(p, "%llu", &val) != 1 && strcmp(p, "max")))
			goto out_finish;

		ret = -ERANGE;
		if (!val)
			goto out_finish;

		ret = -EINVAL;
		if (!strcmp(tok, "rbps"))
			v[0] = val;
		else if (!strcmp(tok, "wbps"))
			v[1] = val;
		else if (!strcmp(tok, "riops"))
			v[2] = val < UINT_MAX ? val : UINT_MAX;
		else if (!strcmp(tok, "wiops"))
			v[3] = val < UINT_MAX ? val : UINT_MAX;
		else
			goto out_finish;
	}

	tg->bps[0] = v[0];
	tg->bps[1] = v[1];
	tg->iops[0] = (unsigned int)v[2];
	tg->iops[1] = (unsigned int)v[3];

	tg_conf_updated(tg);
	ret = 0;
out_finish:
	blkg_conf_finish(&ctx);
	return ret ?: (ssize_t)nbytes;
}

static struct cftype throtl_files[] = {
	{
		.name = "max",
		.flags = CFTYPE_NOT_ON_ROOT,
		.seq_show = tg_print_max,
		.write = tg_set_max,
	},
	{}
};

struct blkcg_policy blkcg_policy_throtl = {
	.dfl_cftypes = throtl_files,
	.legacy_cftypes = throtl_legacy_files,

	.pd_alloc_fn = throtl_pd_alloc,
	.pd_init_fn = throtl_pd_init,
	.pd_online_fn = throtl_pd_online,
	.pd_free_fn = throtl_pd_free,
};

static int __init throtl_init(void)
{
	kthrotld_workqueue = alloc_workqueue("kthrotld", WQ_MEM_RECLAIM, 0);
	if (!kthrotld_workqueue)
		panic("Failed to create kthrotld\n");

	return blkcg_policy_register(&blkcg_policy_throtl);
}
module_init(throtl_init);

KOVRA_END_DECLS
