/* Request queues of bio-based devices: allocation, the usage counter that
 * gates new I/O, bypass, dying and tear-down; and the entry of every bio
 * into the block layer, which flattens the recursion of stacked devices
 * into one loop per task. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/genhd.h>
#include <kovra/bio.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/idr.h>
#include <kovra/iocontext.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/timer.h>
#include <kovra/vmstat.h>
#include <kovra/nodemask.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/writeback.h>
#include "blk.h"
#include "blk-mq.h"

/* Runs fn on the partition and, for a partition, on its disk too. */
template <typename F>
static inline void part_and_disk(struct hd_struct *part, F fn)
{
	fn(part);
	if (part->partno)
		fn(&part_to_disk(part)->part0);
}

KOVRA_BEGIN_DECLS

struct workqueue_struct *kblockd_workqueue;

/* A delayed or asynchronous run of a request-based queue. */
static void blk_delay_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, delay_work.work);

	spin_lock_irq(q->queue_lock);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}
struct kmem_cache *blk_requestq_cachep;
DEFINE_IDA(blk_queue_ida);

static void blk_queue_usage_counter_release(struct percpu_ref *ref)
{
	struct request_queue *q = container_of(ref, struct request_queue, q_usage_counter);

	wake_up_all(&q->mq_freeze_wq);
}

struct request_queue *blk_alloc_queue_node(gfp_t gfp_mask, int node_id)
{
	struct request_queue *q;
	int err;

	q = (struct request_queue *)kmem_cache_alloc_node(blk_requestq_cachep,
							  gfp_mask | __GFP_ZERO, node_id);
	if (!q)
		return nullptr;
	q->id = ida_simple_get(&blk_queue_ida, 0, 0, gfp_mask);
	if (q->id < 0)
		goto fail_q;

	q->bio_split = bioset_create(BIO_POOL_SIZE, 0);
	if (!q->bio_split)
		goto fail_id;

	q->backing_dev_info.ra_pages = 32;
	q->backing_dev_info.capabilities = BDI_CAP_CGROUP_WB;
	q->backing_dev_info.name = "block";
	q->node = node_id;
	err = bdi_init(&q->backing_dev_info);
	if (err)
		goto fail_split;

	setup_timer(&q->backing_dev_info.laptop_mode_wb_timer, laptop_mode_timer_fn,
		    (unsigned long)&q->backing_dev_info);
	setup_timer(&q->timeout, blk_rq_timed_out_timer, (unsigned long)q);
	INIT_LIST_HEAD(&q->queue_head);
	INIT_LIST_HEAD(&q->timeout_list);
	INIT_DELAYED_WORK(&q->delay_work, blk_delay_work);
	INIT_LIST_HEAD(&q->icq_list);
	INIT_LIST_HEAD(&q->blkg_list);
	kobject_init(&q->kobj, &blk_queue_ktype);
	mutex_init(&q->sysfs_lock);
	spin_lock_init(&q->__queue_lock);
	q->queue_lock = &q->__queue_lock;

	/* Bypass until registered: nothing follows a scheduler before. */
	q->bypass_depth = 1;
	__set_bit(QF_BYPASS, &q->queue_flags);

	init_waitqueue_head(&q->mq_freeze_wq);
	if (percpu_ref_init(&q->q_usage_counter, blk_queue_usage_counter_release,
			    PERCPU_REF_INIT_ATOMIC, GFP_KERNEL))
		goto fail_bdi;
	if (blkcg_init_queue(q))
		goto fail_ref;
	return q;

fail_ref:
	percpu_ref_exit(&q->q_usage_counter);
fail_bdi:
	bdi_exit(&q->backing_dev_info);
fail_split:
	bioset_free(q->bio_split);
fail_id:
	ida_simple_remove(&blk_queue_ida, (unsigned int)q->id);
fail_q:
	kmem_cache_free(blk_requestq_cachep, q);
	return nullptr;
}
EXPORT_SYMBOL(blk_alloc_queue_node);

struct request_queue *blk_alloc_queue(gfp_t gfp_mask)
{
	return blk_alloc_queue_node(gfp_mask, NUMA_NO_NODE);
}
EXPORT_SYMBOL(blk_alloc_queue);

