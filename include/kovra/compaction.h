/* Memory compaction as the allocator calls it: how hard to try, what came
 * of it, and whether trying again may help. */
#ifndef KOVRA_COMPACTION_H
#define KOVRA_COMPACTION_H

#include <kovra/types.h>

struct zone;
struct alloc_context;

enum compact_priority {
	COMPACT_PRIO_SYNC_FULL,
	MIN_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_FULL,
	COMPACT_PRIO_SYNC_LIGHT,
	MIN_COMPACT_COSTLY_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	DEF_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	COMPACT_PRIO_ASYNC,
	INIT_COMPACT_PRIORITY = COMPACT_PRIO_ASYNC
};

enum compact_result {
	COMPACT_NOT_SUITABLE_ZONE,
	COMPACT_SKIPPED,
	COMPACT_DEFERRED,
	COMPACT_NO_SUITABLE_PAGE,
	COMPACT_CONTINUE,
	COMPACT_COMPLETE,
	COMPACT_PARTIAL_SKIPPED,
	COMPACT_CONTENDED,
	COMPACT_SUCCESS,
};
static_assert(COMPACT_DEFERRED == 2 && COMPACT_SUCCESS == 8);
static_assert(INIT_COMPACT_PRIORITY == 2 && DEF_COMPACT_PRIORITY == 1);

struct ctl_table;
struct zone;
struct pglist_data;
struct page;
struct address_space;
struct compact_control;
struct node;

KOVRA_BEGIN_DECLS
/* A driver's page that migration can move through its mapping's
 * isolate_page, migratepage and putback_page. */
bool PageMovable(struct page *page);
void __SetPageMovable(struct page *page, struct address_space *mapping);
void __ClearPageMovable(struct page *page);
/* vm.compact_memory (a write compacts every node), vm.extfrag_threshold
 * (0..1000) and vm.compact_unevictable_allowed (0 or 1). */
extern int sysctl_compact_memory;
extern int sysctl_extfrag_threshold;
extern int sysctl_compact_unevictable_allowed;
int sysctl_compaction_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int sysctl_extfrag_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order,
					 unsigned int alloc_flags, const struct alloc_context *ac,
					 enum compact_priority prio);
/* A compaction of this order succeeded in the zone: stop deferring. */
void compaction_defer_reset(struct zone *zone, int order, bool alloc_success);
/* Could compaction of some zone of the list make the request succeed? */
bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags);
/* Whether compaction of the zone could satisfy an allocation of order. */
enum compact_result compaction_suitable(struct zone *zone, int order, unsigned int alloc_flags,
					int classzone_idx);
/* Forgets the node's cached compaction skip hints. */
void reset_isolation_suitable(struct pglist_data *pgdat);
/* Wakes the node's compaction thread for an order. */
void wakeup_kcompactd(struct pglist_data *pgdat, int order, int classzone_idx);
/* Deferral of compaction in a zone after failures at an order. */
void defer_compaction(struct zone *zone, int order);
bool compaction_deferred(struct zone *zone, int order);
bool compaction_restarting(struct zone *zone, int order);
/* One run in a zone with a caller-built control. */
enum compact_result compact_zone(struct zone *zone, struct compact_control *cc);
/* The per-node compaction threads. */
int kcompactd_run(int nid);
void kcompactd_stop(int nid);
int kcompactd_init(void);
/* A node device's "compact" file. */
int compaction_register_node(struct node *node);
void compaction_unregister_node(struct node *node);
KOVRA_END_DECLS

#endif
