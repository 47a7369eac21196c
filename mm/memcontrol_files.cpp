/* The memory controller's files: limits, usage, events and statistics
 * of both hierarchies, and the limit-setting procedures behind them. */
#include "memcontrol-internal.h"
#include "slabinfo.h"
#include <kovra/backing-dev.h>
#include <kovra/cgroup.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/kernfs.h>
#include <kovra/kstrtox.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <kovra/swap.h>

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(memcg_limit_mutex);

static const char *const mem_cgroup_stat_names[] = {
	"cache", "rss", "rss_huge", "mapped_file", "dirty", "writeback", "swap",
};

static const char *const mem_cgroup_events_names[] = {
	"pgpgin", "pgpgout", "pgfault", "pgmajfault",
};

static const char *const mem_cgroup_lru_names[] = {
	"inactive_anon", "active_anon", "inactive_file", "active_file", "unevictable",
};

static_assert(sizeof(mem_cgroup_stat_names) / sizeof(mem_cgroup_stat_names[0]) ==
	      MEM_CGROUP_STAT_NSTATS);
static_assert(sizeof(mem_cgroup_events_names) / sizeof(mem_cgroup_events_names[0]) ==
	      MEM_CGROUP_EVENTS_NSTATS);

/* ============================================= the default hierarchy */

static u64 memory_current_read(struct cgroup_subsys_state *css, struct cftype *)
{
	return (u64)page_counter_read(&mem_cgroup_from_css(css)->memory) * PAGE_SIZE;
}

static void memory_show_limit(struct seq_file *m, unsigned long val)
{
	if (val == PAGE_COUNTER_UNLIMITED)
		seq_puts(m, "max\n");
	else
		seq_printf(m, "%llu\n", (unsigned long long)val * PAGE_SIZE);
}

static int memory_low_show(struct seq_file *m, void *)
{
	memory_show_limit(m, __atomic_load_n(&mem_cgroup_from_css(seq_css(m))->low,
					     __ATOMIC_RELAXED));
	return 0;
}

static ssize_t memory_low_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned long low;
	int err;

	buf = strstrip(buf);
	err = page_counter_memparse(buf, "max", &low);
	if (err)
		return err;
	memcg->low = low;
	return (ssize_t)nbytes;
}

static int memory_high_show(struct seq_file *m, void *)
{
	memory_show_limit(m, __atomic_load_n(&mem_cgroup_from_css(seq_css(m))->high,
					     __ATOMIC_RELAXED));
	return 0;
}

static ssize_t memory_high_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned long nr_pages;
	unsigned long high;
	int err;

	buf = strstrip(buf);
	err = page_counter_memparse(buf, "max", &high);
	if (err)
		return err;
	memcg->high = high;

	nr_pages = page_counter_read(&memcg->memory);
	if (nr_pages > high)
		try_to_free_mem_cgroup_pages(memcg, nr_pages - high, GFP_KERNEL, true);
	memcg_wb_domain_size_changed(memcg);
	return (ssize_t)nbytes;
}

static int memory_max_show(struct seq_file *m, void *)
{
	memory_show_limit(m, __atomic_load_n(&mem_cgroup_from_css(seq_css(m))->memory.limit,
					     __ATOMIC_RELAXED));
	return 0;
}

static ssize_t memory_max_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned int nr_reclaims = MEMCG_RECLAIM_RETRY_LIMIT;
	bool drained = false;
	unsigned long max;
	int err;

	buf = strstrip(buf);
	err = page_counter_memparse(buf, "max", &max);
	if (err)
		return err;

	/* The new limit holds at once; usage is then brought under it by
	 * reclaim, draining the stocks and, last, the OOM killer. */
	__atomic_exchange_n(&memcg->memory.limit, max, __ATOMIC_SEQ_CST);

	for (;;) {
		unsigned long nr_pages = page_counter_read(&memcg->memory);

		if (nr_pages <= max)
			break;
		if (signal_pending(current))
			break;
		if (!drained) {
			drain_all_stock(memcg);
			drained = true;
			continue;
		}
		if (nr_reclaims) {
			if (!try_to_free_mem_cgroup_pages(memcg, nr_pages - max, GFP_KERNEL, true))
				nr_reclaims--;
			continue;
		}
		mem_cgroup_events(memcg, MEMCG_OOM, 1);
		cgroup_file_notify(&memcg->events_file);
		if (!mem_cgroup_out_of_memory(memcg, GFP_KERNEL, 0))
			break;
	}

	memcg_wb_domain_size_changed(memcg);
	return (ssize_t)nbytes;
}

