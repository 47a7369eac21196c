/* AMD processors: core, node and cache topology, family errata, the patch
 * level, TLB sizes and the breakpoint address masks. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/sched_clock.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/elf.h>
#include <asm/mmconfig.h>
#include <asm/msr-index.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/setup_arch.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

u32 nodes_per_socket = 1;

const int amd_erratum_400[] = {
	1,
	AMD_MODEL_RANGE(0xf, 0x41, 0x2, 0xff, 0xf),
	AMD_MODEL_RANGE(0x10, 0x2, 0x1, 0xff, 0xf),
	0,
};

const int amd_erratum_383[] = {
	3,
	AMD_MODEL_RANGE(0x10, 0, 0, 0xff, 0xf),
	0,
};

bool cpu_has_amd_erratum(struct cpuinfo_x86 *cpu, const int *erratum)
{
	int osvw_id = *erratum++;
	u32 range;
	u32 ms;

	if (osvw_id >= 0 && osvw_id < 65536 && cpu_has(cpu, X86_FEATURE_OSVW)) {
		u64 osvw_len = 0;

		cpu_rdmsrl_safe(MSR_AMD64_OSVW_ID_LENGTH, &osvw_len);
		if ((u64)osvw_id < osvw_len) {
			u64 osvw_bits = 0;

			cpu_rdmsrl_safe(MSR_AMD64_OSVW_STATUS + (osvw_id >> 6), &osvw_bits);
			return osvw_bits & (1ULL << (osvw_id & 0x3f));
		}
	}

	ms = ((u32)cpu->x86_model << 4) | cpu->x86_mask;
	while ((range = (u32)*erratum++))
		if (cpu->x86 == AMD_MODEL_RANGE_FAMILY(range) && ms >= AMD_MODEL_RANGE_START(range) &&
		    ms <= AMD_MODEL_RANGE_END(range))
			return true;
	return false;
}

u16 amd_get_nb_id(int cpu)
{
	return per_cpu(cpu_llc_id, cpu);
}
EXPORT_SYMBOL_GPL(amd_get_nb_id);

u32 amd_get_nodes_per_socket(void)
{
	return nodes_per_socket;
}
EXPORT_SYMBOL_GPL(amd_get_nodes_per_socket);

void vide(void)
{
}

void set_dr_addr_mask(unsigned long mask, int dr)
{
	if (!boot_cpu_has(X86_FEATURE_BPEXT))
		return;
	switch (dr) {
	case 0:
		cpu_wrmsrl_safe(MSR_F16H_DR0_ADDR_MASK, (u32)mask);
		break;
	case 1:
	case 2:
	case 3:
		cpu_wrmsrl_safe(MSR_F16H_DR1_ADDR_MASK - 1 + dr, (u32)mask);
		break;
	default:
		break;
	}
}

static void early_init_amd_mc(struct cpuinfo_x86 *c)
{
	u32 ecx;
	unsigned int bits;

	if (c->extended_cpuid_level < 0x80000008)
		return;
	ecx = cpuid_reg_ecx(0x80000008);
	c->x86_max_cores = (u16)((ecx & 0xff) + 1);
	bits = (ecx >> 12) & 0xF;
	if (bits == 0)
		bits = cpu_order(c->x86_max_cores);
	c->x86_coreid_bits = (u8)bits;
}

static void early_init_amd(struct cpuinfo_x86 *c)
{
	early_init_amd_mc(c);

	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
		if (!check_tsc_unstable())
			set_sched_clock_stable();
	}
	if (c->x86_power & (1 << 12))
		set_cpu_cap(c, X86_FEATURE_ACC_POWER);

	set_cpu_cap(c, X86_FEATURE_SYSCALL32);

	if (boot_cpu_has(X86_FEATURE_APIC)) {
		if (c->x86 > 0x16) {
			set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		} else if (c->x86 >= 0xf) {
			/* Extended APIC ids in the northbridge's HT config. */
			u32 val = cpu_read_pci_config(0, 0x18, 0, 0x68);

			if ((val >> 17 & 0x3) == 0x3)
				set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		}
	}

	set_cpu_cap(c, X86_FEATURE_VMMCALL);

	/* Family 16h models 0-0fh: erratum 793. */
	if (c->x86 == 0x16 && c->x86_model <= 0xf) {
		u64 v;

		if (!cpu_rdmsrl_safe(MSR_AMD64_LS_CFG, &v))
			cpu_wrmsrl_safe(MSR_AMD64_LS_CFG, v | (1ULL << 15));
	}

	if (cpu_has_amd_erratum(c, amd_erratum_400))
		set_cpu_cap(c, X86_BUG_AMD_E400);
}