bool blk_get_queue(struct request_queue *q)
{
	if (likely(!blk_queue_dying(q))) {
		kobject_get(&q->kobj);
		return true;
	}
	return false;
}
EXPORT_SYMBOL(blk_get_queue);

void blk_put_queue(struct request_queue *q)
{
	kobject_put(&q->kobj);
}
EXPORT_SYMBOL(blk_put_queue);

int blk_queue_enter(struct request_queue *q, bool nowait)
{
	while (true) {
		int ret;

		if (percpu_ref_tryget_live(&q->q_usage_counter))
			return 0;
		if (nowait)
			return -EBUSY;
		ret = wait_event_interruptible(q->mq_freeze_wq,
					       !q->mq_freeze_depth.read() || blk_queue_dying(q));
		if (blk_queue_dying(q))
			return -ENODEV;
		if (ret)
			return ret;
	}
}

void blk_queue_exit(struct request_queue *q)
{
	percpu_ref_put(&q->q_usage_counter);
}

void blk_freeze_queue_start(struct request_queue *q)
{
	if (q->mq_freeze_depth.inc_return() == 1) {
		percpu_ref_kill(&q->q_usage_counter);
		/* What waits on the software queues drains. */
		if (q->mq_ops)
			blk_mq_run_hw_queues(q, false);
	}
}
EXPORT_SYMBOL(blk_freeze_queue_start);

/* Freezes and waits until every usage reference is gone. */
void blk_freeze_queue(struct request_queue *q)
{
	blk_freeze_queue_start(q);
	wait_event(q->mq_freeze_wq, percpu_ref_is_zero(&q->q_usage_counter));
}
EXPORT_SYMBOL(blk_freeze_queue);

void blk_unfreeze_queue(struct request_queue *q)
{
	int freeze_depth = q->mq_freeze_depth.dec_return();

	WARN_ON_ONCE(freeze_depth < 0);
	if (!freeze_depth) {
		percpu_ref_reinit(&q->q_usage_counter);
		wake_up_all(&q->mq_freeze_wq);
	}
}
EXPORT_SYMBOL(blk_unfreeze_queue);

/* Entered and left with the queue lock held; sleeps with it dropped.
 * Without drain_all only the requests holding scheduler data must go. */
void __blk_drain_queue(struct request_queue *q, bool drain_all) __must_hold(q->queue_lock)
{
	while (true) {
		bool drain = false;

		if (q->elevator)
			elv_drain_elevator(q);
		/* Throttled bios of a dying queue go on now. */
		if (drain_all)
			blkcg_drain_queue(q);
		/* A request-based queue is run so that its driver empties
		 * it; a dying one ends what it finds. */
		if (!list_empty(&q->queue_head) && q->request_fn)
			__blk_run_queue(q);

		drain |= q->nr_rqs_elvpriv != 0;
		drain |= q->request_fn_active != 0;
		if (drain_all) {
			drain |= !list_empty(&q->queue_head);
			for (int i = 0; i < 2; i++) {
				drain |= q->nr_rqs[i] != 0;
				drain |= q->in_flight[i] != 0;
				if (q->fq)
					drain |= !list_empty(&q->fq->flush_queue[i]);
			}
		}
		if (!drain)
			break;
		spin_unlock_irq(q->queue_lock);
		msleep(10);
		spin_lock_irq(q->queue_lock);
	}

	/* Waiters for a request of a dying queue learn it now. */
	if (q->request_fn) {
		for (int i = 0; i < 2; i++)
			wake_up_all(&q->root_rl.wait[i]);
	}
}

void blk_queue_bypass_start(struct request_queue *q)
{
	spin_lock_irq(q->queue_lock);
	q->bypass_depth++;
	queue_flag_set(QF_BYPASS, q);
	spin_unlock_irq(q->queue_lock);

	/* Once registered, somebody may still follow the scheduler: drain
	 * and let readers of it finish. */
	if (blk_queue_init_done(q)) {
		spin_lock_irq(q->queue_lock);
		__blk_drain_queue(q, false);
		spin_unlock_irq(q->queue_lock);
		synchronize_rcu();
	}
}
EXPORT_SYMBOL_GPL(blk_queue_bypass_start);

