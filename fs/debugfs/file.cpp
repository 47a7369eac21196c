/* debugfs files: the proxies that guard a creator's operations against the
 * removal of the file, and the ready-made files bound to one variable.
 *
 * The creator's own table (the "real" one) hangs off the dentry.  A file
 * made safe opens through the full proxy: each open file gets a private
 * table whose operations enter a read section of debugfs_srcu, check that
 * the file still exists and only then call the real operation.  A file
 * made unsafe opens through the open proxy, which hands the file the real
 * table itself; those operations make the checks on their own, as every
 * typed file below does. */
#include <kovra/debugfs.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/dcache.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/kstrtox.h>
#include <kovra/libfs.h>
#include <kovra/module.h>
#include <kovra/nodemask.h>
#include <kovra/read_write.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/srcu.h>
#include <kovra/string.h>
#include <asm/io.h>
#include <asm/uaccess.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/stat.h>
#include "internal.h"

static const struct dentry *F_DENTRY(const struct file *filp)
{
	return filp->f_path.dentry;
}

static const struct file_operations *debugfs_real_fops(const struct file *filp)
{
	return (const struct file_operations *)F_DENTRY(filp)->d_fsdata;
}

/* call() inside a read section while the file exists; removed instead
 * once it is gone. */
template <typename Ret, typename Call>
static Ret debugfs_protected(const struct file *filp, Ret removed, Call call)
{
	int srcu_idx;
	Ret r = removed;

	if (!debugfs_use_file_start(F_DENTRY(filp), &srcu_idx))
		r = call();
	debugfs_use_file_finish(srcu_idx);
	return r;
}

KOVRA_BEGIN_DECLS

/* ------------------------------------------------- the no-op table */

static ssize_t default_read_file(struct file *file, char __user *buf, size_t count,
				 loff_t *ppos)
{
	return 0;
}

static ssize_t default_write_file(struct file *file, const char __user *buf, size_t count,
				  loff_t *ppos)
{
	return (ssize_t)count;
}

const struct file_operations debugfs_noop_file_operations = {
	.llseek = noop_llseek,
	.read = default_read_file,
	.write = default_write_file,
	.open = simple_open,
};

/* ------------------------------------------------ removal protection */

int debugfs_use_file_start(const struct dentry *dentry, int *srcu_idx)
{
	*srcu_idx = srcu_read_lock(&debugfs_srcu);
	barrier();
	if (d_unlinked(dentry))
		return -EIO;
	return 0;
}
EXPORT_SYMBOL_GPL(debugfs_use_file_start);

void debugfs_use_file_finish(int srcu_idx)
{
	srcu_read_unlock(&debugfs_srcu, srcu_idx);
}
EXPORT_SYMBOL_GPL(debugfs_use_file_finish);

ssize_t debugfs_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	return debugfs_protected<ssize_t>(file, -EIO,
					  [&] { return simple_attr_read(file, buf, len, ppos); });
}
EXPORT_SYMBOL_GPL(debugfs_attr_read);

ssize_t debugfs_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return debugfs_protected<ssize_t>(file, -EIO,
					  [&] { return simple_attr_write(file, buf, len, ppos); });
}
EXPORT_SYMBOL_GPL(debugfs_attr_write);

/* The real table with a reference on its module, or null after the
 * warning when its owner forgot to remove the file. */
static const struct file_operations *debugfs_get_real_fops(const struct file *filp)
{
	const struct file_operations *real_fops = fops_get(debugfs_real_fops(filp));

	if (!real_fops)
		WARN(1, "debugfs file owner did not clean up at exit: %pd", F_DENTRY(filp));
	return real_fops;
}

static int open_proxy_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *real_fops;
	int srcu_idx, r;

	r = debugfs_use_file_start(F_DENTRY(filp), &srcu_idx);
	if (r) {
		r = -ENOENT;
		goto out;
	}
	real_fops = debugfs_get_real_fops(filp);
	if (!real_fops) {
		r = -ENXIO;
		goto out;
	}
	/* The file holds the module reference from here on. */
	replace_fops(filp, real_fops);
	if (real_fops->open)
		r = real_fops->open(inode, filp);
out:
	debugfs_use_file_finish(srcu_idx);
	return r;
}

