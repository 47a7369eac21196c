/* The segmented callback list of one CPU and RCU flavour. */
#include <kovra/rcu_segcblist.h>

KOVRA_BEGIN_DECLS

void rcu_segcblist_init(struct rcu_segcblist *l)
{
	l->nxtlist = nullptr;
	for (int i = 0; i < RCU_NEXT_SIZE; i++) {
		l->nxttail[i] = &l->nxtlist;
		l->nxtcompleted[i] = 0;
	}
}

void rcu_segcblist_disable(struct rcu_segcblist *l)
{
	rcu_segcblist_init(l);
	l->nxttail[RCU_NEXT_TAIL] = nullptr;
}

void rcu_segcblist_enqueue(struct rcu_segcblist *l, struct rcu_head *head)
{
	head->next = nullptr;
	*l->nxttail[RCU_NEXT_TAIL] = head;
	l->nxttail[RCU_NEXT_TAIL] = &head->next;
}

void rcu_segcblist_advance(struct rcu_segcblist *l, unsigned long completed)
{
	int i, j;

	if (!rcu_segcblist_pend_cbs(l))
		return;

	/* Segments whose grace period has ended join the done segment. */
	for (i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++) {
		if (ULONG_CMP_LT(completed, l->nxtcompleted[i]))
			break;
		l->nxttail[RCU_DONE_TAIL] = l->nxttail[i];
	}
	for (j = RCU_WAIT_TAIL; j < i; j++)
		l->nxttail[j] = l->nxttail[RCU_DONE_TAIL];

	/* Close the gap: the still-waiting segments move down. */
	for (j = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++, j++) {
		if (l->nxttail[j] == l->nxttail[RCU_NEXT_TAIL])
			break;
		l->nxttail[j] = l->nxttail[i];
		l->nxtcompleted[j] = l->nxtcompleted[i];
	}
}

bool rcu_segcblist_accelerate(struct rcu_segcblist *l, unsigned long c)
{
	int i;

	if (!rcu_segcblist_pend_cbs(l))
		return false;

	/* The last segment that ends sooner than c stays as it is; everything
	 * behind it waits for c. */
	for (i = RCU_NEXT_READY_TAIL; i > RCU_DONE_TAIL; i--)
		if (l->nxttail[i] != l->nxttail[i - 1] && ULONG_CMP_LT(l->nxtcompleted[i], c))
			break;
	if (++i >= RCU_NEXT_TAIL)
		return false;
	for (; i <= RCU_NEXT_TAIL; i++) {
		l->nxttail[i] = l->nxttail[RCU_NEXT_TAIL];
		l->nxtcompleted[i] = c;
	}
	return true;
}

void rcu_segcblist_cap_completed(struct rcu_segcblist *l, unsigned long c)
{
	for (int i = RCU_DONE_TAIL + 1; i < RCU_NEXT_SIZE; i++)
		if (ULONG_CMP_LT(c, l->nxtcompleted[i]))
			l->nxtcompleted[i] = c;
}

struct rcu_head *rcu_segcblist_extract_done(struct rcu_segcblist *l, struct rcu_head ***tail)
{
	struct rcu_head *list;

	if (!rcu_segcblist_ready_cbs(l)) {
		*tail = nullptr;
		return nullptr;
	}
	list = l->nxtlist;
	*tail = l->nxttail[RCU_DONE_TAIL];
	l->nxtlist = **tail;
	**tail = nullptr;
	for (int i = RCU_NEXT_SIZE - 1; i >= 0; i--)
		if (l->nxttail[i] == *tail)
			l->nxttail[i] = &l->nxtlist;
	return list;
}

void rcu_segcblist_insert_done(struct rcu_segcblist *l, struct rcu_head *list,
			       struct rcu_head **tail)
{
	if (!list)
		return;
	*tail = l->nxtlist;
	l->nxtlist = list;
	for (int i = 0; i < RCU_NEXT_SIZE; i++) {
		if (l->nxttail[i] != &l->nxtlist)
			break;
		l->nxttail[i] = tail;
	}
}

void rcu_segcblist_orphan(struct rcu_segcblist *l, struct rcu_head ***donetail,
			  struct rcu_head ***waittail)
{
	if (rcu_segcblist_pend_cbs(l)) {
		**waittail = *l->nxttail[RCU_DONE_TAIL];
		*waittail = l->nxttail[RCU_NEXT_TAIL];
		*l->nxttail[RCU_DONE_TAIL] = nullptr;
	}
	if (rcu_segcblist_ready_cbs(l)) {
		**donetail = l->nxtlist;
		*donetail = l->nxttail[RCU_DONE_TAIL];
	}
	rcu_segcblist_disable(l);
}

void rcu_segcblist_adopt(struct rcu_segcblist *l, struct rcu_head *donelist,
			 struct rcu_head **donetail, struct rcu_head *waitlist,
			 struct rcu_head **waittail)
{
	if (donelist) {
		*donetail = *l->nxttail[RCU_DONE_TAIL];
		*l->nxttail[RCU_DONE_TAIL] = donelist;
		for (int i = RCU_NEXT_SIZE - 1; i >= 0; i--)
			if (l->nxttail[i] == l->nxttail[RCU_DONE_TAIL])
				l->nxttail[i] = donetail;
	}
	if (waitlist) {
		*l->nxttail[RCU_NEXT_TAIL] = waitlist;
		l->nxttail[RCU_NEXT_TAIL] = waittail;
	}
}

KOVRA_END_DECLS
