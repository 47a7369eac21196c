/* Processor identification on recorded processors: an Intel, an AMD, a
 * Centaur and an unknown vendor; the capability words with the boot
 * options' overrides, scattered bits, brand strings, leaf-2 descriptors,
 * topology, caches, TLB sizes, errata and the driver match tables. */
#include <gtest/gtest.h>
#include "cpu_env.h"
#include <kovra/kernel.h>
#include <kovra/cacheinfo.h>
#include <kovra/errno.h>
#include <kovra/start.h>
#include <asm/apic.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/msr-index.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include "../../arch/x86/kernel/cpu/cpu.h"
#include <string>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

class Ident : public ::testing::Test {
protected:
	fake_cpu cpu;

	void use(fake_cpu c)
	{
		cpu = std::move(c);
		cpu_env_reset(&cpu);
		host_log.clear();
	}

	/* The boot order: early identification, options, full identification. */
	void boot()
	{
		early_cpu_init();
		identify_boot_cpu();
	}
};

TEST_F(Ident, IntelIdentity)
{
	use(intel_skylake());
	boot();
	struct cpuinfo_x86 *c = &boot_cpu_data;

	EXPECT_EQ(c->x86_vendor, X86_VENDOR_INTEL);
	EXPECT_STREQ(c->x86_vendor_id, "GenuineIntel");
	EXPECT_EQ(c->x86, 6);
	EXPECT_EQ(c->x86_model, 0x5e);
	EXPECT_EQ(c->x86_mask, 3);
	EXPECT_EQ(c->cpuid_level, 0x16);
	EXPECT_EQ(c->extended_cpuid_level, 0x80000008u);
	EXPECT_STREQ(c->x86_model_id, "Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");
	EXPECT_EQ(c->x86_clflush_size, 64);
	EXPECT_EQ(c->x86_phys_bits, 39);
	EXPECT_EQ(c->x86_virt_bits, 48);
	EXPECT_EQ(c->microcode, 0xC2u);
	/* The words as CPUID gave them, plus what the kernel derives. */
	EXPECT_EQ(c->x86_capability[0], 0xBFEBFBFFu);
	EXPECT_EQ(c->x86_capability[9], 0x029C67AFu);
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_ALWAYS));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_NOPL));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_CONSTANT_TSC));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_NONSTOP_TSC));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_REP_GOOD));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_ARCH_PERFMON));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_BTS));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_PEBS));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_APERFMPERF));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_EPB));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_TPR_SHADOW));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_VNMI));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_FLEXPRIORITY));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_EPT));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_VPID));
	EXPECT_FALSE(cpu_has(c, X86_BUG_NULL_SEG));
	/* Leaf 0xb: two threads per core, four cores, APIC id 2. */
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(smp_num_siblings, 2u);
	EXPECT_EQ(c->x86_max_cores, 4);
	EXPECT_EQ(c->initial_apicid, 2);
	EXPECT_EQ(c->apicid, 2);
	EXPECT_EQ(c->cpu_core_id, 1);
	EXPECT_EQ(c->phys_proc_id, 0);
	/* Leaf 4: 32K+32K L1, 256K L2, 8M L3 shared by 16 threads. */
	EXPECT_EQ(num_cache_leaves, 4);
	EXPECT_EQ(c->x86_cache_size, 8192);
	EXPECT_EQ(cpu_llc_id, 0);
	/* Leaf 2: 0x63, 0x03, 0x76, 0xb5 (0xff, 0xf0, 0xc3 are not TLBs). */
	EXPECT_EQ(tlb_lld_1g, 4);
	EXPECT_EQ(tlb_lld_4k, 64);
	EXPECT_EQ(tlb_lli_2m, 8);
	EXPECT_EQ(tlb_lli_4m, 8);
	EXPECT_EQ(tlb_lli_4k, 64);
	EXPECT_NE(host_log.find("Last level iTLB entries: 4KB 64, 2MB 8, 4MB 8\n"), std::string::npos);
	EXPECT_NE(host_log.find("Last level dTLB entries: 4KB 64, 2MB 0, 4MB 0, 1GB 4\n"),
		  std::string::npos);
	/* SMEP and SMAP are on, the energy bias moved to normal once. */
	EXPECT_EQ(cpu.cr4 & (X86_CR4_SMEP | X86_CR4_SMAP), (unsigned long)(X86_CR4_SMEP | X86_CR4_SMAP));
	EXPECT_EQ(cpu.msrs[MSR_IA32_ENERGY_PERF_BIAS], 6u);
	EXPECT_NE(host_log.find("ENERGY_PERF_BIAS: Set to 'normal', was 'performance'\n"),
		  std::string::npos);

	host_log.clear();
	print_cpu_info(c);
	EXPECT_EQ(host_log, "Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz (family: 0x6, model: 0x5e, "
			    "stepping: 0x3)\n");
}

