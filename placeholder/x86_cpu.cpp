/* Processor identification, APIC, MTRR, microcode and machine check: not
 * built yet.  The boot processor's vendor, family, model, address widths
 * and the capability words that code patching and the memory set-up test
 * are read here, as the full identification will read them. */
#include <asm/topology.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/string.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

struct cpuinfo_x86 boot_cpu_data;
int disable_apic;
u32 cpu_caps_cleared[NCAPINTS];
u32 cpu_caps_set[NCAPINTS];
DEFINE_PER_CPU_READ_MOSTLY(struct cpuinfo_x86, cpu_info);

static u8 vendor_of(unsigned int ebx, unsigned int ecx, unsigned int edx)
{
	char id[13];

	memcpy(id, &ebx, 4);
	memcpy(id + 4, &edx, 4);
	memcpy(id + 8, &ecx, 4);
	id[12] = '\0';
	if (!strcmp(id, "GenuineIntel"))
		return 0;
	if (!strcmp(id, "AuthenticAMD"))
		return 2;
	if (!strcmp(id, "CentaurHauls"))
		return 5;
	return 255;
}

void early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	unsigned int eax, ebx, ecx, edx, ext;

	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;

	cpuid_count(0, 0, &eax, &ebx, &ecx, &edx);
	c->cpuid_level = (int)eax;
	c->x86_vendor = vendor_of(ebx, ecx, edx);
	c->x86 = 4;
	if (c->cpuid_level >= 1) {
		cpuid_count(1, 0, &eax, &ebx, &ecx, &edx);
		unsigned int family = (eax >> 8) & 0xf;
		c->x86 = (u8)(family == 0xf ? family + ((eax >> 20) & 0xff) : family);
		c->x86_model = (u8)(((eax >> 4) & 0xf) | (family >= 6 ? ((eax >> 16) & 0xf) << 4 : 0));
		c->x86_mask = (u8)(eax & 0xf);
		c->x86_capability[0] = edx;
		c->x86_capability[4] = ecx;
	}
	if (c->cpuid_level >= 7) {
		cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[9] = ebx;
	}
	ext = cpuid_eax(0x80000000);
	if ((ext & 0xffff0000) == 0x80000000 && ext >= 0x80000001) {
		cpuid_count(0x80000001, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[6] = ecx;
		c->x86_capability[1] = edx;
	}
	if (ext >= 0x80000008 && ext <= 0x8000ffff) {
		eax = cpuid_eax(0x80000008);
		c->x86_phys_bits = eax & 0xff;
		c->x86_virt_bits = (eax >> 8) & 0xff;
	}

	/* Fast string moves, as the vendors' set-up decides it. */
	if (c->x86_vendor == 0 && c->x86 == 6)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	if (c->x86_vendor == 2) {
		unsigned int sig = cpuid_eax(1);
		if (c->x86 >= 0x10 || (c->x86 == 0xf && ((sig >= 0xf48 && sig < 0xf50) || sig >= 0xf58)))
			set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}

	setup_force_cpu_cap(X86_FEATURE_ALWAYS);
}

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

void load_ucode_bsp(void) {}
void init_hypervisor_platform(void) {}
int mtrr_trim_uncached_memory(unsigned long end_pfn) { return 0; }
void check_x2apic(void) {}
void init_apic_mappings(void) {}
void io_apic_init_mappings(void) {}
void mcheck_init(void) {}
/* The capability words are final here: CPU 0's record takes them, and the
 * code is patched for them once, before any other processor could run it. */
void check_bugs(void)
{
	cpu_data(0) = boot_cpu_data;
	alternative_instructions();
}

/* No secondary CPU is brought up, so no core has a known sibling. */
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);

KOVRA_END_DECLS
