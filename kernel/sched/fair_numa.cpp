/* Automatic NUMA balancing: each task now and then makes a window of its
 * address space fault on access; the hinting faults tell on which node its
 * memory lies and where it ran.  From them the task learns a preferred
 * node, tasks sharing memory form a group, the scan rate follows how local
 * the accesses are, page moves on fault are filtered, and the task is moved
 * (or swapped with another) towards its memory when the loads allow it. */
#include "sched.h"
#include "fair_balance.h"
#include "fair_numa.h"
#include <asm/numa.h>
#include <asm/topology.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/mempolicy.h>
#include <kovra/huge_mm.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/sched_task.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/task_work.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/sched.h>


KOVRA_BEGIN_DECLS

unsigned int sysctl_numa_balancing_scan_delay = 1000;
unsigned int sysctl_numa_balancing_scan_period_min = 1000;
unsigned int sysctl_numa_balancing_scan_period_max = 60000;
unsigned int sysctl_numa_balancing_scan_size = 256;


namespace {

/* Bounds the minimum scan period: at most this many MB a second. */
constexpr unsigned int MAX_SCAN_WINDOW = 2560;
/* A node is active in a group while its CPU faults × this exceed the
 * group's largest. */
constexpr unsigned long ACTIVE_NODE_FRACTION = 3;
constexpr unsigned int NUMA_PERIOD_SLOTS = 10;
constexpr unsigned int NUMA_PERIOD_THRESHOLD = 7;
/* What the first placement takes as the elapsed period (the largest
 * decayed load sum). */
constexpr u64 FIRST_PLACEMENT_PERIOD = 47742;

enum numa_faults_stats { NUMA_MEM = 0, NUMA_CPU, NUMA_MEMBUF, NUMA_CPUBUF };

} // namespace

struct numa_group {
	atomic_t refcount;
	spinlock_t lock;		/* nr_tasks and the fault arrays */
	int nr_tasks;
	int gid;			/* pid of the task that made it */
	int active_nodes;
	struct rcu_head rcu;
	unsigned long total_faults;
	unsigned long max_faults_cpu;
	/* Two entries per node of CPU faults, after the memory faults. */
	unsigned long *faults_cpu;
	unsigned long faults[];
};

namespace {

struct numa_stats {
	unsigned long nr_running;
	unsigned long load;
	unsigned long compute_capacity;
	unsigned long task_capacity;
	int has_free_capacity;
};

struct task_numa_env {
	struct task_struct *p;
	int src_cpu, src_nid;
	int dst_cpu, dst_nid;
	struct numa_stats src_stats, dst_stats;
	int imbalance_pct;
	int dist;
	struct task_struct *best_task;
	long best_imp;
	int best_cpu;
};

/* The node the task runs on. */
inline int task_node(const struct task_struct *p)
{
	return cpu_to_node(task_cpu(p));
}

inline int task_faults_idx(enum numa_faults_stats s, int nid, int priv)
{
	return 2 * ((int)s * nr_node_ids + nid) + priv;
}

struct numa_group *task_group_of(struct task_struct *p)
{
	return rcu_dereference(p->numa_group);
}

unsigned long group_faults_cpu(struct numa_group *group, int nid)
{
	return group->faults_cpu[task_faults_idx(NUMA_MEM, nid, 0)] +
	       group->faults_cpu[task_faults_idx(NUMA_MEM, nid, 1)];
}

/* A node is active when its CPUs cause a fair share of the group's faults. */
bool numa_is_active_node(int nid, struct numa_group *ng)
{
	return group_faults_cpu(ng, nid) * ACTIVE_NODE_FRACTION > ng->max_faults_cpu;
}

/* Faults on the nodes near nid, weighted by how near they are: a task on
 * nid sees part of its neighbours' memory almost as fast. */
unsigned long score_nearby_nodes(struct task_struct *p, int nid, int maxdist, bool task)
{
	unsigned long score = 0;
	int node;

	if (sched_numa_topology_type == NUMA_DIRECT)
		return 0;

	for_each_online_node(node) {
		unsigned long faults;
		int dist = node_distance(nid, node);

		if (dist == sched_max_numa_distance || node == nid)
			continue;
		if (sched_numa_topology_type == NUMA_BACKPLANE && dist > maxdist)
			continue;

		faults = task ? task_faults(p, node) : group_faults(p, node);
		if (sched_numa_topology_type == NUMA_GLUELESS_MESH) {
			faults *= (unsigned long)(sched_max_numa_distance - dist);
			faults /= (unsigned long)(sched_max_numa_distance - LOCAL_DISTANCE);
		}
		score += faults;
	}
	return score;
}

long task_weight(struct task_struct *p, int nid, int dist)
{
	unsigned long faults, total_faults;

	if (!p->numa_faults)
		return 0;
	total_faults = p->total_numa_faults;
	if (!total_faults)
		return 0;
	faults = task_faults(p, nid);
	faults += score_nearby_nodes(p, nid, dist, true);
	return (long)(1000 * faults / total_faults);
}

long group_weight(struct task_struct *p, int nid, int dist)
{
	struct numa_group *ng = task_group_of(p);
	unsigned long faults, total_faults;

	if (!ng)
		return 0;
	total_faults = ng->total_faults;
	if (!total_faults)
		return 0;
	faults = group_faults(p, nid);
	faults += score_nearby_nodes(p, nid, dist, false);
	return (long)(1000 * faults / total_faults);
}

/* ------------------------------------------------------ scan windows */

unsigned int task_nr_scan_windows(struct task_struct *p)
{
	unsigned long rss;
	unsigned long nr_scan_pages = (unsigned long)sysctl_numa_balancing_scan_size << (20 - PAGE_SHIFT);

	rss = get_mm_rss(p->mm);
	if (!rss)
		rss = nr_scan_pages;
	rss = round_up(rss, nr_scan_pages);
	return (unsigned int)(rss / nr_scan_pages);
}

} // namespace

