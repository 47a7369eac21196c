/* /proc inodes and the file operations of registered entries, wrapped so
 * that an entry can be removed while its files are open: every owner
 * operation is counted in the entry's in_use, removal waits for the
 * running ones, refuses new ones and runs the owner's release of every
 * file still open. */
#include "internal.h"

#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mm_types.h>
#include <kovra/namei.h>
#include <kovra/pid.h>
#include <kovra/poll.h>
#include <kovra/read_write.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/statfs.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *proc_inode_cachep;

static struct inode *proc_alloc_inode(struct super_block *sb)
{
	struct proc_inode *ei;

	ei = (struct proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	ei->ns_ops = nullptr;
	return &ei->vfs_inode;
}

/* Lock-free path walks may still read the inode until a grace period
 * has passed. */
static void proc_i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	kmem_cache_free(proc_inode_cachep, PROC_I(inode));
}

static void proc_destroy_inode(struct inode *inode)
{
	call_rcu(&inode->i_rcu, proc_i_callback);
}

static void proc_evict_inode(struct inode *inode)
{
	struct proc_dir_entry *de;
	struct ctl_table_header *head;

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);

	put_pid(PROC_I(inode)->pid);
	de = PDE(inode);
	if (de)
		pde_put(de);
	head = PROC_I(inode)->sysctl;
	if (head) {
		WRITE_ONCE(PROC_I(inode)->sysctl, nullptr);
		proc_sys_evict_inode(inode, head);
	}
}

static void init_once(void *foo)
{
	struct proc_inode *ei = (struct proc_inode *)foo;

	inode_init_once(&ei->vfs_inode);
}

void proc_init_inodecache(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIMABLE | SLAB_SPREAD_NODES |
						      SLAB_MEMCG_CHARGED | SLAB_PANIC_ON_FAIL,
					      init_once);
}

const struct super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.destroy_inode = proc_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = proc_remount,
	.show_options = proc_show_options,
};

void unuse_pde(struct proc_dir_entry *pde)
{
	if (pde->in_use.dec_return_release() == BIAS)
		complete(pde->pde_unload_completion);
}

/* Runs the owner's release of one open file once: a second closer (the
 * file's own release racing removal) waits for the first.  Entered and
 * left with pde_unload_lock held; not checked. */
static void close_pdeo(struct proc_dir_entry *pde, struct pde_opener *pdeo)
	__no_thread_safety_analysis
{
	if (pdeo->closing) {
		struct completion c;

		init_completion(&c);
		pdeo->c = &c;
		spin_unlock(&pde->pde_unload_lock);
		wait_for_completion(&c);
		spin_lock(&pde->pde_unload_lock);
	} else {
		struct file *file;

		pdeo->closing = 1;
		spin_unlock(&pde->pde_unload_lock);
		file = pdeo->file;
		pde->proc_fops->release(file_inode(file), file);
		spin_lock(&pde->pde_unload_lock);
		list_del_init(&pdeo->lh);
		if (pdeo->c)
			complete(pdeo->c);
		kfree(pdeo);
	}
}

void proc_entry_rundown(struct proc_dir_entry *de)
{
	struct completion c;

	init_completion(&c);
	de->pde_unload_completion = &c;
	/* Wait until all existing callers into the owner are done. */
	if (de->in_use.add_return_acq_rel(BIAS) != BIAS)
		wait_for_completion(&c);

	spin_lock(&de->pde_unload_lock);
	while (!list_empty(&de->pde_openers)) {
		struct pde_opener *p = list_first_entry(&de->pde_openers, struct pde_opener, lh);

		close_pdeo(de, p);
	}
	spin_unlock(&de->pde_unload_lock);
}

static loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	loff_t rv = -EINVAL;

	if (use_pde(pde)) {
		loff_t (*llseek)(struct file *, loff_t, int) = pde->proc_fops->llseek;

		if (!llseek)
			llseek = default_llseek;
		rv = llseek(file, offset, whence);
		unuse_pde(pde);
	}
	return rv;
}

