/*
 * The part of the slab allocator that does not depend on how objects lie
 * in pages: the list of caches and its lock, cache creation with merging
 * into a compatible existing cache, destruction and shrinking, the memory
 * cgroups' child caches, and the kmalloc size classes with the helpers
 * built on them (krealloc, kzfree).
 */
#include "slab.h"
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

enum slab_state slab_state;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
struct kmem_cache *kmem_cache;
int slab_nomerge;

static int __init setup_slab_nomerge(char *str)
{
	slab_nomerge = 1;
	return 1;
}
__setup("slab_nomerge", setup_slab_nomerge);

bool slab_is_available(void)
{
	return slab_state >= UP;
}
EXPORT_SYMBOL(slab_is_available);

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return (unsigned int)s->object_size;
}
EXPORT_SYMBOL(kmem_cache_size);

/* Cache-line aligned objects smaller than half a line share lines: the
 * alignment halves until it no longer exceeds twice the object. */
unsigned long calculate_alignment(unsigned long flags, unsigned long align, unsigned long size)
{
	if (flags & SLAB_CACHELINE_ALIGN) {
		unsigned long ralign = cache_line_size();

		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	if (align < 8)
		align = 8;
	return ALIGN(align, sizeof(void *));
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NO_MERGE_FLAGS))
		return 1;
	if (!is_root_cache(s))
		return 1;
	if (s->ctor)
		return 1;
	/* The cache of caches. */
	if (s->refcount < 0)
		return 1;
	return 0;
}

/* The oldest cache that can take objects of this size, alignment and
 * flags without wasting a word per object. */
struct kmem_cache *find_mergeable(size_t size, size_t align, unsigned long flags,
				  const char *name, void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;
	size = ALIGN(size, sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name, nullptr);
	if (flags & SLAB_NO_MERGE_FLAGS)
		return nullptr;

	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME_FLAGS) != (s->flags & SLAB_MERGE_SAME_FLAGS))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		if (align > (size_t)s->align || s->align % align)
			continue;
		return s;
	}
	return nullptr;
}

/* ---------------------------------------------------- cgroup arrays */

static void slab_init_memcg_params(struct kmem_cache *s)
{
	s->memcg_params.is_root_cache = true;
	INIT_LIST_HEAD(&s->memcg_params.list);
	RCU_INIT_POINTER(s->memcg_params.memcg_caches, nullptr);
}

static int init_memcg_params(struct kmem_cache *s, struct mem_cgroup *memcg,
			     struct kmem_cache *root_cache)
{
	struct memcg_cache_array *arr;

	if (root_cache) {
		s->memcg_params.is_root_cache = false;
		s->memcg_params.root_cache = root_cache;
		s->memcg_params.memcg = memcg;
		INIT_LIST_HEAD(&s->memcg_params.list);
		return 0;
	}
	slab_init_memcg_params(s);
	if (!memcg_nr_cache_ids)
		return 0;
	arr = (struct memcg_cache_array *)kzalloc(sizeof(*arr) + memcg_nr_cache_ids * sizeof(void *),
						  GFP_KERNEL);
	if (!arr)
		return -ENOMEM;
	RCU_INIT_POINTER(s->memcg_params.memcg_caches, arr);
	return 0;
}

static void destroy_memcg_params(struct kmem_cache *s)
{
	if (is_root_cache(s))
		kfree(rcu_access_pointer(s->memcg_params.memcg_caches));
}

static int update_memcg_params(struct kmem_cache *s, int new_array_size)
{
	struct memcg_cache_array *old, *new_;

	if (!is_root_cache(s))
		return 0;
	new_ = (struct memcg_cache_array *)kzalloc(sizeof(*new_) + new_array_size * sizeof(void *),
						   GFP_KERNEL);
	if (!new_)
		return -ENOMEM;
	old = rcu_dereference_protected(s->memcg_params.memcg_caches, true);
	if (old)
		memcpy(new_->entries, old->entries, memcg_nr_cache_ids * sizeof(void *));
	rcu_assign_pointer(s->memcg_params.memcg_caches, new_);
	if (old)
		kfree_call_rcu(&old->rcu, offsetof(struct memcg_cache_array, rcu));
	return 0;
}

