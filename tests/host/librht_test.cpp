/* Resizable hash tables: the lookup3 hash, parameters, growth past 75 %
 * and shrinking below 30 % by the worker, forced rehashes of long chains,
 * list tables, walks across resizes, and destruction that frees every
 * object and table (the allocator counts live blocks). */
#include <gtest/gtest.h>
#include <string.h>
#include <map>
#include <set>
#include <vector>
#include <atomic>
#include <thread>
#include <rht_env.h>
#include <rcu_queue_env.h>
#include <kovra/rhashtable.h>
#include <kovra/jhash.h>
#include <kovra/cpumask.h>

namespace kovra {
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
}

using namespace kovra;

namespace {

const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, __cpu_online_mask.bits[0] = 1, 0);

struct obj {
	u32 key;
	struct rhash_head node;
	struct rhlist_head lnode;
};

u32 same_bucket_hash(const void *data, u32 len, u32 seed)
{
	(void)data; (void)len; (void)seed;
	return 0;
}

const struct rhashtable_params plain_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct obj, key),
	.head_offset = offsetof(struct obj, node),
};

TEST(Jhash, KnownAnswersAndTheWordForm)
{
	const char *s = "Four score and seven years ago";
	EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
	EXPECT_EQ(jhash(s, 30, 0), 0x17770551u);
	EXPECT_EQ(jhash(s, 30, 1), 0xcd628161u);
	/* the word form is the byte form over the same little-endian bytes,
	 * at any alignment of the bytes */
	alignas(4) u8 buf[64 + 3];
	for (int i = 0; i < 67; i++)
		buf[i] = (u8)(i * 37 + 11);
	for (u32 words = 0; words <= 16; words++) {
		u32 w[16];
		::memcpy(w, buf, words * 4);
		EXPECT_EQ(jhash2(w, words, 7), jhash(buf, words * 4, 7)) << words;
		::memcpy(buf + 3, w, words * 4);
		EXPECT_EQ(jhash(buf + 3, words * 4, 7), jhash2(w, words, 7)) << words;
	}
	u32 one = 0x12345678;
	EXPECT_EQ(jhash_1word(one, 9), jhash2(&one, 1, 9));
}

struct Rht : ::testing::Test {
	struct rhashtable ht;
	std::vector<obj> objs = std::vector<obj>(512);
	long live_before = 0;
	int freed = 0;

	void SetUp() override
	{
		libds_alloc_fail_after = -1;
		live_before = libds_alloc_live;
		rht_host_work = nullptr;
		rht_host_queued = 0;
		for (u32 i = 0; i < objs.size(); i++)
			objs[i].key = i * 7 + 1;
	}
	void Init(struct rhashtable_params p = plain_params) { ASSERT_EQ(rhashtable_init(&ht, &p), 0); }
	int Insert(u32 i) { return rhashtable_lookup_insert_fast(&ht, &objs[i].node, ht.p); }
	obj *Find(u32 key) { return (obj *)rhashtable_lookup_fast(&ht, &key, ht.p); }
	int Remove(u32 i) { return rhashtable_remove_fast(&ht, &objs[i].node, ht.p); }
	void ExpectAll(u32 from, u32 to)
	{
		for (u32 i = from; i < to; i++)
			EXPECT_EQ(Find(objs[i].key), &objs[i]) << i;
	}
	static void count_free(void *ptr, void *arg) { (*(int *)arg)++; }
	void Destroy()
	{
		rhashtable_free_and_destroy(&ht, count_free, &freed);
		host_rcu_grace_period();
		EXPECT_EQ(libds_alloc_live, live_before);
	}
};

