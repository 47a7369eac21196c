/* The associative array with 128-bit keys: node splits, shortcuts made
 * and split again, collapses on deletion, garbage collection, failures
 * that leave the array untouched and leak nothing, and random edits
 * against std::map. */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>
#include <rcu_queue_env.h>
#include <kovra/assoc_array_priv.h>
#include <kovra/err.h>
#include <kovra/errno.h>

namespace kovra {
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
}

using namespace kovra;

namespace {

typedef std::pair<unsigned long, unsigned long> Key;	/* chunk 0, chunk 1 */

struct Obj {
	unsigned long key[2];
	int refs;
};

std::set<Obj *> live;

Obj *new_obj(Key k)
{
	Obj *o = new Obj{ { k.first, k.second }, 1 };
	live.insert(o);
	return o;
}

unsigned long chunk(const unsigned long *key, int level)
{
	return level < 128 ? key[level / 64] : 0;
}

const struct assoc_array_ops ops = {
	[](const void *ix, int level) { return chunk((const unsigned long *)ix, level); },
	[](const void *obj, int level) { return chunk(((const Obj *)obj)->key, level); },
	[](const void *obj, const void *ix) {
		const unsigned long *a = ((const Obj *)obj)->key, *b = (const unsigned long *)ix;
		return a[0] == b[0] && a[1] == b[1];
	},
	[](const void *obj, const void *ix) {
		const unsigned long *a = ((const Obj *)obj)->key, *b = (const unsigned long *)ix;
		for (int i = 0; i < 2; i++)
			if (a[i] != b[i])
				return i * 64 + __builtin_ctzl(a[i] ^ b[i]);
		return -1;
	},
	[](void *obj) {
		Obj *o = (Obj *)obj;
		ASSERT_TRUE(live.count(o));
		if (--o->refs == 0) {
			live.erase(o);
			delete o;
		}
	},
};

struct Assoc : ::testing::Test {
	struct assoc_array a;
	long live_before;
	void SetUp() override
	{
		assoc_array_init(&a);
		live.clear();
		libds_alloc_fail_after = -1;
		live_before = libds_alloc_live;
	}
	void TearDown() override
	{
		libds_alloc_fail_after = -1;
		host_rcu_grace_period();
		assoc_array_destroy(&a, &ops);
		EXPECT_TRUE(live.empty());
		EXPECT_EQ(libds_alloc_live, live_before);
	}
	void insert(Key k)
	{
		unsigned long ix[2] = { k.first, k.second };
		struct assoc_array_edit *e = assoc_array_insert(&a, &ops, ix, new_obj(k));
		ASSERT_FALSE(IS_ERR(e));
		assoc_array_apply_edit(e);
	}
	bool remove(Key k)
	{
		unsigned long ix[2] = { k.first, k.second };
		struct assoc_array_edit *e = assoc_array_delete(&a, &ops, ix);
		EXPECT_FALSE(IS_ERR(e));
		if (!e)
			return false;
		assoc_array_apply_edit(e);
		return true;
	}
	Obj *find(Key k)
	{
		unsigned long ix[2] = { k.first, k.second };
		return (Obj *)assoc_array_find(&a, &ops, ix);
	}
	std::set<Key> contents()
	{
		std::set<Key> s;
		assoc_array_iterate(&a, [](const void *obj, void *data) {
			const Obj *o = (const Obj *)obj;
			EXPECT_TRUE(((std::set<Key> *)data)->insert({ o->key[0], o->key[1] }).second);
			return 0;
		}, &s);
		return s;
	}
	struct assoc_array_node *root_node()
	{
		return assoc_array_ptr_is_node(a.root) ? assoc_array_ptr_to_node(a.root) : nullptr;
	}
};

TEST_F(Assoc, EmptyArray)
{
	unsigned long ix[2] = { 1, 2 };
	EXPECT_EQ(assoc_array_find(&a, &ops, ix), nullptr);
	EXPECT_EQ(assoc_array_delete(&a, &ops, ix), nullptr);
	EXPECT_EQ(assoc_array_clear(&a, &ops), nullptr);
	EXPECT_EQ(assoc_array_iterate(&a, [](const void *, void *) { return 1; }, nullptr), 0);
}

TEST_F(Assoc, ReplaceFreesOldObjectAfterGracePeriod)
{
	insert({ 5, 0 });
	Obj *old = find({ 5, 0 });
	insert({ 5, 0 });
	EXPECT_EQ(a.nr_leaves_on_tree, 1u);
	Obj *now = find({ 5, 0 });
	EXPECT_NE(now, old);
	EXPECT_TRUE(live.count(old));	/* a reader may still hold it */
	host_rcu_grace_period();
	EXPECT_FALSE(live.count(old));
	EXPECT_EQ(live.size(), 1u);

	/* The object an edit stores can change before it is applied. */
	unsigned long ix[2] = { 5, 0 };
	struct assoc_array_edit *e = assoc_array_insert(&a, &ops, ix, new_obj({ 5, 0 }));
	ASSERT_FALSE(IS_ERR(e));
	Obj *other = new_obj({ 5, 0 });
	Obj *unused = (Obj *)e->leaf;
	assoc_array_insert_set_object(e, other);
	assoc_array_apply_edit(e);
	EXPECT_EQ(find({ 5, 0 }), other);
	ops.free_object(unused);
	EXPECT_DEATH(assoc_array_insert_set_object(e, nullptr), "BUG");
	EXPECT_DEATH(assoc_array_insert(&a, &ops, ix, (void *)0x1001), "BUG");
}

TEST_F(Assoc, SeventeenthKeyPushesClusterDown)
{
	/* 16 keys whose low 4 bits are 0, then one whose are 1. */
	for (unsigned long i = 0; i < 16; i++)
		insert({ i << 4, 0 });
	ASSERT_NE(root_node(), nullptr);
	insert({ 1, 0 });
	struct assoc_array_node *root = root_node();
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(root->nr_leaves_on_branch, 17u);
	ASSERT_TRUE(assoc_array_ptr_is_meta(root->slots[0]));
	ASSERT_TRUE(assoc_array_ptr_is_node(root->slots[0]));
	struct assoc_array_node *child = assoc_array_ptr_to_node(root->slots[0]);
	EXPECT_EQ(child->nr_leaves_on_branch, 16u);
	EXPECT_EQ(child->parent_slot, 0);
	EXPECT_EQ(child->back_pointer, a.root);
	int leaves = 0;
	for (auto *p : root->slots)
		leaves += p && assoc_array_ptr_is_leaf(p);
	EXPECT_EQ(leaves, 1);
	EXPECT_EQ(a.nr_leaves_on_tree, 17u);
	for (unsigned long i = 0; i < 16; i++)
		EXPECT_NE(find({ i << 4, 0 }), nullptr);
	EXPECT_NE(find({ 1, 0 }), nullptr);

	/* Back to 16: the subtree collapses into one node again. */
	EXPECT_TRUE(remove({ 1, 0 }));
	root = root_node();
	ASSERT_NE(root, nullptr);
	for (auto *p : root->slots)
		EXPECT_FALSE(assoc_array_ptr_is_meta(p));
	EXPECT_EQ(root->nr_leaves_on_branch, 16u);
	EXPECT_EQ(contents().size(), 16u);
}

TEST_F(Assoc, SharedFirstChunkMakesShortcut)
{
	const unsigned long C = 0x0123456789abcdefUL;
	for (unsigned long i = 0; i < 17; i++)
		insert({ C, i });
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(a.root);
	EXPECT_EQ(s->skip_to_level, 64);
	EXPECT_EQ(s->index_key[0], C);
	EXPECT_EQ(a.nr_leaves_on_tree, 17u);
	for (unsigned long i = 0; i < 17; i++)
		EXPECT_NE(find({ C, i }), nullptr) << i;
	EXPECT_EQ(find({ C ^ 0x100, 3 }), nullptr);

	/* A key that leaves the shortcut early splits it: a node at the
	 * difference, the rest of the shortcut below it. */
	insert({ C ^ 0x100, 3 });
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	s = assoc_array_ptr_to_shortcut(a.root);
	EXPECT_EQ(s->skip_to_level, 8);
	EXPECT_EQ(s->index_key[0], C & 0xff);
	struct assoc_array_node *n = assoc_array_ptr_to_node(s->next_node);
	EXPECT_EQ(n->nr_leaves_on_branch, 18u);
	struct assoc_array_ptr *below = n->slots[(C >> 8) & 15];
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(below));
	EXPECT_EQ(assoc_array_ptr_to_shortcut(below)->skip_to_level, 64);
	for (unsigned long i = 0; i < 17; i++)
		EXPECT_NE(find({ C, i }), nullptr) << i;
	EXPECT_NE(find({ C ^ 0x100, 3 }), nullptr);
	EXPECT_EQ(contents().size(), 18u);

