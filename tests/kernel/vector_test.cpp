/* Self-tests of the vector domain on the image, with the APIC driver the
 * machine chose: a line gets a device vector on this CPU that the entry
 * code's table maps to its descriptor, consecutive lines land in different
 * priority classes, and freeing gives the slots back. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/kselftest.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

static int kt_vector_alloc(const struct cpumask *mask)
{
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, mask);
	return irq_domain_alloc_irqs(x86_vector_domain, 1, NUMA_NO_NODE, &info);
}

KSELFTEST(vector_lines_get_device_vectors_on_this_cpu)
{
	struct cpumask here;
	int virq[2];
	unsigned int vec[2];

	cpumask_clear(&here);
	cpumask_set_cpu(smp_processor_id(), &here);
	if (!KT_EXPECT(x86_vector_domain))
		return;
	if (disable_apic) {
		KT_EXPECT_EQ(kt_vector_alloc(&here), -ENXIO);
		return;
	}

	for (int i = 0; i < 2; i++) {
		virq[i] = kt_vector_alloc(&here);
		if (!KT_EXPECT(virq[i] > 0))
			return;
		struct irq_cfg *cfg = irq_cfg((unsigned int)virq[i]);

		vec[i] = cfg->vector;
		KT_EXPECT(vec[i] > FIRST_EXTERNAL_VECTOR);
		KT_EXPECT(vec[i] < (unsigned int)first_system_vector);
		KT_EXPECT(!test_bit(vec[i], used_vectors));
		KT_EXPECT(this_cpu_read(vector_irq[vec[i]]) == irq_to_desc((unsigned int)virq[i]));
		unsigned int dest = ~0U;
		KT_EXPECT_EQ(apic->cpu_mask_to_apicid_and(&here, cpu_online_mask, &dest), 0);
		KT_EXPECT_EQ(cfg->dest_apicid, dest);
	}
	KT_EXPECT(vec[0] / 16 != vec[1] / 16);

	struct cpumask none;
	cpumask_clear(&none);
	KT_EXPECT_EQ(apic_set_affinity(irq_domain_get_irq_data(x86_vector_domain,
							       (unsigned int)virq[0]),
				       &none, false), -EINVAL);

	for (int i = 0; i < 2; i++) {
		irq_domain_free_irqs((unsigned int)virq[i], 1);
		KT_EXPECT(this_cpu_read(vector_irq[vec[i]]) == nullptr);
	}
}

KOVRA_END_DECLS
