/* /proc/devices: the character majors, then the block majors, one hash
 * bucket of a registry per position. */
#include <kovra/kernel.h>
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/init.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

/* Both registries have 255 buckets. */
#define DEVINFO_BUCKETS CHRDEV_MAJOR_HASH_SIZE

KOVRA_BEGIN_DECLS

static int devinfo_show(struct seq_file *f, void *v)
{
	long i = (long)*(loff_t *)v;

	if (i < DEVINFO_BUCKETS) {
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show(f, (off_t)i);
	} else {
		i -= DEVINFO_BUCKETS;
		if (i == 0)
			seq_puts(f, "\nBlock devices:\n");
		blkdev_show(f, (off_t)i);
	}
	return 0;
}

static void *devinfo_start(struct seq_file *f, loff_t *pos)
{
	return *pos < 2 * DEVINFO_BUCKETS ? pos : nullptr;
}

static void *devinfo_next(struct seq_file *f, void *v, loff_t *pos)
{
	(*pos)++;
	return *pos < 2 * DEVINFO_BUCKETS ? pos : nullptr;
}

static void devinfo_stop(struct seq_file *f, void *v) {}

static const struct seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

static int devinfo_open(struct inode *inode, struct file *filp)
{
	return seq_open(filp, &devinfo_ops);
}

static const struct file_operations proc_devinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devinfo_open,
	.release = seq_release,
};

static int __init proc_devices_init(void)
{
	proc_create("devices", 0, nullptr, &proc_devinfo_operations);
	return 0;
}
fs_initcall(proc_devices_init);

KOVRA_END_DECLS
