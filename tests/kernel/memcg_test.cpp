/*
 * Self-tests of memory-group charging on a group made by the test and
 * never seen by user space: a charge at the limit drains another CPU's
 * stock and retries; dying tasks and requests that must not fail go over
 * the limit; a charge that may not reclaim fails without a max event; a
 * page bound with its LRU lists in mind moves to its group's lists; the
 * page-binding lock is taken only while a charge move runs; a legacy kmem
 * limit refuses a kernel page and gives its memory charge back; the
 * soft-limit tree keeps the groups in the order of their excess.  A page
 * of the root group's address spaces is bound to the root and freed
 * unbound, though the root takes no charge.
 */
#include <kovra/kernel.h>
#include <kovra/cgroup.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/signal.h>
#include <kovra/swap.h>
#include <kovra/workqueue.h>
#include "../../mm/memcontrol-internal.h"
#include "../../mm/slab.h"

KOVRA_BEGIN_DECLS

/* A group below the root, outside every hierarchy's directory tree: its
 * state counts no references. */
static struct mem_cgroup *kt_memcg_new(void)
{
	struct cgroup_subsys_state *css;

	if (!root_mem_cgroup)
		return nullptr;
	css = memory_cgrp_subsys.css_alloc(&root_mem_cgroup->css);
	if (IS_ERR(css))
		return nullptr;
	css->flags |= CSS_NO_REF;
	css->parent = &root_mem_cgroup->css;
	css->cgroup = root_mem_cgroup->css.cgroup;
	INIT_LIST_HEAD(&css->children);
	INIT_LIST_HEAD(&css->sibling);
	memory_cgrp_subsys.css_online(css);
	return mem_cgroup_from_css(css);
}

static void kt_noop_work(struct work_struct *) {}

/* Runs after everything queued on each online CPU's system workqueue so
 * far, drains included. */
static void kt_flush_cpus(void)
{
	struct work_struct w;
	int cpu;

	INIT_WORK(&w, kt_noop_work);
	for_each_online_cpu(cpu) {
		schedule_work_on(cpu, &w);
		flush_work(&w);
	}
}

/* Gives the stocked pages back and frees the group; false when charges
 * are left over. */
static bool kt_memcg_free(struct mem_cgroup *memcg)
{
	bool empty = false;

	for (int i = 0; i < 10 && !empty; i++) {
		drain_all_stock(memcg);
		kt_flush_cpus();
		empty = page_counter_read(&memcg->memory) == 0;
	}
	memory_cgrp_subsys.css_offline(&memcg->css);
	memory_cgrp_subsys.css_free(&memcg->css);
	return empty;
}

/* Keeps the test on one CPU, so that "this CPU's stock" means one. */
struct kt_pin {
	cpumask_t saved;
	int cpu;
};

static void kt_pin(struct kt_pin *p)
{
	p->saved = current->cpus_allowed;
	p->cpu = raw_smp_processor_id();
	set_cpus_allowed_ptr(current, cpumask_of((unsigned int)p->cpu));
}

static void kt_unpin(struct kt_pin *p)
{
	set_cpus_allowed_ptr(current, &p->saved);
}

static struct mem_cgroup *kt_remote_memcg;
static int kt_remote_ret;

static void kt_remote_charge(struct work_struct *)
{
	kt_remote_ret = try_charge(kt_remote_memcg, GFP_KERNEL, 1);
}

