/*
 * Per-CPU areas of this architecture.  Until setup_per_cpu_areas runs,
 * the boot CPU's GS base points at the image's per-CPU section and the
 * early per-CPU maps live in static arrays.  Afterwards every possible CPU
 * has its unit in the first chunk (2 MiB aligned when embedded, so each
 * can sit in a large page), its offset in __per_cpu_offset, this_cpu_off
 * and cpu_number in its own copy, and the boot CPU runs on its copy.
 */
#define pr_fmt(fmt) "setup_percpu: " fmt

#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/bootmem.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/pgtable_64.h>
#include <asm/sections.h>
#include <asm/setup_arch.h>
#include <asm/topology.h>

/* First-chunk sizes: module static data, the first dynamic area, and the
 * atom that aligns every CPU's unit to a large page. */
#define PERCPU_FIRST_CHUNK_RESERVE	PERCPU_MODULE_RESERVE
#define PERCPU_DYNAMIC_RESERVE		(28 << 10)
#define PERCPU_ATOM_SIZE		PMD_SIZE

/* Boot memory for the units lies above the ISA DMA range. */
#define PERCPU_ALLOC_GOAL		(16UL << 20)


KOVRA_BEGIN_DECLS



static int __init pcpu_cpu_distance(unsigned int from, unsigned int to)
{
	if (early_cpu_to_node(from) == early_cpu_to_node(to))
		return LOCAL_DISTANCE;
	return REMOTE_DISTANCE;
}

/* Memory for one unit group, on the CPU's node when it has memory. */
static void *__init pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align)
{
	int node = early_cpu_to_node(cpu);
	void *ptr;

	if (node == NUMA_NO_NODE || !node_online(node) || !NODE_DATA(node)) {
		ptr = __alloc_bootmem_nopanic(size, align, PERCPU_ALLOC_GOAL);
		pr_info("cpu %d has no node %d or node-local memory\n", cpu, node);
		if (ptr)
			pr_debug("per cpu data for cpu%d %lu bytes at %016lx\n", cpu,
				 (unsigned long)size, (unsigned long)__pa(ptr));
	} else {
		ptr = __alloc_bootmem_node_nopanic(NODE_DATA(node), size, align,
						   PERCPU_ALLOC_GOAL);
		if (ptr)
			pr_debug("per cpu data for cpu%d %lu bytes on node%d at %016lx\n", cpu,
				 (unsigned long)size, node, (unsigned long)__pa(ptr));
	}
	return ptr;
}

static void __init pcpu_fc_free(void *ptr, size_t size)
{
	free_bootmem(__pa(ptr), size);
}

static void __init pcpup_populate_pte(unsigned long addr)
{
	populate_extra_pte(addr);
}

void __init setup_per_cpu_areas(void)
{
	unsigned long delta;
	int cpu;
	int rc = -EINVAL;

	pr_info("NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%d nr_node_ids:%d\n", NR_CPUS,
		(int)nr_cpumask_bits, nr_cpu_ids, nr_node_ids);

	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_FIRST_CHUNK_RESERVE, PERCPU_DYNAMIC_RESERVE,
					    PERCPU_ATOM_SIZE, pcpu_cpu_distance, pcpu_fc_alloc,
					    pcpu_fc_free);
		if (rc < 0)
			pr_warn("%s allocator failed (%d), falling back to page size\n",
				pcpu_fc_names[pcpu_chosen_fc], rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_FIRST_CHUNK_RESERVE, pcpu_fc_alloc, pcpu_fc_free,
					   pcpup_populate_pte);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	for_each_possible_cpu(cpu) {
		per_cpu_offset(cpu) = delta + pcpu_unit_offsets[cpu];
		per_cpu(this_cpu_off, cpu) = per_cpu_offset(cpu);
		per_cpu(cpu_number, cpu) = cpu;
		if (x86_cpu_to_apicid_early_ptr) {
			per_cpu(x86_cpu_to_apicid, cpu) = x86_cpu_to_apicid_early_ptr[cpu];
			per_cpu(x86_bios_cpu_apicid, cpu) = x86_bios_cpu_apicid_early_ptr[cpu];
			per_cpu(x86_cpu_to_acpiid, cpu) = x86_cpu_to_acpiid_early_ptr[cpu];
		}
		per_cpu(irq_stack_ptr, cpu) =
			(unsigned long *)(irq_stack_union + per_cpu_offset(cpu) + IRQ_STACK_SIZE);
		per_cpu(x86_cpu_to_node_map, cpu) = early_cpu_to_node(cpu);
		set_cpu_numa_node(cpu, early_cpu_to_node(cpu));

		/* The boot CPU leaves the image's copy for its own. */
		if (!cpu)
			switch_to_new_gdt(cpu);
	}

	/* From now on the accessors read the per-CPU copies. */
	x86_cpu_to_apicid_early_ptr = nullptr;
	x86_bios_cpu_apicid_early_ptr = nullptr;
	x86_cpu_to_acpiid_early_ptr = nullptr;
	x86_cpu_to_node_map_early_ptr = nullptr;

	setup_node_to_cpumask_map();
	setup_cpu_local_masks();
}

/* Modules reach their per-CPU data through these. */
EXPORT_SYMBOL(__per_cpu_offset);
EXPORT_SYMBOL(this_cpu_off);

KOVRA_END_DECLS
