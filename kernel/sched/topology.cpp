/* Scheduling domains, groups and root domains: each CPU's balancing
 * hierarchy built from the topology table, the partitions of the CPUs
 * (isolated CPUs, hotplug) and their root domains, the NUMA distance
 * levels, and the per-CPU shortcuts into the hierarchy.
 *
 * Everything is built privately under sched_domains_mutex and published
 * per CPU through rq->sd; a replaced hierarchy is freed only after an RCU
 * grace period, so balancing code walking rq->sd sees a whole one. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/mutex.h>
#include <kovra/kstrtox.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/mmzone.h>
#include <kovra/jump_label.h>
#include <kovra/rcupdate.h>
#include <kovra/start.h>
#include <asm/topology.h>
#include <kovra/sched_debug.h>
#include <asm/numa.h>
#include "sched.h"
#include "numa_levels.h"

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(sched_domains_mutex);
struct root_domain def_root_domain;
bool sched_smp_initialized;
int sched_domain_level_max;
int default_relax_domain_level = -1;
unsigned int sched_debug_enabled;
cpumask_var_t cpu_isolated_map;
DEFINE_STATIC_KEY_FALSE(sched_smt_present);

DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DEFINE_PER_CPU(struct sched_domain *, sd_numa);
DEFINE_PER_CPU(struct sched_domain *, sd_asym);

/* The current partitions and their attributes (null: all defaults). */
static cpumask_t *doms_cur;
static int ndoms_cur;
static struct sched_domain_attr *dattr_cur;
/* The partition used when no mask array could be had. */
static cpumask_var_t fallback_doms;
/* Scratch for the group builders; only used under sched_domains_mutex. */
static cpumask_var_t sched_domains_tmpmask;

/* ------------------------------------------------------ boot options */

static int __init sched_debug_setup(char *str)
{
	sched_debug_enabled = 1;
	return 0;
}
early_param("sched_debug", sched_debug_setup);

static int __init isolated_cpu_setup(char *str)
{
	cpumask_t map;

	/* A list that does not parse leaves no CPU half-isolated. */
	if (cpulist_parse(str, &map) < 0) {
		pr_err("sched: Error, all isolcpus= values must be between 0 and %d\n", nr_cpu_ids);
		return 0;
	}
	cpumask_copy(cpu_isolated_map, &map);
	return 1;
}
__setup("isolcpus=", isolated_cpu_setup);

static int __init setup_relax_domain_level(char *str)
{
	int level;

	if (kstrtoint(str, 0, &level))
		pr_warn("Unable to set relax_domain_level\n");
	else
		default_relax_domain_level = level;
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

/* ---------------------------------------------------- topology table */

static const struct cpumask *cpu_smt_mask(int cpu)
{
	return topology_sibling_cpumask(cpu);
}

static const struct cpumask *cpu_coregroup_mask(int cpu)
{
	return cpu_llc_shared_mask(cpu);
}

static const struct cpumask *cpu_cpu_mask(int cpu)
{
	return cpumask_of_node(cpu_to_node(cpu));
}

static int cpu_smt_flags(void)
{
	return SD_SHARE_CPUCAPACITY | SD_SHARE_PKG_RESOURCES;
}

static int cpu_core_flags(void)
{
	return SD_SHARE_PKG_RESOURCES;
}

static int cpu_numa_flags(void)
{
	return SD_NUMA;
}

static struct sched_domain_topology_level default_topology[] = {
	{ cpu_smt_mask, cpu_smt_flags, 0, 0, {}, "SMT" },
	{ cpu_coregroup_mask, cpu_core_flags, 0, 0, {}, "MC" },
	{ cpu_cpu_mask, nullptr, 0, 0, {}, "DIE" },
	{ nullptr, nullptr, 0, 0, {}, nullptr },
};

struct sched_domain_topology_level *sched_domain_topology = default_topology;

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)

void set_sched_topology(struct sched_domain_topology_level *tl)
{
	/* The domains already built were built from the old table. */
	if (WARN_ON_ONCE(sched_smp_initialized))
		return;
	sched_domain_topology = tl;
}

/* ------------------------------------------------------ NUMA levels */

int sched_domains_numa_levels;
int sched_max_numa_distance;
enum numa_topology_type sched_numa_topology_type;
static int sched_domains_curr_level;
static int *sched_domains_numa_distance;
/* [level][node]: the CPUs of every node within the level's distance. */
static struct cpumask ***sched_domains_numa_masks;

/* Distances above this make a NUMA level too far for placement balancing. */
static constexpr int SD_NUMA_FAR_DISTANCE = 30;

static const struct cpumask *sd_numa_mask(int cpu)
{
	return sched_domains_numa_masks[sched_domains_curr_level][cpu_to_node(cpu)];
}

