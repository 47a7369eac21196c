/* /sys/kernel/boot_params: the boot loader's parameter block and its
 * setup-data list, read-only.  The entries of the list stay in memory
 * that start-up reserved; each read maps what it needs and unmaps it
 * again, so nothing is cached except each entry's length, which is the
 * size of its "data" file. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <asm/io.h>
#include <asm/setup.h>

KOVRA_BEGIN_DECLS

static ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "0x%04x\n", boot_params.hdr.version);
}

static struct kobj_attribute boot_params_version_attr = { { "version", S_IRUGO }, version_show,
							  nullptr };

static ssize_t boot_params_data_read(struct file *fp, struct kobject *kobj,
				     struct bin_attribute *bin_attr, char *buf, loff_t off,
				     size_t count)
{
	memcpy(buf, (char *)&boot_params + off, count);
	return (ssize_t)count;
}

static struct bin_attribute boot_params_data_attr = {
	.attr = { "data", S_IRUGO },
	.size = sizeof(boot_params),
	.read = boot_params_data_read,
};

static struct attribute *boot_params_version_attrs[] = {
	&boot_params_version_attr.attr,
	nullptr,
};

static struct bin_attribute *boot_params_data_attrs[] = {
	&boot_params_data_attr,
	nullptr,
};

static const struct attribute_group boot_params_attr_group = {
	.attrs = boot_params_version_attrs,
	.bin_attrs = boot_params_data_attrs,
};

/* Follows the list from its head: stops at entry stop (its address in
 * *paddr, result 0) or runs to the end (the number of entries, or
 * -EINVAL when an entry to stop at was asked for). */
static int setup_data_walk(int stop, u64 *paddr)
{
	u64 pa_data = boot_params.hdr.setup_data;
	int i = 0;

	while (pa_data) {
		struct setup_data *data;

		if (i == stop) {
			*paddr = pa_data;
			return 0;
		}
		data = (struct setup_data *)ioremap_cache(pa_data, sizeof(*data));
		if (!data)
			return -ENOMEM;
		pa_data = data->next;
		iounmap(data);
		i++;
	}
	return stop < 0 ? i : -EINVAL;
}

static int get_setup_data_total_num(void)
{
	return setup_data_walk(-1, nullptr);
}

static int get_setup_data_paddr(int nr, u64 *paddr)
{
	return setup_data_walk(nr, paddr);
}

/* The mapped 16-byte header of the entry a node's directory names. */
static int setup_data_of_kobj(struct kobject *kobj, u64 *paddr, struct setup_data **data)
{
	int nr, ret;

	ret = kstrtoint(kobject_name(kobj), 10, &nr);
	if (ret)
		return ret;
	ret = get_setup_data_paddr(nr, paddr);
	if (ret)
		return ret;
	*data = (struct setup_data *)ioremap_cache(*paddr, sizeof(**data));
	return *data ? 0 : -ENOMEM;
}

static int get_setup_data_size(int nr, size_t *size)
{
	struct setup_data *data;
	u64 pa_data;
	int ret = get_setup_data_paddr(nr, &pa_data);

	if (ret)
		return ret;
	data = (struct setup_data *)ioremap_cache(pa_data, sizeof(*data));
	if (!data)
		return -ENOMEM;
	*size = data->len;
	iounmap(data);
	return 0;
}

static ssize_t type_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct setup_data *data;
	u64 paddr;
	ssize_t ret = setup_data_of_kobj(kobj, &paddr, &data);

	if (ret)
		return ret;
	ret = sprintf(buf, "0x%x\n", data->type);
	iounmap(data);
	return ret;
}

