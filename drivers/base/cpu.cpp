/* CPU devices: every processor is a device cpuN on the "cpu" subsystem
 * (/sys/devices/system/cpu), whose "online" file takes it up and down; the
 * subsystem's directory shows the CPU masks, the largest CPU number, the
 * offline and isolated CPUs and the processor's module alias. */
#include <kovra/acpi.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kexec.h>
#include <kovra/mmzone.h>
#include <kovra/node.h>
#include <kovra/nodemask.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include "base.h"

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct device *, cpu_sys_devices);

/* Only an ACPI identifier can match a driver to a processor. */
static int cpu_subsys_match(struct device *dev, struct device_driver *drv)
{
	return acpi_driver_match_device(dev, drv) ? 1 : 0;
}

static void change_cpu_under_node(struct cpu *cpu, int from_nid, int to_nid)
{
	int cpuid = (int)cpu->dev.id;

	unregister_cpu_under_node(cpuid, from_nid);
	register_cpu_under_node(cpuid, to_nid);
	cpu->node_id = to_nid;
}

static int cpu_subsys_online(struct device *dev)
{
	struct cpu *cpu = container_of(dev, struct cpu, dev);
	int cpuid = (int)dev->id;
	int from_nid, to_nid;
	int ret;

	from_nid = cpu_to_node(cpuid);
	if (from_nid == NUMA_NO_NODE)
		return -ENODEV;
	ret = cpu_up(cpuid);
	/* A memoryless node that received memory meanwhile takes its CPUs. */
	to_nid = cpu_to_node(cpuid);
	if (from_nid != to_nid)
		change_cpu_under_node(cpu, from_nid, to_nid);
	return ret;
}

static int cpu_subsys_offline(struct device *dev)
{
	return cpu_down(dev->id);
}

static struct bus_type cpu_subsys = {
	.name = "cpu",
	.dev_name = "cpu",
	.match = cpu_subsys_match,
	.online = cpu_subsys_online,
	.offline = cpu_subsys_offline,
};

/* --- per-CPU files --- */

static ssize_t show_crash_notes(struct device *dev, struct device_attribute *attr, char *buf)
{
	unsigned long long addr = per_cpu_ptr_to_phys(per_cpu_ptr(&crash_notes, dev->id));

	return sprintf(buf, "%llx\n", addr);
}
static DEVICE_ATTR(crash_notes, 0400, show_crash_notes, nullptr);

static ssize_t show_crash_notes_size(struct device *dev, struct device_attribute *attr,
				     char *buf)
{
	return sprintf(buf, "%zu\n", sizeof(note_buf_t));
}
static DEVICE_ATTR(crash_notes_size, 0400, show_crash_notes_size, nullptr);

static struct attribute *crash_note_cpu_attrs[] = {
	&dev_attr_crash_notes.attr,
	&dev_attr_crash_notes_size.attr,
	nullptr,
};

static const struct attribute_group crash_note_cpu_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = crash_note_cpu_attrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *common_cpu_attr_groups[] = {
	&crash_note_cpu_attr_group,
	nullptr,
};

static const struct attribute_group *hotplugable_cpu_attr_groups[] = {
	&crash_note_cpu_attr_group,
	nullptr,
};

/* --- the subsystem's own files --- */

struct cpu_attr {
	struct device_attribute attr;
	const struct cpumask *const map;
};

static ssize_t show_cpus_attr(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct cpu_attr *ca = container_of(attr, struct cpu_attr, attr);

	return cpumap_print_to_pagebuf(true, buf, ca->map);
}

static struct cpu_attr cpu_attrs[] = {
	{ { { "online", 0444 }, show_cpus_attr, nullptr }, &__cpu_online_mask },
	{ { { "possible", 0444 }, show_cpus_attr, nullptr }, &__cpu_possible_mask },
	{ { { "present", 0444 }, show_cpus_attr, nullptr }, &__cpu_present_mask },
};

/* The room the list files leave for the caller's newline and end. */
#define CPU_LIST_ROOM ((int)PAGE_SIZE - 2)

static ssize_t print_cpus_kernel_max(struct device *dev, struct device_attribute *attr,
				     char *buf)
{
	return scnprintf(buf, CPU_LIST_ROOM, "%d\n", NR_CPUS - 1);
}
static DEVICE_ATTR(kernel_max, 0444, print_cpus_kernel_max, nullptr);

/* Possible CPUs that are not online, then those the firmware described
 * beyond the ones this kernel can have. */
static ssize_t print_cpus_offline(struct device *dev, struct device_attribute *attr, char *buf)
{
	int len = CPU_LIST_ROOM;
	cpumask_var_t offline;
	int n;

	cpumask_andnot(offline, cpu_possible_mask, cpu_online_mask);
	n = scnprintf(buf, len, "%*pbl", nr_cpu_ids, cpumask_bits(offline));

	if (total_cpus && nr_cpu_ids < total_cpus) {
		if (n && n < len)
			buf[n++] = ',';
		if (nr_cpu_ids == total_cpus - 1)
			n += scnprintf(&buf[n], len - n, "%d", nr_cpu_ids);
		else
			n += scnprintf(&buf[n], len - n, "%d-%d", nr_cpu_ids, total_cpus - 1);
	}
	n += scnprintf(&buf[n], len - n, "\n");
	return n;
}
static DEVICE_ATTR(offline, 0444, print_cpus_offline, nullptr);

