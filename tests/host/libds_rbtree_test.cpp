/* Red-black trees, the interval tree and timer queues, checked against
 * brute-force models with invariant checkers over randomised operations. */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <kovra/rbtree_augmented.h>
#include <kovra/interval_tree.h>
#include <kovra/timerqueue.h>

namespace kovra {
extern int host_warn_count;
}

using namespace kovra;

namespace {

struct knode {
	struct rb_node rb;
	long key;
	int seq;
};

knode *kn(struct rb_node *n)
{
	return rb_entry(n, struct knode, rb);
}

/* Equal keys go right, so they stay in insertion order. */
void insert_key(struct rb_root *root, knode *n)
{
	struct rb_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		link = n->key < kn(parent)->key ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&n->rb, parent, link);
	rb_insert_color(&n->rb, root);
}

/* Checks parent links, the root's colour, no red node with a red child
 * and equal black height on every path; returns the black height. */
int check_subtree(struct rb_node *n, struct rb_node *parent, int *count)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left)) << "red-red at " << kn(n)->key;
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right)) << "red-red at " << kn(n)->key;
	}
	int l = check_subtree(n->rb_left, n, count);
	int r = check_subtree(n->rb_right, n, count);
	EXPECT_EQ(l, r) << "black height differs under " << kn(n)->key;
	(*count)++;
	return l + (rb_is_black(n) ? 1 : 0);
}

void check_tree(struct rb_root *root, const std::vector<std::pair<long, int>> &model)
{
	int count = 0;
	if (root->rb_node) {
		EXPECT_TRUE(rb_is_black(root->rb_node));
	}
	check_subtree(root->rb_node, nullptr, &count);
	ASSERT_EQ((size_t)count, model.size());

	size_t i = 0;
	for (struct rb_node *n = rb_first(root); n; n = rb_next(n), i++) {
		ASSERT_LT(i, model.size());
		ASSERT_EQ(kn(n)->key, model[i].first);
		ASSERT_EQ(kn(n)->seq, model[i].second);
	}
	ASSERT_EQ(i, model.size());
	i = model.size();
	for (struct rb_node *n = rb_last(root); n; n = rb_prev(n)) {
		ASSERT_GT(i, 0u);
		i--;
		ASSERT_EQ(kn(n)->seq, model[i].second);
	}
	ASSERT_EQ(i, 0u);
}

TEST(Rbtree, OneToSevenInOrder)
{
	struct rb_root root = RB_ROOT;
	knode n[8];
	for (int i = 1; i <= 7; i++) {
		n[i].key = i;
		insert_key(&root, &n[i]);
	}
	struct rb_node *r = root.rb_node;
	EXPECT_EQ(kn(r)->key, 2);
	EXPECT_TRUE(rb_is_black(r));
	EXPECT_EQ(kn(r->rb_left)->key, 1);
	EXPECT_TRUE(rb_is_black(r->rb_left));
	struct rb_node *four = r->rb_right;
	EXPECT_EQ(kn(four)->key, 4);
	EXPECT_TRUE(rb_is_red(four));
	EXPECT_EQ(kn(four->rb_left)->key, 3);
	EXPECT_TRUE(rb_is_black(four->rb_left));
	struct rb_node *six = four->rb_right;
	EXPECT_EQ(kn(six)->key, 6);
	EXPECT_TRUE(rb_is_black(six));
	EXPECT_EQ(kn(six->rb_left)->key, 5);
	EXPECT_TRUE(rb_is_red(six->rb_left));
	EXPECT_EQ(kn(six->rb_right)->key, 7);
	EXPECT_TRUE(rb_is_red(six->rb_right));

	EXPECT_EQ(rb_first(&root), &n[1].rb);
	EXPECT_EQ(rb_last(&root), &n[7].rb);
	EXPECT_EQ(rb_next(&n[7].rb), nullptr);
	EXPECT_EQ(rb_prev(&n[1].rb), nullptr);
}