static void sched_numa_warn(const char *str)
{
	static bool done;
	int i, j;

	if (done)
		return;
	done = true;

	printk(KERN_WARNING "ERROR: %s\n\n", str);
	for (i = 0; i < nr_node_ids; i++) {
		printk(KERN_WARNING "  ");
		for (j = 0; j < nr_node_ids; j++)
			pr_cont("%02d ", __node_distance(i, j));
		pr_cont("\n");
	}
	printk(KERN_WARNING "\n");
}

static bool find_numa_distance(const int *dist, int levels, int distance)
{
	if (distance == __node_distance(0, 0))
		return true;
	for (int i = 0; i < levels; i++) {
		if (dist[i] == distance)
			return true;
	}
	return false;
}

bool sched_numa_distance_exists(int distance)
{
	return find_numa_distance(sched_domains_numa_distance, sched_domains_numa_levels, distance);
}

static int sched_node_distance(int a, int b)
{
	return __node_distance(a, b);
}

static bool sched_node_online(int n)
{
	return node_online(n);
}

static void init_numa_topology_type(void)
{
	if (sched_domains_numa_levels <= 1) {
		sched_numa_topology_type = NUMA_DIRECT;
		return;
	}
	switch (sched_numa_far_shape(nr_node_ids, sched_max_numa_distance, sched_node_distance,
				     sched_node_online)) {
	case 1:
		sched_numa_topology_type = NUMA_GLUELESS_MESH;
		break;
	case 2:
		sched_numa_topology_type = NUMA_BACKPLANE;
		break;
	default:
		break;
	}
}

static void sched_init_numa(void)
{
	struct sched_domain_topology_level *tl;
	int *dist;
	int level = 0, i, j, k;

	dist = (int *)kcalloc((size_t)nr_node_ids, sizeof(int), GFP_KERNEL);
	if (!dist)
		return;

	level = sched_numa_row_levels(nr_node_ids, sched_node_distance, dist);

	if (sched_debug_enabled) {
		for (i = 0; i < nr_node_ids; i++) {
			for (k = 0; k < nr_node_ids; k++) {
				int d = __node_distance(i, k);

				if (__node_distance(k, i) != d)
					sched_numa_warn("Node-distance not symmetric");
				if (i && !find_numa_distance(dist, level, d))
					sched_numa_warn("Node-0 not representative");
			}
		}
	}

	sched_domains_numa_distance = dist;
	if (!level)
		return;

	/* The levels count only once their masks exist. */
	sched_domains_numa_levels = 0;
	sched_domains_numa_masks = (struct cpumask ***)kcalloc((size_t)level, sizeof(void *),
							       GFP_KERNEL);
	if (!sched_domains_numa_masks)
		return;
	for (i = 0; i < level; i++) {
		sched_domains_numa_masks[i] = (struct cpumask **)kcalloc((size_t)nr_node_ids,
									 sizeof(void *), GFP_KERNEL);
		if (!sched_domains_numa_masks[i])
			return;
		for (j = 0; j < nr_node_ids; j++) {
			struct cpumask *mask = (struct cpumask *)kzalloc(sizeof(*mask), GFP_KERNEL);

			if (!mask)
				return;
			sched_domains_numa_masks[i][j] = mask;
			for_each_node(k) {
				if (__node_distance(j, k) > dist[i])
					continue;
				cpumask_or(mask, mask, cpumask_of_node(k));
			}
		}
	}

	for (i = 0; sched_domain_topology[i].mask; i++)
		;
	tl = (struct sched_domain_topology_level *)kcalloc((size_t)(i + level + 1), sizeof(*tl),
							    GFP_KERNEL);
	if (!tl)
		return;
	for (i = 0; sched_domain_topology[i].mask; i++)
		tl[i] = sched_domain_topology[i];
	for (j = 0; j < level; i++, j++) {
		tl[i].mask = sd_numa_mask;
		tl[i].sd_flags = cpu_numa_flags;
		tl[i].flags = SDTL_OVERLAP;
		tl[i].numa_level = j;
		tl[i].name = "NUMA";
	}
	sched_domain_topology = tl;

	sched_domains_numa_levels = level;
	sched_max_numa_distance = dist[level - 1];
	init_numa_topology_type();
}

void sched_domains_numa_masks_set(unsigned int cpu)
{
	int node = cpu_to_node((int)cpu);

	for (int i = 0; i < sched_domains_numa_levels; i++) {
		for (int j = 0; j < nr_node_ids; j++) {
			if (__node_distance(j, node) <= sched_domains_numa_distance[i])
				cpumask_set_cpu(cpu, sched_domains_numa_masks[i][j]);
		}
	}
}

void sched_domains_numa_masks_clear(unsigned int cpu)
{
	for (int i = 0; i < sched_domains_numa_levels; i++) {
		for (int j = 0; j < nr_node_ids; j++)
			cpumask_clear_cpu(cpu, sched_domains_numa_masks[i][j]);
	}
}

