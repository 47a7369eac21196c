/* Host stand-ins for the processor accesses of identification, answered
 * from a recorded processor, and for the neighbours identification calls. */
#include "cpu_env.h"
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/cacheinfo.h>
#include <kovra/smp.h>
#include <kovra/mmzone.h>
#include <kovra/delay.h>
#include <kovra/random.h>
#include <kovra/sched_clock.h>
#include <kovra/string.h>
#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/elf.h>
#include <asm/fpu/internal.h>
#include <asm/hypervisor.h>
#include <asm/mce.h>
#include <asm/mmconfig.h>
#include <asm/msr-index.h>
#include <asm/mtrr.h>
#include <asm/numa.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/setup_arch.h>
#include <asm/topology.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include "../../../arch/x86/kernel/cpu/cpu.h"
#include "../../../arch/x86/mm/mm_internal.h"
#include <string.h>

namespace kovra {

fake_cpu *host_cpu;
int host_numa_set_node_calls;

void fake_cpu::vendor(u32 max_leaf, const char *id)
{
	u32 b, d, c;

	::memcpy(&b, id, 4);
	::memcpy(&d, id + 4, 4);
	::memcpy(&c, id + 8, 4);
	set(0, max_leaf, b, c, d);
}

void fake_cpu::brand(const std::string &s)
{
	char buf[48] = {};
	u32 w[12];

	::memcpy(buf, s.data(), s.size() < 48 ? s.size() : 48);
	::memcpy(w, buf, 48);
	for (u32 i = 0; i < 3; i++)
		set(0x80000002 + i, w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]);
}

bool cpu_env_asked(u32 leaf)
{
	for (auto &c : host_cpu->cpuid_calls)
		if (c.first == leaf)
			return true;
	return false;
}

/* ----------------------------------------------------- processor access */

void cpuid_count_regs(u32 op, u32 count, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	host_cpu->cpuid_calls.push_back({ op, count });
	auto it = host_cpu->leaves.find({ op, count });
	if (it == host_cpu->leaves.end())
		it = host_cpu->leaves.find({ op, ~0u });
	if (it == host_cpu->leaves.end()) {
		*eax = *ebx = *ecx = *edx = 0;
		return;
	}
	*eax = it->second.eax;
	*ebx = it->second.ebx;
	*ecx = it->second.ecx;
	*edx = it->second.edx;
}

int cpu_rdmsrl_safe(u32 msr, u64 *val)
{
	if (host_cpu->faulting.count(msr) || !host_cpu->msrs.count(msr)) {
		*val = 0;
		return -EIO;
	}
	*val = host_cpu->msrs[msr];
	return 0;
}

int cpu_wrmsrl_safe(u32 msr, u64 val)
{
	if (host_cpu->faulting.count(msr))
		return -EIO;
	/* The revision register is loaded by the processor, not written. */
	if (msr == MSR_IA32_UCODE_REV)
		return 0;
	host_cpu->msrs[msr] = val;
	host_cpu->msr_writes.push_back(msr);
	return 0;
}

int cpu_rdmsrl_amd_safe(u32 msr, u64 *val)
{
	return cpu_rdmsrl_safe(msr, val);
}

int cpu_wrmsrl_amd_safe(u32 msr, u64 val)
{
	return cpu_wrmsrl_safe(msr, val);
}

void cpu_cr4_set_bits(unsigned long mask)
{
	host_cpu->cr4 |= mask;
}

bool cpu_eflags_ac_set(void)
{
	return false;
}

bool cpu_null_seg_keeps_base(void)
{
	return host_cpu->null_seg_keeps_base;
}

bool cpu_rdrand_once(void)
{
	if (host_cpu->rdrand_failures) {
		host_cpu->rdrand_failures--;
		return false;
	}
	return true;
}

u32 cpu_read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	return bus == 0 && slot == 0x18 && func == 0 && offset == 0x68 ? host_cpu->pci_0x18_0x68 : ~0u;
}

/* ------------------------------------------------------------ neighbours */

static int flat_pkg(int cpuid_apic, int index_msb)
{
	return cpuid_apic >> index_msb;
}

static int present_to_apicid(int cpu)
{
	return cpu;
}

static struct apic host_apic = {
	.name = "host",
	.probe = nullptr,
	.acpi_madt_oem_check = nullptr,
	.apic_id_valid = nullptr,
	.apic_id_registered = nullptr,
	.irq_delivery_mode = 0,
	.irq_dest_mode = 0,
	.target_cpus = nullptr,
	.disable_esr = 0,
	.dest_logical = 0,
	.check_apicid_used = nullptr,
	.vector_allocation_domain = nullptr,
	.init_apic_ldr = nullptr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = nullptr,
	.phys_pkg_id = flat_pkg,
};
struct apic *apic = &host_apic;

