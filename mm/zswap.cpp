/*
 * zswap: a frontswap back end that compresses a page on its way to a
 * swap slot and keeps the compressed copy in a memory pool; a later
 * swap-in of the slot decompresses it without device I/O.  The pool is
 * bounded by a share of memory: when it is full, the oldest objects are
 * decompressed and written to their real slots.
 *
 * Each swap type has a red-black tree of entries by slot offset, whose
 * lock guards the tree and its entries' reference counts.  Pools (one
 * per compressor and allocator) are on a list read under RCU, first the
 * current one; older pools stay behind it while entries use them, and go
 * after a grace period.  Compression runs on the current CPU with its
 * own transform and two-page buffer, preemption off.
 */
#define MODULE_PARAM_PREFIX "zswap."

#include <kovra/zswap.h>
#include <kovra/frontswap.h>
#include <kovra/zpool.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/crypto.h>
#include <kovra/debugfs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kref.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/moduleparam.h>
#include <kovra/notifier.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rbtree.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/watermark.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ statistics */

u64 zswap_pool_total_size;
atomic_t zswap_stored_pages = ATOMIC_INIT(0);
u64 zswap_pool_limit_hit;
u64 zswap_written_back_pages;
u64 zswap_reject_reclaim_fail;
u64 zswap_reject_alloc_fail;
u64 zswap_reject_kmemcache_fail;
u64 zswap_reject_compress_poor;
u64 zswap_duplicate_entry;

static void inc_stat(u64 *stat)
{
	WRITE_ONCE(*stat, READ_ONCE(*stat) + 1);
}

/* ------------------------------------------------ records */

#define ZSWAP_TFM_NAME_LEN	64
/* Allocation flags of the pool: no retries, no warnings, only wake
 * background reclaim. */
#define ZSWAP_GFP		(__GFP_NORETRY | __GFP_NOWARN | __GFP_KSWAPD_RECLAIM)
static_assert(ZSWAP_GFP == 0x2001200);

struct zswap_pool {
	struct zpool *zpool;
	struct crypto_comp **tfm;	/* per-CPU */
	struct kref kref;
	struct list_head list;
	struct work_struct work;
	struct notifier_block notifier;
	char tfm_name[ZSWAP_TFM_NAME_LEN];
};

struct zswap_entry {
	struct rb_node rbnode;
	unsigned long offset;
	int refcount;
	unsigned int length;
	struct zswap_pool *pool;
	unsigned long handle;
};

/* At the start of every stored object. */
struct zswap_header {
	swp_entry_t swpentry;
};
static_assert(sizeof(struct zswap_header) == 8);

struct zswap_tree {
	struct rb_root rbroot;
	spinlock_t lock;
};

static struct zswap_tree *zswap_trees[MAX_SWAPFILES];

static LIST_HEAD(zswap_pools);
static DEFINE_SPINLOCK(zswap_pools_lock);
static atomic_t zswap_pools_count = ATOMIC_INIT(0);

static bool zswap_init_started;
bool zswap_init_failed;

static struct kmem_cache *zswap_entry_cache;

static DEFINE_PER_CPU(u8 *, zswap_dstmem);

/* ------------------------------------------------ parameters */

#define ZSWAP_COMPRESSOR_DEFAULT "lzo"
#define ZSWAP_ZPOOL_DEFAULT "zbud"

bool zswap_enabled;
static char zswap_compressor_default[] = ZSWAP_COMPRESSOR_DEFAULT;
static char *zswap_compressor = zswap_compressor_default;
static char zswap_zpool_default[] = ZSWAP_ZPOOL_DEFAULT;
static char *zswap_zpool_type = zswap_zpool_default;
unsigned int zswap_max_pool_percent = 20;

static int zswap_enabled_param_set(const char *val, const struct kernel_param *kp);
static int zswap_compressor_param_set(const char *val, const struct kernel_param *kp);
static int zswap_zpool_param_set(const char *val, const struct kernel_param *kp);

static const struct kernel_param_ops zswap_enabled_param_ops = {
	0, zswap_enabled_param_set, param_get_bool, nullptr
};
module_param_cb(enabled, &zswap_enabled_param_ops, &zswap_enabled, 0644);

static const struct kernel_param_ops zswap_compressor_param_ops = {
	0, zswap_compressor_param_set, param_get_charp, param_free_charp
};
module_param_cb(compressor, &zswap_compressor_param_ops, &zswap_compressor, 0644);

