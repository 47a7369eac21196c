/* /sys/kernel: the directory other subsystems hang their entries from, and
 * its small attributes (build notes, the uevent number, profiling, crash
 * kernels, RCU modes). */
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kexec.h>
#include <kovra/kstrtox.h>
#include <kovra/profile.h>
#include <kovra/rcupdate.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <asm/sections.h>

KOVRA_BEGIN_DECLS

struct kobject *kernel_kobj;
EXPORT_SYMBOL_GPL(kernel_kobj);

#define KERNEL_ATTR_RO(_name)                                                       \
	static struct kobj_attribute _name##_attr = { { #_name, 0444 }, _name##_show, \
						      nullptr }
#define KERNEL_ATTR_RW(_name)                                                        \
	static struct kobj_attribute _name##_attr = { { #_name, 0644 }, _name##_show,  \
						      _name##_store }

static ssize_t uevent_seqnum_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)uevent_seqnum);
}
KERNEL_ATTR_RO(uevent_seqnum);

static ssize_t fscaps_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", file_caps_enabled);
}
KERNEL_ATTR_RO(fscaps);

static ssize_t profiling_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", prof_on);
}

static ssize_t profiling_store(struct kobject *kobj, struct kobj_attribute *attr,
			       const char *buf, size_t count)
{
	int ret;

	if (prof_on)
		return -EEXIST;
	/* The request is read as the boot option would be; its answer only
	 * matters to the option parser. */
	profile_setup((char *)buf);
	ret = profile_init();
	if (ret)
		return ret;
	ret = create_proc_profile();
	if (ret)
		return ret;
	return count;
}
KERNEL_ATTR_RW(profiling);

static ssize_t kexec_loaded_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", !!kexec_image);
}
KERNEL_ATTR_RO(kexec_loaded);

static ssize_t kexec_crash_loaded_show(struct kobject *kobj, struct kobj_attribute *attr,
				       char *buf)
{
	return sprintf(buf, "%d\n", !!kexec_crash_image);
}
KERNEL_ATTR_RO(kexec_crash_loaded);

static ssize_t kexec_crash_size_show(struct kobject *kobj, struct kobj_attribute *attr,
				     char *buf)
{
	return sprintf(buf, "%zu\n", crash_get_memory_size());
}

static ssize_t kexec_crash_size_store(struct kobject *kobj, struct kobj_attribute *attr,
				      const char *buf, size_t count)
{
	unsigned long cnt;
	int ret;

	if (kstrtoul(buf, 0, &cnt))
		return -EINVAL;
	ret = crash_shrink_memory(cnt);
	return ret < 0 ? ret : (ssize_t)count;
}
KERNEL_ATTR_RW(kexec_crash_size);

static ssize_t vmcoreinfo_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	phys_addr_t vmcore_base = paddr_vmcoreinfo_note();

	return sprintf(buf, "%pa %x\n", &vmcore_base, (unsigned int)VMCOREINFO_NOTE_SIZE);
}
KERNEL_ATTR_RO(vmcoreinfo);

static ssize_t rcu_expedited_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", READ_ONCE(rcu_expedited));
}

static ssize_t rcu_expedited_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	if (kstrtoint(buf, 0, &rcu_expedited))
		return -EINVAL;
	return count;
}
KERNEL_ATTR_RW(rcu_expedited);

static ssize_t rcu_normal_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", READ_ONCE(rcu_normal));
}

static ssize_t rcu_normal_store(struct kobject *kobj, struct kobj_attribute *attr,
				const char *buf, size_t count)
{
	if (kstrtoint(buf, 0, &rcu_normal))
		return -EINVAL;
	return count;
}
KERNEL_ATTR_RW(rcu_normal);

static ssize_t notes_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr,
			  char *buf, loff_t off, size_t count)
{
	memcpy(buf, &__start_notes[off], count);
	return count;
}

static struct bin_attribute notes_attr = {
	.attr = { "notes", 0444 },
	.read = notes_read,
};

static struct attribute *kernel_attrs[] = {
	&fscaps_attr.attr,
	&uevent_seqnum_attr.attr,
	&profiling_attr.attr,
	&kexec_loaded_attr.attr,
	&kexec_crash_loaded_attr.attr,
	&kexec_crash_size_attr.attr,
	&vmcoreinfo_attr.attr,
	&rcu_expedited_attr.attr,
	&rcu_normal_attr.attr,
	nullptr,
};

static const struct attribute_group kernel_attr_group = {
	.attrs = kernel_attrs,
};

static int __init ksysfs_init(void)
{
	size_t notes_size = __stop_notes - __start_notes;
	int error;

	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (error)
		goto kset_exit;
	if (notes_size > 0) {
		notes_attr.size = notes_size;
		error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
		if (error)
			goto group_exit;
	}
	return 0;

group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kset_exit:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}
core_initcall(ksysfs_init);

KOVRA_END_DECLS
