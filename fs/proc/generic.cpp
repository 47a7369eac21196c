/* Registered /proc entries: the tree under proc_root that components fill
 * at start-up and when they load, its inode numbers, lookup, listing in
 * name order and removal while files of an entry may be in use. */
#include "internal.h"

#include <kovra/bug.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/idr.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/printk.h>
#include <kovra/readdir.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/file.h>

KOVRA_BEGIN_DECLS

DEFINE_RWLOCK(proc_subdir_lock);

static DEFINE_IDA(proc_inum_ida);
static DEFINE_SPINLOCK(proc_inum_lock);

/* Shorter names sort first, then bytes: a directory lists short names
 * (and process-number-like ones) together without a string sort. */
int proc_match(const char *name, struct proc_dir_entry *de, unsigned int len)
{
	if (len < de->namelen)
		return -1;
	if (len > de->namelen)
		return 1;
	return memcmp(name, de->name, len);
}

static struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_first(&dir->subdir), struct proc_dir_entry, subdir_node);
}

static struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_next(&dir->subdir_node), struct proc_dir_entry, subdir_node);
}

static struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name,
					      unsigned int len)
{
	struct rb_node *node = dir->subdir.rb_node;

	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, subdir_node);
		int result = proc_match(name, de, len);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

static bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_root *root = &dir->subdir;
	struct rb_node **new_ = &root->rb_node, *parent = nullptr;

	while (*new_) {
		struct proc_dir_entry *this_ = rb_entry(*new_, struct proc_dir_entry, subdir_node);
		int result = proc_match(de->name, this_, de->namelen);

		parent = *new_;
		if (result < 0)
			new_ = &(*new_)->rb_left;
		else if (result > 0)
			new_ = &(*new_)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->subdir_node, parent, new_);
	rb_insert_color(&de->subdir_node, root);
	return true;
}

/* A process number as /proc spells it: decimal, no leading zero (but
 * "0" itself), small enough that no digit can overflow 32 bits. */
unsigned int name_to_int(const struct qstr *qstr)
{
	const unsigned char *name = qstr->name;
	unsigned int len = qstr->len;
	unsigned int n = 0;

	if (len == 0 || (len > 1 && *name == '0'))
		return ~0U;
	do {
		unsigned int c = (unsigned int)*name++ - '0';

		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	} while (--len > 0);
	return n;
}

bool is_empty_pde(const struct proc_dir_entry *pde)
{
	return S_ISDIR(pde->mode) && !pde->proc_iops;
}

int proc_notify_change(struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct proc_dir_entry *de = PDE(inode);
	int error;

	error = setattr_prepare(dentry, iattr);
	if (error)
		return error;
	setattr_copy(inode, iattr);
	__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
	/* Later inodes of the entry, in any /proc instance, show the change. */
	de->uid = inode->i_uid;
	de->gid = inode->i_gid;
	de->mode = inode->i_mode;
	return 0;
}

int proc_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct proc_dir_entry *de = PDE(inode);

	if (de && de->nlink)
		set_nlink(inode, de->nlink);
	generic_fillattr(inode, stat);
	return 0;
}

static const struct inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

/* The last directory of a path and the text after its last "/"; called
 * with proc_subdir_lock held. */