TEST(Rbtree, EraseWithSuccessorAsRightChildKeepsItsSubtree)
{
	struct rb_root root = RB_ROOT;
	knode n[8];
	for (int i = 1; i <= 7; i++) {
		n[i].key = i;
		n[i].seq = 0;
		insert_key(&root, &n[i]);
	}
	/* 4 has children 3 and 6; its successor 5 is 6's left child, so
	 * erase 5 first: now 4's successor is its right child 6, which has
	 * 7 on its right. */
	rb_erase(&n[5].rb, &root);
	ASSERT_EQ(n[4].rb.rb_right, &n[6].rb);
	ASSERT_EQ(n[6].rb.rb_left, nullptr);
	ASSERT_EQ(n[6].rb.rb_right, &n[7].rb);
	rb_erase(&n[4].rb, &root);
	check_tree(&root, { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 6, 0 }, { 7, 0 } });
	EXPECT_EQ(rb_next(&n[6].rb), &n[7].rb);
	EXPECT_EQ(rb_prev(&n[6].rb), &n[3].rb);
}

TEST(Rbtree, EmptyRootAndClearedNode)
{
	struct rb_root root = RB_ROOT;
	EXPECT_TRUE(RB_EMPTY_ROOT(&root));
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);
	EXPECT_EQ(rb_next_postorder(nullptr), nullptr);

	knode a;
	a.key = 1;
	RB_CLEAR_NODE(&a.rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&a.rb));
	EXPECT_EQ(rb_next(&a.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
}

TEST(Rbtree, PostorderVisitsChildrenFirstAndAllowsFreeing)
{
	struct rb_root root = RB_ROOT;
	knode n[3];
	for (int i = 0; i < 3; i++) {
		n[i].key = i;
		insert_key(&root, &n[i]);
	}
	std::vector<long> order;
	for (struct rb_node *p = rb_first_postorder(&root); p; p = rb_next_postorder(p))
		order.push_back(kn(p)->key);
	EXPECT_EQ(order, (std::vector<long>{ 0, 2, 1 }));

	/* A bigger tree, every node freed during the walk. */
	struct rb_root big = RB_ROOT;
	std::mt19937 rng(5);
	for (int i = 0; i < 500; i++) {
		knode *k = new knode;
		k->key = rng() % 1000;
		insert_key(&big, k);
	}
	int freed = 0;
	knode *pos, *next;
	rbtree_postorder_for_each_entry_safe(pos, next, &big, rb) {
		delete pos;
		freed++;
	}
	EXPECT_EQ(freed, 500);
}

TEST(Rbtree, ReplaceNodeTakesPlaceAndColour)
{
	struct rb_root root = RB_ROOT;
	knode n[5], repl;
	for (int i = 0; i < 5; i++) {
		n[i].key = i * 10;
		n[i].seq = 0;
		insert_key(&root, &n[i]);
	}
	repl.key = 10;
	repl.seq = 1;
	unsigned long colour = rb_color(&n[1].rb);
	rb_replace_node(&n[1].rb, &repl.rb, &root);
	EXPECT_EQ(rb_color(&repl.rb), colour);
	check_tree(&root, { { 0, 0 }, { 10, 1 }, { 20, 0 }, { 30, 0 }, { 40, 0 } });

	knode repl2;
	repl2.key = 20;
	repl2.seq = 2;
	rb_replace_node_rcu(&n[2].rb, &repl2.rb, &root);
	check_tree(&root, { { 0, 0 }, { 10, 1 }, { 20, 2 }, { 30, 0 }, { 40, 0 } });
}

TEST(Rbtree, RandomInsertEraseAgainstModel)
{
	std::mt19937 rng(20240601);
	struct rb_root root = RB_ROOT;
	std::vector<knode> pool(2000);
	std::vector<bool> in(pool.size(), false);
	std::vector<std::pair<long, int>> model; /* sorted by key, then insertion */
	int seq = 0;

	for (int step = 0; step < 40000; step++) {
		size_t i = rng() % pool.size();
		if (!in[i]) {
			pool[i].key = (long)(rng() % 500);
			pool[i].seq = seq++;
			insert_key(&root, &pool[i]);
			auto at = std::upper_bound(model.begin(), model.end(), pool[i].key,
						   [](long k, const std::pair<long, int> &e) { return k < e.first; });
			model.insert(at, { pool[i].key, pool[i].seq });
			in[i] = true;
		} else {
			rb_erase(&pool[i].rb, &root);
			RB_CLEAR_NODE(&pool[i].rb);
			model.erase(std::find(model.begin(), model.end(),
					      std::make_pair(pool[i].key, pool[i].seq)));
			in[i] = false;
		}
		if (step % 1000 == 0)
			check_tree(&root, model);
	}
	check_tree(&root, model);
}

/* Interval tree. */

int check_intervals(struct rb_node *n, int *count)
{
	if (!n)
		return 1;
	auto *it = rb_entry(n, struct interval_tree_node, rb);
	unsigned long want = it->last;
	for (struct rb_node *c : { n->rb_left, n->rb_right })
		if (c && rb_entry(c, struct interval_tree_node, rb)->__subtree_last > want)
			want = rb_entry(c, struct interval_tree_node, rb)->__subtree_last;
	EXPECT_EQ(it->__subtree_last, want) << "stale maximum at [" << it->start << ", " << it->last << "]";
	if (n->rb_left) {
		EXPECT_LE(rb_entry(n->rb_left, struct interval_tree_node, rb)->start, it->start);
	}
	if (n->rb_right) {
		EXPECT_GE(rb_entry(n->rb_right, struct interval_tree_node, rb)->start, it->start);
	}
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left));
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right));
	}
	int l = check_intervals(n->rb_left, count);
	int r = check_intervals(n->rb_right, count);
	EXPECT_EQ(l, r);
	(*count)++;
	return l + (rb_is_black(n) ? 1 : 0);
}

