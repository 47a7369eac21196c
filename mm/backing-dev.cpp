/* Backing devices and their writeback contexts: the life cycle of a device
 * (initialise, register, unregister, exit), its class device and debugfs
 * statistics, the congestion state and the waits on it, and the workqueue
 * on which every context's flusher runs. */
#include <kovra/block_dev.h>
#include <kovra/genhd.h>
#include <kovra/backing-dev.h>
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/device.h>
#include <kovra/debugfs.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/kstrtox.h>
#include <kovra/sysctl.h>
#include <kovra/uaccess.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/mmzone.h>
#include <kovra/trace_events.h>
#include <kovra/kdev_t.h>
#include <kovra/moduleparam.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <stdarg.h>

KOVRA_BEGIN_DECLS

struct backing_dev_info noop_backing_dev_info = {
	.bdi_list = LIST_HEAD_INIT(noop_backing_dev_info.bdi_list),
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.congested_fn = nullptr,
	.congested_data = nullptr,
	.name = "noop",
};
EXPORT_SYMBOL_GPL(noop_backing_dev_info);

LIST_HEAD(bdi_list);
DEFINE_SPINLOCK(bdi_lock);
struct workqueue_struct *bdi_wq;
unsigned int bdi_min_ratio;
EXPORT_SYMBOL(bdi_wq);

KOVRA_END_DECLS

namespace {

struct class_ *bdi_class;
struct dentry *bdi_debug_root;
atomic_long_t bdi_seq = ATOMIC_LONG_INIT(0);
DEFINE_SPINLOCK(cgwb_lock);
wait_queue_head_t congestion_wqh[2] = {
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[0]),
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[1]),
};
atomic_t nr_wb_congested[2];

/* Bit 0 of a node's flags: reclaim met congested pages there. */
constexpr int PGDAT_CONGESTED_BIT = 0;

int bdi_debug_stats_show(struct seq_file *m, void *v)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)m->private_;
	struct bdi_writeback *wb = &bdi->wb;
	unsigned long background_thresh, dirty_thresh, wb_thresh;
	unsigned long nr_dirty = 0, nr_io = 0, nr_more_io = 0, nr_dirty_time = 0;
	struct inode *inode;

	spin_lock(&wb->list_lock);
	list_for_each_entry(inode, &wb->b_dirty, i_io_list)
		nr_dirty++;
	list_for_each_entry(inode, &wb->b_io, i_io_list)
		nr_io++;
	list_for_each_entry(inode, &wb->b_more_io, i_io_list)
		nr_more_io++;
	list_for_each_entry(inode, &wb->b_dirty_time, i_io_list)
		if (inode_dirty_bits(inode) & INODE_DIRTY_TIME)
			nr_dirty_time++;
	spin_unlock(&wb->list_lock);

	global_dirty_limits(&background_thresh, &dirty_thresh);
	wb_thresh = wb_calc_thresh(wb, dirty_thresh);

#define K(x) ((x) << 2)
	seq_printf(m,
		   "BdiWriteback:       %10lu kB\n"
		   "BdiReclaimable:     %10lu kB\n"
		   "BdiDirtyThresh:     %10lu kB\n"
		   "DirtyThresh:        %10lu kB\n"
		   "BackgroundThresh:   %10lu kB\n"
		   "BdiDirtied:         %10lu kB\n"
		   "BdiWritten:         %10lu kB\n"
		   "BdiWriteBandwidth:  %10lu kBps\n"
		   "b_dirty:            %10lu\n"
		   "b_io:               %10lu\n"
		   "b_more_io:          %10lu\n"
		   "b_dirty_time:       %10lu\n"
		   "bdi_list:           %10u\n"
		   "state:              %10lx\n",
		   (unsigned long)K(wb_stat(wb, WB_WRITEBACK)),
		   (unsigned long)K(wb_stat(wb, WB_RECLAIMABLE)),
		   K(wb_thresh), K(dirty_thresh), K(background_thresh),
		   (unsigned long)K(wb_stat(wb, WB_DIRTIED)),
		   (unsigned long)K(wb_stat(wb, WB_WRITTEN)),
		   (unsigned long)K(wb->write_bandwidth),
		   nr_dirty, nr_io, nr_more_io, nr_dirty_time,
		   !list_empty(&bdi->bdi_list) ? 1u : 0u, wb->state);
#undef K
	return 0;
}

int bdi_debug_stats_open(struct inode *inode, struct file *file)
{
	return single_open(file, bdi_debug_stats_show, inode->i_private);
}

const struct file_operations bdi_debug_stats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bdi_debug_stats_open,
	.release = single_release,
};

