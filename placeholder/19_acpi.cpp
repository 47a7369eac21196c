/* ACPI platform support and CPU power management: the parts that are not
 * built yet.
 *
 * The blacklist, PCI interrupt links and the namespace with its methods: not
 * built yet.  No firmware is blacklisted, no interrupt link exists to
 * penalise, and no namespace object can be found, so hot-plug requests fail
 * cleanly.
 *
 * CPU frequency scaling: not built yet. No frequency ever changes, so a
 * transition listener is never called.
 *
 * The ACPI device scan: not built yet; no device has a companion that a
 * driver's ACPI table could match.
 *
 * ACPI device properties: not built yet; with no scan no firmware node is
 * an ACPI one, so none has a property, a data node or DMA to offer. */
#include <kovra/cpufreq.h>
#include <kovra/mutex.h>
#include <kovra/cpuidle.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/suspend.h>
#include <asm/page.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <asm/setup_arch.h>
#include <kovra/nodemask.h>
#include <kovra/acpi.h>
#include <kovra/acpi_property.h>
#include <stdarg.h>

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

void sfi_init(void) {}

int acpi_blacklisted(void) { return 0; }
void acpi_penalize_sci_irq(int irq, int trigger, int polarity) {}
void acpi_processor_set_pdc(acpi_handle handle) {}
int acpi_get_node(acpi_handle handle) { return NUMA_NO_NODE; }
int acpi_get_ioapic_id(acpi_handle handle, u32 gsi_base, u64 *phys_addr) { return -1; }

acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname,
				  struct acpi_object_list *arguments, unsigned long long *data)
{
	return AE_NOT_FOUND;
}

/* Without a namespace there is no path to print before the message. */
void acpi_handle_printk(const char *level, acpi_handle handle, const char *fmt, ...)
{
	va_list args;

	printk("%sACPI: ", level);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

/* No cpuidle driver: the idle loop uses the architecture's routine. */
struct cpuidle_device *cpuidle_get_device(void)
{
	return nullptr;
}

struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev)
{
	return nullptr;
}

bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return true;
}

int cpuidle_play_dead(void)
{
	return -ENODEV;
}

int cpuidle_select(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return -ENODEV;
}

int cpuidle_enter(struct cpuidle_driver *drv, struct cpuidle_device *dev, int index)
{
	return -ENODEV;
}

void cpuidle_reflect(struct cpuidle_device *dev, int index) {}

int cpuidle_enter_freeze(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return -ENODEV;
}

int cpuidle_find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return -1;
}

bool idle_should_freeze(void)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list) { return 0; }

/* No frequency driver: callers fall back to the calibrated TSC rate. */
unsigned int cpufreq_quick_get(unsigned int cpu) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The reset register of the fixed table is not read yet: no reset. */
void acpi_reboot(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The ACPI device scan: not built yet, so no device has a companion to
 * match. */
bool acpi_driver_match_device(struct device *dev, const struct device_driver *drv)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* ACPI device properties: not built yet, no ACPI node has any. */
int acpi_node_prop_get(struct fwnode_handle *fwnode, const char *propname, void **valptr)
{
	return -EINVAL;
}

int acpi_node_prop_read(struct fwnode_handle *fwnode, const char *propname,
			enum dev_prop_type proptype, void *val, size_t nval)
{
	return -EINVAL;
}

struct fwnode_handle *acpi_get_next_subnode(struct device *dev, struct fwnode_handle *child)
{
	return nullptr;
}

struct acpi_device *to_acpi_device_node(struct fwnode_handle *fwnode)
{
	return nullptr;
}

bool acpi_dma_supported(struct acpi_device *adev)
{
	return false;
}

enum dev_dma_attr acpi_get_dma_attr(struct acpi_device *adev)
{
	return DEV_DMA_NOT_SUPPORTED;
}

/* ACPI power domains: not built yet, no device has one. */
int acpi_dev_pm_attach(struct device *dev, bool power_on)
{
	return -ENODEV;
}

KOVRA_END_DECLS