/* ------------------------------------------------------ root domains */

/* Objects of a build start unreferenced and private to the builder (under
 * sched_domains_mutex); the first user brings them to life. */
static void sd_ref_get(refcount_t *ref)
{
	if (!ref->inc_not_zero())
		ref->set(1);
}

static void free_rootdomain(struct rcu_head *rcu)
{
	struct root_domain *rd = container_of(rcu, struct root_domain, rcu);

	cpupri_cleanup(&rd->cpupri);
	cpudl_cleanup(&rd->cpudl);
	kfree(rd);
}

int init_rootdomain(struct root_domain *rd)
{
	memset((void *)rd, 0, sizeof(*rd));
	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl) != 0)
		return -ENOMEM;
	if (cpupri_init(&rd->cpupri) != 0) {
		cpudl_cleanup(&rd->cpudl);
		return -ENOMEM;
	}
	/* The static default keeps a reference of its own: it is never
	 * freed when its last CPU moves to a partition. */
	if (rd == &def_root_domain)
		rd->refcount.set(1);
	return 0;
}

static struct root_domain *alloc_rootdomain(void)
{
	struct root_domain *rd = (struct root_domain *)kzalloc(sizeof(*rd), GFP_KERNEL);

	if (!rd)
		return nullptr;
	if (init_rootdomain(rd) != 0) {
		kfree(rd);
		return nullptr;
	}
	return rd;
}

void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu((unsigned int)rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu((unsigned int)rq->cpu, &old_rd->span);
		/* Readers under the run-queue lock may still look at it:
		 * free it after a grace period. */
		if (!old_rd->refcount.dec_and_test())
			old_rd = nullptr;
	}
	sd_ref_get(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu((unsigned int)rq->cpu, &rd->span);
	if (cpumask_test_cpu((unsigned int)rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);

	if (old_rd)
		call_rcu_sched(&old_rd->rcu, free_rootdomain);
}

/* ------------------------------------------------- freeing domains */

int group_balance_cpu(struct sched_group *sg)
{
	return (int)cpumask_first_and(sched_group_cpus(sg), sched_group_mask(sg));
}

/* Private groups of an overlapping domain; the capacity records are
 * shared between CPUs and go with their last group. */
static void free_sched_groups(struct sched_group *sg, bool free_sgc)
{
	struct sched_group *tmp, *first;

	if (!sg)
		return;
	first = sg;
	do {
		tmp = sg->next;
		if (free_sgc && sg->sgc->ref.dec_and_test())
			kfree(sg->sgc);
		kfree(sg);
		sg = tmp;
	} while (sg != first);
}

static void destroy_sched_domain(struct sched_domain *sd)
{
	if (sd->flags & SD_OVERLAP) {
		free_sched_groups(sd->groups, true);
	} else if (sd->groups && sd->groups->ref.dec_and_test()) {
		kfree(sd->groups->sgc);
		kfree(sd->groups);
	}
	if (sd->shared && sd->shared->ref.dec_and_test())
		kfree(sd->shared);
	kfree(sd);
}

static void destroy_sched_domains_rcu(struct rcu_head *rcu)
{
	struct sched_domain *sd = container_of(rcu, struct sched_domain, rcu);

	while (sd) {
		struct sched_domain *parent = sd->parent;

		destroy_sched_domain(sd);
		sd = parent;
	}
}

static void destroy_sched_domains(struct sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

/* ------------------------------------------------------ attaching */

/* Flags that mean nothing for a domain of a single group. */
#define SD_NEED_GROUPS							\
	(SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_FORK | SD_BALANCE_EXEC | \
	 SD_SHARE_CPUCAPACITY | SD_ASYM_CPUCAPACITY | SD_SHARE_PKG_RESOURCES | \
	 SD_SHARE_POWERDOMAIN)

static int sd_degenerate(struct sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return 1;
	if (sd->flags & SD_NEED_GROUPS)
		return sd->groups == sd->groups->next;
	return !(sd->flags & SD_WAKE_AFFINE);
}

static int sd_parent_degenerate(struct sched_domain *sd, struct sched_domain *parent)
{
	unsigned long cflags = (unsigned long)sd->flags, pflags = (unsigned long)parent->flags;

	if (sd_degenerate(parent))
		return 1;
	if (!cpumask_equal(sched_domain_span(sd), sched_domain_span(parent)))
		return 0;
	if (parent->groups == parent->groups->next) {
		pflags &= ~(unsigned long)(SD_NEED_GROUPS | SD_PREFER_SIBLING);
		/* Serialising matters only between nodes. */
		if (nr_node_ids == 1)
			pflags &= ~(unsigned long)SD_SERIALIZE;
	}
	return !(~cflags & pflags);
}

static void sched_domain_debug_one(struct sched_domain *sd, int cpu, int level,
				   struct cpumask *groupmask)
{
	struct sched_group *group = sd->groups;

	cpumask_clear(groupmask);

	printk(KERN_DEBUG "%*s domain %d: ", level, "", level);
	if (!(sd->flags & SD_LOAD_BALANCE)) {
		pr_cont("does not load-balance\n");
		if (sd->parent)
			printk(KERN_ERR "ERROR: !SD_LOAD_BALANCE domain has parent");
		return;
	}

	pr_cont("span %*pbl level %s\n", nr_cpumask_bits, cpumask_bits(sched_domain_span(sd)),
		sd->name);

	if (!cpumask_test_cpu((unsigned int)cpu, sched_domain_span(sd)))
		printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
	if (group && !cpumask_test_cpu((unsigned int)cpu, sched_group_cpus(group)))
		printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);

	printk(KERN_DEBUG "%*s groups:", level + 1, "");
	do {
		if (!group) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: group is NULL\n");
			break;
		}
		if (!cpumask_weight(sched_group_cpus(group))) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: empty group\n");
			break;
		}
		if (!(sd->flags & SD_OVERLAP) &&
		    cpumask_intersects(groupmask, sched_group_cpus(group))) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: repeated CPUs\n");
			break;
		}
		cpumask_or(groupmask, groupmask, sched_group_cpus(group));

		pr_cont(" %*pbl", nr_cpumask_bits, cpumask_bits(sched_group_cpus(group)));
		if (group->sgc->capacity != SCHED_CAPACITY_SCALE)
			pr_cont(" (cpu_capacity = %d)", (int)group->sgc->capacity);

		group = group->next;
	} while (group != sd->groups);
	pr_cont("\n");

	if (!cpumask_equal(sched_domain_span(sd), groupmask))
		printk(KERN_ERR "ERROR: groups don't span domain->span\n");
	if (sd->parent && !cpumask_subset(sched_domain_span(sd), sched_domain_span(sd->parent)))
		printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
}

