/* Intel processors: capability fix-ups, errata, microcode revision,
 * topology, TLB sizes and the energy-performance bias. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <kovra/sched_clock.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/msr-index.h>
#include <asm/numa.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

int forcempx;

int __init forcempx_setup(char *__unused)
{
	forcempx = 1;
	return 1;
}
__setup("intel-skd-046-workaround=disable", forcempx_setup);

void check_mpx_erratum(struct cpuinfo_x86 *c)
{
	if (forcempx)
		return;
	/* Without SMEP the MPX bound-directory walk can be steered from user
	 * space (erratum SKD046). */
	if (cpu_has(c, X86_FEATURE_MPX) && !cpu_has(c, X86_FEATURE_SMEP)) {
		setup_clear_cpu_cap(X86_FEATURE_MPX);
		pr_warn("x86/mpx: Disabling MPX since SMEP not present\n");
	}
}

/* Clears one MSR bit: 1 when it changed, 0 when it was clear, negative
 * when the MSR cannot be read or written. */
static int msr_clear_bit_checked(u32 msr, unsigned int bit)
{
	u64 val;

	if (cpu_rdmsrl_safe(msr, &val))
		return -1;
	if (!(val & (1ULL << bit)))
		return 0;
	if (cpu_wrmsrl_safe(msr, val & ~(1ULL << bit)))
		return -1;
	return 1;
}

static void early_init_intel(struct cpuinfo_x86 *c)
{
	u64 misc_enable;

	/* The firmware may cap CPUID at leaf 2 for old operating systems. */
	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		if (msr_clear_bit_checked(MSR_IA32_MISC_ENABLE,
					  MSR_IA32_MISC_ENABLE_LIMIT_CPUID_BIT) > 0) {
			c->cpuid_level = (int)cpuid_reg_eax(0);
			get_cpu_cap(c);
		}
	}

	if ((c->x86 == 0xf && c->x86_model >= 0x03) || (c->x86 == 0x6 && c->x86_model >= 0x0e))
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);

	if (c->x86 >= 6 && !cpu_has(c, X86_FEATURE_IA64)) {
		u64 rev = 0;

		cpu_wrmsrl_safe(MSR_IA32_UCODE_REV, 0);
		/* CPUID serialises and makes the revision readable. */
		(void)cpuid_reg_eax(1);
		cpu_rdmsrl_safe(MSR_IA32_UCODE_REV, &rev);
		c->microcode = (u32)(rev >> 32);
	}

	if (c->x86 == 6 && c->x86_model == 0x1c && c->x86_mask <= 2 && c->microcode < 0x20e) {
		pr_warn("Atom PSE erratum detected, BIOS microcode update recommended\n");
		clear_cpu_cap(c, X86_FEATURE_PSE);
	}

	set_cpu_cap(c, X86_FEATURE_SYSENTER32);

	if (c->x86 == 15 && c->x86_model == 3 && (c->x86_mask == 3 || c->x86_mask == 4))
		c->x86_phys_bits = 36;

	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
		if (!check_tsc_unstable())
			set_sched_clock_stable();
	}

	if (c->x86 == 6) {
		switch (c->x86_model) {
		case 0x27:
		case 0x35:
		case 0x4a:
			set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC_S3);
			break;
		default:
			break;
		}
	}

	/* Write-combining through PAT is broken on the older cores. */
	if (c->x86 == 6 && c->x86_model < 15)
		clear_cpu_cap(c, X86_FEATURE_PAT);

	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		if (!cpu_rdmsrl_safe(MSR_IA32_MISC_ENABLE, &misc_enable) &&
		    !(misc_enable & MSR_IA32_MISC_ENABLE_FAST_STRING)) {
			pr_info("Disabled fast string operations\n");
			setup_clear_cpu_cap(X86_FEATURE_REP_GOOD);
			setup_clear_cpu_cap(X86_FEATURE_ERMS);
		}
	}

	if (c->x86 == 5 && c->x86_model == 9) {
		pr_info("Disabling PGE capability bit\n");
		setup_clear_cpu_cap(X86_FEATURE_PGE);
	}

	if (c->cpuid_level >= 0x00000001) {
		u32 eax, ebx, ecx, edx;

		cpuid_regs(0x00000001, &eax, &ebx, &ecx, &edx);
		if (edx & (1u << 28))
			c->x86_coreid_bits = (u8)cpu_order((ebx >> 16) & 0xff);
	}

	check_mpx_erratum(c);
}

