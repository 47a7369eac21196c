/*
 * What the identification code of the vendors shares: the vendor record,
 * the steps callable by vendor code, and the narrow set of processor
 * accesses it makes.  The accesses are functions of their own (see
 * hw_access.cpp) so that the identification logic runs unchanged on
 * recorded CPUID tables and MSR sets.
 */
#ifndef ARCH_X86_KERNEL_CPU_CPU_H
#define ARCH_X86_KERNEL_CPU_CPU_H

#include <kovra/types.h>
#include <asm/processor.h>

/* One vendor's operations on a record being identified. */
struct cpu_dev {
	const char *c_vendor;
	const char *c_ident[2];
	void (*c_early_init)(struct cpuinfo_x86 *c);
	void (*c_bsp_init)(struct cpuinfo_x86 *c);
	void (*c_init)(struct cpuinfo_x86 *c);
	void (*c_identify)(struct cpuinfo_x86 *c);
	void (*c_detect_tlb)(struct cpuinfo_x86 *c);
	void (*c_bsp_resume)(struct cpuinfo_x86 *c);
	int c_x86_vendor;
};

/* Registers of one scattered-feature row. */
enum cpuid_regs_idx {
	CPUID_EAX = 0,
	CPUID_ECX,
	CPUID_EDX,
	CPUID_EBX,
};

/* Capability words filled straight from CPUID. */
enum cpuid_leafs {
	CPUID_1_EDX = 0,
	CPUID_8000_0001_EDX,
	CPUID_8086_0001_EDX,
	CPUID_LNX_1,
	CPUID_1_ECX,
	CPUID_C000_0001_EDX,
	CPUID_8000_0001_ECX,
	CPUID_LNX_2,
	CPUID_LNX_3,
	CPUID_7_0_EBX,
	CPUID_D_1_EAX,
	CPUID_F_0_EDX,
	CPUID_F_1_EDX,
	CPUID_8000_0008_EBX,
	CPUID_6_EAX,
	CPUID_8000_000A_EDX,
	CPUID_7_ECX,
	CPUID_8000_0007_EBX,
};

/* The AMD errata descriptors: an OSVW id, then model ranges ended by 0. */
#define AMD_MODEL_RANGE(f, m_start, s_start, m_end, s_end) \
	((int)(((f) << 24) | ((m_start) << 16) | ((s_start) << 12) | ((m_end) << 4) | (s_end)))
#define AMD_MODEL_RANGE_FAMILY(range)	(((range) >> 24) & 0xff)
#define AMD_MODEL_RANGE_START(range)	(((range) >> 12) & 0xfff)
#define AMD_MODEL_RANGE_END(range)	((range) & 0xfff)

/* Leaf registers of one deterministic cache leaf. */
struct _cpuid4_info_regs {
	u32 eax;
	u32 ebx;
	u32 ecx;
	unsigned long size;
	struct amd_northbridge *nb;
};


KOVRA_BEGIN_DECLS

extern const struct cpu_dev intel_cpu_dev;
extern const struct cpu_dev amd_cpu_dev;
extern const struct cpu_dev centaur_cpu_dev;
/* The vendor records in their fixed order. */
extern const struct cpu_dev *const cpu_devs_builtin[];
extern const unsigned int nr_cpu_devs_builtin;
extern const struct cpu_dev *this_cpu;

extern const int amd_erratum_400[];
extern const int amd_erratum_383[];
extern u16 num_cache_leaves;
extern int show_msr;
extern bool pku_disabled;
extern int forcempx;
extern u32 nodes_per_socket;

/* Identification steps the vendor code calls. */
void cpu_detect(struct cpuinfo_x86 *c);
void get_cpu_vendor(struct cpuinfo_x86 *c);
void get_cpu_cap(struct cpuinfo_x86 *c);
void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn);
void detect_extended_topology(struct cpuinfo_x86 *c);
void init_scattered_cpuid_features(struct cpuinfo_x86 *c);
void cpu_detect_cache_sizes(struct cpuinfo_x86 *c);
void x86_init_rdrand(struct cpuinfo_x86 *c);
void identify_cpu(struct cpuinfo_x86 *c);
void apply_forced_caps(struct cpuinfo_x86 *c);
void default_init(struct cpuinfo_x86 *c);
void check_mpx_erratum(struct cpuinfo_x86 *c);
bool cpu_has_amd_erratum(struct cpuinfo_x86 *c, const int *erratum);
unsigned int init_intel_cacheinfo(struct cpuinfo_x86 *c);
void init_amd_cacheinfo(struct cpuinfo_x86 *c);
int cpuid4_cache_lookup_regs(int index, struct _cpuid4_info_regs *this_leaf);
int find_num_cache_leaves(struct cpuinfo_x86 *c);
/* The smallest k with 2^k >= n. */
unsigned int cpu_order(unsigned int n);

/* Boot options. */
int setup_disablecpuid(char *arg);
int setup_noclflush(char *arg);
int setup_disable_smep(char *arg);
int setup_disable_smap(char *arg);
int setup_disable_pku(char *arg);
int x86_mpx_setup(char *s);
int x86_noinvpcid_setup(char *s);
int x86_rdrand_setup(char *s);
int setup_show_msr(char *arg);
int forcempx_setup(char *s);

/* The processor accesses of identification: CPUID through the
 * paravirtual operation, MSRs with faults caught, control registers
 * through the per-CPU shadow. */
void cpuid_count_regs(u32 op, u32 count, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx);
int cpu_rdmsrl_safe(u32 msr, u64 *val);
int cpu_wrmsrl_safe(u32 msr, u64 val);
/* Protected AMD K8 MSR accesses: EDI carries the vendor's key. */
int cpu_rdmsrl_amd_safe(u32 msr, u64 *val);
int cpu_wrmsrl_amd_safe(u32 msr, u64 val);
void cpu_cr4_set_bits(unsigned long mask);
bool cpu_eflags_ac_set(void);
/* Loads a null FS selector over a base of 1: true when the base survives. */
bool cpu_null_seg_keeps_base(void);
/* One RDRAND attempt: true when the carry flag reports a number. */
bool cpu_rdrand_once(void);
/* Early PCI configuration read and the AMD northbridges. */
u32 cpu_read_pci_config(u8 bus, u8 slot, u8 func, u8 offset);

static inline void cpuid_regs(u32 op, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	cpuid_count_regs(op, 0, eax, ebx, ecx, edx);
}

/* One register of a leaf, by enum cpuid_regs_idx. */
static inline u32 cpuid_reg(u32 op, enum cpuid_regs_idx idx)
{
	u32 r[4];

	cpuid_count_regs(op, 0, &r[CPUID_EAX], &r[CPUID_EBX], &r[CPUID_ECX], &r[CPUID_EDX]);
	return r[idx];
}

static inline u32 cpuid_reg_eax(u32 op) { return cpuid_reg(op, CPUID_EAX); }
static inline u32 cpuid_reg_ebx(u32 op) { return cpuid_reg(op, CPUID_EBX); }
static inline u32 cpuid_reg_ecx(u32 op) { return cpuid_reg(op, CPUID_ECX); }
static inline u32 cpuid_reg_edx(u32 op) { return cpuid_reg(op, CPUID_EDX); }

KOVRA_END_DECLS

#endif