int hard_smp_processor_id(void)
{
	u32 a, b, c, d;

	cpuid_count_regs(1, 0, &a, &b, &c, &d);
	return (int)(b >> 24);
}

DEFINE_PER_CPU_READ_MOSTLY(struct cpuinfo_x86, cpu_info);
DEFINE_PER_CPU(int, numa_node);
nodemask_t node_states[NR_NODE_STATES] = { {}, { { 1UL } }, { { 1UL } } };
s16 __apicid_to_node[MAX_LOCAL_APIC];
struct x86_cpuinit_ops x86_cpuinit;
int direct_gbpages = 1;
unsigned long page_offset_base = 0xffff880000000000UL;
unsigned long loops_per_jiffy = 4096;
struct va_alignment va_align;
int host_alternatives_applied;

void fpu__init_system(struct cpuinfo_x86 *c) {}
void fpu__init_check_bugs(void) {}
void init_hypervisor(struct cpuinfo_x86 *c) {}
void mcheck_cpu_init(struct cpuinfo_x86 *c) {}
void select_idle_routine(const struct cpuinfo_x86 *c) {}
void numa_add_cpu(int cpu) {}
int numa_cpu_node(int cpu) { return NUMA_NO_NODE; }
void numa_set_node(int cpu, int node) { host_numa_set_node_calls++; }
int early_cpu_to_node(int cpu) { return 0; }
void init_amd_e400_c1e_mask(void) {}
void mtrr_ap_init(void) {}
int topology_update_package_map(unsigned int pkg, unsigned int cpu) { return 0; }
void alternative_instructions(void) { host_alternatives_applied++; }
int set_memory_4k(unsigned long addr, int numpages) { return 0; }
int check_tsc_unstable(void) { return 0; }
void set_sched_clock_stable(void) {}
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn) { return false; }
void use_mwaitx_delay(void) {}
unsigned int get_random_int(void) { return 0x12345; }
void check_enable_amd_mmconf_dmi(void) {}
void fam10h_check_enable_mmcfg(void) {}

/* One CPU runs: a cross-call to it is a call. */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	if (cpu != 0)
		return -ENXIO;
	func(info);
	return 0;
}

int nr_cpu_ids = 1;
struct cpumask __cpu_possible_mask = { { 1UL } };
struct cpumask __cpu_online_mask = { { 1UL } };
struct cpumask __cpu_present_mask = { { 1UL } };
cpumask_var_t cpu_llc_shared_map;
struct cpu_cacheinfo *host_cacheinfo;

struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu)
{
	return host_cacheinfo;
}

void cpu_env_reset(fake_cpu *cpu)
{
	host_cacheinfo = nullptr;
	host_cpu = cpu;
	::memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	::memset(&cpu_info, 0, sizeof(cpu_info));
	::memset(cpu_caps_cleared, 0, sizeof(cpu_caps_cleared));
	::memset(cpu_caps_set, 0, sizeof(cpu_caps_set));
	tlb_lli_4k = tlb_lli_2m = tlb_lli_4m = 0;
	tlb_lld_4k = tlb_lld_2m = tlb_lld_4m = tlb_lld_1g = 0;
	smp_num_siblings = 1;
	show_msr = 0;
	pku_disabled = false;
	forcempx = 0;
	nodes_per_socket = 1;
	num_cache_leaves = 0;
	cpu_llc_id = BAD_APICID;
	host_numa_set_node_calls = 0;
	for (auto &n : __apicid_to_node)
		n = NUMA_NO_NODE;
}

/* ------------------------------------------------------------ processors */

/* A 4-core, 8-thread desktop part: family 6 model 0x5e stepping 3, the
 * processor whose APIC id is 2. */
