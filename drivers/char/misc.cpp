/* The misc core: major 10 shared by small drivers.  A registered
 * miscdevice gets a fixed or an allocated minor and a node in the class
 * "misc"; opening the node installs the driver's file operations. */
#include <kovra/miscdevice.h>
#include <kovra/device.h>
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/bitops.h>
#include <kovra/bitmap.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

/* Registered devices, newest first, so that a later device with the same
 * minor is found first. */
static LIST_HEAD(misc_list);
/* Guards the list, the minor bitmap, registration and open. */
static DEFINE_MUTEX(misc_mtx);

/* Bit i set: dynamic minor 63 - i is in use. */
static DECLARE_BITMAP(misc_minors, DYNAMIC_MINORS);

static struct class_ *misc_class;

static void *misc_seq_start(struct seq_file *seq, loff_t *pos)
	__acquires(misc_mtx)
{
	mutex_lock(&misc_mtx);
	return seq_list_start(&misc_list, *pos);
}

static void *misc_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	return seq_list_next(v, &misc_list, pos);
}

static void misc_seq_stop(struct seq_file *seq, void *v)
	__releases(misc_mtx)
{
	mutex_unlock(&misc_mtx);
}

static int misc_seq_show(struct seq_file *seq, void *v)
{
	const struct miscdevice *p = list_entry((struct list_head *)v, struct miscdevice, list);

	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

static const struct seq_operations misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

static int misc_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &misc_seq_ops);
}

static const struct file_operations misc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = misc_seq_open,
	.release = seq_release,
};

/* The driver's operations for a minor, pinned, or null. */
static const struct file_operations *misc_find_fops(int minor, struct miscdevice **found)
{
	struct miscdevice *c;

	list_for_each_entry(c, &misc_list, list) {
		if (c->minor != minor)
			continue;
		*found = c;
		return fops_get(c->fops);
	}
	return nullptr;
}

static int misc_open(struct inode *inode, struct file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	struct miscdevice *c = nullptr;
	const struct file_operations *new_fops;
	int err = -ENODEV;

	mutex_lock(&misc_mtx);
	new_fops = misc_find_fops(minor, &c);
	if (!new_fops) {
		mutex_unlock(&misc_mtx);
		request_module("char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mtx);
		new_fops = misc_find_fops(minor, &c);
		if (!new_fops)
			goto fail;
	}

	/* The driver finds its miscdevice here, at open and later. */
	file->private_data = c;
	err = 0;
	replace_fops(file, new_fops);
	if (file->f_op->open)
		err = file->f_op->open(inode, file);
fail:
	mutex_unlock(&misc_mtx);
	return err;
}

int misc_register(struct miscdevice *misc)
{
	dev_t dev;
	int err = 0;
	bool is_dynamic = misc->minor == MISC_DYNAMIC_MINOR;

	INIT_LIST_HEAD(&misc->list);
	mutex_lock(&misc_mtx);

	if (is_dynamic) {
		long i = (long)find_first_zero_bit(misc_minors, DYNAMIC_MINORS);

		if (i >= DYNAMIC_MINORS) {
			err = -EBUSY;
			goto out;
		}
		misc->minor = DYNAMIC_MINORS - (int)i - 1;
		set_bit(i, misc_minors);
	} else {
		struct miscdevice *c;

		list_for_each_entry(c, &misc_list, list) {
			if (c->minor == misc->minor) {
				err = -EBUSY;
				goto out;
			}
		}
	}

	dev = MKDEV(MISC_MAJOR, misc->minor);
	misc->this_device = device_create_with_groups(misc_class, misc->parent, dev, misc,
						      misc->groups, "%s", misc->name);
	if (IS_ERR(misc->this_device)) {
		if (is_dynamic) {
			clear_bit(DYNAMIC_MINORS - misc->minor - 1, misc_minors);
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		err = (int)PTR_ERR(misc->this_device);
		goto out;
	}

	list_add(&misc->list, &misc_list);
out:
	mutex_unlock(&misc_mtx);
	return err;
}
EXPORT_SYMBOL(misc_register);

void misc_deregister(struct miscdevice *misc)
{
	int i = DYNAMIC_MINORS - misc->minor - 1;

	if (WARN_ON(list_empty(&misc->list)))
		return;

	mutex_lock(&misc_mtx);
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
	if (i < DYNAMIC_MINORS && i >= 0)
		clear_bit(i, misc_minors);
	mutex_unlock(&misc_mtx);
}
EXPORT_SYMBOL(misc_deregister);

static char *misc_devnode(struct device *dev, umode_t *mode)
{
	struct miscdevice *c = (struct miscdevice *)dev_get_drvdata(dev);

	if (mode && c->mode)
		*mode = c->mode;
	if (c->nodename)
		return kstrdup(c->nodename, GFP_KERNEL);
	return nullptr;
}

static const struct file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_open,
};

static int __init misc_init(void)
{
	int err;
	struct proc_dir_entry *ret = proc_create("misc", 0, nullptr, &misc_proc_fops);

	misc_class = class_create(THIS_MODULE, "misc");
	err = (int)PTR_ERR(misc_class);
	if (IS_ERR(misc_class))
		goto fail_remove;

	err = -EIO;
	if (register_chrdev(MISC_MAJOR, "misc", &misc_fops))
		goto fail_printk;
	misc_class->devnode = misc_devnode;
	return 0;

fail_printk:
	printk("unable to get major %d for misc devices\n", MISC_MAJOR);
	class_destroy(misc_class);
fail_remove:
	if (ret)
		remove_proc_entry("misc", nullptr);
	return err;
}
subsys_initcall(misc_init);

KOVRA_END_DECLS
