/* The topology/ directory of each online CPU device: its package and core
 * numbers and the CPUs that share its core and its package, as the
 * processor identification found them.  The directory comes with a CPU's
 * bring-up and goes when it is dead. */
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/notifier.h>
#include <kovra/sprintf.h>
#include <kovra/sysfs.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include "base.h"

KOVRA_BEGIN_DECLS

static ssize_t physical_package_id_show(struct device *dev, struct device_attribute *attr,
					char *buf)
{
	return sprintf(buf, "%d\n", cpu_data(dev->id).phys_proc_id);
}
static DEVICE_ATTR_RO(physical_package_id);

static ssize_t core_id_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", cpu_data(dev->id).cpu_core_id);
}
static DEVICE_ATTR_RO(core_id);

static ssize_t thread_siblings_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return cpumap_print_to_pagebuf(false, buf, topology_sibling_cpumask(dev->id));
}
static DEVICE_ATTR_RO(thread_siblings);

static ssize_t thread_siblings_list_show(struct device *dev, struct device_attribute *attr,
					 char *buf)
{
	return cpumap_print_to_pagebuf(true, buf, topology_sibling_cpumask(dev->id));
}
static DEVICE_ATTR_RO(thread_siblings_list);

static ssize_t core_siblings_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return cpumap_print_to_pagebuf(false, buf, topology_core_cpumask(dev->id));
}
static DEVICE_ATTR_RO(core_siblings);

static ssize_t core_siblings_list_show(struct device *dev, struct device_attribute *attr,
				       char *buf)
{
	return cpumap_print_to_pagebuf(true, buf, topology_core_cpumask(dev->id));
}
static DEVICE_ATTR_RO(core_siblings_list);

static struct attribute *default_attrs[] = {
	&dev_attr_physical_package_id.attr,
	&dev_attr_core_id.attr,
	&dev_attr_thread_siblings.attr,
	&dev_attr_thread_siblings_list.attr,
	&dev_attr_core_siblings.attr,
	&dev_attr_core_siblings_list.attr,
	nullptr,
};

static const struct attribute_group topology_attr_group = {
	.name = "topology",
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = default_attrs,
	.bin_attrs = nullptr,
};

static int topology_add_dev(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);

	if (!dev)
		return -ENODEV;
	return sysfs_create_group(&dev->kobj, &topology_attr_group);
}

static void topology_remove_dev(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);

	if (dev)
		sysfs_remove_group(&dev->kobj, &topology_attr_group);
}

static int topology_cpu_callback(struct notifier_block *nfb, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned int)(unsigned long)hcpu;
	int rc = 0;

	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN:
		rc = topology_add_dev(cpu);
		break;
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED | CPU_TASKS_FROZEN:
	case CPU_DEAD:
	case CPU_DEAD | CPU_TASKS_FROZEN:
		topology_remove_dev(cpu);
		break;
	}
	return notifier_from_errno(rc);
}

static struct notifier_block topology_cpu_callback_nb = {
	.notifier_call = topology_cpu_callback,
	.next = nullptr,
	.priority = 0,
};

static int __init topology_sysfs_init(void)
{
	int cpu, rc = 0;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu) {
		rc = topology_add_dev(cpu);
		if (rc)
			goto out;
	}
	__register_cpu_notifier(&topology_cpu_callback_nb);
out:
	cpu_maps_update_done();
	return rc;
}
device_initcall(topology_sysfs_init);

KOVRA_END_DECLS
