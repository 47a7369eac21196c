/* The per-CPU list of RCU callbacks, cut into four segments by the grace
 * period each callback waits for.  New callbacks enter at the tail; as
 * grace periods end, segments move towards the head, and the head segment
 * is the one ready to invoke.
 *
 * The list is owned by one CPU and touched with interrupts disabled; the
 * operations here do no locking and know nothing of the RCU tree, so that
 * the segment arithmetic can be checked on its own. */
#ifndef KOVRA_RCU_SEGCBLIST_H
#define KOVRA_RCU_SEGCBLIST_H

#include <kovra/types.h>

/* Indexes of nxttail: each ends the segment named after it. */
#define RCU_DONE_TAIL		0	/* grace period ended: ready to invoke */
#define RCU_WAIT_TAIL		1	/* waiting for nxtcompleted[1] */
#define RCU_NEXT_READY_TAIL	2	/* waiting for nxtcompleted[2] */
#define RCU_NEXT_TAIL		3	/* not yet assigned to a grace period */
#define RCU_NEXT_SIZE		4

/* Grace-period numbers wrap: compare them by the sign of the difference. */
#define ULONG_CMP_GE(a, b)	((unsigned long)__LONG_MAX__ >= (unsigned long)(a) - (unsigned long)(b))
#define ULONG_CMP_LT(a, b)	((unsigned long)__LONG_MAX__ < (unsigned long)(a) - (unsigned long)(b))

/* An empty list has every tail at nxtlist; nxttail[RCU_NEXT_TAIL] null
 * means the list is disabled (its CPU is offline) and takes no callback. */
struct rcu_segcblist {
	struct rcu_head *nxtlist;
	struct rcu_head **nxttail[RCU_NEXT_SIZE];
	unsigned long nxtcompleted[RCU_NEXT_SIZE];
};

KOVRA_BEGIN_DECLS
/* Empty and enabled. */
void rcu_segcblist_init(struct rcu_segcblist *l);
/* Empty and disabled; the caller has taken every callback away. */
void rcu_segcblist_disable(struct rcu_segcblist *l);
/* Appends head to the unassigned segment; the list must be enabled. */
void rcu_segcblist_enqueue(struct rcu_segcblist *l, struct rcu_head *head);
/* Moves into the done segment every segment whose grace period is not
 * later than completed, closing up the segments behind it. */
void rcu_segcblist_advance(struct rcu_segcblist *l, unsigned long completed);
/* Assigns the callbacks that are not yet waiting for a grace period no
 * later than c to grace period c, merging them into one segment.  True
 * when something was assigned (the caller then asks for grace period c). */
bool rcu_segcblist_accelerate(struct rcu_segcblist *l, unsigned long c);
/* Lowers every waiting segment's grace period later than c to c. */
void rcu_segcblist_cap_completed(struct rcu_segcblist *l, unsigned long c);
/* Takes the done segment off the list: its first callback, and in *tail
 * the address of the last one's next field (null when empty). */
struct rcu_head *rcu_segcblist_extract_done(struct rcu_segcblist *l, struct rcu_head ***tail);
/* Puts callbacks taken with rcu_segcblist_extract_done and not invoked
 * back at the head of the done segment. */
void rcu_segcblist_insert_done(struct rcu_segcblist *l, struct rcu_head *list,
			       struct rcu_head **tail);
/* Hands every callback to the two lists given by their heads' tails: the
 * done ones are appended at *donetail, the others at *waittail (each tail
 * pointer is moved on), and the list is left empty and disabled. */
void rcu_segcblist_orphan(struct rcu_segcblist *l, struct rcu_head ***donetail,
			  struct rcu_head ***waittail);
/* Takes in another CPU's callbacks: donelist (ending at donetail) right
 * after this list's done segment, waitlist (ending at waittail) at the end
 * of the unassigned segment, where it waits for a whole new grace period. */
void rcu_segcblist_adopt(struct rcu_segcblist *l, struct rcu_head *donelist,
			 struct rcu_head **donetail, struct rcu_head *waitlist,
			 struct rcu_head **waittail);
KOVRA_END_DECLS

static inline bool rcu_segcblist_enabled(const struct rcu_segcblist *l)
{
	return l->nxttail[RCU_NEXT_TAIL] != nullptr;
}

static inline bool rcu_segcblist_empty(const struct rcu_segcblist *l)
{
	return l->nxtlist == nullptr;
}

/* Callbacks whose grace period has ended. */
static inline bool rcu_segcblist_ready_cbs(const struct rcu_segcblist *l)
{
	return rcu_segcblist_enabled(l) && &l->nxtlist != l->nxttail[RCU_DONE_TAIL];
}

/* Callbacks after the done segment (waiting or unassigned). */
static inline bool rcu_segcblist_pend_cbs(const struct rcu_segcblist *l)
{
	return rcu_segcblist_enabled(l) &&
	       l->nxttail[RCU_DONE_TAIL] != l->nxttail[RCU_NEXT_TAIL];
}

/* Callbacks not yet assigned to a grace period. */
static inline bool rcu_segcblist_new_cbs(const struct rcu_segcblist *l)
{
	return rcu_segcblist_enabled(l) &&
	       *l->nxttail[RCU_NEXT_READY_TAIL] != nullptr;
}

/* Callbacks assigned to a grace period later than completed. */
static inline bool rcu_segcblist_future_gp_needed(const struct rcu_segcblist *l,
						  unsigned long completed)
{
	if (!rcu_segcblist_enabled(l))
		return false;
	for (int i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++)
		if (l->nxttail[i - 1] != l->nxttail[i] &&
		    ULONG_CMP_LT(completed, l->nxtcompleted[i]))
			return true;
	return false;
}

#endif
