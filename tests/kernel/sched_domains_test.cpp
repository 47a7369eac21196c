/* Self-tests of the scheduling domains and the balancing triggers: the
 * hierarchy of two packages of two cores of two threads, an isolated CPU
 * outside every domain, the "sched_debug" print, partitions (an unchanged
 * one, a relax level, a single CPU), the rebuild around a deactivated CPU,
 * the newly-idle balance skipped on a CPU that idles too briefly, and the
 * decay and rise of the load indices. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/cpumask.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/err.h>
#include <kovra/kthread.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/smp.h>
#include <kovra/sprintf.h>
#include <asm/topology.h>
#include <uapi/kovra/sched.h>
#include "../../kernel/sched/sched.h"
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

/* The partition the boot built: the active CPUs outside "isolcpus=". */
void kst_partition(cpumask_t *m)
{
	cpumask_andnot(m, cpu_active_mask, cpu_isolated_map);
}

/* -smp 8,sockets=2,cores=2,threads=2: CPU c's thread siblings are c^1,
 * its package (and last-level cache) c & ~3. */
bool kst_two_by_two_by_two(void)
{
	if (num_online_cpus() != 8)
		return false;
	for (unsigned int c = 0; c < 8; c++) {
		if (cpumask_weight(topology_sibling_cpumask(c)) != 2 ||
		    !cpumask_test_cpu(c ^ 1, topology_sibling_cpumask(c)) ||
		    cpumask_weight(cpu_llc_shared_mask(c)) != 4 ||
		    !cpumask_test_cpu(c ^ 2, cpu_llc_shared_mask(c)))
			return false;
	}
	return true;
}

void kst_range(cpumask_t *m, unsigned int first, unsigned int n, const cpumask_t *within)
{
	cpumask_clear(m);
	for (unsigned int c = first; c < first + n; c++)
		cpumask_set_cpu(c, m);
	cpumask_and(m, m, within);
}

/* The groups of sd cover its span exactly, none repeats a CPU, and the
 * first holds cpu. */
bool kst_groups_sound(struct sched_domain *sd, unsigned int cpu)
{
	struct sched_group *sg = sd->groups;
	cpumask_t seen;

	if (!sg || !cpumask_test_cpu(cpu, sched_group_cpus(sg)))
		return false;
	cpumask_clear(&seen);
	do {
		if (cpumask_intersects(&seen, sched_group_cpus(sg)) ||
		    sg->group_weight != cpumask_weight(sched_group_cpus(sg)))
			return false;
		cpumask_or(&seen, &seen, sched_group_cpus(sg));
		sg = sg->next;
	} while (sg != sd->groups);
	return cpumask_equal(&seen, sched_domain_span(sd));
}

int kst_sleep_until_stopped(void *arg)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

/* Repartitions into the given masks (copied) and attributes. */
void kst_partition_into(const cpumask_t *masks, int n, struct sched_domain_attr *attr)
{
	cpumask_t *doms = alloc_sched_domains((unsigned int)n);

	BUG_ON(!doms);
	for (int i = 0; i < n; i++)
		cpumask_copy(&doms[i], &masks[i]);
	partition_sched_domains(n, doms, attr);
}

} // namespace