const struct file_operations debugfs_open_proxy_file_operations = {
	.open = open_proxy_open,
};

/* --------------------------------------------------- the full proxy */

static loff_t full_proxy_llseek(struct file *filp, loff_t offset, int whence)
{
	return debugfs_protected<loff_t>(filp, -EIO, [&] {
		return debugfs_real_fops(filp)->llseek(filp, offset, whence);
	});
}

static ssize_t full_proxy_read(struct file *filp, char __user *buf, size_t size, loff_t *ppos)
{
	return debugfs_protected<ssize_t>(filp, -EIO, [&] {
		return debugfs_real_fops(filp)->read(filp, buf, size, ppos);
	});
}

static ssize_t full_proxy_write(struct file *filp, const char __user *buf, size_t size,
				loff_t *ppos)
{
	return debugfs_protected<ssize_t>(filp, -EIO, [&] {
		return debugfs_real_fops(filp)->write(filp, buf, size, ppos);
	});
}

static unsigned int full_proxy_poll(struct file *filp, struct poll_table_struct *wait)
{
	return debugfs_protected<unsigned int>(filp, POLLHUP, [&] {
		return debugfs_real_fops(filp)->poll(filp, wait);
	});
}

static long full_proxy_unlocked_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	return debugfs_protected<long>(filp, -EIO, [&] {
		return debugfs_real_fops(filp)->unlocked_ioctl(filp, cmd, arg);
	});
}

/* Not protected: the real release always runs, so nothing leaks. */
static int full_proxy_release(struct inode *inode, struct file *filp)
{
	const struct file_operations *real_fops = debugfs_real_fops(filp);
	const struct file_operations *proxy_fops = filp->f_op;
	int r = 0;

	if (real_fops->release)
		r = real_fops->release(inode, filp);

	replace_fops(filp, d_inode(F_DENTRY(filp))->i_fop);
	kfree(proxy_fops);
	module_put(real_fops->owner);
	return r;
}

static void full_proxy_fops_init(struct file_operations *proxy_fops,
				 const struct file_operations *real_fops)
{
	proxy_fops->release = full_proxy_release;
	if (real_fops->llseek)
		proxy_fops->llseek = full_proxy_llseek;
	if (real_fops->read)
		proxy_fops->read = full_proxy_read;
	if (real_fops->write)
		proxy_fops->write = full_proxy_write;
	if (real_fops->poll)
		proxy_fops->poll = full_proxy_poll;
	if (real_fops->unlocked_ioctl)
		proxy_fops->unlocked_ioctl = full_proxy_unlocked_ioctl;
}

static int full_proxy_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *real_fops;
	struct file_operations *proxy_fops;
	int srcu_idx, r;

	r = debugfs_use_file_start(F_DENTRY(filp), &srcu_idx);
	if (r) {
		r = -ENOENT;
		goto out;
	}
	real_fops = debugfs_get_real_fops(filp);
	if (!real_fops) {
		r = -ENXIO;
		goto out;
	}
	proxy_fops = (struct file_operations *)kzalloc(sizeof(*proxy_fops), GFP_KERNEL);
	if (!proxy_fops) {
		r = -ENOMEM;
		goto put_real;
	}
	full_proxy_fops_init(proxy_fops, real_fops);
	replace_fops(filp, proxy_fops);

	if (real_fops->open) {
		r = real_fops->open(inode, filp);
		if (r) {
			replace_fops(filp, d_inode(F_DENTRY(filp))->i_fop);
			goto free_proxy;
		}
		if (filp->f_op != proxy_fops) {
			/* The file is no longer protected against removal. */
			WARN(1, "debugfs file owner replaced proxy fops: %pd", F_DENTRY(filp));
			goto free_proxy;
		}
	}
	goto out;

free_proxy:
	kfree(proxy_fops);
put_real:
	module_put(real_fops->owner);
out:
	debugfs_use_file_finish(srcu_idx);
	return r;
}

const struct file_operations debugfs_full_proxy_file_operations = {
	.open = full_proxy_open,
};

/* ------------------------------------------------------ number files */

/* The table by the mode: no write bit, read-only; no read bit,
 * write-only; else read-write. */