static void bsp_init_amd(struct cpuinfo_x86 *c)
{
	if (c->x86 >= 0xf) {
		u64 tseg;

		if (!cpu_rdmsrl_safe(MSR_K8_TSEG_ADDR, &tseg)) {
			unsigned long pfn = tseg >> PAGE_SHIFT;

			pr_debug("tseg: %010llx\n", (unsigned long long)tseg);
			if (pfn_range_is_mapped(pfn, pfn + 1))
				if (set_memory_4k((unsigned long)__va(pfn << PAGE_SHIFT), 1))
					pr_debug("tseg: page not split\n");
		}
	}

	if (cpu_has(c, X86_FEATURE_CONSTANT_TSC)) {
		if (c->x86 > 0x10 || (c->x86 == 0x10 && c->x86_model >= 0x2)) {
			u64 val = 0;

			cpu_rdmsrl_safe(MSR_K7_HWCR, &val);
			if (!(val & (1ULL << 24)))
				pr_warn("[Firmware Bug]: TSC doesn't count with P0 frequency!\n");
		}
	}

	if (c->x86 == 0x15) {
		unsigned long upperbit;
		u32 cpuid, assoc;

		cpuid = cpuid_reg_edx(0x80000005);
		assoc = cpuid >> 16 & 0xff;
		/* A hypervisor may report no associativity: nothing to align. */
		if (assoc) {
			upperbit = ((cpuid >> 24) << 10) / assoc;
			va_align.mask = (upperbit - 1) & PAGE_MASK;
			va_align.flags = ALIGN_VA_32 | ALIGN_VA_64;
			va_align.bits = get_random_int() & va_align.mask;
		}
	}

	if (cpu_has(c, X86_FEATURE_MWAITX))
		use_mwaitx_delay();

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		u32 ecx = cpuid_reg_ecx(0x8000001e);

		nodes_per_socket = ((ecx >> 8) & 7) + 1;
	} else if (boot_cpu_has(X86_FEATURE_NODEID_MSR)) {
		u64 value = 0;

		cpu_rdmsrl_safe(MSR_FAM10H_NODE_ID, &value);
		nodes_per_socket = ((value >> 3) & 7) + 1;
	}
}

static int nearby_node(int apicid)
{
	int i, node;

	for (i = apicid - 1; i >= 0; i--) {
		node = __apicid_to_node[i];
		if (node != NUMA_NO_NODE && node_online(node))
			return node;
	}
	for (i = apicid + 1; i < MAX_LOCAL_APIC; i++) {
		node = __apicid_to_node[i];
		if (node != NUMA_NO_NODE && node_online(node))
			return node;
	}
	return first_node(node_states[N_ONLINE]);
}

static void srat_detect_node(struct cpuinfo_x86 *c)
{
	int cpu = smp_processor_id();
	int node;
	unsigned int apicid = c->apicid;

	node = numa_cpu_node(cpu);
	if (node == NUMA_NO_NODE)
		node = per_cpu(cpu_llc_id, cpu);
	if (x86_cpuinit.fixup_cpu_id)
		x86_cpuinit.fixup_cpu_id(c, node);

	if (!node_online(node)) {
		int ht_nodeid = c->initial_apicid;

		if (__apicid_to_node[ht_nodeid] != NUMA_NO_NODE)
			node = __apicid_to_node[ht_nodeid];
		if (!node_online(node))
			node = nearby_node((int)apicid);
	}
	numa_set_node(cpu, node);
}