KSELFTEST(sched_domains_follow_threads_cores_and_packages)
{
	static const char *const names[] = { "SMT", "MC", "DIE" };
	cpumask_t part, want[3];
	unsigned int cpu;

	if (!kst_two_by_two_by_two())
		return KT_SKIP("needs -smp 8,sockets=2,cores=2,threads=2");
	kst_partition(&part);

	rcu_read_lock();
	for_each_cpu(cpu, &part) {
		struct sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd);
		struct sched_domain *llc = nullptr;
		int level = 0;

		kst_range(&want[0], cpu & ~1U, 2, &part);
		kst_range(&want[1], cpu & ~3U, 4, &part);
		cpumask_copy(&want[2], &part);

		/* Each level that adds CPUs to the one below stays. */
		for (int i = 0; i < 3; i++) {
			if (cpumask_weight(&want[i]) < 2 || (i && cpumask_equal(&want[i], &want[i - 1])))
				continue;
			if (!KT_EXPECT(sd != nullptr))
				break;
			KT_EXPECT_STREQ(sd->name, names[i]);
			KT_EXPECT(cpumask_equal(sched_domain_span(sd), &want[i]));
			KT_EXPECT_EQ(sd->span_weight, cpumask_weight(&want[i]));
			KT_EXPECT(kst_groups_sound(sd, cpu));
			KT_EXPECT(sd->level >= level);
			if (sd->flags & SD_SHARE_PKG_RESOURCES)
				llc = sd;
			level = sd->level + 1;
			sd = sd->parent;
		}
		KT_EXPECT(sd == nullptr);

		/* The cache shortcuts name the package. */
		KT_EXPECT(llc && per_cpu(sd_llc, cpu) == llc);
		KT_EXPECT_EQ(per_cpu(sd_llc_id, cpu), (int)cpumask_first(&want[1]));
		KT_EXPECT_EQ(per_cpu(sd_llc_size, cpu), (int)cpumask_weight(&want[1]));
		KT_EXPECT(llc && per_cpu(sd_llc_shared, cpu) == llc->shared);

		/* One root domain for the partition, not the default one. */
		KT_EXPECT(cpu_rq(cpu)->rd != &def_root_domain);
		KT_EXPECT(cpumask_equal(&cpu_rq(cpu)->rd->span, &part));
	}
	rcu_read_unlock();
}

KSELFTEST(sched_domains_isolated_cpu_stays_outside)
{
	cpumask_t iso;
	unsigned int cpu;

	cpumask_and(&iso, cpu_isolated_map, cpu_online_mask);
	if (cpumask_empty(&iso))
		return KT_SKIP("needs an online CPU in isolcpus=");

	rcu_read_lock();
	for_each_cpu(cpu, &iso) {
		unsigned int other;

		KT_EXPECT(rcu_dereference(cpu_rq(cpu)->sd) == nullptr);
		KT_EXPECT(cpu_rq(cpu)->rd == &def_root_domain);
		KT_EXPECT(cpumask_test_cpu(cpu, &def_root_domain.span));
		KT_EXPECT_EQ(per_cpu(sd_llc_id, cpu), (int)cpu);
		KT_EXPECT_EQ(per_cpu(sd_llc_size, cpu), 1);
		for_each_online_cpu(other) {
			struct sched_domain *sd;

			for_each_domain(other, sd)
				KT_EXPECT(!cpumask_test_cpu(cpu, sched_domain_span(sd)));
		}
	}
	rcu_read_unlock();
}