static int memory_events_show(struct seq_file *m, void *)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(seq_css(m));

	seq_printf(m, "low %lu\n", mem_cgroup_read_events(memcg, MEMCG_LOW));
	seq_printf(m, "high %lu\n", mem_cgroup_read_events(memcg, MEMCG_HIGH));
	seq_printf(m, "max %lu\n", mem_cgroup_read_events(memcg, MEMCG_MAX));
	seq_printf(m, "oom %lu\n", mem_cgroup_read_events(memcg, MEMCG_OOM));
	return 0;
}

/* Sums of a group's statistics, events and list sizes over its walk. */
struct memcg_tree_totals {
	unsigned long stat[MEMCG_NR_STAT];
	unsigned long events[MEMCG_NR_EVENTS];
	unsigned long lru[NR_LRU_LISTS];
};

static void tree_totals(struct mem_cgroup *memcg, struct memcg_tree_totals *t)
{
	*t = {};
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
		for (int i = 0; i < MEMCG_NR_STAT; i++)
			t->stat[i] += mem_cgroup_read_stat(iter, (enum mem_cgroup_stat_index)i);
		for (int i = 0; i < MEMCG_NR_EVENTS; i++)
			t->events[i] += mem_cgroup_read_events(iter, (enum mem_cgroup_events_index)i);
		for (int i = 0; i < NR_LRU_LISTS; i++)
			t->lru[i] += mem_cgroup_nr_lru_pages(iter, 1U << i);
	}
}

static int memory_stat_show(struct seq_file *m, void *)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(seq_css(m));
	struct memcg_tree_totals t;

	tree_totals(memcg, &t);
	seq_printf(m, "anon %llu\n", (unsigned long long)t.stat[MEM_CGROUP_STAT_RSS] * PAGE_SIZE);
	seq_printf(m, "file %llu\n", (unsigned long long)t.stat[MEM_CGROUP_STAT_CACHE] * PAGE_SIZE);
	seq_printf(m, "kernel_stack %llu\n",
		   (unsigned long long)t.stat[MEMCG_KERNEL_STACK_KB] * 1024);
	seq_printf(m, "slab %llu\n",
		   (unsigned long long)(t.stat[MEMCG_SLAB_RECLAIMABLE] +
					t.stat[MEMCG_SLAB_UNRECLAIMABLE]) * PAGE_SIZE);
	seq_printf(m, "sock %llu\n", (unsigned long long)t.stat[MEMCG_SOCK] * PAGE_SIZE);
	seq_printf(m, "file_mapped %llu\n",
		   (unsigned long long)t.stat[MEM_CGROUP_STAT_FILE_MAPPED] * PAGE_SIZE);
	seq_printf(m, "file_dirty %llu\n",
		   (unsigned long long)t.stat[MEM_CGROUP_STAT_DIRTY] * PAGE_SIZE);
	seq_printf(m, "file_writeback %llu\n",
		   (unsigned long long)t.stat[MEM_CGROUP_STAT_WRITEBACK] * PAGE_SIZE);
	for (int i = 0; i < NR_LRU_LISTS; i++)
		seq_printf(m, "%s %llu\n", mem_cgroup_lru_names[i],
			   (unsigned long long)t.lru[i] * PAGE_SIZE);
	seq_printf(m, "slab_reclaimable %llu\n",
		   (unsigned long long)t.stat[MEMCG_SLAB_RECLAIMABLE] * PAGE_SIZE);
	seq_printf(m, "slab_unreclaimable %llu\n",
		   (unsigned long long)t.stat[MEMCG_SLAB_UNRECLAIMABLE] * PAGE_SIZE);
	seq_printf(m, "pgfault %lu\n", t.events[MEM_CGROUP_EVENTS_PGFAULT]);
	seq_printf(m, "pgmajfault %lu\n", t.events[MEM_CGROUP_EVENTS_PGMAJFAULT]);
	return 0;
}

u64 swap_current_read(struct cgroup_subsys_state *css, struct cftype *)
{
	return (u64)page_counter_read(&mem_cgroup_from_css(css)->swap) * PAGE_SIZE;
}

int swap_max_show(struct seq_file *m, void *)
{
	memory_show_limit(m, __atomic_load_n(&mem_cgroup_from_css(seq_css(m))->swap.limit,
					     __ATOMIC_RELAXED));
	return 0;
}