static void sched_domain_debug(struct sched_domain *sd, int cpu)
{
	int level = 0;

	if (!sched_debug_enabled)
		return;
	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}

	printk(KERN_DEBUG "CPU%d attaching sched-domain:\n", cpu);
	for (; sd; sd = sd->parent, level++) {
		if (!(sd->flags & SD_LOAD_BALANCE)) {
			sched_domain_debug_one(sd, cpu, level, sched_domains_tmpmask);
			break;
		}
		sched_domain_debug_one(sd, cpu, level, sched_domains_tmpmask);
	}
}

static void update_top_cache_domain(int cpu)
{
	struct sched_domain_shared *sds = nullptr;
	struct sched_domain *sd;
	int id = cpu, size = 1;

	sd = highest_flag_domain(cpu, SD_SHARE_PKG_RESOURCES);
	if (sd) {
		id = (int)cpumask_first(sched_domain_span(sd));
		size = (int)cpumask_weight(sched_domain_span(sd));
		sds = sd->shared;
	}
	rcu_assign_pointer(per_cpu(sd_llc, cpu), sd);
	per_cpu(sd_llc_size, cpu) = size;
	per_cpu(sd_llc_id, cpu) = id;
	rcu_assign_pointer(per_cpu(sd_llc_shared, cpu), sds);

	sd = lowest_flag_domain(cpu, SD_NUMA);
	rcu_assign_pointer(per_cpu(sd_numa, cpu), sd);

	sd = highest_flag_domain(cpu, SD_ASYM_PACKING);
	rcu_assign_pointer(per_cpu(sd_asym, cpu), sd);
}

/* Publishes sd (after dropping the levels that balance nothing) as the
 * CPU's hierarchy inside rd; the old hierarchy goes after a grace period. */
static void cpu_attach_domain(struct sched_domain *sd, struct root_domain *rd, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct sched_domain *tmp;

	for (tmp = sd; tmp;) {
		struct sched_domain *parent = tmp->parent;

		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
			if (parent->flags & SD_PREFER_SIBLING)
				tmp->flags |= SD_PREFER_SIBLING;
			destroy_sched_domain(parent);
		} else {
			tmp = tmp->parent;
		}
	}

	if (sd && sd_degenerate(sd)) {
		tmp = sd;
		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd)
			sd->child = nullptr;
	}

	sched_domain_debug(sd, cpu);

	rq_attach_root(rq, rd);
	tmp = rq->sd;
	rcu_assign_pointer(rq->sd, sd);
	destroy_sched_domains(tmp);

	update_top_cache_domain(cpu);
}

/* ------------------------------------------------------ building */

enum s_alloc {
	sa_rootdomain,
	sa_sd,
	sa_sd_storage,
	sa_none,
};