	/* One more that differs right at the start: no leading shortcut. */
	insert({ C ^ 1, 0 });
	EXPECT_TRUE(assoc_array_ptr_is_node(a.root));
	EXPECT_EQ(contents().size(), 19u);
}

/* Splitting a shortcut exactly at a chunk boundary keeps the whole
 * chunk before it. */
TEST_F(Assoc, ShortcutSplitAtChunkBoundary)
{
	const unsigned long C = 0x0123456789abcdefUL;
	for (unsigned long i = 0; i < 17; i++)
		insert({ C, 0xabc | (i << 44) });
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	EXPECT_EQ(assoc_array_ptr_to_shortcut(a.root)->skip_to_level, 108);
	insert({ C, 0xabd });
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(a.root);
	EXPECT_EQ(s->skip_to_level, 64);
	EXPECT_EQ(s->index_key[0], C);
	for (unsigned long i = 0; i < 17; i++)
		EXPECT_NE(find({ C, 0xabc | (i << 44) }), nullptr) << i;
	EXPECT_NE(find({ C, 0xabd }), nullptr);
}

TEST_F(Assoc, DeletingLastKeyEmptiesArray)
{
	insert({ 1, 1 });
	insert({ 2, 1 });
	EXPECT_TRUE(remove({ 1, 1 }));
	EXPECT_FALSE(remove({ 1, 1 }));
	EXPECT_TRUE(remove({ 2, 1 }));
	EXPECT_EQ(a.root, nullptr);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	host_rcu_grace_period();
	EXPECT_TRUE(live.empty());
}

