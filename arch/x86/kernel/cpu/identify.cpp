/*
 * Processor identification: vendor, family, model and stepping, the
 * capability words with the overrides of the boot options, topology and
 * cache facts, and the set of features every processor shares, kept in
 * boot_cpu_data.  Every processor access goes through cpu.h.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/fpu/internal.h>
#include <asm/hypervisor.h>
#include <asm/mce.h>
#include <asm/mtrr.h>
#include <asm/numa.h>
#include <asm/topology.h>
#include <kovra/delay.h>
#include <kovra/ctype.h>
#include <kovra/sprintf.h>
#include "../../mm/mm_internal.h"
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/special_insns.h>
#include "cpu.h"
#include <asm/archrandom.h>

KOVRA_BEGIN_DECLS

struct cpuinfo_x86 boot_cpu_data;
EXPORT_SYMBOL(boot_cpu_data);

u32 cpu_caps_cleared[NCAPINTS];
u32 cpu_caps_set[NCAPINTS];

u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;

static const struct cpu_dev default_cpu = {
	"Unknown", { nullptr, nullptr }, nullptr, nullptr, default_init, nullptr, nullptr, nullptr,
	X86_VENDOR_UNKNOWN,
};

/* The vendor records, in the order they are matched. */
const struct cpu_dev *const cpu_devs_builtin[] = {
	&intel_cpu_dev,
	&amd_cpu_dev,
	&centaur_cpu_dev,
};
const unsigned int nr_cpu_devs_builtin = ARRAY_SIZE(cpu_devs_builtin);

static const struct cpu_dev *cpu_devs[X86_VENDOR_NUM];
const struct cpu_dev *this_cpu = &default_cpu;

int show_msr;
unsigned int smp_num_siblings = 1;
DEFINE_PER_CPU_READ_MOSTLY(u16, cpu_llc_id) = BAD_APICID;
bool pku_disabled;

/* The leaves some features need before they may be believed. */
struct cpuid_dependent_feature {
	u32 feature;
	u32 level;
};

static const struct cpuid_dependent_feature cpuid_dependent_features[] = {
	{ X86_FEATURE_MWAIT, 0x00000005 },
	{ X86_FEATURE_DCA, 0x00000009 },
	{ X86_FEATURE_XSAVE, 0x0000000d },
	{ 0, 0 },
};

static const char *dependent_feature_name(u32 feature)
{
	switch (feature) {
	case X86_FEATURE_MWAIT:
		return "monitor";
	case X86_FEATURE_DCA:
		return "dca";
	default:
		return "xsave";
	}
}

/* MSR ranges the "show_msr=" dump walks: [min, max). */
static const struct {
	unsigned int min;
	unsigned int max;
} msr_range_array[] = {
	{ 0x00000000, 0x00000418 },
	{ 0xc0000000, 0xc000040b },
	{ 0xc0010000, 0xc0010142 },
	{ 0xc0011000, 0xc001103b },
};

unsigned int cpu_order(unsigned int n)
{
	unsigned int k = 0;

	while (k < 32 && (1ULL << k) < n)
		k++;
	return k;
}

/* ------------------------------------------------- identification steps */

static unsigned int sig_family(u32 sig)
{
	unsigned int x86 = (sig >> 8) & 0xf;

	if (x86 == 0xf)
		x86 += (sig >> 20) & 0xff;
	return x86;
}

static unsigned int sig_model(u32 sig)
{
	unsigned int fam = (sig >> 8) & 0xf;
	unsigned int model = (sig >> 4) & 0xf;

	if (fam >= 0x6)
		model += ((sig >> 16) & 0xf) << 4;
	return model;
}