unsigned int task_scan_min(struct task_struct *p)
{
	unsigned int scan_size = READ_ONCE(sysctl_numa_balancing_scan_size);
	unsigned int scan, floor;
	unsigned int windows = 1;

	if (scan_size < MAX_SCAN_WINDOW)
		windows = MAX_SCAN_WINDOW / scan_size;
	floor = 1000 / windows;
	scan = sysctl_numa_balancing_scan_period_min / task_nr_scan_windows(p);
	return max(floor, scan);
}

unsigned int task_scan_max(struct task_struct *p)
{
	unsigned int smin = task_scan_min(p);
	unsigned int smax = sysctl_numa_balancing_scan_period_max / task_nr_scan_windows(p);

	return max(smin, smax);
}

unsigned long task_faults(struct task_struct *p, int nid)
{
	if (!p->numa_faults)
		return 0;
	return p->numa_faults[task_faults_idx(NUMA_MEM, nid, 0)] +
	       p->numa_faults[task_faults_idx(NUMA_MEM, nid, 1)];
}

unsigned long group_faults(struct task_struct *p, int nid)
{
	struct numa_group *ng = task_group_of(p);

	if (!ng)
		return 0;
	return ng->faults[task_faults_idx(NUMA_MEM, nid, 0)] +
	       ng->faults[task_faults_idx(NUMA_MEM, nid, 1)];
}

void account_numa_enqueue(struct rq *rq, struct task_struct *p)
	__no_thread_safety_analysis
{
	rq->nr_numa_running += (p->numa_preferred_nid != -1);
	rq->nr_preferred_running += (p->numa_preferred_nid == task_node(p));
}

void account_numa_dequeue(struct rq *rq, struct task_struct *p)
	__no_thread_safety_analysis
{
	rq->nr_numa_running -= (p->numa_preferred_nid != -1);
	rq->nr_preferred_running -= (p->numa_preferred_nid == task_node(p));
}


int task_numa_group_id(struct task_struct *p)
{
	struct numa_group *ng;
	int gid = 0;

	rcu_read_lock();
	ng = task_group_of(p);
	if (ng)
		gid = ng->gid;
	rcu_read_unlock();
	return gid;
}



bool should_numa_migrate_memory(struct task_struct *p, struct page *page, int src_nid,
				int dst_cpu)
{
	struct numa_group *ng = task_group_of(p);
	int dst_nid = cpu_to_node(dst_cpu);
	int last_cpupid, this_cpupid;

	this_cpupid = cpu_pid_to_cpupid(dst_cpu, current->pid);
	last_cpupid = page_cpupid_xchg_last(page, this_cpupid);

	/* Two faults in a row from the same node before a move: one stray
	 * access does not drag a page across the machine. */
	if (!cpupid_pid_unset(last_cpupid) && cpu_to_node(cpupid_to_cpu(last_cpupid)) != dst_nid)
		return false;

	/* Always let a private fault pull the page to the task. */
	if (cpupid_match_pid(p->pid, last_cpupid))
		return true;

	if (!ng)
		return true;

	/* The destination's CPUs fault on the group's memory far more. */
	if (group_faults_cpu(ng, dst_nid) > group_faults_cpu(ng, src_nid) * ACTIVE_NODE_FRACTION)
		return true;

	/* Otherwise move towards the node with more CPU faults per memory
	 * fault, with a 3:4 hysteresis against ping-pong. */
	return group_faults_cpu(ng, dst_nid) * group_faults(p, src_nid) * 3 >
	       group_faults_cpu(ng, src_nid) * group_faults(p, dst_nid) * 4;
}


