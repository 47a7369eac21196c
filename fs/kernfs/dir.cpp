/* kernfs: nodes and hierarchies (creation, the two reference counts,
 * activation, removal with draining, self-removal, renaming, lookups and
 * names for messages) and the VFS operations of directories. */
#include "kernfs-internal.h"
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/libfs.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(kernfs_mutex);
/* Guards parent and name besides kernfs_mutex, so that names and paths
 * can be built in any context; and the scratch buffer below. */
static DEFINE_SPINLOCK(kernfs_rename_lock);
static char kernfs_pr_cont_buf[KERNFS_PATH_MAX];

static int kn_active(const struct kernfs_node *kn)
{
	return kn->active.read_acquire();
}

static struct kernfs_node *rb_to_kn(struct rb_node *rb)
{
	return rb_entry(rb, struct kernfs_node, rb);
}

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&kernfs_rename_lock, flags);
	ret = kernfs_name_locked(kn, buf, buflen);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

int kernfs_path_from_node(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
			  size_t buflen)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&kernfs_rename_lock, flags);
	ret = kernfs_path_from_node_locked(kn_to, kn_from, buf, buflen);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

void pr_cont_kernfs_name(struct kernfs_node *kn)
{
	unsigned long flags;

	spin_lock_irqsave(&kernfs_rename_lock, flags);
	kernfs_name_locked(kn, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	pr_cont("%s", kernfs_pr_cont_buf);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
}

void pr_cont_kernfs_path(struct kernfs_node *kn)
{
	unsigned long flags;
	int sz;

	spin_lock_irqsave(&kernfs_rename_lock, flags);
	sz = kernfs_path_from_node_locked(kn, nullptr, kernfs_pr_cont_buf,
					  sizeof(kernfs_pr_cont_buf));
	if (sz < 0)
		pr_cont("(error)");
	else if ((size_t)sz >= sizeof(kernfs_pr_cont_buf))
		pr_cont("(name too long)");
	else
		pr_cont("%s", kernfs_pr_cont_buf);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
}

struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	unsigned long flags;

	spin_lock_irqsave(&kernfs_rename_lock, flags);
	parent = kn->parent;
	kernfs_get(parent);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return parent;
}

void kernfs_get(struct kernfs_node *kn)
{
	if (!kn)
		return;
	WARN_ON(!kn->count.read_relaxed());
	kn->count.inc_relaxed();
}

/* Freeing a node drops its reference on the parent, which may free the
 * parent in turn: walked as a loop so that a deep tree cannot exhaust
 * the stack. */
void kernfs_put(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	struct kernfs_root *root;

	if (!kn || kn->count.dec_return_acq_rel() != 0)
		return;
	root = kernfs_root(kn);
	while (true) {
		parent = kn->parent;
		WARN_ONCE(kn_active(kn) != KN_DEACTIVATED_BIAS,
			  "kernfs_put: %s/%s: released with incorrect active_ref %d\n",
			  parent ? parent->name : "", kn->name, kn_active(kn));
		if (kernfs_type(kn) == KERNFS_LINK)
			kernfs_put(kn->symlink.target_kn);
		kfree_const(kn->name);
		kernfs_iattrs_free(kn);
		ida_simple_remove(&root->ino_ida, kn->ino);
		kmem_cache_free(kernfs_node_cache, kn);

		kn = parent;
		if (!kn) {
			/* The root node went: so does its hierarchy. */
			ida_destroy(&root->ino_ida);
			kfree(root);
			return;
		}
		if (kn->count.dec_return_acq_rel() != 0)
			return;
	}
}

struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	if (!kn)
		return nullptr;
	return kn->active.inc_unless_negative_acquire() ? kn : nullptr;
}

void kernfs_put_active(struct kernfs_node *kn)
{
	struct kernfs_root *root;

	if (!kn)
		return;
	/* The root must be read first: once the count reaches the bias the
	 * remover may unlink and free the node. */
	root = kernfs_root(kn);
	if (kn->active.dec_return_release() != KN_DEACTIVATED_BIAS)
		return;
	wake_up_all(&root->deactivate_waitq);
}

void kernfs_break_active_protection(struct kernfs_node *kn)
{
	kernfs_put_active(kn);
}

void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
	kn->active.inc_acquire();
}