TEST_F(Ident, AmdIdentity)
{
	use(amd_zen());
	boot();
	struct cpuinfo_x86 *c = &boot_cpu_data;

	EXPECT_EQ(c->x86_vendor, X86_VENDOR_AMD);
	EXPECT_EQ(c->x86, 0x17);
	EXPECT_EQ(c->x86_model, 1);
	EXPECT_EQ(c->x86_mask, 2);
	/* The trailing blanks of the brand string go. */
	EXPECT_STREQ(c->x86_model_id, "AMD EPYC 7601 32-Core Processor");
	EXPECT_EQ(c->microcode, 0x08001227u);
	EXPECT_EQ(nodes_per_socket, 4u);
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_AMD_DCM));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_TOPOEXT));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_EXTD_APICID));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_K8));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_ARAT));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_SYSCALL32));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_CPB));
	EXPECT_TRUE(cpu_has(c, X86_BUG_SYSRET_SS_ATTRS));
	EXPECT_TRUE(cpu_has(c, X86_BUG_FXSAVE_LEAK));
	EXPECT_FALSE(cpu_has(c, X86_BUG_AMD_E400));
	EXPECT_FALSE(cpu_has(c, 0 * 32 + 31));
	/* 64 threads as 32 cores of two, four nodes: core 4 of its node. */
	EXPECT_EQ(c->x86_coreid_bits, 6);
	EXPECT_EQ(smp_num_siblings, 2u);
	EXPECT_EQ(c->x86_max_cores, 32);
	EXPECT_EQ(c->cpu_core_id, 4);
	EXPECT_EQ(c->phys_proc_id, 0);
	EXPECT_EQ(c->apicid, 9);
	/* Family 0x17 with an L3: the core complex, APIC id >> 3. */
	EXPECT_EQ(cpu_llc_id, 1);
	EXPECT_EQ(num_cache_leaves, 4);
	EXPECT_EQ(c->x86_cache_size, 512);
	EXPECT_EQ(tlb_lld_4k, 1536);
	EXPECT_EQ(tlb_lli_4k, 1024);
	EXPECT_EQ(tlb_lld_2m, 1536);
	EXPECT_EQ(tlb_lld_4m, 768);
	EXPECT_EQ(tlb_lli_2m, 1024);
	EXPECT_EQ(tlb_lli_4m, 512);
}

TEST_F(Ident, CentaurEnablesItsUnits)
{
	use(centaur_nano());
	boot();
	struct cpuinfo_x86 *c = &boot_cpu_data;

	EXPECT_EQ(c->x86_vendor, X86_VENDOR_CENTAUR);
	EXPECT_EQ(c->x86, 6);
	EXPECT_EQ(c->x86_model, 0xf);
	EXPECT_EQ(cpu.msrs[MSR_VIA_FCR], 1ULL << 28);
	EXPECT_EQ(cpu.msrs[MSR_VIA_RNG], 1ULL << 6);
	EXPECT_NE(host_log.find("CPU: Enabled ACE h/w crypto\n"), std::string::npos);
	EXPECT_NE(host_log.find("CPU: Enabled h/w RNG\n"), std::string::npos);
	EXPECT_EQ(c->x86_capability[5], 0x344u);
	EXPECT_EQ(c->x86_cache_alignment, 128);
	EXPECT_EQ(c->x86_cache_size, 1024);
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_CONSTANT_TSC));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_REP_GOOD));
	EXPECT_TRUE(cpu_has(c, X86_FEATURE_LFENCE_RDTSC));
	/* Without a brand string: family/model. */
	EXPECT_STREQ(c->x86_model_id, "06/0f");
}