std::vector<interval_tree_node *> query(struct rb_root *root, unsigned long s, unsigned long l)
{
	std::vector<interval_tree_node *> out;
	for (auto *n = interval_tree_iter_first(root, s, l); n; n = interval_tree_iter_next(n, s, l))
		out.push_back(n);
	return out;
}

TEST(IntervalTree, ClosedEndsOverlap)
{
	struct rb_root root = RB_ROOT;
	struct interval_tree_node a = {};
	a.start = 5;
	a.last = 10;
	interval_tree_insert(&a, &root);
	struct {
		unsigned long s, l;
		bool hit;
	} cases[] = {
		{ 10, 20, true }, { 0, 5, true }, { 11, 20, false }, { 0, 4, false },
		{ 6, 7, true }, { 0, ~0UL, true },
	};
	for (auto &c : cases)
		EXPECT_EQ(query(&root, c.s, c.l).size(), c.hit ? 1u : 0u) << c.s << "-" << c.l;
	interval_tree_remove(&a, &root);
	EXPECT_TRUE(query(&root, 0, ~0UL).empty());
}

TEST(IntervalTree, RandomOperationsAgainstBruteForce)
{
	std::mt19937 rng(77);
	struct rb_root root = RB_ROOT;
	std::vector<interval_tree_node> pool(1500);
	std::vector<bool> in(pool.size(), false);
	size_t live = 0;

	for (int step = 0; step < 30000; step++) {
		size_t i = rng() % pool.size();
		if (!in[i]) {
			pool[i].start = rng() % 10000;
			pool[i].last = pool[i].start + (rng() % 4 == 0 ? rng() % 3000 : rng() % 40);
			interval_tree_insert(&pool[i], &root);
			in[i] = true;
			live++;
		} else {
			interval_tree_remove(&pool[i], &root);
			in[i] = false;
			live--;
		}
		if (step % 500 == 0) {
			int count = 0;
			check_intervals(root.rb_node, &count);
			ASSERT_EQ((size_t)count, live);
		}
		if (step % 50 == 0) {
			unsigned long s = rng() % 11000, l = s + rng() % 200;
			std::vector<interval_tree_node *> want;
			for (size_t k = 0; k < pool.size(); k++)
				if (in[k] && pool[k].start <= l && s <= pool[k].last)
					want.push_back(&pool[k]);
			auto got = query(&root, s, l);
			/* Results come in start order. */
			for (size_t k = 1; k < got.size(); k++)
				ASSERT_LE(got[k - 1]->start, got[k]->start);
			/* Compared as addresses: sorting the pointers themselves
			 * would meet the kernel's own swap through lookup. */
			std::vector<uintptr_t> w, g;
			for (auto *p : want)
				w.push_back((uintptr_t)p);
			for (auto *p : got)
				g.push_back((uintptr_t)p);
			std::sort(w.begin(), w.end());
			std::sort(g.begin(), g.end());
			ASSERT_EQ(g, w) << "query [" << s << ", " << l << "]";
		}
	}
}

