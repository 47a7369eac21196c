/* CFQ queue service trees, time slices and the choice of the queue to
 * serve.  Everything here runs under the request queue's lock. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/elevator.h>
#include <kovra/hrtimer.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/rbtree.h>
#include "cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* Slices scale by a fifth of the base per level around level 4. */
#define CFQ_SLICE_SCALE		5
/* Decay divisor of the busy-queue average. */
#define CFQ_HIST_DIVISOR	4
/* How far before the first queue a preempting queue is keyed. */
#define CFQ_FRONT_OFFSET	1000000000ULL
/* One timer tick at 250 Hz: the idle workload's length. */
#define CFQ_IDLE_WL_SLICE	CFQ_TICK_NS
/* No workload slice is shorter than two ticks. */
#define CFQ_MIN_WL_SLICE	8000000ULL
/* A preempting request close to the last dispatched one. */
#define CFQ_PREEMPT_CLOSE	8192

/* The first queue of a service tree, or null. */
static struct cfq_queue *cfq_rb_first_queue(struct cfq_rb_root *st)
{
	struct rb_node *n = cfq_rb_first(st);

	return n ? rb_entry(n, struct cfq_queue, rb_node) : nullptr;
}

/* Busy queues of one class in the group. */
static unsigned int cfq_group_busy_queues_wl(enum wl_class_t wl_class, struct cfq_data *cfqd,
					     struct cfq_group *cfqg)
{
	(void)cfqd;
	if (wl_class == IDLE_WORKLOAD)
		return cfqg->service_tree_idle.count;

	return cfqg->service_trees[wl_class][ASYNC_WORKLOAD].count +
	       cfqg->service_trees[wl_class][SYNC_NOIDLE_WORKLOAD].count +
	       cfqg->service_trees[wl_class][SYNC_WORKLOAD].count;
}

/* Members of the group's asynchronous trees, both classes. */
static unsigned int cfqg_busy_async_queues(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	(void)cfqd;
	return cfqg->service_trees[RT_WORKLOAD][ASYNC_WORKLOAD].count +
	       cfqg->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count;
}

/* Whether the active group's cgroup lies inside the new group's. */
static bool cfq_cgroup_is_descendant(struct cfq_group *active, struct cfq_group *cfqg)
{
	struct blkcg_gq *a = active->pd.blkg, *b = cfqg->pd.blkg;

	if (active == cfqg || !a || !b)
		return true;
	return cgroup_is_descendant(a->blkcg->css.cgroup, b->blkcg->css.cgroup);
}

u64 cfq_prio_slice(struct cfq_data *cfqd, bool sync, unsigned short prio)
{
	u64 base_slice = cfqd->cfq_slice[sync];
	u64 slice = base_slice / CFQ_SLICE_SCALE;

	cfq_warn_on_once(prio >= IOPRIO_BE_NR);
	return base_slice + (u64)((s64)slice * (4 - (int)prio));
}

u64 cfq_prio_to_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	return cfq_prio_slice(cfqd, cfq_cfqq_sync(cfqq), cfqq->ioprio);
}

/* The class's busy queues averaged over time, so that a short dip in
 * competition does not hand out long slices at once. */
static unsigned int cfq_hist_update(struct cfq_data *cfqd, struct cfq_group *cfqg,
				    struct cfq_queue *cfqq)
{
	unsigned int rt = cfq_class_rt(cfqq) ? 1 : 0;
	unsigned int busy = cfqg->service_trees[rt][ASYNC_WORKLOAD].count +
			    cfqg->service_trees[rt][SYNC_NOIDLE_WORKLOAD].count +
			    cfqg->service_trees[rt][SYNC_WORKLOAD].count;
	unsigned int avg = cfqg->busy_queues_avg[rt];
	unsigned int min_q = min(avg, busy), max_q = max(avg, busy);

	(void)cfqd;
	cfqg->busy_queues_avg[rt] = ((CFQ_HIST_DIVISOR - 1) * max_q + min_q + CFQ_HIST_DIVISOR / 2) /
				    CFQ_HIST_DIVISOR;
	return cfqg->busy_queues_avg[rt];
}

