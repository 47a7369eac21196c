/* A recorded processor for the identification tests: CPUID answers by
 * leaf and sub-leaf, a set of MSRs, and what the identification asked of
 * the rest of the kernel. */
#ifndef TESTS_HOST_CPU_ENV_H
#define TESTS_HOST_CPU_ENV_H

#include <kovra/types.h>
#include <kovra/cacheinfo.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kovra {

struct cpuid_regs4 {
	u32 eax, ebx, ecx, edx;
};

struct fake_cpu {
	/* Leaves by (leaf, sub-leaf); sub-leaf ~0u answers any sub-leaf. */
	std::map<std::pair<u32, u32>, cpuid_regs4> leaves;
	std::map<u32, u64> msrs;
	/* MSRs that fault on access. */
	std::set<u32> faulting;
	std::vector<u32> msr_writes;
	std::vector<std::pair<u32, u32>> cpuid_calls;
	unsigned long cr4 = 0;
	bool null_seg_keeps_base = false;
	int rdrand_failures = 0;	/* attempts that fail before success */
	u32 pci_0x18_0x68 = 0;

	void set(u32 leaf, u32 eax, u32 ebx, u32 ecx, u32 edx, u32 sub = ~0u)
	{
		leaves[{ leaf, sub }] = { eax, ebx, ecx, edx };
	}
	/* The vendor string in EBX, EDX, ECX order. */
	void vendor(u32 max_leaf, const char *id);
	/* Brand string leaves 0x80000002-4 from 48 characters. */
	void brand(const std::string &s);
};

extern fake_cpu *host_cpu;

/* Resets every piece of identification state and installs the processor. */
void cpu_env_reset(fake_cpu *cpu);
bool cpu_env_asked(u32 leaf);

/* Recorded processors. */
fake_cpu intel_skylake(void);
fake_cpu amd_zen(void);
fake_cpu centaur_nano(void);
fake_cpu unknown_vendor(void);

extern int host_numa_set_node_calls;
/* CPU 0's cache records, or null. */
extern struct cpu_cacheinfo *host_cacheinfo;
/* Times the code was patched for the final capabilities. */
extern int host_alternatives_applied;

} // namespace kovra

#endif
