/* schedutil: a frequency governor driven by the scheduler's own view of a
 * CPU's load.  It picks 1.25 times the frequency the fair class's
 * utilisation needs at the current speed, runs at full speed while
 * real-time or deadline work runs, boosts after I/O waits, and changes the
 * frequency at most once per rate_limit_us.  The change is made in the
 * scheduler's path when the driver can switch fast, else from a work item
 * started by interrupt work. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpufreq.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/trace_events.h>
#include <kovra/sched/cpufreq.h>
#include "cpufreq_schedutil.h"
#include "sched.h"

KOVRA_BEGIN_DECLS

/* One tick at 250 Hz: a CPU not heard of for longer was idle. */
#define SUGOV_IDLE_NS	4000000ULL

static DEFINE_PER_CPU(struct sugov_cpu, sugov_cpu);

static struct sugov_tunables *global_tunables;
static DEFINE_MUTEX(global_tunables_lock);

struct sugov_cpu *sugov_cpu_of(int cpu)
{
	return &per_cpu(sugov_cpu, cpu);
}

/* --------------------------------------------------------- decisions */

static bool sugov_should_update_freq(struct sugov_policy *sg_policy, u64 time)
{
	s64 delta_ns;

	if (sg_policy->work_in_progress)
		return false;
	if (unlikely(sg_policy->need_freq_update)) {
		sg_policy->need_freq_update = false;
		/* Forget the last choice: the limits may have made it wrong. */
		sg_policy->next_freq = U32_MAX;
		return true;
	}
	delta_ns = (s64)(time - sg_policy->last_freq_update_time);
	return delta_ns >= sg_policy->freq_update_delay_ns;
}

static void sugov_update_commit(struct sugov_policy *sg_policy, u64 time, unsigned int next_freq)
{
	struct cpufreq_policy *policy = sg_policy->policy;

	sg_policy->last_freq_update_time = time;

	if (policy->fast_switch_enabled) {
		if (sg_policy->next_freq == next_freq) {
			trace_cpu_frequency(policy->cur, (unsigned int)smp_processor_id());
			return;
		}
		sg_policy->next_freq = next_freq;
		next_freq = cpufreq_driver_fast_switch(policy, next_freq);
		if (next_freq == CPUFREQ_ENTRY_INVALID)
			return;
		policy->cur = next_freq;
		trace_cpu_frequency(next_freq, (unsigned int)smp_processor_id());
	} else if (sg_policy->next_freq != next_freq) {
		sg_policy->next_freq = next_freq;
		sg_policy->work_in_progress = true;
		irq_work_queue(&sg_policy->irq_work);
	}
}

unsigned int get_next_freq(struct sugov_cpu *sg_cpu, unsigned long util, unsigned long max)
{
	struct sugov_policy *sg_policy = sg_cpu->sg_policy;
	struct cpufreq_policy *policy = sg_policy->policy;
	unsigned long freq = policy->cur;
	unsigned int raw;

	/* The utilisation is not frequency invariant here: it is relative to
	 * the speed the CPU ran at. */
	raw = (unsigned int)((freq + (freq >> 2)) * util / max);
	if (raw == sg_cpu->cached_raw_freq && sg_policy->next_freq != U32_MAX)
		return sg_policy->next_freq;
	sg_cpu->cached_raw_freq = raw;
	return cpufreq_driver_resolve_freq(policy, raw);
}

/* Called with this CPU's rq lock held. */
static void sugov_get_util(unsigned long *util, unsigned long *max)
	__no_thread_safety_analysis
{
	struct rq *rq = this_rq();

	*util = min(rq->cfs.avg.util_avg, SCHED_CAPACITY_SCALE);
	*max = SCHED_CAPACITY_SCALE;
}

static void sugov_set_iowait_boost(struct sugov_cpu *sg_cpu, u64 time, unsigned int flags)
{
	if (flags & SCHED_CPUFREQ_IOWAIT) {
		sg_cpu->iowait_boost = sg_cpu->iowait_boost_max;
	} else if (sg_cpu->iowait_boost) {
		s64 delta_ns = (s64)(time - sg_cpu->last_update);

		if (delta_ns > (s64)SUGOV_IDLE_NS)
			sg_cpu->iowait_boost = 0;
	}
}