static void amd_get_topology(struct cpuinfo_x86 *c)
{
	u8 node_id = 0;
	int cpu = smp_processor_id();

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		u32 eax, ebx, ecx, edx;

		cpuid_regs(0x8000001e, &eax, &ebx, &ecx, &edx);
		node_id = ecx & 0xff;
		smp_num_siblings = ((ebx >> 8) & 0xff) + 1;
		if (c->x86 == 0x15)
			c->cu_id = ebx & 0xff;
		if (c->x86 >= 0x17) {
			c->cpu_core_id = ebx & 0xff;
			if (smp_num_siblings > 1)
				c->x86_max_cores = (u16)(c->x86_max_cores / smp_num_siblings);
		}
		/* With an L3, the last-level cache is the core complex on
		 * family 0x17 and the node otherwise. */
		if (cpuid_reg_edx(0x80000006)) {
			if (c->x86 == 0x17)
				per_cpu(cpu_llc_id, cpu) = c->apicid >> 3;
			else
				per_cpu(cpu_llc_id, cpu) = node_id;
		}
	} else if (cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value = 0;

		cpu_rdmsrl_safe(MSR_FAM10H_NODE_ID, &value);
		node_id = value & 7;
		per_cpu(cpu_llc_id, cpu) = node_id;
	} else {
		return;
	}

	if (nodes_per_socket > 1) {
		u32 cus_per_node;

		set_cpu_cap(c, X86_FEATURE_AMD_DCM);
		cus_per_node = c->x86_max_cores / nodes_per_socket;
		/* A hypervisor may report fewer cores than nodes. */
		if (cus_per_node)
			c->cpu_core_id %= cus_per_node;
	}
}

static void amd_detect_cmp(struct cpuinfo_x86 *c)
{
	unsigned int bits = c->x86_coreid_bits;
	int cpu = smp_processor_id();

	c->cpu_core_id = c->initial_apicid & ((1 << bits) - 1);
	c->phys_proc_id = c->initial_apicid >> bits;
	per_cpu(cpu_llc_id, cpu) = c->phys_proc_id;
}

static void init_amd_k8(struct cpuinfo_x86 *c)
{
	u32 level;
	u64 value;

	level = cpuid_reg_eax(1);
	if ((level >= 0x0f48 && level < 0x0f50) || level >= 0x0f58)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	/* Early K8 revisions report LAHF/SAHF without supporting it. */
	if (c->x86_model < 0x14 && cpu_has(c, X86_FEATURE_LAHF_LM)) {
		clear_cpu_cap(c, X86_FEATURE_LAHF_LM);
		if (!cpu_rdmsrl_amd_safe(MSR_K8_LAHF_SAHF, &value)) {
			value &= ~(1ULL << 32);
			cpu_wrmsrl_amd_safe(MSR_K8_LAHF_SAHF, value);
		}
	}

	if (!c->x86_model_id[0])
		strcpy(c->x86_model_id, "Hammer");

	if (!cpu_rdmsrl_safe(MSR_K7_HWCR, &value))
		cpu_wrmsrl_safe(MSR_K7_HWCR, value | (1ULL << 6));

	set_cpu_cap(c, X86_BUG_SWAPGS_FENCE);
}

static void init_amd_gh(struct cpuinfo_x86 *c)
{
	u64 value;

	if (c == &boot_cpu_data)
		check_enable_amd_mmconf_dmi();
	fam10h_check_enable_mmcfg();

	if (!cpu_rdmsrl_safe(MSR_F10H_MC4_MISC, &value))
		cpu_wrmsrl_safe(MSR_F10H_MC4_MISC, value | (1ULL << 10));
	if (!cpu_rdmsrl_safe(MSR_AMD64_BU_CFG2, &value))
		cpu_wrmsrl_safe(MSR_AMD64_BU_CFG2, value & ~(1ULL << 24));

	if (cpu_has_amd_erratum(c, amd_erratum_383))
		set_cpu_cap(c, X86_BUG_AMD_TLB_MMATCH);
}