/* Waits for every active reference on kn to go, kernfs_mutex released
 * meanwhile, then tears down the user mappings of its open files; not checked. */
static void kernfs_drain(struct kernfs_node *kn)
	__no_thread_safety_analysis
{
	struct kernfs_root *root = kernfs_root(kn);

	WARN_ON_ONCE(kernfs_active(kn));
	mutex_unlock(&kernfs_mutex);
	wait_event(root->deactivate_waitq, kn_active(kn) == KN_DEACTIVATED_BIAS);
	kernfs_unmap_bin_file(kn);
	mutex_lock(&kernfs_mutex);
}

static struct kernfs_node *__kernfs_new_node(struct kernfs_root *root, const char *name,
					     umode_t mode, unsigned int flags)
{
	struct kernfs_node *kn;
	int ret;

	name = kstrdup_const(name, GFP_KERNEL);
	if (!name)
		return nullptr;
	kn = (struct kernfs_node *)kmem_cache_zalloc(kernfs_node_cache, GFP_KERNEL);
	if (!kn)
		goto err_name;
	ret = ida_simple_get(&root->ino_ida, 1, 0, GFP_KERNEL);
	if (ret < 0)
		goto err_node;
	kn->ino = ret;
	kn->count.set_relaxed(1);
	kn->active.set_relaxed(KN_DEACTIVATED_BIAS);
	RB_CLEAR_NODE(&kn->rb);
	kn->name = name;
	kn->mode = mode;
	kn->flags = flags;
	return kn;

err_node:
	kmem_cache_free(kernfs_node_cache, kn);
err_name:
	kfree_const(name);
	return nullptr;
}

struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name,
				    umode_t mode, unsigned int flags)
{
	struct kernfs_node *kn = __kernfs_new_node(kernfs_root(parent), name, mode, flags);

	if (kn) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

int kernfs_add_one(struct kernfs_node *kn)
{
	struct kernfs_node *parent = kn->parent;
	bool has_ns;
	int ret;

	mutex_lock(&kernfs_mutex);
	ret = -EINVAL;
	has_ns = kernfs_ns_enabled(parent);
	if (has_ns != (kn->ns != nullptr)) {
		pr_warn("kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid",
			parent->name, kn->name);
		goto out_unlock;
	}
	if (kernfs_type(parent) != KERNFS_DIR)
		goto out_unlock;
	ret = -ENOENT;
	if (parent->flags & KERNFS_EMPTY_DIR)
		goto out_unlock;
	if ((parent->flags & KERNFS_ACTIVATED) && !kernfs_active(parent))
		goto out_unlock;
	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	ret = kernfs_link_sibling(kn);
	if (ret)
		goto out_unlock;
	kernfs_iattrs_touch(parent);
	mutex_unlock(&kernfs_mutex);

	if (!(kernfs_root(kn)->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return 0;

out_unlock:
	mutex_unlock(&kernfs_mutex);
	return ret;
}

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags,
				       void *priv)
{
	struct kernfs_root *root;
	struct kernfs_node *kn;

	root = (struct kernfs_root *)kzalloc(sizeof(*root), GFP_KERNEL);
	if (!root)
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	ida_init(&root->ino_ida);
	INIT_LIST_HEAD(&root->supers);
	init_waitqueue_head(&root->deactivate_waitq);

	kn = __kernfs_new_node(root, "", S_IFDIR | 0555, KERNFS_DIR);
	if (!kn) {
		ida_destroy(&root->ino_ida);
		kfree(root);
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	}
	kn->priv = priv;
	kn->dir.root = root;
	root->syscall_ops = scops;
	root->flags = flags;
	root->kn = kn;
	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return root;
}

void kernfs_destroy_root(struct kernfs_root *root)
{
	kernfs_remove(root->kn);
}

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name,
					 umode_t mode, void *priv, const void *ns)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, mode | S_IFDIR, KERNFS_DIR);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->dir.root = parent->dir.root;
	kn->ns = ns;
	kn->priv = priv;
	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(rc);
}

struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, S_IFDIR | 0555, KERNFS_DIR);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->flags |= KERNFS_EMPTY_DIR;
	kn->dir.root = parent->dir.root;
	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(rc);
}

