/* Host stand-ins for the neighbours of the misc core: device creation
 * hands out distinct records (or fails on request) and remembers the
 * numbers it was asked for; proc, class and module calls do nothing. */
#include <set>
#include <vector>
#include <kovra/device.h>
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/err.h>
#include <kovra/errno.h>

namespace kovra {

/* A non-zero error makes the next device creation fail with it. */
int host_misc_create_error;
/* The numbers of the devices that exist. */
std::set<dev_t> host_misc_devices;

static struct device host_misc_device_store[256];

struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt,
					 void *drvdata, const struct attribute_group **groups,
					 const char *fmt, ...)
{
	if (host_misc_create_error) {
		int err = host_misc_create_error;

		host_misc_create_error = 0;
		return (struct device *)ERR_PTR(err);
	}
	host_misc_devices.insert(devt);
	return &host_misc_device_store[MINOR(devt) & 255];
}

void device_destroy(struct class_ *cls, dev_t devt)
{
	host_misc_devices.erase(devt);
}

struct class_ *__class_create(struct module *owner, const char *name, void *key)
{
	return (struct class_ *)ERR_PTR(-ENODEV);
}
void class_destroy(struct class_ *cls) {}
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
		      const char *name, const struct file_operations *fops)
{
	return -EBUSY;
}
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data)
{
	return nullptr;
}
void remove_proc_entry(const char *name, struct proc_dir_entry *parent) {}
int seq_open(struct file *file, const struct seq_operations *op) { return -ENODEV; }
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos) { return 0; }
loff_t seq_lseek(struct file *file, loff_t offset, int whence) { return 0; }
int seq_release(struct inode *inode, struct file *file) { return 0; }
struct list_head *seq_list_start(struct list_head *head, loff_t pos) { return nullptr; }
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos) { return nullptr; }
void seq_printf(struct seq_file *m, const char *fmt, ...) {}
loff_t noop_llseek(struct file *file, loff_t offset, int whence) { return file->f_pos; }
bool try_module_get(struct module *module) { return true; }
void module_put(struct module *module) {}

} // namespace kovra
