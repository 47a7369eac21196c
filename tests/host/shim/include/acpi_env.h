/* Host stand-ins for the firmware-table tests: a fake physical memory that
 * early mappings and the direct map point into, with a count of mappings
 * still held; and recorders for what the table code registers with the
 * processor, IO-APIC and resource code. */
#ifndef ACPI_ENV_H
#define ACPI_ENV_H

#include <kovra/types.h>
#include <kovra/cpio.h>
#include <asm/mpspec_def.h>
#include <asm/io_apic.h>
#include <string>
#include <vector>

namespace kovra {

extern std::string host_log;

/* 4 MiB of "physical memory" at physical address 0. */
constexpr unsigned long HOST_PHYS_SIZE = 4ul << 20;
extern unsigned char *host_phys;
/* Early mappings currently held (must be 0 after every operation). */
extern int host_maps_held;

struct host_cpu {
	int apicid;
	int version;
	bool enabled;
};
struct host_ioapic {
	int id;
	u32 address;
	u32 gsi_base;
	enum ioapic_domain_type type;
};
extern std::vector<host_cpu> host_cpus;
extern std::vector<host_ioapic> host_ioapics;
extern std::vector<unsigned long> host_lapic_addresses;
extern std::vector<std::pair<int, int>> host_sci_penalties;	/* (irq, trigger<<8|polarity) */
/* The files find_cpio_data hands out, in order. */
struct host_cpio_file {
	std::string name;
	std::vector<unsigned char> data;
};
extern std::vector<host_cpio_file> host_cpio_files;
/* GSI mapping: the calls made, and the ELCR lines set level. */
struct host_gsi_map {
	u32 gsi;
	unsigned int flags;
	int level, active_low;
};
extern std::vector<host_gsi_map> host_gsi_maps;
extern std::vector<unsigned int> host_elcr_level;
extern int host_cpio_calls;

/* Clears the fake memory and every recorder and switch. */
void acpi_env_reset(void);

} // namespace kovra

#endif
