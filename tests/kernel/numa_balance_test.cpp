/* Automatic NUMA balancing's decisions on the image, with stand-in tasks
 * whose address spaces only carry a resident count: the scan period's
 * bounds follow the resident size, the period adapts to the share of
 * local faults, the migrate-on-fault filter, and a move without a NUMA
 * domain pinning the preferred node. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include "../../kernel/sched/fair_numa.h"

KOVRA_BEGIN_DECLS

namespace {

struct fake_task {
	struct task_struct *p;
	struct mm_struct *mm;
};

/* A task whose address space has rss_pages resident pages. */
bool fake_task_make(struct fake_task *ft, long rss_pages)
{
	ft->p = (struct task_struct *)kzalloc(sizeof(*ft->p), GFP_KERNEL);
	ft->mm = (struct mm_struct *)kzalloc(sizeof(*ft->mm), GFP_KERNEL);
	if (!ft->p || !ft->mm) {
		kfree(ft->p);
		kfree(ft->mm);
		return false;
	}
	add_mm_counter(ft->mm, MM_ANONPAGES, rss_pages);
	ft->p->mm = ft->mm;
	ft->p->pid = current->pid;
	ft->p->numa_preferred_nid = -1;
	return true;
}

void fake_task_free(struct fake_task *ft)
{
	kfree(ft->p);
	kfree(ft->mm);
}

struct scan_settings {
	unsigned int delay, min, max, size;
};

scan_settings scan_settings_save(void)
{
	return { sysctl_numa_balancing_scan_delay, sysctl_numa_balancing_scan_period_min,
		 sysctl_numa_balancing_scan_period_max, sysctl_numa_balancing_scan_size };
}

void scan_settings_restore(scan_settings s)
{
	sysctl_numa_balancing_scan_delay = s.delay;
	sysctl_numa_balancing_scan_period_min = s.min;
	sysctl_numa_balancing_scan_period_max = s.max;
	sysctl_numa_balancing_scan_size = s.size;
}

} // namespace

KSELFTEST(numa_balancing_scan_period_bounds)
{
	static const struct {
		long rss_pages;
		unsigned int scan_size;
		unsigned int want_min, want_max;
	} cases[] = {
		/* 1 GiB with the defaults: four 256 MB windows. */
		{ 262144, 256, 250, 15000 },
		/* Nothing resident counts as one window. */
		{ 0, 256, 1000, 60000 },
		/* 1 GiB + 1 page rounds up to five windows. */
		{ 262145, 256, 200, 12000 },
		/* 4 GB windows: past the 2560 MB/s cap one window a second
		 * is the floor; 64 GiB make 16 windows. */
		{ 262144 * 64, 4096, 1000, 3750 },
		/* Many windows: the floor 1000 / (2560 / 256) = 100 ms holds. */
		{ 262144 * 16, 256, 100, 937 },
	};
	scan_settings saved = scan_settings_save();

	sysctl_numa_balancing_scan_period_min = 1000;
	sysctl_numa_balancing_scan_period_max = 60000;
	for (const auto &c : cases) {
		struct fake_task ft;

		if (!fake_task_make(&ft, c.rss_pages)) {
			KT_EXPECT(!"no memory for the stand-in task");
			break;
		}
		sysctl_numa_balancing_scan_size = c.scan_size;
		KT_EXPECT_EQ(task_scan_min(ft.p), c.want_min);
		KT_EXPECT_EQ(task_scan_max(ft.p), c.want_max);
		fake_task_free(&ft);
	}
	scan_settings_restore(saved);
}