KST_IN_TASK(sched_domains_relax_level_and_unchanged_partitions)
{
	struct sched_domain *before[8];	/* the first CPUs' hierarchies */
	struct sched_domain_attr *attr;
	unsigned int old_debug = sched_debug_enabled;
	int old_loglevel = console_loglevel;
	cpumask_t part;
	unsigned int cpu, first, n = 0;
	char want[96];

	kst_partition(&part);
	first = cpumask_first(&part);
	if (cpumask_weight(&part) < 2 || !cpu_rq(first)->sd)
		return KT_SKIP("needs a partition with domains");

	/* The same masks and attributes: nothing is rebuilt. */
	for_each_cpu(cpu, &part) {
		if (n < ARRAY_SIZE(before))
			before[n++] = cpu_rq(cpu)->sd;
	}
	kst_partition_into(&part, 1, nullptr);
	n = 0;
	for_each_cpu(cpu, &part) {
		if (n < ARRAY_SIZE(before))
			KT_EXPECT(cpu_rq(cpu)->sd == before[n++]);
	}

	/* Relax level 0: wake-up and newly-idle balancing stay on level 0
	 * only.  The rebuild prints each hierarchy. */
	attr = (struct sched_domain_attr *)kmalloc(sizeof(*attr), GFP_KERNEL);
	if (!KT_EXPECT(attr != nullptr))
		return;
	attr->relax_domain_level = 0;
	sched_debug_enabled = 1;
	console_loglevel = 8;
	kt_capture(true);
	kst_partition_into(&part, 1, attr);
	kt_capture(false);
	console_loglevel = old_loglevel;
	sched_debug_enabled = old_debug;

	rcu_read_lock();
	for_each_cpu(cpu, &part) {
		struct sched_domain *sd;

		KT_EXPECT(cpu_rq(cpu)->sd != nullptr);
		for_each_domain(cpu, sd) {
			int both = sd->flags & (SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);

			if (sd->level == 0)
				KT_EXPECT_EQ(both, SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
			else
				KT_EXPECT_EQ(both, 0);
		}
	}
	rcu_read_unlock();

	snprintf(want, sizeof(want), "CPU%u attaching sched-domain:", first);
	KT_EXPECT(strstr(kt_log_text, want) != nullptr);
	snprintf(want, sizeof(want), "span: %*pbl (max cpu_capacity = ", nr_cpumask_bits,
		 cpumask_bits(&part));
	KT_EXPECT(strstr(kt_log_text, want) != nullptr);
	if (kst_two_by_two_by_two()) {
		KT_EXPECT(strstr(kt_log_text, "CPU0 attaching sched-domain:\n") != nullptr);
		KT_EXPECT(strstr(kt_log_text, " domain 0: span 0-1 level SMT\n") != nullptr);
		/* Hardware threads share their core: each counts 589 at most,
		 * less the share that real-time work and interrupts took of
		 * it lately (the runner's CPU had some). */
		const char *g = strstr(kt_log_text, "  groups: 0 (cpu_capacity = ");
		unsigned int cap0 = 0, cap1 = 0;

		KT_EXPECT(g && sscanf(g, "  groups: 0 (cpu_capacity = %u) 1 (cpu_capacity = %u)\n",
				      &cap0, &cap1) == 2);
		KT_EXPECT_EQ(cpu_rq(0)->cpu_capacity_orig, 589);
		KT_EXPECT(cap0 <= 589 && cap0 >= 530);
		KT_EXPECT(cap1 <= 589 && cap1 >= 530);
		KT_EXPECT(strstr(kt_log_text, "  domain 1: span 0-3 level MC\n") != nullptr);
		KT_EXPECT(strstr(kt_log_text, "   domain 2: span 0-") != nullptr);
	}
	KT_EXPECT(strstr(kt_log_text, "ERROR") == nullptr);

	/* Back to the defaults: the attributes differ, so it is rebuilt. */
	partition_sched_domains(1, nullptr, nullptr);
	rcu_read_lock();
	for_each_cpu(cpu, &part) {
		struct sched_domain *sd;

		for_each_domain(cpu, sd)
			KT_EXPECT(sd->flags & SD_BALANCE_NEWIDLE);
	}
	rcu_read_unlock();
}

KST_IN_TASK(sched_domains_single_cpu_partition_has_no_domain)
{
	cpumask_t part, masks[2];
	unsigned int cpu, last;
	struct root_domain *rd;

	kst_partition(&part);
	if (cpumask_weight(&part) < 3)
		return KT_SKIP("needs three CPUs to partition");
	last = cpumask_last(&part);
	cpumask_copy(&masks[0], &part);
	cpumask_clear_cpu(last, &masks[0]);
	cpumask_clear(&masks[1]);
	cpumask_set_cpu(last, &masks[1]);

	kst_partition_into(masks, 2, nullptr);

	rcu_read_lock();
	KT_EXPECT(rcu_dereference(cpu_rq(last)->sd) == nullptr);
	rd = cpu_rq(last)->rd;
	KT_EXPECT(rd != &def_root_domain && cpumask_equal(&rd->span, &masks[1]));
	KT_EXPECT_EQ(per_cpu(sd_llc_id, last), (int)last);
	for_each_cpu(cpu, &masks[0]) {
		struct sched_domain *sd, *top = nullptr;

		for_each_domain(cpu, sd)
			top = sd;
		KT_EXPECT(top && cpumask_equal(sched_domain_span(top), &masks[0]));
		KT_EXPECT(cpumask_equal(&cpu_rq(cpu)->rd->span, &masks[0]));
	}
	rcu_read_unlock();

	partition_sched_domains(1, nullptr, nullptr);
	KT_EXPECT(cpu_rq(last)->sd != nullptr);
	KT_EXPECT(cpumask_equal(&cpu_rq(last)->rd->span, &part));
}

/* A rebuilt partition counts the deadline bandwidth admitted before it:
 * the task that leaves the class afterwards takes back just what it
 * brought, and admission still sees what is in use. */
KST_IN_TASK(sched_domains_rebuild_keeps_admitted_deadline_bandwidth)
{
	struct sched_domain_attr *attr;
	struct sched_param normal = { 0 };
	struct sched_attr dl;
	struct task_struct *t;
	struct root_domain *rd;
	u64 ratio = to_ratio(10000000, 4000000), total0;
	cpumask_t part;

	kst_partition(&part);
	if (cpumask_weight(&part) < 2)
		return KT_SKIP("needs a partition with domains");
	/* A kernel thread: the rebuild finds deadline tasks on the task list. */
	t = kthread_create(kst_sleep_until_stopped, nullptr, "kst_dl_part");
	if (!KT_EXPECT(!IS_ERR(t)))
		return;
	/* Admission wants it free to run in the whole partition. */
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &part), 0);
	total0 = dl_bw_of(task_cpu(t))->total_bw;
	memset(&dl, 0, sizeof(dl));
	dl.size = sizeof(dl);
	dl.sched_policy = SCHED_DEADLINE;
	dl.sched_runtime = 4000000;
	dl.sched_deadline = 10000000;
	KT_EXPECT_EQ(sched_setattr(t, &dl), 0);
	KT_EXPECT_EQ(dl_bw_of(task_cpu(t))->total_bw, total0 + ratio);

	/* Another relax level rebuilds the same CPUs into a new root domain. */
	rd = cpu_rq(task_cpu(t))->rd;
	attr = (struct sched_domain_attr *)kzalloc(sizeof(*attr), GFP_KERNEL);
	if (KT_EXPECT(attr != nullptr)) {
		attr->relax_domain_level = 0;
		kst_partition_into(&part, 1, attr);
		KT_EXPECT(cpu_rq(task_cpu(t))->rd != rd);
		KT_EXPECT_EQ(dl_bw_of(task_cpu(t))->total_bw, total0 + ratio);
	}
	KT_EXPECT_EQ(sched_setscheduler_nocheck(t, SCHED_NORMAL, &normal), 0);
	KT_EXPECT_EQ(dl_bw_of(task_cpu(t))->total_bw, total0);
	partition_sched_domains(1, nullptr, nullptr);
	KT_EXPECT_EQ(dl_bw_of(task_cpu(t))->total_bw, total0);
	kthread_stop(t);
}