void bdi_debug_register(struct backing_dev_info *bdi, const char *name)
{
	if (!bdi_debug_root)
		return;
	bdi->debug_dir = debugfs_create_dir(name, bdi_debug_root);
	if (IS_ERR_OR_NULL(bdi->debug_dir)) {
		bdi->debug_dir = nullptr;
		return;
	}
	bdi->debug_stats = debugfs_create_file("stats", 0444, bdi->debug_dir, bdi,
					       &bdi_debug_stats_fops);
	if (IS_ERR(bdi->debug_stats))
		bdi->debug_stats = nullptr;
}

void bdi_debug_unregister(struct backing_dev_info *bdi)
{
	debugfs_remove(bdi->debug_stats);
	debugfs_remove(bdi->debug_dir);
	bdi->debug_stats = nullptr;
	bdi->debug_dir = nullptr;
}

ssize_t read_ahead_kb_store(struct device *dev, struct device_attribute *attr, const char *buf,
			    size_t count)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);
	unsigned long read_ahead_kb;
	int ret = kstrtoul(buf, 10, &read_ahead_kb);

	if (ret < 0)
		return ret;
	bdi->ra_pages = read_ahead_kb >> (PAGE_SHIFT - 10);
	return (ssize_t)count;
}

ssize_t read_ahead_kb_show(struct device *dev, struct device_attribute *attr, char *page)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return snprintf(page, PAGE_SIZE - 1, "%lld\n",
			(long long)(bdi->ra_pages << (PAGE_SHIFT - 10)));
}

/* A ratio file's write: the setter's error, or the bytes taken. */
ssize_t ratio_store(struct device *dev, const char *buf, size_t count,
		    int (*set)(struct backing_dev_info *, unsigned int))
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);
	unsigned int ratio;
	int ret = kstrtouint(buf, 10, &ratio);

	if (ret < 0)
		return ret;
	ret = set(bdi, ratio);
	return ret ? ret : (ssize_t)count;
}

ssize_t min_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf,
			size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_min_ratio);
}

ssize_t min_ratio_show(struct device *dev, struct device_attribute *attr, char *page)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return snprintf(page, PAGE_SIZE - 1, "%lld\n", (long long)bdi->min_ratio);
}

ssize_t max_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf,
			size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_max_ratio);
}

ssize_t max_ratio_show(struct device *dev, struct device_attribute *attr, char *page)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return snprintf(page, PAGE_SIZE - 1, "%lld\n", (long long)bdi->max_ratio);
}

ssize_t stable_pages_required_show(struct device *dev, struct device_attribute *attr, char *page)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return snprintf(page, PAGE_SIZE - 1, "%d\n",
			(bdi->capabilities & BDI_CAP_STABLE_PAGES) ? 1 : 0);
}

DEVICE_ATTR_RW(read_ahead_kb);
DEVICE_ATTR_RW(min_ratio);
DEVICE_ATTR_RW(max_ratio);
DEVICE_ATTR_RO(stable_pages_required);

struct attribute *bdi_dev_attrs[] = {
	&dev_attr_read_ahead_kb.attr,
	&dev_attr_min_ratio.attr,
	&dev_attr_max_ratio.attr,
	&dev_attr_stable_pages_required.attr,
	nullptr,
};

const struct attribute_group bdi_dev_group = {
	.attrs = bdi_dev_attrs,
};

const struct attribute_group *bdi_dev_groups[] = {
	&bdi_dev_group,
	nullptr,
};

} // namespace

KOVRA_BEGIN_DECLS

static int __init bdi_class_init(void)
{
	bdi_class = class_create(THIS_MODULE, "bdi");
	if (IS_ERR(bdi_class))
		return (int)PTR_ERR(bdi_class);
	bdi_class->dev_groups = bdi_dev_groups;
	bdi_debug_root = debugfs_create_dir("bdi", nullptr);
	if (IS_ERR(bdi_debug_root))
		bdi_debug_root = nullptr;
	return 0;
}
postcore_initcall(bdi_class_init);

static int __init default_bdi_init(void)
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_FREEZABLE | WQ_UNBOUND | WQ_SYSFS,
				 0);
	if (!bdi_wq)
		return -ENOMEM;
	return bdi_init(&noop_backing_dev_info);
}
subsys_initcall(default_bdi_init);

/* Reads "0" once from the start, as the file always has. */
int pdflush_proc_obsolete(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	static const char text[] = "0\n";

	if (*ppos || *lenp < sizeof(text)) {
		*lenp = 0;
		return 0;
	}
	if (copy_to_user(buffer, text, sizeof(text)))
		return -EFAULT;
	pr_warn_once("%s exported in /proc is scheduled for removal\n", table->procname);
	*lenp = 2;
	*ppos += *lenp;
	return 2;
}