KSELFTEST(numa_balancing_scan_period_adapts_to_locality)
{
	static const struct {
		unsigned int start;
		unsigned long remote, local, failed;
		unsigned long shared, private_;
		unsigned int want;
	} cases[] = {
		/* 80 % local: one slot (100 ms) slower. */
		{ 1000, 20, 80, 0, 0, 100, 1100 },
		/* 70 % local exactly: still at least one slot slower. */
		{ 1000, 30, 70, 0, 0, 100, 1100 },
		/* 100 % local: three slots. */
		{ 1000, 0, 100, 0, 0, 100, 1300 },
		/* 50 % local, all private: two slots faster. */
		{ 1000, 50, 50, 0, 0, 100, 800 },
		/* 50 % local, half private: scaled to one slot. */
		{ 1000, 50, 50, 0, 50, 50, 900 },
		/* All remote, mostly private: seven slots faster. */
		{ 1000, 1000, 0, 0, 5, 100, 300 },
		/* ... but never below the floor of a 1 GiB task (250 ms). */
		{ 300, 1000, 0, 0, 5, 100, 250 },
		/* At the ceiling: no slower. */
		{ 15000, 0, 100, 0, 0, 100, 15000 },
		/* A failed migration doubles the period ... */
		{ 1000, 0, 100, 1, 0, 100, 2000 },
		/* ... up to the task's maximum. */
		{ 10000, 0, 100, 1, 0, 100, 15000 },
		/* Neither local nor shared faults: doubled as well. */
		{ 1000, 100, 0, 0, 0, 100, 2000 },
	};
	scan_settings saved = scan_settings_save();

	sysctl_numa_balancing_scan_period_min = 1000;
	sysctl_numa_balancing_scan_period_max = 60000;
	sysctl_numa_balancing_scan_size = 256;
	for (const auto &c : cases) {
		struct fake_task ft;
		unsigned long before = jiffies;

		if (!fake_task_make(&ft, 262144)) {
			KT_EXPECT(!"no memory for the stand-in task");
			break;
		}
		ft.p->numa_scan_period = c.start;
		ft.p->numa_scan_period_max = 15000;
		ft.p->numa_faults_locality[0] = c.remote;
		ft.p->numa_faults_locality[1] = c.local;
		ft.p->numa_faults_locality[2] = c.failed;
		update_task_scan_period(ft.p, c.shared, c.private_);
		KT_EXPECT_EQ(ft.p->numa_scan_period, c.want);
		if (c.failed || c.local + c.shared == 0) {
			/* The next scan waits for the new period; the
			 * counters are kept for the next look. */
			KT_EXPECT(time_after_eq(ft.mm->numa_next_scan,
						before + msecs_to_jiffies(c.want)));
			KT_EXPECT_EQ(ft.p->numa_faults_locality[1], c.local);
		} else {
			KT_EXPECT_EQ(ft.p->numa_faults_locality[0], 0UL);
			KT_EXPECT_EQ(ft.p->numa_faults_locality[1], 0UL);
		}
		fake_task_free(&ft);
	}
	scan_settings_restore(saved);
}

/* Without a group: a page nobody has touched, or that this task touched
 * last, may follow the task; one touched last from another node must be
 * touched twice from the new node first. */
KSELFTEST(numa_balancing_migrate_filter)
{
	struct fake_task ft;
	struct page *page = alloc_page(GFP_KERNEL);
	int cpu = (int)raw_smp_processor_id();
	int other_node = -1, other_cpu = -1, nid;
	unsigned int c;

	if (!page || !fake_task_make(&ft, 1)) {
		if (page)
			__free_page(page);
		KT_EXPECT(!"no memory");
		return;
	}

	page_cpupid_reset_last(page);
	KT_EXPECT(should_numa_migrate_memory(ft.p, page, page_to_nid(page), cpu));
	/* The fault left its mark: this task on this CPU. */
	KT_EXPECT_EQ(page_cpupid_last(page), cpu_pid_to_cpupid(cpu, current->pid));
	KT_EXPECT(should_numa_migrate_memory(ft.p, page, page_to_nid(page), cpu));

	/* Another task touched it last from this node: no group, so it goes. */
	page_cpupid_xchg_last(page, cpu_pid_to_cpupid(cpu, current->pid + 1));
	KT_EXPECT(should_numa_migrate_memory(ft.p, page, page_to_nid(page), cpu));

	for_each_online_cpu(c) {
		nid = cpu_to_node((int)c);
		if (nid != cpu_to_node(cpu)) {
			other_node = nid;
			other_cpu = (int)c;
			break;
		}
	}
	if (other_node >= 0) {
		/* Touched last from another node: the first fault from here
		 * only records itself, the second lets the page go. */
		page_cpupid_xchg_last(page, cpu_pid_to_cpupid(other_cpu, current->pid + 1));
		KT_EXPECT(!should_numa_migrate_memory(ft.p, page, page_to_nid(page), cpu));
		KT_EXPECT(should_numa_migrate_memory(ft.p, page, page_to_nid(page), cpu));
	}

	fake_task_free(&ft);
	__free_page(page);
}

/* With no NUMA domain above its CPU a task has nowhere to go: the move
 * fails and the preferred node becomes the current one, so that it is not
 * retried at every fault. */
KSELFTEST(numa_balancing_migrate_without_numa_domain)
{
	struct fake_task ft;
	bool has_numa_domain;

	rcu_read_lock();
	has_numa_domain = rcu_dereference(per_cpu(sd_numa, 0)) != nullptr;
	rcu_read_unlock();
	if (has_numa_domain)
		KT_SKIP("CPU 0 has a NUMA scheduling domain");

	if (!fake_task_make(&ft, 1)) {
		KT_EXPECT(!"no memory for the stand-in task");
		return;
	}
	/* The stand-in runs nowhere; its CPU field reads 0. */
	ft.p->numa_preferred_nid = nr_node_ids > 1 ? 1 : 0;
	KT_EXPECT_EQ(task_numa_migrate(ft.p), -EINVAL);
	KT_EXPECT_EQ(ft.p->numa_preferred_nid, cpu_to_node(0));
	fake_task_free(&ft);
}

KOVRA_END_DECLS
