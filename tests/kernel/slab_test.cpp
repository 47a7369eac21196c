/* Self-tests of the slab allocator on the image: a constructed cache
 * churned through its stacks and slabs on every CPU, merged caches and
 * their destruction, the size classes, the DMA classes' memory, the
 * kmalloc helpers, bulk and node-directed allocation, retuning, draining,
 * reaping and the hotplug callbacks called directly. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/string.h>
#include <kovra/watermark.h>
#include <kovra/workqueue.h>
#include <asm/page.h>
#include "../../mm/slab.h"

KOVRA_BEGIN_DECLS

DECLARE_PER_CPU(struct delayed_work, slab_reap_work);

static bool kst_on_list(struct kmem_cache *c)
{
	struct kmem_cache *s;

	list_for_each_entry(s, &slab_caches, list)
		if (s == c)
			return true;
	return false;
}

static struct kmem_cache *kst_page_cache(const void *obj)
{
	return virt_to_head_page(obj)->slab_cache;
}

/* Objects of used slabs in the node's lists, and slabs in all. */
static void kst_count_node(struct kmem_cache *c, int node, unsigned long *inuse,
			   unsigned long *slabs)
{
	struct kmem_cache_node *n = c->node[node];
	struct page *page;

	*inuse = *slabs = 0;
	list_for_each_entry(page, &n->slabs_full, lru)
		*inuse += page->active, ++*slabs;
	list_for_each_entry(page, &n->slabs_partial, lru)
		*inuse += page->active, ++*slabs;
	list_for_each_entry(page, &n->slabs_free, lru)
		++*slabs;
}

/* ---------------------------------------------------- churn with a constructor */

#define KST_FREE_MAGIC 0x5ab1e5ab1e5ab1eULL
#define KST_USED_MAGIC 0x0dd0bec70dd0bec7ULL
#define KST_CHURN 100000

struct kst_obj {
	u64 magic;
	struct kst_obj *next;
	char payload[48];
};

static unsigned long kst_ctor_calls;

static void kst_ctor(void *p)
{
	struct kst_obj *o = (struct kst_obj *)p;

	o->magic = KST_FREE_MAGIC;
	o->next = nullptr;
	__atomic_fetch_add(&kst_ctor_calls, 1, __ATOMIC_RELAXED);
}

struct kst_churn_result {
	struct kmem_cache *cache;
	unsigned long allocated, twice, failed, bad_state;
};

/* Takes a constructed object and marks it in use; counts one handed out
 * while still in use. */
static struct kst_obj *kst_take(struct kst_churn_result *r)
{
	struct kst_obj *o = (struct kst_obj *)kmem_cache_alloc(r->cache, GFP_NOWAIT);

	if (!o) {
		r->failed++;
		return nullptr;
	}
	if (o->magic == KST_USED_MAGIC)
		r->twice++;
	else if (o->magic != KST_FREE_MAGIC)
		r->bad_state++;
	o->magic = KST_USED_MAGIC;
	r->allocated++;
	return o;
}

static void kst_give(struct kst_churn_result *r, struct kst_obj *o)
{
	/* Back in its constructed state. */
	o->magic = KST_FREE_MAGIC;
	o->next = nullptr;
	kmem_cache_free(r->cache, o);
}

/* Runs on each CPU at once: counts locally, adds up at the end. */
static void kst_churn(void *arg)
{
	struct kst_churn_result *total = (struct kst_churn_result *)arg;
	struct kst_churn_result local = {}, *r = &local;
	struct kst_obj *live = nullptr, *kept = nullptr, *o;

	local.cache = total->cache;

	/* All live at once, then every other one back and taken again. */
	for (int i = 0; i < KST_CHURN; i++) {
		o = kst_take(r);
		if (!o)
			break;
		o->next = live;
		live = o;
	}
	for (int i = 0; live; i++) {
		o = live;
		live = o->next;
		if (i & 1) {
			kst_give(r, o);
		} else {
			o->next = kept;
			kept = o;
		}
	}
	for (int i = 0; i < KST_CHURN / 2; i++) {
		o = kst_take(r);
		if (!o)
			break;
		o->next = kept;
		kept = o;
	}
	while (kept) {
		o = kept;
		kept = o->next;
		kst_give(r, o);
	}
	__atomic_fetch_add(&total->allocated, local.allocated, __ATOMIC_RELAXED);
	__atomic_fetch_add(&total->twice, local.twice, __ATOMIC_RELAXED);
	__atomic_fetch_add(&total->failed, local.failed, __ATOMIC_RELAXED);
	__atomic_fetch_add(&total->bad_state, local.bad_state, __ATOMIC_RELAXED);
}

