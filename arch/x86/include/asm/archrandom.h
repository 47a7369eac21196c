/* The processor's random-number instructions.  RDRAND draws from a
 * conditioned generator, RDSEED from the entropy source itself; either may
 * transiently run dry (carry clear), so each is retried a few times. */
#ifndef ASM_X86_ARCHRANDOM_H
#define ASM_X86_ARCHRANDOM_H

#include <kovra/types.h>
#include <asm/special_insns.h>

#define RDRAND_RETRY_LOOPS 10

/* CPUID.1:ECX bit 30 and CPUID.(7,0):EBX bit 18. */
static inline bool cpu_has_rdrand(void)
{
	return cpuid_ecx(1) & (1u << 30);
}

static inline bool cpu_has_rdseed(void)
{
	return cpuid_eax(0) >= 7 && (cpuid_ebx(7) & (1u << 18));
}

static inline bool rdrand_long(unsigned long *v)
{
	for (int i = 0; i < RDRAND_RETRY_LOOPS; i++) {
		bool ok;
		__asm__ __volatile__("rdrand %0" : "=r"(*v), "=@ccc"(ok));
		if (ok)
			return true;
	}
	return false;
}

static inline bool rdrand_int(unsigned int *v)
{
	for (int i = 0; i < RDRAND_RETRY_LOOPS; i++) {
		bool ok;
		__asm__ __volatile__("rdrand %0" : "=r"(*v), "=@ccc"(ok));
		if (ok)
			return true;
	}
	return false;
}

static inline bool rdseed_int(unsigned int *v)
{
	for (int i = 0; i < RDRAND_RETRY_LOOPS; i++) {
		bool ok;
		__asm__ __volatile__("rdseed %0" : "=r"(*v), "=@ccc"(ok));
		if (ok)
			return true;
	}
	return false;
}

/* RDSEED tried once: callers that have a fallback do not wait for the
 * entropy source to refill. */
static inline bool rdseed_long_once(unsigned long *v)
{
	bool ok;
	__asm__ __volatile__("rdseed %0" : "=r"(*v), "=@ccc"(ok));
	return ok;
}

static inline bool arch_get_random_int(unsigned int *v)
{
	return cpu_has_rdrand() && rdrand_int(v);
}

static inline bool arch_get_random_seed_int(unsigned int *v)
{
	return cpu_has_rdseed() && rdseed_int(v);
}

#endif