/* Deactivation and activation repartition; the CPU only leaves the
 * active set (it stays online), so nothing here depends on waking it. */
KST_IN_TASK(sched_domains_rebuilt_without_a_deactivated_cpu)
{
	cpumask_t part;
	unsigned int cpu, victim;
	struct sched_domain *sd, *top;

	kst_partition(&part);
	victim = cpumask_last(&part);
	if (cpumask_weight(&part) < 3 || victim == 0 || !cpu_rq(0)->sd)
		return KT_SKIP("needs three CPUs in the partition, one that can go down");

	KT_EXPECT_EQ(max_load_balance_interval, (unsigned long)(HZ * num_online_cpus() / 10));
	if (!KT_EXPECT_EQ(do_cpu_down(victim, (enum cpuhp_state)(CPUHP_AP_ACTIVE - 1)), 0))
		return;

	rcu_read_lock();
	top = nullptr;
	for_each_domain(0, sd)
		top = sd;
	KT_EXPECT(top && !cpumask_test_cpu(victim, sched_domain_span(top)));
	KT_EXPECT(!cpumask_test_cpu(victim, &cpu_rq(0)->rd->span));
	KT_EXPECT(rcu_dereference(cpu_rq(victim)->sd) == nullptr);
	KT_EXPECT(cpu_rq(victim)->rd == &def_root_domain);
	rcu_read_unlock();

	KT_EXPECT_EQ(do_cpu_up(victim, CPUHP_ONLINE), 0);
	KT_EXPECT_EQ(max_load_balance_interval, (unsigned long)(HZ * num_online_cpus() / 10));
	rcu_read_lock();
	top = nullptr;
	for_each_domain(0, sd)
		top = sd;
	KT_EXPECT(top && cpumask_equal(sched_domain_span(top), &part));
	KT_EXPECT(cpu_rq(victim)->sd != nullptr);
	KT_EXPECT(cpu_rq(victim)->rd == cpu_rq(0)->rd);
	for_each_cpu(cpu, &part)
		KT_EXPECT(cpumask_test_cpu(cpu, &cpu_rq(0)->rd->online));
	rcu_read_unlock();
}