TEST_F(Assoc, ClearFreesEverything)
{
	for (unsigned long i = 0; i < 100; i++)
		insert({ i * 0x9e3779b97f4a7c15UL, i });
	struct assoc_array_edit *e = assoc_array_clear(&a, &ops);
	ASSERT_FALSE(IS_ERR(e));
	assoc_array_apply_edit(e);
	EXPECT_EQ(a.root, nullptr);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	EXPECT_EQ(live.size(), 100u);
	host_rcu_grace_period();
	EXPECT_TRUE(live.empty());
}

TEST_F(Assoc, GcKeepsChosenAndCompacts)
{
	for (unsigned long i = 0; i < 300; i++)
		insert({ i * 0x9e3779b97f4a7c15UL, i % 3 });
	/* keep about one in eight: the kept copy takes a reference */
	ASSERT_EQ(assoc_array_gc(&a, &ops, [](void *obj, void *) {
		Obj *o = (Obj *)obj;
		if (o->key[0] & 0x700)
			return false;
		o->refs++;
		return true;
	}, nullptr), 0);
	host_rcu_grace_period();
	EXPECT_EQ(a.nr_leaves_on_tree, live.size());
	EXPECT_EQ(contents().size(), live.size());

	/* Rejecting everything: one empty root node. */
	ASSERT_EQ(assoc_array_gc(&a, &ops, [](void *, void *) { return false; }, nullptr), 0);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	ASSERT_NE(root_node(), nullptr);
	for (auto *p : root_node()->slots)
		EXPECT_EQ(p, nullptr);
	EXPECT_FALSE(live.empty());	/* freed after the grace period */
	host_rcu_grace_period();
	EXPECT_TRUE(live.empty());
}

/* Every failing allocation point of every kind of edit leaves the array
 * as it was and leaks nothing. */