KSELFTEST(memcg_charge_at_limit_drains_another_cpus_stock_and_retries)
{
	struct mem_cgroup *memcg;
	struct work_struct w;
	struct kt_pin pin;
	unsigned long max_events;
	int other = -1, cpu, ret;

	kt_pin(&pin);
	for_each_online_cpu(cpu)
		if (cpu != pin.cpu) {
			other = cpu;
			break;
		}
	if (other < 0) {
		kt_unpin(&pin);
		KT_SKIP("with one CPU");
		return;
	}
	memcg = kt_memcg_new();
	if (!KT_EXPECT(memcg)) {
		kt_unpin(&pin);
		return;
	}

	/* One page charged on the other CPU: it charges a batch of 32 and
	 * keeps 31 in its stock. */
	kt_remote_memcg = memcg;
	INIT_WORK(&w, kt_remote_charge);
	schedule_work_on(other, &w);
	flush_work(&w);
	KT_EXPECT_EQ(kt_remote_ret, 0);
	KT_EXPECT_EQ(page_counter_read(&memcg->memory), 32);
	memcg->memory.limit = 32;

	/* Here nothing is stocked and the counter is full: reclaim finds
	 * nothing, the other stock is drained without waiting and the charge
	 * tries again.  Whether it wins depends on when the drain runs. */
	max_events = mem_cgroup_read_events(memcg, MEMCG_MAX);
	ret = try_charge(memcg, GFP_KERNEL | __GFP_NORETRY, 1);
	KT_EXPECT(ret == 0 || ret == -ENOMEM);
	KT_EXPECT(mem_cgroup_read_events(memcg, MEMCG_MAX) > max_events);
	kt_flush_cpus();
	if (ret)
		KT_EXPECT_EQ(try_charge(memcg, GFP_KERNEL | __GFP_NORETRY, 1), 0);
	/* The 31 stocked pages went back: one page per successful charge is
	 * left. */
	KT_EXPECT_EQ(page_counter_read(&memcg->memory), 2);

	cancel_charge(memcg, 2);
	memcg->memory.limit = PAGE_COUNTER_UNLIMITED;
	KT_EXPECT(kt_memcg_free(memcg));
	kt_unpin(&pin);
}

struct kt_charge_case {
	const char *what;
	gfp_t gfp;
	bool sigkill;
	int ret;
	unsigned long count;	/* after the charge of 8 pages at a limit of 4 */
	bool max_event;
};

KSELFTEST(memcg_charge_over_the_limit_by_context)
{
	static const struct kt_charge_case cases[] = {
		{ "no direct reclaim", GFP_NOWAIT, false, -ENOMEM, 0, false },
		{ "no direct reclaim, must not fail", GFP_NOWAIT | __GFP_NOFAIL, false, 0, 8, false },
		{ "SIGKILL pending", GFP_KERNEL, true, 0, 8, false },
		{ "no retry", GFP_KERNEL | __GFP_NORETRY, false, -ENOMEM, 0, true },
	};
	struct kt_pin pin;

	kt_pin(&pin);
	for (const struct kt_charge_case &c : cases) {
		struct mem_cgroup *memcg = kt_memcg_new();
		unsigned long failcnt;
		int ret;

		if (!KT_EXPECT(memcg))
			break;
		memcg->memory.limit = 4;
		if (c.sigkill) {
			sigaddset(&current->pending.signal, SIGKILL);
			set_tsk_thread_flag(current, TIF_SIGPENDING);
		}
		ret = try_charge(memcg, c.gfp, 8);
		if (c.sigkill) {
			sigemptyset(&current->pending.signal);
			clear_tsk_thread_flag(current, TIF_SIGPENDING);
		}
		failcnt = memcg->memory.failcnt;
		kselftest_checkf(__kst_ctx, ret == c.ret, __FILE__, __LINE__, "%s: ret %d", c.what,
				 ret);
		kselftest_checkf(__kst_ctx, page_counter_read(&memcg->memory) == c.count, __FILE__,
				 __LINE__, "%s: count %lu", c.what,
				 page_counter_read(&memcg->memory));
		kselftest_checkf(__kst_ctx,
				 (mem_cgroup_read_events(memcg, MEMCG_MAX) > 0) == c.max_event,
				 __FILE__, __LINE__, "%s: max events %lu", c.what,
				 mem_cgroup_read_events(memcg, MEMCG_MAX));
		kselftest_checkf(__kst_ctx, failcnt > 0, __FILE__, __LINE__,
				 "%s: the refusal is not counted", c.what);
		if (!ret)
			cancel_charge(memcg, 8);
		memcg->memory.limit = PAGE_COUNTER_UNLIMITED;
		KT_EXPECT(kt_memcg_free(memcg));
	}
	kt_unpin(&pin);
}