void wb_wakeup(struct bdi_writeback *wb)
{
	spin_lock_bh(&wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		mod_delayed_work(bdi_wq, &wb->dwork, 0);
	spin_unlock_bh(&wb->work_lock);
}

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	unsigned long timeout = msecs_to_jiffies((unsigned int)dirty_writeback_interval * 10);

	spin_lock_bh(&wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->dwork, timeout);
	spin_unlock_bh(&wb->work_lock);
}

struct bdi_writeback_congested *wb_congested_get_create(struct backing_dev_info *bdi, int blkcg_id,
							gfp_t gfp)
{
	struct bdi_writeback_congested *new_congested = nullptr, *congested;
	struct rb_node **node, *parent;
	unsigned long flags;

retry:
	spin_lock_irqsave(&cgwb_lock, flags);
	node = &bdi->cgwb_congested_tree.rb_node;
	parent = nullptr;
	while (*node != nullptr) {
		parent = *node;
		congested = rb_entry(parent, struct bdi_writeback_congested, rb_node);
		if (congested->blkcg_id < blkcg_id)
			node = &parent->rb_left;
		else if (congested->blkcg_id > blkcg_id)
			node = &parent->rb_right;
		else
			goto found;
	}
	if (new_congested) {
		/* The record from the earlier attempt goes in at the search
		 * position. */
		congested = new_congested;
		new_congested = nullptr;
		rb_link_node(&congested->rb_node, parent, node);
		rb_insert_color(&congested->rb_node, &bdi->cgwb_congested_tree);
		goto found;
	}
	spin_unlock_irqrestore(&cgwb_lock, flags);

	new_congested = (struct bdi_writeback_congested *)kzalloc(sizeof(*new_congested), gfp);
	if (!new_congested)
		return nullptr;
	new_congested->refcnt.set(0);
	new_congested->bdi = bdi;
	new_congested->blkcg_id = blkcg_id;
	goto retry;

found:
	congested->refcnt.inc();
	spin_unlock_irqrestore(&cgwb_lock, flags);
	kfree(new_congested);
	return congested;
}

void wb_congested_put(struct bdi_writeback_congested *congested)
{
	unsigned long flags;

	local_irq_save(flags);
	if (!atomic_dec_and_lock(&congested->refcnt, &cgwb_lock)) {
		local_irq_restore(flags);
		return;
	}
	if (congested->bdi)
		rb_erase(&congested->rb_node, &congested->bdi->cgwb_congested_tree);
	spin_unlock_irqrestore(&cgwb_lock, flags);
	kfree(congested);
}

int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, int blkcg_id, gfp_t gfp)
{
	int i, err;

	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);

	wb->bw_time_stamp = jiffies;
	wb->balanced_dirty_ratelimit = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;

	spin_lock_init(&wb->work_lock);
	INIT_LIST_HEAD(&wb->work_list);
	INIT_DELAYED_WORK(&wb->dwork, wb_workfn);
	INIT_LIST_HEAD(&wb->bdi_node);

	wb->congested = wb_congested_get_create(bdi, blkcg_id, gfp);
	if (!wb->congested)
		return -ENOMEM;

	err = fprop_local_init_percpu(&wb->completions, gfp);
	if (err)
		goto out_put_cong;

	for (i = 0; i < NR_WB_STAT_ITEMS; i++) {
		err = percpu_counter_init(&wb->stat[i], 0, gfp);
		if (err)
			goto out_destroy_stat;
	}
	return 0;

out_destroy_stat:
	while (i--)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
out_put_cong:
	wb_congested_put(wb->congested);
	wb->congested = nullptr;
	return err;
}

void wb_exit(struct bdi_writeback *wb)
{
	int i;

	WARN_ON(delayed_work_pending(&wb->dwork));
	for (i = 0; i < NR_WB_STAT_ITEMS; i++)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
	if (wb->congested)
		wb_congested_put(wb->congested);
	wb->congested = nullptr;
}

void wb_shutdown(struct bdi_writeback *wb)
{
	spin_lock_bh(&wb->work_lock);
	if (!test_and_clear_bit(WB_registered, &wb->state)) {
		spin_unlock_bh(&wb->work_lock);
		return;
	}
	spin_unlock_bh(&wb->work_lock);

	/* With WB_registered clear the work function writes everything out
	 * and nothing can be queued behind it. */
	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	flush_delayed_work(&wb->dwork);
	WARN_ON(!list_empty(&wb->work_list));
}

