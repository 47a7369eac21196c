/* /proc/cpuinfo: one block of "name\t: value" lines per online processor,
 * read from that processor's identification record. */
#include <kovra/kernel.h>
#include <kovra/cpufreq.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/seq_file.h>
#include <kovra/smp.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <asm/tsc.h>

KOVRA_BEGIN_DECLS

static void show_cpuinfo_core(struct seq_file *m, const struct cpuinfo_x86 *c, unsigned int cpu)
{
	seq_printf(m, "physical id\t: %d\n", c->phys_proc_id);
	seq_printf(m, "siblings\t: %d\n", cpumask_weight(topology_core_cpumask(cpu)));
	seq_printf(m, "core id\t\t: %d\n", c->cpu_core_id);
	seq_printf(m, "cpu cores\t: %d\n", c->booted_cores);
	seq_printf(m, "apicid\t\t: %d\n", c->apicid);
	seq_printf(m, "initial apicid\t: %d\n", c->initial_apicid);
}

static int show_cpuinfo(struct seq_file *m, void *v)
{
	const struct cpuinfo_x86 *c = (const struct cpuinfo_x86 *)v;
	unsigned int cpu = c->cpu_index;

	seq_printf(m, "processor\t: %u\nvendor_id\t: %s\ncpu family\t: %d\nmodel\t\t: %u\nmodel name\t: %s\n",
		   cpu, c->x86_vendor_id[0] ? c->x86_vendor_id : "unknown", c->x86,
		   c->x86_model, c->x86_model_id[0] ? c->x86_model_id : "unknown");

	if (c->x86_mask || c->cpuid_level >= 0)
		seq_printf(m, "stepping\t: %d\n", c->x86_mask);
	else
		seq_puts(m, "stepping\t: unknown\n");
	if (c->microcode)
		seq_printf(m, "microcode\t: 0x%x\n", c->microcode);

	if (cpu_has(c, X86_FEATURE_TSC)) {
		unsigned int freq = cpufreq_quick_get(cpu);

		if (!freq)
			freq = cpu_khz;
		seq_printf(m, "cpu MHz\t\t: %u.%03u\n", freq / 1000, freq % 1000);
	}

	if (c->x86_cache_size >= 0)
		seq_printf(m, "cache size\t: %d KB\n", c->x86_cache_size);

	show_cpuinfo_core(m, c, cpu);

	seq_printf(m, "fpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: %d\nwp\t\t: yes\n",
		   c->cpuid_level);

	seq_puts(m, "flags\t\t:");
	for (unsigned int i = 0; i < NCAPINTS * 32; i++)
		if (cpu_has(c, i) && x86_cap_flags[i])
			seq_printf(m, " %s", x86_cap_flags[i]);

	seq_puts(m, "\nbugs\t\t:");
	for (unsigned int i = 0; i < NBUGINTS * 32; i++)
		if (cpu_has_bug(c, X86_BUG(i)) && x86_bug_flags[i])
			seq_printf(m, " %s", x86_bug_flags[i]);

	seq_printf(m, "\nbogomips\t: %lu.%02lu\n", c->loops_per_jiffy / (500000 / HZ),
		   (c->loops_per_jiffy / (5000 / HZ)) % 100);

	if (c->x86_tlbsize > 0)
		seq_printf(m, "TLB size\t: %d 4K pages\n", c->x86_tlbsize);
	seq_printf(m, "clflush size\t: %u\n", c->x86_clflush_size);
	seq_printf(m, "cache_alignment\t: %d\n", c->x86_cache_alignment);
	seq_printf(m, "address sizes\t: %u bits physical, %u bits virtual\n",
		   c->x86_phys_bits, c->x86_virt_bits);

	seq_puts(m, "power management:");
	for (unsigned int i = 0; i < 32; i++) {
		if (!(c->x86_power & (1u << i)))
			continue;
		if (x86_power_flags[i])
			seq_printf(m, "%s%s", x86_power_flags[i][0] ? " " : "", x86_power_flags[i]);
		else
			seq_printf(m, " [%u]", i);
	}
	seq_puts(m, "\n\n");
	return 0;
}

/* The position is the CPU number, so a CPU that goes offline between two
 * reads is skipped and the numbers keep their gaps. */
static void *c_start(struct seq_file *m, loff_t *pos)
{
	if (*pos < 0 || *pos >= nr_cpu_ids)
		return nullptr;
	*pos = cpumask_next((int)*pos - 1, cpu_online_mask);
	if (*pos < nr_cpu_ids)
		return &cpu_data((unsigned int)*pos);
	return nullptr;
}

static void *c_next(struct seq_file *m, void *v, loff_t *pos)
{
	(*pos)++;
	return c_start(m, pos);
}

static void c_stop(struct seq_file *m, void *v) {}

const struct seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_cpuinfo,
};

KOVRA_END_DECLS
