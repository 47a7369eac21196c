/* CFQ, the completely fair queuing scheduler: the records every CFQ file
 * shares, the tunables, and the functions one CFQ file calls in another.
 *
 * All times are 64-bit nanoseconds of the monotonic clock; positions are
 * 512-byte sectors.  Every record here is guarded by the request queue's
 * queue_lock. */
#ifndef KOVRA_BLOCK_CFQ_IOSCHED_H
#define KOVRA_BLOCK_CFQ_IOSCHED_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/rbtree.h>
#include <kovra/hrtimer.h>
#include <kovra/workqueue.h>
#include <kovra/iocontext.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/bug.h>

struct request_queue;
struct request;
struct bio;
struct elevator_queue;
struct elevator_type;
struct elv_fs_entry;
struct kmem_cache;
struct cfq_data;
struct cfq_group;

/* Workload classes and types. */
enum wl_class_t {
	BE_WORKLOAD = 0,
	RT_WORKLOAD = 1,
	IDLE_WORKLOAD = 2,
	CFQ_PRIO_NR = 3,
};

enum wl_type_t {
	ASYNC_WORKLOAD = 0,
	SYNC_NOIDLE_WORKLOAD = 1,
	SYNC_WORKLOAD = 2,
};

/* Levels of the RT and BE classes. */
#define CFQ_PRIO_LISTS		8
/* Shares are fixed point with this many fraction bits (4096: the device). */
#define CFQ_SERVICE_SHIFT	12
#define CFQ_WEIGHT_SCALE	(1U << CFQ_SERVICE_SHIFT)
/* A newly active group starts this far behind the last group (ns). */
#define CFQ_IDLE_DELAY		200000000ULL
/* One timer tick at the configured 250 Hz, in ns. */
#define CFQ_TICK_NS		4000000ULL
/* A think-time mean is trusted above this sample weight. */
#define CFQ_TTIME_SAMPLE_VALID	80
/* Queues are close within this many sectors. */
#define CFQQ_CLOSE_THR		8192

/* Think-time statistics. */
struct cfq_ttime {
	u64 last_end_request;
	u64 ttime_total;	/* 1/256 ns */
	u64 ttime_mean;
	unsigned long ttime_samples;	/* 256 = full weight */
};

/* A service tree: members by key, equal keys after existing ones. */
struct cfq_rb_root {
	struct rb_root rb;
	struct rb_node *left;	/* cached leftmost, filled on lookup */
	unsigned int count;
	u64 min_vdisktime;	/* group tree only: only ever raised */
	struct cfq_ttime ttime;
};

/* One scheduling queue. */
struct cfq_queue {
	int ref;
	unsigned int flags;
	struct cfq_data *cfqd;
	struct rb_node rb_node;
	u64 rb_key;
	struct rb_node p_node;
	struct rb_root *p_root;
	struct rb_root sort_list;
	struct request *next_rq;
	int queued[2];		/* [1]: synchronous */
	int allocated[2];	/* [1]: not reads */
	struct list_head fifo;
	u64 dispatch_start;
	u64 allocated_slice;
	u64 slice_dispatch;
	u64 slice_start;
	u64 slice_end;
	s64 slice_resid;
	int prio_pending;
	int dispatched;
	unsigned short ioprio, org_ioprio;
	unsigned short ioprio_class, org_ioprio_class;
	int pid;		/* process that made it; 1 for the fallback queue */
	u32 seek_history;
	u64 last_request_pos;
	struct cfq_rb_root *service_tree;
	struct cfq_queue *new_cfqq;
	struct cfq_group *cfqg;
	unsigned long nr_sectors;
};

