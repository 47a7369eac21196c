/*
 * Self-tests of memory-group charging on a group made by the test and
 * never seen by user space: a charge at the limit drains another CPU's
 * stock and retries; dying tasks and requests that must not fail go over
 * the limit; a charge that may not reclaim fails without a max event; a
 * page bound with its LRU lists in mind moves to its group's lists; and
 * the page-binding lock is taken only while a charge move runs.  A page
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