KSELFTEST(memcg_commit_with_lru_care_moves_the_page_to_its_groups_lists)
{
	struct mem_cgroup *memcg;
	struct page *page;
	struct kt_pin pin;

	kt_pin(&pin);
	memcg = kt_memcg_new();
	page = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (!KT_EXPECT(memcg && page)) {
		if (page)
			__free_pages(page, 0);
		if (memcg)
			kt_memcg_free(memcg);
		kt_unpin(&pin);
		return;
	}

	/* Not charged yet: it lands on the root group's lists. */
	lru_cache_add(page);
	lru_add_drain();
	KT_EXPECT(PageLRU(page));
	KT_EXPECT_EQ(mem_cgroup_nr_lru_pages(memcg, 0x1f), 0);

	KT_EXPECT_EQ(try_charge(memcg, GFP_KERNEL, 1), 0);
	mem_cgroup_commit_charge(page, memcg, true, false);
	KT_EXPECT(page->mem_cgroup == memcg);
	KT_EXPECT(PageLRU(page));
	KT_EXPECT_EQ(mem_cgroup_nr_lru_pages(memcg, 1U << LRU_INACTIVE_FILE), 1);
	KT_EXPECT_EQ(mem_cgroup_read_stat(memcg, MEM_CGROUP_STAT_CACHE), 1);
	KT_EXPECT_EQ(mem_cgroup_read_events(memcg, MEM_CGROUP_EVENTS_PGPGIN), 1);

	/* Freeing takes it off the group's list and returns the charge. */
	put_page(page);
	KT_EXPECT_EQ(mem_cgroup_nr_lru_pages(memcg, 0x1f), 0);
	KT_EXPECT_EQ(mem_cgroup_read_stat(memcg, MEM_CGROUP_STAT_CACHE), 0);
	KT_EXPECT_EQ(mem_cgroup_read_events(memcg, MEM_CGROUP_EVENTS_PGPGOUT), 1);
	KT_EXPECT(kt_memcg_free(memcg));
	kt_unpin(&pin);
}

KSELFTEST(memcg_page_binding_lock_only_while_a_move_runs)
{
	struct mem_cgroup *memcg = kt_memcg_new();
	struct page *page = alloc_page(GFP_KERNEL);

	if (!KT_EXPECT(memcg && page)) {
		if (page)
			__free_pages(page, 0);
		if (memcg)
			kt_memcg_free(memcg);
		return;
	}
	page->mem_cgroup = memcg;

	lock_page_memcg(page);
	KT_EXPECT(memcg->move_lock_task == nullptr);
	unlock_page_memcg(page);

	memcg->moving_account.inc();
	lock_page_memcg(page);
	KT_EXPECT(memcg->move_lock_task == current);
	unlock_page_memcg(page);
	KT_EXPECT(memcg->move_lock_task == nullptr);
	memcg->moving_account.dec();

	page->mem_cgroup = nullptr;
	__free_pages(page, 0);
	KT_EXPECT(kt_memcg_free(memcg));
}

/* The charge of the test's groups without what sits in a CPU's stock. */
static unsigned long kt_memcg_unstocked(struct mem_cgroup *memcg)
{
	drain_all_stock(memcg);
	kt_flush_cpus();
	return page_counter_read(&memcg->memory);
}

