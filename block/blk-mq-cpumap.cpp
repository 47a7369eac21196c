/* The CPU-to-hardware-queue maps of multi-queue tag sets: the default
 * spreads the online CPUs evenly over the queues and keeps the hyper-
 * thread siblings of a core on one queue when there are fewer queues
 * than CPUs; a PCI device may map by its interrupt vectors' affinity. */
#include <kovra/kernel.h>
#include <kovra/blk-mq.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/pci.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <asm/topology.h>
#include "blk-mq.h"

KOVRA_BEGIN_DECLS

static unsigned int cpu_to_queue_index(unsigned int nr_queues, unsigned int cpu,
				       unsigned int nr_cpus)
{
	return cpu * nr_queues / nr_cpus;
}

void blk_mq_map_cpus(unsigned int *map, unsigned int nr_queues, const struct cpumask *online,
		     const struct cpumask *possible, unsigned int (*first_sibling)(unsigned int cpu))
{
	struct cpumask seen;
	unsigned int cpu, nr_cpus = 0, nr_uniq_cpus = 0, queue = 0;

	cpumask_clear(&seen);
	for_each_cpu(cpu, online) {
		nr_cpus++;
		if (!cpumask_test_cpu((int)first_sibling(cpu), &seen))
			nr_uniq_cpus++;
		cpumask_set_cpu(cpu, &seen);
	}
	if (!nr_cpus)
		return;

	for_each_cpu(cpu, possible) {
		if (!cpumask_test_cpu((int)cpu, online)) {
			map[cpu] = 0;
			continue;
		}
		/* As many queues as CPUs, or no siblings: spread evenly. */
		if (nr_queues >= nr_cpus || nr_cpus == nr_uniq_cpus) {
			map[cpu] = cpu_to_queue_index(nr_queues, queue, nr_cpus);
			queue++;
			continue;
		}
		/* Fewer queues: a core's threads share one. */
		unsigned int first = first_sibling(cpu);

		if (first == cpu) {
			map[cpu] = cpu_to_queue_index(nr_queues, queue, nr_uniq_cpus);
			queue++;
		} else {
			map[cpu] = map[first];
		}
	}
}

static unsigned int get_first_sibling(unsigned int cpu)
{
	const struct cpumask *siblings = topology_sibling_cpumask(cpu);
	unsigned int ret = cpumask_first(siblings);

	return ret < (unsigned int)nr_cpu_ids ? ret : cpu;
}

int blk_mq_map_queues(struct blk_mq_tag_set *set)
{
	blk_mq_map_cpus(set->mq_map, set->nr_hw_queues, cpu_online_mask, cpu_possible_mask,
			get_first_sibling);
	return 0;
}

int blk_mq_hw_queue_to_node(unsigned int *mq_map, unsigned int index)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		if (mq_map[cpu] == index)
			return cpu_to_node((int)cpu);
	}
	return NUMA_NO_NODE;
}

int blk_mq_pci_map_queues(struct blk_mq_tag_set *set, struct pci_dev *pdev)
{
	for (unsigned int queue = 0; queue < set->nr_hw_queues; queue++) {
		const struct cpumask *mask = pci_irq_get_affinity(pdev, (int)queue);
		unsigned int cpu;

		if (!mask)
			return -EINVAL;
		for_each_cpu(cpu, mask)
			set->mq_map[cpu] = queue;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(blk_mq_pci_map_queues);

KOVRA_END_DECLS
