/* Self-tests of the library's trees and arrays in the image, on the node
 * cache made at start-up. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/btree.h>
#include <kovra/assoc_array.h>
#include <kovra/flex_array.h>
#include <kovra/klist.h>
#include <kovra/genalloc.h>
#include <kovra/sbitmap.h>
#include <kovra/percpu_ida.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

static size_t kt_btree_seen;
static unsigned long kt_btree_last;
static bool kt_btree_ordered;

static void kt_btree_visit(void *elem, unsigned long opaque, unsigned long key, size_t index)
{
	if (key >= kt_btree_last || (unsigned long)elem != key * 2 + 1)
		kt_btree_ordered = false;
	kt_btree_last = key;
	kt_btree_seen++;
}

KSELFTEST_LATE(libtree_btree)
{
	struct btree_head h;

	if (!KT_EXPECT_EQ(btree_init(&h), 0))
		return;
	/* A scattered order, so that leaves split and merge everywhere. */
	for (unsigned long k = 0; k < 2000; k++) {
		unsigned long key = (k * 7919) % 2000 + 1;
		if (btree_insertl(&h, key, (void *)(key * 2 + 1), GFP_KERNEL)) {
			KT_EXPECT(false);
			break;
		}
	}
	for (unsigned long key = 1; key <= 2000; key += 2)
		KT_EXPECT_EQ((unsigned long)btree_removel(&h, key), key * 2 + 1);
	unsigned long key = 1001;
	KT_EXPECT_EQ((unsigned long)btree_get_prevl(&h, &key), 1000 * 2 + 1);
	KT_EXPECT_EQ(key, 1000);
	kt_btree_seen = 0;
	kt_btree_last = ~0UL;
	kt_btree_ordered = true;
	KT_EXPECT_EQ(btree_grim_visitorl(&h, 0, kt_btree_visit), 1000);
	KT_EXPECT(kt_btree_ordered);
	KT_EXPECT(!h.node);
	btree_destroy(&h);
}

struct kt_aa_obj {
	unsigned long key;
};

static int kt_aa_freed;

static unsigned long kt_aa_chunk(const void *ix, int level)
{
	return level < 64 ? *(const unsigned long *)ix : 0;
}
static unsigned long kt_aa_obj_chunk(const void *obj, int level)
{
	return level < 64 ? ((const struct kt_aa_obj *)obj)->key : 0;
}
static bool kt_aa_compare(const void *obj, const void *ix)
{
	return ((const struct kt_aa_obj *)obj)->key == *(const unsigned long *)ix;
}
static int kt_aa_diff(const void *obj, const void *ix)
{
	unsigned long x = ((const struct kt_aa_obj *)obj)->key ^ *(const unsigned long *)ix;

	return x ? __builtin_ctzl(x) : -1;
}
static void kt_aa_free(void *obj)
{
	kt_aa_freed++;
	kfree(obj);
}

static const struct assoc_array_ops kt_aa_ops = {
	kt_aa_chunk, kt_aa_obj_chunk, kt_aa_compare, kt_aa_diff, kt_aa_free,
};

KSELFTEST_LATE(libtree_assoc_array)
{
	struct assoc_array a;
	unsigned long k;

	assoc_array_init(&a);
	kt_aa_freed = 0;
	for (k = 0; k < 500; k++) {
		unsigned long key = k * 0x9e3779b97f4a7c15UL;
		struct kt_aa_obj *o = (struct kt_aa_obj *)kmalloc(sizeof(*o), GFP_KERNEL);
		struct assoc_array_edit *e;

		if (!KT_EXPECT(o))
			break;
		o->key = key;
		e = assoc_array_insert(&a, &kt_aa_ops, &key, o);
		if (!KT_EXPECT(!IS_ERR(e))) {
			kfree(o);
			break;
		}
		assoc_array_apply_edit(e);
	}
	KT_EXPECT_EQ(a.nr_leaves_on_tree, 500);
	for (k = 0; k < 500; k += 2) {
		unsigned long key = k * 0x9e3779b97f4a7c15UL;
		struct assoc_array_edit *e = assoc_array_delete(&a, &kt_aa_ops, &key);

		if (KT_EXPECT(e && !IS_ERR(e)))
			assoc_array_apply_edit(e);
	}
	KT_EXPECT_EQ(a.nr_leaves_on_tree, 250);
	for (k = 0; k < 500; k++) {
		unsigned long key = k * 0x9e3779b97f4a7c15UL;
		struct kt_aa_obj *o = (struct kt_aa_obj *)assoc_array_find(&a, &kt_aa_ops, &key);

		KT_EXPECT_EQ(o != NULL, k & 1);
	}
	assoc_array_destroy(&a, &kt_aa_ops);
	KT_EXPECT(!a.root);
	/* Deleted leaves go with their edit, after a grace period. */
	rcu_barrier_sched();
	KT_EXPECT_EQ(kt_aa_freed, 500);
}

