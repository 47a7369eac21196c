/* The x2APIC driver with logical cluster destinations: up to 16 CPUs of
 * one cluster share a destination. */
#include <kovra/kernel.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/irq_vectors.h>
#include <kovra/irqflags.h>
#include <kovra/smp.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(u32, x86_cpu_to_logical_apicid);
DEFINE_PER_CPU(struct cpumask, cpus_in_cluster);
DEFINE_PER_CPU(struct cpumask, ipi_mask);

/* The default target: compared by identity, not by content. */
static const struct cpumask cluster_all_cpus = CPU_MASK_ALL;

static inline u32 x2apic_cluster(int cpu)
{
	return per_cpu(x86_cpu_to_logical_apicid, cpu) >> 16;
}

static void x2apic_send_IPI(int cpu, int vector)
{
	x2apic_ipi_fence();
	native_x2apic_icr_write(APIC_DEST_LOGICAL | x2apic_ipi_vector(vector),
				per_cpu(x86_cpu_to_logical_apicid, cpu));
}

/* One ICR write per cluster: the members of the mask in the cluster of the
 * lowest remaining CPU share one logical destination. */
static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	struct cpumask *ipi_mask_ptr;
	unsigned int this_cpu;
	unsigned long flags;
	int cpu;

	x2apic_ipi_fence();
	local_irq_save(flags);
	this_cpu = smp_processor_id();
	ipi_mask_ptr = this_cpu_ptr(&ipi_mask);
	cpumask_copy(ipi_mask_ptr, mask);

	for_each_cpu(cpu, ipi_mask_ptr) {
		struct cpumask *cluster = &per_cpu(cpus_in_cluster, cpu);
		u32 dest = 0;
		int i;

		for_each_cpu_and(i, ipi_mask_ptr, cluster) {
			if (apic_dest == APIC_DEST_ALLBUT && (unsigned int)i == this_cpu)
				continue;
			dest |= per_cpu(x86_cpu_to_logical_apicid, i);
		}
		if (!dest)
			continue;
		native_x2apic_icr_write(APIC_DEST_LOGICAL | x2apic_ipi_vector(vector), dest);
		/* The whole cluster is served. */
		cpumask_andnot(ipi_mask_ptr, ipi_mask_ptr, cluster);
	}
	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

static void x2apic_send_IPI_allbutself(int vector)
{
	__x2apic_send_IPI_mask(cpu_online_mask, vector, APIC_DEST_ALLBUT);
}

static void x2apic_send_IPI_all(int vector)
{
	__x2apic_send_IPI_mask(cpu_online_mask, vector, APIC_DEST_ALLINC);
}

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled();
}

int x2apic_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				  unsigned int *apicid)
{
	u32 dest = 0;
	u16 cluster = 0;
	int i;

	for_each_cpu_and(i, cpumask, andmask) {
		if (!cpumask_test_cpu(i, cpu_online_mask))
			continue;
		dest = per_cpu(x86_cpu_to_logical_apicid, i);
		cluster = (u16)x2apic_cluster(i);
		break;
	}
	if (!dest)
		return -EINVAL;

	for_each_cpu_and(i, cpumask, andmask) {
		if (!cpumask_test_cpu(i, cpu_online_mask))
			continue;
		if (cluster != x2apic_cluster(i))
			continue;
		dest |= per_cpu(x86_cpu_to_logical_apicid, i);
	}
	*apicid = dest;
	return 0;
}

static void init_x2apic_ldr(void)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned int cpu;

	per_cpu(x86_cpu_to_logical_apicid, this_cpu) = apic_read(APIC_LDR);
	cpumask_set_cpu(this_cpu, &per_cpu(cpus_in_cluster, this_cpu));
	for_each_online_cpu(cpu) {
		if (x2apic_cluster((int)this_cpu) != x2apic_cluster((int)cpu))
			continue;
		cpumask_set_cpu(this_cpu, &per_cpu(cpus_in_cluster, cpu));
		cpumask_set_cpu(cpu, &per_cpu(cpus_in_cluster, this_cpu));
	}
}

static int x2apic_prepare_cpu(unsigned int cpu)
{
	cpumask_clear(&per_cpu(cpus_in_cluster, cpu));
	cpumask_clear(&per_cpu(ipi_mask, cpu));
	return 0;
}

static int x2apic_dead_cpu(unsigned int this_cpu)
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		if (x2apic_cluster((int)this_cpu) != x2apic_cluster((int)cpu))
			continue;
		cpumask_clear_cpu(this_cpu, &per_cpu(cpus_in_cluster, cpu));
		cpumask_clear_cpu(cpu, &per_cpu(cpus_in_cluster, this_cpu));
	}
	return 0;
}

static int x2apic_cluster_probe(void)
{
	int cpu = smp_processor_id();
	int ret;

	if (!x2apic_mode)
		return 0;
	ret = cpuhp_setup_state(CPUHP_X2APIC_PREPARE, "X2APIC_PREPARE", x2apic_prepare_cpu,
				x2apic_dead_cpu);
	if (ret < 0) {
		pr_err("Failed to register X2APIC_PREPARE\n");
		return 0;
	}
	cpumask_set_cpu(cpu, &per_cpu(cpus_in_cluster, cpu));
	return 1;
}

static const struct cpumask *x2apic_cluster_target_cpus(void)
{
	return &cluster_all_cpus;
}

/* The default target keeps one vector per CPU; an explicit affinity
 * shares one across the cluster. */
static void cluster_vector_allocation_domain(int cpu, struct cpumask *retmask,
					     const struct cpumask *mask)
{
	if (mask == x2apic_cluster_target_cpus())
	{
		cpumask_clear(retmask);
		cpumask_set_cpu(cpu, retmask);
	}
	else
		cpumask_and(retmask, mask, &per_cpu(cpus_in_cluster, cpu));
}

struct apic apic_x2apic_cluster = {
	.name = "cluster x2apic",
	.probe = x2apic_cluster_probe,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check,
	.apic_id_valid = x2apic_apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.irq_delivery_mode = dest_LowestPrio,
	.irq_dest_mode = 1,
	.target_cpus = x2apic_cluster_target_cpus,
	.disable_esr = 0,
	.dest_logical = APIC_DEST_LOGICAL,
	.check_apicid_used = nullptr,
	.vector_allocation_domain = cluster_vector_allocation_domain,
	.init_apic_ldr = init_x2apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = x2apic_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.cpu_mask_to_apicid_and = x2apic_cpu_mask_to_apicid_and,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.inquire_remote_apic = nullptr,
	.read = native_apic_msr_read,
	.write = native_apic_msr_write,
	.eoi_write = native_apic_msr_eoi_write,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.wait_icr_idle = native_x2apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_x2apic_wait_icr_idle,
};

KOVRA_END_DECLS