namespace {

/* ------------------------------------------------ moving the task */

void update_numa_stats(struct numa_stats *ns, int nid)
{
	unsigned int cpu;
	int smt, cpus = 0;
	unsigned long capacity;

	memset(ns, 0, sizeof(*ns));
	for_each_cpu(cpu, cpumask_of_node(nid)) {
		struct rq *rq = cpu_rq(cpu);

		ns->nr_running += READ_ONCE(rq->nr_running);
		ns->load += weighted_cpuload(rq);
		ns->compute_capacity += capacity_of((int)cpu);
		cpus++;
	}

	/* A node without CPUs (memory only) takes no tasks. */
	if (!cpus)
		return;

	smt = (int)DIV_ROUND_UP(SCHED_CAPACITY_SCALE * (unsigned long)cpus, ns->compute_capacity);
	capacity = (unsigned long)cpus / (unsigned long)smt;
	capacity = min(capacity, (ns->compute_capacity + SCHED_CAPACITY_SCALE / 2) / SCHED_CAPACITY_SCALE);
	ns->task_capacity = capacity;
	ns->has_free_capacity = (ns->nr_running < ns->task_capacity);
}

void task_numa_assign(struct task_numa_env *env, struct task_struct *p, long imp)
{
	if (env->best_task)
		put_task_struct(env->best_task);
	if (p)
		get_task_struct(p);
	env->best_task = p;
	env->best_imp = imp;
	env->best_cpu = env->dst_cpu;
}

bool load_too_imbalanced(long src_load, long dst_load, struct task_numa_env *env)
{
	long imb, old_imb;
	long orig_src_load, orig_dst_load;
	long src_capacity, dst_capacity;

	/* Keep dst the heavier side. */
	if (dst_load < src_load)
		swap(dst_load, src_load);

	src_capacity = (long)env->src_stats.compute_capacity;
	dst_capacity = (long)env->dst_stats.compute_capacity;

	imb = dst_load * src_capacity * 100 - src_load * dst_capacity * env->imbalance_pct;
	if (imb <= 0)
		return false;

	/* Allowed as long as the imbalance does not grow. */
	orig_src_load = (long)env->src_stats.load;
	orig_dst_load = (long)env->dst_stats.load;
	if (orig_dst_load < orig_src_load)
		swap(orig_dst_load, orig_src_load);
	old_imb = orig_dst_load * src_capacity * 100 - orig_src_load * dst_capacity * env->imbalance_pct;

	return imb > old_imb;
}

void task_numa_compare(struct task_numa_env *env, long taskimp, long groupimp)
	__no_thread_safety_analysis
{
	struct rq *src_rq = cpu_rq(env->src_cpu);
	struct rq *dst_rq = cpu_rq(env->dst_cpu);
	struct task_struct *cur;
	long src_load, dst_load;
	long load;
	long imp = task_group_of(env->p) ? groupimp : taskimp;
	long moveimp = imp;
	int dist = env->dist;

	rcu_read_lock();
	cur = task_rcu_dereference(&dst_rq->curr);
	if (cur && ((cur->flags & PF_EXITING) || is_idle_task(cur)))
		cur = nullptr;

	/* The task is already there: nothing to gain. */
	if (cur == env->p)
		goto unlock;

	if (cur) {
		/* Swapping needs cur to be allowed on the source CPU. */
		if (!cpumask_test_cpu((unsigned int)env->src_cpu, &cur->cpus_allowed))
			goto unlock;

		if (task_group_of(cur) == task_group_of(env->p)) {
			imp = taskimp + task_weight(cur, env->src_nid, dist) -
			      task_weight(cur, env->dst_nid, dist);
			/* Within a group, stay put unless the gain is clear. */
			if (task_group_of(cur))
				imp -= imp / 16;
		} else {
			if (task_group_of(cur))
				imp += group_weight(cur, env->src_nid, dist) -
				       group_weight(cur, env->dst_nid, dist);
			else
				imp += task_weight(cur, env->src_nid, dist) -
				       task_weight(cur, env->dst_nid, dist);
		}
	}

	if (imp <= env->best_imp && moveimp <= env->best_imp)
		goto unlock;

	if (!cur) {
		/* Is there capacity at our destination? */
		if (env->src_stats.nr_running <= env->src_stats.task_capacity &&
		    !env->dst_stats.has_free_capacity)
			goto unlock;
		goto balance;
	}

	/* Balance doesn't matter much if we're running a task per CPU. */
	if (imp > env->best_imp && src_rq->nr_running == 1 && dst_rq->nr_running == 1)
		goto assign;

balance:
	load = (long)task_h_load(env->p);
	dst_load = (long)env->dst_stats.load + load;
	src_load = (long)env->src_stats.load - load;

	if (moveimp > imp && moveimp > env->best_imp) {
		/* A plain move is better than a swap if it keeps the balance;
		 * one less so that an idle CPU found later still wins. */
		if (!load_too_imbalanced(src_load, dst_load, env)) {
			imp = moveimp - 1;
			cur = nullptr;
			goto assign;
		}
	}

	if (imp <= env->best_imp)
		goto unlock;

	if (cur) {
		load = (long)task_h_load(cur);
		dst_load -= load;
		src_load += load;
	}

	if (load_too_imbalanced(src_load, dst_load, env))
		goto unlock;

	/* A plain move may as well land on an idle sibling. */
	if (!cur)
		env->dst_cpu = select_idle_sibling(env->p, env->src_cpu, env->dst_cpu);

assign:
	task_numa_assign(env, cur, imp);
unlock:
	rcu_read_unlock();
}

void task_numa_find_cpu(struct task_numa_env *env, long taskimp, long groupimp)
{
	unsigned int cpu;

	for_each_cpu(cpu, cpumask_of_node(env->dst_nid)) {
		if (!cpumask_test_cpu(cpu, &env->p->cpus_allowed))
			continue;
		env->dst_cpu = (int)cpu;
		task_numa_compare(env, taskimp, groupimp);
	}
}

bool numa_has_capacity(struct task_numa_env *env)
{
	struct numa_stats *src = &env->src_stats;
	struct numa_stats *dst = &env->dst_stats;

	if (src->has_free_capacity && !dst->has_free_capacity)
		return false;

	/* Only while the destination is less loaded than the source,
	 * relative to their capacities and the allowed imbalance. */
	return src->load * dst->compute_capacity * (unsigned long)env->imbalance_pct >
	       dst->load * src->compute_capacity * 100;
}

} // namespace

