/* Host stand-ins for the vector domain: a physical-destination APIC driver
 * that records the IPIs it is asked to send and reads a settable IRR, the
 * entry code's vector reservations, and no IO-APIC or message domains. */
#include "vector_env.h"
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/hardirq.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/traps.h>

namespace kovra {

std::vector<std::pair<unsigned long, int>> vector_host_ipis;
u32 vector_host_irr[8];
int vector_host_eois;

int disable_apic;
unsigned long used_vectors[NR_VECTORS / (8 * sizeof(unsigned long))];
int first_system_vector = FIRST_SYSTEM_VECTOR;
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);
u32 gsi_top;

/* The clean-up handler runs in interrupt context; no softirq engine here. */
void irq_enter(void) {}
void irq_exit(void) {}

void vector_host_reserve(int vector) { set_bit(vector, used_vectors); }
bool vector_host_used(int vector) { return test_bit(vector, used_vectors); }
int vector_host_first_system(void) { return first_system_vector; }

int nr_legacy_irqs(void) { return irq_host_legacy_lines; }
static int host_pic_probe(void) { return irq_host_legacy_lines; }
static struct legacy_pic host_pic = { .probe = host_pic_probe };
struct legacy_pic *legacy_pic = &host_pic;
void arch_init_msi_domain(struct irq_domain *parent) {}
void arch_init_htirq_domain(struct irq_domain *parent) {}
int arch_early_ioapic_init(void) { return 0; }

static const struct cpumask *host_target_cpus(void) { return cpu_online_mask; }

static void host_vector_allocation_domain(int cpu, struct cpumask *retmask,
					  const struct cpumask *mask)
{
	cpumask_clear(retmask);
	cpumask_set_cpu(cpu, retmask);
}

static int host_cpu_mask_to_apicid_and(const struct cpumask *a, const struct cpumask *b,
				       unsigned int *apicid)
{
	unsigned int cpu = cpumask_first_and(a, b);

	if (cpu >= (unsigned int)nr_cpu_ids)
		return -EINVAL;
	*apicid = 0x100 + cpu;
	return 0;
}

static void host_send_IPI_mask(const struct cpumask *mask, int vector)
{
	vector_host_ipis.push_back({ mask->bits[0], vector });
}

static void host_send_IPI_self(int vector)
{
	vector_host_ipis.push_back({ 1UL << 0, vector });
}

static u32 host_read(u32 reg)
{
	if (reg >= APIC_IRR && reg < APIC_IRR + 0x80)
		return vector_host_irr[(reg - APIC_IRR) / 0x10];
	return 0;
}

static void host_eoi_write(u32 reg, u32 v) { vector_host_eois++; }

static struct apic host_apic = {
	.name = "host",
	.target_cpus = host_target_cpus,
	.vector_allocation_domain = host_vector_allocation_domain,
	.cpu_mask_to_apicid_and = host_cpu_mask_to_apicid_and,
	.send_IPI_mask = host_send_IPI_mask,
	.send_IPI_self = host_send_IPI_self,
	.read = host_read,
	.eoi_write = host_eoi_write,
};
struct apic *apic = &host_apic;

} // namespace kovra