TEST_F(Ident, UnknownVendorBootsGeneric)
{
	use(unknown_vendor());
	boot();
	struct cpuinfo_x86 *c = &boot_cpu_data;

	EXPECT_EQ(c->x86_vendor, X86_VENDOR_UNKNOWN);
	EXPECT_EQ(c->x86, 5);
	EXPECT_EQ(c->x86_model, 4);
	EXPECT_EQ(c->x86_cache_size, -1);
	EXPECT_NE(host_log.find("CPU: vendor_id 'QuirkyCPUCo.' unknown, using generic init.\n"
				"CPU: Your system may be unstable.\n"),
		  std::string::npos);
	/* No extended leaves: none is asked beyond the range's maximum. */
	EXPECT_FALSE(cpu_env_asked(0x80000007));
	host_log.clear();
	print_cpu_info(c);
	EXPECT_EQ(host_log, "QuirkyCPUCo. 05/04 (family: 0x5, model: 0x4, stepping: 0x3)\n");
}

/* Brand strings: leading blanks move out, trailing white space is cut, an
 * all-blank string stays as one blank (and so needs no fallback). */
TEST_F(Ident, BrandStrings)
{
	static const struct {
		const char *raw;
		const char *want;
	} cases[] = {
		{ "       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz", "Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz" },
		{ "  Two  ", "Two" },
		{ "  Tab\t\t", "Tab" },
		{ "    ", " " },
		{ "Exactly forty-eight characters long brand text!", "Exactly forty-eight characters long brand text!" },
	};
	for (auto &tc : cases) {
		fake_cpu c = intel_skylake();
		c.brand(tc.raw);
		use(std::move(c));
		boot();
		SCOPED_TRACE(tc.raw);
		EXPECT_STREQ(boot_cpu_data.x86_model_id, tc.want);
	}
}

/* A scattered row is read only when its leaf lies within its range, and
 * the range maximum is believed only inside its own range. */
TEST_F(Ident, ScatteredRowsRespectTheirRange)
{
	static const struct {
		u32 ext_max;
		bool asked;
	} cases[] = {
		{ 0x80000008, true },
		{ 0x80000007, true },
		{ 0x80000004, false },
		{ 0x12345678, false },	/* garbage */
		{ 0x80010000, false },	/* beyond its range */
	};
	for (auto &tc : cases) {
		fake_cpu c = amd_zen();
		c.set(0x80000000, tc.ext_max, 0, 0, 0);
		use(std::move(c));
		SCOPED_TRACE(tc.ext_max);
		init_scattered_cpuid_features(&boot_cpu_data);
		EXPECT_EQ(cpu_env_asked(0x80000007), tc.asked);
		EXPECT_EQ(cpu_has(&boot_cpu_data, X86_FEATURE_CPB), tc.asked);
		EXPECT_EQ(cpu_has(&boot_cpu_data, X86_FEATURE_HW_PSTATE), tc.asked);
	}
}

TEST_F(Ident, ClearCpuidOption)
{
	static const struct {
		const char *arg;
		int handled;
		int bit;	/* cleared bit, or -1 */
	} cases[] = {
		{ "575", 1, 575 },
		{ "576", 0, -1 },
		{ "-1", 0, -1 },
		{ "x", 0, -1 },
		{ "9", 1, X86_FEATURE_APIC },
	};
	for (auto &tc : cases) {
		use(intel_skylake());
		early_cpu_init();
		char buf[16];
		strcpy(buf, tc.arg);
		SCOPED_TRACE(tc.arg);
		EXPECT_EQ(setup_disablecpuid(buf), tc.handled);
		int cleared = 0;
		for (int w = 0; w < NCAPINTS; w++)
			cleared += __builtin_popcount(cpu_caps_cleared[w]);
		EXPECT_EQ(cleared, tc.bit < 0 ? 0 : 1);
		if (tc.bit >= 0) {
			EXPECT_TRUE(cpu_caps_cleared[tc.bit / 32] & (1u << (tc.bit % 32)));
			/* Every later identification drops it too. */
			identify_boot_cpu();
			EXPECT_FALSE(boot_cpu_has(tc.bit));
		}
	}
}

