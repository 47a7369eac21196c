/* Block throttling's records, shared by the policy and its budget
 * arithmetic (which knows no clock of its own: callers pass "now"). */
#ifndef _BLOCK_BLK_THROTTLE_H
#define _BLOCK_BLK_THROTTLE_H

#include <kovra/blk-cgroup.h>
#include <kovra/bio.h>
#include <kovra/list.h>
#include <kovra/rbtree.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>

/* At HZ 250: 100 ms slices, rates per 250 jiffies. */
#define THROTL_SLICE		(HZ / 10)
#define THROTL_GRP_QUANTUM	8	/* bios per group and round */
#define THROTL_QUANTUM		32	/* bios per timer run */

enum tg_state_flags {
	THROTL_TG_PENDING = 1 << 0,	/* on the parent's pending tree */
	THROTL_TG_WAS_EMPTY = 1 << 1,	/* queued into an empty direction */
};

struct throtl_grp;

/* Bios of one group waiting in one service queue and direction. */
struct throtl_qnode {
	struct list_head node;
	struct bio_list bios;
	struct throtl_grp *tg;
};

struct throtl_service_queue {
	struct throtl_service_queue *parent_sq;
	struct list_head queued[2];
	unsigned int nr_queued[2];

	struct rb_root pending_tree;
	struct rb_node *first_pending;
	unsigned int nr_pending;
	unsigned long first_pending_disptime;
	struct timer_list pending_timer;
};

struct throtl_grp {
	struct blkg_policy_data pd;
	struct rb_node rb_node;
	struct throtl_data *td;
	struct throtl_service_queue service_queue;
	struct throtl_qnode qnode_on_self[2];
	struct throtl_qnode qnode_on_parent[2];
	unsigned long disptime;
	unsigned int flags;

	bool has_rules[2];
	u64 bps[2];		/* U64_MAX: unlimited */
	unsigned int iops[2];	/* UINT_MAX: unlimited */

	u64 bytes_disp[2];
	unsigned int io_disp[2];
	unsigned long slice_start[2];
	unsigned long slice_end[2];
};

struct throtl_data {
	struct throtl_service_queue service_queue;
	struct request_queue *queue;
	unsigned int nr_queued[2];
	struct work_struct dispatch_work;
};

KOVRA_BEGIN_DECLS

/* The throttling policy, registered in the block-cgroup table. */
extern struct blkcg_policy blkcg_policy_throtl;

/* Budget arithmetic (block/blk-throttle-budget.cpp). */
void throtl_start_new_slice(struct throtl_grp *tg, int rw, unsigned long now);
void throtl_start_new_slice_with_credit(struct throtl_grp *tg, int rw, unsigned long start,
					unsigned long now);
void throtl_extend_slice(struct throtl_grp *tg, int rw, unsigned long end);
bool throtl_slice_used(const struct throtl_grp *tg, int rw, unsigned long now);
void throtl_trim_slice_at(struct throtl_grp *tg, int rw, unsigned long now);
/* Steps of the budget check after the FIFO rule: may a bio of size bytes
 * go now?  queued: the group already holds bios of this direction.  On
 * false *wait is the jiffies until it may. */
bool throtl_may_dispatch_at(struct throtl_grp *tg, int rw, unsigned int size, bool queued,
			    unsigned long now, unsigned long *wait);
void throtl_charge(struct throtl_grp *tg, int rw, unsigned int size);

KOVRA_END_DECLS

#endif
