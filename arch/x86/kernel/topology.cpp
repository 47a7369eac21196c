/* CPU devices: one per present processor, with the online control where
 * the processor can be taken offline.  CPU 0 can only go when asked for
 * and when no legacy interrupt is bound to it. */
#include <asm/topology.h>
#include <asm/io_apic.h>
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/mmzone.h>
#include <kovra/node.h>
#include <kovra/percpu.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct x86_cpu, cpu_devices);

int cpu0_hotpluggable;

static int __init enable_cpu0_hotplug(char *str)
{
	cpu0_hotpluggable = 1;
	return 1;
}
__setup("cpu0_hotplug", enable_cpu0_hotplug);

/* A legacy interrupt that the PIC delivers (not routed through the
 * IO-APIC) reaches only the boot processor: with a handler on it, CPU 0
 * must stay. */
static bool cpu0_serves_pic_interrupt(void)
{
	unsigned int irq;

	for (irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc;

		if (irq >= 16)
			break;
		if (io_apic_irqs & (1UL << irq))
			continue;
		desc = irq_to_desc(irq);
		if (desc && desc->action)
			return true;
	}
	return false;
}

int arch_register_cpu(int num)
{
	struct cpuinfo_x86 *c = &cpu_data(num);

	if (c->x86_vendor != X86_VENDOR_INTEL)
		cpu0_hotpluggable = 0;

	if (num == 0 && cpu0_hotpluggable && cpu0_serves_pic_interrupt())
		cpu0_hotpluggable = 0;

	if (num || cpu0_hotpluggable)
		per_cpu(cpu_devices, num).cpu.hotpluggable = 1;

	return register_cpu(&per_cpu(cpu_devices, num).cpu, num);
}
EXPORT_SYMBOL(arch_register_cpu);

void arch_unregister_cpu(int num)
{
	unregister_cpu(&per_cpu(cpu_devices, num).cpu);
}
EXPORT_SYMBOL(arch_unregister_cpu);

static int __init topology_init(void)
{
	int i;

	for_each_online_node(i)
		register_one_node(i);

	for_each_present_cpu(i)
		arch_register_cpu(i);

	return 0;
}
subsys_initcall(topology_init);

KOVRA_END_DECLS