static ssize_t setup_data_data_read(struct file *fp, struct kobject *kobj,
				    struct bin_attribute *bin_attr, char *buf, loff_t off,
				    size_t count)
{
	struct setup_data *data;
	void *p;
	u64 paddr;
	ssize_t ret = setup_data_of_kobj(kobj, &paddr, &data);

	if (ret)
		return ret;
	if (off > data->len) {
		ret = -EINVAL;
		goto out;
	}
	if (count > (size_t)(data->len - off))
		count = (size_t)(data->len - off);
	if (!count)
		goto out;

	ret = (ssize_t)count;
	p = ioremap_cache(paddr + sizeof(*data), data->len);
	if (!p) {
		ret = -ENOMEM;
		goto out;
	}
	memcpy(buf, (char *)p + off, count);
	iounmap(p);
out:
	iounmap(data);
	return ret;
}

static struct kobj_attribute type_attr = { { "type", S_IRUGO }, type_show, nullptr };

static struct bin_attribute data_attr = {
	.attr = { "data", S_IRUGO },
	.size = 0,
	.read = setup_data_data_read,
};

static struct attribute *setup_type_attrs[] = {
	&type_attr.attr,
	nullptr,
};

static struct bin_attribute *setup_data_data_attrs[] = {
	&data_attr,
	nullptr,
};

static const struct attribute_group setup_data_attr_group = {
	.attrs = setup_type_attrs,
	.bin_attrs = setup_data_data_attrs,
};

static int __init create_setup_data_node(struct kobject *parent, struct kobject **kobjp, int nr)
{
	struct kobject *kobj;
	char name[16];
	size_t size;
	int ret;

	snprintf(name, sizeof(name), "%d", nr);
	kobj = kobject_create_and_add(name, parent);
	if (!kobj)
		return -ENOMEM;

	ret = get_setup_data_size(nr, &size);
	if (ret)
		goto out_kobj;
	data_attr.size = size;
	ret = sysfs_create_group(kobj, &setup_data_attr_group);
	if (ret)
		goto out_kobj;
	*kobjp = kobj;
	return 0;

out_kobj:
	kobject_put(kobj);
	return ret;
}

static void __init cleanup_setup_data_node(struct kobject *kobj)
{
	sysfs_remove_group(kobj, &setup_data_attr_group);
	kobject_put(kobj);
}

static int __init create_setup_data_nodes(struct kobject *parent)
{
	struct kobject *setup_data_kobj, **kobjp;
	int i, j, nr, ret = 0;
	u64 pa_data = boot_params.hdr.setup_data;

	if (!pa_data)
		return 0;

	setup_data_kobj = kobject_create_and_add("setup_data", parent);
	if (!setup_data_kobj)
		return -ENOMEM;

	nr = get_setup_data_total_num();
	if (nr < 0) {
		ret = nr;
		goto out_setup_data_kobj;
	}
	kobjp = (struct kobject **)kmalloc_array((size_t)nr, sizeof(*kobjp), GFP_KERNEL);
	if (!kobjp) {
		ret = -ENOMEM;
		goto out_setup_data_kobj;
	}

	for (i = 0; i < nr; i++) {
		ret = create_setup_data_node(setup_data_kobj, kobjp + i, i);
		if (ret)
			goto out_clean_nodes;
	}

	kfree(kobjp);
	return 0;

out_clean_nodes:
	for (j = i - 1; j >= 0; j--)
		cleanup_setup_data_node(*(kobjp + j));
	kfree(kobjp);
out_setup_data_kobj:
	kobject_put(setup_data_kobj);
	return ret;
}

static int __init boot_params_ksysfs_init(void)
{
	struct kobject *boot_params_kobj;
	int ret;

	boot_params_kobj = kobject_create_and_add("boot_params", kernel_kobj);
	if (!boot_params_kobj)
		return -ENOMEM;

	ret = sysfs_create_group(boot_params_kobj, &boot_params_attr_group);
	if (ret)
		goto out_boot_params_kobj;

	ret = create_setup_data_nodes(boot_params_kobj);
	if (ret)
		goto out_create_group;
	return 0;

out_create_group:
	sysfs_remove_group(boot_params_kobj, &boot_params_attr_group);
out_boot_params_kobj:
	kobject_put(boot_params_kobj);
	return ret;
}
arch_initcall(boot_params_ksysfs_init);

KOVRA_END_DECLS
