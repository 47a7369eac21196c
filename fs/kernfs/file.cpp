/* kernfs: open files of file nodes.  Every call into the owner's
 * kernfs_ops runs under the open file's mutex with an active reference on
 * the node, so removal waits for it and calls of one open file never
 * overlap.  Change notifications reach pollers and file-change watchers
 * from a work item, so that kernfs_notify works in any context. */
#include "kernfs-internal.h"
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fsnotify.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/poll.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/uaccess.h>
#include <kovra/workqueue.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

/* Guards kn->attr.open and the use of event and poll through it. */
static DEFINE_SPINLOCK(kernfs_open_node_lock);
/* Guards the files lists. */
static DEFINE_MUTEX(kernfs_open_file_mutex);

/* Nodes with pending notifications, chained through attr.notify_next and
 * ended by the list head's own address, so that notify_next is non-null
 * exactly while a node is queued. */
static DEFINE_SPINLOCK(kernfs_notify_lock);
static struct kernfs_node *kernfs_notify_list;
#define KERNFS_NOTIFY_EOL ((struct kernfs_node *)&kernfs_notify_list)

#define KERNFS_IO_MAX 4096

static struct kernfs_open_file *kernfs_of(struct file *file)
{
	return (struct kernfs_open_file *)((struct seq_file *)file->private_data)->private_;
}

static const struct kernfs_ops *kernfs_ops(struct kernfs_node *kn)
{
	return kn->attr.ops;
}

static int kernfs_open_event(struct kernfs_node *kn)
{
	return kn->attr.open->event.read_relaxed();
}

/* Ends the active section that kernfs_seq_start began. */
static void kernfs_seq_stop_active(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;
	const struct kernfs_ops *ops = kernfs_ops(of->kn);

	if (ops->seq_stop)
		ops->seq_stop(sf, v);
	kernfs_put_active(of->kn);
}

/* Hands of->mutex over to or from its caller: not checked. */
static void *kernfs_seq_start(struct seq_file *sf, loff_t *ppos)
	__no_thread_safety_analysis
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;
	const struct kernfs_ops *ops;

	/* of->mutex stays held until kernfs_seq_stop. */
	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn))
		return ERR_PTR(-ENODEV);

	ops = kernfs_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, ppos);

		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	/* A single record: any non-null token at position 0. */
	return *ppos ? nullptr : (void *)1;
}

static void *kernfs_seq_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;
	const struct kernfs_ops *ops = kernfs_ops(of->kn);

	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, ppos);

		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	++*ppos;
	return nullptr;
}

/* Hands of->mutex over to or from its caller: not checked. */
static void kernfs_seq_stop(struct seq_file *sf, void *v)
	__no_thread_safety_analysis
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;

	if (v != ERR_PTR(-ENODEV))
		kernfs_seq_stop_active(sf, v);
	mutex_unlock(&of->mutex);
}

static int kernfs_seq_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_;

	of->event = kernfs_open_event(of->kn);
	return of->kn->attr.ops->seq_show(sf, v);
}

static const struct seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

/* A buffer for one read or write: the preallocated one (its mutex taken)
 * or a new one; not checked. */
/* Holds prealloc_mutex afterwards only for a preallocated buffer: not checked. */
static char *kernfs_get_buf(struct kernfs_open_file *of, size_t len)
	__no_thread_safety_analysis
{
	if (of->prealloc_buf) {
		mutex_lock(&of->prealloc_mutex);
		return of->prealloc_buf;
	}
	return (char *)kmalloc(len, GFP_KERNEL);
}

/* See kernfs_get_buf. */
static void kernfs_put_buf(struct kernfs_open_file *of, char *buf)
	__no_thread_safety_analysis
{
	if (buf == of->prealloc_buf)
		mutex_unlock(&of->prealloc_mutex);
	else
		kfree(buf);
}

static ssize_t kernfs_file_direct_read(struct kernfs_open_file *of, char __user *user_buf,
				       size_t count, loff_t *ppos)
{
	ssize_t len = min_t(size_t, count, KERNFS_IO_MAX);
	const struct kernfs_ops *ops;
	char *buf;

	buf = kernfs_get_buf(of, len);
	if (!buf)
		return -ENOMEM;

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		len = -ENODEV;
		mutex_unlock(&of->mutex);
		goto out_free;
	}
	of->event = kernfs_open_event(of->kn);
	ops = kernfs_ops(of->kn);
	if (ops->read)
		len = ops->read(of, buf, len, *ppos);
	else
		len = -EINVAL;
	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);

	if (len < 0)
		goto out_free;
	if (copy_to_user(user_buf, buf, len)) {
		len = -EFAULT;
		goto out_free;
	}
	*ppos += len;
out_free:
	kernfs_put_buf(of, buf);
	return len;
}

