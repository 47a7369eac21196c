/* zpool: a pool of compressed objects behind a driver chosen by type name,
 * so that its user need not know which allocator stores the objects. */
#ifndef KOVRA_ZPOOL_H
#define KOVRA_ZPOOL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/atomic.h>

struct module;
struct zpool;

/* The user's callbacks: evict frees the object of handle, 0 on success. */
struct zpool_ops {
	int (*evict)(struct zpool *pool, unsigned long handle);
};

enum zpool_mapmode {
	ZPOOL_MM_RW = 0,
	ZPOOL_MM_RO = 1,
	ZPOOL_MM_WO = 2,
	ZPOOL_MM_DEFAULT = ZPOOL_MM_RW,
};

/* A registered allocator. */
struct zpool_driver {
	char *type;
	struct module *owner;
	atomic_t refcount;	/* pools and lookups using the driver */
	struct list_head list;

	void *(*create)(const char *name, gfp_t gfp, const struct zpool_ops *zpool_ops,
			struct zpool *zpool);
	void (*destroy)(void *pool);
	int (*malloc)(void *pool, size_t size, gfp_t gfp, unsigned long *handle);
	void (*free)(void *pool, unsigned long handle);
	int (*shrink)(void *pool, unsigned int pages, unsigned int *reclaimed);
	void *(*map)(void *pool, unsigned long handle, enum zpool_mapmode mm);
	void (*unmap)(void *pool, unsigned long handle);
	u64 (*total_size)(void *pool);
};

/* A pool instance. */
struct zpool {
	struct zpool_driver *driver;
	void *pool;
	const struct zpool_ops *ops;
	struct list_head list;
};

KOVRA_BEGIN_DECLS
void zpool_register_driver(struct zpool_driver *driver);
/* 0, or -EBUSY while pools use the driver. */
int zpool_unregister_driver(struct zpool_driver *driver);
/* Whether a driver of this type exists (loading "zpool-<type>" if not). */
bool zpool_has_pool(char *type);
/* A new pool of the type's driver, or null. */
struct zpool *zpool_create_pool(const char *type, const char *name, gfp_t gfp,
				const struct zpool_ops *ops);
void zpool_destroy_pool(struct zpool *zpool);
const char *zpool_get_type(struct zpool *zpool);
int zpool_malloc(struct zpool *zpool, size_t size, gfp_t gfp, unsigned long *handle);
void zpool_free(struct zpool *zpool, unsigned long handle);
int zpool_shrink(struct zpool *zpool, unsigned int pages, unsigned int *reclaimed);
void *zpool_map_handle(struct zpool *zpool, unsigned long handle, enum zpool_mapmode mapmode);
void zpool_unmap_handle(struct zpool *zpool, unsigned long handle);
u64 zpool_get_total_size(struct zpool *zpool);
KOVRA_END_DECLS

#endif
