/*
 * The per-CPU side of a task group: on each CPU a fair queue of its own
 * and an entity queued in the parent group's queue there.  The group's
 * shares are divided among its entities in proportion to the load of each
 * CPU's queue (calc_cfs_shares in the fair class).
 */
#include "sched.h"
#include "pelt.h"
#include <kovra/slab.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <kovra/mmzone.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(shares_mutex);

void free_fair_sched_group(struct task_group *tg)
{
	int i;

	destroy_cfs_bandwidth(&tg->cfs_bandwidth);
	for_each_possible_cpu(i) {
		if (tg->cfs_rq)
			kfree(tg->cfs_rq[i]);
		if (tg->se)
			kfree(tg->se[i]);
	}
	kfree(tg->cfs_rq);
	kfree(tg->se);
}

int alloc_fair_sched_group(struct task_group *tg, struct task_group *parent)
{
	struct sched_entity *se;
	struct cfs_rq *cfs_rq;
	int i;

	tg->cfs_rq = (struct cfs_rq **)kzalloc(sizeof(cfs_rq) * nr_cpu_ids, GFP_KERNEL);
	if (!tg->cfs_rq)
		return 0;
	tg->se = (struct sched_entity **)kzalloc(sizeof(se) * nr_cpu_ids, GFP_KERNEL);
	if (!tg->se)
		return 0;

	tg->shares = NICE_0_LOAD;
	init_cfs_bandwidth(&tg->cfs_bandwidth);

	for_each_possible_cpu(i) {
		cfs_rq = (struct cfs_rq *)kzalloc_node(sizeof(struct cfs_rq), GFP_KERNEL, cpu_to_node(i));
		if (!cfs_rq)
			return 0;
		se = (struct sched_entity *)kzalloc_node(sizeof(struct sched_entity), GFP_KERNEL,
							 cpu_to_node(i));
		if (!se) {
			kfree(cfs_rq);
			return 0;
		}
		init_cfs_rq(cfs_rq);
		init_tg_cfs_entry(tg, cfs_rq, se, i, parent->se[i]);
		init_entity_runnable_average(se);
	}
	return 1;
}

/* Each run-queue lock is the one of the CPU being visited. */
void online_fair_sched_group(struct task_group *tg)
	__no_thread_safety_analysis
{
	int i;

	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);

		raw_spin_lock_irq(&rq->lock);
		post_init_entity_util_avg(tg->se[i]);
		sync_throttle(tg, i);
		raw_spin_unlock_irq(&rq->lock);
	}
}

/* Only empty groups are unregistered: their queues cannot be listed again
 * meanwhile. */
void unregister_fair_sched_group(struct task_group *tg)
	__no_thread_safety_analysis
{
	unsigned long flags;
	int cpu;

	for_each_possible_cpu(cpu) {
		struct rq *rq;

		if (tg->se[cpu])
			remove_entity_load_avg(tg->se[cpu]);
		if (!tg->cfs_rq[cpu]->on_list)
			continue;
		rq = cpu_rq(cpu);
		raw_spin_lock_irqsave(&rq->lock, flags);
		list_del_leaf_cfs_rq(tg->cfs_rq[cpu]);
		raw_spin_unlock_irqrestore(&rq->lock, flags);
	}
}

/* Each run-queue lock is the one of the CPU being visited. */
int sched_group_set_shares(struct task_group *tg, unsigned long shares)
	__no_thread_safety_analysis
{
	int i;

	/* The root group has no entity to weigh. */
	if (!tg->se[0])
		return -EINVAL;
	if (shares < scale_load(MIN_SHARES))
		shares = scale_load(MIN_SHARES);
	if (shares > scale_load(MAX_SHARES))
		shares = scale_load(MAX_SHARES);

	mutex_lock(&shares_mutex);
	if (tg->shares == shares)
		goto done;
	tg->shares = shares;
	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);
		struct sched_entity *se = tg->se[i];
		unsigned long flags;

		raw_spin_lock_irqsave(&rq->lock, flags);
		update_rq_clock(rq);
		for (; se; se = se->parent)
			update_cfs_shares(se->my_q);
		raw_spin_unlock_irqrestore(&rq->lock, flags);
	}
done:
	mutex_unlock(&shares_mutex);
	return 0;
}

/* The leaf list is walked under RCU: a group going offline leaves it while
 * readers may still step past its queue. */
void print_cfs_stats(struct seq_file *m, int cpu)
	__no_thread_safety_analysis
{
	struct cfs_rq *cfs_rq;

	rcu_read_lock();
	list_for_each_entry_rcu(cfs_rq, &cpu_rq(cpu)->leaf_cfs_rq_list, leaf_cfs_rq_list)
		print_cfs_rq(m, cpu, cfs_rq);
	rcu_read_unlock();
}

KOVRA_END_DECLS
