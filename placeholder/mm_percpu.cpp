/* The per-CPU allocator: not built yet.  Only the boot CPU is possible
 * and every CPU's offset is the template's, so one zeroed block is the
 * whole per-CPU area. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/gfp.h>
#include <kovra/percpu.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

void *__alloc_percpu(size_t size, size_t align)
{
	/* Several possible CPUs would need a copy each. */
	if (num_possible_cpus() != 1 || align > 16)
		return nullptr;
	char *p = (char *)kzalloc(size, GFP_KERNEL);
	if (!p)
		return nullptr;
	return p - per_cpu_offset(0);
}

void free_percpu(void *ptr)
{
	if (ptr)
		kfree((char *)ptr + per_cpu_offset(0));
}

KOVRA_END_DECLS