TEST_F(Ident, NosmepDropsMpxUnlessForced)
{
	for (int force = 0; force < 2; force++) {
		use(intel_skylake());
		early_cpu_init();
		ASSERT_TRUE(boot_cpu_has(X86_FEATURE_MPX));
		if (force)
			forcempx_setup(nullptr);
		setup_disable_smep(nullptr);
		identify_boot_cpu();
		EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SMEP));
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_MPX), force == 1);
		EXPECT_EQ(host_log.find("x86/mpx: Disabling MPX since SMEP not present\n") !=
				  std::string::npos,
			  force == 0);
		EXPECT_EQ(cpu.cr4 & X86_CR4_SMEP, 0ul);
	}
}

TEST_F(Ident, ProtectionKeys)
{
	for (int nopku = 0; nopku < 2; nopku++) {
		fake_cpu c = intel_skylake();
		/* PKU in leaf 7 ECX; OSPKE follows CR4.PKE. */
		c.set(7, 0, 0x029C67AF, 1u << 3, 0, 0);
		use(std::move(c));
		if (nopku)
			setup_disable_pku(nullptr);
		early_cpu_init();
		/* The processor reports OSPKE once CR4.PKE is set. */
		identify_cpu(&boot_cpu_data);
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_PKU));
		EXPECT_EQ(!!(cpu.cr4 & X86_CR4_PKE), nopku == 0);
	}
}

TEST_F(Ident, OptionsWithAndWithoutValues)
{
	use(intel_skylake());
	early_cpu_init();
	char value[] = "=1";
	EXPECT_EQ(x86_mpx_setup(value), 0);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_MPX));
	char none[] = "";
	EXPECT_EQ(x86_mpx_setup(none), 1);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_MPX));
	EXPECT_EQ(x86_noinvpcid_setup(value), -EINVAL);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_INVPCID));
	EXPECT_EQ(x86_noinvpcid_setup(nullptr), 0);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_INVPCID));
}

/* A feature whose leaf lies beyond the reported maximum goes, with a
 * warning only on the full pass. */
TEST_F(Ident, DependentFeaturesNeedTheirLeaf)
{
	fake_cpu c = intel_skylake();
	c.vendor(4, "GenuineIntel");
	use(std::move(c));
	early_cpu_init();
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_MWAIT));
	EXPECT_EQ(host_log.find("disabled, no CPUID level"), std::string::npos);
	identify_boot_cpu();
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_MWAIT));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_DCA));
	EXPECT_NE(host_log.find("CPU: CPU feature monitor disabled, no CPUID level 0x5\n"),
		  std::string::npos);
}

/* Without leaf 4: the legacy descriptors give the sizes. */
TEST_F(Ident, LegacyCacheDescriptors)
{
	fake_cpu c = intel_skylake();
	c.vendor(3, "GenuineIntel");
	c.set(2, 0x7D302C01, 0, 0, 0);
	c.set(1, 0x000006F2, 0x05000800, 0, 0xBFEBFBFF);
	use(std::move(c));
	boot();
	EXPECT_EQ(num_cache_leaves, 0);
	EXPECT_EQ(boot_cpu_data.x86_cache_size, 2048);
	EXPECT_EQ(init_intel_cacheinfo(&boot_cpu_data), 2048u);
	/* No leaf-4 id: the package's. */
	EXPECT_EQ(cpu_llc_id, boot_cpu_data.phys_proc_id);
	EXPECT_EQ(boot_cpu_data.phys_proc_id, 5);
}

TEST_F(Ident, IntelTlbDescriptors)
{
	fake_cpu c = intel_skylake();
	c.set(2, 0x00CAC101, 0, 0, 0);
	use(std::move(c));
	boot();
	EXPECT_EQ(tlb_lli_4k, 1024);
	EXPECT_EQ(tlb_lld_4k, 1024);
	EXPECT_EQ(tlb_lli_2m, 1024);
	EXPECT_EQ(tlb_lld_2m, 1024);
	EXPECT_EQ(tlb_lli_4m, 1024);
	EXPECT_EQ(tlb_lld_4m, 1024);
}