static struct dentry *debugfs_create_mode_unsafe(const char *name, umode_t mode,
						 struct dentry *parent, void *value,
						 const struct file_operations *fops,
						 const struct file_operations *fops_ro,
						 const struct file_operations *fops_wo)
{
	if (!(mode & 0222))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops_ro);
	if (!(mode & 0444))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops_wo);
	return debugfs_create_file_unsafe(name, mode, parent, value, fops);
}

/* Each access is one access of the variable's width; the getter widens
 * to 64 bits (sign-extending only atomic_t), the setter keeps the low
 * bits that fit. */
#define DEBUGFS_GETSET(tname, ctype, get_expr, set_stmt)                       \
	static int debugfs_##tname##_get(void *data, u64 *val)                 \
	{                                                                      \
		ctype *p = (ctype *)data;                                      \
		*val = (u64)(get_expr);                                        \
		return 0;                                                      \
	}                                                                      \
	static int debugfs_##tname##_set(void *data, u64 val)                  \
	{                                                                      \
		ctype *p = (ctype *)data;                                      \
		set_stmt;                                                      \
		return 0;                                                      \
	}

DEBUGFS_GETSET(u8, u8, READ_ONCE(*p), WRITE_ONCE(*p, (u8)val))
DEBUGFS_GETSET(u16, u16, READ_ONCE(*p), WRITE_ONCE(*p, (u16)val))
DEBUGFS_GETSET(u32, u32, READ_ONCE(*p), WRITE_ONCE(*p, (u32)val))
DEBUGFS_GETSET(u64, u64, READ_ONCE(*p), WRITE_ONCE(*p, val))
DEBUGFS_GETSET(ulong, unsigned long, READ_ONCE(*p), WRITE_ONCE(*p, (unsigned long)val))
DEBUGFS_GETSET(size_t, size_t, READ_ONCE(*p), WRITE_ONCE(*p, (size_t)val))
DEBUGFS_GETSET(atomic_t, atomic_t, (s64)p->read_relaxed(), p->set_relaxed((int)val))

/* One attribute table: the getter and setter given (null for none) with
 * the print format. */
#define DEBUGFS_ATTR_FOPS(fops, get, set, fmt)                                 \
	static int fops##_open(struct inode *inode, struct file *file)         \
	{                                                                      \
		return simple_attr_open(inode, file, get, set, fmt);           \
	}                                                                      \
	static const struct file_operations fops = {                           \
		.llseek = generic_file_llseek,                                 \
		.read = debugfs_attr_read,                                     \
		.write = debugfs_attr_write,                                   \
		.open = fops##_open,                                           \
		.release = simple_attr_release,                                \
	}