static const struct kernel_param_ops zswap_zpool_param_ops = {
	0, zswap_zpool_param_set, param_get_charp, param_free_charp
};
module_param_cb(zpool, &zswap_zpool_param_ops, &zswap_zpool_type, 0644);

module_param_named(max_pool_percent, zswap_max_pool_percent, uint, 0644);

/* ------------------------------------------------ helpers */

static bool zswap_is_full(void)
{
	return totalram_pages * zswap_max_pool_percent / 100 <
	       DIV_ROUND_UP(READ_ONCE(zswap_pool_total_size), PAGE_SIZE);
}

static void zswap_update_total_size(void)
{
	struct zswap_pool *pool;
	u64 total = 0;

	rcu_read_lock();
	list_for_each_entry_rcu(pool, &zswap_pools, list)
		total += zpool_get_total_size(pool->zpool);
	rcu_read_unlock();
	WRITE_ONCE(zswap_pool_total_size, total);
}

/* ------------------------------------------------ entries and trees */

static struct zswap_entry *zswap_entry_cache_alloc(gfp_t gfp)
{
	struct zswap_entry *entry = (struct zswap_entry *)kmem_cache_alloc(zswap_entry_cache, gfp);

	if (!entry)
		return nullptr;
	entry->refcount = 1;
	RB_CLEAR_NODE(&entry->rbnode);
	return entry;
}

static void zswap_entry_cache_free(struct zswap_entry *entry)
{
	kmem_cache_free(zswap_entry_cache, entry);
}

static struct zswap_entry *zswap_rb_search(struct rb_root *root, unsigned long offset)
{
	struct rb_node *node = root->rb_node;

	while (node) {
		struct zswap_entry *entry = rb_entry(node, struct zswap_entry, rbnode);

		if (entry->offset > offset)
			node = node->rb_left;
		else if (entry->offset < offset)
			node = node->rb_right;
		else
			return entry;
	}
	return nullptr;
}

/* Inserts entry; -EEXIST with *dupentry set when the offset is taken. */
static int zswap_rb_insert(struct rb_root *root, struct zswap_entry *entry,
			   struct zswap_entry **dupentry)
{
	struct rb_node **link = &root->rb_node, *parent = nullptr;

	while (*link) {
		struct zswap_entry *myentry = rb_entry(*link, struct zswap_entry, rbnode);

		parent = *link;
		if (myentry->offset > entry->offset) {
			link = &(*link)->rb_left;
		} else if (myentry->offset < entry->offset) {
			link = &(*link)->rb_right;
		} else {
			*dupentry = myentry;
			return -EEXIST;
		}
	}
	rb_link_node(&entry->rbnode, parent, link);
	rb_insert_color(&entry->rbnode, root);
	return 0;
}

static void zswap_rb_erase(struct rb_root *root, struct zswap_entry *entry)
{
	if (!RB_EMPTY_NODE(&entry->rbnode)) {
		rb_erase(&entry->rbnode, root);
		RB_CLEAR_NODE(&entry->rbnode);
	}
}

static void zswap_pool_put(struct zswap_pool *pool);

/* Frees the object, the pool reference and the entry. */
static void zswap_free_entry(struct zswap_entry *entry)
{
	zpool_free(entry->pool->zpool, entry->handle);
	zswap_pool_put(entry->pool);
	zswap_entry_cache_free(entry);
	zswap_stored_pages.dec();
	zswap_update_total_size();
}

/* Tree lock held. */
static void zswap_entry_get(struct zswap_entry *entry)
{
	entry->refcount++;
}

/* Tree lock held: the last reference leaves the tree and frees. */
static void zswap_entry_put(struct zswap_tree *tree, struct zswap_entry *entry)
{
	int refcount = --entry->refcount;

	BUG_ON(refcount < 0);
	if (refcount == 0) {
		zswap_rb_erase(&tree->rbroot, entry);
		zswap_free_entry(entry);
	}
}

/* Tree lock held. */
static struct zswap_entry *zswap_entry_find_get(struct rb_root *root, unsigned long offset)
{
	struct zswap_entry *entry = zswap_rb_search(root, offset);

	if (entry)
		zswap_entry_get(entry);
	return entry;
}

/* ------------------------------------------------ per-CPU buffers */

