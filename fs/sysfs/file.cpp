/* sysfs attribute files: the show/store contract of text attributes, raw
 * binary attributes, and creating, changing and removing files. */
#include "sysfs.h"
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

/* The object of an attribute file is its directory's. */
static struct kobject *sysfs_file_kobj(struct kernfs_node *kn)
{
	return (struct kobject *)kn->parent->priv;
}

static const struct sysfs_ops *sysfs_file_ops(struct kernfs_node *kn)
{
	return sysfs_file_kobj(kn)->ktype->sysfs_ops;
}

static int sysfs_kf_seq_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	ssize_t count;
	char *buf;

	/* Less than a page left: have the sequential layer retry with a
	 * larger buffer. */
	count = seq_get_buf(sf, &buf);
	if (count < (ssize_t)PAGE_SIZE) {
		seq_commit(sf, -1);
		return 0;
	}
	memset(buf, 0, PAGE_SIZE);

	count = ops->show(kobj, (struct attribute *)of->kn->priv, buf);
	if (count < 0)
		return (int)count;
	if (count >= (ssize_t)PAGE_SIZE) {
		printk("fill_read_buffer: %pS returned bad count\n", (void *)ops->show);
		count = PAGE_SIZE - 1;
	}
	seq_commit(sf, (int)count);
	return 0;
}

static ssize_t sysfs_kf_bin_read(struct kernfs_open_file *of, char *buf, size_t count,
				 loff_t pos)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	loff_t size = of->kn->attr.size;

	if (!count)
		return 0;
	if (size) {
		if (pos >= size)
			return 0;
		if (pos + (loff_t)count > size)
			count = size - pos;
	}
	if (!battr->read)
		return -EIO;
	return battr->read(of->file, kobj, battr, buf, pos, count);
}

/* The preallocated buffer holds the whole text; a read at pos returns what
 * follows pos. */
static ssize_t sysfs_kf_read(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	ssize_t len;

	if (WARN_ON_ONCE(buf != of->prealloc_buf))
		return 0;
	len = ops->show(kobj, (struct attribute *)of->kn->priv, buf);
	if (len < 0)
		return len;
	if (pos) {
		if (len <= pos)
			return 0;
		len -= pos;
		memmove(buf, buf + pos, len);
	}
	return min_t(ssize_t, count, len);
}

static ssize_t sysfs_kf_write(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	struct kobject *kobj = sysfs_file_kobj(of->kn);

	if (!count)
		return 0;
	return ops->store(kobj, (struct attribute *)of->kn->priv, buf, count);
}

static ssize_t sysfs_kf_bin_write(struct kernfs_open_file *of, char *buf, size_t count,
				  loff_t pos)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	loff_t size = of->kn->attr.size;

	if (size) {
		if (size <= pos)
			return -EFBIG;
		count = min_t(ssize_t, count, size - pos);
	}
	if (!count)
		return 0;
	if (!battr->write)
		return -EIO;
	return battr->write(of->file, kobj, battr, buf, pos, count);
}

static int sysfs_kf_bin_mmap(struct kernfs_open_file *of, struct vm_area_struct *vma)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);

	return battr->mmap(of->file, kobj, battr, vma);
}

const struct kernfs_ops sysfs_file_kfops_empty = {};

const struct kernfs_ops sysfs_file_kfops_ro = {
	.seq_show = sysfs_kf_seq_show,
};

const struct kernfs_ops sysfs_file_kfops_wo = {
	.write = sysfs_kf_write,
};

const struct kernfs_ops sysfs_file_kfops_rw = {
	.seq_show = sysfs_kf_seq_show,
	.write = sysfs_kf_write,
};

const struct kernfs_ops sysfs_prealloc_kfops_ro = {
	.read = sysfs_kf_read,
	.prealloc = true,
};

const struct kernfs_ops sysfs_prealloc_kfops_wo = {
	.prealloc = true,
	.write = sysfs_kf_write,
};

const struct kernfs_ops sysfs_prealloc_kfops_rw = {
	.read = sysfs_kf_read,
	.prealloc = true,
	.write = sysfs_kf_write,
};

const struct kernfs_ops sysfs_bin_kfops_ro = {
	.read = sysfs_kf_bin_read,
};

const struct kernfs_ops sysfs_bin_kfops_wo = {
	.write = sysfs_kf_bin_write,
};

const struct kernfs_ops sysfs_bin_kfops_rw = {
	.read = sysfs_kf_bin_read,
	.write = sysfs_kf_bin_write,
};

const struct kernfs_ops sysfs_bin_kfops_mmap = {
	.read = sysfs_kf_bin_read,
	.write = sysfs_kf_bin_write,
	.mmap = sysfs_kf_bin_mmap,
};

/* The operations of a text attribute follow its object type's pair, not
 * the attribute's own routines: whether an open is allowed is decided by
 * the mode (the root's extra open check). */
static const struct kernfs_ops *sysfs_text_ops(const struct sysfs_ops *sysfs_ops, umode_t mode)
{
	bool prealloc = mode & SYSFS_PREALLOC;

	if (sysfs_ops->show && sysfs_ops->store)
		return prealloc ? &sysfs_prealloc_kfops_rw : &sysfs_file_kfops_rw;
	if (sysfs_ops->show)
		return prealloc ? &sysfs_prealloc_kfops_ro : &sysfs_file_kfops_ro;
	if (sysfs_ops->store)
		return prealloc ? &sysfs_prealloc_kfops_wo : &sysfs_file_kfops_wo;
	return &sysfs_file_kfops_empty;
}