int task_numa_migrate(struct task_struct *p)
{
	struct task_numa_env env = {};
	struct sched_domain *sd;
	unsigned long taskweight, groupweight;
	long taskimp, groupimp;
	struct numa_group *ng;
	int nid, ret, dist;

	env.p = p;
	env.src_cpu = task_cpu(p);
	env.src_nid = task_node(p);
	env.imbalance_pct = 112;
	env.best_task = nullptr;
	env.best_imp = 0;
	env.best_cpu = -1;

	rcu_read_lock();
	sd = rcu_dereference(per_cpu(sd_numa, env.src_cpu));
	if (sd)
		env.imbalance_pct = 100 + ((int)sd->imbalance_pct - 100) / 2;
	rcu_read_unlock();

	/* No NUMA domain above the CPU (isolated, or not built yet): stay,
	 * and call this node preferred so that nobody retries soon. */
	if (unlikely(!sd)) {
		p->numa_preferred_nid = task_node(p);
		return -EINVAL;
	}

	env.dst_nid = p->numa_preferred_nid;
	dist = env.dist = node_distance(env.src_nid, env.dst_nid);
	taskweight = (unsigned long)task_weight(p, env.src_nid, dist);
	groupweight = (unsigned long)group_weight(p, env.src_nid, dist);
	update_numa_stats(&env.src_stats, env.src_nid);
	taskimp = task_weight(p, env.dst_nid, dist) - (long)taskweight;
	groupimp = group_weight(p, env.dst_nid, dist) - (long)groupweight;
	update_numa_stats(&env.dst_stats, env.dst_nid);

	if (numa_has_capacity(&env))
		task_numa_find_cpu(&env, taskimp, groupimp);

	/* The preferred node is full (or the group spans nodes): look at
	 * every other node too. */
	ng = task_group_of(p);
	if (env.best_cpu == -1 || (ng && ng->active_nodes > 1)) {
		for_each_online_node(nid) {
			if (nid == env.src_nid || nid == p->numa_preferred_nid)
				continue;

			dist = node_distance(env.src_nid, env.dst_nid);
			if (sched_numa_topology_type == NUMA_BACKPLANE && dist != env.dist) {
				taskweight = (unsigned long)task_weight(p, env.src_nid, dist);
				groupweight = (unsigned long)group_weight(p, env.src_nid, dist);
			}

			taskimp = task_weight(p, nid, dist) - (long)taskweight;
			groupimp = group_weight(p, nid, dist) - (long)groupweight;
			if (taskimp < 0 && groupimp < 0)
				continue;

			env.dist = dist;
			env.dst_nid = nid;
			update_numa_stats(&env.dst_stats, env.dst_nid);
			if (numa_has_capacity(&env))
				task_numa_find_cpu(&env, taskimp, groupimp);
		}
	}

	/* A group spread over several nodes settles where it was sent last,
	 * if that node is one of its active ones. */
	if (ng && ng->active_nodes > 1 && numa_is_active_node(env.dst_nid, ng))
		sched_setnuma(p, env.dst_nid);

	if (env.best_cpu == -1)
		return -EAGAIN;

	/* Moved once: watch the new placement closely for a while. */
	p->numa_scan_period = task_scan_min(p);

	if (env.best_task == nullptr) {
		ret = migrate_task_to(p, env.best_cpu);
		return ret;
	}

	ret = migrate_swap(p, env.best_task);
	put_task_struct(env.best_task);
	return ret;
}

namespace {

void numa_migrate_preferred(struct task_struct *p)
{
	unsigned long interval;

	if (p->numa_preferred_nid == -1 || !p->numa_faults)
		return;

	/* Retry soon if this attempt fails. */
	interval = min(250UL, (unsigned long)(msecs_to_jiffies(p->numa_scan_period) / 16));
	p->numa_migrate_retry = jiffies + interval;

	if (task_node(p) == p->numa_preferred_nid)
		return;

	task_numa_migrate(p);
}

/* ------------------------------------------------------ placement */

void numa_group_count_active_nodes(struct numa_group *numa_group)
{
	unsigned long faults, max_faults = 0;
	int nid, active_nodes = 0;

	for_each_online_node(nid) {
		faults = group_faults_cpu(numa_group, nid);
		if (faults > max_faults)
			max_faults = faults;
	}
	for_each_online_node(nid) {
		faults = group_faults_cpu(numa_group, nid);
		if (faults * ACTIVE_NODE_FRACTION > max_faults)
			active_nodes++;
	}
	numa_group->max_faults_cpu = max_faults;
	numa_group->active_nodes = active_nodes;
}

} // namespace