static ssize_t kernfs_fop_read(struct file *file, char __user *user_buf, size_t count,
			       loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(file);

	if (of->kn->flags & KERNFS_HAS_SEQ_SHOW)
		return seq_read(file, user_buf, count, ppos);
	return kernfs_file_direct_read(of, user_buf, count, ppos);
}

static ssize_t kernfs_fop_write(struct file *file, const char __user *user_buf, size_t count,
				loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(file);
	const struct kernfs_ops *ops;
	ssize_t len;
	char *buf;

	if (of->atomic_write_len) {
		if (count > of->atomic_write_len)
			return -E2BIG;
		len = count;
	} else {
		len = min_t(size_t, count, KERNFS_IO_MAX);
	}

	buf = kernfs_get_buf(of, len + 1);
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, user_buf, len)) {
		len = -EFAULT;
		goto out_free;
	}
	buf[len] = '\0';

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		mutex_unlock(&of->mutex);
		len = -ENODEV;
		goto out_free;
	}
	ops = kernfs_ops(of->kn);
	if (ops->write)
		len = ops->write(of, buf, len, *ppos);
	else
		len = -EINVAL;
	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);

	if (len > 0)
		*ppos += len;
out_free:
	kernfs_put_buf(of, buf);
	return len;
}

/* Mapping operations: each forwards to the owner's with an active
 * reference held, and fails once the node is gone. */

static void kernfs_vma_open(struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);

	if (!of->vm_ops)
		return;
	if (!kernfs_get_active(of->kn))
		return;
	if (of->vm_ops->open)
		of->vm_ops->open(vma);
	kernfs_put_active(of->kn);
}

static int kernfs_vma_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	int ret;

	if (!of->vm_ops)
		return VMF_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VMF_SIGBUS;
	ret = VMF_SIGBUS;
	if (of->vm_ops->fault)
		ret = of->vm_ops->fault(vma, vmf);
	kernfs_put_active(of->kn);
	return ret;
}

static int kernfs_vma_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	struct file *file = vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);
	int ret;

	if (!of->vm_ops)
		return VMF_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VMF_SIGBUS;
	ret = 0;
	if (of->vm_ops->page_mkwrite)
		ret = of->vm_ops->page_mkwrite(vma, vmf);
	else
		file_update_time(file);
	kernfs_put_active(of->kn);
	return ret;
}

static int kernfs_vma_access(struct vm_area_struct *vma, unsigned long addr, void *buf,
			     int len, int write)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	int ret;

	if (!of->vm_ops)
		return -EINVAL;
	if (!kernfs_get_active(of->kn))
		return -EINVAL;
	ret = -EINVAL;
	if (of->vm_ops->access)
		ret = of->vm_ops->access(vma, addr, buf, len, write);
	kernfs_put_active(of->kn);
	return ret;
}

static int kernfs_vma_set_policy(struct vm_area_struct *vma, struct mempolicy *new_pol)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	int ret;

	if (!of->vm_ops)
		return 0;
	if (!kernfs_get_active(of->kn))
		return -EINVAL;
	ret = 0;
	if (of->vm_ops->set_policy)
		ret = of->vm_ops->set_policy(vma, new_pol);
	kernfs_put_active(of->kn);
	return ret;
}

static struct mempolicy *kernfs_vma_get_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	struct mempolicy *pol;

	if (!of->vm_ops)
		return vma->vm_policy;
	if (!kernfs_get_active(of->kn))
		return vma->vm_policy;
	pol = vma->vm_policy;
	if (of->vm_ops->get_policy)
		pol = of->vm_ops->get_policy(vma, addr);
	kernfs_put_active(of->kn);
	return pol;
}

static const struct vm_operations_struct kernfs_vm_ops = {
	.open = kernfs_vma_open,
	.fault = kernfs_vma_fault,
	.page_mkwrite = kernfs_vma_page_mkwrite,
	.access = kernfs_vma_access,
	.set_policy = kernfs_vma_set_policy,
	.get_policy = kernfs_vma_get_policy,
};

static int kernfs_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of(file);
	const struct kernfs_ops *ops;
	int rc;

	if (!(of->kn->flags & KERNFS_HAS_MMAP))
		return -ENODEV;

	mutex_lock(&of->mutex);
	rc = -ENODEV;
	if (!kernfs_get_active(of->kn))
		goto out_unlock;
	ops = kernfs_ops(of->kn);
	rc = ops->mmap(of, vma);
	if (rc)
		goto out_put;
	/* The owner mapped another file: its operations are not ours to
	 * wrap. */
	if (vma->vm_file != file)
		goto out_put;
	rc = -EINVAL;
	if (of->mmapped && of->vm_ops != vma->vm_ops)
		goto out_put;
	/* A close could not be forwarded once the node is gone. */
	if (vma->vm_ops && vma->vm_ops->close)
		goto out_put;
	rc = 0;
	of->mmapped = true;
	of->vm_ops = vma->vm_ops;
	vma->vm_ops = &kernfs_vm_ops;