static int __zswap_cpu_dstmem_notifier(unsigned long action, unsigned long cpu)
{
	u8 *dst;

	switch (action) {
	case CPU_UP_PREPARE:
		dst = (u8 *)kmalloc_node(PAGE_SIZE * 2, GFP_KERNEL, cpu_to_node((int)cpu));
		if (!dst) {
			pr_err("zswap: can't allocate compressor buffer\n");
			return NOTIFY_BAD;
		}
		per_cpu(zswap_dstmem, cpu) = dst;
		break;
	case CPU_DEAD:
	case CPU_UP_CANCELED:
		dst = per_cpu(zswap_dstmem, cpu);
		kfree(dst);
		per_cpu(zswap_dstmem, cpu) = nullptr;
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static int zswap_cpu_dstmem_notifier(struct notifier_block *nb, unsigned long action, void *pcpu)
{
	return __zswap_cpu_dstmem_notifier(action & ~CPU_TASKS_FROZEN, (unsigned long)pcpu);
}

static struct notifier_block zswap_dstmem_notifier = { zswap_cpu_dstmem_notifier, nullptr, 0 };

static int __init zswap_cpu_dstmem_init(void)
{
	int cpu;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu)
		if (__zswap_cpu_dstmem_notifier(CPU_UP_PREPARE, (unsigned long)cpu) == NOTIFY_BAD)
			goto cleanup;
	__register_cpu_notifier(&zswap_dstmem_notifier);
	cpu_maps_update_done();
	return 0;

cleanup:
	for_each_online_cpu(cpu)
		__zswap_cpu_dstmem_notifier(CPU_UP_CANCELED, (unsigned long)cpu);
	cpu_maps_update_done();
	return -ENOMEM;
}

static void zswap_cpu_dstmem_destroy(void)
{
	int cpu;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu)
		__zswap_cpu_dstmem_notifier(CPU_UP_CANCELED, (unsigned long)cpu);
	__unregister_cpu_notifier(&zswap_dstmem_notifier);
	cpu_maps_update_done();
}

/* ------------------------------------------------ per-CPU transforms */

static int __zswap_cpu_comp_notifier(struct zswap_pool *pool, unsigned long action,
				     unsigned long cpu)
{
	struct crypto_comp *tfm;

	switch (action) {
	case CPU_UP_PREPARE:
		if (WARN_ON(*per_cpu_ptr(pool->tfm, cpu)))
			break;
		tfm = crypto_alloc_comp(pool->tfm_name, 0, 0);
		if (IS_ERR_OR_NULL(tfm)) {
			pr_err("zswap: could not alloc crypto comp %s : %ld\n", pool->tfm_name,
			       PTR_ERR(tfm));
			return NOTIFY_BAD;
		}
		*per_cpu_ptr(pool->tfm, cpu) = tfm;
		break;
	case CPU_DEAD:
	case CPU_UP_CANCELED:
		tfm = *per_cpu_ptr(pool->tfm, cpu);
		if (!IS_ERR_OR_NULL(tfm))
			crypto_free_comp(tfm);
		*per_cpu_ptr(pool->tfm, cpu) = nullptr;
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static int zswap_cpu_comp_notifier(struct notifier_block *nb, unsigned long action, void *pcpu)
{
	struct zswap_pool *pool = container_of(nb, struct zswap_pool, notifier);

	return __zswap_cpu_comp_notifier(pool, action & ~CPU_TASKS_FROZEN, (unsigned long)pcpu);
}

static int zswap_cpu_comp_init(struct zswap_pool *pool)
{
	int cpu;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu)
		if (__zswap_cpu_comp_notifier(pool, CPU_UP_PREPARE, (unsigned long)cpu) == NOTIFY_BAD)
			goto cleanup;
	pool->notifier.notifier_call = zswap_cpu_comp_notifier;
	__register_cpu_notifier(&pool->notifier);
	cpu_maps_update_done();
	return 0;

cleanup:
	for_each_online_cpu(cpu)
		__zswap_cpu_comp_notifier(pool, CPU_UP_CANCELED, (unsigned long)cpu);
	cpu_maps_update_done();
	return -ENOMEM;
}

static void zswap_cpu_comp_destroy(struct zswap_pool *pool)
{
	int cpu;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu)
		__zswap_cpu_comp_notifier(pool, CPU_UP_CANCELED, (unsigned long)cpu);
	__unregister_cpu_notifier(&pool->notifier);
	cpu_maps_update_done();
}

/* ------------------------------------------------ pools */

static struct zswap_pool *__zswap_pool_current(void)
{
	struct list_head *first = rcu_dereference(zswap_pools.next);
	struct zswap_pool *pool =
		first != &zswap_pools ? list_entry(first, struct zswap_pool, list) : nullptr;

