/* The metadata buffers of an inode: the list of device buffers dirtied on
 * behalf of a file, which its fsync writes and waits for; and the
 * synchronous single-buffer operations that file systems use, with the
 * emergency thaw of frozen file systems. */
#include <kovra/buffer_head.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/block_dev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include "buffer_internal.h"

KOVRA_BEGIN_DECLS

/* The lists of a device's buffers hang off file mappings but are guarded
 * by the device mapping's private_lock: the analysis cannot follow that. */

void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode)
	__no_thread_safety_analysis
{
	struct address_space *mapping = inode->i_mapping;
	struct address_space *buffer_mapping = bh->b_page->mapping;

	mark_buffer_dirty(bh);
	if (!mapping->private_data) {
		mapping->private_data = buffer_mapping;
	} else {
		BUG_ON(mapping->private_data != buffer_mapping);
	}
	if (!bh->b_assoc_map) {
		spin_lock(&buffer_mapping->private_lock);
		list_move_tail(&bh->b_assoc_buffers, &mapping->private_list);
		bh->b_assoc_map = mapping;
		spin_unlock(&buffer_mapping->private_lock);
	}
}
EXPORT_SYMBOL(mark_buffer_dirty_inode);

static struct buffer_head *bh_of(struct list_head *item)
{
	return list_entry(item, struct buffer_head, b_assoc_buffers);
}

/* Writes the buffers on list, then waits for them in the order they were
 * started; a buffer dirtied again meanwhile goes back on its list. */
static int fsync_buffers_list(spinlock_t *lock, struct list_head *list)
	__no_thread_safety_analysis
{
	struct buffer_head *bh;
	struct list_head tmp;
	struct address_space *mapping;
	int err = 0, err2;
	struct blk_plug plug;

	INIT_LIST_HEAD(&tmp);
	blk_start_plug(&plug);

	spin_lock(lock);
	while (!list_empty(list)) {
		bh = bh_of(list->next);
		mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		/* Pairs with the barrier in mark_buffer_dirty: a buffer
		 * dirtied after this point is either seen dirty here or stays
		 * on the list. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (buffer_dirty(bh) || buffer_locked(bh)) {
			list_add(&bh->b_assoc_buffers, &tmp);
			bh->b_assoc_map = mapping;
			if (buffer_dirty(bh)) {
				get_bh(bh);
				spin_unlock(lock);
				write_dirty_buffer(bh, REQ_SYNC | REQ_NOIDLE);
				brelse(bh);
				spin_lock(lock);
			}
		}
	}
	spin_unlock(lock);
	blk_finish_plug(&plug);
	spin_lock(lock);

	while (!list_empty(&tmp)) {
		bh = bh_of(tmp.prev);
		get_bh(bh);
		mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (buffer_dirty(bh)) {
			list_add(&bh->b_assoc_buffers, &mapping->private_list);
			bh->b_assoc_map = mapping;
		}
		spin_unlock(lock);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
		spin_lock(lock);
	}
	spin_unlock(lock);

	/* Writes started by others while this ran. */
	err2 = 0;
	spin_lock(lock);
restart:
	for (struct list_head *p = list->prev; p != list; p = p->prev) {
		bh = bh_of(p);
		if (buffer_locked(bh)) {
			get_bh(bh);
			spin_unlock(lock);
			wait_on_buffer(bh);
			if (!buffer_uptodate(bh))
				err2 = -EIO;
			brelse(bh);
			spin_lock(lock);
			goto restart;
		}
	}
	spin_unlock(lock);
	return err ? err : err2;
}

int sync_mapping_buffers(struct address_space *mapping)
{
	struct address_space *buffer_mapping = (struct address_space *)mapping->private_data;

	if (buffer_mapping == nullptr || list_empty(&mapping->private_list))
		return 0;
	return fsync_buffers_list(&buffer_mapping->private_lock, &mapping->private_list);
}
EXPORT_SYMBOL(sync_mapping_buffers);

bool inode_has_buffers(struct inode *inode)
{
	return !list_empty(&inode->i_data.private_list);
}

void invalidate_inode_buffers(struct inode *inode)
	__no_thread_safety_analysis
{
	if (inode_has_buffers(inode)) {
		struct address_space *mapping = &inode->i_data;
		struct list_head *list = &mapping->private_list;
		struct address_space *buffer_mapping = (struct address_space *)mapping->private_data;

		spin_lock(&buffer_mapping->private_lock);
		while (!list_empty(list))
			__remove_assoc_queue(bh_of(list->next));
		spin_unlock(&buffer_mapping->private_lock);
	}
}
EXPORT_SYMBOL(invalidate_inode_buffers);

int remove_inode_buffers(struct inode *inode)
	__no_thread_safety_analysis
{
	int ret = 1;

	if (inode_has_buffers(inode)) {
		struct address_space *mapping = &inode->i_data;
		struct list_head *list = &mapping->private_list;
		struct address_space *buffer_mapping = (struct address_space *)mapping->private_data;

		spin_lock(&buffer_mapping->private_lock);
		while (!list_empty(list)) {
			struct buffer_head *bh = bh_of(list->next);

			if (buffer_dirty(bh)) {
				ret = 0;
				break;
			}
			__remove_assoc_queue(bh);
		}
		spin_unlock(&buffer_mapping->private_lock);
	}
	return ret;
}

/* Single buffers. */

void write_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return;
	}
	bh->b_end_io = end_buffer_write_sync;
	get_bh(bh);
	submit_bh(REQ_OP_WRITE, op_flags, bh);
}
EXPORT_SYMBOL(write_dirty_buffer);

