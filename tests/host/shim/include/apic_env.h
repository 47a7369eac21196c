/* A local APIC register file and firmware answers for the APIC driver and
 * registration tests. */
#ifndef TESTS_HOST_APIC_ENV_H
#define TESTS_HOST_APIC_ENV_H

#include <kovra/types.h>
#include <map>
#include <utility>
#include <vector>

namespace kovra {

/* Registers by xAPIC offset; MSR accesses land on the same file. */
extern std::map<u32, u32> host_apic_regs;
extern bool host_x2apic_enabled_by_firmware;
extern bool host_fadt_physical;
extern int host_cpuhp_result;
extern int host_apic_post_init_calls;
/* Every interrupt command sent, as (ICR low, destination): the xAPIC's
 * ICR2 bits 24-31 or the x2APIC's upper word. */
extern std::vector<std::pair<u32, u32>> host_icr_writes;
/* Counts the NMI sender's bounded waits. */
extern int host_safe_icr_waits;

/* Every piece of driver and registration state back to boot values, with
 * nr_cpu_ids CPUs allowed and the boot processor's APIC id. */
void apic_env_reset(int cpus, unsigned int boot_apicid);

} // namespace kovra

#endif