	WARN_ON(!pool);
	return pool;
}

static struct zswap_pool *zswap_pool_current(void)
{
	return __zswap_pool_current();
}

static int __must_check zswap_pool_get(struct zswap_pool *pool)
{
	return kref_get_unless_zero(&pool->kref);
}

static struct zswap_pool *zswap_pool_current_get(void)
{
	struct zswap_pool *pool;

	rcu_read_lock();
	pool = __zswap_pool_current();
	if (!pool || !zswap_pool_get(pool))
		pool = nullptr;
	rcu_read_unlock();
	return pool;
}

/* The oldest pool, held, or null. */
static struct zswap_pool *zswap_pool_last_get(void)
{
	struct zswap_pool *pool, *last = nullptr;

	rcu_read_lock();
	list_for_each_entry_rcu(pool, &zswap_pools, list)
		last = pool;
	WARN_ON(!last);
	if (last && !zswap_pool_get(last))
		last = nullptr;
	rcu_read_unlock();
	return last;
}

static int zswap_writeback_entry(struct zpool *pool, unsigned long handle);

static const struct zpool_ops zswap_zpool_ops = {
	.evict = zswap_writeback_entry,
};

static struct zswap_pool *zswap_pool_create(char *type, char *compressor)
{
	struct zswap_pool *pool;
	char name[38];	/* "zswap" + 32 hex digits + terminator */

	pool = (struct zswap_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool) {
		pr_err("zswap: pool alloc failed\n");
		return nullptr;
	}

	snprintf(name, sizeof(name), "zswap%x", (unsigned int)zswap_pools_count.inc_return());
	pool->zpool = zpool_create_pool(type, name, ZSWAP_GFP, &zswap_zpool_ops);
	if (!pool->zpool) {
		pr_err("zswap: %s zpool not available\n", type);
		goto error;
	}
	pr_debug("zswap: using %s zpool\n", zpool_get_type(pool->zpool));

	strlcpy(pool->tfm_name, compressor, sizeof(pool->tfm_name));
	pool->tfm = alloc_percpu(struct crypto_comp *);
	if (!pool->tfm) {
		pr_err("zswap: percpu alloc failed\n");
		goto error;
	}
	if (zswap_cpu_comp_init(pool))
		goto error;
	pr_debug("zswap: using %s compressor\n", pool->tfm_name);

	/* The current pool's reference. */
	kref_init(&pool->kref);
	INIT_LIST_HEAD(&pool->list);
	pr_debug("zswap: %s pool %s/%s\n", "created", pool->tfm_name, zpool_get_type(pool->zpool));
	return pool;

error:
	if (pool->tfm)
		free_percpu(pool->tfm);
	if (pool->zpool)
		zpool_destroy_pool(pool->zpool);
	kfree(pool);
	return nullptr;
}

static __init struct zswap_pool *__zswap_pool_create_fallback(void)
{
	if (!crypto_has_comp(zswap_compressor, 0, 0)) {
		if (!strcmp(zswap_compressor, ZSWAP_COMPRESSOR_DEFAULT)) {
			pr_err("zswap: default compressor %s not available\n", zswap_compressor);
			return nullptr;
		}
		pr_err("zswap: compressor %s not available, using default %s\n", zswap_compressor,
		       ZSWAP_COMPRESSOR_DEFAULT);
		param_free_charp(&zswap_compressor);
		zswap_compressor = zswap_compressor_default;
		return __zswap_pool_create_fallback();
	}
	if (!zpool_has_pool(zswap_zpool_type)) {
		if (!strcmp(zswap_zpool_type, ZSWAP_ZPOOL_DEFAULT)) {
			pr_err("zswap: default zpool %s not available\n", zswap_zpool_type);
			return nullptr;
		}
		pr_err("zswap: zpool %s not available, using default %s\n", zswap_zpool_type,
		       ZSWAP_ZPOOL_DEFAULT);
		param_free_charp(&zswap_zpool_type);
		zswap_zpool_type = zswap_zpool_default;
		return __zswap_pool_create_fallback();
	}
	return zswap_pool_create(zswap_zpool_type, zswap_compressor);
}

static void zswap_pool_destroy(struct zswap_pool *pool)
{
	pr_debug("zswap: %s pool %s/%s\n", "destroying", pool->tfm_name,
		 zpool_get_type(pool->zpool));
	zswap_cpu_comp_destroy(pool);
	free_percpu(pool->tfm);
	zpool_destroy_pool(pool->zpool);
	kfree(pool);
}

