/* VIA/Centaur processors: the crypto and random-number units. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/cpufeature.h>
#include <asm/msr-index.h>
#include <asm/processor.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

#define ACE_PRESENT	(1 << 6)
#define ACE_ENABLED	(1 << 7)
#define ACE_FCR		(1 << 28)	/* MSR_VIA_FCR */
#define RNG_PRESENT	(1 << 2)
#define RNG_ENABLED	(1 << 3)
#define RNG_ENABLE	(1 << 6)	/* MSR_VIA_RNG */

static void init_c3(struct cpuinfo_x86 *c)
{
	u64 v;

	if (cpuid_reg_eax(0xC0000000) >= 0xC0000001) {
		u32 tmp = cpuid_reg_edx(0xC0000001);

		/* Units the firmware left present but disabled. */
		if ((tmp & (ACE_PRESENT | ACE_ENABLED)) == ACE_PRESENT &&
		    !cpu_rdmsrl_safe(MSR_VIA_FCR, &v)) {
			cpu_wrmsrl_safe(MSR_VIA_FCR, v | ACE_FCR);
			pr_info("CPU: Enabled ACE h/w crypto\n");
		}
		if ((tmp & (RNG_PRESENT | RNG_ENABLED)) == RNG_PRESENT &&
		    !cpu_rdmsrl_safe(MSR_VIA_RNG, &v)) {
			cpu_wrmsrl_safe(MSR_VIA_RNG, v | RNG_ENABLE);
			pr_info("CPU: Enabled h/w RNG\n");
		}
		c->x86_capability[CPUID_C000_0001_EDX] = cpuid_reg_edx(0xC0000001);
	}
	if (c->x86_model >= 0xf) {
		c->x86_cache_alignment = c->x86_clflush_size * 2;
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	cpu_detect_cache_sizes(c);
}

static void early_init_centaur(struct cpuinfo_x86 *c)
{
	if (c->x86 == 6 && c->x86_model >= 0xf)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_SYSENTER32);
}

static void init_centaur(struct cpuinfo_x86 *c)
{
	early_init_centaur(c);
	if (c->x86 == 6)
		init_c3(c);
	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);
}

const struct cpu_dev centaur_cpu_dev = {
	"Centaur", { "CentaurHauls", nullptr }, early_init_centaur, nullptr, init_centaur,
	nullptr, nullptr, nullptr, X86_VENDOR_CENTAUR,
};

KOVRA_END_DECLS