struct s_data {
	struct sched_domain **sd;	/* per CPU: the lowest domain */
	struct root_domain *rd;
};

KOVRA_END_DECLS

/* A zeroed per-CPU pointer array of the build. */
template <typename T>
static bool sdt_alloc_array(T ***array)
{
	*array = (T **)kcalloc((size_t)nr_cpu_ids, sizeof(T *), GFP_KERNEL);
	return *array != nullptr;
}

/* One zeroed object of the build for a CPU, on the CPU's node. */
template <typename T>
static bool sdt_alloc_one(T **slot, int node)
{
	*slot = (T *)kzalloc_node(sizeof(T), GFP_KERNEL, node);
	return *slot != nullptr;
}

KOVRA_BEGIN_DECLS

static int __sdt_alloc(const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	unsigned int j;

	for_each_sd_topology(tl) {
		struct sd_data *sdd = &tl->data;

		if (!sdt_alloc_array(&sdd->sd) || !sdt_alloc_array(&sdd->sds) ||
		    !sdt_alloc_array(&sdd->sg) || !sdt_alloc_array(&sdd->sgc))
			return -ENOMEM;

		for_each_cpu(j, cpu_map) {
			int node = cpu_to_node((int)j);

			if (!sdt_alloc_one(&sdd->sd[j], node) || !sdt_alloc_one(&sdd->sds[j], node) ||
			    !sdt_alloc_one(&sdd->sg[j], node) || !sdt_alloc_one(&sdd->sgc[j], node))
				return -ENOMEM;
			sdd->sg[j]->next = sdd->sg[j];
		}
	}
	return 0;
}

static void __sdt_free(const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	unsigned int j;

	for_each_sd_topology(tl) {
		struct sd_data *sdd = &tl->data;

		for_each_cpu(j, cpu_map) {
			if (sdd->sd) {
				struct sched_domain *sd = sdd->sd[j];

				if (sd && (sd->flags & SD_OVERLAP))
					free_sched_groups(sd->groups, false);
				kfree(sd);
			}
			if (sdd->sds)
				kfree(sdd->sds[j]);
			if (sdd->sg)
				kfree(sdd->sg[j]);
			if (sdd->sgc)
				kfree(sdd->sgc[j]);
		}
		kfree(sdd->sd);
		sdd->sd = nullptr;
		kfree(sdd->sds);
		sdd->sds = nullptr;
		kfree(sdd->sg);
		sdd->sg = nullptr;
		kfree(sdd->sgc);
		sdd->sgc = nullptr;
	}
}

static void __free_domain_allocs(struct s_data *d, enum s_alloc what,
				 const struct cpumask *cpu_map)
{
	switch (what) {
	case sa_rootdomain:
		if (!d->rd->refcount.read())
			free_rootdomain(&d->rd->rcu);
		[[fallthrough]];
	case sa_sd:
		kfree(d->sd);
		[[fallthrough]];
	case sa_sd_storage:
		__sdt_free(cpu_map);
		[[fallthrough]];
	case sa_none:
		break;
	}
}

static enum s_alloc __visit_domain_allocation_hell(struct s_data *d,
						   const struct cpumask *cpu_map)
{
	memset(d, 0, sizeof(*d));

	if (__sdt_alloc(cpu_map))
		return sa_sd_storage;
	d->sd = (struct sched_domain **)kcalloc((size_t)nr_cpu_ids, sizeof(void *), GFP_KERNEL);
	if (!d->sd)
		return sa_sd_storage;
	d->rd = alloc_rootdomain();
	if (!d->rd)
		return sa_sd;
	return sa_rootdomain;
}