static void sugov_iowait_boost(struct sugov_cpu *sg_cpu, unsigned long *util, unsigned long *max)
{
	unsigned long boost_util = sg_cpu->iowait_boost;
	unsigned long boost_max = sg_cpu->iowait_boost_max;

	if (!boost_util)
		return;
	if (*util * boost_max < *max * boost_util) {
		*util = boost_util;
		*max = boost_max;
	}
	sg_cpu->iowait_boost >>= 1;
}

static void sugov_update_single(struct update_util_data *hook, u64 time, unsigned int flags)
{
	struct sugov_cpu *sg_cpu = container_of(hook, struct sugov_cpu, update_util);
	struct sugov_policy *sg_policy = sg_cpu->sg_policy;
	struct cpufreq_policy *policy = sg_policy->policy;
	unsigned long util, max;
	unsigned int next_f;

	sugov_set_iowait_boost(sg_cpu, time, flags);
	sg_cpu->last_update = time;

	if (!sugov_should_update_freq(sg_policy, time))
		return;

	if (flags & SCHED_CPUFREQ_RT_DL) {
		next_f = policy->cpuinfo.max_freq;
	} else {
		sugov_get_util(&util, &max);
		sugov_iowait_boost(sg_cpu, &util, &max);
		next_f = get_next_freq(sg_cpu, util, max);
	}
	sugov_update_commit(sg_policy, time, next_f);
}

static unsigned int sugov_next_freq_shared(struct sugov_cpu *sg_cpu)
{
	struct sugov_policy *sg_policy = sg_cpu->sg_policy;
	struct cpufreq_policy *policy = sg_policy->policy;
	u64 last_freq_update_time = sg_policy->last_freq_update_time;
	unsigned long util = 0, max = 1;
	unsigned int j;

	if (sg_cpu->flags & SCHED_CPUFREQ_RT_DL)
		return policy->cpuinfo.max_freq;

	util = sg_cpu->util;
	max = sg_cpu->max;
	sugov_iowait_boost(sg_cpu, &util, &max);

	for_each_cpu(j, &policy->cpus) {
		struct sugov_cpu *j_sg_cpu;
		unsigned long j_util, j_max;
		s64 delta_ns;

		if (j == (unsigned int)smp_processor_id())
			continue;
		j_sg_cpu = &per_cpu(sugov_cpu, j);
		/* A CPU that reported nothing for more than a tick was idle:
		 * its last utilisation and boost no longer hold. */
		delta_ns = (s64)(last_freq_update_time - j_sg_cpu->last_update);
		if (delta_ns > (s64)SUGOV_IDLE_NS) {
			j_sg_cpu->iowait_boost = 0;
			continue;
		}
		if (j_sg_cpu->flags & SCHED_CPUFREQ_RT_DL)
			return policy->cpuinfo.max_freq;

		j_util = j_sg_cpu->util;
		j_max = j_sg_cpu->max;
		if (j_util * max > j_max * util) {
			util = j_util;
			max = j_max;
		}
		sugov_iowait_boost(j_sg_cpu, &util, &max);
	}
	return get_next_freq(sg_cpu, util, max);
}

static void sugov_update_shared(struct update_util_data *hook, u64 time, unsigned int flags)
{
	struct sugov_cpu *sg_cpu = container_of(hook, struct sugov_cpu, update_util);
	struct sugov_policy *sg_policy = sg_cpu->sg_policy;
	unsigned long util, max;
	unsigned int next_f;

	sugov_get_util(&util, &max);

	raw_spin_lock(&sg_policy->update_lock);
	sg_cpu->util = util;
	sg_cpu->max = max;
	sg_cpu->flags = flags;
	sugov_set_iowait_boost(sg_cpu, time, flags);
	sg_cpu->last_update = time;
	if (sugov_should_update_freq(sg_policy, time)) {
		next_f = sugov_next_freq_shared(sg_cpu);
		sugov_update_commit(sg_policy, time, next_f);
	}
	raw_spin_unlock(&sg_policy->update_lock);
}

/* ------------------------------------------------------- the slow path */

