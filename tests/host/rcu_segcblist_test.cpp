/* The segmented callback list: callbacks move from unassigned to waiting
 * to done in list order as grace periods end, and the list survives being
 * cut for invocation, handed away and adopted. */
#include <gtest/gtest.h>

#include <vector>

#include <kovra/rcu_segcblist.h>

using namespace kovra;

namespace {

struct Cbs {
	struct rcu_segcblist l;
	struct rcu_head h[16];

	Cbs() { rcu_segcblist_init(&l); }
	void add(int i) { rcu_segcblist_enqueue(&l, &h[i]); }
	int index(struct rcu_head *p) { return (int)(p - h); }

	/* The callbacks of segment seg, in order. */
	std::vector<int> seg(int seg)
	{
		std::vector<int> out;
		struct rcu_head **pos = &l.nxtlist;
		int s = 0;
		while (s < RCU_NEXT_SIZE && l.nxttail[s] == pos)
			s++;
		for (struct rcu_head *p = l.nxtlist; p; p = p->next) {
			if (s == seg)
				out.push_back(index(p));
			pos = &p->next;
			while (s < RCU_NEXT_SIZE && l.nxttail[s] == pos)
				s++;
		}
		return out;
	}
	std::vector<int> all()
	{
		std::vector<int> out;
		for (struct rcu_head *p = l.nxtlist; p; p = p->next)
			out.push_back(index(p));
		return out;
	}
	/* Tails never run backwards and the last one ends the list. */
	void check_order()
	{
		struct rcu_head **pos = &l.nxtlist;
		int t = 0;
		while (t < RCU_NEXT_SIZE && l.nxttail[t] == pos)
			t++;
		for (struct rcu_head *p = l.nxtlist; p; p = p->next) {
			pos = &p->next;
			while (t < RCU_NEXT_SIZE && l.nxttail[t] == pos)
				t++;
		}
		EXPECT_EQ(t, RCU_NEXT_SIZE) << "a tail points outside the list or out of order";
		EXPECT_EQ(l.nxttail[RCU_NEXT_TAIL], pos);
	}
};

using V = std::vector<int>;

TEST(RcuSegcblist, EmptyAndDisabled)
{
	Cbs c;
	EXPECT_TRUE(rcu_segcblist_enabled(&c.l));
	EXPECT_TRUE(rcu_segcblist_empty(&c.l));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&c.l));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&c.l));
	EXPECT_FALSE(rcu_segcblist_accelerate(&c.l, 5));
	rcu_segcblist_disable(&c.l);
	EXPECT_FALSE(rcu_segcblist_enabled(&c.l));
	EXPECT_FALSE(rcu_segcblist_new_cbs(&c.l));
	EXPECT_FALSE(rcu_segcblist_future_gp_needed(&c.l, 0));
}

/* New callbacks wait for c, later ones for c + 1 once c is assigned, and
 * each batch reaches the done segment only when its grace period ends. */
TEST(RcuSegcblist, CallbacksMoveTowardsDoneAsGracePeriodsEnd)
{
	Cbs c;
	c.add(0);
	c.add(1);
	EXPECT_TRUE(rcu_segcblist_new_cbs(&c.l));
	ASSERT_TRUE(rcu_segcblist_accelerate(&c.l, 11));
	EXPECT_FALSE(rcu_segcblist_new_cbs(&c.l));
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{0, 1}));
	EXPECT_TRUE(rcu_segcblist_future_gp_needed(&c.l, 10));
	EXPECT_FALSE(rcu_segcblist_future_gp_needed(&c.l, 11));
	/* Asking again for the same grace period keeps the layout. */
	rcu_segcblist_accelerate(&c.l, 11);
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{0, 1}));
	/* A batch waiting for a sooner grace period is never moved later. */
	rcu_segcblist_accelerate(&c.l, 12);
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{0, 1}));
	EXPECT_EQ(c.l.nxtcompleted[RCU_WAIT_TAIL], 11UL);

	c.add(2);
	ASSERT_TRUE(rcu_segcblist_accelerate(&c.l, 12));
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{0, 1}));
	EXPECT_EQ(c.seg(RCU_NEXT_READY_TAIL), (V{2}));
	c.check_order();

	rcu_segcblist_advance(&c.l, 10);	/* nothing ended yet */
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&c.l));

	c.add(3);
	rcu_segcblist_advance(&c.l, 11);
	EXPECT_EQ(c.seg(RCU_DONE_TAIL), (V{0, 1}));
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{2}));
	EXPECT_EQ(c.l.nxtcompleted[RCU_WAIT_TAIL], 12UL);
	EXPECT_EQ(c.seg(RCU_NEXT_TAIL), (V{3}));
	c.check_order();

	/* Callback 3 joins the batch that already waits for 12. */
	ASSERT_TRUE(rcu_segcblist_accelerate(&c.l, 12));
	EXPECT_EQ(c.seg(RCU_WAIT_TAIL), (V{2, 3}));
	rcu_segcblist_advance(&c.l, 12);
	EXPECT_EQ(c.seg(RCU_DONE_TAIL), (V{0, 1, 2, 3}));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&c.l));
	c.check_order();
}

/* Numbers compare across the wrap of the counter. */
TEST(RcuSegcblist, AdvanceAcrossCounterWrap)
{
	Cbs c;
	c.add(0);
	ASSERT_TRUE(rcu_segcblist_accelerate(&c.l, 1UL));	/* after the wrap */
	rcu_segcblist_advance(&c.l, ~0UL);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&c.l));
	rcu_segcblist_advance(&c.l, 1UL);
	EXPECT_EQ(c.seg(RCU_DONE_TAIL), (V{0}));
}