/* Timer queue. */

TEST(Timerqueue, EqualExpiriesInInsertionOrderAndNextTracksEarliest)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	struct timerqueue_node t[4];
	for (auto &n : t)
		timerqueue_init(&n);
	t[0].expires = 100;
	t[1].expires = 100;
	t[2].expires = 50;
	t[3].expires = 200;

	EXPECT_TRUE(timerqueue_add(&head, &t[0]));
	EXPECT_FALSE(timerqueue_add(&head, &t[1]));
	EXPECT_TRUE(timerqueue_add(&head, &t[2]));
	EXPECT_FALSE(timerqueue_add(&head, &t[3]));
	EXPECT_EQ(timerqueue_getnext(&head), &t[2]);

	std::vector<struct timerqueue_node *> order;
	for (auto *n = timerqueue_getnext(&head); n; n = timerqueue_iterate_next(n))
		order.push_back(n);
	EXPECT_EQ(order, (std::vector<struct timerqueue_node *>{ &t[2], &t[0], &t[1], &t[3] }));
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);

	EXPECT_TRUE(timerqueue_del(&head, &t[2]));
	EXPECT_EQ(timerqueue_getnext(&head), &t[0]);
	EXPECT_TRUE(RB_EMPTY_NODE(&t[2].node));
	EXPECT_TRUE(timerqueue_del(&head, &t[1]));
	EXPECT_EQ(timerqueue_getnext(&head), &t[0]);
	EXPECT_TRUE(timerqueue_del(&head, &t[0]));
	EXPECT_EQ(timerqueue_getnext(&head), &t[3]);
	EXPECT_FALSE(timerqueue_del(&head, &t[3]));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
}

TEST(Timerqueue, DeletingAnUnqueuedNodeWarnsAndLeavesTheQueueAlone)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	struct timerqueue_node a, stray;
	timerqueue_init(&a);
	timerqueue_init(&stray);
	a.expires = 1;
	timerqueue_add(&head, &a);
	/* Stale links that must not be grafted into the tree. */
	stray.node.rb_left = &a.node;
	stray.node.rb_right = &a.node;

	int before = host_warn_count;
	EXPECT_TRUE(timerqueue_del(&head, &stray));
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(head.head.rb_node, &a.node);
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_EQ(rb_parent(&a.node), nullptr);
}

TEST(Timerqueue, RandomAgainstMultimap)
{
	std::mt19937 rng(3);
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	std::vector<timerqueue_node> pool(400);
	std::multimap<ktime_t, timerqueue_node *> model;
	for (auto &n : pool)
		timerqueue_init(&n);
	for (int step = 0; step < 20000; step++) {
		auto &n = pool[rng() % pool.size()];
		if (RB_EMPTY_NODE(&n.node)) {
			n.expires = (ktime_t)(rng() % 1000) - 500;
			bool earliest = model.empty() || n.expires < model.begin()->first;
			model.emplace(n.expires, &n);
			ASSERT_EQ(timerqueue_add(&head, &n), earliest);
		} else {
			for (auto it = model.lower_bound(n.expires); it != model.end(); ++it)
				if (it->second == &n) {
					model.erase(it);
					break;
				}
			ASSERT_EQ(timerqueue_del(&head, &n), !model.empty());
		}
		ASSERT_EQ(timerqueue_getnext(&head), model.empty() ? nullptr : model.begin()->second);
	}
	auto it = model.begin();
	for (auto *n = timerqueue_getnext(&head); n; n = timerqueue_iterate_next(n), ++it) {
		ASSERT_NE(it, model.end());
		ASSERT_EQ(n, it->second);
	}
	EXPECT_EQ(it, model.end());
}

} // namespace