TEST_F(Ident, IntelErrataAndBias)
{
	static const struct {
		u32 sig;
		u32 ucode;
		u64 bias;
		bool pse;
		u64 bias_after;
	} cases[] = {
		{ 0x000106C2, 0x20D, 0, false, 6 },	/* Atom with old microcode */
		{ 0x000106C2, 0x20E, 1, true, 1 },
		{ 0x000106C3, 0x100, 0, true, 6 },	/* stepping 3: fine */
	};
	for (auto &tc : cases) {
		fake_cpu c = intel_skylake();
		c.set(1, tc.sig, 0x00010800, 0x00000009, 0xBFEBFBFF);
		c.msrs[MSR_IA32_UCODE_REV] = (u64)tc.ucode << 32;
		c.msrs[MSR_IA32_ENERGY_PERF_BIAS] = tc.bias;
		use(std::move(c));
		SCOPED_TRACE(tc.ucode);
		boot();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_PSE), tc.pse);
		EXPECT_EQ(cpu.msrs[MSR_IA32_ENERGY_PERF_BIAS], tc.bias_after);
	}
}

TEST_F(Ident, AmdErrata)
{
	static const struct {
		u8 family, model, stepping;
		bool osvw;
		u64 osvw_len, osvw_status;
		bool e400, e383;
	} cases[] = {
		{ 0x10, 2, 1, false, 0, 0, true, true },
		{ 0x10, 2, 0, false, 0, 0, false, true },
		{ 0xf, 0x41, 2, false, 0, 0, true, false },
		{ 0xf, 0x41, 1, false, 0, 0, false, false },
		/* OSVW with length 2: id 1 from the status bit, id 3 from the
		 * model table. */
		{ 0x10, 2, 1, true, 2, 0, false, true },
		{ 0x10, 2, 0, true, 2, 1 << 1, true, true },
	};
	for (auto &tc : cases) {
		fake_cpu c = amd_zen();
		use(std::move(c));
		if (tc.osvw) {
			cpu.msrs[MSR_AMD64_OSVW_ID_LENGTH] = tc.osvw_len;
			cpu.msrs[MSR_AMD64_OSVW_STATUS] = tc.osvw_status;
		}
		struct cpuinfo_x86 ci = {};
		ci.x86 = tc.family;
		ci.x86_model = tc.model;
		ci.x86_mask = tc.stepping;
		if (tc.osvw)
			set_cpu_cap(&ci, X86_FEATURE_OSVW);
		SCOPED_TRACE(testing::Message() << (int)tc.family << "/" << (int)tc.model << "/"
						<< (int)tc.stepping << " osvw " << tc.osvw);
		EXPECT_EQ(cpu_has_amd_erratum(&ci, amd_erratum_400), tc.e400);
		EXPECT_EQ(cpu_has_amd_erratum(&ci, amd_erratum_383), tc.e383);
	}
}

TEST_F(Ident, AmdLlcByFamilyAndK8Name)
{
	/* Family 0x15: the node id. */
	fake_cpu c = amd_zen();
	c.set(1, 0x00600F12, 0x09400800, 0x7ED8320B, 0x178BFBFF);
	c.set(0x8000001E, 0x00000009, 0x00000104, 0x00000302, 0);
	use(std::move(c));
	boot();
	EXPECT_EQ(boot_cpu_data.x86, 0x15);
	EXPECT_EQ(cpu_llc_id, 2);
	EXPECT_EQ(boot_cpu_data.cu_id, 4);

	/* A K8 without a brand string is a Hammer. */
	fake_cpu k8 = amd_zen();
	k8.set(1, 0x00000F51, 0x00000800, 0, 0x078BFBFF);
	k8.set(0x80000000, 0x80000001, 0, 0, 0);
	k8.leaves.erase({ 0x80000002, ~0u });
	k8.leaves.erase({ 0x80000003, ~0u });
	k8.leaves.erase({ 0x80000004, ~0u });
	use(std::move(k8));
	boot();
	EXPECT_EQ(boot_cpu_data.x86, 0xf);
	EXPECT_STREQ(boot_cpu_data.x86_model_id, "Hammer");
	EXPECT_TRUE(boot_cpu_has(X86_BUG_SWAPGS_FENCE));
}

