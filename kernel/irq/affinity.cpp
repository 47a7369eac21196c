/* Spreading the vectors of a multi-vector device over the NUMA nodes and
 * cores of a CPU set, keeping hyperthread siblings on one vector. */
#include "internals.h"
#include <kovra/cpu.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/slab.h>
#include <asm/topology.h>

KOVRA_BEGIN_DECLS

static void irq_spread_init_one(struct cpumask *irqmsk, struct cpumask *nmsk, int cpus_per_vec)
{
	while (cpus_per_vec > 0) {
		unsigned int cpu = cpumask_first(nmsk);
		const struct cpumask *siblings;

		if (cpu >= (unsigned int)nr_cpu_ids)
			return;
		cpumask_clear_cpu((int)cpu, nmsk);
		cpumask_set_cpu(cpu, irqmsk);
		cpus_per_vec--;

		siblings = topology_sibling_cpumask(cpu);
		for (unsigned int sibl = cpumask_next(-1, siblings);
		     cpus_per_vec > 0 && sibl < (unsigned int)nr_cpu_ids;
		     sibl = cpumask_next((int)sibl, siblings)) {
			if (!cpumask_test_and_clear_cpu((int)sibl, nmsk))
				continue;
			cpumask_set_cpu(sibl, irqmsk);
			cpus_per_vec--;
		}
	}
}

/* The online nodes whose CPUs meet mask. */
static int get_nodes_in_cpumask(const struct cpumask *mask, nodemask_t *nodemsk)
{
	int n, nodes = 0;

	for_each_online_node(n) {
		if (cpumask_intersects(mask, cpumask_of_node(n))) {
			node_set(n, *nodemsk);
			nodes++;
		}
	}
	return nodes;
}

struct cpumask *irq_create_affinity_masks(const struct cpumask *affinity, int nvec)
{
	int n, nodes, vecs_per_node, curvec = 0, extra_vecs;
	nodemask_t nodemsk = {};
	struct cpumask *masks;
	cpumask_var_t nmsk;

	masks = (struct cpumask *)kcalloc((size_t)nvec, sizeof(*masks), GFP_KERNEL);
	if (!masks)
		return nullptr;

	get_online_cpus();
	if (!affinity)
		affinity = cpu_online_mask;
	nodes = get_nodes_in_cpumask(affinity, &nodemsk);

	/* No more vectors than nodes: one whole node per vector. */
	if (nvec <= nodes) {
		for_each_node_mask(n, nodemsk) {
			cpumask_copy(&masks[curvec], cpumask_of_node(n));
			if (++curvec == nvec)
				break;
		}
		goto out;
	}

	vecs_per_node = nvec / nodes;
	extra_vecs = nvec - nodes * vecs_per_node;

	for_each_node_mask(n, nodemsk) {
		int ncpus, v, vecs_to_assign = vecs_per_node;

		cpumask_and(nmsk, affinity, cpumask_of_node(n));
		ncpus = (int)cpumask_weight(nmsk);

		for (v = 0; curvec < nvec && v < vecs_to_assign; curvec++, v++) {
			int cpus_per_vec = ncpus / vecs_to_assign;

			if (extra_vecs) {
				cpus_per_vec++;
				if (!--extra_vecs)
					vecs_per_node++;
			}
			irq_spread_init_one(&masks[curvec], nmsk, cpus_per_vec);
		}
		if (curvec >= nvec)
			break;
	}
out:
	put_online_cpus();
	return masks;
}

int irq_calc_affinity_vectors(const struct cpumask *affinity, int maxvec)
{
	int cpus;

	get_online_cpus();
	cpus = (int)cpumask_weight(affinity ? affinity : cpu_online_mask);
	put_online_cpus();
	return min(cpus, maxvec);
}

KOVRA_END_DECLS