TEST_F(Rht, Parameters)
{
	struct rhashtable_params bad[3] = { plain_params, plain_params, plain_params };
	bad[0].key_len = 0;
	bad[1].obj_hashfn = same_bucket_hash;
	bad[2].nulls_base = 5;
	for (auto &p : bad)
		EXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL);

	struct { u16 hint; unsigned min, max, max_entries; u16 key_len; unsigned want_size, want_min, want_max, want_entries, want_key_len; } cases[] = {
		{ 0, 0, 0, 0, 4, 64, 4, 0, 0, 1 },
		{ 100, 0, 0, 0, 4, 256, 4, 0, 0, 1 },	/* 133 rounded up */
		{ 2, 5, 1000, 0, 6, 8, 8, 512, 1024, 6 },
		{ 0, 0, 0, 100, 8, 64, 4, 0, 64, 2 },
	};
	for (auto c : cases) {
		struct rhashtable_params p = plain_params;
		p.nelem_hint = c.hint;
		p.min_size = c.min;
		p.max_size = c.max;
		p.insecure_max_entries = c.max_entries;
		p.key_len = c.key_len;
		Init(p);
		EXPECT_EQ(ht.tbl->size, c.want_size) << c.hint;
		EXPECT_EQ(ht.p.min_size, c.want_min) << c.hint;
		EXPECT_EQ(ht.p.max_size, c.want_max) << c.hint;
		EXPECT_EQ(ht.p.insecure_max_entries, c.want_entries) << c.hint;
		EXPECT_EQ(ht.key_len, c.want_key_len) << c.hint;
		EXPECT_EQ(ht.elasticity, 16u);
		/* one CPU x 32, at most half the buckets */
		EXPECT_EQ(ht.tbl->locks_mask + 1, c.want_size / 2 < 32 ? c.want_size / 2 : 32u);
		for (u32 b = 0; b < ht.tbl->size; b++)
			ASSERT_EQ((unsigned long)ht.tbl->buckets[b], (unsigned long)b << 1 | 1);
		rhashtable_destroy(&ht);
	}
	EXPECT_EQ(libds_alloc_live, live_before);
	libds_alloc_fail_after = 1;
	EXPECT_EQ(rhashtable_init(&ht, &plain_params), -ENOMEM);	/* the locks fail */
	EXPECT_EQ(libds_alloc_live, live_before);
}

TEST_F(Rht, InsertLookupRemove)
{
	Init();
	for (u32 i = 0; i < 40; i++)
		ASSERT_EQ(Insert(i), 0);
	EXPECT_EQ(Insert(5), -EEXIST);
	obj dup = objs[7];
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &dup.node, ht.p), -EEXIST);
	ExpectAll(0, 40);
	EXPECT_EQ(Find(2), nullptr);
	EXPECT_EQ(ht.nelems.read(), 40);
	EXPECT_EQ(Remove(3), 0);
	EXPECT_EQ(Remove(3), -ENOENT);
	EXPECT_EQ(Find(objs[3].key), nullptr);
	ExpectAll(4, 40);
	EXPECT_EQ(ht.nelems.read(), 39);
	EXPECT_EQ(rht_host_queued, 0);
	Destroy();
	EXPECT_EQ(freed, 39);
}

TEST_F(Rht, GrowsPast75AndShrinksBelow30)
{
	struct rhashtable_params p = plain_params;
	p.automatic_shrinking = true;
	Init(p);
	for (u32 i = 0; i < 48; i++)
		ASSERT_EQ(Insert(i), 0);
	EXPECT_EQ(rht_host_queued, 0);
	ASSERT_EQ(Insert(48), 0);	/* 49 > 48 */
	EXPECT_EQ(rht_host_queued, 1);
	ASSERT_TRUE(rht_host_run_work());
	EXPECT_EQ(ht.tbl->size, 128u);
	EXPECT_EQ(ht.tbl->future_tbl, nullptr);
	EXPECT_EQ(rht_host_work, nullptr);
	ExpectAll(0, 49);
	EXPECT_EQ(host_rcu_grace_period(), 1);	/* the old table */

	/* 128 x 3 / 10 = 38: the removal that leaves 37 asks for a shrink */
	for (u32 i = 48; i > 37; i--)
		ASSERT_EQ(Remove(i), 0);
	EXPECT_EQ(rht_host_queued, 1);
	ASSERT_EQ(Remove(37), 0);
	EXPECT_EQ(rht_host_queued, 2);
	/* the size is chosen when the worker runs: 20 x 3 / 2 = 30 -> 32 */
	for (u32 i = 36; i >= 20; i--)
		ASSERT_EQ(Remove(i), 0);
	ASSERT_TRUE(rht_host_run_work());
	EXPECT_EQ(ht.tbl->size, 32u);
	ExpectAll(0, 20);
	Destroy();
	EXPECT_EQ(freed, 20);
}