static void __zswap_pool_release(struct work_struct *work)
{
	struct zswap_pool *pool = container_of(work, struct zswap_pool, work);

	/* Lock-free readers of the list are done with it. */
	synchronize_sched();
	/* Nobody can find it any more, so nobody can take a reference. */
	WARN_ON(kref_get_unless_zero(&pool->kref));
	zswap_pool_destroy(pool);
}

static void __zswap_pool_empty(struct kref *kref)
{
	struct zswap_pool *pool = container_of(kref, struct zswap_pool, kref);

	spin_lock(&zswap_pools_lock);
	WARN_ON(pool == zswap_pool_current());
	list_del_rcu(&pool->list);
	INIT_WORK(&pool->work, __zswap_pool_release);
	schedule_work(&pool->work);
	spin_unlock(&zswap_pools_lock);
}

static void zswap_pool_put(struct zswap_pool *pool)
{
	kref_put(&pool->kref, __zswap_pool_empty);
}

/* A pool of this type and compressor that can still be held (pools lock
 * held). */
static struct zswap_pool *zswap_pool_find_get(const char *type, const char *compressor)
{
	struct zswap_pool *pool;

	list_for_each_entry_rcu(pool, &zswap_pools, list) {
		if (strcmp(pool->tfm_name, compressor))
			continue;
		if (strcmp(zpool_get_type(pool->zpool), type))
			continue;
		if (!zswap_pool_get(pool))
			continue;
		return pool;
	}
	return nullptr;
}

/* ------------------------------------------------ parameter setters */

/* Switches to a pool of the new compressor or allocator; the caller
 * passes the current setting of the other one. */
static int __zswap_param_set(const char *val, const struct kernel_param *kp, char *type,
			     char *compressor)
	__no_thread_safety_analysis
{
	struct zswap_pool *pool, *put_pool = nullptr;
	char *s = strstrip((char *)val);
	int ret;

	if (zswap_init_failed) {
		pr_err("zswap: can't set param, initialization failed\n");
		return -ENODEV;
	}
	if (!strcmp(s, *(char **)kp->arg))
		return 0;
	/* Before start-up only the string is kept; start-up chooses. */
	if (!zswap_init_started)
		return param_set_charp(s, kp);

	if (!type) {
		if (!zpool_has_pool(s)) {
			pr_err("zswap: zpool %s not available\n", s);
			return -ENOENT;
		}
		type = s;
	} else if (!compressor) {
		if (!crypto_has_comp(s, 0, 0)) {
			pr_err("zswap: compressor %s not available\n", s);
			return -ENOENT;
		}
		compressor = s;
	} else {
		WARN_ON(1);
		return -EINVAL;
	}

	spin_lock(&zswap_pools_lock);
	pool = zswap_pool_find_get(type, compressor);
	if (pool) {
		pr_debug("zswap: %s pool %s/%s\n", "using existing", pool->tfm_name,
			 zpool_get_type(pool->zpool));
		/* Re-added below, in front or at the end. */
		list_del_rcu(&pool->list);
	}
	spin_unlock(&zswap_pools_lock);

	if (!pool)
		pool = zswap_pool_create(type, compressor);

	if (pool)
		ret = param_set_charp(s, kp);
	else
		ret = -EINVAL;

	spin_lock(&zswap_pools_lock);
	if (!ret) {
		put_pool = zswap_pool_current();
		list_add_rcu(&pool->list, &zswap_pools);
	} else if (pool) {
		/* Behind the others; a new, empty pool goes with its last
		 * reference. */
		list_add_tail_rcu(&pool->list, &zswap_pools);
		put_pool = pool;
	}
	spin_unlock(&zswap_pools_lock);

	/* The old current pool loses the reference that being current held. */
	if (put_pool)
		zswap_pool_put(put_pool);
	return ret;
}

static int zswap_compressor_param_set(const char *val, const struct kernel_param *kp)
{
	return __zswap_param_set(val, kp, zswap_zpool_type, nullptr);
}

static int zswap_zpool_param_set(const char *val, const struct kernel_param *kp)
{
	return __zswap_param_set(val, kp, nullptr, zswap_compressor);
}

static int zswap_enabled_param_set(const char *val, const struct kernel_param *kp)
{
	if (zswap_init_failed) {
		pr_err("zswap: can't enable, initialization failed\n");
		return -ENODEV;
	}
	return param_set_bool(val, kp);
}