TEST_F(Ident, SecondaryProcessorNarrowsTheBootRecord)
{
	use(intel_skylake());
	boot();
	ASSERT_TRUE(boot_cpu_has(X86_FEATURE_AVX));
	boot_cpu_data.x86_capability[NCAPINTS] |= 1u << 5;	/* a bug of the boot CPU */

	fake_cpu second = intel_skylake();
	second.set(1, 0x000506E3, 0x03100800, 0x7FFAFBBF & ~(1u << 28), 0xBFEBFBFF);
	second.set(0xb, 0x00000001, 0x00000002, 0x00000100, 0x00000003, 0);
	second.set(0xb, 0x00000004, 0x00000008, 0x00000201, 0x00000003, 1);
	host_cpu = &second;
	struct cpuinfo_x86 c2 = boot_cpu_data;
	c2.cpu_index = 1;
	identify_secondary_cpu(&c2);
	EXPECT_FALSE(cpu_has(&c2, X86_FEATURE_AVX));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX));
	EXPECT_TRUE(cpu_has(&c2, X86_BUG(5)));
	EXPECT_EQ(c2.initial_apicid, 3);
	/* The firmware said CPU 1 is APIC id 1. */
	EXPECT_NE(host_log.find("[Firmware Bug]: CPU1: APIC id mismatch. Firmware: 1 APIC: 3\n"),
		  std::string::npos);
}

TEST_F(Ident, RdrandSanity)
{
	static const struct {
		int failures;
		bool kept;
	} cases[] = { { 0, true }, { 9, true }, { 10, false } };
	for (auto &tc : cases) {
		use(intel_skylake());
		cpu.set(1, 0x000506E3, 0x02100800, 0x7FFAFBBF | (1u << 30), 0xBFEBFBFF);
		cpu.rdrand_failures = tc.failures;
		SCOPED_TRACE(tc.failures);
		boot();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_RDRAND), tc.kept);
	}
}

TEST_F(Ident, NullSegmentBugAndCheckBugs)
{
	use(intel_skylake());
	cpu.null_seg_keeps_base = true;
	early_cpu_init();
	host_alternatives_applied = 0;
	check_bugs();
	EXPECT_TRUE(boot_cpu_has_bug(X86_BUG_NULL_SEG));
	EXPECT_EQ(host_alternatives_applied, 1);
}

/* The per-CPU records the device model shows: levels and leaves, each
 * leaf's geometry, and the CPUs sharing it. */
TEST_F(Ident, CacheRecords)
{
	struct cacheinfo leaves[4] = {};
	struct cpu_cacheinfo ci = {};

	use(intel_skylake());
	boot();
	cpu_info = boot_cpu_data;
	EXPECT_EQ(init_cache_level(0), -EINVAL);
	EXPECT_EQ(init_cache_level(1), -ENXIO);
	host_cacheinfo = &ci;
	ci.info_list = leaves;
	ASSERT_EQ(init_cache_level(0), 0);
	EXPECT_EQ(ci.num_levels, 3u);
	EXPECT_EQ(ci.num_leaves, 4u);
	ASSERT_EQ(populate_cache_leaves(0), 0);

	static const struct {
		unsigned int level, ways, sets, size;
		enum cache_type type;
	} want[] = {
		{ 1, 8, 64, 32768, CACHE_TYPE_DATA },
		{ 1, 8, 64, 32768, CACHE_TYPE_INST },
		{ 2, 4, 1024, 262144, CACHE_TYPE_UNIFIED },
		{ 3, 16, 8192, 8388608, CACHE_TYPE_UNIFIED },
	};
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(leaves[i].level, want[i].level);
		EXPECT_EQ(leaves[i].type, want[i].type);
		EXPECT_EQ(leaves[i].coherency_line_size, 64u);
		EXPECT_EQ(leaves[i].ways_of_associativity, want[i].ways);
		EXPECT_EQ(leaves[i].number_of_sets, want[i].sets);
		EXPECT_EQ(leaves[i].size, want[i].size);
		EXPECT_EQ(leaves[i].physical_line_partition, 1u);
		EXPECT_TRUE(cpumask_test_cpu(0, &leaves[i].shared_cpu_map));
	}

	/* A leaf CPUID does not know ends the walk with its error. */
	ci.num_leaves = 5;
	EXPECT_EQ(populate_cache_leaves(0), -EIO);
	num_cache_leaves = 0;
	EXPECT_EQ(init_cache_level(0), -ENOENT);
}