KSELFTEST(memcg_kmem_limit_refuses_a_page_and_returns_its_memory_charge)
{
	/* Only the legacy hierarchy has a kmem counter; on the unified one
	 * kernel pages count against memory alone. */
	const bool legacy = !memcg_on_dfl();
	struct mem_cgroup *memcg = kt_memcg_new();
	struct page *page = alloc_pages(GFP_KERNEL, 1);
	int ret;

	if (!KT_EXPECT(memcg && page)) {
		if (page)
			__free_pages(page, 1);
		if (memcg)
			kt_memcg_free(memcg);
		return;
	}
	KT_EXPECT_EQ(page_counter_limit(&memcg->kmem, 1), 0);

	/* Two pages against a kmem limit of one. */
	ret = memcg_kmem_charge_memcg(page, GFP_KERNEL, 1, memcg);
	KT_EXPECT_EQ(ret, legacy ? -ENOMEM : 0);
	KT_EXPECT_EQ(page_counter_read(&memcg->kmem), 0);
	KT_EXPECT_EQ(memcg->kmem.failcnt, legacy ? 1 : 0);
	KT_EXPECT(page->mem_cgroup == (legacy ? nullptr : memcg));
	KT_EXPECT_EQ(kt_memcg_unstocked(memcg), legacy ? 0 : 2);
	if (!ret)
		memcg_kmem_uncharge(page, 1);

	/* Within the limit: both counters hold the pages until the uncharge. */
	KT_EXPECT_EQ(page_counter_limit(&memcg->kmem, 2), 0);
	KT_EXPECT_EQ(memcg_kmem_charge_memcg(page, GFP_KERNEL, 1, memcg), 0);
	KT_EXPECT(page->mem_cgroup == memcg);
	KT_EXPECT_EQ(page_counter_read(&memcg->kmem), legacy ? 2 : 0);
	KT_EXPECT_EQ(kt_memcg_unstocked(memcg), 2);
	memcg_kmem_uncharge(page, 1);
	KT_EXPECT(page->mem_cgroup == nullptr);
	KT_EXPECT_EQ(page_counter_read(&memcg->kmem), 0);
	KT_EXPECT_EQ(page_counter_read(&memcg->memory), 0);

	__free_pages(page, 1);
	KT_EXPECT_EQ(page_counter_limit(&memcg->kmem, PAGE_COUNTER_UNLIMITED), 0);
	KT_EXPECT(kt_memcg_free(memcg));
}

/* Sets the group's usage to usage pages (over soft_limit pages of soft
 * limit) and refreshes its place on the tree, as a page event would. */
static void kt_soft_usage(struct mem_cgroup *memcg, unsigned long usage, struct page *page)
{
	unsigned long now = page_counter_read(&memcg->memory);

	if (usage > now)
		page_counter_charge(&memcg->memory, usage - now);
	else if (usage < now)
		page_counter_uncharge(&memcg->memory, now - usage);
	mem_cgroup_update_tree(memcg, page);
}

/* Takes every record off the node's tree, largest excess first, and
 * puts them back: the positions of a and b in that order (1 for the
 * first, 0 when not found). */
static void kt_soft_order(int nid, struct mem_cgroup *a, struct mem_cgroup *b, struct page *page,
			  int *pos_a, int *pos_b)
{
	struct mem_cgroup_tree_per_node *mctz = soft_limit_tree.rb_tree_per_node[nid];
	struct mem_cgroup_per_node *taken[16];
	struct mem_cgroup_per_node *mz;
	int n = 0;

	*pos_a = *pos_b = 0;
	while (n < 16 && (mz = mem_cgroup_largest_soft_limit_node(mctz))) {
		taken[n++] = mz;
		if (mz->memcg == a)
			*pos_a = n;
		else if (mz->memcg == b)
			*pos_b = n;
	}
	while (n--) {
		mem_cgroup_update_tree(taken[n]->memcg, page);
		css_put(&taken[n]->memcg->css);
	}
}

struct kt_soft_step {
	const char *what;
	unsigned long usage_a, usage_b;	/* pages; soft limits are 10 and 100 */
	int pos_a, pos_b;
};