KSELFTEST_LATE(libtree_flex_array)
{
	struct flex_array *fa = flex_array_alloc(8, 260608, GFP_KERNEL);

	if (!KT_EXPECT(fa))
		return;
	for (unsigned long i = 0; i < 260608; i += 4099)
		KT_EXPECT_EQ(flex_array_put(fa, i, &i, GFP_KERNEL), 0);
	for (unsigned long i = 0; i < 260608; i += 4099)
		KT_EXPECT_EQ(*(unsigned long *)flex_array_get(fa, i), i);
	for (unsigned long i = 0; i < 260608; i += 4099)
		KT_EXPECT_EQ(flex_array_clear(fa, i), 0);
	KT_EXPECT(flex_array_shrink(fa) > 60);
	flex_array_free(fa);
	KT_EXPECT(!flex_array_alloc(8, 260609, GFP_KERNEL));
}

static int kt_klist_puts;

static void kt_klist_put(struct klist_node *n)
{
	kt_klist_puts++;
}

KSELFTEST_LATE(libtree_klist)
{
	static struct klist k;
	static struct klist_node nodes[4];
	struct klist_iter it;
	int seen = 0;

	klist_init(&k, NULL, kt_klist_put);
	kt_klist_puts = 0;
	for (int i = 0; i < 4; i++)
		klist_add_tail(&nodes[i], &k);
	klist_iter_init(&k, &it);
	KT_EXPECT(klist_next(&it) == &nodes[0]);
	klist_del(&nodes[0]);
	klist_remove(&nodes[2]);	/* nobody holds it: returns at once */
	KT_EXPECT(klist_node_attached(&nodes[0]));
	while (klist_next(&it))
		seen++;
	klist_iter_exit(&it);
	KT_EXPECT_EQ(seen, 2);
	KT_EXPECT(!klist_node_attached(&nodes[0]));
	KT_EXPECT_EQ(kt_klist_puts, 2);
}

KSELFTEST_LATE(libtree_genalloc)
{
	struct gen_pool *pool = gen_pool_create(6, -1);
	void *area = kmalloc(8192, GFP_KERNEL);

	if (!KT_EXPECT(pool && area)) {
		kfree(area);
		if (pool)
			gen_pool_destroy(pool);
		return;
	}
	KT_EXPECT_EQ(gen_pool_add_virt(pool, (unsigned long)area, 0x1000000, 8192, -1), 0);
	unsigned long a = gen_pool_alloc(pool, 100);
	unsigned long b = gen_pool_alloc(pool, 64);
	KT_EXPECT_EQ(a, (unsigned long)area);
	KT_EXPECT_EQ(b, (unsigned long)area + 128);
	KT_EXPECT_EQ(gen_pool_avail(pool), 8192 - 192);
	KT_EXPECT_EQ(gen_pool_virt_to_phys(pool, b), 0x1000000 + 128);
	gen_pool_free(pool, a, 100);
	gen_pool_free(pool, b, 64);
	KT_EXPECT_EQ(gen_pool_avail(pool), 8192);
	gen_pool_destroy(pool);
	kfree(area);
}

KSELFTEST_LATE(libtree_tags)
{
	static struct sbitmap_queue q;
	static struct percpu_ida ida;
	int seen = 0;

	if (KT_EXPECT_EQ(sbitmap_queue_init_node(&q, 100, -1, false, GFP_KERNEL, -1), 0)) {
		for (int i = 0; i < 100; i++)
			seen += __sbitmap_queue_get(&q) >= 0;
		KT_EXPECT_EQ(seen, 100);
		KT_EXPECT_EQ(__sbitmap_queue_get(&q), -1);
		sbitmap_queue_clear(&q, 17, 0);
		KT_EXPECT_EQ(__sbitmap_queue_get(&q), 17);
		KT_EXPECT_EQ(sbitmap_weight(&q.sb), 100);
		sbitmap_queue_free(&q);
	}
	if (KT_EXPECT_EQ(percpu_ida_init(&ida, 64), 0)) {
		int t[64];
		for (int i = 0; i < 64; i++)
			t[i] = percpu_ida_alloc(&ida, TASK_RUNNING);
		KT_EXPECT_EQ(percpu_ida_alloc(&ida, TASK_RUNNING), -ENOSPC);
		for (int i = 0; i < 64; i++)
			percpu_ida_free(&ida, t[i]);
		KT_EXPECT(percpu_ida_alloc(&ida, TASK_RUNNING) >= 0);
		percpu_ida_destroy(&ida);
	}
}

KOVRA_END_DECLS
