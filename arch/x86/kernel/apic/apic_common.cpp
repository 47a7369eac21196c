/* Callbacks that several APIC drivers share. */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/smp.h>

KOVRA_BEGIN_DECLS

/* 255 is the xAPIC broadcast id. */
int default_apic_id_valid(int apicid)
{
	return apicid < 255;
}

int x2apic_apic_id_valid(int apicid)
{
	return 1;
}

int x2apic_apic_id_registered(void)
{
	return 1;
}

int flat_apic_id_registered(void)
{
	return test_bit(flat_get_apic_id(apic_read(APIC_ID)), phys_cpu_present_map.mask);
}

unsigned int flat_get_apic_id(unsigned long x)
{
	return (x >> 24) & 0xFF;
}

unsigned long set_apic_id(unsigned int id)
{
	return (unsigned long)id << 24;
}

unsigned int x2apic_get_apic_id(unsigned long id)
{
	return (unsigned int)id;
}

unsigned long x2apic_set_apic_id(unsigned int id)
{
	return id;
}

int flat_phys_pkg_id(int cpuid_apic, int index_msb)
{
	return cpuid_apic >> index_msb;
}

int x2apic_phys_pkg_id(int cpuid_apic, int index_msb)
{
	return cpuid_apic >> index_msb;
}

const struct cpumask *online_target_cpus(void)
{
	return cpu_online_mask;
}

/* The flat logical model: one bit per CPU, so only CPUs 0-7 get one. */
void flat_init_apic_ldr(void)
{
	unsigned long val;
	unsigned long num = (unsigned long)smp_processor_id();
	unsigned long id = num < 8 ? 1UL << num : 0;

	apic_write(APIC_DFR, (u32)APIC_DFR_FLAT);
	val = apic_read(APIC_LDR) & ~APIC_LDR_MASK;
	val |= SET_APIC_LOGICAL_ID(id);
	apic_write(APIC_LDR, (u32)val);
}

void default_init_apic_ldr(void)
{
	flat_init_apic_ldr();
}

int default_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				   unsigned int *apicid)
{
	unsigned int cpu;

	for_each_cpu_and(cpu, cpumask, andmask) {
		if (cpumask_test_cpu(cpu, cpu_online_mask)) {
			*apicid = per_cpu(x86_cpu_to_apicid, cpu);
			return 0;
		}
	}
	return -EINVAL;
}

int flat_cpu_mask_to_apicid_and(const struct cpumask *cpumask, const struct cpumask *andmask,
				unsigned int *apicid)
{
	unsigned long cpu_mask = cpumask_bits(cpumask)[0] & cpumask_bits(andmask)[0] &
				 cpumask_bits(cpu_online_mask)[0] & 0xFFUL;

	if (!cpu_mask)
		return -EINVAL;
	*apicid = (unsigned int)cpu_mask;
	return 0;
}

void default_vector_allocation_domain(int cpu, struct cpumask *retmask, const struct cpumask *mask)
{
	cpumask_clear(retmask);
	cpumask_set_cpu(cpu, retmask);
}

/* Lowest-priority logical delivery may pick any of the eight. */
void flat_vector_allocation_domain(int cpu, struct cpumask *retmask, const struct cpumask *mask)
{
	cpumask_clear(retmask);
	cpumask_bits(retmask)[0] = 0xFFUL;
}

unsigned long default_check_apicid_used(physid_mask_t *map, int apicid)
{
	return test_bit(apicid, map->mask);
}

void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap)
{
	*retmap = *phys_map;
}

void physid_set_mask_of_physid(int physid, physid_mask_t *map)
{
	memset(map, 0, sizeof(*map));
	set_bit(physid, map->mask);
}

int default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu < nr_cpu_ids && cpu_present(mps_cpu))
		return x86_bios_cpu_apicid_early_ptr ? x86_bios_cpu_apicid_early_ptr[mps_cpu]
						     : per_cpu(x86_bios_cpu_apicid, mps_cpu);
	return BAD_APICID;
}

int default_check_phys_apicid_present(int phys_apicid)
{
	return test_bit(phys_apicid, phys_cpu_present_map.mask);
}

void default_inquire_remote_apic(int apicid)
{
	if (apic_verbosity >= APIC_DEBUG)
		__inquire_remote_apic(apicid);
}

KOVRA_END_DECLS