ssize_t swap_max_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned long max;
	int err;

	buf = strstrip(buf);
	err = page_counter_memparse(buf, "max", &max);
	if (err)
		return err;
	mutex_lock(&memcg_limit_mutex);
	err = page_counter_limit(&memcg->swap, max);
	mutex_unlock(&memcg_limit_mutex);
	if (err)
		return err;
	return (ssize_t)nbytes;
}

struct cftype memory_files[] = {
	{ .name = "current", .flags = CFTYPE_NOT_ON_ROOT, .read_u64 = memory_current_read },
	{ .name = "low", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = memory_low_show,
	  .write = memory_low_write },
	{ .name = "high", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = memory_high_show,
	  .write = memory_high_write },
	{ .name = "max", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = memory_max_show,
	  .write = memory_max_write },
	{ .name = "events", .flags = CFTYPE_NOT_ON_ROOT,
	  .file_offset = offsetof(struct mem_cgroup, events_file),
	  .seq_show = memory_events_show },
	{ .name = "stat", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = memory_stat_show },
	{},
};

/* ============================================= the legacy hierarchy */

static struct page_counter *memcg_res_counter(struct mem_cgroup *memcg, unsigned long type)
{
	switch (type) {
	case _MEM:
		return &memcg->memory;
	case _MEMSWAP:
		return &memcg->memsw;
	case _KMEM:
		return &memcg->kmem;
	case _TCP:
		return &memcg->tcpmem;
	default:
		BUG();
	}
}

u64 mem_cgroup_read_u64(struct cgroup_subsys_state *css, struct cftype *cft)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);
	unsigned long type = MEMFILE_TYPE(cft->private_);
	struct page_counter *counter = memcg_res_counter(memcg, type);

	switch (MEMFILE_ATTR(cft->private_)) {
	case RES_USAGE:
		if (type == _MEM)
			return (u64)mem_cgroup_usage(memcg, false) * PAGE_SIZE;
		if (type == _MEMSWAP)
			return (u64)mem_cgroup_usage(memcg, true) * PAGE_SIZE;
		return (u64)page_counter_read(counter) * PAGE_SIZE;
	case RES_LIMIT:
		return (u64)counter->limit * PAGE_SIZE;
	case RES_MAX_USAGE:
		return (u64)counter->watermark * PAGE_SIZE;
	case RES_FAILCNT:
		return counter->failcnt;
	case RES_SOFT_LIMIT:
		return (u64)memcg->soft_limit * PAGE_SIZE;
	default:
		BUG();
	}
}

ssize_t mem_cgroup_reset(struct kernfs_open_file *of, char *, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned long priv = of_cft(of)->private_;
	struct page_counter *counter = memcg_res_counter(memcg, MEMFILE_TYPE(priv));

	switch (MEMFILE_ATTR(priv)) {
	case RES_MAX_USAGE:
		page_counter_reset_watermark(counter);
		break;
	case RES_FAILCNT:
		counter->failcnt = 0;
		break;
	default:
		BUG();
	}
	return (ssize_t)nbytes;
}

/* Sets the memory or the memory+swap limit, reclaiming down to it.  The
 * memory limit may never exceed the memory+swap one, so each side checks
 * the other under the limit mutex. */
