/* CPU-mask operations that are not inline. */
#include <kovra/cpumask.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
#define ROW(k) { 1UL << ((k) - 1) }
	{ 0 }, ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9),
	ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19),
	ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29),
	ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35), ROW(36), ROW(37), ROW(38), ROW(39),
	ROW(40), ROW(41), ROW(42), ROW(43), ROW(44), ROW(45), ROW(46), ROW(47), ROW(48), ROW(49),
	ROW(50), ROW(51), ROW(52), ROW(53), ROW(54), ROW(55), ROW(56), ROW(57), ROW(58), ROW(59),
	ROW(60), ROW(61), ROW(62), ROW(63), ROW(64),
#undef ROW
};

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