static int __xlate_proc_name(const char *name, struct proc_dir_entry **ret,
			     const char **residual)
{
	const char *cp = name, *next;
	struct proc_dir_entry *de = *ret;

	if (!de)
		de = &proc_root;
	for (;;) {
		next = strchr(cp, '/');
		if (!next)
			break;
		de = pde_subdir_find(de, cp, (unsigned int)(next - cp));
		if (!de) {
			WARN(1, "name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

static int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	int rv;

	read_lock(&proc_subdir_lock);
	rv = __xlate_proc_name(name, ret, residual);
	read_unlock(&proc_subdir_lock);
	return rv;
}

int proc_alloc_inum(unsigned int *inum)
{
	unsigned long flags;
	int i, error;

	for (;;) {
		if (!ida_pre_get(&proc_inum_ida, GFP_KERNEL))
			return -ENOMEM;
		spin_lock_irqsave(&proc_inum_lock, flags);
		error = ida_get_new_above(&proc_inum_ida, 0, &i);
		spin_unlock_irqrestore(&proc_inum_lock, flags);
		if (error != -EAGAIN)
			break;
	}
	if (error)
		return error;
	if ((unsigned int)i > UINT_MAX - PROC_DYNAMIC_FIRST) {
		spin_lock_irqsave(&proc_inum_lock, flags);
		ida_remove(&proc_inum_ida, i);
		spin_unlock_irqrestore(&proc_inum_lock, flags);
		return -ENOSPC;
	}
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	unsigned long flags;

	spin_lock_irqsave(&proc_inum_lock, flags);
	ida_remove(&proc_inum_ida, (int)(inum - PROC_DYNAMIC_FIRST));
	spin_unlock_irqrestore(&proc_inum_lock, flags);
}

struct dentry *proc_lookup_de(struct proc_dir_entry *de, struct inode *dir,
			      struct dentry *dentry)
{
	struct inode *inode;

	read_lock(&proc_subdir_lock);
	de = pde_subdir_find(de, (const char *)dentry->d_name.name, dentry->d_name.len);
	if (de) {
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		inode = proc_get_inode(dir->i_sb, de);
		if (!inode)
			return (struct dentry *)ERR_PTR(-ENOMEM);
		d_set_d_op(dentry, &simple_dentry_operations);
		d_add(dentry, inode);
		return nullptr;
	}
	read_unlock(&proc_subdir_lock);
	return (struct dentry *)ERR_PTR(-ENOENT);
}

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_lookup_de(PDE(dir), dir, dentry);
}

int proc_readdir_de(struct proc_dir_entry *de, struct file *file, struct dir_context *ctx)
{
	int i;

	if (!dir_emit_dots(file, ctx))
		return 0;

	read_lock(&proc_subdir_lock);
	de = pde_subdir_first(de);
	i = (int)ctx->pos - 2;
	for (;;) {
		if (!de) {
			read_unlock(&proc_subdir_lock);
			return 0;
		}
		if (!i)
			break;
		de = pde_subdir_next(de);
		i--;
	}

	do {
		struct proc_dir_entry *next;

		/* The entry cannot go while we hold it; the lock is dropped
		 * because the consumer may fault on its buffer. */
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		if (!dir_emit(ctx, de->name, de->namelen, de->low_ino, de->mode >> 12)) {
			pde_put(de);
			return 0;
		}
		read_lock(&proc_subdir_lock);
		ctx->pos++;
		next = pde_subdir_next(de);
		pde_put(de);
		de = next;
	} while (de);
	read_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);

	return proc_readdir_de(PDE(inode), file, ctx);
}

/* Directories made by proc_mkdir*. */
static const struct file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readdir,
};

static const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

static int proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	int ret;

	ret = proc_alloc_inum(&dp->low_ino);
	if (ret)
		return ret;

	write_lock(&proc_subdir_lock);
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		write_unlock(&proc_subdir_lock);
		proc_free_inum(dp->low_ino);
		return -EEXIST;
	}
	write_unlock(&proc_subdir_lock);
	return 0;
}

/* Whether a name directly under /proc would read as a process number. */
static bool names_a_process(const char *fn, unsigned int len)
{
	struct qstr q = QSTR_INIT(fn, len);

	return name_to_int(&q) != ~0U;
}

static struct proc_dir_entry *__proc_create(struct proc_dir_entry **parent, const char *name,
					    umode_t mode, unsigned int nlink)
{
	struct proc_dir_entry *ent = nullptr;
	const char *fn;
	size_t qlen;

	if (xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;
	qlen = strlen(fn);
	if (qlen > 255 || qlen == 0) {
		WARN(1, "name len %u\n", (unsigned int)qlen);
		return nullptr;
	}
	if (*parent == &proc_root && names_a_process(fn, (unsigned int)qlen)) {
		WARN(1, "create '/proc/%s' by hand\n", fn);
		return nullptr;
	}
	if (is_empty_pde(*parent)) {
		WARN(1, "attempt to add to permanently empty directory");
		return nullptr;
	}

	ent = (struct proc_dir_entry *)kzalloc(sizeof(struct proc_dir_entry) + qlen + 1,
					       GFP_KERNEL);
	if (!ent)
		return nullptr;
	memcpy(ent->name, fn, qlen + 1);
	ent->namelen = (u8)qlen;
	ent->mode = mode;
	ent->nlink = nlink;
	ent->subdir = RB_ROOT;
	ent->count.set_relaxed(1);
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	return ent;
}

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent,
				    const char *dest)
{
	struct proc_dir_entry *ent;

	ent = __proc_create(&parent, name, (umode_t)(S_IFLNK | 0777), 1);
	if (!ent)
		return nullptr;
	ent->data = kmalloc((ent->size = (loff_t)strlen(dest)) + 1, GFP_KERNEL);
	if (ent->data) {
		strcpy((char *)ent->data, dest);
		ent->proc_iops = &proc_link_inode_operations;
		if (proc_register(parent, ent) < 0) {
			kfree(ent->data);
			kfree(ent);
			ent = nullptr;
		}
	} else {
		kfree(ent);
		ent = nullptr;
	}
	return ent;
}

