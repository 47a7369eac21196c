/*
 * Soft limits of memory cgroups, and the node that limit reclaim of a
 * group starts from.
 *
 * Each node keeps a red-black tree of the groups' per-node records ordered
 * by how far the group's usage exceeded its soft limit when the record was
 * inserted.  Global reclaim of a node first takes the largest offender off
 * the tree and reclaims from its subtree, then puts it back with its new
 * excess.  The charge path refreshes a group's place now and then.
 */
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/rbtree.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/cgroup.h>
#include "memcontrol-internal.h"

/* A pass over one group's subtree gives up after this many rounds. */
#define MEM_CGROUP_MAX_RECLAIM_LOOPS 100
/* Soft-limit reclaim of a node gives up after this many fruitless rounds
 * over the tree. */
#define MEM_CGROUP_MAX_SOFT_LIMIT_RECLAIM_LOOPS 2

KOVRA_BEGIN_DECLS

static struct mem_cgroup_tree_per_node *soft_limit_tree_node(int nid)
{
	return soft_limit_tree.rb_tree_per_node[nid];
}

static unsigned long soft_limit_excess(struct mem_cgroup *memcg)
{
	unsigned long nr_pages = page_counter_read(&memcg->memory);
	unsigned long soft_limit = READ_ONCE(memcg->soft_limit);

	return nr_pages > soft_limit ? nr_pages - soft_limit : 0;
}

static void __mem_cgroup_insert_exceeded(struct mem_cgroup_per_node *mz,
					 struct mem_cgroup_tree_per_node *mctz,
					 unsigned long new_usage_in_excess)
	__must_hold(mctz->lock)
{
	struct rb_node **p = &mctz->rb_root.rb_node;
	struct rb_node *parent = nullptr;

	if (mz->on_tree)
		return;

	mz->usage_in_excess = new_usage_in_excess;
	if (!mz->usage_in_excess)
		return;
	while (*p) {
		struct mem_cgroup_per_node *mz_node;

		parent = *p;
		mz_node = rb_entry(parent, struct mem_cgroup_per_node, tree_node);
		/* Equal excess goes right: the later record is found first. */
		if (mz->usage_in_excess < mz_node->usage_in_excess)
			p = &(*p)->rb_left;
		else
			p = &(*p)->rb_right;
	}
	rb_link_node(&mz->tree_node, parent, p);
	rb_insert_color(&mz->tree_node, &mctz->rb_root);
	mz->on_tree = true;
}

static void __mem_cgroup_remove_exceeded(struct mem_cgroup_per_node *mz,
					 struct mem_cgroup_tree_per_node *mctz)
	__must_hold(mctz->lock)
{
	if (!mz->on_tree)
		return;
	rb_erase(&mz->tree_node, &mctz->rb_root);
	mz->on_tree = false;
}

static void mem_cgroup_remove_exceeded(struct mem_cgroup_per_node *mz,
				       struct mem_cgroup_tree_per_node *mctz)
{
	unsigned long flags;

	spin_lock_irqsave(&mctz->lock, flags);
	__mem_cgroup_remove_exceeded(mz, mctz);
	spin_unlock_irqrestore(&mctz->lock, flags);
}

void mem_cgroup_update_tree(struct mem_cgroup *memcg, struct page *page)
{
	int nid = page_to_nid(page);
	struct mem_cgroup_tree_per_node *mctz = soft_limit_tree_node(nid);

	/* A group over its soft limit makes its ancestors' excess grow too:
	 * every level is refreshed. */
	for (; memcg; memcg = parent_mem_cgroup(memcg)) {
		struct mem_cgroup_per_node *mz = mem_cgroup_nodeinfo(memcg, nid);
		unsigned long excess = soft_limit_excess(memcg);

		if (excess || mz->on_tree) {
			unsigned long flags;

			spin_lock_irqsave(&mctz->lock, flags);
			__mem_cgroup_remove_exceeded(mz, mctz);
			__mem_cgroup_insert_exceeded(mz, mctz, excess);
			spin_unlock_irqrestore(&mctz->lock, flags);
		}
	}
}

void mem_cgroup_remove_from_trees(struct mem_cgroup *memcg)
{
	for (int nid = 0; nid < nr_node_ids; nid++) {
		struct mem_cgroup_tree_per_node *mctz = soft_limit_tree_node(nid);

		if (mctz && memcg->nodeinfo[nid])
			mem_cgroup_remove_exceeded(mem_cgroup_nodeinfo(memcg, nid), mctz);
	}
}

/* Takes the record off the tree; the caller puts it back. */
static struct mem_cgroup_per_node *
__mem_cgroup_largest_soft_limit_node(struct mem_cgroup_tree_per_node *mctz)
	__must_hold(mctz->lock)
{
	struct mem_cgroup_per_node *mz;
	struct rb_node *rightmost;

	for (;;) {
		rightmost = rb_last(&mctz->rb_root);
		if (!rightmost)
			return nullptr;
		mz = rb_entry(rightmost, struct mem_cgroup_per_node, tree_node);
		/* A group back under its limit, or on its way out, stays off
		 * the tree until the charge path puts it back. */
		__mem_cgroup_remove_exceeded(mz, mctz);
		if (soft_limit_excess(mz->memcg) && css_tryget_online(&mz->memcg->css))
			return mz;
	}
}

struct mem_cgroup_per_node *
mem_cgroup_largest_soft_limit_node(struct mem_cgroup_tree_per_node *mctz)
{
	struct mem_cgroup_per_node *mz;

	spin_lock_irq(&mctz->lock);
	mz = __mem_cgroup_largest_soft_limit_node(mctz);
	spin_unlock_irq(&mctz->lock);
	return mz;
}

/* Reclaims from the subtree of root_memcg on the node until a quarter of
 * its excess is back, or it is under its soft limit. */