u64 cfq_scaled_cfqq_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	u64 slice = cfq_prio_to_slice(cfqd, cfqq);

	if (cfqd->cfq_latency) {
		/* Shorten the slice when the expected latency of all the
		 * competing queues exceeds the group's target. */
		unsigned int iq = cfq_hist_update(cfqd, cfqq->cfqg, cfqq);
		u64 sync_slice = cfqd->cfq_slice[1];
		u64 expect_latency = sync_slice * iq;
		u64 group_slice = cfq_group_slice(cfqd, cfqq->cfqg);

		if (expect_latency > group_slice) {
			u64 base_low_slice = 2 * cfqd->cfq_slice_idle;
			u64 low_slice = min(slice, base_low_slice * slice / sync_slice);

			slice = max(slice * group_slice / expect_latency, low_slice);
		}
	}
	return slice;
}

void cfq_set_prio_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	u64 slice = cfq_scaled_cfqq_slice(cfqd, cfqq);
	u64 now = ktime_get_ns();

	cfqq->slice_start = now;
	cfqq->slice_end = now + slice;
	cfqq->allocated_slice = slice;
	cfq_log_cfqq(cfqd, cfqq, "set_slice=%llu", (unsigned long long)(cfqq->slice_end - now));
}

bool cfq_slice_used(struct cfq_queue *cfqq)
{
	if (cfq_cfqq_slice_new(cfqq))
		return false;
	if (ktime_get_ns() < cfqq->slice_end)
		return false;
	return true;
}

/* Lower priorities land further back while others of the group are busy. */
static u64 cfq_slice_offset(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	return (u64)(cfqq->cfqg->nr_cfqq - 1) *
	       (cfq_prio_slice(cfqd, true, 0) - cfq_prio_slice(cfqd, cfq_cfqq_sync(cfqq), cfqq->ioprio));
}

static struct cfq_queue *cfq_rb_last_queue(struct cfq_rb_root *st)
{
	struct rb_node *n = rb_last(&st->rb);

	return n ? rb_entry(n, struct cfq_queue, rb_node) : nullptr;
}

void cfq_service_tree_add(struct cfq_data *cfqd, struct cfq_queue *cfqq, bool add_front)
{
	struct cfq_rb_root *st = st_for(cfqq->cfqg, cfqq_class(cfqq), cfqq_type(cfqq));
	struct rb_node **p, *parent;
	struct cfq_queue *__cfqq;
	u64 rb_key;
	bool leftmost = true;
	bool new_cfqq = true;
	u64 now = ktime_get_ns();

	if (cfq_class_idle(cfqq)) {
		rb_key = CFQ_IDLE_DELAY;
		__cfqq = cfq_rb_last_queue(st);
		if (__cfqq && __cfqq != cfqq)
			rb_key += __cfqq->rb_key;
		else
			rb_key += now;
	} else if (!add_front) {
		rb_key = cfq_slice_offset(cfqd, cfqq) + now;
		rb_key -= (u64)cfqq->slice_resid;
		cfqq->slice_resid = 0;
	} else {
		rb_key = -CFQ_FRONT_OFFSET;
		__cfqq = cfq_rb_first_queue(st);
		rb_key += __cfqq ? __cfqq->rb_key : now;
	}

	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		new_cfqq = false;
		/* Nothing to do when the key and the tree stay the same. */
		if (rb_key == cfqq->rb_key && cfqq->service_tree == st)
			return;
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
	}

	parent = nullptr;
	cfqq->service_tree = st;
	p = &st->rb.rb_node;
	while (*p) {
		parent = *p;
		__cfqq = rb_entry(parent, struct cfq_queue, rb_node);
		/* Equal keys go after the members already there. */
		if (rb_key < __cfqq->rb_key) {
			p = &parent->rb_left;
		} else {
			p = &parent->rb_right;
			leftmost = false;
		}
	}

	if (leftmost)
		st->left = &cfqq->rb_node;

	cfqq->rb_key = rb_key;
	rb_link_node(&cfqq->rb_node, parent, p);
	rb_insert_color(&cfqq->rb_node, &st->rb);
	st->count++;
	if (add_front || !new_cfqq)
		return;
	cfq_group_notify_queue_add(cfqd, cfqq->cfqg);
}