void cpu_detect(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	cpuid_regs(0x00000000, &eax, &ebx, &ecx, &edx);
	c->cpuid_level = (int)eax;
	memcpy(&c->x86_vendor_id[0], &ebx, 4);
	memcpy(&c->x86_vendor_id[4], &edx, 4);
	memcpy(&c->x86_vendor_id[8], &ecx, 4);
	c->x86_vendor_id[12] = '\0';
	c->x86 = 4;

	if (c->cpuid_level >= 0x00000001) {
		u32 tfms, misc, junk, cap0;

		cpuid_regs(0x00000001, &tfms, &misc, &junk, &cap0);
		c->x86 = (u8)sig_family(tfms);
		c->x86_model = (u8)sig_model(tfms);
		c->x86_mask = (u8)(tfms & 0xf);
		if (cap0 & (1u << 19)) {
			c->x86_clflush_size = (u16)(((misc >> 8) & 0xff) * 8);
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

void get_cpu_vendor(struct cpuinfo_x86 *c)
{
	static bool printed;
	const char *v = c->x86_vendor_id;

	for (int i = 0; i < X86_VENDOR_NUM; i++) {
		if (!cpu_devs[i])
			break;
		if (!strcmp(v, cpu_devs[i]->c_ident[0]) ||
		    (cpu_devs[i]->c_ident[1] && !strcmp(v, cpu_devs[i]->c_ident[1]))) {
			this_cpu = cpu_devs[i];
			c->x86_vendor = (u8)this_cpu->c_x86_vendor;
			return;
		}
	}

	if (!printed) {
		printed = true;
		pr_err("CPU: vendor_id '%s' unknown, using generic init.\n"
		       "CPU: Your system may be unstable.\n", v);
	}
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	this_cpu = &default_cpu;
}

void get_cpu_cap(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	if (c->cpuid_level >= 0x00000001) {
		cpuid_regs(0x00000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_1_ECX] = ecx;
		c->x86_capability[CPUID_1_EDX] = edx;
	}
	if (c->cpuid_level >= 0x00000006)
		c->x86_capability[CPUID_6_EAX] = cpuid_reg_eax(0x00000006);
	if (c->cpuid_level >= 0x00000007) {
		cpuid_count_regs(0x00000007, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_7_0_EBX] = ebx;
		c->x86_capability[CPUID_7_ECX] = ecx;
	}
	if (c->cpuid_level >= 0x0000000d) {
		cpuid_count_regs(0x0000000d, 1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_D_1_EAX] = eax;
	}
	if (c->cpuid_level >= 0x0000000F) {
		cpuid_count_regs(0x0000000F, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_F_0_EDX] = edx;
		if (cpu_has(c, X86_FEATURE_CQM_LLC)) {
			c->x86_cache_max_rmid = (int)ebx;
			cpuid_count_regs(0x0000000F, 1, &eax, &ebx, &ecx, &edx);
			c->x86_capability[CPUID_F_1_EDX] = edx;
			if (cpu_has(c, X86_FEATURE_CQM_OCCUP_LLC) ||
			    cpu_has(c, X86_FEATURE_CQM_MBM_TOTAL) ||
			    cpu_has(c, X86_FEATURE_CQM_MBM_LOCAL)) {
				c->x86_cache_max_rmid = (int)ecx;
				c->x86_cache_occ_scale = (int)ebx;
			}
		} else {
			c->x86_cache_max_rmid = -1;
			c->x86_cache_occ_scale = -1;
		}
	}

	eax = cpuid_reg_eax(0x80000000);
	c->extended_cpuid_level = eax;
	if ((eax & 0xffff0000) == 0x80000000 && eax >= 0x80000001) {
		cpuid_regs(0x80000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0001_ECX] = ecx;
		c->x86_capability[CPUID_8000_0001_EDX] = edx;
	}
	if (c->extended_cpuid_level >= 0x80000007) {
		cpuid_regs(0x80000007, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0007_EBX] = ebx;
		c->x86_power = (int)edx;
	}
	if (c->extended_cpuid_level >= 0x80000008) {
		cpuid_regs(0x80000008, &eax, &ebx, &ecx, &edx);
		c->x86_virt_bits = (u8)((eax >> 8) & 0xff);
		c->x86_phys_bits = (u8)(eax & 0xff);
		c->x86_capability[CPUID_8000_0008_EBX] = ebx;
	}
	if (c->extended_cpuid_level >= 0x8000000a)
		c->x86_capability[CPUID_8000_000A_EDX] = cpuid_reg_edx(0x8000000a);

	init_scattered_cpuid_features(c);
}

void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn)
{
	for (const struct cpuid_dependent_feature *df = cpuid_dependent_features; df->feature; df++) {
		if (!cpu_has(c, df->feature))
			continue;
		/* A leaf above the highest reported one: the bit cannot be
		 * trusted. */
		if (!((s32)df->level < 0 ? df->level > c->extended_cpuid_level
					 : (s32)df->level > c->cpuid_level))
			continue;
		clear_cpu_cap(c, df->feature);
		if (!warn)
			continue;
		pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n",
			dependent_feature_name(df->feature), df->level);
	}
}

static void get_model_name(struct cpuinfo_x86 *c)
{
	u32 *v;
	char *p, *q, *s;

	if (c->extended_cpuid_level < 0x80000004)
		return;

	v = (u32 *)c->x86_model_id;
	cpuid_regs(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid_regs(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid_regs(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	c->x86_model_id[48] = 0;

	/* Leading blanks go: the text moves left. */
	p = q = s = &c->x86_model_id[0];
	while (*p == ' ')
		p++;
	/* The string ends after its last non-blank character (an all-blank
	 * one keeps its first blank). */
	while (*p) {
		if (!isspace(*(unsigned char *)p))
			s = q;
		*q++ = *p++;
	}
	*(s + 1) = '\0';
}

void cpu_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	u32 ebx, ecx, edx, dummy;
	unsigned int n = c->extended_cpuid_level;

	if (n >= 0x80000005) {
		cpuid_regs(0x80000005, &dummy, &ebx, &ecx, &edx);
		c->x86_cache_size = (int)((ecx >> 24) + (edx >> 24));
		c->x86_tlbsize = 0;
	}
	if (n < 0x80000006)
		return;
	cpuid_regs(0x80000006, &dummy, &ebx, &ecx, &edx);
	c->x86_tlbsize += (int)(((ebx >> 16) & 0xfff) + (ebx & 0xfff));
	c->x86_cache_size = (int)(ecx >> 16);
}

void detect_ht(struct cpuinfo_x86 *c)
{
	static bool printed;
	u32 eax, ebx, ecx, edx;
	int index_msb, core_bits;

	if (!cpu_has(c, X86_FEATURE_HT))
		return;
	if (cpu_has(c, X86_FEATURE_CMP_LEGACY))
		goto out;
	if (cpu_has(c, X86_FEATURE_XTOPOLOGY))
		return;

	cpuid_regs(1, &eax, &ebx, &ecx, &edx);
	smp_num_siblings = (ebx & 0xff0000) >> 16;
	if (smp_num_siblings == 1) {
		static bool ht_printed;

		if (!ht_printed) {
			ht_printed = true;
			pr_info("CPU0: Hyper-Threading is disabled\n");
		}
		goto out;
	}
	if (smp_num_siblings <= 1)
		goto out;

	index_msb = (int)cpu_order(smp_num_siblings);
	c->phys_proc_id = (u16)apic->phys_pkg_id(c->initial_apicid, index_msb);

	smp_num_siblings = smp_num_siblings / c->x86_max_cores;
	index_msb = (int)cpu_order(smp_num_siblings);
	core_bits = (int)cpu_order(c->x86_max_cores);
	c->cpu_core_id = (u16)(apic->phys_pkg_id(c->initial_apicid, index_msb) &
			       ((1 << core_bits) - 1));
out:
	if (!printed && (c->x86_max_cores * smp_num_siblings) > 1) {
		pr_info("CPU: Physical Processor ID: %d\n", c->phys_proc_id);
		pr_info("CPU: Processor Core ID: %d\n", c->cpu_core_id);
		printed = true;
	}
}

/* Level types of CPUID leaf 0xb. */
#define SMT_TYPE	1
#define CORE_TYPE	2
#define LEAFB_SUBTYPE(ecx)	(((ecx) >> 8) & 0xff)
#define BITS_SHIFT_NEXT_LEVEL(eax)	((eax) & 0x1f)
#define LEVEL_MAX_SIBLINGS(ebx)	((ebx) & 0xffff)

void detect_extended_topology(struct cpuinfo_x86 *c)
{
	static bool printed;
	u32 eax, ebx, ecx, edx, sub_index;
	unsigned int ht_mask_width, core_plus_mask_width;
	unsigned int core_select_mask, core_level_siblings;

	if (c->cpuid_level < 0xb)
		return;
	cpuid_count_regs(0xb, 0, &eax, &ebx, &ecx, &edx);
	if (ebx == 0 || LEAFB_SUBTYPE(ecx) != SMT_TYPE)
		return;

	set_cpu_cap(c, X86_FEATURE_XTOPOLOGY);
	c->initial_apicid = (u16)edx;
	core_level_siblings = smp_num_siblings = LEVEL_MAX_SIBLINGS(ebx);
	core_plus_mask_width = ht_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);

	sub_index = 1;
	do {
		cpuid_count_regs(0xb, sub_index, &eax, &ebx, &ecx, &edx);
		if (LEAFB_SUBTYPE(ecx) == CORE_TYPE) {
			core_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
			core_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
			break;
		}
		sub_index++;
	} while (LEAFB_SUBTYPE(ecx) != 0);

	core_select_mask = (~(~0u << core_plus_mask_width)) >> ht_mask_width;
	c->cpu_core_id = (u16)(apic->phys_pkg_id(c->initial_apicid, (int)ht_mask_width) &
			       (int)core_select_mask);
	c->phys_proc_id = (u16)apic->phys_pkg_id(c->initial_apicid, (int)core_plus_mask_width);
	c->apicid = (u16)apic->phys_pkg_id(c->initial_apicid, 0);
	c->x86_max_cores = (u16)(core_level_siblings / smp_num_siblings);

	if (!printed) {
		pr_info("CPU: Physical Processor ID: %d\n", c->phys_proc_id);
		if (c->x86_max_cores > 1)
			pr_info("CPU: Processor Core ID: %d\n", c->cpu_core_id);
		printed = true;
	}
}

#define SANITY_CHECK_LOOPS	8

void x86_init_rdrand(struct cpuinfo_x86 *c)
{
	static bool printed;

	if (!cpu_has(c, X86_FEATURE_RDRAND))
		return;
	for (int i = 0; i < SANITY_CHECK_LOOPS; i++) {
		bool ok = false;

		for (int t = 0; t < RDRAND_RETRY_LOOPS && !ok; t++)
			ok = cpu_rdrand_once();
		if (!ok) {
			clear_cpu_cap(c, X86_FEATURE_RDRAND);
			if (!printed) {
				printed = true;
				pr_warn("rdrand: disabled\n");
			}
			return;
		}
	}
}

void default_init(struct cpuinfo_x86 *c)
{
	cpu_detect_cache_sizes(c);
}

void apply_forced_caps(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS; i++) {
		c->x86_capability[i] &= ~cpu_caps_cleared[i];
		c->x86_capability[i] |= cpu_caps_set[i];
	}
}

/* ---------------------------------------------------- the whole sequence */

void __init early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	unsigned int count = 0;

	for (unsigned int i = 0; i < nr_cpu_devs_builtin && count < X86_VENDOR_NUM; i++)
		cpu_devs[count++] = cpu_devs_builtin[i];

	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	if (this_cpu->c_early_init)
		this_cpu->c_early_init(c);
	c->cpu_index = 0;
	filter_cpuid_features(c, false);
	if (this_cpu->c_bsp_init)
		this_cpu->c_bsp_init(c);

	setup_force_cpu_cap(X86_FEATURE_ALWAYS);
	fpu__init_system(c);
}