static ssize_t proc_reg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	ssize_t rv = -EIO;

	if (use_pde(pde)) {
		ssize_t (*read)(struct file *, char __user *, size_t, loff_t *) =
			pde->proc_fops->read;

		if (read)
			rv = read(file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

static ssize_t proc_reg_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	ssize_t rv = -EIO;

	if (use_pde(pde)) {
		ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *) =
			pde->proc_fops->write;

		if (write)
			rv = write(file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

static unsigned int proc_reg_poll(struct file *file, struct poll_table_struct *pts)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	unsigned int rv = DEFAULT_POLLMASK;

	if (use_pde(pde)) {
		unsigned int (*poll)(struct file *, struct poll_table_struct *) =
			pde->proc_fops->poll;

		if (poll)
			rv = poll(file, pts);
		unuse_pde(pde);
	}
	return rv;
}

static long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	long rv = -ENOTTY;

	if (use_pde(pde)) {
		long (*ioctl)(struct file *, unsigned int, unsigned long) =
			pde->proc_fops->unlocked_ioctl;

		if (ioctl)
			rv = ioctl(file, cmd, arg);
		unuse_pde(pde);
	}
	return rv;
}

static long proc_reg_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	long rv = -ENOTTY;

	if (use_pde(pde)) {
		long (*compat_ioctl)(struct file *, unsigned int, unsigned long) =
			pde->proc_fops->compat_ioctl;

		if (compat_ioctl)
			rv = compat_ioctl(file, cmd, arg);
		unuse_pde(pde);
	}
	return rv;
}

static int proc_reg_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	int rv = -EIO;

	if (use_pde(pde)) {
		int (*mmap)(struct file *, struct vm_area_struct *) = pde->proc_fops->mmap;

		if (mmap)
			rv = mmap(file, vma);
		unuse_pde(pde);
	}
	return rv;
}

static unsigned long proc_reg_get_unmapped_area(struct file *file, unsigned long orig_addr,
						unsigned long len, unsigned long pgoff,
						unsigned long flags)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	unsigned long rv = (unsigned long)-EIO;

	if (use_pde(pde)) {
		get_unmapped_area_fn get_area = pde->proc_fops->get_unmapped_area;

		if (!get_area && current->mm)
			get_area = current->mm->get_unmapped_area;
		if (get_area)
			rv = get_area(file, orig_addr, len, pgoff, flags);
		else
			rv = orig_addr;
		unuse_pde(pde);
	}
	return rv;
}

static int proc_reg_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	int rv = 0;
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
	struct pde_opener *pdeo;

	/* The opener is allocated first: once the owner's open has run, its
	 * release must be guaranteed to run too, and an allocation failure
	 * after open would lose it. */
	pdeo = (struct pde_opener *)kzalloc(sizeof(*pdeo), GFP_KERNEL);
	if (!pdeo)
		return -ENOMEM;

	if (!use_pde(pde)) {
		kfree(pdeo);
		return -ENOENT;
	}
	open = pde->proc_fops->open;
	release = pde->proc_fops->release;

	if (open)
		rv = open(inode, file);

	if (rv == 0 && release) {
		pdeo->file = file;
		spin_lock(&pde->pde_unload_lock);
		list_add(&pdeo->lh, &pde->pde_openers);
		spin_unlock(&pde->pde_unload_lock);
	} else {
		kfree(pdeo);
	}

	unuse_pde(pde);
	return rv;
}

static int proc_reg_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	struct pde_opener *pdeo;

	spin_lock(&pde->pde_unload_lock);
	list_for_each_entry(pdeo, &pde->pde_openers, lh) {
		if (pdeo->file == file) {
			close_pdeo(pde, pdeo);
			break;
		}
	}
	spin_unlock(&pde->pde_unload_lock);
	return 0;
}

const struct file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.compat_ioctl = proc_reg_compat_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

const struct file_operations proc_reg_file_ops_no_compat = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

static void proc_put_link(void *p)
{
	unuse_pde((struct proc_dir_entry *)p);
}

const char *proc_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct proc_dir_entry *pde = PDE(inode);

	if (!use_pde(pde))
		return (const char *)ERR_PTR(-EINVAL);
	set_delayed_call(done, proc_put_link, pde);
	return (const char *)pde->data;
}

const struct inode_operations proc_link_inode_operations = {
	.get_link = proc_get_link,
	.readlink = generic_readlink,
};

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (!inode) {
		pde_put(de);
		return nullptr;
	}

	inode->i_ino = de->low_ino;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	PROC_I(inode)->pde = de;

	if (is_empty_pde(de)) {
		make_empty_dir_inode(inode);
		return inode;
	}
	if (de->mode) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		set_nlink(inode, de->nlink);
	WARN_ON(!de->proc_iops);
	inode->i_op = de->proc_iops;
	if (de->proc_fops) {
		if (S_ISREG(inode->i_mode)) {
			if (!de->proc_fops->compat_ioctl)
				inode->i_fop = &proc_reg_file_ops_no_compat;
			else
				inode->i_fop = &proc_reg_file_ops;
		} else {
			inode->i_fop = de->proc_fops;
		}
	}
	return inode;
}

KOVRA_END_DECLS