/* A CPU expected to idle for less than a migration costs does not try to
 * pull; one expected to idle long does (and, with nothing to pull, still
 * reports the fair task that is there: this test itself). */
KST_IN_TASK(sched_domains_newly_idle_balance_needs_a_long_idle)
{
	struct rq *rq;
	u64 avg_idle, stamp;
	unsigned long next;
	bool overload;
	int skipped, tried;

	if (current->sched_class != &fair_sched_class)
		return KT_SKIP("runs as a fair task");

	rq = cpu_rq(get_cpu());
	raw_spin_lock_irq(&rq->lock);
	if (!rq->sd || rq->nr_running != rq->cfs.h_nr_running) {
		raw_spin_unlock_irq(&rq->lock);
		put_cpu();
		return KT_SKIP("needs a CPU with domains and only fair tasks");
	}
	avg_idle = rq->avg_idle;
	stamp = rq->idle_stamp;
	next = rq->next_balance;
	overload = rq->rd->overload;

	rq->rd->overload = true;
	rq->avg_idle = 400000;	/* 400 us, below the 500 us a migration costs */
	skipped = idle_balance(rq);
	rq->avg_idle = 100ULL * sysctl_sched_migration_cost;
	tried = idle_balance(rq);

	rq->avg_idle = avg_idle;
	rq->idle_stamp = stamp;
	rq->next_balance = next;
	rq->rd->overload = overload;
	raw_spin_unlock_irq(&rq->lock);
	put_cpu();

	KT_EXPECT_EQ(skipped, 0);
	KT_EXPECT(tried > 0);
}

KSELFTEST(sched_domains_load_indices_decay_and_rise)
{
	static const struct {
		unsigned long load, missed;
		int idx;
		unsigned long want;
	} decay[] = {
		{ 1000, 0, 3, 1000 },		/* nothing missed */
		{ 1000, 7, 1, 1000 >> 7 },	/* index 1 halves per tick */
		{ 1000, 8, 1, 0 },		/* ... and is gone after 8 */
		{ 128, 1, 2, 96 },
		{ 128, 3, 2, 54 },		/* 128 * 96/128 * 72/128 */
		{ 1UL << 20, 127, 4, 268 },	/* the seven factors of index 4 */
		{ 1UL << 20, 128, 4, 0 },	/* index 4 is gone after 128 */
	};
	struct rq *rq;

	for (const auto &c : decay) {
		unsigned long got = decay_load_missed(c.load, c.missed, c.idx);

		if (!KT_EXPECT_EQ(got, c.want))
			pr_info("decay_load_missed(%lu, %lu, %d) = %lu\n", c.load, c.missed, c.idx, got);
	}

	rq = (struct rq *)kzalloc(sizeof(*rq), GFP_KERNEL);
	if (!KT_EXPECT(rq != nullptr))
		return;
	raw_spin_lock_init(&rq->lock);
	raw_spin_lock_irq(&rq->lock);

	/* Eight missed ticks clear index 1, seven do not. */
	rq->cpu_load[1] = 1000;
	cpu_load_update(rq, 0, 8);
	KT_EXPECT(rq->cpu_load[1] > 0);
	rq->cpu_load[1] = 1000;
	cpu_load_update(rq, 0, 9);
	KT_EXPECT_EQ(rq->cpu_load[1], 0UL);
	KT_EXPECT_EQ(rq->nr_load_updates, 2UL);

	/* From 9 every index reaches a load of 10 and stays there. */
	memset(rq->cpu_load, 0, sizeof(rq->cpu_load));
	for (int i = 1; i < 5; i++)
		rq->cpu_load[i] = 9;
	for (int t = 0; t < 4; t++)
		cpu_load_update(rq, 10, 1);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(rq->cpu_load[i], 10UL);

	raw_spin_unlock_irq(&rq->lock);
	kfree(rq);
}

KOVRA_END_DECLS