static void set_domain_attribute(struct sched_domain *sd, struct sched_domain_attr *attr)
{
	int request;

	if (!attr || attr->relax_domain_level < 0) {
		if (default_relax_domain_level < 0)
			return;
		request = default_relax_domain_level;
	} else {
		request = attr->relax_domain_level;
	}
	if (request < sd->level)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
	else
		sd->flags |= (SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
}

static struct sched_domain *sd_init(struct sched_domain_topology_level *tl,
				    const struct cpumask *cpu_map, struct sched_domain *child,
				    int cpu)
{
	struct sd_data *sdd = &tl->data;
	struct sched_domain *sd = sdd->sd[cpu];
	int sd_id, sd_weight, sd_flags = 0;

	sched_domains_curr_level = tl->numa_level;
	sd_weight = (int)cpumask_weight(tl->mask(cpu));

	if (tl->sd_flags)
		sd_flags = (*tl->sd_flags)();
	if (WARN_ONCE(sd_flags & ~TOPOLOGY_SD_FLAGS, "wrong sd_flags in topology description\n"))
		sd_flags &= TOPOLOGY_SD_FLAGS;

	memset((void *)sd, 0, sizeof(*sd));
	sd->min_interval = (unsigned long)sd_weight;
	sd->max_interval = 2 * (unsigned long)sd_weight;
	sd->busy_factor = 32;
	sd->imbalance_pct = 125;
	sd->flags = SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK |
		    SD_WAKE_AFFINE | sd_flags;
	sd->last_balance = jiffies;
	sd->balance_interval = (unsigned int)sd_weight;
	sd->next_decay_max_lb_cost = jiffies;
	sd->child = child;
	sd->name = tl->name;

	cpumask_and(sched_domain_span(sd), cpu_map, tl->mask(cpu));
	sd_id = (int)cpumask_first(sched_domain_span(sd));

	/* Wake-up placement must look at capacities from here down. */
	if (sd->flags & SD_ASYM_CPUCAPACITY) {
		for (struct sched_domain *t = sd; t; t = t->child)
			t->flags |= SD_BALANCE_WAKE;
	}

	if (sd->flags & SD_SHARE_CPUCAPACITY) {
		sd->flags |= SD_PREFER_SIBLING;
		sd->imbalance_pct = 110;
		sd->smt_gain = 1178;
	} else if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
		sd->busy_idx = 2;
	} else if (sd->flags & SD_NUMA) {
		sd->cache_nice_tries = 2;
		sd->busy_idx = 3;
		sd->idle_idx = 2;
		sd->flags |= SD_SERIALIZE;
		if (sched_domains_numa_distance[tl->numa_level] > SD_NUMA_FAR_DISTANCE)
			sd->flags &= ~(SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE);
	} else {
		sd->flags |= SD_PREFER_SIBLING;
		sd->cache_nice_tries = 1;
		sd->busy_idx = 2;
		sd->idle_idx = 1;
	}

	if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->shared = sdd->sds[sd_id];
		sd_ref_get(&sd->shared->ref);
		sd->shared->nr_busy_cpus.set(sd_weight);
	}

	sd->private_ = sdd;
	return sd;
}

static struct sched_domain *build_sched_domain(struct sched_domain_topology_level *tl,
					       const struct cpumask *cpu_map,
					       struct sched_domain_attr *attr,
					       struct sched_domain *child, int cpu)
{
	struct sched_domain *sd = sd_init(tl, cpu_map, child, cpu);

	if (child) {
		sd->level = child->level + 1;
		sched_domain_level_max = max(sched_domain_level_max, sd->level);
		child->parent = sd;

		if (!cpumask_subset(sched_domain_span(child), sched_domain_span(sd))) {
			pr_err("BUG: arch topology borken\n");
			pr_err("     the %s domain not a subset of the %s domain\n", child->name,
			       sd->name);
			/* Keep the hierarchy nested whatever the tables say. */
			cpumask_or(sched_domain_span(sd), sched_domain_span(sd),
				   sched_domain_span(child));
		}
	}
	set_domain_attribute(sd, attr);
	return sd;
}

/* The group a CPU's domain at this level uses: that of the first CPU of
 * its child's span, with the capacity record of the same CPU. */
static int get_group(int cpu, struct sd_data *sdd, struct sched_group **sg)
{
	struct sched_domain *sd = sdd->sd[cpu];
	struct sched_domain *child = sd->child;

	if (child)
		cpu = (int)cpumask_first(sched_domain_span(child));
	if (sg) {
		*sg = sdd->sg[cpu];
		(*sg)->sgc = sdd->sgc[cpu];
		(*sg)->sgc->ref.set(1);	/* claimed at the end of the build */
	}
	return cpu;
}

static int build_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr;
	struct sd_data *sdd = (struct sd_data *)sd->private_;
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask *covered = sched_domains_tmpmask;
	unsigned int i, j;

	get_group(cpu, sdd, &sd->groups);
	sd_ref_get(&sd->groups->ref);

	/* One CPU of the span builds the ring every CPU's domain points into. */
	if ((unsigned int)cpu != cpumask_first(span))
		return 0;

	cpumask_clear(covered);
	for_each_cpu(i, span) {
		struct sched_group *sg;
		int group;

		if (cpumask_test_cpu(i, covered))
			continue;

		group = get_group((int)i, sdd, &sg);
		cpumask_setall(sched_group_mask(sg));

		for_each_cpu(j, span) {
			if (get_group((int)j, sdd, nullptr) != group)
				continue;
			cpumask_set_cpu(j, covered);
			cpumask_set_cpu(j, sched_group_cpus(sg));
		}

		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	last->next = first;
	return 0;
}

/* The CPUs that may balance on behalf of an overlapping group: those
 * whose own domain at this level covers them. */
static void build_group_mask(struct sched_domain *sd, struct sched_group *sg)
{
	struct sd_data *sdd = (struct sd_data *)sd->private_;
	unsigned int i;

	for_each_cpu(i, sched_domain_span(sd)) {
		struct sched_domain *sibling = sdd->sd[i];

		if (!cpumask_test_cpu(i, sched_domain_span(sibling)))
			continue;
		cpumask_set_cpu(i, sched_group_mask(sg));
	}
}