static unsigned long mem_cgroup_soft_reclaim(struct mem_cgroup *root_memcg,
					     struct pglist_data *pgdat, gfp_t gfp_mask,
					     unsigned long *total_scanned)
{
	struct mem_cgroup *victim = nullptr;
	unsigned long total = 0;
	unsigned long excess;
	unsigned long nr_scanned;
	int loop = 0;
	struct mem_cgroup_reclaim_cookie reclaim = {};

	/* Priority 0 shares one walk among all soft reclaimers of the node. */
	reclaim.pgdat = pgdat;
	reclaim.priority = 0;

	excess = soft_limit_excess(root_memcg);

	for (;;) {
		victim = mem_cgroup_iter(root_memcg, victim, &reclaim);
		if (!victim) {
			loop++;
			if (loop >= 2) {
				/* Nothing reclaimable in the whole subtree. */
				if (!total)
					break;
				if (total >= (excess >> 2) || loop > MEM_CGROUP_MAX_RECLAIM_LOOPS)
					break;
			}
			continue;
		}
		nr_scanned = 0;
		total += mem_cgroup_shrink_node(victim, gfp_mask, false, pgdat, &nr_scanned);
		*total_scanned += nr_scanned;
		if (!soft_limit_excess(root_memcg))
			break;
	}
	mem_cgroup_iter_break(root_memcg, victim);
	return total;
}

unsigned long mem_cgroup_soft_limit_reclaim(struct pglist_data *pgdat, int order, gfp_t gfp_mask,
					    unsigned long *total_scanned)
{
	unsigned long nr_reclaimed = 0;
	struct mem_cgroup_per_node *mz, *next_mz = nullptr;
	unsigned long reclaimed;
	int loop = 0;
	struct mem_cgroup_tree_per_node *mctz;
	unsigned long excess;
	unsigned long nr_scanned;

	/* Only single pages: soft limits are too coarse to find contiguous
	 * ranges. */
	if (order > 0)
		return 0;

	mctz = soft_limit_tree_node(pgdat->node_id);
	/* Racy by choice: this reclaim is best effort. */
	if (!mctz || RB_EMPTY_ROOT(&mctz->rb_root))
		return 0;

	do {
		if (next_mz)
			mz = next_mz;
		else
			mz = mem_cgroup_largest_soft_limit_node(mctz);
		if (!mz)
			break;

		nr_scanned = 0;
		reclaimed = mem_cgroup_soft_reclaim(mz->memcg, pgdat, gfp_mask, &nr_scanned);
		nr_reclaimed += reclaimed;
		*total_scanned += nr_scanned;

		spin_lock_irq(&mctz->lock);
		/* The charge path may have put it back meanwhile. */
		__mem_cgroup_remove_exceeded(mz, mctz);

		next_mz = nullptr;
		/* Nothing came back from the largest: try the next largest,
		 * taken off the tree with a reference of its own. */
		if (!reclaimed)
			next_mz = __mem_cgroup_largest_soft_limit_node(mctz);

		excess = soft_limit_excess(mz->memcg);
		__mem_cgroup_insert_exceeded(mz, mctz, excess);
		spin_unlock_irq(&mctz->lock);
		css_put(&mz->memcg->css);
		loop++;

		if (!nr_reclaimed &&
		    (next_mz == nullptr || loop > MEM_CGROUP_MAX_SOFT_LIMIT_RECLAIM_LOOPS))
			break;
	} while (!nr_reclaimed);

	/* The next record was taken off the tree for a round that never
	 * came: put it back, or a group that charges nothing more would stay
	 * out of every later soft-limit reclaim however far over it is. */
	if (next_mz) {
		spin_lock_irq(&mctz->lock);
		__mem_cgroup_insert_exceeded(next_mz, mctz, soft_limit_excess(next_mz->memcg));
		spin_unlock_irq(&mctz->lock);
		css_put(&next_mz->memcg->css);
	}
	return nr_reclaimed;
}

/* ------------------------------------------------------- victim node */

static bool test_mem_cgroup_node_reclaimable(struct mem_cgroup *memcg, int nid)
{
	const unsigned int file = (1U << LRU_INACTIVE_FILE) | (1U << LRU_ACTIVE_FILE);
	const unsigned int anon = (1U << LRU_INACTIVE_ANON) | (1U << LRU_ACTIVE_ANON);

	if (mem_cgroup_node_nr_lru_pages(memcg, nid, file))
		return true;
	/* Anonymous pages count only while they can go somewhere. */
	if (!total_swap_pages)
		return false;
	return mem_cgroup_node_nr_lru_pages(memcg, nid, anon) != 0;
}

static void mem_cgroup_may_update_nodemask(struct mem_cgroup *memcg)
{
	int nid;

	if (!memcg->numainfo_events.read())
		return;
	/* One refresher at a time; the others use the mask as it is. */
	if (memcg->numainfo_updating.inc_return() > 1)
		return;

	memcg->scan_nodes = node_states[N_MEMORY];
	for_each_node_mask(nid, node_states[N_MEMORY]) {
		if (!test_mem_cgroup_node_reclaimable(memcg, nid))
			node_clear(nid, memcg->scan_nodes);
	}

	memcg->numainfo_events.set(0);
	memcg->numainfo_updating.set(0);
}

int mem_cgroup_select_victim_node(struct mem_cgroup *memcg)
{
	int node;

	mem_cgroup_may_update_nodemask(memcg);
	node = next_node_in(memcg->last_scanned_node, memcg->scan_nodes);
	/* No node had pages at the last refresh: start where we are. */
	if (unlikely(node == MAX_NUMNODES))
		node = numa_node_id();
	memcg->last_scanned_node = node;
	return node;
}

KOVRA_END_DECLS