void update_task_scan_period(struct task_struct *p, unsigned long shared, unsigned long private_)
{
	unsigned int period_slot;
	int lr_ratio, ps_ratio;
	int diff;
	unsigned long remote = p->numa_faults_locality[0];
	unsigned long local = p->numa_faults_locality[1];

	/* No local or shared faults (nothing to learn), or a failed move
	 * (the memory cannot follow): scan less often. */
	if (local + shared == 0 || p->numa_faults_locality[2]) {
		p->numa_scan_period = min(p->numa_scan_period_max, p->numa_scan_period << 1);
		p->mm->numa_next_scan = jiffies + msecs_to_jiffies(p->numa_scan_period);
		return;
	}

	period_slot = DIV_ROUND_UP(p->numa_scan_period, NUMA_PERIOD_SLOTS);
	lr_ratio = (int)((local * NUMA_PERIOD_SLOTS) / (local + remote));
	if (lr_ratio >= (int)NUMA_PERIOD_THRESHOLD) {
		int slot = lr_ratio - (int)NUMA_PERIOD_THRESHOLD;

		if (!slot)
			slot = 1;
		diff = slot * (int)period_slot;
	} else {
		diff = -((int)NUMA_PERIOD_THRESHOLD - lr_ratio) * (int)period_slot;
		/* Speed up only as much as the private share is to blame. */
		ps_ratio = (int)DIV_ROUND_UP(private_ * NUMA_PERIOD_SLOTS, private_ + shared + 1);
		diff = (diff * ps_ratio) / (int)NUMA_PERIOD_SLOTS;
	}

	p->numa_scan_period = (unsigned int)clamp((int)p->numa_scan_period + diff,
						  (int)task_scan_min(p), (int)task_scan_max(p));
	memset(p->numa_faults_locality, 0, sizeof(p->numa_faults_locality));
}

namespace {

u64 numa_get_avg_runtime(struct task_struct *p, u64 *period)
{
	u64 runtime, delta, now;

	now = p->se.exec_start;
	runtime = p->se.sum_exec_runtime;

	if (p->last_task_numa_placement) {
		delta = runtime - p->last_sum_exec_runtime;
		*period = now - p->last_task_numa_placement;
	} else {
		delta = p->se.avg.load_sum / p->se.load.weight;
		*period = FIRST_PLACEMENT_PERIOD;
	}

	p->last_sum_exec_runtime = runtime;
	p->last_task_numa_placement = now;
	return delta;
}

int preferred_group_nid(struct task_struct *p, int nid)
{
	nodemask_t nodes;
	int dist;

	if (sched_numa_topology_type == NUMA_DIRECT)
		return nid;

	/* Glueless mesh: any node can be reached from any other, weigh each
	 * node with the faults of its neighbours. */
	if (sched_numa_topology_type == NUMA_GLUELESS_MESH) {
		unsigned long score, max_score = 0;
		int node, max_node = nid;

		dist = sched_max_numa_distance;
		for_each_online_node(node) {
			score = (unsigned long)group_weight(p, node, dist);
			if (score > max_score) {
				max_score = score;
				max_node = node;
			}
		}
		return max_node;
	}

	/* Backplane: narrow down, from the farthest distance inwards, to the
	 * cluster of nodes holding most of the group's faults. */
	nodes = node_online_map;
	for (dist = sched_max_numa_distance; dist > LOCAL_DISTANCE; dist--) {
		unsigned long max_faults = 0;
		nodemask_t max_group = NODE_MASK_NONE;
		int a, b;

		if (!sched_numa_distance_exists(dist))
			continue;

		for_each_node_mask(a, nodes) {
			unsigned long faults = 0;
			nodemask_t this_group;

			nodes_clear(this_group);
			for_each_node_mask(b, nodes) {
				if (node_distance(a, b) < dist) {
					faults += group_faults(p, b);
					node_set(b, this_group);
					node_clear(b, nodes);
				}
			}
			if (faults > max_faults) {
				max_faults = faults;
				max_group = this_group;
				nid = a;
			}
		}
		if (!max_faults)
			break;
		nodes = max_group;
	}
	return nid;
}

void task_numa_placement(struct task_struct *p)
	__no_thread_safety_analysis
{
	int seq, nid, max_nid = -1, max_group_nid = -1;
	unsigned long max_faults = 0, max_group_faults = 0;
	unsigned long fault_types[2] = { 0, 0 };
	unsigned long total_faults;
	u64 runtime, period;
	spinlock_t *group_lock = nullptr;
	struct numa_group *ng;

	/* Once per scan pass: the counts gathered since the last one. */
	seq = READ_ONCE(p->mm->numa_scan_seq);
	if (p->numa_scan_seq == seq)
		return;
	p->numa_scan_seq = seq;
	p->numa_scan_period_max = task_scan_max(p);

	total_faults = p->numa_faults_locality[0] + p->numa_faults_locality[1];
	runtime = numa_get_avg_runtime(p, &period);

	ng = task_group_of(p);
	if (ng) {
		group_lock = &ng->lock;
		spin_lock_irq(group_lock);
	}

	for_each_online_node(nid) {
		int mem_idx, membuf_idx, cpu_idx, cpubuf_idx;
		unsigned long faults = 0, group_faults_sum = 0;
		int priv;

		for (priv = 0; priv < 2; priv++) {
			long diff, f_diff, f_weight;

			mem_idx = task_faults_idx(NUMA_MEM, nid, priv);
			membuf_idx = task_faults_idx(NUMA_MEMBUF, nid, priv);
			cpu_idx = task_faults_idx(NUMA_CPU, nid, priv);
			cpubuf_idx = task_faults_idx(NUMA_CPUBUF, nid, priv);

			/* Decay the old counts by half, add the new ones. */
			diff = (long)p->numa_faults[membuf_idx] - (long)p->numa_faults[mem_idx] / 2;
			fault_types[priv] += p->numa_faults[membuf_idx];
			p->numa_faults[membuf_idx] = 0;

			/* CPU faults count in proportion to the CPU time the
			 * task used over the period. */
			f_weight = (long)((runtime << 16) / (period + 1));
			f_weight = (f_weight * (long)p->numa_faults[cpubuf_idx]) / (long)(total_faults + 1);
			f_diff = f_weight - (long)p->numa_faults[cpu_idx] / 2;
			p->numa_faults[cpubuf_idx] = 0;

			p->numa_faults[mem_idx] = (unsigned long)((long)p->numa_faults[mem_idx] + diff);
			p->numa_faults[cpu_idx] = (unsigned long)((long)p->numa_faults[cpu_idx] + f_diff);
			faults += p->numa_faults[mem_idx];
			p->total_numa_faults = (unsigned long)((long)p->total_numa_faults + diff);
			if (ng) {
				ng->faults[mem_idx] = (unsigned long)((long)ng->faults[mem_idx] + diff);
				ng->faults_cpu[mem_idx] =
					(unsigned long)((long)ng->faults_cpu[mem_idx] + f_diff);
				ng->total_faults = (unsigned long)((long)ng->total_faults + diff);
				group_faults_sum += ng->faults[mem_idx];
			}
		}

		if (faults > max_faults) {
			max_faults = faults;
			max_nid = nid;
		}
		if (group_faults_sum > max_group_faults) {
			max_group_faults = group_faults_sum;
			max_group_nid = nid;
		}
	}

	update_task_scan_period(p, fault_types[0], fault_types[1]);

	if (ng) {
		numa_group_count_active_nodes(ng);
		spin_unlock_irq(group_lock);
		max_nid = preferred_group_nid(p, max_group_nid);
	}

	if (max_faults) {
		if (max_nid != p->numa_preferred_nid)
			sched_setnuma(p, max_nid);
		if (task_node(p) != p->numa_preferred_nid)
			numa_migrate_preferred(p);
	}
}

/* ------------------------------------------------------ grouping */

bool get_numa_group(struct numa_group *grp)
{
	return grp->refcount.inc_not_zero();
}

void free_numa_group_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct numa_group, rcu));
}