/* The three tables of a number file and its creator. */
#define DEBUGFS_NUMBER_FILE(fname, ctype, tname, fmt)                          \
	DEBUGFS_ATTR_FOPS(fops_##fname, debugfs_##tname##_get, debugfs_##tname##_set, fmt); \
	DEBUGFS_ATTR_FOPS(fops_##fname##_ro, debugfs_##tname##_get, nullptr, fmt); \
	DEBUGFS_ATTR_FOPS(fops_##fname##_wo, nullptr, debugfs_##tname##_set, fmt); \
	struct dentry *debugfs_create_##fname(const char *name, umode_t mode,  \
					      struct dentry *parent, ctype *value) \
	{                                                                      \
		return debugfs_create_mode_unsafe(name, mode, parent, value,   \
						  &fops_##fname, &fops_##fname##_ro, \
						  &fops_##fname##_wo);         \
	}                                                                      \
	EXPORT_SYMBOL_GPL(debugfs_create_##fname)

DEBUGFS_NUMBER_FILE(u8, u8, u8, "%llu\n");
DEBUGFS_NUMBER_FILE(u16, u16, u16, "%llu\n");
DEBUGFS_NUMBER_FILE(u32, u32, u32, "%llu\n");
DEBUGFS_NUMBER_FILE(u64, u64, u64, "%llu\n");
DEBUGFS_NUMBER_FILE(ulong, unsigned long, ulong, "%llu\n");
DEBUGFS_NUMBER_FILE(x8, u8, u8, "0x%02llx\n");
DEBUGFS_NUMBER_FILE(x16, u16, u16, "0x%04llx\n");
DEBUGFS_NUMBER_FILE(x32, u32, u32, "0x%08llx\n");
DEBUGFS_NUMBER_FILE(x64, u64, u64, "0x%016llx\n");
DEBUGFS_NUMBER_FILE(size_t, size_t, size_t, "%llu\n");
DEBUGFS_NUMBER_FILE(atomic_t, atomic_t, atomic_t, "%lld\n");

/* ------------------------------------------------------ boolean files */

ssize_t debugfs_read_file_bool(struct file *file, char __user *user_buf, size_t count,
			       loff_t *ppos)
{
	char buf[3];
	int r;

	r = debugfs_protected<int>(file, -EIO, [&] {
		buf[0] = READ_ONCE(*(bool *)file->private_data) ? 'Y' : 'N';
		return 0;
	});
	if (r)
		return r;
	buf[1] = '\n';
	buf[2] = '\0';
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}
EXPORT_SYMBOL_GPL(debugfs_read_file_bool);

/* Text that is no boolean word is refused and changes nothing. */
ssize_t debugfs_write_file_bool(struct file *file, const char __user *user_buf, size_t count,
				loff_t *ppos)
{
	char buf[32];
	size_t buf_size = min(count, sizeof(buf) - 1);
	bool bv;
	int r;

	if (copy_from_user(buf, user_buf, buf_size))
		return -EFAULT;
	buf[buf_size] = '\0';
	if (kstrtobool(buf, &bv))
		return -EINVAL;

	r = debugfs_protected<int>(file, -EIO, [&] {
		WRITE_ONCE(*(bool *)file->private_data, bv);
		return 0;
	});
	return r ? r : (ssize_t)count;
}
EXPORT_SYMBOL_GPL(debugfs_write_file_bool);

static const struct file_operations fops_bool = {
	.llseek = default_llseek,
	.read = debugfs_read_file_bool,
	.write = debugfs_write_file_bool,
	.open = simple_open,
};

static const struct file_operations fops_bool_ro = {
	.llseek = default_llseek,
	.read = debugfs_read_file_bool,
	.open = simple_open,
};

static const struct file_operations fops_bool_wo = {
	.llseek = default_llseek,
	.write = debugfs_write_file_bool,
	.open = simple_open,
};

struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent,
				   bool *value)
{
	return debugfs_create_mode_unsafe(name, mode, parent, value, &fops_bool, &fops_bool_ro,
					  &fops_bool_wo);
}
EXPORT_SYMBOL_GPL(debugfs_create_bool);

/* --------------------------------------------------------- blob files */

static ssize_t read_file_blob(struct file *file, char __user *user_buf, size_t count,
			      loff_t *ppos)
{
	struct debugfs_blob_wrapper *blob = (struct debugfs_blob_wrapper *)file->private_data;

	return debugfs_protected<ssize_t>(file, -EIO, [&] {
		return simple_read_from_buffer(user_buf, count, ppos, blob->data, blob->size);
	});
}

static const struct file_operations fops_blob = {
	.llseek = default_llseek,
	.read = read_file_blob,
	.open = simple_open,
};

struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob_wrapper *blob)
{
	return debugfs_create_file_unsafe(name, mode, parent, blob, &fops_blob);
}
EXPORT_SYMBOL_GPL(debugfs_create_blob);

/* ---------------------------------------------------- u32 array files */

struct array_data {
	u32 *array;
	u32 elements;
};

/* The numbers separated by single blanks and ended by a newline; each
 * takes at most ten digits and one separator. */
static void u32_format_array(char *buf, size_t bufsize, const u32 *array, u32 elements)
{
	for (u32 i = 0; i < elements; i++) {
		int len = scnprintf(buf, bufsize, "%u%c", array[i], i + 1 < elements ? ' ' : '\n');

		buf += len;
		bufsize -= (size_t)len;
	}
}

/* The text is a snapshot taken here, kept until release. */
static int u32_array_open(struct inode *inode, struct file *file)
{
	struct array_data *data = (struct array_data *)inode->i_private;
	size_t size = (size_t)data->elements * 11;
	char *buf = (char *)kmalloc(size + 1, GFP_KERNEL);

	if (!buf)
		return -ENOMEM;
	buf[size] = '\0';
	buf[0] = '\0';
	u32_format_array(buf, size + 1, data->array, data->elements);
	file->private_data = buf;
	return nonseekable_open(inode, file);
}

static ssize_t u32_array_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	const char *text = (const char *)file->private_data;

	return simple_read_from_buffer(buf, len, ppos, text, strlen(text));
}

static int u32_array_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static const struct file_operations u32_array_fops = {
	.llseek = no_llseek,
	.read = u32_array_read,
	.open = u32_array_open,
	.release = u32_array_release,
};

struct dentry *debugfs_create_u32_array(const char *name, umode_t mode, struct dentry *parent,
					u32 *array, u32 elements)
{
	struct array_data *data = (struct array_data *)kmalloc(sizeof(*data), GFP_KERNEL);
	struct dentry *dentry;

	if (!data)
		return nullptr;
	data->array = array;
	data->elements = elements;
	dentry = debugfs_create_file_unsafe(name, mode, parent, data, &u32_array_fops);
	if (!dentry)
		kfree(data);
	return dentry;
}
EXPORT_SYMBOL_GPL(debugfs_create_u32_array);

/* ----------------------------------------------------- register files */

void debugfs_print_regs32(struct seq_file *s, const struct debugfs_reg32 *regs, int nregs,
			  void __iomem *base, const char *prefix)
{
	for (int i = 0; i < nregs; i++, regs++) {
		if (prefix)
			seq_printf(s, "%s", prefix);
		seq_printf(s, "%s = 0x%08x\n", regs->name,
			   readl((const char __iomem *)base + regs->offset));
		if (seq_has_overflowed(s))
			break;
	}
}
EXPORT_SYMBOL_GPL(debugfs_print_regs32);

static int debugfs_show_regset32(struct seq_file *s, void *data)
{
	struct debugfs_regset32 *regset = (struct debugfs_regset32 *)s->private_;

	debugfs_print_regs32(s, regset->regs, regset->nregs, regset->base, "");
	return 0;
}

static int debugfs_open_regset32(struct inode *inode, struct file *file)
{
	return single_open(file, debugfs_show_regset32, inode->i_private);
}

static const struct file_operations fops_regset32 = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = debugfs_open_regset32,
	.release = single_release,
};