int bdi_init(struct backing_dev_info *bdi)
{
	int ret;

	bdi->dev = nullptr;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = FPROP_FRAC_BASE;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	init_waitqueue_head(&bdi->wb_waitq);
	bdi->cgwb_congested_tree = RB_ROOT;
	bdi->usage_cnt.set(1);
	bdi->tot_write_bandwidth.set(0);

	ret = wb_init(&bdi->wb, bdi, 1, GFP_KERNEL);
	list_add_tail_rcu(&bdi->wb.bdi_node, &bdi->wb_list);
	return ret;
}
EXPORT_SYMBOL(bdi_init);

int bdi_register(struct backing_dev_info *bdi, struct device *parent, const char *fmt, ...)
{
	va_list args;
	struct device *dev;

	if (bdi->dev)	/* already registered */
		return 0;

	va_start(args, fmt);
	dev = device_create_vargs(bdi_class, parent, MKDEV(0, 0), bdi, fmt, args);
	va_end(args);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);

	bdi->dev = dev;
	bdi_debug_register(bdi, dev_name(dev));
	set_bit(WB_registered, &bdi->wb.state);

	spin_lock_bh(&bdi_lock);
	list_add_tail_rcu(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);

	trace_writeback_bdi_register(bdi);
	return 0;
}
EXPORT_SYMBOL(bdi_register);

int bdi_register_dev(struct backing_dev_info *bdi, dev_t dev)
{
	return bdi_register(bdi, nullptr, "%u:%u", MAJOR(dev), MINOR(dev));
}
EXPORT_SYMBOL(bdi_register_dev);

int bdi_register_owner(struct backing_dev_info *bdi, struct device *owner)
{
	int rc = bdi_register_dev(bdi, owner->devt);

	if (rc)
		return rc;
	WARN_ON(bdi->owner);
	bdi->owner = owner;
	get_device(owner);
	return 0;
}
EXPORT_SYMBOL(bdi_register_owner);

void bdi_unregister(struct backing_dev_info *bdi)
{
	spin_lock_bh(&bdi_lock);
	list_del_rcu(&bdi->bdi_list);
	spin_unlock_bh(&bdi_lock);
	synchronize_rcu_expedited();

	wb_shutdown(&bdi->wb);

	WARN_ON(test_bit(WB_registered, &bdi->wb.state));
	/* Without cgroup writeback only the root context's congestion
	 * record is in the tree; it lives on with the root context. */
	spin_lock_irq(&cgwb_lock);
	for (struct rb_node *rbn = rb_first(&bdi->cgwb_congested_tree); rbn;
	     rbn = rb_first(&bdi->cgwb_congested_tree)) {
		struct bdi_writeback_congested *congested =
			rb_entry(rbn, struct bdi_writeback_congested, rb_node);

		rb_erase(rbn, &bdi->cgwb_congested_tree);
		congested->bdi = nullptr;
	}
	spin_unlock_irq(&cgwb_lock);
	bdi->usage_cnt.dec();

	if (bdi->dev) {
		bdi_debug_unregister(bdi);
		device_unregister(bdi->dev);
		bdi->dev = nullptr;
	}
	if (bdi->owner) {
		put_device(bdi->owner);
		bdi->owner = nullptr;
	}
}
EXPORT_SYMBOL(bdi_unregister);

void bdi_exit(struct backing_dev_info *bdi)
{
	WARN_ON_ONCE(bdi->dev);
	wb_exit(&bdi->wb);
}
EXPORT_SYMBOL(bdi_exit);

void bdi_destroy(struct backing_dev_info *bdi)
{
	bdi_unregister(bdi);
	bdi_exit(bdi);
}
EXPORT_SYMBOL(bdi_destroy);

int bdi_setup_and_register(struct backing_dev_info *bdi, const char *name)
{
	int err;

	bdi->name = name;
	bdi->capabilities = 0;
	err = bdi_init(bdi);
	if (err)
		return err;

	err = bdi_register(bdi, nullptr, "%.28s-%ld", name, bdi_seq.inc_return());
	if (err) {
		bdi_destroy(bdi);
		return err;
	}
	return 0;
}
EXPORT_SYMBOL(bdi_setup_and_register);

void set_wb_congested(struct bdi_writeback_congested *congested, int sync)
{
	int bit = sync ? WB_sync_congested : WB_async_congested;

	if (!test_and_set_bit(bit, &congested->state))
		nr_wb_congested[sync ? 1 : 0].inc();
}
EXPORT_SYMBOL(set_wb_congested);