static int intel_num_cpu_cores(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	if (c->cpuid_level < 4)
		return 1;
	cpuid_count_regs(4, 0, &eax, &ebx, &ecx, &edx);
	if (eax & 0x1f)
		return (int)(eax >> 26) + 1;
	return 1;
}

static void srat_detect_node(struct cpuinfo_x86 *c)
{
	int cpu = smp_processor_id();
	int node = numa_cpu_node(cpu);

	if (node == NUMA_NO_NODE || !node_online(node))
		node = cpu_to_node(cpu);
	numa_set_node(cpu, node);
}

static void detect_vmx_virtcap(struct cpuinfo_x86 *c)
{
	u64 ctls = 0, ctls2 = 0;
	u32 p, p2 = 0;

	clear_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	clear_cpu_cap(c, X86_FEATURE_VNMI);
	clear_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
	clear_cpu_cap(c, X86_FEATURE_EPT);
	clear_cpu_cap(c, X86_FEATURE_VPID);

	cpu_rdmsrl_safe(MSR_IA32_VMX_PROCBASED_CTLS, &ctls);
	p = (u32)(ctls >> 32) | (u32)ctls;
	if (p & (1u << 31)) {
		cpu_rdmsrl_safe(MSR_IA32_VMX_PROCBASED_CTLS2, &ctls2);
		p2 = (u32)(ctls2 >> 32) | (u32)ctls2;
	}
	if (p & (1u << 21))
		set_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	if (p & (1u << 22))
		set_cpu_cap(c, X86_FEATURE_VNMI);
	if (p & (1u << 31)) {
		if ((p2 & 1) && (p & (1u << 21)))
			set_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
		if (p2 & (1u << 1))
			set_cpu_cap(c, X86_FEATURE_EPT);
		if (p2 & (1u << 5))
			set_cpu_cap(c, X86_FEATURE_VPID);
	}
}

static void init_intel_energy_perf(struct cpuinfo_x86 *c)
{
	static bool warned;
	u64 epb;

	if (!cpu_has(c, X86_FEATURE_EPB))
		return;
	if (cpu_rdmsrl_safe(MSR_IA32_ENERGY_PERF_BIAS, &epb))
		return;
	if ((epb & 0xF) != ENERGY_PERF_BIAS_PERFORMANCE)
		return;
	if (!warned) {
		warned = true;
		pr_warn("ENERGY_PERF_BIAS: Set to 'normal', was 'performance'\n");
		pr_warn("ENERGY_PERF_BIAS: View and update with x86_energy_perf_policy(8)\n");
	}
	epb = (epb & ~0xFULL) | ENERGY_PERF_BIAS_NORMAL;
	cpu_wrmsrl_safe(MSR_IA32_ENERGY_PERF_BIAS, epb);
}

static void intel_bsp_resume(struct cpuinfo_x86 *c)
{
	init_intel_energy_perf(c);
}

