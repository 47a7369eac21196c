/* Cache write-back on other CPUs, for memory-type changes that must reach
 * every cache. */
#include <asm/smp.h>
#include <asm/paravirt.h>
#include <kovra/export.h>
#include <kovra/smp.h>

KOVRA_BEGIN_DECLS

static void __wbinvd(void *dummy)
{
	wbinvd();
}

int wbinvd_on_cpu(int cpu)
{
	return smp_call_function_single(cpu, __wbinvd, nullptr, 1);
}
EXPORT_SYMBOL(wbinvd_on_cpu);

int wbinvd_on_all_cpus(void)
{
	return on_each_cpu(__wbinvd, nullptr, 1);
}
EXPORT_SYMBOL(wbinvd_on_all_cpus);

KOVRA_END_DECLS