void clear_wb_congested(struct bdi_writeback_congested *congested, int sync)
{
	int bit = sync ? WB_sync_congested : WB_async_congested;
	wait_queue_head_t *wqh = &congestion_wqh[sync ? 1 : 0];

	if (test_and_clear_bit(bit, &congested->state))
		nr_wb_congested[sync ? 1 : 0].dec();
	smp_mb__after_atomic();
	if (waitqueue_active(wqh))
		wake_up(wqh);
}
EXPORT_SYMBOL(clear_wb_congested);

long congestion_wait(int sync, long timeout)
{
	long ret;
	unsigned long start = jiffies;
	DEFINE_WAIT(wait);
	wait_queue_head_t *wqh = &congestion_wqh[sync ? 1 : 0];

	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	ret = io_schedule_timeout(timeout);
	finish_wait(wqh, &wait);

	trace_writeback_congestion_wait(jiffies_to_usecs((unsigned long)timeout),
					jiffies_to_usecs(jiffies - start));
	return ret;
}
EXPORT_SYMBOL(congestion_wait);

long wait_iff_congested(struct pglist_data *pgdat, int sync, long timeout)
{
	long ret;
	unsigned long start = jiffies;
	DEFINE_WAIT(wait);
	wait_queue_head_t *wqh = &congestion_wqh[sync ? 1 : 0];

	/* Without congestion, or on a node reclaim has not flagged, only
	 * offer a reschedule and hand back the rest of the timeout. */
	if (nr_wb_congested[sync ? 1 : 0].read() == 0 ||
	    !test_bit(PGDAT_CONGESTED_BIT, &pgdat->flags)) {
		cond_resched();
		ret = timeout - (long)(jiffies - start);
		if (ret < 0)
			ret = 0;
		goto out;
	}

	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	ret = io_schedule_timeout(timeout);
	finish_wait(wqh, &wait);
out:
	trace_writeback_wait_iff_congested(jiffies_to_usecs((unsigned long)timeout),
					   jiffies_to_usecs(jiffies - start));
	return ret;
}
EXPORT_SYMBOL(wait_iff_congested);

/* Block-device inodes would name their queue's device here; that file
 * system does not exist yet, so every inode uses its super block's. */
struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode)
		return &noop_backing_dev_info;
	/* A device's cache is written back to the device itself. */
	if (sb_is_blkdev_sb(inode->i_sb))
		return I_BDEV(inode)->bd_bdi;
	return inode->i_sb->s_bdi;
}
EXPORT_SYMBOL(inode_to_bdi);

unsigned int bdi_capabilities(struct backing_dev_info *bdi)
{
	return bdi->capabilities;
}

int inode_congested(struct inode *inode, int cong_bits)
{
	return wb_congested(&inode_to_bdi(inode)->wb, cong_bits);
}
EXPORT_SYMBOL(inode_congested);

bool wb_io_lists_populated(struct bdi_writeback *wb)
{
	if (test_bit(WB_has_dirty_io, &wb->state))
		return false;
	set_bit(WB_has_dirty_io, &wb->state);
	WARN_ON_ONCE(!wb->avg_write_bandwidth);
	wb->bdi->tot_write_bandwidth.add((long)wb->avg_write_bandwidth);
	return true;
}

void wb_io_lists_depopulated(struct bdi_writeback *wb)
{
	if (test_bit(WB_has_dirty_io, &wb->state) && list_empty(&wb->b_dirty) &&
	    list_empty(&wb->b_io) && list_empty(&wb->b_more_io)) {
		clear_bit(WB_has_dirty_io, &wb->state);
		WARN_ON_ONCE(wb->bdi->tot_write_bandwidth.sub_return((long)wb->avg_write_bandwidth) < 0);
	}
}

int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	int ret = 0;

	spin_lock_bh(&bdi_lock);
	if (min_ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else {
		/* Unsigned wrap-around makes a lowering subtract. */
		unsigned int d = min_ratio - bdi->min_ratio;

		if (bdi_min_ratio + d < 100) {
			bdi_min_ratio += d;
			bdi->min_ratio = min_ratio;
		} else {
			ret = -EINVAL;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	int ret = 0;

	if (max_ratio > 100)
		return -EINVAL;

	spin_lock_bh(&bdi_lock);
	if (bdi->min_ratio > max_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = max_ratio;
		bdi->max_prop_frac = (FPROP_FRAC_BASE * max_ratio) / 100;
	}
	spin_unlock_bh(&bdi_lock);
	return ret;
}
EXPORT_SYMBOL(bdi_set_max_ratio);

KOVRA_END_DECLS