void blk_queue_bypass_end(struct request_queue *q)
{
	spin_lock_irq(q->queue_lock);
	if (!--q->bypass_depth)
		queue_flag_clear(QF_BYPASS, q);
	WARN_ON_ONCE(q->bypass_depth < 0);
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL_GPL(blk_queue_bypass_end);

void blk_set_queue_dying(struct request_queue *q)
{
	spin_lock_irq(q->queue_lock);
	queue_flag_set(QF_DYING, q);
	spin_unlock_irq(q->queue_lock);
	/* Waiters for an unfreeze, or for a tag, fail now instead of
	 * sleeping on. */
	if (q->mq_ops)
		blk_mq_wake_waiters(q);
	else
		wake_up_all(&q->mq_freeze_wq);
}
EXPORT_SYMBOL_GPL(blk_set_queue_dying);

/* Waits for the time-out timer and a delayed run of the queue.  A
 * time-out scan it queued is waited for too: it would otherwise run
 * against a freed queue. */
void blk_sync_queue(struct request_queue *q)
{
	del_timer_sync(&q->timeout);
	if (q->timeout_work.func)
		cancel_work_sync(&q->timeout_work);
	if (q->mq_ops) {
		cancel_delayed_work_sync(&q->requeue_work);
		for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
			struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];

			cancel_work_sync(&hctx->run_work);
			cancel_delayed_work_sync(&hctx->delay_work);
		}
	} else {
		cancel_delayed_work_sync(&q->delay_work);
	}
}
EXPORT_SYMBOL(blk_sync_queue);