TEST_F(Rht, LongChainForcesARehashWithANewSeed)
{
	struct rhashtable_params p = plain_params;
	p.hashfn = same_bucket_hash;
	Init(p);
	for (u32 i = 0; i < 16; i++)
		ASSERT_EQ(Insert(i), 0);
	struct bucket_table *old = ht.tbl;
	EXPECT_EQ(old->future_tbl, nullptr);
	ASSERT_EQ(Insert(16), 0);
	ASSERT_NE(old->future_tbl, nullptr);
	EXPECT_EQ(old->future_tbl->size, 64u);	/* not above 75 %: same size */
	EXPECT_NE(old->future_tbl->hash_rnd, old->hash_rnd);
	EXPECT_EQ(rht_host_queued, 1);
	/* the insert went to the new table; lookups see both */
	EXPECT_EQ(old->future_tbl->buckets[0], &objs[16].node);
	ExpectAll(0, 17);
	EXPECT_EQ(Insert(3), -EEXIST);	/* found in the old table */
	ASSERT_EQ(Insert(17), 0);
	ASSERT_TRUE(rht_host_run_work());
	EXPECT_NE(ht.tbl, old);
	ExpectAll(0, 18);
	Destroy();
	EXPECT_EQ(freed, 18);
}

TEST_F(Rht, LimitsAndFailedAtomicRehash)
{
	struct rhashtable_params p = plain_params;
	p.insecure_max_entries = 6;	/* rounded down to 4 */
	Init(p);
	for (u32 i = 0; i < 4; i++)
		ASSERT_EQ(Insert(i), 0);
	EXPECT_EQ(Insert(4), -E2BIG);
	ExpectAll(0, 4);
	Destroy();

	p = plain_params;
	p.hashfn = same_bucket_hash;
	Init(p);
	for (u32 i = 0; i < 16; i++)
		ASSERT_EQ(Insert(i), 0);
	libds_alloc_fail_after = 0;
	EXPECT_EQ(Insert(16), -ENOMEM);
	libds_alloc_fail_after = -1;
	EXPECT_EQ(rht_host_queued, 1);	/* the worker retries where it may sleep */
	EXPECT_EQ(Find(objs[16].key), nullptr);
	Destroy();
}