static void init_intel(struct cpuinfo_x86 *c)
{
	unsigned int l2;

	early_init_intel(c);
	detect_extended_topology(c);
	if (!cpu_has(c, X86_FEATURE_XTOPOLOGY))
		c->x86_max_cores = (u16)intel_num_cpu_cores(c);

	l2 = init_intel_cacheinfo(c);
	if (l2 == 0)
		cpu_detect_cache_sizes(c);

	if (c->cpuid_level > 9) {
		u32 eax = cpuid_reg_eax(10);

		if ((eax & 0xff) && (((eax >> 8) & 0xff) > 1))
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}

	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);

	if (boot_cpu_has(X86_FEATURE_DS)) {
		u64 misc = 0;

		cpu_rdmsrl_safe(MSR_IA32_MISC_ENABLE, &misc);
		if (!(misc & MSR_IA32_MISC_ENABLE_BTS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_BTS);
		if (!(misc & MSR_IA32_MISC_ENABLE_PEBS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_PEBS);
	}

	if (c->x86 == 6 && boot_cpu_has(X86_FEATURE_CLFLUSH) &&
	    (c->x86_model == 29 || c->x86_model == 46 || c->x86_model == 47))
		set_cpu_cap(c, X86_BUG_CLFLUSH_MONITOR);

	if (c->x86 == 6 && boot_cpu_has(X86_FEATURE_MWAIT) && c->x86_model == 0x5c)
		set_cpu_cap(c, X86_BUG_MONITOR);

	if (c->x86 == 15)
		c->x86_cache_alignment = c->x86_clflush_size * 2;
	if (c->x86 == 6)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	srat_detect_node(c);

	if (cpu_has(c, X86_FEATURE_VMX))
		detect_vmx_virtcap(c);

	init_intel_energy_perf(c);
}

/* TLB descriptor types of CPUID leaf 2. */
#define TLB_INST_4K		0x01
#define TLB_INST_4M		0x02
#define TLB_INST_2M_4M		0x03
#define TLB_INST_ALL		0x05
#define TLB_DATA_4K		0x11
#define TLB_DATA_4M		0x12
#define TLB_DATA_2M_4M		0x13
#define TLB_DATA_4K_4M		0x14
#define TLB_DATA_1G		0x16
#define TLB_DATA0_4K		0x21
#define TLB_DATA0_4M		0x22
#define TLB_DATA0_2M_4M		0x23
#define STLB_4K			0x41
#define STLB_4K_2M		0x42

struct _tlb_table {
	unsigned char descriptor;
	char tlb_type;
	unsigned int entries;
	char info[128];
};

static const struct _tlb_table intel_tlb_table[] = {
	{ 0x01, TLB_INST_4K, 32, " TLB_INST 4 KByte pages, 4-way set associative" },
	{ 0x02, TLB_INST_4M, 2, " TLB_INST 4 MByte pages, full associative" },
	{ 0x03, TLB_DATA_4K, 64, " TLB_DATA 4 KByte pages, 4-way set associative" },
	{ 0x04, TLB_DATA_4M, 8, " TLB_DATA 4 MByte pages, 4-way set associative" },
	{ 0x05, TLB_DATA_4M, 32, " TLB_DATA 4 MByte pages, 4-way set associative" },
	{ 0x0b, TLB_INST_4M, 4, " TLB_INST 4 MByte pages, 4-way set associative" },
	{ 0x4f, TLB_INST_4K, 32, " TLB_INST 4 KByte pages */" },
	{ 0x50, TLB_INST_ALL, 64, " TLB_INST 4 KByte and 2-MByte or 4-MByte pages" },
	{ 0x51, TLB_INST_ALL, 128, " TLB_INST 4 KByte and 2-MByte or 4-MByte pages" },
	{ 0x52, TLB_INST_ALL, 256, " TLB_INST 4 KByte and 2-MByte or 4-MByte pages" },
	{ 0x55, TLB_INST_2M_4M, 7, " TLB_INST 2-MByte or 4-MByte pages, fully associative" },
	{ 0x56, TLB_DATA0_4M, 16, " TLB_DATA0 4 MByte pages, 4-way set associative" },
	{ 0x57, TLB_DATA0_4K, 16, " TLB_DATA0 4 KByte pages, 4-way associative" },
	{ 0x59, TLB_DATA0_4K, 16, " TLB_DATA0 4 KByte pages, fully associative" },
	{ 0x5a, TLB_DATA0_2M_4M, 32, " TLB_DATA0 2-MByte or 4 MByte pages, 4-way set associative" },
	{ 0x5b, TLB_DATA_4K_4M, 64, " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x5c, TLB_DATA_4K_4M, 128, " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x5d, TLB_DATA_4K_4M, 256, " TLB_DATA 4 KByte and 4 MByte pages" },
	{ 0x61, TLB_INST_4K, 48, " TLB_INST 4 KByte pages, full associative" },
	{ 0x63, TLB_DATA_1G, 4, " TLB_DATA 1 GByte pages, 4-way set associative" },
	{ 0x76, TLB_INST_2M_4M, 8, " TLB_INST 2-MByte or 4-MByte pages, fully associative" },
	{ 0xb0, TLB_INST_4K, 128, " TLB_INST 4 KByte pages, 4-way set associative" },
	{ 0xb1, TLB_INST_2M_4M, 4, " TLB_INST 2M pages, 4-way, 8 entries or 4M pages, 4-way entries" },
	{ 0xb2, TLB_INST_4K, 64, " TLB_INST 4KByte pages, 4-way set associative" },
	{ 0xb3, TLB_DATA_4K, 128, " TLB_DATA 4 KByte pages, 4-way set associative" },
	{ 0xb4, TLB_DATA_4K, 256, " TLB_DATA 4 KByte pages, 4-way associative" },
	{ 0xb5, TLB_INST_4K, 64, " TLB_INST 4 KByte pages, 8-way set associative" },
	{ 0xb6, TLB_INST_4K, 128, " TLB_INST 4 KByte pages, 8-way set associative" },
	{ 0xba, TLB_DATA_4K, 64, " TLB_DATA 4 KByte pages, 4-way associative" },
	{ 0xc0, TLB_DATA_4K_4M, 8, " TLB_DATA 4 KByte and 4 MByte pages, 4-way associative" },
	{ 0xc1, STLB_4K_2M, 1024, " STLB 4 KByte and 2 MByte pages, 8-way associative" },
	{ 0xc2, TLB_DATA_2M_4M, 16, " DTLB 2 MByte/4MByte pages, 4-way associative" },
	{ 0xca, STLB_4K, 512, " STLB 4 KByte pages, 4-way associative" },
	{ 0x00, 0, 0, "" },
};

static void raise_to(u16 *global, unsigned int entries)
{
	if (*global < entries)
		*global = (u16)entries;
}

static void intel_tlb_lookup(const unsigned char desc)
{
	const struct _tlb_table *t;

	if (desc == 0)
		return;
	for (t = intel_tlb_table; t->descriptor; t++)
		if (t->descriptor == desc)
			break;
	if (!t->descriptor || t->tlb_type == 0)
		return;

	switch (t->tlb_type) {
	case STLB_4K:
		raise_to(&tlb_lli_4k, t->entries);
		raise_to(&tlb_lld_4k, t->entries);
		break;
	case STLB_4K_2M:
		raise_to(&tlb_lli_4k, t->entries);
		raise_to(&tlb_lld_4k, t->entries);
		raise_to(&tlb_lli_2m, t->entries);
		raise_to(&tlb_lld_2m, t->entries);
		raise_to(&tlb_lli_4m, t->entries);
		raise_to(&tlb_lld_4m, t->entries);
		break;
	case TLB_INST_ALL:
		raise_to(&tlb_lli_4k, t->entries);
		raise_to(&tlb_lli_2m, t->entries);
		raise_to(&tlb_lli_4m, t->entries);
		break;
	case TLB_INST_4K:
		raise_to(&tlb_lli_4k, t->entries);
		break;
	case TLB_INST_4M:
		raise_to(&tlb_lli_4m, t->entries);
		break;
	case TLB_INST_2M_4M:
		raise_to(&tlb_lli_2m, t->entries);
		raise_to(&tlb_lli_4m, t->entries);
		break;
	case TLB_DATA_4K:
	case TLB_DATA0_4K:
		raise_to(&tlb_lld_4k, t->entries);
		break;
	case TLB_DATA_4M:
	case TLB_DATA0_4M:
		raise_to(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_2M_4M:
	case TLB_DATA0_2M_4M:
		raise_to(&tlb_lld_2m, t->entries);
		raise_to(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_4K_4M:
		raise_to(&tlb_lld_4k, t->entries);
		raise_to(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_1G:
		raise_to(&tlb_lld_1g, t->entries);
		break;
	default:
		break;
	}
}

static void intel_detect_tlb(struct cpuinfo_x86 *c)
{
	int n;
	u32 regs[4];
	unsigned char *desc = (unsigned char *)regs;

	if (c->cpuid_level < 2)
		return;
	n = (int)(cpuid_reg_eax(2) & 0xFF);
	for (int i = 0; i < n; i++) {
		cpuid_regs(2, &regs[0], &regs[1], &regs[2], &regs[3]);
		/* A register with bit 31 set holds no descriptors. */
		for (int j = 0; j < 4; j++)
			if (regs[j] & (1u << 31))
				regs[j] = 0;
		/* Byte 0 is the iteration count. */
		for (int j = 1; j < 16; j++)
			intel_tlb_lookup(desc[j]);
	}
}

const struct cpu_dev intel_cpu_dev = {
	"Intel", { "GenuineIntel", nullptr }, early_init_intel, nullptr, init_intel, nullptr,
	intel_detect_tlb, intel_bsp_resume, X86_VENDOR_INTEL,
};

KOVRA_END_DECLS
