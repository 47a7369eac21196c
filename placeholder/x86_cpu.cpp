/* Processor identification, APIC, MTRR, microcode and machine check: not
 * built yet.  The boot processor's address widths are read here because
 * the memory set-up needs them. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

struct cpuinfo_x86 boot_cpu_data;
int disable_apic;

void early_cpu_init(void)
{
	boot_cpu_data.cpuid_level = cpuid_eax(0);
	boot_cpu_data.x86_phys_bits = 36;
	boot_cpu_data.x86_virt_bits = 48;
	if (cpuid_eax(0x80000000) >= 0x80000008) {
		unsigned int eax = cpuid_eax(0x80000008);
		boot_cpu_data.x86_phys_bits = eax & 0xff;
		boot_cpu_data.x86_virt_bits = (eax >> 8) & 0xff;
	}
}

void setup_clear_cpu_cap(unsigned int bit)
{
	boot_cpu_data.x86_capability[bit / 32] &= ~(1u << (bit % 32));
}

void load_ucode_bsp(void) {}
void init_hypervisor_platform(void) {}
void mtrr_bp_init(void) {}
int mtrr_trim_uncached_memory(unsigned long end_pfn) { return 0; }
void check_x2apic(void) {}
void init_apic_mappings(void) {}
void io_apic_init_mappings(void) {}
void mcheck_init(void) {}
void check_bugs(void) {}

KOVRA_END_DECLS