static void sugov_work(struct work_struct *work)
{
	struct sugov_policy *sg_policy = container_of(work, struct sugov_policy, work);

	mutex_lock(&sg_policy->work_lock);
	__cpufreq_driver_target(sg_policy->policy, sg_policy->next_freq, CPUFREQ_RELATION_L);
	mutex_unlock(&sg_policy->work_lock);
	/* Decisions may be made again. */
	__atomic_store_n(&sg_policy->work_in_progress, false, __ATOMIC_RELEASE);
}

static void sugov_irq_work(struct irq_work *irq_work)
{
	struct sugov_policy *sg_policy = container_of(irq_work, struct sugov_policy, irq_work);

	queue_work_on(smp_processor_id(), system_wq, &sg_policy->work);
}

/* --------------------------------------------------------- tunables */

static inline struct sugov_tunables *to_sugov_tunables(struct gov_attr_set *attr_set)
{
	return container_of(attr_set, struct sugov_tunables, attr_set);
}

static ssize_t rate_limit_us_show(struct gov_attr_set *attr_set, char *buf)
{
	struct sugov_tunables *tunables = to_sugov_tunables(attr_set);

	return sprintf(buf, "%u\n", tunables->rate_limit_us);
}

static ssize_t rate_limit_us_store(struct gov_attr_set *attr_set, const char *buf, size_t count)
{
	struct sugov_tunables *tunables = to_sugov_tunables(attr_set);
	struct sugov_policy *sg_policy;
	unsigned int rate_limit_us;

	if (kstrtouint(buf, 10, &rate_limit_us))
		return -EINVAL;
	tunables->rate_limit_us = rate_limit_us;
	list_for_each_entry(sg_policy, &attr_set->policy_list, tunables_hook)
		sg_policy->freq_update_delay_ns = (s64)rate_limit_us * NSEC_PER_USEC;
	return (ssize_t)count;
}

static struct governor_attr rate_limit_us = {
	.attr = { .name = "rate_limit_us", .mode = 0644 },
	.show = rate_limit_us_show,
	.store = rate_limit_us_store,
};

static struct attribute *sugov_attributes[] = {
	&rate_limit_us.attr,
	nullptr,
};

static void sugov_tunables_release(struct kobject *kobj)
{
	kfree(to_sugov_tunables(to_gov_attr_set(kobj)));
}

static const struct kobj_type sugov_tunables_ktype = {
	.release = sugov_tunables_release,
	.sysfs_ops = &governor_sysfs_ops,
	.default_attrs = sugov_attributes,
	.child_ns_type = nullptr,
	.namespace_ = nullptr,
};

/* ---------------------------------------------------- governor operations */

static struct sugov_policy *sugov_policy_alloc(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy =
		(struct sugov_policy *)kzalloc(sizeof(*sg_policy), GFP_KERNEL);

	if (!sg_policy)
		return nullptr;
	sg_policy->policy = policy;
	init_irq_work(&sg_policy->irq_work, sugov_irq_work);
	INIT_WORK(&sg_policy->work, sugov_work);
	mutex_init(&sg_policy->work_lock);
	raw_spin_lock_init(&sg_policy->update_lock);
	return sg_policy;
}

static struct sugov_tunables *sugov_tunables_alloc(struct sugov_policy *sg_policy)
{
	struct sugov_tunables *tunables =
		(struct sugov_tunables *)kzalloc(sizeof(*tunables), GFP_KERNEL);

	if (tunables) {
		gov_attr_set_init(&tunables->attr_set, &sg_policy->tunables_hook);
		if (!have_governor_per_policy())
			global_tunables = tunables;
	}
	return tunables;
}