int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, bool is_bin,
			   umode_t mode, const void *ns)
{
	const struct kernfs_ops *ops;
	struct kernfs_node *kn;
	loff_t size;

	if (!is_bin) {
		struct kobject *kobj = (struct kobject *)parent->priv;
		const struct sysfs_ops *sysfs_ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;

		if (WARN(!sysfs_ops, KERN_ERR "missing sysfs attribute operations for kobject: %s\n",
			 kobject_name(kobj)))
			return -EINVAL;
		ops = sysfs_text_ops(sysfs_ops, mode);
		size = PAGE_SIZE;
	} else {
		struct bin_attribute *battr = container_of((struct attribute *)attr,
							   struct bin_attribute, attr);

		if (battr->mmap)
			ops = &sysfs_bin_kfops_mmap;
		else if (battr->read && battr->write)
			ops = &sysfs_bin_kfops_rw;
		else if (battr->read)
			ops = &sysfs_bin_kfops_ro;
		else if (battr->write)
			ops = &sysfs_bin_kfops_wo;
		else
			ops = &sysfs_file_kfops_empty;
		size = battr->size;
	}

	kn = __kernfs_create_file(parent, attr->name, mode & 0777, size, ops, (void *)attr, ns,
				  nullptr);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, attr->name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

int sysfs_add_file(struct kernfs_node *parent, const struct attribute *attr, bool is_bin)
{
	return sysfs_add_file_mode_ns(parent, attr, is_bin, attr->mode, nullptr);
}

int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_add_file_mode_ns(kobj->sd, attr, false, attr->mode, ns);
}
EXPORT_SYMBOL_GPL(sysfs_create_file_ns);

int sysfs_create_files(struct kobject *kobj, const struct attribute **ptr)
{
	int err = 0;
	int i;

	for (i = 0; ptr[i] && !err; i++)
		err = sysfs_create_file(kobj, ptr[i]);
	if (err) {
		/* From the one that failed back to the first. */
		while (--i >= 0)
			sysfs_remove_file(kobj, ptr[i]);
	}
	return err;
}
EXPORT_SYMBOL_GPL(sysfs_create_files);

/* The named subdirectory of kobj's directory (its own directory for a
 * null name), with a reference; null when there is none. */
static struct kernfs_node *sysfs_group_dir(struct kobject *kobj, const char *group)
{
	if (group)
		return kernfs_find_and_get_ns(kobj->sd, group, nullptr);
	kernfs_get(kobj->sd);
	return kobj->sd;
}

int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr,
			    const char *group)
{
	struct kernfs_node *parent = sysfs_group_dir(kobj, group);
	int error;

	if (!parent)
		return -ENOENT;
	error = sysfs_add_file(parent, attr, false);
	kernfs_put(parent);
	return error;
}
EXPORT_SYMBOL_GPL(sysfs_add_file_to_group);

int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode)
{
	struct kernfs_node *kn;
	struct iattr newattrs = {};
	int rc;

	kn = kernfs_find_and_get_ns(kobj->sd, attr->name, nullptr);
	if (!kn)
		return -ENOENT;
	newattrs.ia_mode = (umode_t)((mode & 07777) | (kn->mode & S_IFMT));
	newattrs.ia_valid = IA_MODE;
	rc = kernfs_setattr(kn, &newattrs);
	kernfs_put(kn);
	return rc;
}
EXPORT_SYMBOL_GPL(sysfs_chmod_file);

void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	kernfs_remove_by_name_ns(kobj->sd, attr->name, ns);
}
EXPORT_SYMBOL_GPL(sysfs_remove_file_ns);

bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr)
{
	struct kernfs_node *kn;
	bool ret;

	kn = kernfs_find_and_get_ns(kobj->sd, attr->name, nullptr);
	if (WARN_ON_ONCE(!kn))
		return false;
	ret = kernfs_remove_self(kn);
	kernfs_put(kn);
	return ret;
}

void sysfs_remove_files(struct kobject *kobj, const struct attribute **ptr)
{
	for (int i = 0; ptr[i]; i++)
		sysfs_remove_file(kobj, ptr[i]);
}
EXPORT_SYMBOL_GPL(sysfs_remove_files);

void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr,
				  const char *group)
{
	struct kernfs_node *parent = sysfs_group_dir(kobj, group);

	if (parent) {
		kernfs_remove_by_name_ns(parent, attr->name, nullptr);
		kernfs_put(parent);
	}
}
EXPORT_SYMBOL_GPL(sysfs_remove_file_from_group);

int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_add_file(kobj->sd, &attr->attr, true);
}
EXPORT_SYMBOL_GPL(sysfs_create_bin_file);

void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	kernfs_remove_by_name_ns(kobj->sd, attr->attr.name, nullptr);
}
EXPORT_SYMBOL_GPL(sysfs_remove_bin_file);

void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr)
{
	struct kernfs_node *kn = kobj->sd, *tmp;

	if (kn && dir)
		kn = kernfs_find_and_get_ns(kn, dir, nullptr);
	else
		kernfs_get(kn);
	if (kn && attr) {
		tmp = kernfs_find_and_get_ns(kn, attr, nullptr);
		kernfs_put(kn);
		kn = tmp;
	}
	if (kn) {
		kernfs_notify(kn);
		kernfs_put(kn);
	}
}
EXPORT_SYMBOL_GPL(sysfs_notify);

KOVRA_END_DECLS