/* ------------------------------------------------ write-back */

enum zswap_get_swap_ret {
	ZSWAP_SWAPCACHE_NEW,
	ZSWAP_SWAPCACHE_EXIST,
	ZSWAP_SWAPCACHE_FAIL,
};

/* A new locked swap-cache page for the entry, or why there is none. */
static int zswap_get_swap_cache_page(swp_entry_t entry, struct page **retpage)
{
	bool page_was_allocated;

	*retpage = __read_swap_cache_async(entry, GFP_KERNEL, nullptr, 0, &page_was_allocated);
	if (page_was_allocated)
		return ZSWAP_SWAPCACHE_NEW;
	if (!*retpage)
		return ZSWAP_SWAPCACHE_FAIL;
	return ZSWAP_SWAPCACHE_EXIST;
}

/* The allocator's evict callback: decompresses the object into a new
 * swap-cache page and writes it to its slot. */
static int zswap_writeback_entry(struct zpool *pool, unsigned long handle)
{
	struct zswap_header *zhdr;
	swp_entry_t swpentry;
	struct zswap_tree *tree;
	unsigned long offset;
	struct zswap_entry *entry;
	struct page *page;
	struct crypto_comp *tfm;
	u8 *src, *dst;
	unsigned int dlen;
	int ret;
	struct writeback_control wbc = {};

	zhdr = (struct zswap_header *)zpool_map_handle(pool, handle, ZPOOL_MM_RO);
	swpentry = zhdr->swpentry;
	zpool_unmap_handle(pool, handle);
	tree = zswap_trees[swp_type(swpentry)];
	offset = swp_offset(swpentry);

	spin_lock(&tree->lock);
	entry = zswap_entry_find_get(&tree->rbroot, offset);
	if (!entry) {
		/* Invalidated meanwhile: the allocator may free the object. */
		spin_unlock(&tree->lock);
		return 0;
	}
	spin_unlock(&tree->lock);
	BUG_ON(offset != entry->offset);

	switch (zswap_get_swap_cache_page(swpentry, &page)) {
	case ZSWAP_SWAPCACHE_FAIL:
		ret = -ENOMEM;
		goto fail;

	case ZSWAP_SWAPCACHE_EXIST:
		/* A load or swap-in is using the slot. */
		put_page(page);
		ret = -EEXIST;
		goto fail;

	case ZSWAP_SWAPCACHE_NEW:
		dlen = PAGE_SIZE;
		src = (u8 *)zpool_map_handle(entry->pool->zpool, entry->handle, ZPOOL_MM_RO) +
		      sizeof(struct zswap_header);
		dst = (u8 *)kmap_atomic(page);
		preempt_disable();
		tfm = *this_cpu_ptr(entry->pool->tfm);
		ret = crypto_comp_decompress(tfm, src, entry->length, dst, &dlen);
		preempt_enable();
		kunmap_atomic(dst);
		zpool_unmap_handle(entry->pool->zpool, entry->handle);
		BUG_ON(ret);
		BUG_ON(dlen != PAGE_SIZE);
		SetPageUptodate(page);
		break;
	}

	/* To the inactive list's tail once written. */
	SetPageReclaim(page);
	__swap_writepage(page, &wbc, end_swap_bio_write);
	put_page(page);
	inc_stat(&zswap_written_back_pages);

	spin_lock(&tree->lock);
	zswap_entry_put(tree, entry);
	/* Still the tree's entry for the slot: the compressed copy goes. */
	if (entry == zswap_rb_search(&tree->rbroot, offset))
		zswap_entry_put(tree, entry);
	spin_unlock(&tree->lock);
	return 0;

fail:
	spin_lock(&tree->lock);
	zswap_entry_put(tree, entry);
	spin_unlock(&tree->lock);
	return ret;
}

/* Writes back one object of the oldest pool. */
static int zswap_shrink(void)
{
	struct zswap_pool *pool = zswap_pool_last_get();
	int ret;

	if (!pool)
		return -ENOENT;
	ret = zpool_shrink(pool->zpool, 1, nullptr);
	zswap_pool_put(pool);
	return ret;
}

/* ------------------------------------------------ frontswap operations */