TEST_F(Rht, ListTableKeepsOneChainEntryPerKey)
{
	struct rhltable hlt;
	struct rhashtable_params p = plain_params;
	p.head_offset = offsetof(struct obj, lnode);
	p.hashfn = same_bucket_hash;
	p.nulls_base = 1U << 27;
	EXPECT_EQ(rhltable_init(&hlt, &p), -EINVAL);
	p.nulls_base = 0;
	ASSERT_EQ(rhltable_init(&hlt, &p), 0);

	obj k = {}, b = {}, a = {}, k2 = {}, k3 = {};
	k.key = k2.key = k3.key = 100;
	b.key = 200;
	a.key = 300;
	for (obj *o : { &k, &b, &a })
		ASSERT_EQ(rhltable_insert(&hlt, &o->lnode, p), 0);
	/* chain: a, b, k -- k is the third entry */
	ASSERT_EQ(rhltable_insert(&hlt, &k2.lnode, p), 0);
	struct rhash_head *h = hlt.ht.tbl->buckets[0];
	EXPECT_EQ(h, &a.lnode.rhead);
	EXPECT_EQ(h->next, &b.lnode.rhead);
	EXPECT_EQ(h->next->next, &k2.lnode.rhead);
	EXPECT_TRUE(rht_is_a_nulls(h->next->next->next));
	EXPECT_EQ(k2.lnode.next, &k.lnode);
	EXPECT_EQ(hlt.ht.nelems.read(), 3);

	ASSERT_EQ(rhltable_insert(&hlt, &k3.lnode, p), 0);
	u32 key = 100;
	std::vector<obj *> seen;
	for (struct rhlist_head *l = rhltable_lookup(&hlt, &key, p); l; l = l->next)
		seen.push_back(container_of(l, struct obj, lnode));
	EXPECT_EQ(seen, (std::vector<obj *>{ &k3, &k2, &k }));

	/* a later member, then the head: its successor takes the chain place */
	EXPECT_EQ(rhltable_remove(&hlt, &k2.lnode, p), 0);
	EXPECT_EQ(k3.lnode.next, &k.lnode);
	EXPECT_EQ(rhltable_remove(&hlt, &k3.lnode, p), 0);
	EXPECT_EQ(h->next->next, &k.lnode.rhead);
	EXPECT_EQ(hlt.ht.nelems.read(), 3);
	EXPECT_EQ(rhltable_remove(&hlt, &k3.lnode, p), -ENOENT);
	EXPECT_EQ(rhltable_remove(&hlt, &k.lnode, p), 0);
	EXPECT_EQ(hlt.ht.nelems.read(), 2);
	EXPECT_EQ(h->next->next, (void *)1UL);	/* bucket 0's nulls marker */

	ASSERT_EQ(rhltable_insert(&hlt, &k.lnode, p), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &k2.lnode, p), 0);
	int freed_here = 0;
	rhltable_free_and_destroy(&hlt, count_free, &freed_here);
	EXPECT_EQ(freed_here, 4);	/* every list member */
	EXPECT_EQ(libds_alloc_live, live_before);
}

