/* The reservation map of huge-page files and private huge-page areas: a
 * sorted list of index ranges, changed in two steps so that the second
 * never has to allocate. */
#ifndef KOVRA_HUGETLB_RESV_H
#define KOVRA_HUGETLB_RESV_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kref.h>
#include <kovra/spinlock_types.h>

KOVRA_BEGIN_DECLS

/* Huge-page indexes [from, to); from == to is a placeholder that keeps a
 * position for a change in progress. */
struct file_region {
	struct list_head link;
	long from;
	long to;
};
static_assert(sizeof(struct file_region) == 32);

struct resv_map {
	struct kref refs;
	spinlock_t lock;
	struct list_head regions;
	long adds_in_progress;
	struct list_head region_cache;
	long region_cache_count;
};

/* Pages of [f, t) not yet in the map, or -ENOMEM; a success must be
 * followed by region_add or region_abort of the same range. */
long region_chg(struct resv_map *resv, long f, long t);
/* Completes a prepared add: the pages actually added. */
long region_add(struct resv_map *resv, long f, long t);
void region_abort(struct resv_map *resv, long f, long t);
/* Removes [f, t) (t = LONG_MAX: to the end): pages removed, or -ENOMEM
 * when a region must be split and no descriptor can be had. */
long region_del(struct resv_map *resv, long f, long t);
/* Pages of [f, t) that the map holds. */
long region_count(struct resv_map *resv, long f, long t);
struct resv_map *resv_map_alloc(void);
void resv_map_release(struct kref *ref);

KOVRA_END_DECLS

#endif
