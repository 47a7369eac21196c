/* ACPI platform support and CPU power management: the parts that are not
 * built yet.
 *
 * The blacklist, PCI interrupt links and the namespace with its methods: not
 * built yet.  No firmware is blacklisted, no interrupt link exists to
 * penalise, and no namespace object can be found, so hot-plug requests fail
 * cleanly.
 *
 * CPU frequency scaling: not built yet. No frequency ever changes, so a
 * transition listener is never called.  A governor finds no policy to
 * manage: only a driver registered by hand (a self-test's) is asked to
 * switch, within its policy's limits and table, and the tunables
 * directories of governors go under /sys/devices/system/cpu/cpufreq.
 *
 * The ACPI device scan: not built yet; no device has a companion that a
 * driver's ACPI table could match.
 *
 * ACPI device properties: not built yet; with no scan no firmware node is
 * an ACPI one, so none has a property, a data node or DMA to offer. */
#include <kovra/cpufreq.h>
#include <kovra/acpi_numa.h>
#include <kovra/nodemask.h>
#include <kovra/cpu.h>
#include <kovra/device.h>
#include <kovra/kobject.h>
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

static struct cpufreq_driver *cpufreq_driver;
static struct kobject *cpufreq_global_kobject;
static DEFINE_MUTEX(cpufreq_placeholder_lock);

int cpufreq_register_driver(struct cpufreq_driver *driver)
{
	int ret = 0;

	if (!driver)
		return -EINVAL;
	mutex_lock(&cpufreq_placeholder_lock);
	if (cpufreq_driver)
		ret = -EEXIST;
	else
		WRITE_ONCE(cpufreq_driver, driver);
	mutex_unlock(&cpufreq_placeholder_lock);
	return ret;
}

int cpufreq_unregister_driver(struct cpufreq_driver *driver)
{
	int ret = 0;

	mutex_lock(&cpufreq_placeholder_lock);
	if (cpufreq_driver != driver)
		ret = -EINVAL;
	else
		WRITE_ONCE(cpufreq_driver, nullptr);
	mutex_unlock(&cpufreq_placeholder_lock);
	return ret;
}

static unsigned int cpufreq_clamp(struct cpufreq_policy *policy, unsigned int freq)
{
	if (freq < policy->min)
		freq = policy->min;
	if (freq > policy->max)
		freq = policy->max;
	return freq;
}

/* The table's index for a target: the lowest entry at or above it (or the
 * highest, when none is), or the highest at or below it (or the lowest). */
static int cpufreq_table_index(struct cpufreq_policy *policy, unsigned int freq,
			       unsigned int relation)
{
	struct cpufreq_frequency_table *t = policy->freq_table;
	int best = -1;

	if (!t)
		return -1;
	for (int i = 0; t[i].frequency != CPUFREQ_TABLE_END; i++) {
		unsigned int f = t[i].frequency;

		if (f == CPUFREQ_ENTRY_INVALID || f < policy->min || f > policy->max)
			continue;
		if (relation == CPUFREQ_RELATION_L) {
			if (f >= freq)
				return i;
			best = i;
		} else {
			if (f > freq)
				return best >= 0 ? best : i;
			best = i;
		}
	}
	return best;
}

unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq)
{
	int idx;

	target_freq = cpufreq_clamp(policy, target_freq);
	idx = cpufreq_table_index(policy, target_freq, CPUFREQ_RELATION_L);
	return idx >= 0 ? policy->freq_table[idx].frequency : target_freq;
}

unsigned int cpufreq_driver_fast_switch(struct cpufreq_policy *policy, unsigned int target_freq)
{
	struct cpufreq_driver *drv = READ_ONCE(cpufreq_driver);

	if (!drv || !drv->fast_switch)
		return CPUFREQ_ENTRY_INVALID;
	return drv->fast_switch(policy, cpufreq_clamp(policy, target_freq));
}