TEST_F(Rht, WalkSeesEveryObjectAcrossAResize)
{
	Init();
	for (u32 i = 0; i < 40; i++)
		ASSERT_EQ(Insert(i), 0);

	struct rhashtable_iter iter;
	std::multiset<u32> seen;
	rhashtable_walk_enter(&ht, &iter);
	EXPECT_EQ(rhashtable_walk_start(&iter), 0);
	for (int n = 0; n < 10; n++) {
		obj *o = (obj *)rhashtable_walk_next(&iter);
		ASSERT_FALSE(IS_ERR_OR_NULL(o));
		seen.insert(o->key);
	}
	rhashtable_walk_stop(&iter);
	EXPECT_EQ(iter.walker.tbl, ht.tbl);

	/* a resize while the walk is parked */
	for (u32 i = 40; i < 60; i++)
		ASSERT_EQ(Insert(i), 0);
	ASSERT_TRUE(rht_host_run_work());
	EXPECT_EQ(iter.walker.tbl, nullptr);
	host_rcu_grace_period();

	EXPECT_EQ(rhashtable_walk_start(&iter), -EAGAIN);
	for (;;) {
		void *o = rhashtable_walk_next(&iter);
		if (!o)
			break;
		ASSERT_FALSE(IS_ERR(o));
		seen.insert(((obj *)o)->key);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	/* after -EAGAIN objects may be missed or seen twice, never invented */
	for (u32 k : seen)
		EXPECT_EQ(k % 7, 1u);

	/* a walk with no resize meanwhile sees each object once */
	seen.clear();
	rhashtable_walk_enter(&ht, &iter);
	EXPECT_EQ(rhashtable_walk_start(&iter), 0);
	for (void *o; (o = rhashtable_walk_next(&iter));) {
		ASSERT_FALSE(IS_ERR(o));
		seen.insert(((obj *)o)->key);
		if (seen.size() % 16 == 0) {
			/* stopping and starting in between loses nothing */
			rhashtable_walk_stop(&iter);
			EXPECT_EQ(rhashtable_walk_start(&iter), 0);
		}
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(seen.size(), 60u);
	for (u32 i = 0; i < 60; i++)
		EXPECT_EQ(seen.count(objs[i].key), 1u) << i;

	/* a future table attached (and not yet moved) is walked after the
	 * current one, announced by -EAGAIN */
	struct rhashtable_params p = plain_params;
	p.hashfn = same_bucket_hash;
	Destroy();
	Init(p);
	for (u32 i = 0; i < 17; i++)
		ASSERT_EQ(Insert(i), 0);
	ASSERT_NE(ht.tbl->future_tbl, nullptr);
	rhashtable_walk_enter(&ht, &iter);
	EXPECT_EQ(rhashtable_walk_start(&iter), 0);
	std::vector<u32> keys;
	int again = 0;
	for (void *o; (o = rhashtable_walk_next(&iter));) {
		if (IS_ERR(o)) {
			EXPECT_EQ(PTR_ERR(o), -EAGAIN);
			again++;
			continue;
		}
		keys.push_back(((obj *)o)->key);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(again, 1);
	EXPECT_EQ(keys.size(), 17u);
	Destroy();
	EXPECT_EQ(freed, 60 + 17);	/* including the one in the future table */
}

/* Random operations against std::map, with the worker run now and then. */
TEST_F(Rht, RandomOperationsMatchAMap)
{
	struct rhashtable_params p = plain_params;
	p.automatic_shrinking = true;
	Init(p);
	std::map<u32, obj *> ref;
	u32 x = 12345;
	for (int step = 0; step < 20000; step++) {
		x = x * 1664525 + 1013904223;
		u32 i = (x >> 8) % objs.size();
		if ((x >> 4) & 1) {
			int err = Insert(i);
			EXPECT_EQ(err, ref.count(objs[i].key) ? -EEXIST : 0);
			ref[objs[i].key] = &objs[i];
		} else {
			int err = Remove(i);
			EXPECT_EQ(err, ref.erase(objs[i].key) ? 0 : -ENOENT);
		}
		if (step % 97 == 0) {
			rht_host_run_work();
			host_rcu_grace_period();
		}
	}
	EXPECT_EQ((size_t)ht.nelems.read(), ref.size());
	for (auto &kv : ref)
		EXPECT_EQ(Find(kv.first), kv.second);
	Destroy();
	EXPECT_EQ((size_t)freed, ref.size());
}

/* Lock-free readers on other threads never miss a key that stays in the
 * table while others come and go and the worker grows and shrinks the
 * table under them (old tables are freed only once the readers are done,
 * as a grace period would). */
/* 64 hash values whatever the size: chains of eight or so, long enough
 * for a reader to be inside one while it is moved. */
u32 few_buckets_hash(const void *data, u32 len, u32 seed)
{
	return (*(const u32 *)data * 2654435761u & 63) << RHT_HASH_RESERVED_SPACE;
}

TEST_F(Rht, ReadersFindStableKeysThroughResizes)
{
	struct rhashtable_params p = plain_params;
	p.automatic_shrinking = true;
	p.hashfn = few_buckets_hash;
	Init(p);
	const u32 stable = 32;
	for (u32 i = 0; i < stable; i++)
		ASSERT_EQ(Insert(i), 0);

	std::atomic<bool> stop{ false };
	std::atomic<long> misses{ 0 }, lookups{ 0 };
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; r++)
		readers.emplace_back([&, r] {
			u32 i = (u32)r;
			while (!stop.load(std::memory_order_relaxed)) {
				u32 key = objs[i % stable].key;
				if (Find(key) != &objs[i % stable])
					misses++;
				lookups++;
				i += 7;
			}
		});

	int resizes = 0;
	for (int round = 0; round < 20; round++) {
		/* the readers are running before each round starts */
		long seen = lookups.load();
		while (lookups.load() < seen + 100)
			std::this_thread::yield();
		for (u32 i = stable; i < objs.size(); i++)
			ASSERT_EQ(Insert(i), 0);
		while (rht_host_run_work())
			resizes++;
		for (u32 i = stable; i < objs.size(); i++)
			ASSERT_EQ(Remove(i), 0);
		while (rht_host_run_work())
			resizes++;
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	host_rcu_grace_period();
	EXPECT_EQ(misses.load(), 0);
	EXPECT_GE(resizes, 40);
	ExpectAll(0, stable);
	Destroy();
	EXPECT_EQ(freed, (int)stable);
}

} // namespace
