/* Open file objects: allocated from their own cache, counted per CPU
 * against max_files, and released after the last reference in process
 * context, since release operations may sleep: as task work of the
 * closing task, or from a work item when the last reference goes in an
 * interrupt or a kernel thread.  The object itself is freed after an RCU
 * grace period, so that lock-free descriptor lookups never touch freed
 * memory. */
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/eventpoll.h>
#include <kovra/pid.h>
#include <kovra/module.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/preempt.h>
#include <kovra/llist.h>
#include <kovra/workqueue.h>
#include <kovra/task_work.h>
#include <kovra/percpu_counter.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

struct files_stat_struct files_stat = { 0, 0, NR_FILE };

KOVRA_END_DECLS

static struct kmem_cache *filp_cachep;
static struct percpu_counter nr_files;
static struct llist_head delayed_fput_list;

static void file_free_rcu(struct rcu_head *head)
{
	struct file *f = container_of(head, struct file, f_u.fu_rcuhead);

	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

static inline void file_free(struct file *f)
{
	percpu_counter_dec(&nr_files);
	call_rcu(&f->f_u.fu_rcuhead, file_free_rcu);
}

/* The last reference is gone: tear the file down, in this order. */
static void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	const struct file_operations *fop = file->f_op;

	fsnotify_close(file);
	eventpoll_release(file);
	locks_remove_file(file);

	if (unlikely(file->f_flags & FASYNC) && fop->fasync)
		fop->fasync(-1, file, 0);
	if (fop->release)
		fop->release(inode, file);
	security_file_free(file);
	if (unlikely(S_ISCHR(inode->i_mode) && inode->i_cdev && !(file->f_mode & FILE_MODE_PATH)))
		cdev_put(inode->i_cdev);
	/* A release may hand the file back its static table and free the
	 * one it ran with (debugfs proxies do): the reference is the
	 * current table's. */
	module_put(file->f_op->owner);
	put_pid(file->f_owner.pid);
	if (file->f_mode & FILE_MODE_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(mnt);
	}
	file->f_path.dentry = nullptr;
	file->f_path.mnt = nullptr;
	file->f_inode = nullptr;
	file_free(file);
	dput(dentry);
	mntput(mnt);
}

static void delayed_fput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);
	struct llist_node *next;

	for (; node; node = next) {
		next = llist_next(node);
		__fput(llist_entry(node, struct file, f_u.fu_llist));
	}
}

static DECLARE_DELAYED_WORK(delayed_fput_work, delayed_fput);

static void ____fput(struct rcu_head *work)
{
	__fput(container_of(work, struct file, f_u.fu_rcuhead));
}

KOVRA_BEGIN_DECLS

long get_nr_files(void)
{
	return (long)percpu_counter_read_positive(&nr_files);
}

unsigned long get_max_files(void)
{
	return files_stat.max_files;
}

int proc_nr_files(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	files_stat.nr_files = (unsigned long)get_nr_files();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

struct file *get_empty_filp(void)
{
	static long old_max;
	struct file *f;
	int error;

	/* The exact sum is paid for only near the limit. */
	if ((unsigned long)get_nr_files() >= files_stat.max_files && !capable(CAP_SYS_ADMIN)) {
		if ((unsigned long)percpu_counter_sum_positive(&nr_files) >= files_stat.max_files)
			goto over;
	}

	f = (struct file *)kmem_cache_zalloc(filp_cachep, GFP_KERNEL);
	if (unlikely(!f))
		return (struct file *)ERR_PTR(-ENOMEM);

	percpu_counter_inc(&nr_files);
	f->f_cred = get_cred(current_cred());
	error = security_file_alloc(f);
	if (unlikely(error)) {
		file_free(f);
		return (struct file *)ERR_PTR(error);
	}

	f->f_count.set_relaxed(1);
	rwlock_init(&f->f_owner.lock);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	INIT_LIST_HEAD(&f->f_ep_links);
	INIT_LIST_HEAD(&f->f_tfile_llink);
	return f;

over:
	/* Said again only when the count has grown since. */
	if (get_nr_files() > old_max) {
		pr_info("VFS: file-max limit %lu reached\n", get_max_files());
		old_max = get_nr_files();
	}
	return (struct file *)ERR_PTR(-ENFILE);
}

struct file *alloc_file(const struct path *path, fmode_t mode, const struct file_operations *fop)
{
	struct file *file = get_empty_filp();

	if (IS_ERR(file))
		return file;

	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = path->dentry->d_inode->i_mapping;
	if ((mode & FILE_MODE_READ) && (fop->read || fop->read_iter))
		mode |= FILE_MODE_CAN_READ;
	if ((mode & FILE_MODE_WRITE) && (fop->write || fop->write_iter))
		mode |= FILE_MODE_CAN_WRITE;
	file->f_mode = mode;
	file->f_op = fop;
	return file;
}

void fput(struct file *file)
{
	if (!file)
		return;
	if (file->f_count.dec_and_test_acq_rel()) {
		struct task_struct *task = current;

		if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
			init_task_work(&file->f_u.fu_rcuhead, ____fput);
			if (!task_work_add(task, &file->f_u.fu_rcuhead, true))
				return;
			/* Past its exit-time work: the delayed list it is. */
		}
		if (llist_add(&file->f_u.fu_llist, &delayed_fput_list))
			schedule_delayed_work(&delayed_fput_work, 1);
	}
}

void __fput_sync(struct file *file)
{
	if (file->f_count.dec_and_test_acq_rel()) {
		BUG_ON(!(current->flags & PF_KTHREAD));
		__fput(file);
	}
}

void put_filp(struct file *file)
{
	if (file->f_count.dec_and_test_acq_rel()) {
		security_file_free(file);
		file_free(file);
	}
}

void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
	/* The work may have taken the list just before us and still be
	 * releasing those files: a caller that goes on to unmount must find
	 * them gone too. */
	flush_delayed_work(&delayed_fput_work);
}

void __init files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0,
					SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
					nullptr);
	if (percpu_counter_init(&nr_files, 0, GFP_KERNEL))
		panic("VFS: cannot set up the file count");
}

/* About a tenth of the memory not already in use at boot, counted in KiB
 * per file, and never fewer than NR_FILE. */
void __init files_maxfiles_init(void)
{
	unsigned long nr_pages = totalram_pages;
	unsigned long memreserve = (nr_pages - global_page_state(NR_FREE_PAGES)) * 3 / 2;
	unsigned long n;

	if (memreserve > nr_pages - 1)
		memreserve = nr_pages - 1;
	n = ((nr_pages - memreserve) * (PAGE_SIZE / 1024)) / 10;
	files_stat.max_files = n > NR_FILE ? n : NR_FILE;
}

KOVRA_END_DECLS
