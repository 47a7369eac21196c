/*
 * Self-tests of working-set detection: a file page evicted as reclaim
 * evicts it leaves a shadow in its slot, and reading it back decides by
 * the ticks of its clock since then whether it goes straight to the
 * active list.
 */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/radix-tree.h>
#include <kovra/list_lru.h>
#include <kovra/nodemask.h>
#include <kovra/shrinker.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include "../../mm/workingset_math.h"
#include "pagecache_fixture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* Two cached pages, so that index 1 lives in a tree node: the root word
 * never keeps a shadow. */
static bool ws_fill(struct kpc *t)
{
	for (unsigned long i = 0; i < 2; i++) {
		struct page *page = alloc_page(GFP_KERNEL);

		if (!page)
			return false;
		if (add_to_page_cache_lru(page, t->mapping, i, GFP_KERNEL)) {
			put_page(page);
			return false;
		}
		unlock_page(page);
		put_page(page);
	}
	return true;
}

/* Evicts the page at index 1 the way reclaim's __remove_mapping does:
 * the shadow, or null when there was no page. */
static void *ws_evict(struct kpc *t)
{
	struct page *page = find_lock_page(t->mapping, 1);
	void *shadow;

	if (!page)
		return nullptr;
	spin_lock_irq(&t->mapping->tree_lock);
	shadow = workingset_eviction(t->mapping, page);
	__delete_from_page_cache(page, shadow);
	spin_unlock_irq(&t->mapping->tree_lock);
	unlock_page(page);
	/* The cache's reference, then the lookup's. */
	put_page(page);
	put_page(page);
	return shadow;
}

struct ws_stats {
	unsigned long refault, activate;
};

static struct ws_stats ws_read(struct pglist_data *pgdat)
{
	return { node_page_state_snapshot(pgdat, WORKINGSET_REFAULT),
		 node_page_state_snapshot(pgdat, WORKINGSET_ACTIVATE) };
}

KST_IN_TASK(workingset_refault_activates_within_the_active_list)
{
	const struct {
		const char *what;
		bool far;	/* the clock moved by more than memory holds */
		bool active;
	} cases[] = {
		/* The shadow holds the clock after the eviction's own tick:
		 * distance 0, active even with an empty active list. */
		{ "read straight back", false, true },
		{ "read back after all of memory went by", true, false },
	};

	for (const auto &c : cases) {
		struct kpc t;

		if (!KT_EXPECT(kpc_open(&t)))
			return;
		if (!KT_EXPECT(ws_fill(&t))) {
			kpc_close(&t);
			continue;
		}
		struct page *probe = find_get_page(t.mapping, 1);
		if (!KT_EXPECT(probe)) {
			kpc_close(&t);
			continue;
		}
		struct pglist_data *pgdat = page_pgdat(probe);
		struct lruvec *lruvec = mem_cgroup_lruvec(pgdat, probe->mem_cgroup);
		put_page(probe);

		void *shadow = ws_evict(&t);
		KT_EXPECT(shadow && radix_tree_exceptional_entry(shadow));
		KT_EXPECT_EQ(mapping_nrexceptional(t.mapping), 1UL);
		if (c.far)
			lruvec->inactive_age.add((long)totalram_pages + 1);

		struct ws_stats before = ws_read(pgdat);
		struct page *page = alloc_page(GFP_KERNEL);
		if (!KT_EXPECT(page)) {
			kpc_close(&t);
			continue;
		}
		if (KT_EXPECT_EQ(add_to_page_cache_lru(page, t.mapping, 1, GFP_KERNEL), 0)) {
			struct ws_stats after = ws_read(pgdat);

			if (!KT_EXPECT(PageActive(page) == c.active))
				pr_info("workingset test: %s\n", c.what);
			KT_EXPECT_EQ(after.refault - before.refault, 1UL);
			KT_EXPECT_EQ(after.activate - before.activate, c.active ? 1UL : 0UL);
			/* The page took the shadow's place. */
			KT_EXPECT_EQ(mapping_nrexceptional(t.mapping), 0UL);
			unlock_page(page);
		}
		put_page(page);
		kpc_close(&t);
	}
}

static unsigned long ws_listed(void)
{
	unsigned long total = 0;

	for (int n = 0; n < nr_node_ids; n++)
		if (node_state(n, N_ONLINE))
			total += list_lru_count_node(&workingset_shadow_nodes, n);
	return total;
}

KST_IN_TASK(workingset_shadow_only_node_is_listed_and_trimmed)
{
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	if (!KT_EXPECT(ws_fill(&t))) {
		kpc_close(&t);
		return;
	}
	/* Index 0 is evicted first, then 1, so that the same helper serves:
	 * a shadow beside a page keeps the node off the list. */
	unsigned long listed = ws_listed();
	struct page *page0 = find_lock_page(t.mapping, 0);
	if (!KT_EXPECT(page0)) {
		kpc_close(&t);
		return;
	}
	struct radix_tree_node *node = nullptr;
	void **slot;
	spin_lock_irq(&t.mapping->tree_lock);
	__radix_tree_lookup(&t.mapping->page_tree, 0, &node, &slot);
	void *shadow = workingset_eviction(t.mapping, page0);
	__delete_from_page_cache(page0, shadow);
	spin_unlock_irq(&t.mapping->tree_lock);
	unlock_page(page0);
	put_page(page0);
	put_page(page0);
	KT_EXPECT_EQ(ws_listed(), listed);

	/* Only shadows left: the node joins the shrinker's list. */
	KT_EXPECT(ws_evict(&t));
	KT_EXPECT_EQ(ws_listed(), listed + 1);
	KT_EXPECT_EQ(mapping_nrexceptional(t.mapping), 2UL);

	/* The shrinker's scan empties and frees the node, whatever the file
	 * cache's size. */
	if (KT_EXPECT(node)) {
		int nid = page_to_nid(virt_to_page(node));
		struct pglist_data *pgdat = NODE_DATA(nid);
		unsigned long freed = node_page_state_snapshot(pgdat, WORKINGSET_NODERECLAIM);
		struct shrink_control sc = {};

		sc.gfp_mask = GFP_KERNEL;
		sc.nid = nid;
		sc.nr_to_scan = ~0UL >> 1;
		KT_EXPECT(workingset_shadow_shrinker.scan_objects(&workingset_shadow_shrinker, &sc) >= 1);
		KT_EXPECT(node_page_state_snapshot(pgdat, WORKINGSET_NODERECLAIM) > freed);
		KT_EXPECT_EQ(mapping_nrexceptional(t.mapping), 0UL);
		KT_EXPECT(!find_get_entry(t.mapping, 0));
		KT_EXPECT(!find_get_entry(t.mapping, 1));
	}
	kpc_close(&t);
}

/* A shadow whose group is gone: its clock went with it, so the refault
 * proves nothing and no count moves. */
KSELFTEST(workingset_refault_of_a_removed_group_counts_nothing)
{
	if (mem_cgroup_disabled()) {
		KT_SKIP("the memory controller is disabled: shadows name no group");
		return;
	}
	struct pglist_data *pgdat = NODE_DATA(numa_node_id());
	/* Ids run from 1 to 65534: the largest never names a group. */
	unsigned long shadow = pack_shadow(0xffff, pgdat->node_id, 0, 0);
	struct ws_stats before = ws_read(pgdat);

	KT_EXPECT(!workingset_refault((void *)shadow));
	struct ws_stats after = ws_read(pgdat);
	KT_EXPECT_EQ(after.refault, before.refault);
	KT_EXPECT_EQ(after.activate, before.activate);
}

KOVRA_END_DECLS