struct dentry *debugfs_create_regset32(const char *name, umode_t mode, struct dentry *parent,
				       struct debugfs_regset32 *regset)
{
	return debugfs_create_file(name, mode, parent, regset, &fops_regset32);
}
EXPORT_SYMBOL_GPL(debugfs_create_regset32);

/* ------------------------------------------------- device text files */

struct debugfs_devm_entry {
	int (*read)(struct seq_file *seq, void *data);
	struct device *dev;
};

static int debugfs_devm_entry_open(struct inode *inode, struct file *f)
{
	struct debugfs_devm_entry *entry = (struct debugfs_devm_entry *)inode->i_private;

	return single_open(f, entry->read, entry->dev);
}

static const struct file_operations debugfs_devm_entry_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = debugfs_devm_entry_open,
	.release = single_release,
};

/* Plain memory of the device: freed when the driver detaches. */
static void debugfs_devm_entry_release(struct device *dev, void *res) {}

struct dentry *debugfs_create_devm_seqfile(struct device *dev, const char *name,
					   struct dentry *parent,
					   int (*read_fn)(struct seq_file *s, void *data))
{
	struct debugfs_devm_entry *entry;

	if (IS_ERR(parent))
		return (struct dentry *)ERR_PTR(-ENOENT);

	entry = (struct debugfs_devm_entry *)devres_alloc_node(debugfs_devm_entry_release,
								sizeof(*entry), GFP_KERNEL,
								NUMA_NO_NODE);
	if (!entry)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	devres_add(dev, entry);
	entry->read = read_fn;
	entry->dev = dev;
	return debugfs_create_file(name, 0444, parent, entry, &debugfs_devm_entry_ops);
}
EXPORT_SYMBOL_GPL(debugfs_create_devm_seqfile);

KOVRA_END_DECLS