void kernfs_activate(struct kernfs_node *kn)
{
	struct kernfs_node *pos = nullptr;

	mutex_lock(&kernfs_mutex);
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		if (pos->flags & KERNFS_ACTIVATED)
			continue;
		WARN_ON_ONCE(pos->parent && RB_EMPTY_NODE(&pos->rb));
		WARN_ON_ONCE(kn_active(pos) != KN_DEACTIVATED_BIAS);
		pos->active.sub_release(KN_DEACTIVATED_BIAS);
		pos->flags |= KERNFS_ACTIVATED;
	}
	mutex_unlock(&kernfs_mutex);
}

/* Called with kernfs_mutex held, which it releases while draining. */
static void __kernfs_remove(struct kernfs_node *kn)
{
	struct kernfs_node *pos;

	if (!kn || kernfs_removed(kn))
		return;
	pr_debug("kernfs %s: removing\n", kn->name);

	/* From here on no new active reference can be taken below kn. */
	pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn)))
		if (kernfs_active(pos))
			pos->active.add_release(KN_DEACTIVATED_BIAS);

	/* Children before parents; another remover may run meanwhile, and
	 * unlinking succeeds for only one of them. */
	do {
		pos = kernfs_leftmost_descendant(kn);
		kernfs_get(pos);
		if (kn->flags & KERNFS_ACTIVATED)
			kernfs_drain(pos);
		else
			WARN_ON_ONCE(kn_active(kn) != KN_DEACTIVATED_BIAS);
		if (!pos->parent || kernfs_unlink_sibling(pos)) {
			if (pos->parent)
				kernfs_iattrs_touch(pos->parent);
			kernfs_put(pos);
		}
		kernfs_put(pos);
	} while (pos != kn);
}

void kernfs_remove(struct kernfs_node *kn)
{
	mutex_lock(&kernfs_mutex);
	__kernfs_remove(kn);
	mutex_unlock(&kernfs_mutex);
}

bool kernfs_remove_self(struct kernfs_node *kn)
{
	bool ret;

	mutex_lock(&kernfs_mutex);
	kernfs_break_active_protection(kn);

	if (!(kn->flags & KERNFS_SUICIDAL)) {
		kn->flags |= KERNFS_SUICIDAL;
		__kernfs_remove(kn);
		kn->flags |= KERNFS_SUICIDED;
		ret = true;
	} else {
		/* Another caller won: wait until its removal is done and its
		 * own operation has returned the active reference. */
		wait_queue_head_t *waitq = &kernfs_root(kn)->deactivate_waitq;
		DEFINE_WAIT(wait);

		while (true) {
			prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
			if ((kn->flags & KERNFS_SUICIDED) && kn_active(kn) == KN_DEACTIVATED_BIAS)
				break;
			mutex_unlock(&kernfs_mutex);
			schedule();
			mutex_lock(&kernfs_mutex);
		}
		finish_wait(waitq, &wait);
		WARN_ON_ONCE(!RB_EMPTY_NODE(&kn->rb));
		ret = false;
	}

	/* Still under the mutex, so that no waiter sees the node drained
	 * before this caller's operation has really returned. */
	kernfs_unbreak_active_protection(kn);
	mutex_unlock(&kernfs_mutex);
	return ret;
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (!parent) {
		pr_warn("kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	mutex_lock(&kernfs_mutex);
	kn = kernfs_find_ns(parent, name, ns);
	if (kn) {
		/* Draining releases the mutex: a concurrent remover could
		 * otherwise free kn under us. */
		kernfs_get(kn);
		__kernfs_remove(kn);
		kernfs_put(kn);
	}
	mutex_unlock(&kernfs_mutex);
	return kn ? 0 : -ENOENT;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent,
		     const char *new_name, const void *new_ns)
{
	struct kernfs_node *old_parent;
	const char *old_name = nullptr;
	int error;

	if (!kn->parent)
		return -EINVAL;

	mutex_lock(&kernfs_mutex);
	error = -ENOENT;
	if (!kernfs_active(kn) || !kernfs_active(new_parent) ||
	    (new_parent->flags & KERNFS_EMPTY_DIR))
		goto out;
	error = 0;
	if (kn->parent == new_parent && kn->ns == new_ns && strcmp(kn->name, new_name) == 0)
		goto out;
	error = -EEXIST;
	if (kernfs_find_ns(new_parent, new_name, new_ns))
		goto out;

	if (strcmp(kn->name, new_name) != 0) {
		error = -ENOMEM;
		new_name = kstrdup_const(new_name, GFP_KERNEL);
		if (!new_name)
			goto out;
	} else {
		new_name = nullptr;
	}

	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);
	spin_lock_irq(&kernfs_rename_lock);
	old_parent = kn->parent;
	kn->parent = new_parent;
	kn->ns = new_ns;
	if (new_name) {
		old_name = kn->name;
		kn->name = new_name;
	}
	spin_unlock_irq(&kernfs_rename_lock);
	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	kernfs_link_sibling(kn);
	kernfs_put(old_parent);
	kfree_const(old_name);
	error = 0;
out:
	mutex_unlock(&kernfs_mutex);
	return error;
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name,
					   const void *ns)
{
	struct kernfs_node *kn;

	mutex_lock(&kernfs_mutex);
	kn = kernfs_find_ns(parent, name, ns);
	kernfs_get(kn);
	mutex_unlock(&kernfs_mutex);
	return kn;
}

struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path,
					   const void *ns)
{
	struct kernfs_node *kn;

	mutex_lock(&kernfs_mutex);
	spin_lock_irq(&kernfs_rename_lock);
	kn = kernfs_walk_ns(parent, path, ns, kernfs_pr_cont_buf);
	spin_unlock_irq(&kernfs_rename_lock);
	kernfs_get(kn);
	mutex_unlock(&kernfs_mutex);
	return kn;
}