out_put:
	kernfs_put_active(of->kn);
out_unlock:
	mutex_unlock(&of->mutex);
	return rc;
}

/* Joins the node's shared open record, creating it on first open. */
static int kernfs_get_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on, *new_on = nullptr;

	while (true) {
		mutex_lock(&kernfs_open_file_mutex);
		spin_lock_irq(&kernfs_open_node_lock);
		if (!kn->attr.open && new_on) {
			kn->attr.open = new_on;
			new_on = nullptr;
		}
		on = kn->attr.open;
		if (on) {
			on->refcnt.inc_relaxed();
			list_add_tail(&of->list, &on->files);
		}
		spin_unlock_irq(&kernfs_open_node_lock);
		mutex_unlock(&kernfs_open_file_mutex);

		if (on) {
			kfree(new_on);
			return 0;
		}
		new_on = (struct kernfs_open_node *)kmalloc(sizeof(*new_on), GFP_KERNEL);
		if (!new_on)
			return -ENOMEM;
		new_on->refcnt.set_relaxed(0);
		new_on->event.set_relaxed(1);
		init_waitqueue_head(&new_on->poll);
		INIT_LIST_HEAD(&new_on->files);
	}
}

/* Leaves the shared record (of null: drops a temporary pin). */
static void kernfs_put_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on = kn->attr.open;
	unsigned long flags;

	mutex_lock(&kernfs_open_file_mutex);
	spin_lock_irqsave(&kernfs_open_node_lock, flags);
	if (of)
		list_del(&of->list);
	if (on->refcnt.dec_and_test_acq_rel())
		kn->attr.open = nullptr;
	else
		on = nullptr;
	spin_unlock_irqrestore(&kernfs_open_node_lock, flags);
	mutex_unlock(&kernfs_open_file_mutex);
	kfree(on);
}

static int kernfs_fop_open(struct inode *inode, struct file *file)
{
	struct kernfs_node *kn = kernfs_dentry_node(file->f_path.dentry);
	struct kernfs_root *root = kernfs_root(kn);
	const struct kernfs_ops *ops;
	struct kernfs_open_file *of;
	bool has_read, has_write;
	int error = -EACCES;

	if (!kernfs_get_active(kn))
		return -ENODEV;

	ops = kernfs_ops(kn);
	has_read = ops->seq_show || ops->read || ops->mmap;
	has_write = ops->write || ops->mmap;

	if (root->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((file->f_mode & FILE_MODE_WRITE) && (!(inode->i_mode & 0222) || !has_write))
			goto err_out;
		if ((file->f_mode & FILE_MODE_READ) && (!(inode->i_mode & 0444) || !has_read))
			goto err_out;
	}

	error = -ENOMEM;
	of = (struct kernfs_open_file *)kzalloc(sizeof(*of), GFP_KERNEL);
	if (!of)
		goto err_out;
	mutex_init(&of->mutex);
	of->kn = kn;
	of->file = file;
	of->atomic_write_len = ops->atomic_write_len;

	error = -EINVAL;
	if (ops->prealloc && ops->seq_show)
		goto err_free;
	if (ops->prealloc) {
		size_t len = of->atomic_write_len ? of->atomic_write_len : KERNFS_IO_MAX;

		error = -ENOMEM;
		of->prealloc_buf = (char *)kmalloc(len + 1, GFP_KERNEL);
		if (!of->prealloc_buf)
			goto err_free;
		mutex_init(&of->prealloc_mutex);
	}

	error = seq_open(file, ops->seq_show ? &kernfs_seq_ops : nullptr);
	if (error)
		goto err_free;
	((struct seq_file *)file->private_data)->private_ = of;
	/* Writes go to the owner at the caller's position. */
	if (file->f_mode & FILE_MODE_WRITE)
		file->f_mode |= FILE_MODE_PWRITE;

	error = kernfs_get_open_node(kn, of);
	if (error)
		goto err_seq_release;

	kernfs_put_active(kn);
	return 0;

err_seq_release:
	seq_release(inode, file);
err_free:
	kfree(of->prealloc_buf);
	kfree(of);
err_out:
	kernfs_put_active(kn);
	return error;
}

/* Needs no active reference: closing works on removed nodes too. */
static int kernfs_fop_release(struct inode *inode, struct file *filp)
{
	struct kernfs_node *kn = kernfs_dentry_node(filp->f_path.dentry);
	struct kernfs_open_file *of = kernfs_of(filp);

	kernfs_put_open_node(kn, of);
	seq_release(inode, filp);
	kfree(of->prealloc_buf);
	kfree(of);
	return 0;
}

