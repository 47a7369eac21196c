/* Self-tests of the resizable hash table and the lookup3 hash in the
 * image: a table that outgrows its buckets keeps finding every object
 * (whether the resize worker has moved them yet or not), list tables,
 * walks, and destruction that frees every object. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/rhashtable.h>
#include <kovra/jhash.h>
#include <kovra/slab.h>
#include <kovra/workqueue.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

struct krht_obj {
	u32 key;
	struct rhash_head node;
	struct rhlist_head lnode;
};

static const struct rhashtable_params krht_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct krht_obj, key),
	.head_offset = offsetof(struct krht_obj, node),
	.automatic_shrinking = true,
};

static void krht_free(void *ptr, void *arg)
{
	(*(int *)arg)++;
	kfree(ptr);
}

KSELFTEST(librht_jhash_known_answers)
{
	KT_EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
	KT_EXPECT_EQ(jhash("Four score and seven years ago", 30, 0), 0x17770551u);
	KT_EXPECT_EQ(jhash("Four score and seven years ago", 30, 1), 0xcd628161u);
}

KSELFTEST(librht_table_outgrows_its_buckets)
{
	static struct rhashtable ht;
	struct rhashtable_iter iter;
	const u32 n = 300;
	int freed = 0, walked = 0, again = 0;
	u32 i;

	KT_EXPECT_EQ(rhashtable_init(&ht, &krht_params), 0);
	for (i = 0; i < n; i++) {
		struct krht_obj *o = (struct krht_obj *)kzalloc(sizeof(*o), GFP_KERNEL);

		if (!o)
			break;
		o->key = i * 3;
		KT_EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &o->node, krht_params), 0);
	}
	KT_EXPECT_EQ(i, n);
	KT_EXPECT_EQ(ht.nelems.read(), (int)n);
	for (i = 0; i < n; i++) {
		u32 key = i * 3, miss = i * 3 + 1;
		struct krht_obj *o = (struct krht_obj *)rhashtable_lookup_fast(&ht, &key, krht_params);

		KT_EXPECT(o && o->key == key);
		KT_EXPECT(!rhashtable_lookup_fast(&ht, &miss, krht_params));
	}
	for (i = 0; i < n; i += 2) {
		u32 key = i * 3;
		struct krht_obj *o = (struct krht_obj *)rhashtable_lookup_fast(&ht, &key, krht_params);

		if (o && !rhashtable_remove_fast(&ht, &o->node, krht_params))
			kfree(o);
	}
	KT_EXPECT_EQ(ht.nelems.read(), (int)n / 2);

	rhashtable_walk_enter(&ht, &iter);
	rhashtable_walk_start(&iter);
	for (void *o; (o = rhashtable_walk_next(&iter));) {
		if (IS_ERR(o))
			again++;
		else
			walked++;
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	/* whatever the worker did meanwhile, no object was invented */
	KT_EXPECT(walked >= (int)n / 2 || again);
	KT_EXPECT(walked <= (int)n);

	rhashtable_free_and_destroy(&ht, krht_free, &freed);
	KT_EXPECT_EQ(freed, (int)n / 2);
}

KSELFTEST(librht_list_table)
{
	static struct rhltable hlt;
	struct rhashtable_params p = krht_params;
	struct krht_obj a = {}, b = {}, c = {};
	u32 key = 7;
	int members = 0;

	p.head_offset = offsetof(struct krht_obj, lnode);
	p.automatic_shrinking = false;
	KT_EXPECT_EQ(rhltable_init(&hlt, &p), 0);
	a.key = b.key = 7;
	c.key = 8;
	KT_EXPECT_EQ(rhltable_insert(&hlt, &a.lnode, p), 0);
	KT_EXPECT_EQ(rhltable_insert(&hlt, &b.lnode, p), 0);
	KT_EXPECT_EQ(rhltable_insert(&hlt, &c.lnode, p), 0);
	KT_EXPECT_EQ(hlt.ht.nelems.read(), 2);
	rcu_read_lock();
	for (struct rhlist_head *l = rhltable_lookup(&hlt, &key, p); l; l = l->next)
		members++;
	rcu_read_unlock();
	KT_EXPECT_EQ(members, 2);
	KT_EXPECT_EQ(rhltable_remove(&hlt, &a.lnode, p), 0);
	KT_EXPECT_EQ(rhltable_remove(&hlt, &a.lnode, p), -ENOENT);
	rhltable_destroy(&hlt);
}

/* Runs the resize work until no resize is pending or under way. */
static void krht_settle(struct rhashtable *ht)
{
	for (int i = 0; i < 16; i++) {
		flush_work(&ht->run_work);
		if (!ht->tbl->future_tbl && !work_pending(&ht->run_work))
			return;
	}
}

/* The resize worker on the system workqueue grows a table past 75 % and
 * shrinks it below 30 %, moving every object. */
KST_IN_TASK(librht_worker_resizes_the_table)
{
	static struct rhashtable ht;
	struct krht_obj *objs[300];
	const u32 n = 300, keep = 10;
	u32 i;

	KT_EXPECT_EQ(rhashtable_init(&ht, &krht_params), 0);
	for (i = 0; i < n; i++) {
		objs[i] = (struct krht_obj *)kzalloc(sizeof(*objs[i]), GFP_KERNEL);
		if (!objs[i])
			break;
		objs[i]->key = i;
		KT_EXPECT_EQ(rhashtable_insert_fast(&ht, &objs[i]->node, krht_params), 0);
	}
	KT_EXPECT_EQ(i, n);
	krht_settle(&ht);
	/* 300 objects: 512 buckets is the first size they fit under 75 % */
	KT_EXPECT_EQ(ht.tbl->size, 512u);
	KT_EXPECT(!ht.tbl->future_tbl);
	for (i = 0; i < n; i++)
		KT_EXPECT(rhashtable_lookup_fast(&ht, &i, krht_params) == objs[i]);

	for (i = keep; i < n; i++) {
		KT_EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[i]->node, krht_params), 0);
		kfree(objs[i]);
	}
	krht_settle(&ht);
	/* 10 left: 16 buckets (10 x 3 / 2 = 15, rounded up) */
	KT_EXPECT_EQ(ht.tbl->size, 16u);
	for (i = 0; i < keep; i++)
		KT_EXPECT(rhashtable_lookup_fast(&ht, &i, krht_params) == objs[i]);
	rcu_barrier();
	int freed = 0;
	rhashtable_free_and_destroy(&ht, krht_free, &freed);
	KT_EXPECT_EQ(freed, (int)keep);
}

KOVRA_END_DECLS