KSELFTEST(slab_churn_constructed_cache_on_every_cpu)
{
	struct kst_churn_result r = {};
	unsigned long inuse, slabs;

	r.cache = kmem_cache_create("kst_churn", sizeof(struct kst_obj), 0, 0, kst_ctor);
	KT_EXPECT(r.cache);
	if (!r.cache)
		return;
	kst_ctor_calls = 0;
	on_each_cpu(kst_churn, &r, 1);

	KT_EXPECT_EQ(r.failed, 0);
	KT_EXPECT_EQ(r.allocated, (unsigned long)num_online_cpus() * (KST_CHURN + KST_CHURN / 2));
	KT_EXPECT_EQ(r.twice, 0);
	KT_EXPECT_EQ(r.bad_state, 0);
	/* Every object of every slab was constructed once, when its slab
	 * was built. */
	KT_EXPECT(kst_ctor_calls >= KST_CHURN);
	KT_EXPECT_EQ(kst_ctor_calls % r.cache->num, 0);

	/* Everything came back: after emptying the stacks no slab holds an
	 * object, and no free slab remains. */
	KT_EXPECT_EQ(kmem_cache_shrink(r.cache), 0);
	kst_count_node(r.cache, numa_mem_id(), &inuse, &slabs);
	KT_EXPECT_EQ(inuse, 0);
	KT_EXPECT_EQ(slabs, 0);
	kmem_cache_destroy(r.cache);
	KT_EXPECT(!kst_on_list(r.cache));
}

/* ---------------------------------------------------- merging and destruction */