void put_numa_group(struct numa_group *grp)
{
	if (grp->refcount.dec_and_test())
		call_rcu(&grp->rcu, free_numa_group_rcu);
}

void double_lock_irq(spinlock_t *l1, spinlock_t *l2)
	__no_thread_safety_analysis
{
	if (l1 > l2)
		swap(l1, l2);
	spin_lock_irq(l1);
	spin_lock(l2);
}

void task_numa_group(struct task_struct *p, int cpupid, int flags, int *priv)
	__no_thread_safety_analysis
{
	struct numa_group *grp, *my_grp;
	struct task_struct *tsk;
	bool join = false;
	int cpu = cpupid_to_cpu(cpupid);
	int i;

	if (unlikely(!p->numa_group)) {
		unsigned int size = sizeof(struct numa_group) +
				    4 * (unsigned int)nr_node_ids * sizeof(unsigned long);

		grp = (struct numa_group *)kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
		if (!grp)
			return;

		grp->refcount.set(1);
		grp->active_nodes = 1;
		grp->max_faults_cpu = 0;
		spin_lock_init(&grp->lock);
		grp->gid = p->pid;
		/* The CPU faults sit after the memory faults. */
		grp->faults_cpu = grp->faults + task_faults_idx(NUMA_MEM, 0, 0) + 2 * nr_node_ids;

		for (i = 0; i < 4 * nr_node_ids; i++)
			grp->faults[i] = p->numa_faults[i];
		grp->total_faults = p->total_numa_faults;
		grp->nr_tasks++;
		rcu_assign_pointer(p->numa_group, grp);
	}

	rcu_read_lock();
	tsk = READ_ONCE(cpu_rq(cpu)->curr);

	if (!cpupid_match_pid(tsk->pid, cpupid))
		goto no_join;

	grp = rcu_dereference(tsk->numa_group);
	if (!grp)
		goto no_join;

	my_grp = p->numa_group;
	if (grp == my_grp)
		goto no_join;

	/* Only join the other group if it is larger; if equal, the group at
	 * the higher address wins, so that two meeting groups pick the same
	 * survivor. */
	if (my_grp->nr_tasks > grp->nr_tasks)
		goto no_join;
	if (my_grp->nr_tasks == grp->nr_tasks && my_grp > grp)
		goto no_join;

	/* Threads of one process belong together. */
	if (tsk->mm == current->mm)
		join = true;
	/* A shared fault (e.g. on a shared library) also ties the tasks. */
	if (flags & TNF_SHARED)
		join = true;

	/* Update priv based on whether false sharing was detected. */
	*priv = !join;

	if (join && !get_numa_group(grp))
		goto no_join;

	rcu_read_unlock();

	if (!join)
		return;

	BUG_ON(irqs_disabled());
	double_lock_irq(&my_grp->lock, &grp->lock);

	for (i = 0; i < 4 * nr_node_ids; i++) {
		my_grp->faults[i] -= p->numa_faults[i];
		grp->faults[i] += p->numa_faults[i];
	}
	my_grp->total_faults -= p->total_numa_faults;
	grp->total_faults += p->total_numa_faults;

	my_grp->nr_tasks--;
	grp->nr_tasks++;

	spin_unlock(&my_grp->lock);
	spin_unlock_irq(&grp->lock);

	rcu_assign_pointer(p->numa_group, grp);

	put_numa_group(my_grp);
	return;

no_join:
	rcu_read_unlock();
}

} // namespace


