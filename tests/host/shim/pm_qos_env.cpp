/* Host stand-ins for the neighbours of PM QoS that the host tests do not
 * exercise: timed resets are never cancelled (rcu_env.cpp stands in for
 * queueing work), and the device files and debug view are registered
 * nowhere. */
#include <kovra/workqueue.h>
#include <kovra/miscdevice.h>
#include <kovra/debugfs.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/libfs.h>
#include <kovra/kstrtox.h>
#include <kovra/jiffies.h>
#include <kovra/errno.h>

namespace kovra {

bool cancel_delayed_work_sync(struct delayed_work *dwork) { return false; }
unsigned long __usecs_to_jiffies(const unsigned int u) { return u; }

int misc_register(struct miscdevice *misc) { return -ENODEV; }
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent) { return nullptr; }
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops)
{
	return nullptr;
}

void seq_puts(struct seq_file *m, const char *s) {}
void seq_printf(struct seq_file *m, const char *fmt, ...) {}
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	return -ENODEV;
}
int single_release(struct inode *inode, struct file *file) { return 0; }
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos) { return 0; }
loff_t seq_lseek(struct file *file, loff_t offset, int whence) { return 0; }
loff_t noop_llseek(struct file *file, loff_t offset, int whence) { return file->f_pos; }
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
				size_t available)
{
	return 0;
}
int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res)
{
	return -EINVAL;
}

} // namespace kovra
