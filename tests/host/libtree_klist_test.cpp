/* Iterable reference-counted lists: iteration over dead nodes, the put
 * callback once per node, removal that waits for an iterator, and
 * starting from a node. */
#include <gtest/gtest.h>
#include <vector>
#include <kovra/klist.h>
#include <kovra/kernel.h>

namespace kovra {
extern void (*klist_host_other_task)(void);
extern int klist_host_sleeps, klist_host_wakeups;
extern int host_warn_count;
}

using namespace kovra;

namespace {

struct Item {
	int id;
	struct klist_node node;
	int gets, puts;
};

std::vector<int> puts_seen;

void get_cb(struct klist_node *n) { container_of(n, Item, node)->gets++; }
void put_cb(struct klist_node *n)
{
	Item *it = container_of(n, Item, node);
	it->puts++;
	puts_seen.push_back(it->id);
}

struct Klist : ::testing::Test {
	struct klist k;
	Item items[5];
	void SetUp() override
	{
		klist_init(&k, get_cb, put_cb);
		puts_seen.clear();
		host_warn_count = 0;
		klist_host_sleeps = klist_host_wakeups = 0;
		for (int i = 0; i < 5; i++) {
			items[i] = Item{ i, {}, 0, 0 };
			klist_add_tail(&items[i].node, &k);
		}
	}
	std::vector<int> walk(bool backwards = false)
	{
		std::vector<int> ids;
		struct klist_iter it;
		struct klist_node *n;
		klist_iter_init(&k, &it);
		while ((n = backwards ? klist_prev(&it) : klist_next(&it)))
			ids.push_back(container_of(n, Item, node)->id);
		klist_iter_exit(&it);
		return ids;
	}
};

TEST_F(Klist, AddAndWalkBothWays)
{
	Item a{ 10, {}, 0, 0 }, b{ 11, {}, 0, 0 }, c{ 12, {}, 0, 0 };
	klist_add_head(&a.node, &k);
	klist_add_behind(&b.node, &items[2].node);
	klist_add_before(&c.node, &items[0].node);
	EXPECT_EQ(walk(), (std::vector<int>{ 10, 12, 0, 1, 2, 11, 3, 4 }));
	EXPECT_EQ(walk(true), (std::vector<int>{ 4, 3, 11, 2, 1, 0, 12, 10 }));
	EXPECT_EQ(a.gets, 1);
	EXPECT_TRUE(puts_seen.empty());
	for (Item *it : { &a, &b, &c })
		klist_del(&it->node);
	EXPECT_EQ(puts_seen, (std::vector<int>{ 10, 11, 12 }));
}

TEST_F(Klist, DeletedNodeUnderIteratorStaysUntilItMoves)
{
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &items[0].node);
	ASSERT_EQ(klist_next(&it), &items[1].node);
	klist_del(&items[1].node);
	EXPECT_TRUE(klist_node_attached(&items[1].node));	/* dead but linked */
	EXPECT_TRUE(puts_seen.empty());
	/* another walk skips it */
	EXPECT_EQ(walk(), (std::vector<int>{ 0, 2, 3, 4 }));
	ASSERT_EQ(klist_next(&it), &items[2].node);
	EXPECT_FALSE(klist_node_attached(&items[1].node));
	EXPECT_EQ(puts_seen, (std::vector<int>{ 1 }));
	EXPECT_EQ(items[1].puts, 1);
	klist_iter_exit(&it);
	EXPECT_EQ(walk(), (std::vector<int>{ 0, 2, 3, 4 }));
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Klist, RemoveWithoutIteratorReturnsAtOnce)
{
	klist_remove(&items[3].node);
	EXPECT_EQ(klist_host_sleeps, 0);
	EXPECT_EQ(klist_host_wakeups, 1);
	EXPECT_FALSE(klist_node_attached(&items[3].node));
	EXPECT_EQ(walk(), (std::vector<int>{ 0, 1, 2, 4 }));
}

static struct klist_iter blocking_iter;

TEST_F(Klist, RemoveWaitsForIteratorToMoveOn)
{
	klist_iter_init(&k, &blocking_iter);
	ASSERT_EQ(klist_next(&blocking_iter), &items[0].node);
	/* while the remover sleeps, the iterator steps on */
	klist_host_other_task = [] {
		EXPECT_NE(klist_next(&blocking_iter), nullptr);
	};
	klist_remove(&items[0].node);
	EXPECT_EQ(klist_host_sleeps, 1);
	EXPECT_EQ(klist_host_wakeups, 1);
	EXPECT_FALSE(klist_node_attached(&items[0].node));
	EXPECT_EQ(blocking_iter.i_cur, &items[1].node);
	klist_iter_exit(&blocking_iter);
}

TEST_F(Klist, IterationFromNode)
{
	struct klist_iter it;
	klist_iter_init_node(&k, &it, &items[2].node);
	EXPECT_EQ(klist_next(&it), &items[3].node);
	klist_iter_exit(&it);

	/* a node whose count already reached zero is no starting point */
	Item dead{ 9, {}, 0, 0 };
	klist_add_tail(&dead.node, &k);
	dead.node.n_ref.refcount.set(0);
	klist_iter_init_node(&k, &it, &dead.node);
	EXPECT_EQ(it.i_cur, nullptr);
	EXPECT_EQ(klist_next(&it), &items[0].node);
	klist_iter_exit(&it);
	/* restore and take it off again */
	dead.node.n_ref.refcount.set(1);
	klist_del(&dead.node);
	EXPECT_FALSE(klist_node_attached(&dead.node));
}

} // namespace