void blk_cleanup_queue(struct request_queue *q)
{
	spinlock_t *lock = q->queue_lock;

	mutex_lock(&q->sysfs_lock);
	blk_set_queue_dying(q);
	spin_lock_irq(lock);
	q->bypass_depth++;
	queue_flag_set(QF_BYPASS, q);
	queue_flag_set(QF_NOMERGES, q);
	queue_flag_set(QF_NOXMERGES, q);
	queue_flag_set(QF_DYING, q);
	spin_unlock_irq(lock);
	mutex_unlock(&q->sysfs_lock);

	/* Waits for every submitter inside the queue to leave. */
	blk_freeze_queue(q);
	spin_lock_irq(q->queue_lock);
	__blk_drain_queue(q, true);
	queue_flag_set(QF_DEAD, q);
	spin_unlock_irq(q->queue_lock);

	/* Verification work still holds bios of this queue. */
	blk_flush_integrity();
	del_timer_sync(&q->backing_dev_info.laptop_mode_wb_timer);
	blk_sync_queue(q);
	if (q->mq_ops)
		blk_mq_free_queue(q);
	percpu_ref_exit(&q->q_usage_counter);

	/* The driver's lock may go away with the driver. */
	spin_lock_irq(lock);
	if (q->queue_lock != &q->__queue_lock)
		q->queue_lock = &q->__queue_lock;
	spin_unlock_irq(lock);

	bdi_unregister(&q->backing_dev_info);
	blk_put_queue(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

struct backing_dev_info *blk_get_backing_dev_info(struct block_device *bdev)
{
	struct request_queue *q = bdev_get_queue(bdev);

	return &q->backing_dev_info;
}
EXPORT_SYMBOL(blk_get_backing_dev_info);

/* Submission. */

static void handle_bad_sector(struct bio *bio)
{
	char b[BDEVNAME_SIZE];

	printk(KERN_INFO "attempt to access beyond end of device\n");
	printk(KERN_INFO "%s: rw=%d, want=%llu, limit=%llu\n", bdevname(bio->bi_bdev, b),
	       (int)bio->bi_opf, (unsigned long long)bio_end_sector(bio),
	       (unsigned long long)(i_size_read(bio->bi_bdev->bd_inode) >> 9));
}

/* Whether nr_sectors from the bio's start lie beyond its device. */
static bool bio_check_eod(struct bio *bio, unsigned int nr_sectors)
{
	u64 maxsector;

	if (!nr_sectors)
		return false;
	maxsector = (u64)(i_size_read(bio->bi_bdev->bd_inode) >> 9);
	if (!maxsector)
		return false;
	if (maxsector < nr_sectors || maxsector - nr_sectors < bio->bi_iter.bi_sector) {
		handle_bad_sector(bio);
		return true;
	}
	return false;
}

/* A partition's bio goes on as one of its whole disk. */
static void blk_partition_remap(struct bio *bio)
{
	struct block_device *bdev = bio->bi_bdev;

	if (bio_sectors(bio) && bdev != bdev->bd_contains) {
		struct hd_struct *p = bdev->bd_part;

		bio->bi_iter.bi_sector += p->start_sect;
		bio->bi_bdev = bdev->bd_contains;
	}
}

static bool generic_make_request_checks(struct bio *bio)
{
	struct request_queue *q;
	unsigned int nr_sectors = bio_sectors(bio);
	int err = -EIO;
	char b[BDEVNAME_SIZE];

	cond_resched();

	if (bio_check_eod(bio, nr_sectors))
		goto end_io;

	q = bdev_get_queue(bio->bi_bdev);
	if (unlikely(!q)) {
		printk(KERN_ERR "generic_make_request: Trying to access nonexistent block-device %s (%llu)\n",
		       bdevname(bio->bi_bdev, b), (unsigned long long)bio->bi_iter.bi_sector);
		goto end_io;
	}

	blk_partition_remap(bio);
	if (bio_check_eod(bio, nr_sectors))
		goto end_io;

	/* A device without a volatile cache has nothing to flush: the flag
	 * goes, and a bio that carried nothing else is done. */
	if ((bio->bi_opf & (REQ_PREFLUSH | REQ_FUA)) && !test_bit(QF_WC, &q->queue_flags)) {
		bio->bi_opf &= ~(REQ_PREFLUSH | REQ_FUA);
		if (!nr_sectors) {
			err = 0;
			goto end_io;
		}
	}

	switch (bio_op(bio)) {
	case REQ_OP_DISCARD:
		if (!blk_queue_discard(q))
			goto not_supported;
		break;
	case REQ_OP_SECURE_ERASE:
		if (!blk_queue_secure_erase(q))
			goto not_supported;
		break;
	case REQ_OP_WRITE_SAME:
		if (!bdev_get_queue(bio->bi_bdev)->limits.max_write_same_sectors)
			goto not_supported;
		break;
	default:
		break;
	}

	if (!current->io_context)
		(void)create_task_io_context(current, GFP_ATOMIC, q->node);
	WARN_ON_ONCE(irqs_disabled());

	if (!blkcg_bio_issue_check(q, bio))
		return false;	/* throttled: it comes back later */
	return true;

not_supported:
	err = -EOPNOTSUPP;
end_io:
	bio->bi_error = err;
	bio_endio(bio);
	return false;
}

blk_qc_t generic_make_request(struct bio *bio)
{
	struct bio_list bio_list_on_stack;
	blk_qc_t ret = BLK_QC_T_NONE;

	if (!generic_make_request_checks(bio))
		goto out;

	/* Called from inside a make_request_fn: queue it, the outermost
	 * call below dispatches it once that returned. */
	if (current->bio_list) {
		bio_list_add(current->bio_list, bio);
		goto out;
	}

	bio_list_init(&bio_list_on_stack);
	current->bio_list = &bio_list_on_stack;
	do {
		struct request_queue *q = bdev_get_queue(bio->bi_bdev);

		if (likely(blk_queue_enter(q, false) == 0)) {
			ret = q->make_request_fn(q, bio);
			blk_queue_exit(q);
			bio = bio_list_pop(current->bio_list);
		} else {
			struct bio *bio_next = bio_list_pop(current->bio_list);

			bio->bi_error = -EIO;
			bio_endio(bio);
			bio = bio_next;
		}
	} while (bio);
	current->bio_list = nullptr;
out:
	return ret;
}
EXPORT_SYMBOL(generic_make_request);

blk_qc_t submit_bio(struct bio *bio)
{
	if (bio_has_data(bio)) {
		unsigned int count;

		if (unlikely(bio_op(bio) == REQ_OP_WRITE_SAME))
			count = queue_logical_block_size(bdev_get_queue(bio->bi_bdev)) >> 9;
		else
			count = bio_sectors(bio);

		if (bio_op(bio) != REQ_OP_READ) {
			count_vm_events(PGPGOUT, count);
		} else {
			current->ioac.read_bytes += bio->bi_iter.bi_size;
			count_vm_events(PGPGIN, count);
		}

		if (unlikely(block_dump)) {
			char b[BDEVNAME_SIZE];

			printk(KERN_DEBUG "%s(%d): %s block %llu on %s (%u sectors)\n", current->comm,
			       current->pid, bio_op(bio) != REQ_OP_READ ? "WRITE" : "READ",
			       (unsigned long long)bio->bi_iter.bi_sector, bdevname(bio->bi_bdev, b),
			       count);
		}
	}
	return generic_make_request(bio);
}
EXPORT_SYMBOL(submit_bio);

struct submit_bio_ret {
	struct completion event;
	int error;
};

static void submit_bio_wait_endio(struct bio *bio)
{
	struct submit_bio_ret *ret = (struct submit_bio_ret *)bio->bi_private;

	ret->error = bio->bi_error;
	complete(&ret->event);
}

int submit_bio_wait(struct bio *bio)
{
	struct submit_bio_ret ret;

	init_completion(&ret.event);
	ret.error = 0;
	bio->bi_private = &ret;
	bio->bi_end_io = submit_bio_wait_endio;
	bio->bi_opf |= REQ_SYNC;
	submit_bio(bio);
	wait_for_completion_io(&ret.event);
	return ret.error;
}
EXPORT_SYMBOL(submit_bio_wait);

/* Accounting of drivers that complete bios themselves. */

static void part_round_stats_single(int cpu, struct hd_struct *part, unsigned long now)
{
	unsigned int inflight;

	if (now == part->stamp)
		return;
	inflight = (unsigned int)(part->in_flight[0].read() + part->in_flight[1].read());
	if (inflight) {
		struct disk_stats *st = per_cpu_ptr(part->dkstats, cpu);

		st->time_in_queue += inflight * (now - part->stamp);
		st->io_ticks += now - part->stamp;
	}
	part->stamp = now;
}

void part_round_stats(int cpu, struct hd_struct *part)
{
	unsigned long now = jiffies;

	if (part->partno)
		part_round_stats_single(cpu, &part_to_disk(part)->part0, now);
	part_round_stats_single(cpu, part, now);
}
EXPORT_SYMBOL_GPL(part_round_stats);

void generic_start_io_acct(int rw, unsigned long sectors, struct hd_struct *part)
{
	int cpu = get_cpu();

	part_round_stats(cpu, part);
	part_and_disk(part, [&](struct hd_struct *p) {
		struct disk_stats *st = per_cpu_ptr(p->dkstats, cpu);

		st->ios[rw]++;
		st->sectors[rw] += sectors;
		p->in_flight[rw].inc();
	});
	put_cpu();
}
EXPORT_SYMBOL(generic_start_io_acct);

void generic_end_io_acct(int rw, struct hd_struct *part, unsigned long start_time)
{
	unsigned long duration = jiffies - start_time;
	int cpu = get_cpu();

	part_and_disk(part, [&](struct hd_struct *p) {
		per_cpu_ptr(p->dkstats, cpu)->ticks[rw] += duration;
	});
	part_round_stats(cpu, part);
	part_and_disk(part, [&](struct hd_struct *p) { p->in_flight[rw].dec(); });
	put_cpu();
}
EXPORT_SYMBOL(generic_end_io_acct);

/* The queue core's shared resources, from the disk start-up. */
int __init blk_dev_init(void)
{
	kblockd_workqueue = alloc_workqueue("kblockd", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	blk_requestq_cachep = kmem_cache_create("request_queue", sizeof(struct request_queue), 0,
						SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}

KOVRA_END_DECLS