/* AMD without the topology leaves: three or four leaves by the L3's
 * associativity, and a synthesised L3 halved on a multi-node package. */
TEST_F(Ident, AmdLegacyCacheLeaves)
{
	for (int l3 = 0; l3 < 2; l3++) {
		fake_cpu c = amd_zen();
		c.set(0x80000001, 0x00800F12, 0, 0x35C233FF & ~(1u << 22), 0x2FD3FBFF);
		if (!l3)
			c.set(0x80000006, 0x26006400, 0x66006400, 0x02006140, 0);
		use(std::move(c));
		boot();
		SCOPED_TRACE(l3);
		EXPECT_EQ(num_cache_leaves, l3 ? 4 : 3);
	}
	/* L3: 16 MB (32 units of 512 KB), 16 ways (code 8), 64-byte lines. */
	struct _cpuid4_info_regs regs = {};
	cpu_info = boot_cpu_data;
	ASSERT_EQ(cpuid4_cache_lookup_regs(3, &regs), 0);
	EXPECT_EQ(regs.size, 16u << 20);
	EXPECT_EQ(((regs.ebx >> 22) & 0x3ff) + 1, 16u);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_AMD_DCM);
	ASSERT_EQ(cpuid4_cache_lookup_regs(3, &regs), 0);
	EXPECT_EQ(regs.size, 8u << 20);
	EXPECT_EQ(((regs.ebx >> 22) & 0x3ff) + 1, 8u);
	/* No fifth leaf. */
	EXPECT_EQ(cpuid4_cache_lookup_regs(4, &regs), -EIO);
}

/* "show_msr=1": only the first processor dumps the MSRs that read. */
TEST_F(Ident, ShowMsr)
{
	use(intel_skylake());
	boot();
	char zero[] = "0", one[] = "1";
	EXPECT_EQ(setup_show_msr(zero), 1);
	EXPECT_EQ(show_msr, 0);
	EXPECT_EQ(setup_show_msr(one), 1);
	EXPECT_EQ(show_msr, 1);
	host_log.clear();
	print_cpu_msr(&boot_cpu_data);
	EXPECT_NE(host_log.find(" MSR000001a0: 0000000000850089\n"), std::string::npos);
	/* Outside the ranges: never read. */
	EXPECT_EQ(host_log.find("MSR00000482"), std::string::npos);
	host_log.clear();
	struct cpuinfo_x86 second = boot_cpu_data;
	second.cpu_index = 1;
	print_cpu_msr(&second);
	EXPECT_EQ(host_log, "");
}

TEST(MatchCpu, RowsInOrder)
{
	fake_cpu c = intel_skylake();
	cpu_env_reset(&c);
	early_cpu_init();
	identify_boot_cpu();

	static const struct x86_cpu_id table[] = {
		{ X86_VENDOR_AMD, 6, 0x5e, 0, 1 },
		{ X86_VENDOR_INTEL, 6, 0x5f, 0, 2 },
		{ X86_VENDOR_INTEL, 6, 0, X86_FEATURE_SVM, 3 },
		{ X86_VENDOR_INTEL, 0, 0, X86_FEATURE_SMEP, 4 },
		{ X86_VENDOR_ANY, 6, 0x5e, 0, 5 },
		{ 0, 0, 0, 0, 0 },
	};
	const struct x86_cpu_id *m = x86_match_cpu(table);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->driver_data, 4u);

	/* Vendor 0 is Intel, not a wildcard. */
	static const struct x86_cpu_id amd_only[] = {
		{ X86_VENDOR_AMD, 0, 0, 0, 1 },
		{ 0, 0, 0, 0, 0 },
	};
	EXPECT_EQ(x86_match_cpu(amd_only), nullptr);
	static const struct x86_cpu_id vendor0[] = {
		{ 0, 6, 0, 0, 7 },
		{ 0, 0, 0, 0, 0 },
	};
	ASSERT_NE(x86_match_cpu(vendor0), nullptr);
	fake_cpu a = amd_zen();
	cpu_env_reset(&a);
	early_cpu_init();
	identify_boot_cpu();
	EXPECT_EQ(x86_match_cpu(vendor0), nullptr);
}

} // namespace