void identify_cpu(struct cpuinfo_x86 *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->x86_cache_size = -1;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = c->x86_mask = 0;
	c->x86_vendor_id[0] = '\0';
	c->x86_model_id[0] = '\0';
	c->x86_max_cores = 1;
	c->x86_coreid_bits = 0;
	c->cu_id = 0xff;
	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	/* Generic identification. */
	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	if (c->cpuid_level >= 0x00000001) {
		c->initial_apicid = (u16)((cpuid_reg_ebx(1) >> 24) & 0xff);
		c->phys_proc_id = c->initial_apicid;
	}
	get_model_name(c);
	set_cpu_cap(c, X86_FEATURE_NOPL);
	if (cpu_null_seg_keeps_base())
		set_cpu_cap(c, X86_BUG_NULL_SEG);

	if (this_cpu->c_identify)
		this_cpu->c_identify(c);

	apply_forced_caps(c);

	c->apicid = (u16)apic->phys_pkg_id(c->initial_apicid, 0);

	if (this_cpu->c_init)
		this_cpu->c_init(c);

	if (cpu_has(c, X86_FEATURE_SMEP))
		cpu_cr4_set_bits(X86_CR4_SMEP);
	/* Supervisor accesses to user memory stay allowed while AC is set;
	 * nothing here may run with it. */
	BUG_ON(cpu_eflags_ac_set());
	if (cpu_has(c, X86_FEATURE_SMAP))
		cpu_cr4_set_bits(X86_CR4_SMAP);

	filter_cpuid_features(c, true);

	if (!c->x86_model_id[0])
		snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86,
			 c->x86_model);

	detect_ht(c);
	init_hypervisor(c);
	x86_init_rdrand(c);

	if (c != &boot_cpu_data)
		boot_cpu_data.x86_cache_max_rmid =
			min(boot_cpu_data.x86_cache_max_rmid, c->x86_cache_max_rmid);

	/* Protection keys: CR4.PKE makes OSPKE appear in the next read. */
	if (boot_cpu_has(X86_FEATURE_PKU) && cpu_has(c, X86_FEATURE_PKU) && !pku_disabled) {
		cpu_cr4_set_bits(X86_CR4_PKE);
		get_cpu_cap(c);
	}

	apply_forced_caps(c);

	/* boot_cpu_data holds what every processor has, and every bug any
	 * of them has. */
	if (c != &boot_cpu_data) {
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.x86_capability[i] &= c->x86_capability[i];
		for (int i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->x86_capability[i] |= boot_cpu_data.x86_capability[i];
	}

	mcheck_cpu_init(c);
	select_idle_routine(c);
	numa_add_cpu(smp_processor_id());
}