/* A queue found in the level's tree at the sector, with where the search
 * ended and the link to insert at. */
static struct cfq_queue *cfq_prio_tree_lookup(struct cfq_data *cfqd, struct rb_root *root,
					      u64 sector, struct rb_node **ret_parent,
					      struct rb_node ***rb_link)
{
	struct rb_node **p, *parent;
	struct cfq_queue *cfqq = nullptr;

	(void)cfqd;
	parent = nullptr;
	p = &root->rb_node;
	while (*p) {
		struct rb_node **n;

		parent = *p;
		cfqq = rb_entry(parent, struct cfq_queue, p_node);

		if (sector > blk_rq_pos(cfqq->next_rq))
			n = &(*p)->rb_right;
		else if (sector < blk_rq_pos(cfqq->next_rq))
			n = &(*p)->rb_left;
		else
			break;
		p = n;
		cfqq = nullptr;
	}

	*ret_parent = parent;
	if (rb_link)
		*rb_link = p;
	return cfqq;
}

struct cfq_queue *cfq_prio_tree_search(struct cfq_data *cfqd, struct rb_root *root, u64 sector,
				       struct rb_node **ret_parent)
{
	return cfq_prio_tree_lookup(cfqd, root, sector, ret_parent, nullptr);
}

void cfq_prio_tree_add(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	struct rb_node **p, *parent;
	struct cfq_queue *__cfqq;

	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}

	if (cfq_class_idle(cfqq))
		return;
	if (!cfqq->next_rq)
		return;

	cfqq->p_root = &cfqd->prio_trees[cfqq->org_ioprio];
	__cfqq = cfq_prio_tree_lookup(cfqd, cfqq->p_root, blk_rq_pos(cfqq->next_rq), &parent, &p);
	if (!__cfqq) {
		rb_link_node(&cfqq->p_node, parent, p);
		rb_insert_color(&cfqq->p_node, cfqq->p_root);
	} else {
		/* One queue per start sector: this one stays out. */
		cfqq->p_root = nullptr;
	}
}

void cfq_resort_rr_list(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfq_cfqq_on_rr(cfqq)) {
		cfq_service_tree_add(cfqd, cfqq, false);
		cfq_prio_tree_add(cfqd, cfqq);
	}
}

void cfq_add_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "add_to_rr");
	BUG_ON(cfq_cfqq_on_rr(cfqq));
	cfq_mark_cfqq_on_rr(cfqq);
	cfqd->busy_queues++;
	if (cfq_cfqq_sync(cfqq))
		cfqd->busy_sync_queues++;

	cfq_resort_rr_list(cfqd, cfqq);
}

void cfq_del_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	cfq_log_cfqq(cfqd, cfqq, "del_from_rr");
	BUG_ON(!cfq_cfqq_on_rr(cfqq));
	cfq_clear_cfqq_on_rr(cfqq);

	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
	}
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}

	cfq_group_notify_queue_del(cfqd, cfqq->cfqg);
	BUG_ON(!cfqd->busy_queues);
	cfqd->busy_queues--;
	if (cfq_cfqq_sync(cfqq))
		cfqd->busy_sync_queues--;
}

enum wl_type_t cfq_choose_wl_type(struct cfq_data *cfqd, struct cfq_group *cfqg,
				  enum wl_class_t wl_class)
{
	struct cfq_queue *queue;
	int i;
	bool key_valid = false;
	u64 lowest_key = 0;
	enum wl_type_t cur_best = SYNC_NOIDLE_WORKLOAD;