int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq,
			    unsigned int relation)
{
	struct cpufreq_driver *drv = READ_ONCE(cpufreq_driver);
	int idx, ret;

	if (!drv || !drv->target_index)
		return -ENODEV;
	idx = cpufreq_table_index(policy, cpufreq_clamp(policy, target_freq), relation);
	if (idx < 0)
		return -EINVAL;
	if (policy->freq_table[idx].frequency == policy->cur)
		return 0;
	ret = drv->target_index(policy, (unsigned int)idx);
	if (!ret)
		policy->cur = policy->freq_table[idx].frequency;
	return ret;
}

void cpufreq_enable_fast_switch(struct cpufreq_policy *policy)
{
	if (policy->fast_switch_possible)
		policy->fast_switch_enabled = true;
}

void cpufreq_disable_fast_switch(struct cpufreq_policy *policy)
{
	policy->fast_switch_enabled = false;
}

/* Governors wait for the core that offers them to policies. */
int cpufreq_register_governor(struct cpufreq_governor *governor)
{
	if (!governor)
		return -EINVAL;
	INIT_LIST_HEAD(&governor->governor_list);
	return 0;
}

void cpufreq_unregister_governor(struct cpufreq_governor *governor) {}

bool have_governor_per_policy(void)
{
	return false;
}

struct kobject *get_governor_parent_kobj(struct cpufreq_policy *policy)
{
	struct device *cpu0 = get_cpu_device(0);

	mutex_lock(&cpufreq_placeholder_lock);
	if (!cpufreq_global_kobject && cpu0)
		cpufreq_global_kobject = kobject_create_and_add("cpufreq", cpu0->kobj.parent);
	mutex_unlock(&cpufreq_placeholder_lock);
	return cpufreq_global_kobject;
}

void gov_attr_set_init(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	INIT_LIST_HEAD(&attr_set->policy_list);
	mutex_init(&attr_set->update_lock);
	attr_set->usage_count = 1;
	list_add(list_node, &attr_set->policy_list);
}

void gov_attr_set_get(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	mutex_lock(&attr_set->update_lock);
	attr_set->usage_count++;
	list_add(list_node, &attr_set->policy_list);
	mutex_unlock(&attr_set->update_lock);
}

unsigned int gov_attr_set_put(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	unsigned int count;

	mutex_lock(&attr_set->update_lock);
	list_del(list_node);
	count = (unsigned int)--attr_set->usage_count;
	mutex_unlock(&attr_set->update_lock);
	if (count)
		return count;
	kobject_put(&attr_set->kobj);
	return 0;
}

static ssize_t governor_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct governor_attr *gattr = container_of(attr, struct governor_attr, attr);

	return gattr->show ? gattr->show(to_gov_attr_set(kobj), buf) : -EIO;
}

static ssize_t governor_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			      size_t count)
{
	struct gov_attr_set *attr_set = to_gov_attr_set(kobj);
	struct governor_attr *gattr = container_of(attr, struct governor_attr, attr);
	ssize_t ret;

	if (!gattr->store)
		return -EIO;
	mutex_lock(&attr_set->update_lock);
	ret = attr_set->usage_count ? gattr->store(attr_set, buf, count) : -EBUSY;
	mutex_unlock(&attr_set->update_lock);
	return ret;
}

const struct sysfs_ops governor_sysfs_ops = {
	.show = governor_show,
	.store = governor_store,
};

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

/* The NUMA affinity tables: not walked yet, so the firmware method finds
 * nothing and discovery moves on to the next one.  Proximity domains are
 * handed node ids in the order they are first asked for. */
int acpi_numa_init(void)
{
	return -ENOENT;
}

int acpi_map_pxm_to_node(int pxm)
{
	static int pxm_of_node[MAX_NUMNODES];
	static int nr_nodes;

	for (int nid = 0; nid < nr_nodes; nid++)
		if (pxm_of_node[nid] == pxm)
			return nid;
	if (pxm < 0 || nr_nodes >= MAX_NUMNODES)
		return NUMA_NO_NODE;
	pxm_of_node[nr_nodes] = pxm;
	return nr_nodes++;
}

bool srat_disabled(void)
{
	return acpi_numa < 0;
}

void bad_srat(void)
{
	pr_err("ACPI: SRAT: SRAT not used.\n");
	acpi_numa = -1;
}

KOVRA_END_DECLS