KSELFTEST(memcg_soft_limit_tree_follows_the_excess)
{
	/* In order: each step refreshes a then b, so that b is the later
	 * record of two with equal excess. */
	static const struct kt_soft_step steps[] = {
		{ "a 40 over, b 20 over", 50, 120, 1, 2 },
		{ "a falls to 5 over", 15, 120, 2, 1 },
		{ "equal excess: the later first", 30, 120, 2, 1 },
		{ "b back under its soft limit", 30, 100, 1, 0 },
		{ "both under", 10, 50, 0, 0 },
	};
	struct mem_cgroup *a = kt_memcg_new(), *b = kt_memcg_new();
	struct page *page = alloc_page(GFP_KERNEL);
	int nid, pos_a, pos_b;

	if (!KT_EXPECT(a && b && page)) {
		if (page)
			__free_pages(page, 0);
		if (a)
			kt_memcg_free(a);
		if (b)
			kt_memcg_free(b);
		return;
	}
	nid = page_to_nid(page);
	a->soft_limit = 10;
	b->soft_limit = 100;
	for (const struct kt_soft_step &s : steps) {
		kt_soft_usage(a, s.usage_a, page);
		kt_soft_usage(b, s.usage_b, page);
		kt_soft_order(nid, a, b, page, &pos_a, &pos_b);
		kselftest_checkf(__kst_ctx, pos_a == s.pos_a && pos_b == s.pos_b, __FILE__, __LINE__,
				 "%s: a at %d, b at %d", s.what, pos_a, pos_b);
		kselftest_checkf(__kst_ctx,
				 mem_cgroup_nodeinfo(a, nid)->on_tree == (s.pos_a != 0) &&
				 mem_cgroup_nodeinfo(b, nid)->on_tree == (s.pos_b != 0),
				 __FILE__, __LINE__, "%s: not put back as it was", s.what);
	}

	/* A group that went under its soft limit without a page event since
	 * is passed over, and stays off the tree. */
	kt_soft_usage(a, 50, page);
	kt_soft_usage(b, 120, page);
	page_counter_uncharge(&a->memory, 45);
	kt_soft_order(nid, a, b, page, &pos_a, &pos_b);
	KT_EXPECT(pos_a == 0 && pos_b == 1);
	KT_EXPECT(!mem_cgroup_nodeinfo(a, nid)->on_tree);

	kt_soft_usage(a, 0, page);
	kt_soft_usage(b, 0, page);
	KT_EXPECT(!mem_cgroup_nodeinfo(b, nid)->on_tree);
	__free_pages(page, 0);
	KT_EXPECT(kt_memcg_free(a));
	KT_EXPECT(kt_memcg_free(b));
}

KSELFTEST(memcg_soft_limit_reclaim_puts_fruitless_groups_back)
{
	struct mem_cgroup *a = kt_memcg_new(), *b = kt_memcg_new();
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long scanned = 0;
	int nid;

	if (!KT_EXPECT(a && b && page)) {
		if (page)
			__free_pages(page, 0);
		if (a)
			kt_memcg_free(a);
		if (b)
			kt_memcg_free(b);
		return;
	}
	nid = page_to_nid(page);
	a->soft_limit = 10;
	b->soft_limit = 100;
	kt_soft_usage(a, 50, page);
	kt_soft_usage(b, 120, page);

	/* Only single pages are reclaimed this way: the tree is untouched. */
	KT_EXPECT_EQ(mem_cgroup_soft_limit_reclaim(NODE_DATA(nid), 1, GFP_KERNEL, &scanned), 0);
	KT_EXPECT(mem_cgroup_nodeinfo(a, nid)->on_tree && mem_cgroup_nodeinfo(b, nid)->on_tree);

	/* Neither has a page on its lists: every round is fruitless and the
	 * reclaim gives up, with both offenders still on the tree for the
	 * next one, although neither charged anything meanwhile. */
	KT_EXPECT_EQ(mem_cgroup_soft_limit_reclaim(NODE_DATA(nid), 0, GFP_KERNEL, &scanned), 0);
	KT_EXPECT(mem_cgroup_nodeinfo(a, nid)->on_tree);
	KT_EXPECT(mem_cgroup_nodeinfo(b, nid)->on_tree);
	KT_EXPECT_EQ(mem_cgroup_nodeinfo(a, nid)->usage_in_excess, 40);
	KT_EXPECT_EQ(mem_cgroup_nodeinfo(b, nid)->usage_in_excess, 20);

	kt_soft_usage(a, 0, page);
	kt_soft_usage(b, 0, page);
	__free_pages(page, 0);
	KT_EXPECT(kt_memcg_free(a));
	KT_EXPECT(kt_memcg_free(b));
}