int memcg_update_all_caches(int num_memcgs)
{
	struct kmem_cache *s;
	int ret = 0;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list) {
		ret = update_memcg_params(s, num_memcgs);
		/* Caches already updated keep the larger array. */
		if (ret)
			break;
	}
	mutex_unlock(&slab_mutex);
	return ret;
}

/* ---------------------------------------------------- creation */

/* The locks every change of the cache list takes, outermost first. */
static void slab_lock_all(void)
	__acquires(slab_mutex)
{
	get_online_cpus();
	get_online_mems();
	memcg_get_cache_ids();
	mutex_lock(&slab_mutex);
}

static void slab_unlock_all(void)
	__releases(slab_mutex)
{
	mutex_unlock(&slab_mutex);
	memcg_put_cache_ids();
	put_online_mems();
	put_online_cpus();
}

static struct kmem_cache *create_cache(const char *name, size_t object_size, size_t size,
				       size_t align, unsigned long flags, void (*ctor)(void *),
				       struct mem_cgroup *memcg, struct kmem_cache *root_cache)
{
	struct kmem_cache *s;
	int err;

	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s)
		return (struct kmem_cache *)ERR_PTR(-ENOMEM);
	s->name = name;
	s->object_size = (int)object_size;
	s->size = (unsigned int)size;
	s->align = (int)align;
	s->ctor = ctor;

	err = init_memcg_params(s, memcg, root_cache);
	if (!err)
		err = __kmem_cache_create(s, flags);
	if (err) {
		destroy_memcg_params(s);
		kmem_cache_free(kmem_cache, s);
		return (struct kmem_cache *)ERR_PTR(err);
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	flags &= SLAB_CREATE_FLAGS;
	slab_lock_all();

	/* An alignment that is not a power of two cannot be honoured. */
	if (align & (align - 1)) {
		err = -EINVAL;
		goto out_unlock;
	}
	s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, size, calculate_alignment(flags, align, size), flags, ctor,
			 nullptr, nullptr);
	if (IS_ERR(s)) {
		err = (int)PTR_ERR(s);
		kfree_const(cache_name);
	}

out_unlock:
	slab_unlock_all();
	if (err) {
		if (flags & SLAB_PANIC_ON_FAIL)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, err);
		pr_warn("kmem_cache_create(%s) failed with error %d\n", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}
EXPORT_SYMBOL(kmem_cache_create);

/* ---------------------------------------------------- destruction */

/* Empties a cache and moves it to the release list; -EBUSY while objects
 * are in use. */
static int shutdown_cache(struct kmem_cache *s, struct list_head *release, bool *need_rcu_barrier)
{
	if (__kmem_cache_shutdown(s) != 0)
		return -EBUSY;
	if (s->flags & SLAB_RCU_DEFERRED_FREE)
		*need_rcu_barrier = true;
	list_move(&s->list, release);
	if (!is_root_cache(s))
		list_del(&s->memcg_params.list);
	return 0;
}

/* Deferred slab frees of the caches run before their descriptors go. */
static void release_caches(struct list_head *release, bool need_rcu_barrier)
{
	struct kmem_cache *s, *s2;

	if (need_rcu_barrier)
		rcu_barrier();
	list_for_each_entry_safe(s, s2, release, list)
		slab_kmem_cache_release(s);
}