void task_numa_free(struct task_struct *p)
	__no_thread_safety_analysis
{
	struct numa_group *grp = p->numa_group;
	unsigned long *numa_faults = p->numa_faults;
	unsigned long flags;
	int i;

	if (grp) {
		spin_lock_irqsave(&grp->lock, flags);
		for (i = 0; i < 4 * nr_node_ids; i++)
			grp->faults[i] -= p->numa_faults[i];
		grp->total_faults -= p->total_numa_faults;
		grp->nr_tasks--;
		spin_unlock_irqrestore(&grp->lock, flags);
		RCU_INIT_POINTER(p->numa_group, nullptr);
		put_numa_group(grp);
	}

	p->numa_faults = nullptr;
	kfree(numa_faults);
}

void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags)
{
	struct task_struct *p = current;
	bool migrated = flags & TNF_MIGRATED;
	int cpu_node = task_node(current);
	int local = !!(flags & TNF_FAULT_LOCAL);
	struct numa_group *ng;
	int priv;

	if (!READ_ONCE(sched_numa_balancing))
		return;

	/* Kernel threads fault on no address space of their own. */
	if (!p->mm)
		return;

	if (unlikely(!p->numa_faults)) {
		size_t size = sizeof(*p->numa_faults) * 4 * 2 * (size_t)nr_node_ids;

		p->numa_faults = (unsigned long *)kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
		if (!p->numa_faults)
			return;
		p->total_numa_faults = 0;
		memset(p->numa_faults_locality, 0, sizeof(p->numa_faults_locality));
	}

	/* The first touch since allocation counts as private; otherwise a
	 * fault by the task that touched the page last is private, and a
	 * fault on someone else's page may tie the two into a group. */
	if (unlikely(last_cpupid == (int)LAST_CPUPID_MASK)) {
		priv = 1;
	} else {
		priv = cpupid_match_pid(p->pid, last_cpupid);
		if (!priv && !(flags & TNF_NO_GROUP))
			task_numa_group(p, last_cpupid, flags, &priv);
	}

	/* A shared fault on another active node of the group is as good as
	 * local: the group means to run on both. */
	ng = p->numa_group;
	if (!priv && !local && ng && ng->active_nodes > 1 && numa_is_active_node(cpu_node, ng) &&
	    numa_is_active_node(mem_node, ng))
		local = 1;

	task_numa_placement(p);

	/* Retry moving to the preferred node now and then. */
	if (time_after(jiffies, p->numa_migrate_retry))
		numa_migrate_preferred(p);

	if (migrated)
		p->numa_pages_migrated += (unsigned long)pages;
	if (flags & TNF_MIGRATE_FAIL)
		p->numa_faults_locality[2] += (unsigned long)pages;

	p->numa_faults[task_faults_idx(NUMA_MEMBUF, mem_node, priv)] += (unsigned long)pages;
	p->numa_faults[task_faults_idx(NUMA_CPUBUF, cpu_node, priv)] += (unsigned long)pages;
	p->numa_faults_locality[local] += (unsigned long)pages;
}


namespace {

void reset_ptenuma_scan(struct task_struct *p)
{
	/* Racing threads only perturb the sampling. */
	WRITE_ONCE(p->mm->numa_scan_seq, READ_ONCE(p->mm->numa_scan_seq) + 1);
	p->mm->numa_scan_offset = 0;
}

/* Areas a scan leaves alone. */
bool numa_scan_skips(struct vm_area_struct *vma)
{
	if (!vma_migratable(vma) || !vma_policy_mof(vma) ||
	    (vma->vm_flags & (VM_HUGETLB | VM_MIXEDMAP)))
		return true;
	/* Shared library text would bounce between every user's node. */
	if (!vma->vm_mm || (vma->vm_file && (vma->vm_flags & (VM_READ | VM_WRITE)) == VM_READ))
		return true;
	/* Nothing to learn from an area nobody may touch. */
	if (!(vma->vm_flags & (VM_READ | VM_EXEC | VM_WRITE)))
		return true;
	return false;
}

} // namespace