enum cfqq_state_flags {
	CFQ_CFQQ_FLAG_on_rr = 0,
	CFQ_CFQQ_FLAG_wait_request,
	CFQ_CFQQ_FLAG_must_dispatch,
	CFQ_CFQQ_FLAG_must_alloc_slice,
	CFQ_CFQQ_FLAG_fifo_expire,
	CFQ_CFQQ_FLAG_idle_window,
	CFQ_CFQQ_FLAG_prio_changed,
	CFQ_CFQQ_FLAG_slice_new,
	CFQ_CFQQ_FLAG_sync,
	CFQ_CFQQ_FLAG_coop,
	CFQ_CFQQ_FLAG_split_coop,
	CFQ_CFQQ_FLAG_deep,
	CFQ_CFQQ_FLAG_wait_busy,
};
static_assert(CFQ_CFQQ_FLAG_wait_busy == 12);

/* cfq_mark_cfqq_X, cfq_clear_cfqq_X and cfq_cfqq_X for every flag. */
#define CFQ_CFQQ_FNS(name)							\
	static inline void cfq_mark_cfqq_##name(struct cfq_queue *cfqq)		\
	{									\
		cfqq->flags |= (1U << CFQ_CFQQ_FLAG_##name);			\
	}									\
	static inline void cfq_clear_cfqq_##name(struct cfq_queue *cfqq)	\
	{									\
		cfqq->flags &= ~(1U << CFQ_CFQQ_FLAG_##name);			\
	}									\
	static inline bool cfq_cfqq_##name(const struct cfq_queue *cfqq)	\
	{									\
		return (cfqq->flags & (1U << CFQ_CFQQ_FLAG_##name)) != 0;	\
	}

CFQ_CFQQ_FNS(on_rr)
CFQ_CFQQ_FNS(wait_request)
CFQ_CFQQ_FNS(must_dispatch)
CFQ_CFQQ_FNS(must_alloc_slice)
CFQ_CFQQ_FNS(fifo_expire)
CFQ_CFQQ_FNS(idle_window)
CFQ_CFQQ_FNS(prio_changed)
CFQ_CFQQ_FNS(slice_new)
CFQ_CFQQ_FNS(sync)
CFQ_CFQQ_FNS(coop)
CFQ_CFQQ_FNS(split_coop)
CFQ_CFQQ_FNS(deep)
CFQ_CFQQ_FNS(wait_busy)
#undef CFQ_CFQQ_FNS

/* The group's own statistics, kept beside the block group's. */
struct cfqg_stats {
	struct blkg_rwstat merged;
	struct blkg_rwstat service_time;
	struct blkg_rwstat wait_time;
	struct blkg_rwstat queued;
	struct blkg_stat time;
};

/* CFQ's data of one block group: one per (cgroup, request queue). */
struct cfq_group {
	struct blkg_policy_data pd;	/* first: the policy data header */
	struct rb_node rb_node;
	u64 vdisktime;
	int nr_active;
	unsigned int children_weight;
	unsigned int vfraction;		/* 1/4096 of the device; 0 off the tree */
	unsigned int weight, new_weight, dev_weight;
	unsigned int leaf_weight, new_leaf_weight, dev_leaf_weight;
	int nr_cfqq;
	unsigned int busy_queues_avg[CFQ_PRIO_NR];
	struct cfq_rb_root service_trees[2][3];	/* [BE/RT][wl_type] */
	struct cfq_rb_root service_tree_idle;
	u64 saved_wl_slice;
	enum wl_type_t saved_wl_type;
	enum wl_class_t saved_wl_class;
	int dispatched;
	struct cfq_ttime ttime;
	struct cfqg_stats stats;
	struct cfq_queue *async_cfqq[2][CFQ_PRIO_LISTS];	/* [0] RT, [1] BE */
	struct cfq_queue *async_idle_cfqq;
};

/* CFQ's defaults of one block cgroup. */
struct cfq_group_data {
	struct blkcg_policy_data cpd;	/* first */
	unsigned int weight;
	unsigned int leaf_weight;
};

/* One per I/O context and request queue; the framework allocates it. */
struct cfq_io_cq {
	struct io_cq icq;		/* first */
	struct cfq_queue *cfqq[2];	/* [0] async, [1] sync */
	struct cfq_ttime ttime;
	int ioprio;
	u64 blkcg_serial_nr;
};

/* The scheduler's data of one request queue. */
struct cfq_data {
	struct request_queue *queue;
	struct cfq_rb_root grp_service_tree;
	struct cfq_group *root_group;

	enum wl_class_t serving_wl_class;
	enum wl_type_t serving_wl_type;
	u64 workload_expires;
	struct cfq_group *serving_group;

	struct rb_root prio_trees[CFQ_PRIO_LISTS];

	unsigned int busy_queues;
	unsigned int busy_sync_queues;

	int rq_in_driver;
	int rq_in_flight[2];
	int rq_queued;

	int hw_tag;
	int hw_tag_est_depth;
	unsigned int hw_tag_samples;

	struct hrtimer idle_slice_timer;
	struct work_struct unplug_work;

	struct cfq_queue *active_queue;
	struct cfq_io_cq *active_cic;

	u64 last_position;

	unsigned int cfq_quantum;
	unsigned int cfq_back_penalty;
	unsigned int cfq_back_max;
	unsigned int cfq_slice_async_rq;
	unsigned int cfq_latency;
	u64 cfq_fifo_expire[2];
	u64 cfq_slice[2];
	u64 cfq_slice_idle;
	u64 cfq_group_idle;
	u64 cfq_target_latency;

	struct cfq_queue oom_cfqq;

	u64 last_delayed_sync;
};

/* Compile-time defaults of the tunables (times in ns). */
#define CFQ_DEF_QUANTUM		8U
#define CFQ_DEF_FIFO_EXPIRE_ASYNC	250000000ULL
#define CFQ_DEF_FIFO_EXPIRE_SYNC	125000000ULL
#define CFQ_DEF_BACK_MAX	16384U		/* KiB */
#define CFQ_DEF_BACK_PENALTY	2U
#define CFQ_DEF_SLICE_SYNC	100000000ULL
#define CFQ_DEF_SLICE_ASYNC	40000000ULL
#define CFQ_DEF_SLICE_ASYNC_RQ	2U
#define CFQ_DEF_SLICE_IDLE	8000000ULL
#define CFQ_DEF_GROUP_IDLE	8000000ULL
#define CFQ_DEF_TARGET_LATENCY	300000000ULL

KOVRA_BEGIN_DECLS

/* The scheduler type and the control-group policy. */
extern struct elevator_type iosched_cfq;
extern struct blkcg_policy blkcg_policy_cfq;
/* The "cfq_queue" object cache. */
extern struct kmem_cache *cfq_pool;

/* The "iosched" files (cfq-tunables.cpp). */
extern struct elv_fs_entry cfq_attrs[];
/* Tunable parsing and printing behind the "iosched" files: a write's
 * value (decimal, stops at the first non-digit, truncated to 32 bits) and
 * a read's text; both pure. */
unsigned int cfq_var_parse(const char *page);
ssize_t cfq_var_show(unsigned int var, char *page);

/* Set-up and tear-down (cfq-iosched.cpp; the defaults, cfq-tunables.cpp;
 * a new tree, cfq-group.cpp). */
int cfq_init_queue(struct request_queue *q, struct elevator_type *e);
void cfq_exit_queue(struct elevator_queue *e);
void cfq_registered_queue(struct request_queue *q);
/* A new, empty service tree whose think time starts now. */
void cfq_init_rb_root(struct cfq_rb_root *st, u64 now);
/* The tunable defaults and the initial estimates of a new cfq_data. */
void cfq_init_tunables(struct cfq_data *cfqd, u64 now);

/* Small shared queries. */
static inline enum wl_class_t cfqq_class(const struct cfq_queue *cfqq)
{
	if (cfqq->ioprio_class == 3 /* IOPRIO_CLASS_IDLE */)
		return IDLE_WORKLOAD;
	if (cfqq->ioprio_class == 1 /* IOPRIO_CLASS_RT */)
		return RT_WORKLOAD;
	return BE_WORKLOAD;
}

static inline enum wl_type_t cfqq_type(const struct cfq_queue *cfqq)
{
	if (!cfq_cfqq_sync(cfqq))
		return ASYNC_WORKLOAD;
	if (!cfq_cfqq_idle_window(cfqq))
		return SYNC_NOIDLE_WORKLOAD;
	return SYNC_WORKLOAD;
}

static inline struct cfq_rb_root *st_for(struct cfq_group *cfqg, enum wl_class_t cls,
					 enum wl_type_t type)
{
	if (!cfqg)
		return nullptr;
	if (cls == IDLE_WORKLOAD)
		return &cfqg->service_tree_idle;
	return &cfqg->service_trees[cls][type];
}

static inline bool cfq_class_idle(const struct cfq_queue *cfqq)
{
	return cfqq_class(cfqq) == IDLE_WORKLOAD;
}

static inline bool cfq_class_rt(const struct cfq_queue *cfqq)
{
	return cfqq_class(cfqq) == RT_WORKLOAD;
}

/* The iops (request-count) charging mode. */
static inline bool iops_mode(const struct cfq_data *cfqd)
{
	return !cfqd->cfq_slice_idle && cfqd->hw_tag;
}

static inline struct cfq_io_cq *icq_to_cic(struct io_cq *icq)
{
	return icq ? container_of(icq, struct cfq_io_cq, icq) : nullptr;
}

static inline struct cfq_group *pd_to_cfqg(struct blkg_policy_data *pd)
{
	return pd ? container_of(pd, struct cfq_group, pd) : nullptr;
}

/* The request's elevator-private words: the queue and its group. */
static inline struct cfq_io_cq *RQ_CIC(struct request *rq)
{
	return icq_to_cic(rq->elv.icq);
}

static inline struct cfq_queue *RQ_CFQQ(struct request *rq)
{
	return (struct cfq_queue *)rq->elv.priv[0];
}

static inline struct cfq_group *RQ_CFQG(struct request *rq)
{
	return (struct cfq_group *)rq->elv.priv[1];
}

/* Trace notes of a queue, a group and the device (cfq-iosched.cpp). */
void cfq_log_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void cfq_log_cfqg(struct cfq_data *cfqd, struct cfq_group *cfqg, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void cfq_log(struct cfq_data *cfqd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Groups and the group service tree (cfq-group.cpp). */
struct cfq_group *cfqg_parent(struct cfq_group *cfqg);
struct cfq_group *cfq_rb_first_group(struct cfq_rb_root *root);

/* The leftmost node, cached. */
static inline struct rb_node *cfq_rb_first(struct cfq_rb_root *root)
{
	if (!root->count)
		return nullptr;
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left;
}

static inline void cfq_rb_erase(struct rb_node *n, struct cfq_rb_root *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
	--root->count;
}

/* The group's share of the target latency. */
static inline u64 cfq_group_slice(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	return cfqd->cfq_target_latency * cfqg->vfraction >> CFQ_SERVICE_SHIFT;
}
void cfq_group_service_tree_add(struct cfq_rb_root *st, struct cfq_group *cfqg);
void cfq_group_service_tree_del(struct cfq_rb_root *st, struct cfq_group *cfqg);
void cfq_group_notify_queue_add(struct cfq_data *cfqd, struct cfq_group *cfqg);
void cfq_group_notify_queue_del(struct cfq_data *cfqd, struct cfq_group *cfqg);
struct cfq_group *cfq_get_next_cfqg(struct cfq_data *cfqd);
void cfq_choose_cfqg(struct cfq_data *cfqd);
u64 cfq_cfqq_slice_usage(struct cfq_queue *cfqq, u64 now, u64 *unaccounted_time);
void cfq_group_served(struct cfq_data *cfqd, struct cfq_group *cfqg, struct cfq_queue *cfqq);
/* Charge arithmetic of cfq_group_served: the virtual-time step of a
 * charge at a share (pure). */
u64 cfqg_scale_charge(u64 charge, unsigned int vfraction);
/* Group references (a blkcg_gq reference). */
void cfqg_get(struct cfq_group *cfqg);
void cfqg_put(struct cfq_group *cfqg);
/* A group record's trees and think time, as the policy allocator makes it. */
void cfq_init_cfqg_base(struct cfq_group *cfqg, u64 now);

/* Per-process queues (cfq-queue.cpp). */
int cfq_set_request(struct request_queue *q, struct request *rq, struct bio *bio, gfp_t gfp_mask);
void cfq_put_request(struct request *rq);
int cfq_may_queue(struct request_queue *q, unsigned int op, unsigned int op_flags);
void cfq_init_icq(struct io_cq *icq);
void cfq_exit_icq(struct io_cq *icq);
struct cfq_queue *cfq_get_queue(struct cfq_data *cfqd, bool is_sync, struct cfq_io_cq *cic,
				struct bio *bio);
void cfq_init_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, int pid, bool is_sync);
void cfq_init_prio_data(struct cfq_queue *cfqq, struct cfq_io_cq *cic);
void cfq_link_cfqq_cfqg(struct cfq_queue *cfqq, struct cfq_group *cfqg);
void check_ioprio_changed(struct cfq_io_cq *cic, struct bio *bio);
void check_blkcg_changed(struct cfq_io_cq *cic, struct bio *bio);
void cfq_put_queue(struct cfq_queue *cfqq);
void cfq_exit_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq);
struct cfq_io_cq *cfq_cic_lookup(struct cfq_data *cfqd, struct io_context *ioc);
/* The group of a cgroup on the queue, or null (bypass, no group, no CFQ
 * data in it). */
struct cfq_group *cfq_lookup_cfqg(struct cfq_data *cfqd, struct blkcg *blkcg);

/* Insertion, merging and completion (cfq-insert.cpp). */
void cfq_insert_request(struct request_queue *q, struct request *rq);
int cfq_merge(struct request_queue *q, struct request **req, struct bio *bio);
void cfq_merged_request(struct request_queue *q, struct request *req, int type);
void cfq_merged_requests(struct request_queue *q, struct request *rq, struct request *next);
int cfq_allow_bio_merge(struct request_queue *q, struct request *rq, struct bio *bio);
int cfq_allow_rq_merge(struct request_queue *q, struct request *rq, struct request *next);
void cfq_bio_merged(struct request_queue *q, struct request *req, struct bio *bio);
void cfq_activate_request(struct request_queue *q, struct request *rq);
void cfq_deactivate_request(struct request_queue *q, struct request *rq);
void cfq_completed_request(struct request_queue *q, struct request *rq);
void cfq_add_rq_rb(struct request *rq);
struct request *cfq_choose_req(struct cfq_data *cfqd, struct request *rq1, struct request *rq2,
			       u64 last);
struct request *cfq_find_next_rq(struct cfq_data *cfqd, struct cfq_queue *cfqq,
				 struct request *last);
void cfq_remove_request(struct request *rq);
void cfq_del_rq_rb(struct request *rq);

/* CFQ's internal warnings name the scheduler's header, so that a report
 * reads "block/cfq-iosched" whichever CFQ file noticed. */
static inline bool cfq_warn_on(bool cond)
{
	return WARN_ON(cond);
}

static inline bool cfq_warn_on_once(bool cond)
{
	return WARN_ON_ONCE(cond);
}

/* Service trees, slices and queue selection (cfq-slice.cpp, cfqb). */
u64 cfq_prio_slice(struct cfq_data *cfqd, bool sync, unsigned short prio);
u64 cfq_prio_to_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq);
u64 cfq_scaled_cfqq_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_set_prio_slice(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_service_tree_add(struct cfq_data *cfqd, struct cfq_queue *cfqq, bool add_front);
void cfq_add_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_del_cfqq_rr(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_resort_rr_list(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_prio_tree_add(struct cfq_data *cfqd, struct cfq_queue *cfqq);
/* The queue of a priority tree whose next request starts at sector, or
 * null with where the search ended in *ret_parent. */
struct cfq_queue *cfq_prio_tree_search(struct cfq_data *cfqd, struct rb_root *root, u64 sector,
				       struct rb_node **ret_parent);
void choose_wl_class_and_type(struct cfq_data *cfqd, struct cfq_group *cfqg);
enum wl_type_t cfq_choose_wl_type(struct cfq_data *cfqd, struct cfq_group *cfqg,
				  enum wl_class_t wl_class);
struct cfq_queue *cfq_select_queue(struct cfq_data *cfqd);
struct cfq_queue *cfq_set_active_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void __cfq_set_active_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq);
struct cfq_queue *cfq_get_next_queue(struct cfq_data *cfqd);
bool cfq_slice_used(struct cfq_queue *cfqq);
void __cfq_slice_expired(struct cfq_data *cfqd, struct cfq_queue *cfqq, bool timed_out);
void cfq_slice_expired(struct cfq_data *cfqd, bool timed_out);
bool cfq_should_preempt(struct cfq_data *cfqd, struct cfq_queue *new_cfqq, struct request *rq);
void cfq_preempt_queue(struct cfq_data *cfqd, struct cfq_queue *cfqq);

/* Idling, think time and cooperating queues (cfq-idle.cpp, cfqb). */
void __cfq_update_io_thinktime(struct cfq_ttime *ttime, u64 slice_idle);
void cfq_update_io_thinktime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic);
bool cfq_io_thinktime_big(struct cfq_data *cfqd, struct cfq_ttime *ttime, bool group_idle);
void cfq_update_io_seektime(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct request *rq);
void cfq_update_idle_window(struct cfq_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_cq *cic);
void cfq_update_hw_tag(struct cfq_data *cfqd);
bool cfq_should_idle(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_arm_slice_timer(struct cfq_data *cfqd);
bool cfq_should_wait_busy(struct cfq_data *cfqd, struct cfq_queue *cfqq);
enum hrtimer_restart cfq_idle_slice_timer(struct hrtimer *timer);
struct cfq_queue *cfq_close_cooperator(struct cfq_data *cfqd, struct cfq_queue *cur_cfqq);
void cfq_setup_merge(struct cfq_queue *cfqq, struct cfq_queue *new_cfqq);
struct cfq_queue *cfq_merge_cfqqs(struct cfq_data *cfqd, struct cfq_io_cq *cic,
				  struct cfq_queue *cfqq);
struct cfq_queue *split_cfqq(struct cfq_io_cq *cic, struct cfq_queue *cfqq);
void cfq_put_cooperator(struct cfq_queue *cfqq);
bool cfqq_seeky(const struct cfq_queue *cfqq);

/* Dispatch (cfq-dispatch.cpp, cfqb). */
int cfq_dispatch_requests(struct request_queue *q, int force);
bool cfq_dispatch_request(struct cfq_data *cfqd, struct cfq_queue *cfqq);
bool cfq_may_dispatch(struct cfq_data *cfqd, struct cfq_queue *cfqq);
struct request *cfq_check_fifo(struct cfq_queue *cfqq);
void cfq_dispatch_insert(struct request_queue *q, struct request *rq);
int cfq_prio_to_maxrq(struct cfq_data *cfqd, struct cfq_queue *cfqq);
void cfq_schedule_dispatch(struct cfq_data *cfqd);
void cfq_kick_queue(struct work_struct *work);

/* The control-group policy (cfq-cgroup.cpp, cfqb): its callbacks live
 * there; blkcg_policy_cfq is declared above. */

KOVRA_END_DECLS

#ifdef KOVRA_HOST
/* The tunable files' templates live outside the declaration block. */
using kovra::cfq_var_parse;
using kovra::cfq_var_show;
#endif

#endif