/* VFS operations of directories. */

struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	if (dentry->d_sb->s_op == &kernfs_sops)
		return kernfs_dentry_node(dentry);
	return nullptr;
}

static int kernfs_dop_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct kernfs_node *kn;

	if (flags & LK_RCU)
		return -ECHILD;
	/* A name created later must be found by a fresh lookup. */
	if (!dentry->d_inode)
		return 0;

	kn = kernfs_dentry_node(dentry);
	mutex_lock(&kernfs_mutex);
	if (!kernfs_active(kn))
		goto out_bad;
	if (kernfs_dentry_node(dentry->d_parent) != kn->parent)
		goto out_bad;
	if (strcmp((const char *)dentry->d_name.name, kn->name) != 0)
		goto out_bad;
	if (kn->parent && kernfs_ns_enabled(kn->parent) &&
	    kernfs_info(dentry->d_sb)->ns != kn->ns)
		goto out_bad;
	mutex_unlock(&kernfs_mutex);
	return 1;
out_bad:
	mutex_unlock(&kernfs_mutex);
	return 0;
}

static void kernfs_dop_release(struct dentry *dentry)
{
	kernfs_put(kernfs_dentry_node(dentry));
}

const struct dentry_operations kernfs_dops = {
	.d_revalidate = kernfs_dop_revalidate,
	.d_release = kernfs_dop_release,
};

static struct dentry *kernfs_iop_lookup(struct inode *dir, struct dentry *dentry,
					unsigned int flags)
{
	struct kernfs_node *parent = kernfs_dentry_node(dentry->d_parent);
	struct kernfs_node *kn;
	struct dentry *ret;
	struct inode *inode;
	const void *ns = nullptr;

	mutex_lock(&kernfs_mutex);
	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dir->i_sb)->ns;
	kn = kernfs_find_ns(parent, (const char *)dentry->d_name.name, ns);
	if (!kn || !kernfs_active(kn)) {
		ret = nullptr;
		goto out_unlock;
	}
	kernfs_get(kn);
	dentry->d_fsdata = kn;
	inode = kernfs_get_inode(dir->i_sb, kn);
	if (!inode) {
		ret = (struct dentry *)ERR_PTR(-ENOMEM);
		goto out_unlock;
	}
	ret = d_splice_alias(inode, dentry);
out_unlock:
	mutex_unlock(&kernfs_mutex);
	return ret;
}

