/*
 * Working-set detection.
 *
 * A file page that reclaim evicts leaves a shadow entry in its slot of the
 * page cache: the value of its LRU vector's clock after the eviction.  The
 * clock ticks with every eviction and every activation, so when the page
 * is read again the ticks since its eviction tell how many pages of the
 * vector's file lists were pushed out or promoted meanwhile.  Had the
 * active list been that much smaller, or the inactive list that much
 * larger, the page would have stayed: it belongs to the working set and
 * goes straight to the active list.
 *
 * Shadows cost the tree nodes that hold them.  Nodes that hold nothing but
 * shadows sit on a list that a shrinker trims back to one node per sixteen
 * file pages.
 */
#include <kovra/swap.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/fs.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>
#include <kovra/list_lru.h>
#include <kovra/shrinker.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/irqflags.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include "vmscan.h"
#include "workingset_math.h"

KOVRA_BEGIN_DECLS

/* Low clock bits the shadows drop: set once at start-up, so that a
 * distance as large as all of memory fits in the timestamp. */
static unsigned int bucket_order __read_mostly;

void *workingset_eviction(struct address_space *mapping, struct page *page)
{
	struct mem_cgroup *memcg = page->mem_cgroup;
	struct pglist_data *pgdat = page_pgdat(page);
	struct lruvec *lruvec;
	unsigned long eviction;

	lruvec = mem_cgroup_lruvec(pgdat, memcg);
	/* The value after this eviction's own tick: a page read straight
	 * back has distance 0. */
	eviction = (unsigned long)lruvec->inactive_age.inc_return();
	return (void *)pack_shadow(mem_cgroup_id(memcg), pgdat->node_id, eviction, bucket_order);
}

bool workingset_refault(void *shadow)
{
	struct shadow_fields f = unpack_shadow((unsigned long)shadow, bucket_order);
	unsigned long refault, active_file;
	struct mem_cgroup *memcg;
	struct pglist_data *pgdat;
	struct lruvec *lruvec;

	rcu_read_lock();
	/* The group is gone: its clock went with it, so the distance means
	 * nothing, and no statistic of a live vector should count it. */
	memcg = mem_cgroup_from_id(f.memcgid);
	if (!mem_cgroup_disabled() && !memcg) {
		rcu_read_unlock();
		return false;
	}
	pgdat = NODE_DATA(f.nid);
	lruvec = mem_cgroup_lruvec(pgdat, memcg);
	refault = (unsigned long)lruvec->inactive_age.read();
	active_file = lruvec_lru_size(lruvec, LRU_ACTIVE_FILE);
	rcu_read_unlock();

	inc_node_state(pgdat, WORKINGSET_REFAULT);
	if (refault_distance(refault, f.eviction) <= active_file) {
		inc_node_state(pgdat, WORKINGSET_ACTIVATE);
		return true;
	}
	return false;
}

void workingset_activation(struct page *page)
{
	struct mem_cgroup *memcg;
	struct lruvec *lruvec;

	rcu_read_lock();
	memcg = READ_ONCE(page->mem_cgroup);
	/* Pages outside every group (a special mapping's, say) have no clock
	 * to advance while the controller runs. */
	if (mem_cgroup_disabled() || memcg) {
		lruvec = mem_cgroup_lruvec(page_pgdat(page), memcg);
		lruvec->inactive_age.inc();
	}
	rcu_read_unlock();
}

/* ------------------------------------------------------ shadow nodes */

struct list_lru workingset_shadow_nodes;

/* The list's node locks nest inside the interrupt-safe tree_lock of every
 * mapping: a class of their own keeps them apart from other lists. */
static char shadow_nodes_key;

static unsigned int shadow_node_pages(const struct radix_tree_node *node)
{
	return node->count & (NODE_SHADOW_UNIT - 1);
}

static unsigned int shadow_node_shadows(const struct radix_tree_node *node)
{
	return node->count / NODE_SHADOW_UNIT;
}