static void init_amd_bd(struct cpuinfo_x86 *c)
{
	static bool printed;
	u64 value;

	/* The firmware may hide the topology extensions. */
	if (c->x86_model >= 0x10 && c->x86_model <= 0x6f && !cpu_has(c, X86_FEATURE_TOPOEXT)) {
		if (!cpu_rdmsrl_safe(MSR_AMD64_CPUID_FN_1, &value) && !(value & (1ULL << 54))) {
			cpu_wrmsrl_safe(MSR_AMD64_CPUID_FN_1, value | (1ULL << 54));
			if (!cpu_rdmsrl_safe(MSR_AMD64_CPUID_FN_1, &value) && (value & (1ULL << 54))) {
				set_cpu_cap(c, X86_FEATURE_TOPOEXT);
				if (!printed) {
					printed = true;
					pr_info("[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
				}
			}
		}
	}

	if (c->x86_model >= 0x02 && c->x86_model < 0x20) {
		if (!cpu_rdmsrl_safe(MSR_F15H_IC_CFG, &value) && !(value & 0x1E))
			cpu_wrmsrl_safe(MSR_F15H_IC_CFG, value | 0x1E);
	}
}

static void init_amd(struct cpuinfo_x86 *c)
{
	u64 patch;

	early_init_amd(c);

	/* Bit 31 of CPUID 1 EDX is not PBE on these processors. */
	clear_cpu_cap(c, 0 * 32 + 31);

	if (c->x86 >= 0x10)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	c->apicid = (u16)hard_smp_processor_id();

	if (c->x86 < 6)
		clear_cpu_cap(c, X86_FEATURE_MCE);

	switch (c->x86) {
	case 0xf:
		init_amd_k8(c);
		break;
	case 0x10:
		init_amd_gh(c);
		break;
	case 0x12: {
		u64 value;

		if (!cpu_rdmsrl_safe(MSR_F10H_DECFG, &value))
			cpu_wrmsrl_safe(MSR_F10H_DECFG, value | (1ULL << 31));
		break;
	}
	case 0x15:
		init_amd_bd(c);
		break;
	default:
		break;
	}

	if (c->x86 >= 6)
		set_cpu_cap(c, X86_BUG_FXSAVE_LEAK);

	cpu_detect_cache_sizes(c);

	if (c->extended_cpuid_level >= 0x80000008) {
		amd_detect_cmp(c);
		amd_get_topology(c);
		srat_detect_node(c);
	}

	init_amd_cacheinfo(c);

	if (c->x86 >= 0xf)
		set_cpu_cap(c, X86_FEATURE_K8);
	set_cpu_cap(c, X86_FEATURE_MFENCE_RDTSC);
	if (c->x86 > 0x11)
		set_cpu_cap(c, X86_FEATURE_ARAT);

	if (!cpu_rdmsrl_safe(MSR_IA32_UCODE_REV, &patch))
		c->microcode = (u32)patch;

	if (!cpu_has(c, X86_FEATURE_3DNOWPREFETCH))
		set_cpu_cap(c, X86_FEATURE_3DNOWPREFETCH);

	set_cpu_cap(c, X86_BUG_SYSRET_SS_ATTRS);
}

static void cpu_detect_tlb_amd(struct cpuinfo_x86 *c)
{
	u32 ebx, eax, ecx, edx;
	u16 mask = 0xfff;

	if (c->x86 < 0xf)
		return;
	if (c->extended_cpuid_level < 0x80000006)
		return;

	cpuid_regs(0x80000006, &eax, &ebx, &ecx, &edx);
	tlb_lld_4k = (ebx >> 16) & mask;
	tlb_lli_4k = ebx & mask;

	/* Family 0xf keeps 8-bit counts in the L1 leaf. */
	if (c->x86 == 0xf) {
		cpuid_regs(0x80000005, &eax, &ebx, &ecx, &edx);
		mask = 0xff;
	}

	if (!((eax >> 16) & mask))
		tlb_lld_2m = (cpuid_reg_eax(0x80000005) >> 16) & 0xff;
	else
		tlb_lld_2m = (eax >> 16) & mask;
	tlb_lld_4m = tlb_lld_2m >> 1;

	if (!(eax & mask)) {
		/* Erratum 658: no count reported on the first models. */
		if (c->x86 == 0x15 && c->x86_model <= 0x1f)
			tlb_lli_2m = 1024;
		else
			tlb_lli_2m = cpuid_reg_eax(0x80000005) & 0xff;
	} else {
		tlb_lli_2m = eax & mask;
	}
	tlb_lli_4m = tlb_lli_2m >> 1;
}

const struct cpu_dev amd_cpu_dev = {
	"AMD", { "AuthenticAMD", nullptr }, early_init_amd, bsp_init_amd, init_amd, nullptr,
	cpu_detect_tlb_amd, nullptr, X86_VENDOR_AMD,
};

KOVRA_END_DECLS
