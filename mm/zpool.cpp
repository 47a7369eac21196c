/*
 * zpool: allocator drivers register under a type name; a pool instance
 * forwards each operation to its driver's own pool.  A driver stays
 * registered while pools or lookups hold it (its count).
 */
#include <kovra/zpool.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kmod.h>
#include <kovra/list.h>
#include <kovra/module.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(drivers_head);
static DEFINE_SPINLOCK(drivers_lock);

static LIST_HEAD(pools_head);
static DEFINE_SPINLOCK(pools_lock);

void zpool_register_driver(struct zpool_driver *driver)
{
	spin_lock(&drivers_lock);
	driver->refcount.set(0);
	list_add(&driver->list, &drivers_head);
	spin_unlock(&drivers_lock);
}
EXPORT_SYMBOL(zpool_register_driver);

int zpool_unregister_driver(struct zpool_driver *driver)
{
	int ret = 0, refcount;

	spin_lock(&drivers_lock);
	refcount = driver->refcount.read();
	WARN_ON(refcount < 0);
	if (refcount > 0)
		ret = -EBUSY;
	else
		list_del(&driver->list);
	spin_unlock(&drivers_lock);
	return ret;
}
EXPORT_SYMBOL(zpool_unregister_driver);

/* The driver of type, held, or null. */
static struct zpool_driver *zpool_get_driver(const char *type)
{
	struct zpool_driver *driver;

	spin_lock(&drivers_lock);
	list_for_each_entry(driver, &drivers_head, list) {
		if (!strcmp(driver->type, type)) {
			bool got = try_module_get(driver->owner);

			if (got)
				driver->refcount.inc();
			spin_unlock(&drivers_lock);
			return got ? driver : nullptr;
		}
	}
	spin_unlock(&drivers_lock);
	return nullptr;
}

static void zpool_put_driver(struct zpool_driver *driver)
{
	driver->refcount.dec();
	module_put(driver->owner);
}

bool zpool_has_pool(char *type)
{
	struct zpool_driver *driver = zpool_get_driver(type);

	if (!driver) {
		request_module("zpool-%s", type);
		driver = zpool_get_driver(type);
	}
	if (!driver)
		return false;
	zpool_put_driver(driver);
	return true;
}
EXPORT_SYMBOL(zpool_has_pool);

struct zpool *zpool_create_pool(const char *type, const char *name, gfp_t gfp,
				const struct zpool_ops *ops)
{
	struct zpool_driver *driver;
	struct zpool *zpool;

	pr_debug("zpool: creating pool type %s\n", type);

	driver = zpool_get_driver(type);
	if (!driver) {
		request_module("zpool-%s", type);
		driver = zpool_get_driver(type);
	}
	if (!driver) {
		pr_err("zpool: no driver for type %s\n", type);
		return nullptr;
	}

	zpool = (struct zpool *)kmalloc(sizeof(*zpool), gfp);
	if (!zpool) {
		pr_err("zpool: couldn't create zpool - out of memory\n");
		zpool_put_driver(driver);
		return nullptr;
	}

	zpool->driver = driver;
	zpool->pool = driver->create(name, gfp, ops, zpool);
	zpool->ops = ops;
	if (!zpool->pool) {
		pr_err("zpool: couldn't create %s pool\n", type);
		zpool_put_driver(driver);
		kfree(zpool);
		return nullptr;
	}

	pr_debug("zpool: created pool type %s\n", type);

	spin_lock(&pools_lock);
	list_add(&zpool->list, &pools_head);
	spin_unlock(&pools_lock);
	return zpool;
}
EXPORT_SYMBOL(zpool_create_pool);

void zpool_destroy_pool(struct zpool *zpool)
{
	pr_debug("zpool: destroying pool type %s\n", zpool->driver->type);

	spin_lock(&pools_lock);
	list_del(&zpool->list);
	spin_unlock(&pools_lock);
	zpool->driver->destroy(zpool->pool);
	zpool_put_driver(zpool->driver);
	kfree(zpool);
}
EXPORT_SYMBOL(zpool_destroy_pool);

const char *zpool_get_type(struct zpool *zpool)
{
	return zpool->driver->type;
}
EXPORT_SYMBOL(zpool_get_type);

int zpool_malloc(struct zpool *zpool, size_t size, gfp_t gfp, unsigned long *handle)
{
	return zpool->driver->malloc(zpool->pool, size, gfp, handle);
}
EXPORT_SYMBOL(zpool_malloc);

void zpool_free(struct zpool *zpool, unsigned long handle)
{
	zpool->driver->free(zpool->pool, handle);
}
EXPORT_SYMBOL(zpool_free);

int zpool_shrink(struct zpool *zpool, unsigned int pages, unsigned int *reclaimed)
{
	return zpool->driver->shrink(zpool->pool, pages, reclaimed);
}
EXPORT_SYMBOL(zpool_shrink);

void *zpool_map_handle(struct zpool *zpool, unsigned long handle, enum zpool_mapmode mapmode)
{
	return zpool->driver->map(zpool->pool, handle, mapmode);
}
EXPORT_SYMBOL(zpool_map_handle);

void zpool_unmap_handle(struct zpool *zpool, unsigned long handle)
{
	zpool->driver->unmap(zpool->pool, handle);
}
EXPORT_SYMBOL(zpool_unmap_handle);

u64 zpool_get_total_size(struct zpool *zpool)
{
	return zpool->driver->total_size(zpool->pool);
}
EXPORT_SYMBOL(zpool_get_total_size);

KOVRA_END_DECLS
