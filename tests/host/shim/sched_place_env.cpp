/* Host stand-ins for what wake-up and fork placement read of the rest of
 * the scheduler: one CPU, idle, without scheduling domains or hardware
 * threads, and a clock that stands still.  The fair class's own tests never
 * place a task; they only need it to link. */
#include <kovra/sched.h>
#include <kovra/sched_clock.h>
#include <kovra/cpumask.h>
#include <asm/topology.h>
#include "../../../kernel/sched/sched.h"

namespace kovra {

int nr_cpu_ids = 1;
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);
DEFINE_STATIC_KEY_FALSE(sched_smt_present);
DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);

int idle_cpu(int cpu)
{
	return 1;
}

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	return true;
}

u64 local_clock(void)
{
	return 0;
}

/* The mask walks the placement code uses, over one word of CPUs. */
unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	while ((n = (int)cpumask_next(n, src1p)) < nr_cpu_ids)
		if (cpumask_test_cpu(n, src2p))
			break;
	return (unsigned int)n;
}

int __bitmap_and(unsigned long *dst, const unsigned long *src1, const unsigned long *src2,
		 unsigned int bits)
{
	unsigned long any = 0;

	for (unsigned int i = 0; i < (bits + 63) / 64; i++)
		any |= dst[i] = src1[i] & src2[i];
	return any != 0;
}

int __bitmap_intersects(const unsigned long *src1, const unsigned long *src2, unsigned int bits)
{
	for (unsigned int i = 0; i < (bits + 63) / 64; i++)
		if (src1[i] & src2[i])
			return 1;
	return 0;
}

} // namespace kovra