KSELFTEST(memcg_victim_node_follows_the_groups_pages)
{
	struct mem_cgroup *memcg = kt_memcg_new();
	struct page *page;
	int nid;

	if (!KT_EXPECT(memcg))
		return;
	/* A fresh group has no pages: with the mask refreshed it is empty,
	 * and reclaim starts on the local node; without pages anywhere the
	 * choice stays valid call after call. */
	memcg->numainfo_events.inc();
	for (int i = 0; i < 3; i++) {
		nid = mem_cgroup_select_victim_node(memcg);
		KT_EXPECT(nid >= 0 && nid < MAX_NUMNODES && node_state(nid, N_MEMORY));
		KT_EXPECT_EQ(memcg->last_scanned_node, nid);
	}
	KT_EXPECT(nodes_empty(memcg->scan_nodes));
	KT_EXPECT_EQ(memcg->numainfo_events.read(), 0);

	/* A file page on the group's lists: its node is the one chosen, and
	 * stays so while it is the only one with pages. */
	page = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (KT_EXPECT(page)) {
		lru_cache_add(page);
		lru_add_drain();
		KT_EXPECT_EQ(try_charge(memcg, GFP_KERNEL, 1), 0);
		mem_cgroup_commit_charge(page, memcg, true, false);
		memcg->numainfo_events.inc();
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(mem_cgroup_select_victim_node(memcg), page_to_nid(page));
		KT_EXPECT(node_isset(page_to_nid(page), memcg->scan_nodes));
		KT_EXPECT_EQ(nodes_weight(memcg->scan_nodes), 1);
		put_page(page);
	}
	KT_EXPECT(kt_memcg_free(memcg));
}

/* The root takes no charge and no reference, but its pages are bound to
 * it all the same: its statistics and lists count them. */
KSELFTEST(memcg_root_group_page_is_bound_without_a_charge)
{
	struct mm_struct *mm = mm_alloc();
	struct mm_struct *const mms[] = { nullptr, mm };

	if (!KT_EXPECT(mm))
		return;
	/* A fresh address space belongs to its maker, a task of the root. */
	KT_EXPECT(!mm->owner || mem_cgroup_from_task(mm->owner) == root_mem_cgroup);
	for (struct mm_struct *m : mms) {
		struct page *page = alloc_page(GFP_HIGHUSER_MOVABLE);
		struct mem_cgroup *memcg = nullptr;

		if (!KT_EXPECT(page))
			break;
		KT_EXPECT_EQ(mem_cgroup_try_charge(page, m, GFP_KERNEL, &memcg, false), 0);
		KT_EXPECT(memcg == root_mem_cgroup);
		mem_cgroup_commit_charge(page, memcg, false, false);
		KT_EXPECT(page->mem_cgroup == root_mem_cgroup);
		mem_cgroup_uncharge(page);
		KT_EXPECT(page->mem_cgroup == nullptr);
		__free_pages(page, 0);
	}
	mmput(mm);
}

KOVRA_END_DECLS