TEST_F(Assoc, AllocationFailuresChangeNothing)
{
	const unsigned long C = 0x0123456789abcdefUL;
	std::mt19937_64 rng(7);
	std::vector<Key> keys;
	for (unsigned long i = 0; i < 17; i++)
		keys.push_back({ C, i });	/* shortcut */
	for (unsigned long i = 0; i < 40; i++)
		keys.push_back({ rng(), rng() });
	for (auto &k : keys)
		insert(k);
	std::vector<Key> probes = { { C ^ 0x100, 3 }, { C, 99 }, { 1, 1 }, { C ^ 0x10000, 0 } };
	for (auto &k : probes) {
		for (long fail = 0; fail < 6; fail++) {
			std::set<Key> before = contents();
			long live_allocs = libds_alloc_live;
			unsigned long ix[2] = { k.first, k.second };
			Obj *o = new_obj(k);
			libds_alloc_fail_after = fail;
			struct assoc_array_edit *e = assoc_array_insert(&a, &ops, ix, o);
			libds_alloc_fail_after = -1;
			if (!IS_ERR(e)) {
				assoc_array_cancel_edit(e);
				ops.free_object(o);
				break;
			}
			EXPECT_EQ(PTR_ERR(e), -ENOMEM);
			EXPECT_EQ(contents(), before);
			EXPECT_EQ(libds_alloc_live, live_allocs);
			ops.free_object(o);
		}
	}
	/* Deletions that collapse, and the collector. */
	std::set<Key> before = contents();
	unsigned long ix[2] = { C, 4 };
	for (long fail = 0; fail < 4; fail++) {
		libds_alloc_fail_after = fail;
		struct assoc_array_edit *e = assoc_array_delete(&a, &ops, ix);
		libds_alloc_fail_after = -1;
		ASSERT_NE(e, nullptr);
		if (!IS_ERR(e)) {
			EXPECT_GE(fail, 1);	/* the collapse needed a node */
			assoc_array_cancel_edit(e);
			break;
		}
		EXPECT_EQ(PTR_ERR(e), -ENOMEM);
		EXPECT_EQ(contents(), before);
	}
	for (long fail = 0; fail < 8; fail++) {
		libds_alloc_fail_after = fail;
		int r = assoc_array_gc(&a, &ops, [](void *obj, void *) { ((Obj *)obj)->refs++; return true; }, nullptr);
		libds_alloc_fail_after = -1;
		if (!r)
			break;
		EXPECT_EQ(r, -ENOMEM);
		EXPECT_EQ(contents(), before);
	}
	host_rcu_grace_period();
	EXPECT_EQ(contents(), before);
}

/* The collector copies a shortcut and then fails on its node: the
 * partial copy goes, and the old tree is never reached through it. */
TEST_F(Assoc, GcFailingBehindCopiedShortcut)
{
	const unsigned long C = 0x0123456789abcdefUL;
	for (unsigned long i = 0; i < 17; i++)
		insert({ C, i });
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	host_rcu_grace_period();
	std::set<Key> before = contents();
	libds_alloc_fail_after = 2;	/* the edit, the shortcut copy */
	EXPECT_EQ(assoc_array_gc(&a, &ops, [](void *obj, void *) { ((Obj *)obj)->refs++; return true; }, nullptr), -ENOMEM);
	libds_alloc_fail_after = -1;
	EXPECT_EQ(contents(), before);
	EXPECT_EQ(host_rcu_pending(), 0);
}

TEST_F(Assoc, RandomEditsAgainstMap)
{
	std::mt19937_64 rng(99);
	std::set<Key> ref;
	std::vector<Key> pool;
	/* keys that share long prefixes, to make shortcuts and deep trees */
	for (int i = 0; i < 400; i++) {
		unsigned long hi = rng() & 0xff0000000000ff0fUL;
		pool.push_back({ hi, rng() % 8 });
	}
	for (int step = 0; step < 6000; step++) {
		Key k = pool[rng() % pool.size()];
		switch (rng() % 4) {
		case 0:
		case 1:
			insert(k);
			ref.insert(k);
			break;
		case 2:
			ASSERT_EQ(remove(k), ref.count(k) > 0) << step;
			ref.erase(k);
			break;
		default:
			ASSERT_EQ(find(k) != nullptr, ref.count(k) > 0) << step;
		}
		ASSERT_EQ(a.nr_leaves_on_tree, ref.size());
		if (step % 500 == 0) {
			ASSERT_EQ(contents(), ref) << step;
			host_rcu_grace_period();
			ASSERT_EQ(live.size(), ref.size());
		}
		if (step % 2000 == 1999) {
			ASSERT_EQ(assoc_array_gc(&a, &ops, [](void *obj, void *) { ((Obj *)obj)->refs++; return true; }, nullptr), 0);
		}
	}
	ASSERT_EQ(contents(), ref);
	for (auto &k : ref)
		ASSERT_NE(find(k), nullptr);
	if (a.root && assoc_array_ptr_is_node(a.root)) {
		EXPECT_EQ(root_node()->nr_leaves_on_branch, ref.size());
	}
}

} // namespace