/* A directory counts in its parent's links from before it is visible;
 * a failed registration gives the link back. */
static struct proc_dir_entry *proc_create_dir(const char *name, umode_t mode,
					      struct proc_dir_entry *parent, void *data,
					      const struct inode_operations *iops,
					      const struct file_operations *fops)
{
	struct proc_dir_entry *ent = __proc_create(&parent, name, mode, 2);

	if (!ent)
		return nullptr;
	ent->data = data;
	ent->proc_fops = fops;
	ent->proc_iops = iops;
	parent->nlink++;
	if (proc_register(parent, ent) < 0) {
		kfree(ent);
		parent->nlink--;
		return nullptr;
	}
	return ent;
}

struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode,
				       struct proc_dir_entry *parent, void *data)
{
	if (mode == 0)
		mode = 0555;

	return proc_create_dir(name, (umode_t)(S_IFDIR | mode), parent, data,
			       &proc_dir_inode_operations, &proc_dir_operations);
}

struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode,
				       struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, nullptr);
}

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, nullptr);
}

struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	/* No operations: a permanently empty directory. */
	return proc_create_dir(name, (umode_t)(S_IFDIR | 0555), nullptr, nullptr, nullptr,
			       nullptr);
}

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data)
{
	struct proc_dir_entry *pde;

	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if (!S_ISREG(mode)) {
		WARN_ON(1);
		return nullptr;
	}
	BUG_ON(proc_fops == nullptr);
	if ((mode & 07777) == 0)
		mode |= 0444;

	pde = __proc_create(&parent, name, mode, 1);
	if (!pde)
		return nullptr;
	pde->proc_fops = proc_fops;
	pde->data = data;
	pde->proc_iops = &proc_file_inode_operations;
	if (proc_register(parent, pde) < 0) {
		kfree(pde);
		return nullptr;
	}
	return pde;
}

void proc_set_size(struct proc_dir_entry *de, loff_t size)
{
	de->size = size;
}

void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

void pde_put(struct proc_dir_entry *pde)
{
	if (pde->count.dec_and_test_acq_rel()) {
		proc_free_inum(pde->low_ino);
		if (S_ISLNK(pde->mode))
			kfree(pde->data);
		kfree(pde);
	}
}

/* The visible part of removing one entry, once it is off its parent's
 * tree: no operation runs any more, and the parent counts it no longer. */
static void pde_detached(struct proc_dir_entry *de)
{
	proc_entry_rundown(de);
	if (S_ISDIR(de->mode))
		de->parent->nlink--;
	de->nlink = 0;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *de = nullptr;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return;
	}
	len = (unsigned int)strlen(fn);

	de = pde_subdir_find(parent, fn, len);
	if (de)
		rb_erase(&de->subdir_node, &parent->subdir);
	write_unlock(&proc_subdir_lock);
	if (!de) {
		WARN(1, "name '%s'\n", name);
		return;
	}

	pde_detached(de);
	WARN(pde_subdir_first(de), "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n",
	     __func__, de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *root = nullptr, *de, *next;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	len = (unsigned int)strlen(fn);

	root = pde_subdir_find(parent, fn, len);
	if (!root) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	rb_erase(&root->subdir_node, &parent->subdir);

	de = root;
	for (;;) {
		next = pde_subdir_first(de);
		if (next) {
			rb_erase(&next->subdir_node, &de->subdir);
			de = next;
			continue;
		}
		write_unlock(&proc_subdir_lock);

		pde_detached(de);
		if (de == root)
			break;
		next = de->parent;
		pde_put(de);

		write_lock(&proc_subdir_lock);
		de = next;
	}
	pde_put(root);
	return 0;
}

void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		remove_proc_subtree(de->name, de->parent);
}

void *PDE_DATA(const struct inode *inode)
{
	return PDE(inode)->data;
}

void *proc_get_parent_data(const struct inode *inode)
{
	struct proc_dir_entry *de = PDE(inode);

	return de->parent->data;
}

KOVRA_END_DECLS