static int memcg_resize_counter_limit(struct mem_cgroup *memcg, unsigned long limit, bool memsw)
{
	struct page_counter *counter = memsw ? &memcg->memsw : &memcg->memory;
	unsigned long curusage, oldusage;
	bool enlarge = false;
	int retry_count;
	int ret;

	/* Each group of the subtree gets its share of fruitless rounds. */
	retry_count = MEMCG_RECLAIM_RETRY_LIMIT * mem_cgroup_count_children(memcg);
	oldusage = page_counter_read(counter);

	do {
		if (signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		mutex_lock(&memcg_limit_mutex);
		if (memsw ? limit < memcg->memory.limit : limit > memcg->memsw.limit) {
			mutex_unlock(&memcg_limit_mutex);
			ret = -EINVAL;
			break;
		}
		if (limit > counter->limit)
			enlarge = true;
		ret = page_counter_limit(counter, limit);
		mutex_unlock(&memcg_limit_mutex);
		if (!ret)
			break;

		try_to_free_mem_cgroup_pages(memcg, 1, GFP_KERNEL, !memsw);
		curusage = page_counter_read(counter);
		if (curusage >= oldusage)
			retry_count--;
		else
			oldusage = curusage;
	} while (retry_count);

	if (!ret && enlarge)
		memcg_oom_recover(memcg);
	return ret;
}

static int mem_cgroup_resize_limit(struct mem_cgroup *memcg, unsigned long limit)
{
	return memcg_resize_counter_limit(memcg, limit, false);
}

static int mem_cgroup_resize_memsw_limit(struct mem_cgroup *memcg, unsigned long limit)
{
	return memcg_resize_counter_limit(memcg, limit, true);
}

static int memcg_update_kmem_limit(struct mem_cgroup *memcg, unsigned long limit)
{
	int ret;

	mutex_lock(&memcg_limit_mutex);
	ret = page_counter_limit(&memcg->kmem, limit);
	mutex_unlock(&memcg_limit_mutex);
	return ret;
}

static int memcg_update_tcp_limit(struct mem_cgroup *memcg, unsigned long limit)
{
	int ret;

	mutex_lock(&memcg_limit_mutex);
	/* Sockets are not charged to groups yet: the limit is kept, but the
	 * socket key stays off and no socket is accounted. */
	ret = page_counter_limit(&memcg->tcpmem, limit);
	mutex_unlock(&memcg_limit_mutex);
	return ret;
}

ssize_t mem_cgroup_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));
	unsigned long priv = of_cft(of)->private_;
	unsigned long nr_pages;
	int ret;

	buf = strstrip(buf);
	ret = page_counter_memparse(buf, "-1", &nr_pages);
	if (ret)
		return ret;

	switch (MEMFILE_ATTR(priv)) {
	case RES_LIMIT:
		if (mem_cgroup_is_root(memcg)) {
			ret = -EINVAL;
			break;
		}
		switch (MEMFILE_TYPE(priv)) {
		case _MEM:
			ret = mem_cgroup_resize_limit(memcg, nr_pages);
			break;
		case _MEMSWAP:
			ret = mem_cgroup_resize_memsw_limit(memcg, nr_pages);
			break;
		case _KMEM:
			ret = memcg_update_kmem_limit(memcg, nr_pages);
			break;
		case _TCP:
			ret = memcg_update_tcp_limit(memcg, nr_pages);
			break;
		default:
			BUG();
		}
		break;
	case RES_SOFT_LIMIT:
		memcg->soft_limit = nr_pages;
		ret = 0;
		break;
	default:
		BUG();
	}
	return ret ?: (ssize_t)nbytes;
}

static int mem_cgroup_force_empty(struct mem_cgroup *memcg)
{
	int nr_retries = MEMCG_RECLAIM_RETRY_LIMIT;

	lru_add_drain_all();
	while (nr_retries && page_counter_read(&memcg->memory)) {
		if (signal_pending(current))
			return -EINTR;
		if (!try_to_free_mem_cgroup_pages(memcg, 1, GFP_KERNEL, true)) {
			nr_retries--;
			/* Dirty pages need writeback before they can go. */
			congestion_wait(BLK_RW_ASYNC, HZ / 10);
		}
	}
	return 0;
}

static ssize_t mem_cgroup_force_empty_write(struct kernfs_open_file *of, char *, size_t nbytes,
					    loff_t)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(of_css(of));

	if (mem_cgroup_is_root(memcg))
		return -EINVAL;
	return mem_cgroup_force_empty(memcg) ?: (ssize_t)nbytes;
}

static u64 mem_cgroup_hierarchy_read(struct cgroup_subsys_state *css, struct cftype *)
{
	return mem_cgroup_from_css(css)->use_hierarchy;
}

static int mem_cgroup_hierarchy_write(struct cgroup_subsys_state *css, struct cftype *, u64 val)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);
	struct mem_cgroup *parent_memcg = mem_cgroup_from_css(memcg->css.parent);

	if (memcg->use_hierarchy == (val != 0) && val <= 1)
		return 0;
	/* Below a hierarchical parent the setting is inherited and fixed. */
	if (parent_memcg && parent_memcg->use_hierarchy)
		return -EINVAL;
	if (val > 1)
		return -EINVAL;
	if (css_has_online_children(&memcg->css))
		return -EBUSY;
	memcg->use_hierarchy = val != 0;
	return 0;
}

static u64 mem_cgroup_swappiness_read(struct cgroup_subsys_state *css, struct cftype *)
{
	return (u64)mem_cgroup_swappiness(mem_cgroup_from_css(css));
}

static int mem_cgroup_swappiness_write(struct cgroup_subsys_state *css, struct cftype *, u64 val)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	if (val > 100)
		return -EINVAL;
	if (css->parent)
		memcg->swappiness = (int)val;
	else
		vm_swappiness = (int)val;
	return 0;
}