static int zswap_frontswap_store(unsigned type, unsigned long offset, struct page *page)
{
	struct zswap_tree *tree = zswap_trees[type];
	struct zswap_entry *entry, *dupentry;
	struct crypto_comp *tfm;
	int ret;
	unsigned int dlen = PAGE_SIZE, len;
	unsigned long handle;
	char *buf;
	u8 *src, *dst;
	struct zswap_header *zhdr;

	if (!READ_ONCE(zswap_enabled) || !tree)
		return -ENODEV;

	if (zswap_is_full()) {
		inc_stat(&zswap_pool_limit_hit);
		if (zswap_shrink()) {
			inc_stat(&zswap_reject_reclaim_fail);
			return -ENOMEM;
		}
	}

	entry = zswap_entry_cache_alloc(GFP_KERNEL);
	if (!entry) {
		inc_stat(&zswap_reject_kmemcache_fail);
		return -ENOMEM;
	}

	entry->pool = zswap_pool_current_get();
	if (!entry->pool) {
		ret = -EINVAL;
		goto freepage;
	}

	/* The compressor is told of one page, the buffer holds two. */
	/* The buffer is this CPU's until the copy into the pool is made. */
	preempt_disable();
	dst = this_cpu_read(zswap_dstmem);
	tfm = *this_cpu_ptr(entry->pool->tfm);
	src = (u8 *)kmap_atomic(page);
	ret = crypto_comp_compress(tfm, src, PAGE_SIZE, dst, &dlen);
	kunmap_atomic(src);
	if (ret) {
		ret = -EINVAL;
		goto put_dstmem;
	}

	len = dlen + (unsigned int)sizeof(struct zswap_header);
	ret = zpool_malloc(entry->pool->zpool, len, ZSWAP_GFP, &handle);
	if (ret == -ENOSPC) {
		inc_stat(&zswap_reject_compress_poor);
		goto put_dstmem;
	}
	if (ret) {
		inc_stat(&zswap_reject_alloc_fail);
		goto put_dstmem;
	}
	zhdr = (struct zswap_header *)zpool_map_handle(entry->pool->zpool, handle, ZPOOL_MM_RW);
	zhdr->swpentry = swp_entry(type, offset);
	buf = (char *)(zhdr + 1);
	memcpy(buf, dst, dlen);
	zpool_unmap_handle(entry->pool->zpool, handle);
	preempt_enable();

	entry->offset = offset;
	entry->handle = handle;
	entry->length = dlen;

	spin_lock(&tree->lock);
	do {
		ret = zswap_rb_insert(&tree->rbroot, entry, &dupentry);
		if (ret == -EEXIST) {
			/* Stored again without an invalidation in between. */
			inc_stat(&zswap_duplicate_entry);
			zswap_rb_erase(&tree->rbroot, dupentry);
			zswap_entry_put(tree, dupentry);
		}
	} while (ret == -EEXIST);
	spin_unlock(&tree->lock);

	zswap_stored_pages.inc();
	zswap_update_total_size();
	return 0;

put_dstmem:
	preempt_enable();
	zswap_pool_put(entry->pool);
freepage:
	zswap_entry_cache_free(entry);
	return ret;
}

static int zswap_frontswap_load(unsigned type, unsigned long offset, struct page *page)
{
	struct zswap_tree *tree = zswap_trees[type];
	struct zswap_entry *entry;
	struct crypto_comp *tfm;
	u8 *src, *dst;
	unsigned int dlen;
	int ret;

	if (!tree)
		return -1;
	spin_lock(&tree->lock);
	entry = zswap_entry_find_get(&tree->rbroot, offset);
	if (!entry) {
		/* Written back or invalidated: the device has it. */
		spin_unlock(&tree->lock);
		return -1;
	}
	spin_unlock(&tree->lock);

	dlen = PAGE_SIZE;
	src = (u8 *)zpool_map_handle(entry->pool->zpool, entry->handle, ZPOOL_MM_RO) +
	      sizeof(struct zswap_header);
	dst = (u8 *)kmap_atomic(page);
	preempt_disable();
	tfm = *this_cpu_ptr(entry->pool->tfm);
	ret = crypto_comp_decompress(tfm, src, entry->length, dst, &dlen);
	preempt_enable();
	kunmap_atomic(dst);
	zpool_unmap_handle(entry->pool->zpool, entry->handle);
	BUG_ON(ret);

	spin_lock(&tree->lock);
	zswap_entry_put(tree, entry);
	spin_unlock(&tree->lock);
	return 0;
}