static int build_overlap_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr, *groups = nullptr, *sg;
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask *covered = sched_domains_tmpmask;
	struct sd_data *sdd = (struct sd_data *)sd->private_;
	unsigned int i;

	cpumask_clear(covered);
	for_each_cpu(i, span) {
		struct sched_domain *sibling;
		struct cpumask *sg_span;

		if (cpumask_test_cpu(i, covered))
			continue;
		sibling = sdd->sd[i];
		if (!cpumask_test_cpu(i, sched_domain_span(sibling)))
			continue;

		sg = (struct sched_group *)kzalloc_node(sizeof(*sg), GFP_KERNEL, cpu_to_node(cpu));
		if (!sg) {
			free_sched_groups(first, false);
			return -ENOMEM;
		}

		sg_span = sched_group_cpus(sg);
		if (sibling->child)
			cpumask_copy(sg_span, sched_domain_span(sibling->child));
		else
			cpumask_set_cpu(i, sg_span);
		cpumask_or(covered, covered, sg_span);

		sg->sgc = sdd->sgc[i];
		sd_ref_get(&sg->sgc->ref);
		if (sg->sgc->ref.read() == 1)
			build_group_mask(sd, sg);
		sg->sgc->capacity = (unsigned int)(SCHED_CAPACITY_SCALE * cpumask_weight(sg_span));

		if ((!groups && cpumask_test_cpu((unsigned int)cpu, sg_span)) ||
		    group_balance_cpu(sg) == cpu)
			groups = sg;

		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
		last->next = first;
	}
	sd->groups = groups;
	return 0;
}

/* Objects a published domain references stay; the build frees the rest. */
static void claim_allocations(int cpu, struct sched_domain *sd)
{
	struct sd_data *sdd = (struct sd_data *)sd->private_;

	WARN_ON_ONCE(sdd->sd[cpu] != sd);
	sdd->sd[cpu] = nullptr;
	if (sdd->sds[cpu]->ref.read())
		sdd->sds[cpu] = nullptr;
	if (sdd->sg[cpu]->ref.read())
		sdd->sg[cpu] = nullptr;
	if (sdd->sgc[cpu]->ref.read())
		sdd->sgc[cpu] = nullptr;
}

static void init_sched_groups_capacity(int cpu, struct sched_domain *sd)
{
	struct sched_group *sg = sd->groups;

	if (WARN_ON(!sg))
		return;
	do {
		sg->group_weight = cpumask_weight(sched_group_cpus(sg));
		sg = sg->next;
	} while (sg != sd->groups);

	if (cpu != group_balance_cpu(sg))
		return;
	update_group_capacity(sd, cpu);
}