fake_cpu intel_skylake(void)
{
	fake_cpu c;

	c.vendor(0x16, "GenuineIntel");
	c.set(1, 0x000506E3, 0x02100800, 0x7FFAFBBF, 0xBFEBFBFF);
	c.set(2, 0x76036301, 0x00F0B5FF, 0x00000000, 0x00C30000);
	c.set(4, 0x1C004121, 0x01C0003F, 0x0000003F, 0, 0);
	c.set(4, 0x1C004122, 0x01C0003F, 0x0000003F, 0, 1);
	c.set(4, 0x1C004143, 0x00C0003F, 0x000003FF, 0, 2);
	c.set(4, 0x1C03C163, 0x03C0003F, 0x00001FFF, 0, 3);
	c.set(4, 0, 0, 0, 0, 4);
	c.set(6, 0x000027F7, 0x00000002, 0x00000009, 0);
	c.set(7, 0, 0x029C67AF, 0, 0, 0);
	c.set(0xa, 0x07300404, 0, 0, 0x603);
	c.set(0xb, 0x00000001, 0x00000002, 0x00000100, 0x00000002, 0);
	c.set(0xb, 0x00000004, 0x00000008, 0x00000201, 0x00000002, 1);
	c.set(0xb, 0x00000000, 0x00000000, 0x00000002, 0x00000002, 2);
	c.set(0xd, 0x0000000F, 0, 0, 0, 1);
	c.set(0x80000000, 0x80000008, 0, 0, 0);
	c.set(0x80000001, 0, 0, 0x00000121, 0x2C100800);
	c.set(0x80000006, 0, 0, 0x01006040, 0);
	c.set(0x80000007, 0, 0, 0, 0x00000100);
	c.set(0x80000008, 0x00003027, 0, 0, 0);
	c.brand("Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");
	c.msrs[MSR_IA32_MISC_ENABLE] = 0x850089;
	c.msrs[MSR_IA32_UCODE_REV] = 0xC2ULL << 32;
	c.msrs[MSR_IA32_ENERGY_PERF_BIAS] = 0;
	c.msrs[MSR_IA32_VMX_PROCBASED_CTLS] = 0x80600000ULL << 32;
	c.msrs[MSR_IA32_VMX_PROCBASED_CTLS2] = 0x23ULL << 32;
	return c;
}

/* A 32-core server part of family 0x17 with topology extensions, four
 * nodes per package; this thread's APIC id is 9. */
fake_cpu amd_zen(void)
{
	fake_cpu c;

	c.vendor(0xd, "AuthenticAMD");
	c.set(1, 0x00800F12, 0x09400800, 0x7ED8320B, 0x178BFBFF);
	c.set(7, 0, 0x209C01A9, 0, 0, 0);
	c.set(0x80000000, 0x8000001F, 0, 0, 0);
	c.set(0x80000001, 0x00800F12, 0, 0x35C233FF, 0x2FD3FBFF);
	c.set(0x80000005, 0xFF40FF40, 0xFF40FF40, 0x20080140, 0x40040140);
	c.set(0x80000006, 0x26006400, 0x66006400, 0x02006140, 0x00808140);
	c.set(0x80000007, 0, 0, 0, 0x00006799);
	c.set(0x80000008, 0x00003030, 0, 0x0000603F, 0);
	c.set(0x8000001D, 0x00004121, 0x01C0003F, 0x0000003F, 0, 0);
	c.set(0x8000001D, 0x00004122, 0x00C0003F, 0x000000FF, 0, 1);
	c.set(0x8000001D, 0x00004143, 0x01C0003F, 0x000003FF, 0, 2);
	c.set(0x8000001D, 0x0001C163, 0x03C0003F, 0x00001FFF, 0, 3);
	c.set(0x8000001D, 0, 0, 0, 0, 4);
	c.set(0x8000001E, 0x00000009, 0x00000104, 0x00000300, 0);
	c.brand("AMD EPYC 7601 32-Core Processor                ");
	c.msrs[MSR_IA32_UCODE_REV] = 0x08001227;
	c.msrs[MSR_K7_HWCR] = 1ULL << 24;
	return c;
}

/* A VIA Nano: family 6 model 0xf, the crypto and random-number units
 * present but left disabled by the firmware. */
fake_cpu centaur_nano(void)
{
	fake_cpu c;

	c.vendor(0xa, "CentaurHauls");
	c.set(1, 0x000006F2, 0x00010800, 0x00000201, 0xAFC9FBFF);
	c.set(0xC0000000, 0xC0000002, 0, 0, 0);
	c.set(0xC0000001, 0, 0, 0, 0x00000344);
	c.set(0x80000000, 0x80000008, 0, 0, 0);
	c.set(0x80000005, 0, 0, 0x40040140, 0x40040140);
	c.set(0x80000006, 0, 0, 0x04008140, 0);
	c.msrs[MSR_VIA_FCR] = 0;
	c.msrs[MSR_VIA_RNG] = 0;
	return c;
}

/* A family 5 processor of a vendor nobody knows, with one basic leaf. */
fake_cpu unknown_vendor(void)
{
	fake_cpu c;

	c.vendor(1, "QuirkyCPUCo.");
	c.set(1, 0x00000543, 0x00000000, 0x00000000, 0x000001BF);
	return c;
}

} // namespace kovra