static int shutdown_memcg_caches(struct kmem_cache *s, struct list_head *release,
				 bool *need_rcu_barrier)
{
	struct memcg_cache_array *arr;
	struct kmem_cache *c, *c2;
	LIST_HEAD(busy);
	int i;

	BUG_ON(!is_root_cache(s));

	/* Active children: a busy one is set aside, an idle one leaves its
	 * slot. */
	arr = rcu_dereference_protected(s->memcg_params.memcg_caches, true);
	for (i = 0; arr && i < memcg_nr_cache_ids; i++) {
		c = arr->entries[i];
		if (!c)
			continue;
		if (shutdown_cache(c, release, need_rcu_barrier))
			list_move(&c->memcg_params.list, &busy);
		else
			arr->entries[i] = nullptr;
	}
	/* Children already deactivated. */
	list_for_each_entry_safe(c, c2, &s->memcg_params.list, memcg_params.list)
		shutdown_cache(c, release, need_rcu_barrier);

	list_splice(&busy, &s->memcg_params.list);
	if (!list_empty(&s->memcg_params.list))
		return -EBUSY;
	return 0;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	LIST_HEAD(release);
	bool need_rcu_barrier = false;
	int err;

	if (!s)
		return;

	slab_lock_all();
	s->refcount--;
	if (s->refcount)
		goto out_unlock;

	err = shutdown_memcg_caches(s, &release, &need_rcu_barrier);
	if (!err)
		err = shutdown_cache(s, &release, &need_rcu_barrier);
	if (err) {
		pr_err("kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
		dump_stack();
	}
out_unlock:
	slab_unlock_all();
	release_caches(&release, need_rcu_barrier);
}
EXPORT_SYMBOL(kmem_cache_destroy);

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	destroy_memcg_params(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

int kmem_cache_shrink(struct kmem_cache *cachep)
{
	int ret;

	get_online_cpus();
	get_online_mems();
	ret = __kmem_cache_shrink(cachep, false);
	put_online_mems();
	put_online_cpus();
	return ret;
}
EXPORT_SYMBOL(kmem_cache_shrink);

/* ---------------------------------------------------- cgroup child caches */

void memcg_create_kmem_cache(struct mem_cgroup *memcg, struct kmem_cache *root_cache)
{
	/* Guarded by slab_mutex. */
	static char memcg_name_buf[256];
	struct memcg_cache_array *arr;
	struct kmem_cache *s;
	char *cache_name;
	int idx;

	slab_lock_all();

	if (!memcg_kmem_online(memcg))
		goto out_unlock;
	idx = memcg_cache_id(memcg);
	arr = rcu_dereference_protected(root_cache->memcg_params.memcg_caches, true);
	/* Another allocation created it meanwhile, or it cannot be held. */
	if (!arr || idx < 0 || idx >= memcg_nr_cache_ids || arr->entries[idx])
		goto out_unlock;

	memcg_cgroup_name(memcg, memcg_name_buf, sizeof(memcg_name_buf));
	cache_name = kasprintf(GFP_KERNEL, "%s(%llu:%s)", root_cache->name,
			       (unsigned long long)memcg_css_serial_nr(memcg), memcg_name_buf);
	if (!cache_name)
		goto out_unlock;

	s = create_cache(cache_name, root_cache->object_size, root_cache->size, root_cache->align,
			 root_cache->flags & SLAB_CREATE_FLAGS, root_cache->ctor, memcg, root_cache);
	if (IS_ERR(s)) {
		kfree(cache_name);
		goto out_unlock;
	}
	list_add(&s->memcg_params.list, &root_cache->memcg_params.list);
	/* Readers index the array without locks: the cache is complete
	 * before they can find it. */
	__atomic_store_n(&arr->entries[idx], s, __ATOMIC_RELEASE);

out_unlock:
	slab_unlock_all();
}

void memcg_deactivate_kmem_caches(struct mem_cgroup *memcg)
{
	struct memcg_cache_array *arr;
	struct kmem_cache *s, *c;
	int idx = memcg_cache_id(memcg);

	slab_lock_all();
	list_for_each_entry(s, &slab_caches, list) {
		if (!is_root_cache(s))
			continue;
		arr = rcu_dereference_protected(s->memcg_params.memcg_caches, true);
		if (!arr || idx < 0 || idx >= memcg_nr_cache_ids)
			continue;
		c = arr->entries[idx];
		if (!c)
			continue;
		__kmem_cache_shrink(c, true);
		arr->entries[idx] = nullptr;
	}
	slab_unlock_all();
}

void memcg_destroy_kmem_caches(struct mem_cgroup *memcg)
{
	LIST_HEAD(release);
	bool need_rcu_barrier = false;
	struct kmem_cache *s, *s2;

	slab_lock_all();
	list_for_each_entry_safe(s, s2, &slab_caches, list) {
		if (is_root_cache(s) || s->memcg_params.memcg != memcg)
			continue;
		/* The cgroup holds no charges, so its caches are empty. */
		BUG_ON(shutdown_cache(s, &release, &need_rcu_barrier));
	}
	slab_unlock_all();
	release_caches(&release, need_rcu_barrier);
}

/* ---------------------------------------------------- bulk helpers */

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	size_t i;

	for (i = 0; i < nr; i++) {
		void *x = p[i] = kmem_cache_alloc(s, flags);
		if (!x) {
			__kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)i;
}

/* ---------------------------------------------------- size classes */

struct tracepoint __tracepoint_kmalloc = { "kmalloc", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_kmalloc_node = { "kmalloc_node", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_kmem_cache_alloc = { "kmem_cache_alloc", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_kmem_cache_alloc_node = { "kmem_cache_alloc_node",
							  STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_kfree = { "kfree", STATIC_KEY_INIT_FALSE };
struct tracepoint __tracepoint_kmem_cache_free = { "kmem_cache_free", STATIC_KEY_INIT_FALSE };

struct kmem_cache *kmalloc_caches[KMALLOC_CLASSES];
EXPORT_SYMBOL(kmalloc_caches);
struct kmem_cache *kmalloc_dma_caches[KMALLOC_CLASSES];
EXPORT_SYMBOL(kmalloc_dma_caches);

/* Class of a request of 1 to 192 bytes, by (size - 1) / 8. */
s8 size_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6,		/*   1..64  */
	1, 1, 1, 1,			/*  65..96  */
	7, 7, 7, 7,			/*  97..128 */
	2, 2, 2, 2, 2, 2, 2, 2,		/* 129..192 */
};

const struct kmalloc_info_struct kmalloc_info[] = {
	{ nullptr, 0 },
	{ "kmalloc-96", 96 },
	{ "kmalloc-192", 192 },
	{ "kmalloc-8", 8 },
	{ "kmalloc-16", 16 },
	{ "kmalloc-32", 32 },
	{ "kmalloc-64", 64 },
	{ "kmalloc-128", 128 },
	{ "kmalloc-256", 256 },
	{ "kmalloc-512", 512 },
	{ "kmalloc-1024", 1024 },
	{ "kmalloc-2048", 2048 },
	{ "kmalloc-4096", 4096 },
	{ "kmalloc-8192", 8192 },
	{ "kmalloc-16384", 16384 },
	{ "kmalloc-32768", 32768 },
	{ "kmalloc-65536", 65536 },
	{ "kmalloc-131072", 131072 },
	{ "kmalloc-262144", 262144 },
	{ "kmalloc-524288", 524288 },
	{ "kmalloc-1048576", 1048576 },
	{ "kmalloc-2097152", 2097152 },
	{ "kmalloc-4194304", 4194304 },
	{ "kmalloc-8388608", 8388608 },
	{ "kmalloc-16777216", 16777216 },
	{ "kmalloc-33554432", 33554432 },
	{ "kmalloc-67108864", 67108864 },
};
static_assert(ARRAY_SIZE(kmalloc_info) == 27);

/* Nothing below 32 bytes exists: 1 to 24 bytes also use the 32-byte
 * class. */
void __init setup_kmalloc_cache_index_table(void)
{
	for (unsigned int i = 8; i < KMALLOC_MIN_SIZE; i += 8)
		size_index[(i - 1) / 8] = KMALLOC_SHIFT_LOW;
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	if (size > KMALLOC_MAX_SIZE) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	if (!size)
		return (struct kmem_cache *)ZERO_SIZE_MARKER;
	return kmalloc_class(size, flags);
}

/* A boot cache: its descriptor is not from the cache list's allocator
 * paths, and it is never merged into until it is complete. */
void __init create_boot_cache(struct kmem_cache *s, const char *name, size_t size,
			      unsigned long flags)
{
	int err;

	s->name = name;
	s->size = s->object_size = (int)size;
	s->align = (int)calculate_alignment(flags, 8, size);
	slab_init_memcg_params(s);

	err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%zu failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

struct kmem_cache *__init create_kmalloc_cache(const char *name, size_t size, unsigned long flags)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);

	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

static void __init new_kmalloc_cache(int idx, unsigned long flags)
{
	kmalloc_caches[idx] = create_kmalloc_cache(kmalloc_info[idx].name, kmalloc_info[idx].size,
						   flags);
}

static unsigned long kmalloc_size(int idx)
{
	return kmalloc_info[idx].size;
}

void __init create_kmalloc_caches(unsigned long flags)
{
	int i;

	for (i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
		if (!kmalloc_caches[i])
			new_kmalloc_cache(i, flags);
		/* 96 and 192 bytes come right after their neighbours below. */
		if (i == 6 && !kmalloc_caches[1])
			new_kmalloc_cache(1, flags);
		if (i == 7 && !kmalloc_caches[2])
			new_kmalloc_cache(2, flags);
	}

	slab_state = UP;

	for (i = 0; i <= KMALLOC_SHIFT_HIGH; i++) {
		if (!kmalloc_caches[i])
			continue;
		unsigned long size = kmalloc_size(i);
		char *n = kasprintf(GFP_NOWAIT, "dma-kmalloc-%lu", size);

		BUG_ON(!n);
		kmalloc_dma_caches[i] = create_kmalloc_cache(n, size, SLAB_DMA_ZONE | flags);
	}
}

/* ---------------------------------------------------- kmalloc family */

/* Requests beyond the largest class: one compound page block. */
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order)
{
	struct page *page = alloc_pages(flags | __GFP_COMP, order);

	return page ? page_address(page) : nullptr;
}
EXPORT_SYMBOL(kmalloc_order);

void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order)
{
	void *ret = kmalloc_order(size, flags, order);

	slab_trace(kmalloc, _RET_IP_, ret, size, 4096UL << order, flags);
	return ret;
}
EXPORT_SYMBOL(kmalloc_order_trace);

void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return __kmalloc_track_caller(n * size, flags, _RET_IP_);
}
EXPORT_SYMBOL(kmalloc_array);

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return __kmalloc_track_caller(n * size, flags | __GFP_ZERO, _RET_IP_);
}
EXPORT_SYMBOL(kcalloc);

/* Grows p into a new object when it is too small; never shrinks. */
static void *__do_krealloc(const void *p, size_t new_size, gfp_t flags, unsigned long caller)
{
	size_t ks = 0;
	void *ret;

	if (p)
		ks = ksize(p);
	if (ks >= new_size)
		return (void *)p;
	ret = __kmalloc_track_caller(new_size, flags, caller);
	if (ret && p)
		memcpy(ret, p, ks);
	return ret;
}

void *__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size)
		return ZERO_SIZE_MARKER;
	return __do_krealloc(p, new_size, flags, _RET_IP_);
}
EXPORT_SYMBOL(__krealloc);

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;

	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_MARKER;
	}
	ret = __do_krealloc(p, new_size, flags, _RET_IP_);
	if (ret && p != ret)
		kfree(p);
	return ret;
}
EXPORT_SYMBOL(krealloc);

void kzfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	memzero_explicit((void *)p, ksize(p));
	kfree(p);
}
EXPORT_SYMBOL(kzfree);

KOVRA_END_DECLS