KSELFTEST(slab_merged_cache_needs_two_destroys)
{
	struct kmem_cache *a = kmem_cache_create("kst_merge_a", 776, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("kst_merge_b", 772, 0, 0, nullptr);
	void *obj;

	/* "slab_nomerge": two caches, each gone with its own destroy. */
	if (slab_nomerge) {
		KT_EXPECT(a && b && a != b);
		KT_EXPECT(a && a->refcount == 1);
		kmem_cache_destroy(b);
		KT_EXPECT(!kst_on_list(b) && kst_on_list(a));
		kmem_cache_destroy(a);
		KT_EXPECT(!kst_on_list(a));
		return;
	}
	KT_EXPECT(a && a == b);
	if (!a)
		return;
	KT_EXPECT_EQ(a->refcount, 2);
	KT_EXPECT_STREQ(a->name, "kst_merge_a");

	kmem_cache_destroy(b);
	KT_EXPECT(kst_on_list(a));
	obj = kmem_cache_alloc(a, GFP_KERNEL);
	KT_EXPECT(obj);
	KT_EXPECT_EQ(kst_page_cache(obj), a);
	kmem_cache_free(a, obj);

	kmem_cache_destroy(a);
	KT_EXPECT(!kst_on_list(a));
}

KSELFTEST(slab_no_merge_with_ctor_or_deferred_free)
{
	struct kmem_cache *k64 = kmalloc_caches[6];
	/* Caches of other subsystems may have merged into it already. */
	int k64_refs = k64->refcount;
	struct kmem_cache *plain = kmem_cache_create("kst_60", 60, 0, 0, nullptr);
	struct kmem_cache *ctor = kmem_cache_create("kst_60_ctor", 60, 0, 0, kst_ctor);
	struct kmem_cache *rcu = kmem_cache_create("kst_60_rcu", 60, 0, SLAB_RCU_DEFERRED_FREE, nullptr);

	/* Merged with the 64-byte kmalloc cache, unless merging is off. */
	KT_EXPECT_EQ(plain == k64, !slab_nomerge);
	KT_EXPECT(ctor && ctor != k64);
	KT_EXPECT(rcu && rcu != k64);
	kmem_cache_destroy(plain);
	KT_EXPECT_EQ(k64->refcount, k64_refs);

	/* A deferred-free cache's slabs still go back on destruction. */
	void *obj = kmem_cache_alloc(rcu, GFP_KERNEL);
	KT_EXPECT(obj);
	kmem_cache_free(rcu, obj);
	kmem_cache_destroy(rcu);
	KT_EXPECT(!kst_on_list(rcu));
	kmem_cache_destroy(ctor);
}

KSELFTEST(slab_busy_cache_survives_destroy)
{
	struct kmem_cache *c = kmem_cache_create("kst_busy", 776, 0, 0, kst_ctor);
	void *obj = c ? kmem_cache_alloc(c, GFP_KERNEL) : nullptr;

	KT_EXPECT(obj);
	if (!obj)
		return;
	kmem_cache_destroy(c);
	/* Its memory is never freed under a live object. */
	KT_EXPECT(kst_on_list(c));
	KT_EXPECT_EQ(c->refcount, 0);
	kmem_cache_free(c, obj);
	c->refcount = 1;
	kmem_cache_destroy(c);
	KT_EXPECT(!kst_on_list(c));
}

/* ---------------------------------------------------- size classes */

KSELFTEST(slab_boot_caches)
{
	KT_EXPECT_EQ(slab_state, FULL);
	KT_EXPECT(slab_is_available());
	KT_EXPECT_STREQ(kmem_cache->name, "kmem_cache");
	KT_EXPECT_STREQ(kmalloc_caches[7]->name, "kmalloc-node");
	KT_EXPECT(kst_on_list(kmem_cache));
	/* Sized stacks since start-up finished. */
	for (int i = 0; i < KMALLOC_CLASSES; i++) {
		struct kmem_cache *c = kmalloc_caches[i];
		struct cpucache_tuning t;

		if (!c)
			continue;
		t = cpucache_default_tuning(c->size, num_possible_cpus());
		KT_EXPECT_EQ(c->limit, t.limit);
		KT_EXPECT_EQ(c->batchcount, t.batchcount);
		KT_EXPECT_EQ(c->shared, t.shared);
		KT_EXPECT_EQ(this_cpu_ptr(c->cpu_cache)->limit, t.limit);
	}
}

/* The biggest classes are whole high-order blocks, which a 32 MiB
 * machine may well have none of once start-up has split its memory:
 * there they may fail, never elsewhere. */
static bool kst_small_machine_may_fail(size_t size)
{
	return size > (PAGE_SIZE << 3) && totalram_pages < (64UL << 20) >> PAGE_SHIFT;
}

KSELFTEST(slab_every_size_class)
{
	for (int i = 0; i < KMALLOC_CLASSES; i++) {
		struct kmem_cache *c = kmalloc_caches[i];
		size_t size;
		char *p;

		if (!c)
			continue;
		size = kmalloc_info[i].size;
		p = (char *)kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
		if (!p && kst_small_machine_may_fail(size))
			continue;
		KT_EXPECT(p);
		if (!p)
			continue;
		KT_EXPECT_EQ(kst_page_cache(p), c);
		KT_EXPECT_EQ(ksize(p), size);
		KT_EXPECT(IS_ALIGNED((unsigned long)p, size >= 64 ? 64 : 32));
		memset(p, 0xa5, size);
		/* One byte more goes to the next class. */
		if (size < KMALLOC_MAX_SIZE) {
			char *q = (char *)kmalloc(size + 1, GFP_KERNEL | __GFP_NOWARN);
			KT_EXPECT(q ? ksize(q) > size : kst_small_machine_may_fail(size + 1));
			kfree(q);
		}
		KT_EXPECT_EQ((u8)p[size - 1], 0xa5);
		kfree(p);
	}
	KT_EXPECT(!kmalloc(KMALLOC_MAX_SIZE + 1, GFP_KERNEL | __GFP_NOWARN));
}

KSELFTEST(slab_class_lookup_examples)
{
	static const struct {
		size_t size;
		const char *name;
	} cases[] = {
		{ 1, "kmalloc-32" },  { 24, "kmalloc-32" }, { 33, "kmalloc-64" },
		{ 65, "kmalloc-96" }, { 96, "kmalloc-96" }, { 97, "kmalloc-node" },
		{ 193, "kmalloc-256" },
	};
	for (auto &c : cases) {
		void *p = kmalloc(c.size, GFP_KERNEL);

		KT_EXPECT(p);
		if (p)
			KT_EXPECT_STREQ(kst_page_cache(p)->name, c.name);
		kfree(p);
	}
}

KSELFTEST(slab_dma_memory_below_16m)
{
	static const size_t sizes[] = { 1, 100, 192, 4096, 65536 };

	for (size_t size : sizes) {
		void *p = kmalloc(size, GFP_KERNEL | GFP_DMA);

		KT_EXPECT(p);
		if (!p)
			continue;
		KT_EXPECT(__pa(p) + size <= SZ_16M);
		KT_EXPECT(!strncmp(kst_page_cache(p)->name, "dma-kmalloc-", 12));
		kfree(p);
	}
	void *p = kmalloc(100, GFP_DMA);
	KT_EXPECT(p && !strcmp(kst_page_cache(p)->name, "dma-kmalloc-128"));
	kfree(p);
}

/* Whether a normal allocation could find a free block of this order
 * now: a small guest whose image split its memory may have none. */
static bool kst_free_block_of_order(unsigned int order)
{
	struct zone *zone;
	bool found = false;

	for_each_populated_zone(zone) {
		unsigned long flags;

		if (zone_idx(zone) > ZONE_NORMAL)
			continue;
		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned int o = order; o < MAX_ORDER; o++)
			found |= zone->free_area[o].nr_free != 0;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	return found;
}

KSELFTEST(slab_large_allocation)
{
	if (!kst_free_block_of_order(KMALLOC_SHIFT_HIGH - PAGE_SHIFT))
		return KT_SKIP("no free block as large as the largest kmalloc");

	char *p = (char *)kmalloc(KMALLOC_MAX_SIZE, GFP_KERNEL);

	KT_EXPECT(p);
	if (!p)
		return;
	KT_EXPECT_EQ(ksize(p), KMALLOC_MAX_SIZE);
	KT_EXPECT_EQ(kst_page_cache(p), kmalloc_caches[KMALLOC_SHIFT_HIGH]);
	memset(p, 0x5a, KMALLOC_MAX_SIZE);
	KT_EXPECT_EQ(p[KMALLOC_MAX_SIZE - 1], 0x5a);
	kfree(p);
}

/* ---------------------------------------------------- helpers */

KSELFTEST(slab_zero_size_and_null)
{
	void *p = kmalloc(0, GFP_KERNEL);

	KT_EXPECT_EQ(p, ZERO_SIZE_MARKER);
	KT_EXPECT_EQ(ksize(p), 0);
	kfree(p);
	kfree(nullptr);
	kzfree(p);
	kzfree(nullptr);
	kmem_cache_free(kmalloc_caches[5], nullptr);
}

KSELFTEST(slab_krealloc_kzalloc_ksize)
{
	char *p = (char *)kmalloc(20, GFP_KERNEL), *q;

	KT_EXPECT(p);
	if (!p)
		return;
	KT_EXPECT_EQ(ksize(p), 32);
	for (int i = 0; i < 32; i++)
		p[i] = (char)i;
	/* Never shrinks, and grows in place while the class allows. */
	KT_EXPECT_EQ(krealloc(p, 30, GFP_KERNEL), p);
	KT_EXPECT_EQ(krealloc(p, 10, GFP_KERNEL), p);
	q = (char *)krealloc(p, 40, GFP_KERNEL);
	KT_EXPECT(q && q != p);
	if (!q)
		return;
	KT_EXPECT_STREQ(kst_page_cache(q)->name, "kmalloc-64");
	KT_EXPECT(!memcmp(q, "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27"
			     "\30\31\32\33\34\35\36\37", 32));
	/* __krealloc leaves the old object to its caller. */
	p = (char *)__krealloc(q, 100, GFP_KERNEL);
	KT_EXPECT(p && p != q && !memcmp(p, q, 32));
	kfree(q);
	KT_EXPECT_EQ(__krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_MARKER);
	KT_EXPECT_EQ(krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_MARKER);
	KT_EXPECT_EQ(ksize(krealloc(nullptr, 0, GFP_KERNEL)), 0);
	p = (char *)krealloc(nullptr, 50, GFP_KERNEL);
	KT_EXPECT(p && ksize(p) == 64);
	kfree(p);

	/* A dirty object comes back zeroed from kzalloc. */
	p = (char *)kmalloc(200, GFP_KERNEL);
	KT_EXPECT(p);
	memset(p, 0xff, 256);
	kfree(p);
	q = (char *)kzalloc(200, GFP_KERNEL);
	KT_EXPECT_EQ(q, p);	/* the warmest object first */
	bool zero = true;
	for (int i = 0; q && i < 256; i++)
		zero &= q[i] == 0;
	KT_EXPECT(zero);

	/* So does a node-directed one, and one that asks with __GFP_ZERO. */
	memset(q, 0xff, 256);
	kfree(q);
	p = (char *)kzalloc_node(200, GFP_KERNEL, NUMA_NO_NODE);
	KT_EXPECT_EQ(p, q);
	zero = true;
	for (int i = 0; p && i < 256; i++)
		zero &= p[i] == 0;
	KT_EXPECT(zero);
	memset(p, 0xff, 256);
	kfree(p);
	q = (char *)kmalloc_node(200, GFP_KERNEL | __GFP_ZERO, numa_mem_id());
	KT_EXPECT_EQ(q, p);
	zero = true;
	for (int i = 0; q && i < 256; i++)
		zero &= q[i] == 0;
	KT_EXPECT(zero);

	/* kzfree clears the whole usable size. */
	memset(q, 0xee, 256);
	kzfree(q);
	zero = true;
	for (int i = 0; i < 256; i++)
		zero &= q[i] == 0;
	KT_EXPECT(zero);

	p = (char *)kcalloc(10, 30, GFP_KERNEL);
	KT_EXPECT(p && ksize(p) == 512 && !p[299]);
	kfree(p);
	KT_EXPECT(!kmalloc_array(SIZE_MAX / 8, 16, GFP_KERNEL));
}

/* The allocator keeps its bookkeeping out of the objects that are live:
 * slabs filled completely, then drained in part and filled again, hold
 * every live object's bytes as they were written.  No constructor, so no
 * state is hidden in the objects. */
KSELFTEST(slab_live_objects_keep_their_contents)
{
	enum { SIZE = 200 };
	/* Plain, with poisoned free objects and guard zones, and with slabs
	 * that go back only after a grace period. */
	static const unsigned int flag_sets[] = { 0, SLAB_POISON_FILL | SLAB_REDZONE_GUARD,
						  SLAB_RCU_DEFERRED_FREE };
	static const char *const names[] = { "kst_live", "kst_live_debug", "kst_live_rcu" };
	static void *objs[512];
	static unsigned char tag[512];
	auto fill = [](void *o, unsigned char t) {
		for (int j = 0; j < SIZE; j++)
			((unsigned char *)o)[j] = (unsigned char)(t * 7 + j);
	};
	auto intact = [](void *o, unsigned char t) {
		for (int j = 0; j < SIZE; j++)
			if (((unsigned char *)o)[j] != (unsigned char)(t * 7 + j))
				return false;
		return true;
	};

	for (int k = 0; k < 3; k++) {
		struct kmem_cache *c = kmem_cache_create(names[k], SIZE, 0, flag_sets[k], nullptr);
		unsigned int n;

		KT_EXPECT(c);
		if (!c)
			continue;
		n = min(3 * c->num + 3, (unsigned int)ARRAY_SIZE(objs));
		for (unsigned int i = 0; i < n; i++) {
			objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
			KT_EXPECT(objs[i]);
			if (!objs[i]) {
				n = i;
				break;
			}
			fill(objs[i], tag[i] = (unsigned char)i);
		}
		/* Every other object goes: each slab is left partly used. */
		for (unsigned int i = 0; i < n; i += 2) {
			kmem_cache_free(c, objs[i]);
			objs[i] = nullptr;
		}
		for (unsigned int i = 0; i < n; i += 2) {
			objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
			KT_EXPECT(objs[i]);
			if (objs[i])
				fill(objs[i], tag[i] = (unsigned char)(i + 100));
		}
		unsigned int bad = 0;
		for (unsigned int i = 0; i < n; i++)
			bad += objs[i] && !intact(objs[i], tag[i]);
		KT_EXPECT_EQ(bad, 0);
		for (unsigned int i = 0; i < n; i++)
			if (objs[i])
				kmem_cache_free(c, objs[i]);
		kmem_cache_destroy(c);
	}
}

KSELFTEST(slab_zeroing_covers_the_merged_object_size)
{
	struct kmem_cache *a = kmem_cache_create("kst_zero_a", 770, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("kst_zero_b", 776, 0, 0, nullptr);
	/* With "slab_nomerge" the first cache keeps its own size. */
	int size = slab_nomerge ? 770 : 776;
	char *p;

	KT_EXPECT(a && b && (a == b) == !slab_nomerge && a->object_size == size);
	if (!a || !b)
		return;
	p = (char *)kmem_cache_alloc(a, GFP_KERNEL);
	KT_EXPECT(p);
	if (!p)
		return;
	memset(p, 0xff, size);
	kmem_cache_free(a, p);
	p = (char *)kmem_cache_zalloc(a, GFP_KERNEL);
	KT_EXPECT(p && !p[size - 1] && !p[0]);
	KT_EXPECT_EQ(kmem_cache_size(a), size);
	kmem_cache_free(a, p);
	kmem_cache_destroy(b);
	kmem_cache_destroy(a);
}

KSELFTEST(slab_bulk_and_node_allocation)
{
	struct kmem_cache *c = kmem_cache_create("kst_bulk", 100, 0, 0, kst_ctor);
	void *objs[5] = {};

	KT_EXPECT(c);
	if (!c)
		return;
	KT_EXPECT_EQ(kmem_cache_alloc_bulk(c, GFP_KERNEL, 5, objs), 5);
	for (int i = 0; i < 5; i++)
		for (int j = i + 1; j < 5; j++)
			KT_EXPECT(objs[i] != objs[j]);
	kmem_cache_free_bulk(c, 5, objs);

	/* A node without a structure is served by any node. */
	void *p = kmem_cache_alloc_node(c, GFP_KERNEL, nr_node_ids);
	void *q = kmem_cache_alloc_node(c, GFP_KERNEL, NUMA_NO_NODE);
	void *r = kmalloc_node(300, GFP_KERNEL, numa_mem_id());
	KT_EXPECT(p && q && r);
	KT_EXPECT_EQ(page_to_nid(virt_to_head_page(q)), numa_mem_id());
	KT_EXPECT_EQ(ksize(r), 512);
	kmem_cache_free(c, p);
	kmem_cache_free(c, q);
	/* Bulk freeing without a cache finds each object's own. */
	objs[0] = r;
	objs[1] = kmalloc(10, GFP_KERNEL);
	kmem_cache_free_bulk(nullptr, 2, objs);
	KT_EXPECT_EQ(kmem_cache_shrink(c), 0);
	kmem_cache_destroy(c);
}

/* ---------------------------------------------------- stacks, draining, reaping */

/* A cache with a full CPU stack of idle objects on this CPU. */
static struct kmem_cache *kst_idle_cache(const char *name, void **objs, int nr)
{
	struct kmem_cache *c = kmem_cache_create(name, 200, 0, 0, kst_ctor);

	if (!c)
		return nullptr;
	for (int i = 0; i < nr; i++)
		objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
	drain_cpu_caches(c);
	for (int i = 0; i < nr; i++)
		kmem_cache_free(c, objs[i]);
	return c;
}

KSELFTEST(slab_drain_array_takes_a_fifth_of_idle_stacks)
{
	static void *objs[120];
	struct kmem_cache *c = kst_idle_cache("kst_drain", objs, 120);
	struct array_cache *ac;
	int node = numa_mem_id();

	KT_EXPECT(c);
	if (!c)
		return;
	ac = this_cpu_ptr(c->cpu_cache);
	KT_EXPECT_EQ(c->limit, 120);
	KT_EXPECT_EQ(ac->avail, 120);

	/* Used since the last visit: left alone, the mark cleared. */
	ac->touched = 1;
	drain_array(c, c->node[node], ac, node);
	KT_EXPECT_EQ(ac->avail, 120);
	KT_EXPECT_EQ(ac->touched, 0);
	/* Idle: 24 of the oldest go back to their slabs. */
	unsigned long inuse, slabs;
	void *warmest = ac->entry[119];
	kst_count_node(c, node, &inuse, &slabs);
	KT_EXPECT_EQ(inuse, 120);
	drain_array(c, c->node[node], ac, node);
	KT_EXPECT_EQ(ac->avail, 96);
	KT_EXPECT_EQ(ac->entry[95], warmest);
	kst_count_node(c, node, &inuse, &slabs);
	KT_EXPECT_EQ(inuse, 96);

	/* Draining everything empties the stack. */
	drain_cpu_caches(c);
	KT_EXPECT_EQ(ac->avail, 0);
	KT_EXPECT_EQ(kmem_cache_shrink(c), 0);
	kmem_cache_destroy(c);
}

KSELFTEST(slab_reap_trims_and_respects_the_mutex)
{
	static void *objs[120];
	struct kmem_cache *c = kst_idle_cache("kst_reap", objs, 120);
	struct delayed_work *work = this_cpu_ptr(&slab_reap_work);
	struct array_cache *ac;

	KT_EXPECT(c);
	if (!c)
		return;
	ac = this_cpu_ptr(c->cpu_cache);
	ac->touched = 0;

	/* Somebody holds slab_mutex: nothing happens this round. */
	mutex_lock(&slab_mutex);
	cache_reap(&work->work);
	mutex_unlock(&slab_mutex);
	KT_EXPECT_EQ(ac->avail, 120);

	cache_reap(&work->work);
	KT_EXPECT_EQ(ac->avail, 96);
	cache_reap(&work->work);
	KT_EXPECT_EQ(ac->avail, 72);
	/* An allocation in between protects the stack for one round. */
	kmem_cache_free(c, kmem_cache_alloc(c, GFP_KERNEL));
	cache_reap(&work->work);
	KT_EXPECT_EQ(ac->avail, 72);
	kmem_cache_destroy(c);
}

KSELFTEST(slab_retune_returns_old_stacks)
{
	static void *objs[120];
	struct kmem_cache *c = kst_idle_cache("kst_tune", objs, 120);
	int node = numa_mem_id();
	unsigned long inuse, slabs;
	int ret;

	KT_EXPECT(c);
	if (!c)
		return;
	mutex_lock(&slab_mutex);
	ret = do_tune_cpucache(c, 16, 8, 0, GFP_KERNEL);
	mutex_unlock(&slab_mutex);
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(c->limit, 16);
	KT_EXPECT_EQ(this_cpu_ptr(c->cpu_cache)->avail, 0);
	KT_EXPECT_EQ(this_cpu_ptr(c->cpu_cache)->limit, 16);
	kst_count_node(c, node, &inuse, &slabs);
	KT_EXPECT_EQ(inuse, 0);
	/* The stack's size now bounds a burst of frees. */
	for (int i = 0; i < 40; i++)
		objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
	for (int i = 0; i < 40; i++)
		kmem_cache_free(c, objs[i]);
	KT_EXPECT(this_cpu_ptr(c->cpu_cache)->avail <= 16);
	kmem_cache_destroy(c);
}

KSELFTEST(slab_memory_callback)
{
	struct kmem_cache *c = kmem_cache_create("kst_mem", 200, 0, 0, kst_ctor);
	struct memory_notify arg = {};
	void *obj = c ? kmem_cache_alloc(c, GFP_KERNEL) : nullptr;

	KT_EXPECT(obj);
	arg.status_change_nid = -1;
	KT_EXPECT_EQ(slab_memory_callback(nullptr, MEM_GOING_OFFLINE, &arg), NOTIFY_OK);
	arg.status_change_nid = page_to_nid(virt_to_head_page(obj));
	KT_EXPECT_EQ(slab_memory_callback(nullptr, MEM_GOING_ONLINE, &arg), NOTIFY_OK);
	/* A node still holding objects cannot lose its memory. */
	KT_EXPECT_EQ(slab_memory_callback(nullptr, MEM_GOING_OFFLINE, &arg),
		     notifier_from_errno(-EBUSY));
	KT_EXPECT_EQ(slab_memory_callback(nullptr, MEM_OFFLINE, &arg), NOTIFY_OK);
	kmem_cache_free(c, obj);
	kmem_cache_destroy(c);
}

KSELFTEST(slab_heap_object_check)
{
	char *p = (char *)kmalloc(100, GFP_KERNEL);
	struct page *page = virt_to_head_page(p);
	struct kmem_cache *c = page->slab_cache;

	KT_EXPECT(!__check_heap_object(p, c->object_size, page));
	KT_EXPECT(!__check_heap_object(p + 10, c->object_size - 10, page));
	KT_EXPECT_EQ(__check_heap_object(p, c->object_size + 1, page), c->name);
	kfree(p);
}

KOVRA_END_DECLS