static u64 mem_cgroup_move_charge_read(struct cgroup_subsys_state *css, struct cftype *)
{
	return mem_cgroup_from_css(css)->move_charge_at_immigrate;
}

static int mem_cgroup_move_charge_write(struct cgroup_subsys_state *css, struct cftype *, u64 val)
{
	if (val & ~(u64)MC_MOVE_MASK)
		return -EINVAL;
	/* A move in progress keeps the mask it started with. */
	mem_cgroup_from_css(css)->move_charge_at_immigrate = (unsigned long)val;
	return 0;
}

static int mem_cgroup_oom_control_read(struct seq_file *sf, void *)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(seq_css(sf));

	seq_printf(sf, "oom_kill_disable %d\n", memcg->oom_kill_disable);
	seq_printf(sf, "under_oom %d\n", memcg->under_oom ? 1 : 0);
	return 0;
}

static int mem_cgroup_oom_control_write(struct cgroup_subsys_state *css, struct cftype *, u64 val)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);

	if (!css->parent || !(val == 0 || val == 1))
		return -EINVAL;
	memcg->oom_kill_disable = (int)val;
	if (!val)
		memcg_oom_recover(memcg);
	return 0;
}

static int memcg_stat_show(struct seq_file *m, void *)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(seq_css(m));
	unsigned long memory, memsw;
	struct memcg_tree_totals t;

	for (int i = 0; i < MEM_CGROUP_STAT_NSTATS; i++) {
		if (i == MEM_CGROUP_STAT_SWAP && !do_memsw_account())
			continue;
		seq_printf(m, "%s %lu\n", mem_cgroup_stat_names[i],
			   mem_cgroup_read_stat(memcg, (enum mem_cgroup_stat_index)i) * PAGE_SIZE);
	}
	for (int i = 0; i < MEM_CGROUP_EVENTS_NSTATS; i++)
		seq_printf(m, "%s %lu\n", mem_cgroup_events_names[i],
			   mem_cgroup_read_events(memcg, (enum mem_cgroup_events_index)i));
	for (int i = 0; i < NR_LRU_LISTS; i++)
		seq_printf(m, "%s %lu\n", mem_cgroup_lru_names[i],
			   mem_cgroup_nr_lru_pages(memcg, 1U << i) * PAGE_SIZE);

	memory = memsw = PAGE_COUNTER_UNLIMITED;
	for (struct mem_cgroup *mi = memcg; mi; mi = parent_mem_cgroup(mi)) {
		if (mi->memory.limit < memory)
			memory = mi->memory.limit;
		if (mi->memsw.limit < memsw)
			memsw = mi->memsw.limit;
	}
	seq_printf(m, "hierarchical_memory_limit %llu\n", (unsigned long long)memory * PAGE_SIZE);
	if (do_memsw_account())
		seq_printf(m, "hierarchical_memsw_limit %llu\n",
			   (unsigned long long)memsw * PAGE_SIZE);

	tree_totals(memcg, &t);
	for (int i = 0; i < MEM_CGROUP_STAT_NSTATS; i++) {
		if (i == MEM_CGROUP_STAT_SWAP && !do_memsw_account())
			continue;
		seq_printf(m, "total_%s %llu\n", mem_cgroup_stat_names[i],
			   (unsigned long long)t.stat[i] * PAGE_SIZE);
	}
	for (int i = 0; i < MEM_CGROUP_EVENTS_NSTATS; i++)
		seq_printf(m, "total_%s %llu\n", mem_cgroup_events_names[i],
			   (unsigned long long)t.events[i]);
	for (int i = 0; i < NR_LRU_LISTS; i++)
		seq_printf(m, "total_%s %llu\n", mem_cgroup_lru_names[i],
			   (unsigned long long)t.lru[i] * PAGE_SIZE);
	return 0;
}

struct numa_stat {
	const char *name;
	unsigned int lru_mask;
};

static const struct numa_stat stats[] = {
	{ "total", 31 },
	{ "file", 12 },
	{ "anon", 3 },
	{ "unevictable", 16 },
};

