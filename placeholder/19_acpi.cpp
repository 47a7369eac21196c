/* ACPI platform support and CPU power management: the parts that are not
 * built yet. */
#include <asm/acpi.h>
#include <kovra/mutex.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/suspend.h>
#include <asm/page.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <asm/setup_arch.h>

#define NOSAVE_STANDIN_RANGES 64

#define NVS_STANDIN_REGIONS 32
KOVRA_BEGIN_DECLS

struct pfn_range_standin {
	unsigned long start_pfn;
	unsigned long end_pfn;
};

struct nvs_region_standin {
	u64 start;
	u64 size;
};

static struct nvs_region_standin nvs_regions[NVS_STANDIN_REGIONS];

static unsigned int nvs_count;

int acpi_nvs_register(u64 start, u64 size)
{
	if (nvs_count >= NVS_STANDIN_REGIONS)
		return -ENOMEM;
	nvs_regions[nvs_count].start = start;
	nvs_regions[nvs_count].size = size;
	nvs_count++;
	return 0;
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void acpi_early_init(void) {}

void acpi_subsystem_init(void) {}

void sfi_init_late(void) {}

void acpi_table_upgrade(void) {}

void sfi_init(void) {}

/* No MADT has been read; the FADT asks for nothing. */
int acpi_lapic;
bool acpi_fadt_apic_physical(void) { return false; }

KOVRA_END_DECLS