int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
{
	enum s_alloc alloc_state;
	struct sched_domain *sd;
	struct s_data d;
	struct rq *rq = nullptr;
	int ret = -ENOMEM;
	unsigned int i;

	alloc_state = __visit_domain_allocation_hell(&d, cpu_map);
	if (alloc_state != sa_rootdomain)
		goto error;

	for_each_cpu(i, cpu_map) {
		struct sched_domain_topology_level *tl;

		sd = nullptr;
		for_each_sd_topology(tl) {
			sd = build_sched_domain(tl, cpu_map, attr, sd, (int)i);
			if (tl == sched_domain_topology)
				d.sd[i] = sd;
			if ((tl->flags & SDTL_OVERLAP) || sched_feat(FORCE_SD_OVERLAP))
				sd->flags |= SD_OVERLAP;
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map) {
		for (sd = d.sd[i]; sd; sd = sd->parent) {
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			if (sd->flags & SD_OVERLAP) {
				if (build_overlap_sched_groups(sd, (int)i))
					goto error;
			} else {
				if (build_sched_groups(sd, (int)i))
					goto error;
			}
		}
	}

	for (int cpu = (int)nr_cpumask_bits - 1; cpu >= 0; cpu--) {
		if (!cpumask_test_cpu((unsigned int)cpu, cpu_map))
			continue;
		for (sd = d.sd[cpu]; sd; sd = sd->parent) {
			claim_allocations(cpu, sd);
			init_sched_groups_capacity(cpu, sd);
		}
	}

	rcu_read_lock();
	for_each_cpu(i, cpu_map) {
		rq = cpu_rq(i);
		if (rq->cpu_capacity_orig > READ_ONCE(d.rd->max_cpu_capacity))
			WRITE_ONCE(d.rd->max_cpu_capacity, rq->cpu_capacity_orig);
		cpu_attach_domain(d.sd[i], d.rd, (int)i);
	}
	rcu_read_unlock();

	if (rq && sched_debug_enabled)
		pr_info("span: %*pbl (max cpu_capacity = %lu)\n", nr_cpumask_bits,
			cpumask_bits(cpu_map), d.rd->max_cpu_capacity);
	ret = 0;
error:
	__free_domain_allocs(&d, alloc_state, cpu_map);
	return ret;
}

/* ------------------------------------------------------ partitions */

cpumask_t *alloc_sched_domains(unsigned int ndoms)
{
	return (cpumask_t *)kmalloc_array(ndoms, sizeof(cpumask_t), GFP_KERNEL);
}

void free_sched_domains(cpumask_t *doms, unsigned int ndoms)
{
	kfree(doms);
}

int arch_update_cpu_topology(void)
{
	return 0;
}

static void detach_destroy_domains(const struct cpumask *cpu_map)
{
	unsigned int i;

	rcu_read_lock();
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(nullptr, &def_root_domain, (int)i);
	rcu_read_unlock();
}

/* Missing attributes are the defaults. */
static bool dattrs_equal(struct sched_domain_attr *cur, int idx_cur,
			 struct sched_domain_attr *new_, int idx_new)
{
	static const struct sched_domain_attr dflt = { -1 };

	if (!new_ && !cur)
		return true;
	return (cur ? cur[idx_cur] : dflt).relax_domain_level ==
	       (new_ ? new_[idx_new] : dflt).relax_domain_level;
}

void partition_sched_domains(int ndoms_new, cpumask_t *doms_new,
			     struct sched_domain_attr *dattr_new)
{
	int i, j, n, new_topology;

	mutex_lock(&sched_domains_mutex);

	/* The tunables' files point into the domains about to go. */
	unregister_sched_domain_sysctl();
	new_topology = arch_update_cpu_topology();

	n = doms_new ? ndoms_new : 0;

	/* Tear down what has no equal in the new set. */
	for (i = 0; i < ndoms_cur; i++) {
		for (j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&doms_cur[i], &doms_new[j]) &&
			    dattrs_equal(dattr_cur, i, dattr_new, j))
				goto match1;
		}
		detach_destroy_domains(&doms_cur[i]);
match1:;
	}

	n = ndoms_cur;
	if (!doms_new) {
		n = 0;
		doms_new = fallback_doms;
		cpumask_andnot(&doms_new[0], cpu_active_mask, cpu_isolated_map);
		WARN_ON_ONCE(dattr_new);
	}

	/* Build what has no equal in the old set. */
	for (i = 0; i < ndoms_new; i++) {
		for (j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&doms_new[i], &doms_cur[j]) &&
			    dattrs_equal(dattr_new, i, dattr_cur, j))
				goto match2;
		}
		build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
match2:;
	}

	if (doms_cur != fallback_doms)
		free_sched_domains(doms_cur, (unsigned int)ndoms_cur);
	kfree(dattr_cur);
	doms_cur = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = ndoms_new;

	dl_rebuild_root_domain_bw();
	register_sched_domain_sysctl();
	mutex_unlock(&sched_domains_mutex);
}

/* The first partition: the active CPUs that are not isolated. */
static int init_sched_domains(const struct cpumask *cpu_map)
{
	int err;

	arch_update_cpu_topology();
	ndoms_cur = 1;
	doms_cur = alloc_sched_domains(1);
	if (!doms_cur)
		doms_cur = fallback_doms;
	cpumask_andnot(&doms_cur[0], cpu_map, cpu_isolated_map);
	err = build_sched_domains(&doms_cur[0], nullptr);
	register_sched_domain_sysctl();
	return err;
}

void __init sched_init_smp(void)
{
	cpumask_t non_isolated_cpus;
	unsigned int cpu;

	sched_init_numa();

	mutex_lock(&sched_domains_mutex);
	init_sched_domains(cpu_active_mask);
	/* CPUs left out (isolated) share a cache with nobody. */
	for_each_possible_cpu(cpu) {
		if (!cpu_rq(cpu)->sd)
			update_top_cache_domain((int)cpu);
	}
	cpumask_andnot(&non_isolated_cpus, cpu_possible_mask, cpu_isolated_map);
	if (cpumask_empty(&non_isolated_cpus))
		cpumask_set_cpu((unsigned int)smp_processor_id(), &non_isolated_cpus);
	mutex_unlock(&sched_domains_mutex);

	/* Everything the boot task starts stays off the isolated CPUs. */
	if (set_cpus_allowed_ptr(current, &non_isolated_cpus) < 0)
		BUG();
	sched_init_granularity();

	init_sched_rt_class();
	init_sched_dl_class();

	if (cpumask_weight(cpu_smt_mask(0)) > 1)
		static_branch_enable(&sched_smt_present);

	sched_smp_initialized = true;
}

KOVRA_END_DECLS