void task_numa_work(struct rcu_head *work)
	__no_thread_safety_analysis
{
	unsigned long migrate, next_scan, now = jiffies;
	struct task_struct *p = current;
	struct mm_struct *mm = p->mm;
	u64 runtime = p->se.sum_exec_runtime;
	struct vm_area_struct *vma;
	unsigned long start, end;
	unsigned long nr_pte_updates = 0;
	long pages, virtpages;

	WARN_ON_ONCE(p != container_of(work, struct task_struct, numa_work));

	work->next = work;	/* not queued any more */
	/* An exiting task would only scan memory about to go. */
	if (p->flags & PF_EXITING)
		return;

	if (!mm->numa_next_scan)
		mm->numa_next_scan = now + msecs_to_jiffies(sysctl_numa_balancing_scan_delay);

	migrate = mm->numa_next_scan;
	if (time_before(now, migrate))
		return;

	if (p->numa_scan_period == 0) {
		p->numa_scan_period_max = task_scan_max(p);
		p->numa_scan_period = task_scan_min(p);
	}

	next_scan = now + msecs_to_jiffies(p->numa_scan_period);
	if (!__atomic_compare_exchange_n(&mm->numa_next_scan, &migrate, next_scan, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return;

	/* Let another thread of the address space take the next scan. */
	p->node_stamp += 2 * TICK_NSEC;

	start = mm->numa_scan_offset;
	pages = (long)sysctl_numa_balancing_scan_size;
	pages <<= 20 - PAGE_SHIFT;
	virtpages = pages * 8;	/* scan at most 8× the populated size of virtual space */
	if (!pages)
		return;

	down_read(&mm->mmap_sem);
	vma = find_vma(mm, start);
	if (!vma) {
		reset_ptenuma_scan(p);
		start = 0;
		vma = mm->mmap;
	}
	for (; vma; vma = vma->vm_next) {
		if (numa_scan_skips(vma))
			continue;

		do {
			start = max(start, vma->vm_start);
			end = ALIGN(start + ((unsigned long)pages << PAGE_SHIFT), HPAGE_PMD_SIZE);
			end = min(end, vma->vm_end);
			nr_pte_updates = change_prot_numa(vma, start, end);

			/* Only populated entries count against the size; empty
			 * space counts against the virtual limit. */
			if (nr_pte_updates)
				pages -= (long)((end - start) >> PAGE_SHIFT);
			virtpages -= (long)((end - start) >> PAGE_SHIFT);

			start = end;
			if (pages <= 0 || virtpages <= 0)
				goto out;

			cond_resched();
		} while (end != vma->vm_end);
	}

out:
	/* Stopped inside an area: resume there; ran off the end: start a new
	 * pass. */
	if (vma)
		mm->numa_scan_offset = start;
	else
		reset_ptenuma_scan(p);
	up_read(&mm->mmap_sem);

	/* Charge the scan to the task's clock: at most about 3 % of its CPU
	 * time goes to scanning. */
	if (unlikely(p->se.sum_exec_runtime != runtime)) {
		u64 diff = p->se.sum_exec_runtime - runtime;

		p->node_stamp += 32 * diff;
	}
}

void task_tick_numa(struct rq *rq, struct task_struct *curr)
{
	struct rcu_head *work = &curr->numa_work;
	u64 period, now;

	/* Kernel threads, exiting tasks, or work already queued. */
	if (!curr->mm || (curr->flags & PF_EXITING) || work->next != work)
		return;

	now = curr->se.sum_exec_runtime;
	period = (u64)curr->numa_scan_period * NSEC_PER_MSEC;

	if (now > curr->node_stamp + period) {
		if (!curr->node_stamp)
			curr->numa_scan_period = task_scan_min(curr);
		curr->node_stamp += period;

		if (!time_before(jiffies, curr->mm->numa_next_scan)) {
			init_task_work(work, task_numa_work);
			task_work_add(curr, work, true);
		}
	}
}

void init_numa_balancing(unsigned long clone_flags, struct task_struct *p)
{
	int mm_users = 0;
	struct mm_struct *mm = p->mm;

	if (mm) {
		mm_users = mm->mm_users.read();
		if (mm_users == 1) {
			mm->numa_next_scan = jiffies + msecs_to_jiffies(sysctl_numa_balancing_scan_delay);
			mm->numa_scan_seq = 0;
		}
	}
	p->node_stamp = 0;
	p->numa_scan_seq = mm ? mm->numa_scan_seq : 0;
	p->numa_scan_period = sysctl_numa_balancing_scan_delay;
	p->numa_work.next = &p->numa_work;
	p->numa_faults = nullptr;
	p->total_numa_faults = 0;
	memset(p->numa_faults_locality, 0, sizeof(p->numa_faults_locality));
	p->numa_pages_migrated = 0;
	p->last_task_numa_placement = 0;
	p->last_sum_exec_runtime = 0;
	RCU_INIT_POINTER(p->numa_group, nullptr);

	/* Threads of one address space start with the parent's preference. */
	if (clone_flags & CLONE_VM)
		p->numa_preferred_nid = current->numa_preferred_nid;
	else
		p->numa_preferred_nid = -1;
}

void show_numa_stats(struct task_struct *p, struct seq_file *m)
{
	int node;
	unsigned long tsf = 0, tpf = 0, gsf = 0, gpf = 0;
	struct numa_group *ng;

	rcu_read_lock();
	ng = rcu_dereference(p->numa_group);
	for_each_online_node(node) {
		if (p->numa_faults) {
			tsf = p->numa_faults[task_faults_idx(NUMA_MEM, node, 0)];
			tpf = p->numa_faults[task_faults_idx(NUMA_MEM, node, 1)];
		}
		if (ng) {
			gsf = ng->faults[task_faults_idx(NUMA_MEM, node, 0)];
			gpf = ng->faults[task_faults_idx(NUMA_MEM, node, 1)];
		}
		print_numa_stats(m, node, tsf, tpf, gsf, gpf);
	}
	rcu_read_unlock();
}

KOVRA_END_DECLS
