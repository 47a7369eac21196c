/* The registry of file-system types: a singly linked list searched by
 * name, asking the module loader for a type it does not know. */
#include <kovra/fs.h>
#include <kovra/export.h>
#include <kovra/dcache.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/module.h>
#include <kovra/kmod.h>
#include <kovra/security.h>
#include <kovra/uaccess.h>
#include <kovra/init.h>
#include <kovra/seq_file.h>
#include <kovra/proc_fs.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

static struct file_system_type *file_systems;
static DEFINE_RWLOCK(file_systems_lock);

void get_filesystem(struct file_system_type *fs)
{
	__module_get(fs->owner);
}

void put_filesystem(struct file_system_type *fs)
{
	module_put(fs->owner);
}

KOVRA_END_DECLS

/* The link that points to the type named by the first len bytes of
 * name, or the final null link, where a registration appends. */
static struct file_system_type **find_filesystem(const char *name, unsigned len)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

KOVRA_BEGIN_DECLS

int register_filesystem(struct file_system_type *fs)
{
	int res = 0;
	struct file_system_type **p;

	/* The dot separates a sub-type in lookups: such a name could never
	 * be found. */
	if (WARN_ON(strchr(fs->name, '.')))
		return -EINVAL;
	if (fs->next)
		return -EBUSY;
	write_lock(&file_systems_lock);
	p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}
EXPORT_SYMBOL(register_filesystem);

int unregister_filesystem(struct file_system_type *fs)
{
	struct file_system_type **tmp;

	write_lock(&file_systems_lock);
	tmp = &file_systems;
	while (*tmp) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_sched();
			return 0;
		}
		tmp = &(*tmp)->next;
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}
EXPORT_SYMBOL(unregister_filesystem);

KOVRA_END_DECLS

static struct file_system_type *__get_fs_type(const char *name, int len)
{
	struct file_system_type *fs;

	read_lock(&file_systems_lock);
	fs = *(find_filesystem(name, len));
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}

KOVRA_BEGIN_DECLS

struct file_system_type *get_fs_type(const char *name)
{
	struct file_system_type *fs;
	const char *dot = strchr(name, '.');
	int len = dot ? dot - name : strlen(name);

	fs = __get_fs_type(name, len);
	if (!fs && (request_module("fs-%.*s", len, name) == 0))
		fs = __get_fs_type(name, len);

	if (dot && fs && !(fs->fs_flags & FSTYPE_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int get_filesystem_list(char *buf)
{
	int len = 0;
	struct file_system_type *tmp;

	read_lock(&file_systems_lock);
	tmp = file_systems;
	while (tmp && len < (int)PAGE_SIZE - 80) {
		len += sprintf(buf + len, "%s\t%s\n",
			       (tmp->fs_flags & FSTYPE_REQUIRES_DEV) ? "" : "nodev", tmp->name);
		tmp = tmp->next;
	}
	read_unlock(&file_systems_lock);
	return len;
}

/* Hands sb->s_umount over to or from its caller: not checked. */
struct dentry *mount_fs(struct file_system_type *type, int flags, const char *name, void *data)
	__no_thread_safety_analysis
{
	struct dentry *root;
	struct super_block *sb;
	char *secdata = nullptr;
	int error = -ENOMEM;

	if (data && !(type->fs_flags & FSTYPE_BINARY_MOUNTDATA)) {
		secdata = (char *)get_zeroed_page(GFP_KERNEL);
		if (!secdata)
			goto out;

		error = security_sb_copy_data((char *)data, secdata);
		if (error)
			goto out_free_secdata;
	}

	root = type->mount(type, flags, name, data);
	if (IS_ERR(root)) {
		error = PTR_ERR(root);
		goto out_free_secdata;
	}
	sb = root->d_sb;
	BUG_ON(!sb);
	WARN_ON(!sb->s_bdi);
	sb->s_flags |= MSF_BORN;

	error = security_sb_kern_mount(sb, flags, secdata);
	if (error)
		goto out_sb;

	WARN((sb->s_maxbytes < 0), "%s set sb->s_maxbytes to negative value (%lld)\n",
	     type->name, (long long)sb->s_maxbytes);

	up_write(&sb->s_umount);
	free_page((unsigned long)secdata);
	return root;
out_sb:
	dput(root);
	deactivate_locked_super(sb);
out_free_secdata:
	free_page((unsigned long)secdata);
out:
	return (struct dentry *)ERR_PTR(error);
}

KOVRA_END_DECLS

/* ---------------------------------------------- /proc/filesystems */

static int filesystems_proc_show(struct seq_file *m, void *v)
{
	struct file_system_type *tmp;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next)
		seq_printf(m, "%s\t%s\n", (tmp->fs_flags & FSTYPE_REQUIRES_DEV) ? "" : "nodev",
			   tmp->name);
	read_unlock(&file_systems_lock);
	return 0;
}

static int filesystems_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, filesystems_proc_show, nullptr);
}

static const struct file_operations filesystems_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = filesystems_proc_open,
	.release = single_release,
};

static int __init proc_filesystems_init(void)
{
	proc_create("filesystems", 0, nullptr, &filesystems_proc_fops);
	return 0;
}
fs_initcall(proc_filesystems_init);

/* ----------------------------------------------------- sysfs(2) */

static int fs_index(const char __user *__name)
{
	struct file_system_type *tmp;
	char *name;
	long len;
	int err, index;

	name = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (!name)
		return -ENOMEM;
	len = strncpy_from_user(name, __name, 4096);
	if (len < 0) {
		err = len;
		goto out;
	}
	if (len == 4096) {
		err = -ENAMETOOLONG;
		goto out;
	}

	err = -EINVAL;
	read_lock(&file_systems_lock);
	for (tmp = file_systems, index = 0; tmp; tmp = tmp->next, index++) {
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
	}
	read_unlock(&file_systems_lock);
out:
	kmem_cache_free(names_cachep, name);
	return err;
}

static int fs_name(unsigned int index, char __user *buf)
{
	struct file_system_type *tmp;
	int len, res;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next, index--)
		if (index == 0 && try_module_get(tmp->owner))
			break;
	read_unlock(&file_systems_lock);
	if (!tmp)
		return -EINVAL;

	len = strlen(tmp->name) + 1;
	res = copy_to_user(buf, tmp->name, len) ? -EFAULT : 0;
	put_filesystem(tmp);
	return res;
}

static int fs_maxindex(void)
{
	struct file_system_type *tmp;
	int index;

	read_lock(&file_systems_lock);
	for (tmp = file_systems, index = 0; tmp; tmp = tmp->next, index++)
		;
	read_unlock(&file_systems_lock);
	return index;
}

KOVRA_BEGIN_DECLS

long sys_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index((const char __user *)arg1);
	case 2:
		return fs_name(arg1, (char __user *)arg2);
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

KOVRA_END_DECLS