void kernfs_unmap_bin_file(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	struct kernfs_open_file *of;

	if (!(kn->flags & KERNFS_HAS_MMAP))
		return;

	spin_lock_irq(&kernfs_open_node_lock);
	on = kn->attr.open;
	if (on)
		on->refcnt.inc_relaxed();
	spin_unlock_irq(&kernfs_open_node_lock);
	if (!on)
		return;

	mutex_lock(&kernfs_open_file_mutex);
	list_for_each_entry(of, &on->files, list) {
		struct inode *inode = file_inode(of->file);

		unmap_mapping_range(inode->i_mapping, 0, 0, 1);
	}
	mutex_unlock(&kernfs_open_file_mutex);

	kernfs_put_open_node(kn, nullptr);
}

/* Error and priority tell a poller that the file changed since it last
 * read it, or that the node is going away. */
static unsigned int kernfs_fop_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct kernfs_open_file *of = kernfs_of(filp);
	struct kernfs_node *kn = kernfs_dentry_node(filp->f_path.dentry);
	struct kernfs_open_node *on = kn->attr.open;

	if (!kernfs_get_active(kn))
		goto trigger;
	poll_wait(filp, &on->poll, wait);
	kernfs_put_active(kn);
	if (of->event != on->event.read_relaxed())
		goto trigger;
	return DEFAULT_POLLMASK;
trigger:
	return DEFAULT_POLLMASK | POLLERR | POLLPRI;
}

static void kernfs_notify_workfn(struct work_struct *work)
{
	while (true) {
		struct kernfs_super_info *info;
		struct kernfs_open_node *on;
		struct kernfs_node *kn;

		spin_lock_irq(&kernfs_notify_lock);
		kn = kernfs_notify_list;
		if (kn == KERNFS_NOTIFY_EOL || !kn) {
			spin_unlock_irq(&kernfs_notify_lock);
			return;
		}
		kernfs_notify_list = kn->attr.notify_next;
		kn->attr.notify_next = nullptr;
		spin_unlock_irq(&kernfs_notify_lock);

		spin_lock_irq(&kernfs_open_node_lock);
		on = kn->attr.open;
		if (on) {
			on->event.inc_relaxed();
			wake_up_interruptible(&on->poll);
		}
		spin_unlock_irq(&kernfs_open_node_lock);

		mutex_lock(&kernfs_mutex);
		list_for_each_entry(info, &kernfs_root(kn)->supers, node) {
			struct kernfs_node *parent;
			struct inode *inode;

			inode = ilookup(info->sb, kn->ino);
			if (!inode)
				continue;
			parent = kernfs_get_parent(kn);
			if (parent) {
				struct inode *p_inode = ilookup(info->sb, parent->ino);

				if (p_inode) {
					fsnotify(p_inode, FS_MODIFY | FS_EVENT_ON_CHILD, inode,
						 FSNOTIFY_EVENT_INODE,
						 (const unsigned char *)kn->name, 0);
					iput(p_inode);
				}
				kernfs_put(parent);
			}
			fsnotify(inode, FS_MODIFY, inode, FSNOTIFY_EVENT_INODE,
				 (const unsigned char *)kn->name, 0);
			iput(inode);
		}
		mutex_unlock(&kernfs_mutex);
		kernfs_put(kn);
	}
}

static DECLARE_WORK(kernfs_notify_work, kernfs_notify_workfn);

void kernfs_notify(struct kernfs_node *kn)
{
	unsigned long flags;

	if (WARN_ON(kernfs_type(kn) != KERNFS_FILE))
		return;

	spin_lock_irqsave(&kernfs_notify_lock, flags);
	if (!kn->attr.notify_next) {
		kernfs_get(kn);
		kn->attr.notify_next = kernfs_notify_list ? kernfs_notify_list : KERNFS_NOTIFY_EOL;
		kernfs_notify_list = kn;
		schedule_work(&kernfs_notify_work);
	}
	spin_unlock_irqrestore(&kernfs_notify_lock, flags);
}

const struct file_operations kernfs_file_fops = {
	.llseek = generic_file_llseek,
	.read = kernfs_fop_read,
	.write = kernfs_fop_write,
	.poll = kernfs_fop_poll,
	.mmap = kernfs_fop_mmap,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
	.fsync = noop_fsync,
};

struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name,
					 umode_t mode, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns, struct lock_class_key *key)
{
	struct kernfs_node *kn;
	unsigned int flags = KERNFS_FILE;
	int rc;

	kn = kernfs_new_node(parent, name, (mode & 07777) | S_IFREG, flags);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->attr.ops = ops;
	kn->attr.size = size;
	kn->ns = ns;
	kn->priv = priv;
	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;

	rc = kernfs_add_one(kn);
	if (rc) {
		kernfs_put(kn);
		return (struct kernfs_node *)ERR_PTR(rc);
	}
	return kn;
}

KOVRA_END_DECLS