int __sync_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	int ret = 0;

	WARN_ON(bh->b_count.read() < 1);
	lock_buffer(bh);
	if (test_clear_buffer_dirty(bh)) {
		get_bh(bh);
		bh->b_end_io = end_buffer_write_sync;
		submit_bh(REQ_OP_WRITE, op_flags, bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			ret = -EIO;
	} else {
		unlock_buffer(bh);
	}
	return ret;
}
EXPORT_SYMBOL(__sync_dirty_buffer);

int sync_dirty_buffer(struct buffer_head *bh)
{
	return __sync_dirty_buffer(bh, REQ_SYNC | REQ_NOIDLE);
}
EXPORT_SYMBOL(sync_dirty_buffer);

int bh_uptodate_or_lock(struct buffer_head *bh)
{
	if (!buffer_uptodate(bh)) {
		lock_buffer(bh);
		if (!buffer_uptodate(bh))
			return 0;
		unlock_buffer(bh);
	}
	return 1;
}
EXPORT_SYMBOL(bh_uptodate_or_lock);

int bh_submit_read(struct buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(REQ_OP_READ, 0, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return 0;
	return -EIO;
}
EXPORT_SYMBOL(bh_submit_read);

void __breadahead(struct block_device *bdev, sector_t block, unsigned size)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, __GFP_MOVABLE);

	if (likely(bh)) {
		ll_rw_block(REQ_OP_READ, REQ_RAHEAD, 1, &bh);
		brelse(bh);
	}
}
EXPORT_SYMBOL(__breadahead);

void write_boundary_block(struct block_device *bdev, sector_t bblock, unsigned blocksize)
{
	struct buffer_head *bh = __find_get_block(bdev, bblock + 1, blocksize);

	if (bh) {
		if (buffer_dirty(bh))
			ll_rw_block(REQ_OP_WRITE, 0, 1, &bh);
		put_bh(bh);
	}
}

/* The emergency thaw runs in a worker: the key handler cannot sleep. */

static void do_thaw_one(struct super_block *sb, void *unused)
{
	while (sb->s_bdev && !thaw_bdev(sb->s_bdev, sb))
		printk(KERN_WARNING "Emergency Thaw on %pg\n", sb->s_bdev);
}

static void do_thaw_all(struct work_struct *work)
{
	iterate_supers(do_thaw_one, nullptr);
	kfree(work);
	printk(KERN_WARNING "Emergency Thaw complete\n");
}

void emergency_thaw_all(void)
{
	struct work_struct *work = (struct work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);

	if (work) {
		INIT_WORK(work, do_thaw_all);
		schedule_work(work);
	}
}

KOVRA_END_DECLS