void __init identify_boot_cpu(void)
{
	identify_cpu(&boot_cpu_data);
	init_amd_e400_c1e_mask();
	if (this_cpu->c_detect_tlb)
		this_cpu->c_detect_tlb(&boot_cpu_data);
	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", tlb_lli_4k, tlb_lli_2m,
		tlb_lli_4m);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", tlb_lld_4k,
		tlb_lld_2m, tlb_lld_4m, tlb_lld_1g);
}

void identify_secondary_cpu(struct cpuinfo_x86 *c)
{
	BUG_ON(c == &boot_cpu_data);
	identify_cpu(c);
	mtrr_ap_init();
	if (apic->cpu_present_to_apicid(c->cpu_index) != c->apicid)
		pr_err("[Firmware Bug]: CPU%u: APIC id mismatch. Firmware: %x APIC: %x\n",
		       c->cpu_index, apic->cpu_present_to_apicid(c->cpu_index), c->initial_apicid);
	/* A package the firmware did not announce gets no logical number:
	 * the processor must not go on as if it had one. */
	if (topology_update_package_map(c->phys_proc_id, c->cpu_index))
		panic("CPU%u: package %u beyond the firmware's package count", c->cpu_index,
		      c->phys_proc_id);
}

void print_cpu_msr(struct cpuinfo_x86 *c)
{
	if (c->cpu_index >= show_msr)
		return;
	for (unsigned int i = 0; i < ARRAY_SIZE(msr_range_array); i++) {
		for (unsigned int index = msr_range_array[i].min; index < msr_range_array[i].max;
		     index++) {
			u64 val;

			if (cpu_rdmsrl_safe(index, &val))
				continue;
			pr_info(" MSR%08x: %016llx\n", index, (unsigned long long)val);
		}
	}
}