	(void)cfqd;
	for (i = 0; i <= SYNC_WORKLOAD; ++i) {
		/* A later tree wins only with a strictly smaller key. */
		queue = cfq_rb_first_queue(st_for(cfqg, wl_class, (enum wl_type_t)i));
		if (queue && (!key_valid || queue->rb_key < lowest_key)) {
			lowest_key = queue->rb_key;
			cur_best = (enum wl_type_t)i;
			key_valid = true;
		}
	}
	return cur_best;
}

void choose_wl_class_and_type(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	u64 slice;
	unsigned int count;
	struct cfq_rb_root *st;
	u64 group_slice;
	enum wl_class_t original_class = cfqd->serving_wl_class;
	u64 now = ktime_get_ns();

	if (cfq_group_busy_queues_wl(RT_WORKLOAD, cfqd, cfqg))
		cfqd->serving_wl_class = RT_WORKLOAD;
	else if (cfq_group_busy_queues_wl(BE_WORKLOAD, cfqd, cfqg))
		cfqd->serving_wl_class = BE_WORKLOAD;
	else {
		cfqd->serving_wl_class = IDLE_WORKLOAD;
		cfqd->workload_expires = now + CFQ_IDLE_WL_SLICE;
		return;
	}

	/* The workload goes on while its time lasts and its tree has members. */
	if (original_class == cfqd->serving_wl_class) {
		st = st_for(cfqg, cfqd->serving_wl_class, cfqd->serving_wl_type);
		if (st->count && now <= cfqd->workload_expires)
			return;
	}

	cfqd->serving_wl_type = cfq_choose_wl_type(cfqd, cfqg, cfqd->serving_wl_class);
	st = st_for(cfqg, cfqd->serving_wl_class, cfqd->serving_wl_type);
	count = st->count;

	group_slice = cfq_group_slice(cfqd, cfqg);
	slice = group_slice * count /
		max_t(unsigned int, cfqg->busy_queues_avg[cfqd->serving_wl_class],
		      cfq_group_busy_queues_wl(cfqd->serving_wl_class, cfqd, cfqg));

	if (cfqd->serving_wl_type == ASYNC_WORKLOAD) {
		u64 tmp;

		/* Asynchronous work gets the share its queues hold among all
		 * busy queues, scaled to the asynchronous slice. */
		tmp = cfqd->cfq_target_latency * cfqg_busy_async_queues(cfqd, cfqg);
		tmp = tmp / cfqd->busy_queues;
		slice = min_t(u64, slice, tmp);
		slice = slice * cfqd->cfq_slice[0] / cfqd->cfq_slice[1];
	} else {
		slice = max_t(u64, slice, 2 * cfqd->cfq_slice_idle);
	}

	slice = max_t(u64, slice, CFQ_MIN_WL_SLICE);
	cfq_log(cfqd, "workload slice:%llu", (unsigned long long)slice);
	cfqd->workload_expires = now + slice;
}

struct cfq_queue *cfq_get_next_queue(struct cfq_data *cfqd)
{
	struct cfq_rb_root *st;

	if (!cfqd->rq_queued)
		return nullptr;
	if (!cfqd->serving_group)
		return nullptr;
	st = st_for(cfqd->serving_group, cfqd->serving_wl_class, cfqd->serving_wl_type);
	if (!st->count)
		return nullptr;
	return cfq_rb_first_queue(st);
}

void __cfq_set_active_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfqq) {
		cfq_log_cfqq(cfqd, cfqq, "set_active wl_class:%d wl_type:%d", cfqd->serving_wl_class,
			     cfqd->serving_wl_type);
		cfqq->slice_start = 0;
		cfqq->dispatch_start = ktime_get_ns();
		cfqq->allocated_slice = 0;
		cfqq->slice_end = 0;
		cfqq->slice_dispatch = 0;
		cfqq->nr_sectors = 0;

		cfq_clear_cfqq_wait_request(cfqq);
		cfq_clear_cfqq_must_dispatch(cfqq);
		cfq_clear_cfqq_must_alloc_slice(cfqq);
		cfq_clear_cfqq_fifo_expire(cfqq);
		cfq_mark_cfqq_slice_new(cfqq);

		hrtimer_try_to_cancel(&cfqd->idle_slice_timer);
	}
	cfqd->active_queue = cfqq;
}

