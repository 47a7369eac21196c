/* The processor accesses of identification and vendor set-up, kept apart
 * from their logic: CPUID through the paravirtual operation, MSRs with
 * faults caught, CR4 through its shadow, and the few instructions the
 * identification itself executes. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/pci-direct.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

void cpuid_count_regs(u32 op, u32 count, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	*eax = op;
	*ecx = count;
	__cpuid(eax, ebx, ecx, edx);
}

int cpu_rdmsrl_safe(u32 msr, u64 *val)
{
	return rdmsrl_safe(msr, val);
}

int cpu_wrmsrl_safe(u32 msr, u64 val)
{
	return wrmsrl_safe(msr, val);
}

/* The key AMD documents for the protected K8 MSRs, carried in EDI. */
#define AMD_K8_MSR_KEY	0x9c5a203a

static void k8_only(const char *name)
{
	static bool warned;

	if (boot_cpu_data.x86 != 0xf && !warned) {
		warned = true;
		WARN(1, "%s should only be used on K8!\n", name);
	}
}

int cpu_rdmsrl_amd_safe(u32 msr, u64 *val)
{
	u32 gprs[8] = {};
	int err;

	k8_only(__func__);
	gprs[1] = msr;
	gprs[7] = AMD_K8_MSR_KEY;
	err = rdmsr_safe_regs(gprs);
	*val = gprs[0] | ((u64)gprs[2] << 32);
	return err;
}

int cpu_wrmsrl_amd_safe(u32 msr, u64 val)
{
	u32 gprs[8] = {};

	k8_only(__func__);
	gprs[0] = (u32)val;
	gprs[1] = msr;
	gprs[2] = (u32)(val >> 32);
	gprs[7] = AMD_K8_MSR_KEY;
	return wrmsr_safe_regs(gprs);
}

void cpu_cr4_set_bits(unsigned long mask)
{
	cr4_set_bits(mask);
}

bool cpu_eflags_ac_set(void)
{
	return native_save_fl() & X86_EFLAGS_AC;
}

bool cpu_null_seg_keeps_base(void)
{
	u64 tmp = 0, old_base = 0;

	rdmsrl_safe(MSR_FS_BASE, &old_base);
	wrmsrl(MSR_FS_BASE, 1);
	__asm__ __volatile__("movl %0, %%fs" :: "r"(0) : "memory");
	rdmsrl_safe(MSR_FS_BASE, &tmp);
	wrmsrl(MSR_FS_BASE, old_base);
	return tmp != 0;
}

bool cpu_rdrand_once(void)
{
	unsigned long v;
	bool ok;

	__asm__ __volatile__("rdrand %0" : "=r"(v), "=@ccc"(ok));
	return ok;
}

u32 cpu_read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	return read_pci_config(bus, slot, func, offset);
}

KOVRA_END_DECLS
