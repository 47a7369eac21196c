/* CPU-mask operations that are not inline. */
#include <kovra/cpumask.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	while ((n = cpumask_next(n, src1p)) < nr_cpu_ids)
		if (cpumask_test_cpu(n, src2p))
			break;
	return n;
}

unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu)
{
	int i;

	for_each_cpu(i, mask)
		if ((unsigned int)i != cpu)
			break;
	return i;
}

/* The i-th online CPU (modulo their number), counting the CPUs of node
 * first, so that a driver's i-th queue lands near its device. */
unsigned int cpumask_local_spread(unsigned int i, int node)
{
	int cpu;
	unsigned int online = num_online_cpus();

	/* Not even this CPU online: the masks are broken. */
	BUG_ON(!online);
	i %= online;

	if (node == NUMA_NO_NODE) {
		for_each_cpu(cpu, cpu_online_mask)
			if (i-- == 0)
				return cpu;
	} else {
		for_each_cpu_and(cpu, cpumask_of_node(node), cpu_online_mask)
			if (i-- == 0)
				return cpu;

		for_each_cpu(cpu, cpu_online_mask) {
			if (cpumask_test_cpu(cpu, cpumask_of_node(node)))
				continue;
			if (i-- == 0)
				return cpu;
		}
	}
	BUG();
}

KOVRA_END_DECLS