static int sugov_init(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy;
	struct sugov_tunables *tunables;
	unsigned int lat;
	int ret = 0;

	if (policy->governor_data)
		return -EBUSY;

	sg_policy = sugov_policy_alloc(policy);
	if (!sg_policy)
		return -ENOMEM;

	mutex_lock(&global_tunables_lock);

	if (global_tunables) {
		if (WARN_ON(have_governor_per_policy())) {
			ret = -EINVAL;
			goto free_sg_policy;
		}
		policy->governor_data = sg_policy;
		sg_policy->tunables = global_tunables;
		gov_attr_set_get(&global_tunables->attr_set, &sg_policy->tunables_hook);
		goto out;
	}

	tunables = sugov_tunables_alloc(sg_policy);
	if (!tunables) {
		ret = -ENOMEM;
		goto free_sg_policy;
	}

	lat = policy->cpuinfo.transition_latency / NSEC_PER_USEC;
	tunables->rate_limit_us = lat ? lat * 1000 : 1000;

	policy->governor_data = sg_policy;
	sg_policy->tunables = tunables;

	ret = kobject_init_and_add(&tunables->attr_set.kobj, &sugov_tunables_ktype,
				   get_governor_parent_kobj(policy), "%s", schedutil_gov.name);
	if (ret)
		goto fail;

out:
	mutex_unlock(&global_tunables_lock);
	cpufreq_enable_fast_switch(policy);
	return 0;

fail:
	policy->governor_data = nullptr;
	if (!have_governor_per_policy())
		global_tunables = nullptr;
	/* The kobject's release frees the tunables. */
	kobject_put(&tunables->attr_set.kobj);

free_sg_policy:
	mutex_unlock(&global_tunables_lock);
	kfree(sg_policy);
	pr_err("cpufreq_schedutil: initialization failed (error %d)\n", ret);
	return ret;
}

static void sugov_exit(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy = (struct sugov_policy *)policy->governor_data;
	struct sugov_tunables *tunables = sg_policy->tunables;
	unsigned int count;

	cpufreq_disable_fast_switch(policy);

	mutex_lock(&global_tunables_lock);
	/* The last user's put frees the tunables with their kobject. */
	count = gov_attr_set_put(&tunables->attr_set, &sg_policy->tunables_hook);
	policy->governor_data = nullptr;
	if (!count && !have_governor_per_policy())
		global_tunables = nullptr;
	mutex_unlock(&global_tunables_lock);

	kfree(sg_policy);
}

static int sugov_start(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy = (struct sugov_policy *)policy->governor_data;
	unsigned int cpu;

	sg_policy->freq_update_delay_ns = (s64)sg_policy->tunables->rate_limit_us * NSEC_PER_USEC;
	sg_policy->last_freq_update_time = 0;
	sg_policy->next_freq = U32_MAX;
	sg_policy->work_in_progress = false;
	sg_policy->need_freq_update = false;

	for_each_cpu(cpu, &policy->cpus) {
		struct sugov_cpu *sg_cpu = &per_cpu(sugov_cpu, cpu);

		sg_cpu->sg_policy = sg_policy;
		sg_cpu->util = 0;
		sg_cpu->max = 0;
		/* Until a CPU reports, it counts as needing full speed. */
		sg_cpu->flags = SCHED_CPUFREQ_RT;
		sg_cpu->last_update = 0;
		sg_cpu->cached_raw_freq = 0;
		sg_cpu->iowait_boost = 0;
		sg_cpu->iowait_boost_max = policy->cpuinfo.max_freq;
		cpufreq_add_update_util_hook((int)cpu, &sg_cpu->update_util,
					     cpumask_weight(&policy->cpus) > 1 ? sugov_update_shared :
										sugov_update_single);
	}
	return 0;
}

static void sugov_stop(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy = (struct sugov_policy *)policy->governor_data;
	unsigned int cpu;

	for_each_cpu(cpu, &policy->cpus)
		cpufreq_remove_update_util_hook((int)cpu);

	synchronize_sched();

	irq_work_sync(&sg_policy->irq_work);
	cancel_work_sync(&sg_policy->work);
}

static void sugov_limits(struct cpufreq_policy *policy)
{
	struct sugov_policy *sg_policy = (struct sugov_policy *)policy->governor_data;

	if (!policy->fast_switch_enabled) {
		mutex_lock(&sg_policy->work_lock);
		if (policy->max < policy->cur)
			__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
		else if (policy->min > policy->cur)
			__cpufreq_driver_target(policy, policy->min, CPUFREQ_RELATION_L);
		mutex_unlock(&sg_policy->work_lock);
	}
	sg_policy->need_freq_update = true;
}

struct cpufreq_governor schedutil_gov = {
	.name = "schedutil",
	.init = sugov_init,
	.exit = sugov_exit,
	.start = sugov_start,
	.stop = sugov_stop,
	.limits = sugov_limits,
	.governor_list = {},
};

static int __init sugov_register(void)
{
	return cpufreq_register_governor(&schedutil_gov);
}
fs_initcall(sugov_register);

KOVRA_END_DECLS
