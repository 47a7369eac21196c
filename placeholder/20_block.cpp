/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * Only bio-based queues exist, so nothing is plugged, no elevator module
 * is loaded and no request is ever issued.
 *
 * Integrity payloads: no device has an integrity profile, so no payload
 * or pool is ever made.
 *
 * I/O contexts and block control groups: no bio is charged to either
 * (nothing associates them), and no task gets an I/O context.
 *
 * Throttling: every bio passes at once.
 *
 * Bouncing: every device reaches all memory.
 *
 * Queue sysfs: a registered disk's queue gets no "queue" directory; its
 * registration only switches the queue into service.
 *
 * Disk events: no disk reports media changes.
 *
 * Flushing a device's write cache: no issuing of requests exists.
 */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/sched.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

void load_default_elevator_module(void) {}

/* No block layer: nothing is ever plugged. */
void blk_schedule_flush_plug(struct task_struct *tsk) {}

/* No request can be issued, so a plug collects nothing and has nothing to
 * dispatch; it is still the task's active plug in between. */
void blk_start_plug(struct blk_plug *plug)
{
	INIT_LIST_HEAD(&plug->list);
	INIT_LIST_HEAD(&plug->mq_list);
	INIT_LIST_HEAD(&plug->cb_list);
	if (!current->plug)
		current->plug = plug;
}

void blk_finish_plug(struct blk_plug *plug)
{
	if (current->plug == plug)
		current->plug = nullptr;
}

int blkdev_issue_flush(struct block_device *bdev, gfp_t gfp_mask, u64 *error_sector)
{
	return 0;
}

void bio_integrity_init(void) {}

int bioset_integrity_create(struct bio_set *bs, int pool_size)
{
	return 0;
}

void bioset_integrity_free(struct bio_set *bs) {}

void bio_integrity_free(struct bio *bio)
{
	WARN_ON_ONCE(1);
}

/* Nothing charges a bio yet, so nothing is held to drop. */
void bio_disassociate_task(struct bio *bio)
{
	WARN_ON_ONCE(bio->bi_ioc || bio->bi_css);
}

int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node)
{
	return -ENOMEM;
}

bool blk_throtl_bio(struct request_queue *q, struct blkcg_gq *blkg, struct bio *bio)
{
	return false;
}

void init_emergency_isa_pool(void) {}

int blk_register_queue(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;

	if (WARN_ON(!q))
		return -ENXIO;
	/* In service: usage references get cheap, the initial bypass ends. */
	queue_flag_set_unlocked(QF_INIT_DONE, q);
	percpu_ref_switch_to_percpu(&q->q_usage_counter);
	blk_queue_bypass_end(q);
	return 0;
}

void blk_unregister_queue(struct gendisk *disk) {}

void disk_alloc_events(struct gendisk *disk) {}
void disk_add_events(struct gendisk *disk) {}
void disk_del_events(struct gendisk *disk) {}
void disk_release_events(struct gendisk *disk) {}

KOVRA_END_DECLS

/* Device files: no disk reports events, partition tables are not read,
 * no block ioctl exists, and no queue can discard or zero a range. */
#include <kovra/block_dev.h>

KOVRA_BEGIN_DECLS

void disk_block_events(struct gendisk *disk) {}
void disk_unblock_events(struct gendisk *disk) {}
void disk_flush_events(struct gendisk *disk, unsigned int mask) {}

unsigned int disk_clear_events(struct gendisk *disk, unsigned int mask)
{
	return 0;
}

int rescan_partitions(struct gendisk *disk, struct block_device *bdev)
{
	bdev->bd_invalidated = 0;
	return 0;
}

int invalidate_partitions(struct gendisk *disk, struct block_device *bdev)
{
	bdev->bd_invalidated = 0;
	return 0;
}

int blkdev_ioctl(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg)
{
	return -ENOTTY;
}

long compat_blkdev_ioctl(struct file *file, unsigned cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}

int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 unsigned long flags)
{
	return -EOPNOTSUPP;
}

int blkdev_issue_zeroout(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 bool discard)
{
	return -EOPNOTSUPP;
}

KOVRA_END_DECLS