static int kernfs_iop_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct kernfs_node *parent = (struct kernfs_node *)dir->i_private;
	struct kernfs_syscall_ops *scops = kernfs_root(parent)->syscall_ops;
	int ret;

	if (!scops || !scops->mkdir)
		return -EPERM;
	if (!kernfs_get_active(parent))
		return -ENODEV;
	ret = scops->mkdir(parent, (const char *)dentry->d_name.name, mode);
	kernfs_put_active(parent);
	return ret;
}

static int kernfs_iop_rmdir(struct inode *dir, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	int ret;

	if (!scops || !scops->rmdir)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	ret = scops->rmdir(kn);
	kernfs_put_active(kn);
	return ret;
}

static int kernfs_iop_rename(struct inode *old_dir, struct dentry *old_dentry,
			     struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct kernfs_node *kn = kernfs_dentry_node(old_dentry);
	struct kernfs_node *new_parent = (struct kernfs_node *)new_dir->i_private;
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	int ret;

	if (flags)
		return -EINVAL;
	if (!scops || !scops->rename)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	if (!kernfs_get_active(new_parent)) {
		kernfs_put_active(kn);
		return -ENODEV;
	}
	ret = scops->rename(kn, new_parent, (const char *)new_dentry->d_name.name);
	kernfs_put_active(new_parent);
	kernfs_put_active(kn);
	return ret;
}

const struct inode_operations kernfs_dir_iops = {
	.lookup = kernfs_iop_lookup,
	.permission = kernfs_iop_permission,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

static int kernfs_dir_fop_release(struct inode *inode, struct file *filp)
{
	kernfs_put((struct kernfs_node *)filp->private_data);
	return 0;
}

/* The first entry to list at position hash: the saved node when it still
 * stands there, else a node found by hash; then on past nodes that are
 * not active or of another namespace. */
static struct kernfs_node *kernfs_dir_pos(const void *ns, struct kernfs_node *parent,
					  loff_t hash, struct kernfs_node *pos)
{
	if (pos) {
		bool valid = kernfs_active(pos) && pos->parent == parent && hash == pos->hash;

		kernfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	if (!pos && hash > 1 && hash < 0x7FFFFFFF) {
		struct rb_node *node = parent->dir.children.rb_node;

		while (node) {
			pos = rb_to_kn(node);
			if (hash < pos->hash)
				node = node->rb_left;
			else if (hash > pos->hash)
				node = node->rb_right;
			else
				break;
		}
	}
	while (pos && (!kernfs_active(pos) || pos->ns != ns)) {
		struct rb_node *node = rb_next(&pos->rb);

		pos = node ? rb_to_kn(node) : nullptr;
	}
	return pos;
}

static struct kernfs_node *kernfs_dir_next_pos(const void *ns, struct kernfs_node *parent,
					       loff_t hash, struct kernfs_node *pos)
{
	pos = kernfs_dir_pos(ns, parent, hash, pos);
	if (pos) {
		do {
			struct rb_node *node = rb_next(&pos->rb);

			pos = node ? rb_to_kn(node) : nullptr;
		} while (pos && (!kernfs_active(pos) || pos->ns != ns));
	}
	return pos;
}

static int kernfs_fop_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct kernfs_node *parent = kernfs_dentry_node(dentry);
	struct kernfs_node *pos = (struct kernfs_node *)file->private_data;
	const void *ns = nullptr;

	if (!dir_emit_dots(file, ctx))
		return 0;
	mutex_lock(&kernfs_mutex);
	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dentry->d_sb)->ns;

	for (pos = kernfs_dir_pos(ns, parent, ctx->pos, pos); pos;
	     pos = kernfs_dir_next_pos(ns, parent, ctx->pos, pos)) {
		const char *name = pos->name;
		unsigned int type = (pos->mode & S_IFMT) >> 12;
		int len = strlen(name);
		unsigned int ino = pos->ino;

		ctx->pos = pos->hash;
		file->private_data = pos;
		kernfs_get(pos);
		mutex_unlock(&kernfs_mutex);
		if (!dir_emit(ctx, name, len, ino, type))
			return 0;
		mutex_lock(&kernfs_mutex);
	}
	mutex_unlock(&kernfs_mutex);
	file->private_data = nullptr;
	ctx->pos = 0x7FFFFFFF;
	return 0;
}

const struct file_operations kernfs_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = kernfs_fop_readdir,
	.release = kernfs_dir_fop_release,
};

KOVRA_END_DECLS