static ssize_t print_cpus_isolated(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, CPU_LIST_ROOM, "%*pbl\n", nr_cpu_ids,
			 cpumask_bits(cpu_isolated_map));
}
static DEVICE_ATTR(isolated, 0444, print_cpus_isolated, nullptr);

/* The boot processor's vendor, family, model and capability numbers, as
 * module tables of processor drivers name them. */
static ssize_t print_cpu_modalias(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t n;

	n = sprintf(buf, "cpu:type:x86,ven%04Xfam%04Xmod%04X:feature:",
		    boot_cpu_data.x86_vendor, boot_cpu_data.x86, boot_cpu_data.x86_model);
	for (unsigned int i = 0; i < NCAPINTS * 32; i++) {
		if (!boot_cpu_has(i))
			continue;
		if ((ssize_t)PAGE_SIZE < n + (ssize_t)sizeof(",XXXX\n")) {
			WARN(1, "CPU features overflow page\n");
			break;
		}
		n += sprintf(&buf[n], ",%04X", i);
	}
	buf[n++] = '\n';
	return n;
}
static DEVICE_ATTR(modalias, 0444, print_cpu_modalias, nullptr);

static int cpu_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);

	if (buf) {
		print_cpu_modalias(nullptr, nullptr, buf);
		add_uevent_var(env, "MODALIAS=%s", buf);
		kfree(buf);
	}
	return 0;
}

static struct attribute *cpu_root_attrs[] = {
	&cpu_attrs[0].attr.attr,
	&cpu_attrs[1].attr.attr,
	&cpu_attrs[2].attr.attr,
	&dev_attr_kernel_max.attr,
	&dev_attr_offline.attr,
	&dev_attr_isolated.attr,
	&dev_attr_modalias.attr,
	nullptr,
};

static const struct attribute_group cpu_root_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = cpu_root_attrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *cpu_root_attr_groups[] = {
	&cpu_root_attr_group,
	nullptr,
};

/* --- registration --- */

/* The record is the processor set-up code's, never freed. */
static void cpu_device_release(struct device *dev) {}

int register_cpu(struct cpu *cpu, int num)
{
	int error;

	cpu->node_id = cpu_to_node(num);
	memset(&cpu->dev, 0, sizeof(cpu->dev));
	cpu->dev.id = (u32)num;
	cpu->dev.bus = &cpu_subsys;
	cpu->dev.release = cpu_device_release;
	cpu->dev.offline_disabled = !cpu->hotpluggable;
	cpu->dev.offline = !cpu_online(num);
	cpu->dev.fwnode = nullptr;
	cpu->dev.bus->uevent = cpu_uevent;
	cpu->dev.groups = cpu->hotpluggable ? hotplugable_cpu_attr_groups : common_cpu_attr_groups;
	error = device_register(&cpu->dev);
	if (error) {
		put_device(&cpu->dev);
		return error;
	}
	per_cpu(cpu_sys_devices, num) = &cpu->dev;
	register_cpu_under_node(num, cpu_to_node(num));
	return 0;
}

void unregister_cpu(struct cpu *cpu)
{
	int logical_cpu = (int)cpu->dev.id;

	unregister_cpu_under_node(logical_cpu, cpu_to_node(logical_cpu));
	device_unregister(&cpu->dev);
	per_cpu(cpu_sys_devices, logical_cpu) = nullptr;
}

struct device *get_cpu_device(unsigned int cpu)
{
	if (cpu < (unsigned int)nr_cpu_ids && cpu_possible(cpu))
		return per_cpu(cpu_sys_devices, cpu);
	return nullptr;
}
EXPORT_SYMBOL_GPL(get_cpu_device);

bool cpu_is_hotpluggable(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);

	return dev && container_of(dev, struct cpu, dev)->hotpluggable;
}
EXPORT_SYMBOL_GPL(cpu_is_hotpluggable);

static void device_create_release(struct device *dev)
{
	kfree(dev);
}

struct device *cpu_device_create(struct device *parent, void *drvdata,
				 const struct attribute_group **groups, const char *fmt, ...)
{
	struct device *dev;
	va_list args;
	int retval;

	dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return (struct device *)ERR_PTR(-ENOMEM);
	device_initialize(dev);
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);

	va_start(args, fmt);
	retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	va_end(args);
	if (!retval)
		retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return (struct device *)ERR_PTR(retval);
	}
	return dev;
}
EXPORT_SYMBOL_GPL(cpu_device_create);

int __init cpu_dev_init(void)
{
	if (subsys_system_register(&cpu_subsys, cpu_root_attr_groups))
		panic("Failed to register CPU subsystem");
	return 0;
}

KOVRA_END_DECLS