static unsigned long count_shadow_nodes(struct shrinker *shrinker, struct shrink_control *sc)
{
	unsigned long nodes, pages;

	local_irq_disable();
	nodes = list_lru_count_one(&workingset_shadow_nodes, sc->nid, sc->memcg);
	local_irq_enable();

	if (sc->memcg) {
		pages = mem_cgroup_node_nr_lru_pages(sc->memcg, sc->nid,
						     (1U << LRU_ACTIVE_FILE) |
						     (1U << LRU_INACTIVE_FILE));
	} else {
		struct pglist_data *pgdat = NODE_DATA(sc->nid);

		pages = node_page_state(pgdat, NR_ACTIVE_FILE) +
			node_page_state(pgdat, NR_INACTIVE_FILE);
	}
	return shadow_nodes_freeable(nodes, pages);
}

/* Entered and left with the list lock held and interrupts disabled; drops
 * both around the work: not checked. */
static enum lru_status shadow_lru_isolate(struct list_head *item, struct list_lru_one *lru,
					  spinlock_t *lru_lock, void *arg)
	__no_thread_safety_analysis
{
	struct radix_tree_node *node = container_of(item, struct radix_tree_node, private_list);
	struct address_space *mapping = (struct address_space *)node->private_data;
	enum lru_status ret;

	/* The usual order is tree_lock, then the list lock: going the other
	 * way must not wait. */
	if (!spin_trylock(&mapping->tree_lock)) {
		spin_unlock(lru_lock);
		ret = LRU_RETRY;
		goto out;
	}

	list_lru_isolate(lru, item);
	spin_unlock(lru_lock);

	/* The page cache keeps only shadow-only nodes on the list, and
	 * changes them under tree_lock, which is held. */
	BUG_ON(!shadow_node_shadows(node));
	BUG_ON(shadow_node_pages(node));

	for (unsigned int i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		if (!node->slots[i])
			continue;
		BUG_ON(!radix_tree_exceptional_entry(node->slots[i]));
		node->slots[i] = nullptr;
		BUG_ON(node->count < NODE_SHADOW_UNIT);
		node->count -= NODE_SHADOW_UNIT;
		BUG_ON(!mapping->nrexceptional);
		mapping->nrexceptional--;
	}
	BUG_ON(shadow_node_shadows(node));

	inc_node_state(page_pgdat(virt_to_page(node)), WORKINGSET_NODERECLAIM);
	if (!__radix_tree_delete_node(&mapping->page_tree, node))
		BUG();

	spin_unlock(&mapping->tree_lock);
	ret = LRU_REMOVED_RETRY;
out:
	local_irq_enable();
	cond_resched();
	local_irq_disable();
	spin_lock(lru_lock);
	return ret;
}

static unsigned long scan_shadow_nodes(struct shrinker *shrinker, struct shrink_control *sc)
{
	unsigned long ret;

	local_irq_disable();
	ret = list_lru_walk_one(&workingset_shadow_nodes, sc->nid, sc->memcg,
				shadow_lru_isolate, nullptr, &sc->nr_to_scan);
	local_irq_enable();
	return ret;
}

struct shrinker workingset_shadow_shrinker = {
	.count_objects = count_shadow_nodes,
	.scan_objects = scan_shadow_nodes,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE,
	.list = {},
	.nr_deferred = nullptr,
};

static int __init workingset_init(void)
{
	unsigned int timestamp_bits = SHADOW_TIMESTAMP_BITS;
	unsigned int max_order = workingset_max_order(totalram_pages);
	int ret;

	bucket_order = workingset_bucket_order(max_order);
	pr_info("workingset: timestamp_bits=%d max_order=%d bucket_order=%u\n",
		timestamp_bits, max_order, bucket_order);

	ret = __list_lru_init(&workingset_shadow_nodes, false, &shadow_nodes_key);
	if (ret)
		return ret;
	ret = register_shrinker(&workingset_shadow_shrinker);
	if (ret)
		list_lru_destroy(&workingset_shadow_nodes);
	return ret;
}
device_initcall(workingset_init);

KOVRA_END_DECLS
