/* CPU frequency transitions as their listeners see them. */
#ifndef KOVRA_CPUFREQ_H
#define KOVRA_CPUFREQ_H

#include <kovra/types.h>

#define CPUFREQ_TRANSITION_NOTIFIER	0
#define CPUFREQ_POLICY_NOTIFIER		1

#define CPUFREQ_PRECHANGE		0
#define CPUFREQ_POSTCHANGE		1

/* The delay loop's speed does not follow the frequency. */
#define CPUFREQ_CONST_LOOPS		0x02

struct notifier_block;

struct cpufreq_freqs {
	unsigned int cpu;
	unsigned int old;	/* kHz */
	unsigned int new_;	/* kHz */
	u8 flags;
};

/* old * mult / div, split so that the product cannot overflow. */
static inline unsigned long cpufreq_scale(unsigned long old, unsigned int div, unsigned int mult)
{
	return (old / div) * mult + ((old % div) * mult) / div;
}

KOVRA_BEGIN_DECLS
int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list);
/* The CPU's current frequency in kHz as its policy last saw it; 0 when
 * no frequency driver manages it. */
unsigned int cpufreq_quick_get(unsigned int cpu);
KOVRA_END_DECLS

#endif
