/* The scheduler's load-balancing partitions, derived from the cpusets'
 * sched_load_balance flags.  A balanced top cpuset gives one partition
 * without looking further; otherwise the topmost balancing cpusets are
 * the candidates, and candidates whose CPUs overlap share a partition. */
#include "cpuset-internal.h"
#include "../sched/sched.h"
#include <kovra/cgroup.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

/* Scratch: the CPUs that may balance at all; cpuset_mutex guards it. */
static cpumask_t non_isolated_cpus;

/* Raises the partition's relax level to the highest asked for by the
 * balancing cpusets with CPUs in root's subtree. */
static void update_domain_attr_tree(struct sched_domain_attr *dattr, struct cpuset *root)
{
	struct cgroup_subsys_state *pos;

	rcu_read_lock();
	for (pos = &root->css; pos; pos = css_next_descendant_pre(pos, &root->css)) {
		struct cpuset *cp = css_cs(pos);

		if (pos != &root->css && !is_cpuset_online(cp))
			continue;
		if (cpumask_empty(&cp->cpus_allowed)) {
			pos = css_rightmost_descendant(pos);
			continue;
		}
		if (is_sched_load_balance(cp) && cp->relax_domain_level > dattr->relax_domain_level)
			dattr->relax_domain_level = cp->relax_domain_level;
	}
	rcu_read_unlock();
}

static void relabel(struct cpuset **csa, int csn, int from, int to)
{
	for (int k = 0; k < csn; k++)
		if (csa[k]->pn == from)
			csa[k]->pn = to;
}

int generate_sched_domains(cpumask_t **domains, struct sched_domain_attr **attributes)
{
	static int warnings = 10;
	struct cpuset **csa = nullptr;
	struct cgroup_subsys_state *pos;
	cpumask_t *doms = nullptr;
	struct sched_domain_attr *dattr = nullptr;
	int csn = 0, nslots, ndoms = 0, nslot, i, j;

	cpumask_andnot(&non_isolated_cpus, cpu_possible_mask, cpu_isolated_map);

	if (is_sched_load_balance(&top_cpuset)) {
		ndoms = 1;
		doms = alloc_sched_domains(1);
		if (!doms)
			goto done;
		dattr = (struct sched_domain_attr *)kmalloc(sizeof(*dattr), GFP_KERNEL);
		if (dattr) {
			dattr->relax_domain_level = -1;
			update_domain_attr_tree(dattr, &top_cpuset);
		}
		cpumask_and(doms, &top_cpuset.effective_cpus, &non_isolated_cpus);
		goto done;
	}

	nslots = nr_cpusets();
	csa = (struct cpuset **)kmalloc_array((size_t)nslots, sizeof(*csa), GFP_KERNEL);
	if (!csa)
		goto done;

	rcu_read_lock();
	for (pos = css_next_descendant_pre(&top_cpuset.css, &top_cpuset.css); pos;
	     pos = css_next_descendant_pre(pos, &top_cpuset.css)) {
		struct cpuset *cp = css_cs(pos);

		if (!is_cpuset_online(cp))
			continue;
		/* A cpuset with CPUs that does not balance them is looked
		 * through: its balancing children may still be candidates. */
		if (!cpumask_empty(&cp->cpus_allowed) &&
		    !(is_sched_load_balance(cp) &&
		      cpumask_intersects(&cp->cpus_allowed, &non_isolated_cpus)))
			continue;
		if (is_sched_load_balance(cp) && csn < nslots)
			csa[csn++] = cp;
		pos = css_rightmost_descendant(pos);
	}
	rcu_read_unlock();

	for (i = 0; i < csn; i++)
		csa[i]->pn = i;
	ndoms = csn;
restart:
	for (i = 0; i < csn; i++) {
		struct cpuset *a = csa[i];

		for (j = 0; j < csn; j++) {
			struct cpuset *b = csa[j];

			if (a->pn != b->pn && cpumask_intersects(&a->effective_cpus, &b->effective_cpus)) {
				relabel(csa, csn, b->pn, a->pn);
				ndoms--;
				goto restart;
			}
		}
	}

	/* Never a null array for no partitions: null asks for the default one. */
	doms = alloc_sched_domains(ndoms ? (unsigned int)ndoms : 1u);
	if (!doms)
		goto done;
	/* Without attributes the partitions just take the defaults. */
	dattr = (struct sched_domain_attr *)kmalloc_array(ndoms ? (size_t)ndoms : 1u, sizeof(*dattr),
							  GFP_KERNEL);

	for (nslot = 0, i = 0; i < csn; i++) {
		struct cpuset *a = csa[i];
		int apn = a->pn;
		cpumask_t *dp;

		if (apn < 0)
			continue;
		if (nslot == ndoms) {
			if (warnings) {
				pr_warn("rebuild_sched_domains confused: nslot %d, ndoms %d, csn %d, i %d, apn %d\n",
					nslot, ndoms, csn, i, apn);
				warnings--;
			}
			continue;
		}
		dp = doms + nslot;
		cpumask_clear(dp);
		if (dattr)
			dattr[nslot].relax_domain_level = -1;
		for (j = i; j < csn; j++) {
			struct cpuset *b = csa[j];

			if (b->pn != apn)
				continue;
			cpumask_or(dp, dp, &b->effective_cpus);
			cpumask_and(dp, dp, &non_isolated_cpus);
			if (dattr)
				update_domain_attr_tree(dattr + nslot, b);
			b->pn = -1;
		}
		nslot++;
	}

done:
	kfree(csa);
	*domains = doms;
	*attributes = dattr;
	return ndoms;
}

KOVRA_END_DECLS