TEST(RcuSegcblist, CapLowersOnlyLaterNumbers)
{
	Cbs c;
	c.add(0);
	rcu_segcblist_accelerate(&c.l, 7);
	c.add(1);
	rcu_segcblist_accelerate(&c.l, 9);
	rcu_segcblist_cap_completed(&c.l, 8);
	EXPECT_EQ(c.l.nxtcompleted[RCU_WAIT_TAIL], 7UL);
	EXPECT_EQ(c.l.nxtcompleted[RCU_NEXT_READY_TAIL], 8UL);
}

/* A batch limit cuts the done segment: the rest goes back in front, with
 * every tail that ended at the head moved to the end of what returned. */
TEST(RcuSegcblist, ExtractAndReinsertDone)
{
	Cbs c;
	for (int i = 0; i < 4; i++)
		c.add(i);
	rcu_segcblist_accelerate(&c.l, 1);
	rcu_segcblist_advance(&c.l, 1);
	c.add(4);

	struct rcu_head **tail;
	struct rcu_head *list = rcu_segcblist_extract_done(&c.l, &tail);
	ASSERT_EQ(c.index(list), 0);
	EXPECT_EQ(tail, &c.h[3].next);
	EXPECT_EQ(*tail, nullptr);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&c.l));
	EXPECT_EQ(c.all(), (V{4}));
	c.check_order();

	/* Two invoked; 2 and 3 go back. */
	list = list->next->next;
	rcu_segcblist_insert_done(&c.l, list, tail);
	EXPECT_EQ(c.seg(RCU_DONE_TAIL), (V{2, 3}));
	EXPECT_EQ(c.seg(RCU_NEXT_TAIL), (V{4}));
	c.check_order();

	/* Nothing ready: nothing taken. */
	Cbs e;
	e.add(0);
	EXPECT_EQ(rcu_segcblist_extract_done(&e.l, &tail), nullptr);
	EXPECT_EQ(tail, nullptr);
	EXPECT_EQ(e.all(), (V{0}));
}

/* A dead CPU's callbacks: the done ones stay ready on the adopting CPU,
 * right after its own done ones; the others start over as unassigned. */
TEST(RcuSegcblist, OrphanAndAdopt)
{
	Cbs dead, live;
	dead.add(0);
	dead.add(1);
	rcu_segcblist_accelerate(&dead.l, 5);
	rcu_segcblist_advance(&dead.l, 5);
	dead.add(2);
	rcu_segcblist_accelerate(&dead.l, 6);
	dead.add(3);

	live.add(10);
	rcu_segcblist_accelerate(&live.l, 5);
	rcu_segcblist_advance(&live.l, 5);
	live.add(11);
	rcu_segcblist_accelerate(&live.l, 6);

	struct rcu_head *done = nullptr, **donetail = &done;
	struct rcu_head *wait = nullptr, **waittail = &wait;
	rcu_segcblist_orphan(&dead.l, &donetail, &waittail);
	EXPECT_FALSE(rcu_segcblist_enabled(&dead.l));
	EXPECT_TRUE(rcu_segcblist_empty(&dead.l));
	EXPECT_EQ(donetail, &dead.h[1].next);
	EXPECT_EQ(waittail, &dead.h[3].next);

	rcu_segcblist_adopt(&live.l, done, donetail, wait, waittail);
	auto name = [&](struct rcu_head *p) {
		return p >= live.h && p < live.h + 16 ? live.index(p) : 100 + dead.index(p);
	};
	std::vector<int> seq;
	for (struct rcu_head *p = live.l.nxtlist; p; p = p->next)
		seq.push_back(name(p));
	EXPECT_EQ(seq, (V{10, 100, 101, 11, 102, 103}));
	EXPECT_EQ(live.l.nxttail[RCU_DONE_TAIL], &dead.h[1].next);
	EXPECT_EQ(live.l.nxttail[RCU_WAIT_TAIL], &live.h[11].next);
	EXPECT_EQ(live.l.nxttail[RCU_NEXT_TAIL], &dead.h[3].next);
	live.check_order();
}

/* Orphaning a list with only done callbacks, or none at all. */
TEST(RcuSegcblist, OrphanEdgeCases)
{
	Cbs a;
	a.add(0);
	rcu_segcblist_accelerate(&a.l, 1);
	rcu_segcblist_advance(&a.l, 1);
	struct rcu_head *done = nullptr, **donetail = &done;
	struct rcu_head *wait = nullptr, **waittail = &wait;
	rcu_segcblist_orphan(&a.l, &donetail, &waittail);
	EXPECT_EQ(done, &a.h[0]);
	EXPECT_EQ(wait, nullptr);
	EXPECT_EQ(waittail, &wait);

	Cbs b;
	donetail = &done;
	done = nullptr;
	rcu_segcblist_orphan(&b.l, &donetail, &waittail);
	EXPECT_EQ(done, nullptr);
	EXPECT_EQ(donetail, &done);

	/* Adopting into an empty list. */
	Cbs c;
	c.add(5);
	struct rcu_head *d = nullptr, **dt = &d, *w = nullptr, **wt = &w;
	rcu_segcblist_orphan(&c.l, &dt, &wt);
	Cbs e;
	rcu_segcblist_adopt(&e.l, d, dt, w, wt);
	EXPECT_EQ(e.l.nxtlist, &c.h[5]);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&e.l));
	EXPECT_TRUE(rcu_segcblist_new_cbs(&e.l));
	e.check_order();
}

} // namespace
