/* Page cache, writeback and block-device I/O: the parts that are not built
 * yet.
 *
 * Laptop mode: a device's timer only starts its flusher early.
 *
 * Control-group writeback: not built yet.  Every inode is served by its
 * device's root writeback context: none is attached to another or
 * switched, writing an inode elects no foreign owner, and a super-block
 * request goes to the root context alone.
 */
#include <kovra/pagemap.h>
#include <kovra/buffer_head.h>
#include <kovra/writeback.h>
#include <kovra/sysctl.h>
#include <kovra/uaccess.h>
#include <kovra/printk.h>
#include <kovra/wait_bit.h>
#include <kovra/rwsem.h>
#include <kovra/mm_types.h>
#include <kovra/ramfs.h>
#include <kovra/page-flags.h>
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/shmem_fs.h>
#include <kovra/sched.h>
#include <kovra/pagemap.h>

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS



struct file;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



void cgroup_writeback_umount(void) {}



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS






void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode)
{
	spin_unlock(&inode->i_lock);
}

void wbc_detach_inode(struct writeback_control *wbc) {}

void __inode_attach_wb(struct inode *inode, struct page *page) {}

/* Takes the root context's list_lock for the caller: not checked. */
struct bdi_writeback *locked_inode_to_wb_and_lock_list(struct inode *inode)
	__no_thread_safety_analysis
{
	struct bdi_writeback *wb = inode_to_wb(inode);

	spin_unlock(&inode->i_lock);
	spin_lock(&wb->list_lock);
	return wb;
}

/* Takes the root context's list_lock for the caller: not checked. */
struct bdi_writeback *inode_to_wb_and_lock_list(struct inode *inode)
	__no_thread_safety_analysis
{
	struct bdi_writeback *wb = inode_to_wb(inode);

	spin_lock(&wb->list_lock);
	return wb;
}

/* The root context is the only one: it gets the request itself, which
 * its caller waits for, unless it has nothing to do (an integrity sync
 * still writes time-stamp-only inodes) or is busy and may be skipped. */
void bdi_split_work_to_wbs(struct backing_dev_info *bdi, struct wb_writeback_work *base_work,
			   bool skip_if_busy)
{
	struct bdi_writeback *wb = &bdi->wb;

	if (!test_bit(WB_has_dirty_io, &wb->state) &&
	    (base_work->sync_mode == WB_SYNC_NONE || list_empty(&wb->b_dirty_time)))
		return;
	if (skip_if_busy && writeback_in_progress(wb))
		return;
	base_work->auto_free = 0;
	wb_queue_work(wb, base_work);
}




KOVRA_END_DECLS

#include <kovra/genhd.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

void laptop_mode_timer_fn(unsigned long data)
{
	wb_wakeup(&((struct backing_dev_info *)data)->wb);
}


/* No cgroup has writeback contexts of its own yet, so none is killed. */
void wb_blkcg_offline(struct blkcg *blkcg) {}

KOVRA_END_DECLS