void print_cpu_info(struct cpuinfo_x86 *c)
{
	const char *vendor = nullptr;

	if (c->x86_vendor < X86_VENDOR_NUM) {
		vendor = this_cpu->c_vendor;
	} else {
		if (c->cpuid_level >= 0)
			vendor = c->x86_vendor_id;
	}
	if (vendor && !strstr(c->x86_model_id, vendor))
		pr_cont("%s ", vendor);

	if (c->x86_model_id[0])
		pr_cont("%s", c->x86_model_id);
	else
		pr_cont("%d86", c->x86);

	pr_cont(" (family: 0x%x, model: 0x%x", c->x86, c->x86_model);
	if (c->x86_mask || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->x86_mask);
	else
		pr_cont(")\n");

	print_cpu_msr(c);
}

/* The code is patched for the final capabilities of the boot processor
 * before any other processor could run it. */
void __init check_bugs(void)
{
	identify_boot_cpu();
	alternative_instructions();
	fpu__init_check_bugs();
	if (!direct_gbpages)
		if (set_memory_4k((unsigned long)__va(0), 1))
			pr_warn("CPU: first page of the direct map not split\n");
}

void setup_cpu_local_masks(void)
{
}

/* --------------------------------------------------------- overrides */

void setup_clear_cpu_cap(unsigned int bit)
{
	clear_cpu_cap(&boot_cpu_data, bit);
	if (bit < NCAPINTS * 32)
		__atomic_fetch_or(&cpu_caps_cleared[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

void setup_force_cpu_cap(unsigned int bit)
{
	set_cpu_cap(&boot_cpu_data, bit);
	if (bit < NCAPINTS * 32)
		__atomic_fetch_or(&cpu_caps_set[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

int __init setup_disablecpuid(char *arg)
{
	int bit;

	if (get_option(&arg, &bit) && bit >= 0 && bit < NCAPINTS * 32)
		setup_clear_cpu_cap((unsigned int)bit);
	else
		return 0;
	return 1;
}
__setup("clearcpuid=", setup_disablecpuid);

int __init setup_noclflush(char *arg)
{
	setup_clear_cpu_cap(X86_FEATURE_CLFLUSH);
	setup_clear_cpu_cap(X86_FEATURE_CLFLUSHOPT);
	return 1;
}
__setup("noclflush", setup_noclflush);

int __init setup_disable_smep(char *arg)
{
	setup_clear_cpu_cap(X86_FEATURE_SMEP);
	check_mpx_erratum(&boot_cpu_data);
	return 1;
}
__setup("nosmep", setup_disable_smep);

int __init setup_disable_smap(char *arg)
{
	setup_clear_cpu_cap(X86_FEATURE_SMAP);
	return 1;
}
__setup("nosmap", setup_disable_smap);

int __init setup_disable_pku(char *arg)
{
	pr_info("x86: 'nopku' specified, disabling Memory Protection Keys\n");
	pku_disabled = true;
	return 1;
}
__setup("nopku", setup_disable_pku);

int __init x86_mpx_setup(char *s)
{
	/* "nompx" takes no value; "nompx=..." is somebody else's. */
	if (strlen(s))
		return 0;
	if (!boot_cpu_has(X86_FEATURE_MPX))
		return 1;
	setup_clear_cpu_cap(X86_FEATURE_MPX);
	pr_info("nompx: Intel Memory Protection Extensions (MPX) disabled\n");
	return 1;
}
__setup("nompx", x86_mpx_setup);

int __init x86_noinvpcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_INVPCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_INVPCID);
	pr_info("noinvpcid: INVPCID feature disabled\n");
	return 0;
}
early_param("noinvpcid", x86_noinvpcid_setup);

int __init x86_rdrand_setup(char *s)
{
	setup_clear_cpu_cap(X86_FEATURE_RDRAND);
	setup_clear_cpu_cap(X86_FEATURE_RDSEED);
	return 1;
}
__setup("nordrand", x86_rdrand_setup);

int __init setup_show_msr(char *arg)
{
	int num;

	if (get_option(&arg, &num) && num > 0)
		show_msr = num;
	return 1;
}
__setup("show_msr=", setup_show_msr);

KOVRA_END_DECLS