struct cfq_queue *cfq_set_active_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	if (!cfqq)
		cfqq = cfq_get_next_queue(cfqd);
	__cfq_set_active_queue(cfqd, cfqq);
	return cfqq;
}

void __cfq_slice_expired(struct cfq_data *cfqd, struct cfq_queue *cfqq, bool timed_out)
{
	cfq_log_cfqq(cfqd, cfqq, "slice expired t=%d", timed_out);

	if (cfq_cfqq_wait_request(cfqq))
		hrtimer_try_to_cancel(&cfqd->idle_slice_timer);

	cfq_clear_cfqq_wait_request(cfqq);
	cfq_clear_cfqq_wait_busy(cfqq);

	/* A shared queue that turned seeky is split at its next allocation. */
	if (cfq_cfqq_coop(cfqq) && cfqq_seeky(cfqq))
		cfq_mark_cfqq_split_coop(cfqq);

	if (timed_out) {
		if (cfq_cfqq_slice_new(cfqq))
			cfqq->slice_resid = (s64)cfq_scaled_cfqq_slice(cfqd, cfqq);
		else
			cfqq->slice_resid = (s64)(cfqq->slice_end - ktime_get_ns());
		cfq_log_cfqq(cfqd, cfqq, "resid=%lld", (long long)cfqq->slice_resid);
	}

	cfq_group_served(cfqd, cfqq->cfqg, cfqq);

	if (cfq_cfqq_on_rr(cfqq) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_del_cfqq_rr(cfqd, cfqq);

	cfq_resort_rr_list(cfqd, cfqq);

	if (cfqq == cfqd->active_queue)
		cfqd->active_queue = nullptr;

	if (cfqd->active_cic) {
		put_io_context(cfqd->active_cic->icq.ioc);
		cfqd->active_cic = nullptr;
	}
}

void cfq_slice_expired(struct cfq_data *cfqd, bool timed_out)
{
	struct cfq_queue *cfqq = cfqd->active_queue;

	if (cfqq)
		__cfq_slice_expired(cfqd, cfqq, timed_out);
}

/* The group waits for the completions of its only queue rather than
 * give up its place in the group tree. */
static bool cfq_group_should_idle(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	struct cfq_group *cfqg = cfqq->cfqg;

	return cfqd->cfq_group_idle && cfqg->nr_cfqq == 1 && cfqg->dispatched &&
	       !cfq_io_thinktime_big(cfqd, &cfqg->ttime, true);
}

struct cfq_queue *cfq_select_queue(struct cfq_data *cfqd)
{
	struct cfq_queue *cfqq, *new_cfqq = nullptr;
	u64 now = ktime_get_ns();

	cfqq = cfqd->active_queue;
	if (!cfqq)
		goto new_queue;

	if (!cfqd->rq_queued)
		return nullptr;

	/* The group's last queue issued again: serve the group anew. */
	if (cfq_cfqq_wait_busy(cfqq) && !RB_EMPTY_ROOT(&cfqq->sort_list))
		goto expire;

	if (cfq_slice_used(cfqq) && !cfq_cfqq_must_dispatch(cfqq)) {
		/* The group's only queue waits for its requests to complete
		 * rather than lose the group's turn. */
		if (cfqq->cfqg->nr_cfqq == 1 && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq->dispatched &&
		    cfq_should_idle(cfqd, cfqq)) {
			cfqq = nullptr;
			goto keep_queue;
		}
		goto check_group_idle;
	}

	if (!RB_EMPTY_ROOT(&cfqq->sort_list))
		goto keep_queue;

	/* A neighbour's next request is close: serve it instead of idling. */
	new_cfqq = cfq_close_cooperator(cfqd, cfqq);
	if (new_cfqq) {
		if (!cfqq->new_cfqq)
			cfq_setup_merge(cfqq, new_cfqq);
		cfq_slice_expired(cfqd, false);
		__cfq_set_active_queue(cfqd, new_cfqq);
		return new_cfqq;
	}

	if (hrtimer_active(&cfqd->idle_slice_timer)) {
		cfqq = nullptr;
		goto keep_queue;
	}

	/* A seeky queue far from its slice's end stops being deep: it had
	 * no use for the idle it got. */
	if (cfqq_seeky(cfqq) && cfq_cfqq_idle_window(cfqq) &&
	    (cfq_cfqq_slice_new(cfqq) || (cfqq->slice_end - now > now - cfqq->slice_start))) {
		cfq_clear_cfqq_deep(cfqq);
		cfq_clear_cfqq_idle_window(cfqq);
	}

	if (cfqq->dispatched && cfq_should_idle(cfqd, cfqq)) {
		cfqq = nullptr;
		goto keep_queue;
	}

check_group_idle:
	if (cfq_group_should_idle(cfqd, cfqq)) {
		cfqq = nullptr;
		goto keep_queue;
	}

expire:
	cfq_slice_expired(cfqd, false);
new_queue:
	cfq_choose_cfqg(cfqd);
	cfqq = cfq_set_active_queue(cfqd, nullptr);
keep_queue:
	return cfqq;
}

bool cfq_should_preempt(struct cfq_data *cfqd, struct cfq_queue *new_cfqq, struct request *rq)
{
	struct cfq_queue *cfqq = cfqd->active_queue;
	u64 pos, last;

	if (!cfqq)
		return false;
	if (cfq_class_idle(new_cfqq))
		return false;
	if (cfq_class_idle(cfqq))
		return true;

	/* Best effort never preempts real time. */
	if (cfq_class_rt(cfqq) && !cfq_class_rt(new_cfqq))
		return false;

	/* A synchronous request beats an asynchronous queue. */
	if (rq_is_sync(rq) && !cfq_cfqq_sync(cfqq) && !cfq_cfqq_must_dispatch(cfqq))
		return true;

	/* Only within the active queue's cgroup subtree. */
	if (!cfq_cgroup_is_descendant(cfqq->cfqg, new_cfqq->cfqg))
		return false;

	if (cfq_slice_used(cfqq))
		return true;

	if (cfq_class_rt(new_cfqq) && !cfq_class_rt(cfqq))
		return true;

	cfq_warn_on_once(cfqq_class(cfqq) != cfqq_class(new_cfqq));
	if (cfqd->serving_wl_type == SYNC_NOIDLE_WORKLOAD &&
	    cfqq_type(new_cfqq) == SYNC_NOIDLE_WORKLOAD && RB_EMPTY_ROOT(&cfqq->sort_list))
		return true;

	if ((rq->cmd_flags & REQ_PRIO) && !cfqq->prio_pending)
		return true;

	if (RB_EMPTY_ROOT(&cfqq->sort_list) && !cfq_should_idle(cfqd, cfqq))
		return true;

	if (!cfqd->active_cic || !cfq_cfqq_wait_request(cfqq))
		return false;

	pos = blk_rq_pos(rq);
	last = cfqd->last_position;
	return (pos >= last ? pos - last : last - pos) <= CFQ_PREEMPT_CLOSE;
}

void cfq_preempt_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq)
{
	enum wl_type_t old_type = cfqq_type(cfqd->active_queue);

	cfq_log_cfqq(cfqd, cfqq, "preempt");
	cfq_slice_expired(cfqd, true);

	/* The group's saved workload belongs to another type now. */
	if (old_type != cfqq_type(cfqq))
		cfqq->cfqg->saved_wl_slice = 0;

	BUG_ON(!cfq_cfqq_on_rr(cfqq));
	cfq_service_tree_add(cfqd, cfqq, true);

	cfqq->slice_end = 0;
	cfq_mark_cfqq_slice_new(cfqq);
}

KOVRA_END_DECLS
