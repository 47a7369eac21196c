/* Boot-time per-CPU data that must hold addresses of the per-CPU template
 * itself: the boot CPU runs on the template until its own area exists. */
#include <kovra/linkage.h>
#include <asm/page.h>

#define NR_CPUS 512

/* The interrupt stack comes first so the stack-protector canary lands at
 * %gs:40. */
	.section .data..percpu..first, "aw"
	.p2align 12
GLOBAL(irq_stack_union)
	.fill	IRQ_STACK_SIZE, 1, 0
	.size	irq_stack_union, IRQ_STACK_SIZE
	.type	irq_stack_union, @object

	.section .data..percpu, "aw"
	.p2align 3
GLOBAL(this_cpu_off)
	.quad	__per_cpu_load
	.size	this_cpu_off, 8
	.type	this_cpu_off, @object

	.section .data..read_mostly, "aw"
	.p2align 3
GLOBAL(__per_cpu_offset)
	.rept	NR_CPUS
	.quad	__per_cpu_load
	.endr
	.size	__per_cpu_offset, NR_CPUS * 8
	.type	__per_cpu_offset, @object
