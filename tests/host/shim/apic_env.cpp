/* Host stand-ins for the local APIC hardware, the firmware tables and the
 * neighbours of the APIC driver code. */
#include "apic_env.h"
#include <kovra/kernel.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/dmi.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/tsc.h>
#include <kovra/nmi.h>
#include <asm/x86_init.h>
#include <string.h>

namespace kovra {

std::map<u32, u32> host_apic_regs;
bool host_x2apic_enabled_by_firmware;
bool host_fadt_physical;
int host_cpuhp_result;
int host_apic_post_init_calls;
std::vector<std::pair<u32, u32>> host_icr_writes;
int host_safe_icr_waits;

struct cpuinfo_x86 boot_cpu_data;
unsigned int boot_cpu_physical_apicid = -1U;
u8 boot_cpu_apic_version;
int x2apic_state;
int disable_apic;
unsigned int apic_verbosity;
int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
struct x86_platform_ops x86_platform;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];

u32 native_apic_mem_read(u32 reg) { return host_apic_regs[reg]; }
void native_apic_mem_write(u32 reg, u32 v)
{
	host_apic_regs[reg] = v;
	if (reg == APIC_ICR)
		host_icr_writes.emplace_back(v, host_apic_regs[APIC_ICR2] >> 24);
}
u32 native_apic_msr_read(u32 reg) { return reg == APIC_DFR ? -1U : host_apic_regs[reg]; }
void native_apic_msr_write(u32 reg, u32 v) { host_apic_regs[reg] = v; }
void native_apic_msr_eoi_write(u32 reg, u32 v) {}
u64 native_apic_icr_read(void) { return 0; }
void native_apic_icr_write(u32 low, u32 id) {}
u64 native_x2apic_icr_read(void) { return 0; }
void native_x2apic_icr_write(u32 low, u32 id) { host_icr_writes.emplace_back(low, id); }
void native_apic_wait_icr_idle(void) {}
u32 native_safe_apic_wait_icr_idle(void)
{
	host_safe_icr_waits++;
	return 0;
}
void native_x2apic_wait_icr_idle(void) {}
u32 native_safe_x2apic_wait_icr_idle(void) { return 0; }

unsigned int read_apic_id(void)
{
	return apic->get_apic_id(apic_read(APIC_ID));
}

bool x2apic_enabled(void) { return host_x2apic_enabled_by_firmware; }
bool acpi_fadt_apic_physical(void) { return host_fadt_physical; }
void enable_IR_x2apic(void) {}
void __inquire_remote_apic(int apicid) {}
int dmi_check_system(const struct dmi_system_id *list) { return 0; }

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	return host_cpuhp_result;
}


unsigned int cpu_khz;

/* The back-trace core only raises here: what it would wait for is its own. */
void nmi_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self,
				   void (*raise)(cpumask_t *mask))
{
	struct cpumask m;

	cpumask_copy(&m, mask);
	if (exclude_self)
		cpumask_clear_cpu(0, &m);
	raise(&m);
}

static int xen_no(void) { return 0; }
static int xen_no_madt(char *a, char *b) { return 0; }
struct apic xen_pv_apic = {
	.name = "Xen PV",
	.probe = xen_no,
	.acpi_madt_oem_check = xen_no_madt,
};

static void count_post_init(void)
{
	host_apic_post_init_calls++;
}

void apic_env_reset(int cpus, unsigned int boot_apicid)
{
	host_apic_regs.clear();
	host_apic_regs[APIC_ID] = boot_apicid << 24;
	host_apic_regs[APIC_LVR] = 0x50014;
	host_x2apic_enabled_by_firmware = false;
	host_fadt_physical = false;
	host_cpuhp_result = 0;
	host_apic_post_init_calls = 0;
	host_icr_writes.clear();
	host_safe_icr_waits = 0;
	x86_platform.apic_post_init = count_post_init;
	apic = &apic_flat;
	x2apic_mode = 0;
	x2apic_phys = 0;
	boot_cpu_physical_apicid = boot_apicid;
	boot_cpu_apic_version = 0x14;
	nr_cpu_ids = cpus;
	num_processors = 0;
	disabled_cpus = 0;
	max_physical_apicid = 0;
	disabled_cpu_apicid = BAD_APICID;
	nr_logical_cpuids = 1;
	for (int i = 0; i < NR_CPUS; i++)
		cpuid_to_apicid[i] = -1;
	::memset(&phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_present_mask);
	cpumask_clear(&__cpu_online_mask);
	for (int i = 0; i < NR_CPUS; i++) {
		x86_cpu_to_apicid_early_ptr[i] = BAD_APICID;
		x86_bios_cpu_apicid_early_ptr[i] = BAD_APICID;
	}
}

} // namespace kovra