static void zswap_frontswap_invalidate_page(unsigned type, unsigned long offset)
{
	struct zswap_tree *tree = zswap_trees[type];
	struct zswap_entry *entry;

	if (!tree)
		return;
	spin_lock(&tree->lock);
	entry = zswap_rb_search(&tree->rbroot, offset);
	if (!entry) {
		spin_unlock(&tree->lock);
		return;
	}
	zswap_rb_erase(&tree->rbroot, entry);
	zswap_entry_put(tree, entry);
	spin_unlock(&tree->lock);
}

static void zswap_frontswap_invalidate_area(unsigned type)
{
	struct zswap_tree *tree = zswap_trees[type];
	struct zswap_entry *entry, *n;

	if (!tree)
		return;
	spin_lock(&tree->lock);
	rbtree_postorder_for_each_entry_safe(entry, n, &tree->rbroot, rbnode)
		zswap_free_entry(entry);
	tree->rbroot = RB_ROOT;
	spin_unlock(&tree->lock);
	kfree(tree);
	zswap_trees[type] = nullptr;
}

static void zswap_frontswap_init(unsigned type)
{
	struct zswap_tree *tree = (struct zswap_tree *)kzalloc(sizeof(*tree), GFP_KERNEL);

	if (!tree) {
		pr_err("zswap: alloc failed, zswap disabled for swap type %d\n", (int)type);
		return;
	}
	tree->rbroot = RB_ROOT;
	spin_lock_init(&tree->lock);
	zswap_trees[type] = tree;
}

static struct frontswap_ops zswap_frontswap_ops = {
	.init = zswap_frontswap_init,
	.store = zswap_frontswap_store,
	.load = zswap_frontswap_load,
	.invalidate_page = zswap_frontswap_invalidate_page,
	.invalidate_area = zswap_frontswap_invalidate_area,
	.next = nullptr,
};

/* ------------------------------------------------ start-up */

static int __init zswap_debugfs_init(void)
{
	struct dentry *root;

	if (!debugfs_initialized())
		return -ENODEV;
	root = debugfs_create_dir("zswap", nullptr);
	if (IS_ERR_OR_NULL(root))
		return -ENOMEM;
	debugfs_create_u64("pool_limit_hit", 0444, root, &zswap_pool_limit_hit);
	debugfs_create_u64("reject_reclaim_fail", 0444, root, &zswap_reject_reclaim_fail);
	debugfs_create_u64("reject_alloc_fail", 0444, root, &zswap_reject_alloc_fail);
	debugfs_create_u64("reject_kmemcache_fail", 0444, root, &zswap_reject_kmemcache_fail);
	debugfs_create_u64("reject_compress_poor", 0444, root, &zswap_reject_compress_poor);
	debugfs_create_u64("written_back_pages", 0444, root, &zswap_written_back_pages);
	debugfs_create_u64("duplicate_entry", 0444, root, &zswap_duplicate_entry);
	debugfs_create_u64("pool_total_size", 0444, root, &zswap_pool_total_size);
	debugfs_create_atomic_t("stored_pages", 0444, root, &zswap_stored_pages);
	return 0;
}

static int __init init_zswap(void)
{
	struct zswap_pool *pool;

	zswap_init_started = true;

	zswap_entry_cache = kmem_cache_create("zswap_entry", sizeof(struct zswap_entry), 8, 0,
					      nullptr);
	if (!zswap_entry_cache) {
		pr_err("zswap: entry cache creation failed\n");
		goto cache_fail;
	}

	if (zswap_cpu_dstmem_init()) {
		pr_err("zswap: dstmem alloc failed\n");
		goto dstmem_fail;
	}

	pool = __zswap_pool_create_fallback();
	if (!pool) {
		pr_err("zswap: pool creation failed\n");
		goto pool_fail;
	}
	pr_info("zswap: loaded using pool %s/%s\n", pool->tfm_name, zpool_get_type(pool->zpool));

	list_add(&pool->list, &zswap_pools);

	frontswap_register_ops(&zswap_frontswap_ops);
	if (zswap_debugfs_init())
		pr_warn("zswap: debugfs initialization failed\n");
	return 0;

pool_fail:
	zswap_cpu_dstmem_destroy();
dstmem_fail:
	kmem_cache_destroy(zswap_entry_cache);
	zswap_entry_cache = nullptr;
cache_fail:
	/* zswap can never be enabled now. */
	zswap_init_failed = true;
	zswap_enabled = false;
	return -ENOMEM;
}
late_initcall(init_zswap);

KOVRA_END_DECLS