static int memcg_numa_stat_show(struct seq_file *m, void *)
{
	struct mem_cgroup *memcg = mem_cgroup_from_css(seq_css(m));
	int nid;

	for (const struct numa_stat *stat = stats; stat < stats + 4; stat++) {
		seq_printf(m, "%s=%lu", stat->name, mem_cgroup_nr_lru_pages(memcg, stat->lru_mask));
		for_each_node_state(nid, N_MEMORY)
			seq_printf(m, " N%d=%lu", nid,
				   mem_cgroup_node_nr_lru_pages(memcg, nid, stat->lru_mask));
		seq_putc(m, '\n');
	}
	for (const struct numa_stat *stat = stats; stat < stats + 4; stat++) {
		unsigned long nr = 0;

		for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
		     iter = mem_cgroup_iter(memcg, iter, nullptr))
			nr += mem_cgroup_nr_lru_pages(iter, stat->lru_mask);
		seq_printf(m, "hierarchical_%s=%lu", stat->name, nr);
		for_each_node_state(nid, N_MEMORY) {
			nr = 0;
			for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
			     iter = mem_cgroup_iter(memcg, iter, nullptr))
				nr += mem_cgroup_node_nr_lru_pages(iter, nid, stat->lru_mask);
			seq_printf(m, " N%d=%lu", nid, nr);
		}
		seq_putc(m, '\n');
	}
	return 0;
}

struct cftype mem_cgroup_legacy_files[] = {
	{ .name = "usage_in_bytes", .private_ = MEMFILE_PRIVATE(_MEM, RES_USAGE),
	  .read_u64 = mem_cgroup_read_u64 },
	{ .name = "max_usage_in_bytes", .private_ = MEMFILE_PRIVATE(_MEM, RES_MAX_USAGE),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "limit_in_bytes", .private_ = MEMFILE_PRIVATE(_MEM, RES_LIMIT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_write },
	{ .name = "soft_limit_in_bytes", .private_ = MEMFILE_PRIVATE(_MEM, RES_SOFT_LIMIT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_write },
	{ .name = "failcnt", .private_ = MEMFILE_PRIVATE(_MEM, RES_FAILCNT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "stat", .seq_show = memcg_stat_show },
	{ .name = "force_empty", .write = mem_cgroup_force_empty_write },
	{ .name = "use_hierarchy", .read_u64 = mem_cgroup_hierarchy_read,
	  .write_u64 = mem_cgroup_hierarchy_write },
	{ .name = "cgroup.event_control", .flags = CFTYPE_NO_PREFIX | CFTYPE_WORLD_WRITABLE,
	  .write = memcg_write_event_control },
	{ .name = "swappiness", .read_u64 = mem_cgroup_swappiness_read,
	  .write_u64 = mem_cgroup_swappiness_write },
	{ .name = "move_charge_at_immigrate", .read_u64 = mem_cgroup_move_charge_read,
	  .write_u64 = mem_cgroup_move_charge_write },
	{ .name = "oom_control", .private_ = MEMFILE_PRIVATE(_OOM_TYPE, 0),
	  .seq_show = mem_cgroup_oom_control_read, .write_u64 = mem_cgroup_oom_control_write },
	{ .name = "pressure_level" },
	{ .name = "numa_stat", .seq_show = memcg_numa_stat_show },
	{ .name = "kmem.limit_in_bytes", .private_ = MEMFILE_PRIVATE(_KMEM, RES_LIMIT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_write },
	{ .name = "kmem.usage_in_bytes", .private_ = MEMFILE_PRIVATE(_KMEM, RES_USAGE),
	  .read_u64 = mem_cgroup_read_u64 },
	{ .name = "kmem.failcnt", .private_ = MEMFILE_PRIVATE(_KMEM, RES_FAILCNT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "kmem.max_usage_in_bytes", .private_ = MEMFILE_PRIVATE(_KMEM, RES_MAX_USAGE),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "kmem.slabinfo", .seq_show = memcg_slab_show, .seq_start = slab_start,
	  .seq_next = slab_next, .seq_stop = slab_stop },
	{ .name = "kmem.tcp.limit_in_bytes", .private_ = MEMFILE_PRIVATE(_TCP, RES_LIMIT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_write },
	{ .name = "kmem.tcp.usage_in_bytes", .private_ = MEMFILE_PRIVATE(_TCP, RES_USAGE),
	  .read_u64 = mem_cgroup_read_u64 },
	{ .name = "kmem.tcp.failcnt", .private_ = MEMFILE_PRIVATE(_TCP, RES_FAILCNT),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{ .name = "kmem.tcp.max_usage_in_bytes", .private_ = MEMFILE_PRIVATE(_TCP, RES_MAX_USAGE),
	  .read_u64 = mem_cgroup_read_u64, .write = mem_cgroup_reset },
	{},
};

KOVRA_END_DECLS
