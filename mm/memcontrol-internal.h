/* What the memory controller's own units share among themselves. */
#ifndef KOVRA_MM_MEMCONTROL_INTERNAL_H
#define KOVRA_MM_MEMCONTROL_INTERNAL_H

#include <kovra/memcontrol.h>
#include <kovra/cgroup.h>
#include <kovra/percpu-refcount.h>
#include <kovra/mutex.h>

/* The charge batch, and the largest request served from a CPU's stock. */
#define MEMCG_STOCK_BATCH 32U
#define MEMCG_RECLAIM_RETRY_LIMIT 5
#define MEMCG_THRESH_EVENT_INTERVAL 128
#define MEMCG_SOFTLIMIT_EVENT_INTERVAL 1024
#define MEMCG_NUMAINFO_EVENT_INTERVAL 1024

/* Legacy file identity: resource type in the upper half, attribute in
 * the lower. */
enum res_type {
	_MEM = 0,
	_MEMSWAP = 1,
	_OOM_TYPE = 2,
	_KMEM = 3,
	_TCP = 4,
};

enum {
	RES_USAGE = 0,
	RES_LIMIT = 1,
	RES_MAX_USAGE = 2,
	RES_FAILCNT = 3,
	RES_SOFT_LIMIT = 4,
};

#define MEMFILE_PRIVATE(x, val) (((unsigned long)(x) << 16) | (val))
#define MEMFILE_TYPE(val) (((val) >> 16) & 0xffff)
#define MEMFILE_ATTR(val) ((val) & 0xffff)

static inline void css_get_many(struct cgroup_subsys_state *css, unsigned long nr)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_get_many(&css->refcnt, nr);
}

static inline void css_put_many(struct cgroup_subsys_state *css, unsigned long nr)
{
	if (!(css->flags & CSS_NO_REF))
		percpu_ref_put_many(&css->refcnt, nr);
}

/* Memory and swap are charged together only on the legacy hierarchy
 * with swap accounting on. */
static inline bool do_memsw_account(void)
{
	return !memcg_on_dfl() && do_swap_account;
}

KOVRA_BEGIN_DECLS
/* Core: the walk's helpers. */
bool mem_cgroup_is_descendant(struct mem_cgroup *memcg, struct mem_cgroup *root);
void memcg_wb_domain_size_changed(struct mem_cgroup *memcg);
extern struct mutex memcg_limit_mutex;

/* Charging. */
extern struct mutex percpu_charge_mutex;
[[nodiscard]] int try_charge(struct mem_cgroup *memcg, gfp_t gfp_mask, unsigned int nr_pages);
void cancel_charge(struct mem_cgroup *memcg, unsigned int nr_pages);
void drain_all_stock(struct mem_cgroup *root_memcg);
void mem_cgroup_charge_statistics(struct mem_cgroup *memcg, struct page *page, bool compound,
				  int nr_pages);
void memcg_check_events(struct mem_cgroup *memcg, struct page *page);
unsigned long mem_cgroup_margin(struct mem_cgroup *memcg);
void high_work_func(struct work_struct *work);
void memcg_stock_init(void);

/* OOM and notifications. */
void memcg_oom_recover(struct mem_cgroup *memcg);
void mem_cgroup_oom(struct mem_cgroup *memcg, gfp_t mask, int order);
void mem_cgroup_threshold(struct mem_cgroup *memcg);
void memcg_event_remove(struct work_struct *work);
void memcg_cancel_events(struct mem_cgroup *memcg);

/* Moving charges. */
bool mem_cgroup_wait_acct_move(struct mem_cgroup *memcg);
bool mem_cgroup_under_move(struct mem_cgroup *memcg);

/* Soft limits: takes the record of the group furthest over its soft
 * limit off the node's tree, with an online reference on the group; the
 * caller puts it back.  Null when no group on the tree is over. */
struct mem_cgroup_per_node *
mem_cgroup_largest_soft_limit_node(struct mem_cgroup_tree_per_node *mctz);
KOVRA_END_DECLS

#endif
