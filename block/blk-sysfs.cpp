/* A queue in sysfs: the "queue" directory of a registered disk with its
 * attribute files, registration (which also finishes the queue's start-up)
 * and the release of the queue when its object's last reference goes. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-cgroup.h>
#include <kovra/elevator.h>
#include <kovra/blktrace_api.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <kovra/idr.h>
#include <kovra/iocontext.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/mutex.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <asm/page.h>
#include "blk.h"
#include "blk-mq.h"

namespace {

struct queue_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct request_queue *q, char *page);
	ssize_t (*store)(struct request_queue *q, const char *page, size_t count);
};

ssize_t queue_var_show(unsigned long var, char *page)
{
	return sprintf(page, "%lu\n", var);
}

ssize_t queue_var_store(unsigned long *var, const char *page, size_t count)
{
	unsigned long v;

	if (kstrtoul(page, 10, &v) || v > 0xFFFFFFFFUL)
		return -EINVAL;
	*var = v;
	return (ssize_t)count;
}

/* Flag changes are atomic with the request path. */
void queue_flag_assign(struct request_queue *q, unsigned int bit, bool on)
{
	spin_lock_irq(q->queue_lock);
	if (on)
		queue_flag_set(bit, q);
	else
		queue_flag_clear(bit, q);
	spin_unlock_irq(q->queue_lock);
}

/* A file over one flag bit: set when the number written is non-zero
 * (zero, for a flag that means the opposite of the file). */
ssize_t queue_flag_store(struct request_queue *q, const char *page, size_t count, unsigned int bit,
			 bool set_on_zero)
{
	unsigned long val;
	ssize_t ret = queue_var_store(&val, page, count);

	if (ret < 0)
		return ret;
	queue_flag_assign(q, bit, set_on_zero ? !val : !!val);
	return ret;
}

ssize_t queue_requests_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->nr_requests, page);
}

/* Request-based queues size their request lists, multi-queue ones their
 * tag pools (within the tag set's depth). */
ssize_t queue_requests_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long nr;
	ssize_t ret;

	int err;

	if (!q->request_fn && !q->mq_ops)
		return -EINVAL;
	ret = queue_var_store(&nr, page, count);
	if (ret < 0)
		return ret;
	if (nr < BLKDEV_MIN_RQ)
		nr = BLKDEV_MIN_RQ;
	if (q->request_fn) {
		(void)blk_update_nr_requests(q, (unsigned int)nr);
		return ret;
	}
	err = blk_mq_update_nr_requests(q, (unsigned int)nr);
	return err ? err : ret;
}

ssize_t queue_ra_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->backing_dev_info.ra_pages << (PAGE_SHIFT - 10), page);
}

ssize_t queue_ra_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long ra_kb;
	ssize_t ret = queue_var_store(&ra_kb, page, count);

	if (ret < 0)
		return ret;
	q->backing_dev_info.ra_pages = ra_kb >> (PAGE_SHIFT - 10);
	return ret;
}

ssize_t queue_max_sectors_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_sectors >> 1, page);
}

ssize_t queue_max_sectors_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long max_sectors_kb, max_hw_sectors_kb = q->limits.max_hw_sectors >> 1;
	unsigned long page_kb = 1UL << (PAGE_SHIFT - 10);
	ssize_t ret = queue_var_store(&max_sectors_kb, page, count);

	if (ret < 0)
		return ret;
	/* The device's own limit counts too, whichever of the two is set. */
	if (q->limits.max_dev_sectors) {
		unsigned long dev_kb = q->limits.max_dev_sectors >> 1;

		max_hw_sectors_kb = max_hw_sectors_kb ? min(max_hw_sectors_kb, dev_kb) : dev_kb;
	}
	if (max_sectors_kb > max_hw_sectors_kb || max_sectors_kb < page_kb)
		return -EINVAL;
	spin_lock_irq(q->queue_lock);
	q->limits.max_sectors = (unsigned int)(max_sectors_kb << 1);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_max_hw_sectors_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_hw_sectors >> 1, page);
}

ssize_t queue_max_segments_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_segments, page);
}

ssize_t queue_max_integrity_segments_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_integrity_segments, page);
}

ssize_t queue_max_segment_size_show(struct request_queue *q, char *page)
{
	if (q->limits.cluster)
		return queue_var_show(q->limits.max_segment_size, page);
	return queue_var_show(PAGE_SIZE, page);
}

ssize_t queue_logical_block_size_show(struct request_queue *q, char *page)
{
	return queue_var_show(queue_logical_block_size(q), page);
}

ssize_t queue_physical_block_size_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.physical_block_size, page);
}

ssize_t queue_io_min_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.io_min, page);
}

ssize_t queue_io_opt_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.io_opt, page);
}

ssize_t queue_discard_granularity_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.discard_granularity, page);
}

ssize_t queue_discard_max_hw_show(struct request_queue *q, char *page)
{
	return sprintf(page, "%llu\n", (unsigned long long)q->limits.max_hw_discard_sectors << 9);
}

ssize_t queue_discard_max_show(struct request_queue *q, char *page)
{
	return sprintf(page, "%llu\n", (unsigned long long)q->limits.max_discard_sectors << 9);
}

ssize_t queue_discard_max_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long max_discard;
	ssize_t ret = queue_var_store(&max_discard, page, count);

	if (ret < 0)
		return ret;
	/* Whole granules only; the mask is taken in 32 bits, so without a
	 * granularity only multiples of 4 GiB pass. */
	if (max_discard & (unsigned int)(q->limits.discard_granularity - 1))
		return -EINVAL;
	max_discard >>= 9;
	if (max_discard > q->limits.max_hw_discard_sectors)
		max_discard = q->limits.max_hw_discard_sectors;
	q->limits.max_discard_sectors = (unsigned int)max_discard;
	return ret;
}

ssize_t queue_discard_zeroes_data_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.max_discard_sectors && q->limits.discard_zeroes_data == 1,
			      page);
}

ssize_t queue_write_same_max_show(struct request_queue *q, char *page)
{
	return sprintf(page, "%llu\n", (unsigned long long)q->limits.max_write_same_sectors << 9);
}

ssize_t queue_show_nonrot(struct request_queue *q, char *page)
{
	return queue_var_show(!blk_queue_flag(q, QF_NONROT), page);
}

ssize_t queue_store_nonrot(struct request_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QF_NONROT, true);
}

ssize_t queue_nomerges_show(struct request_queue *q, char *page)
{
	return queue_var_show((blk_queue_flag(q, QF_NOMERGES) << 1) | blk_queue_flag(q, QF_NOXMERGES),
			      page);
}

ssize_t queue_nomerges_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long nm;
	ssize_t ret = queue_var_store(&nm, page, count);

	if (ret < 0)
		return ret;
	spin_lock_irq(q->queue_lock);
	queue_flag_clear(QF_NOMERGES, q);
	queue_flag_clear(QF_NOXMERGES, q);
	if (nm == 2)
		queue_flag_set(QF_NOMERGES, q);
	else if (nm)
		queue_flag_set(QF_NOXMERGES, q);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_rq_affinity_show(struct request_queue *q, char *page)
{
	bool set = blk_queue_flag(q, QF_SAME_COMP);
	bool force = blk_queue_flag(q, QF_SAME_FORCE);

	return queue_var_show((unsigned long)set << force, page);
}

ssize_t queue_rq_affinity_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long val;
	ssize_t ret = queue_var_store(&val, page, count);

	if (ret < 0)
		return ret;
	spin_lock_irq(q->queue_lock);
	if (val == 2) {
		queue_flag_set(QF_SAME_COMP, q);
		queue_flag_set(QF_SAME_FORCE, q);
	} else if (val == 1) {
		queue_flag_set(QF_SAME_COMP, q);
		queue_flag_clear(QF_SAME_FORCE, q);
	} else if (val == 0) {
		queue_flag_clear(QF_SAME_COMP, q);
		queue_flag_clear(QF_SAME_FORCE, q);
	}
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_show_iostats(struct request_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QF_IO_STAT), page);
}

ssize_t queue_store_iostats(struct request_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QF_IO_STAT, false);
}

ssize_t queue_show_random(struct request_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QF_ADD_RANDOM), page);
}

ssize_t queue_store_random(struct request_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QF_ADD_RANDOM, false);
}

ssize_t queue_poll_show(struct request_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QF_POLL), page);
}

/* Polling needs a multi-queue driver's poll operation, and no such queue
 * exists yet. */
ssize_t queue_poll_store(struct request_queue *q, const char *page, size_t count)
{
	return -EINVAL;
}

ssize_t queue_wc_show(struct request_queue *q, char *page)
{
	if (blk_queue_flag(q, QF_WC))
		return sprintf(page, "write back\n");
	return sprintf(page, "write through\n");
}

ssize_t queue_wc_store(struct request_queue *q, const char *page, size_t count)
{
	int set = -1;

	if (!strncmp(page, "write back", 10))
		set = 1;
	else if (!strncmp(page, "write through", 13) || !strncmp(page, "none", 4))
		set = 0;
	if (set == -1)
		return -EINVAL;
	queue_flag_assign(q, QF_WC, set);
	return (ssize_t)count;
}

ssize_t queue_dax_show(struct request_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QF_DAX), page);
}

ssize_t queue_scheduler_show(struct request_queue *q, char *page)
{
	return elv_iosched_show(q, page);
}

ssize_t queue_scheduler_store(struct request_queue *q, const char *page, size_t count)
{
	return elv_iosched_store(q, page, count);
}

#define QUEUE_ENTRY(_var, _name, _mode, _show, _store)                       \
	struct queue_sysfs_entry _var = { { _name, _mode }, _show, _store }

QUEUE_ENTRY(queue_requests_entry, "nr_requests", 0644, queue_requests_show, queue_requests_store);
QUEUE_ENTRY(queue_ra_entry, "read_ahead_kb", 0644, queue_ra_show, queue_ra_store);
QUEUE_ENTRY(queue_max_sectors_entry, "max_sectors_kb", 0644, queue_max_sectors_show,
	    queue_max_sectors_store);
QUEUE_ENTRY(queue_max_hw_sectors_entry, "max_hw_sectors_kb", 0444, queue_max_hw_sectors_show,
	    nullptr);
QUEUE_ENTRY(queue_max_segments_entry, "max_segments", 0444, queue_max_segments_show, nullptr);
QUEUE_ENTRY(queue_max_integrity_segments_entry, "max_integrity_segments", 0444,
	    queue_max_integrity_segments_show, nullptr);
QUEUE_ENTRY(queue_max_segment_size_entry, "max_segment_size", 0444,
	    queue_max_segment_size_show, nullptr);
QUEUE_ENTRY(queue_iosched_entry, "scheduler", 0644, queue_scheduler_show, queue_scheduler_store);
QUEUE_ENTRY(queue_hw_sector_size_entry, "hw_sector_size", 0444, queue_logical_block_size_show,
	    nullptr);
QUEUE_ENTRY(queue_logical_block_size_entry, "logical_block_size", 0444,
	    queue_logical_block_size_show, nullptr);
QUEUE_ENTRY(queue_physical_block_size_entry, "physical_block_size", 0444,
	    queue_physical_block_size_show, nullptr);
QUEUE_ENTRY(queue_io_min_entry, "minimum_io_size", 0444, queue_io_min_show, nullptr);
QUEUE_ENTRY(queue_io_opt_entry, "optimal_io_size", 0444, queue_io_opt_show, nullptr);
QUEUE_ENTRY(queue_discard_granularity_entry, "discard_granularity", 0444,
	    queue_discard_granularity_show, nullptr);
QUEUE_ENTRY(queue_discard_max_entry, "discard_max_bytes", 0644, queue_discard_max_show,
	    queue_discard_max_store);
QUEUE_ENTRY(queue_discard_max_hw_entry, "discard_max_hw_bytes", 0444, queue_discard_max_hw_show,
	    nullptr);
QUEUE_ENTRY(queue_discard_zeroes_data_entry, "discard_zeroes_data", 0444,
	    queue_discard_zeroes_data_show, nullptr);
QUEUE_ENTRY(queue_write_same_max_entry, "write_same_max_bytes", 0444, queue_write_same_max_show,
	    nullptr);
QUEUE_ENTRY(queue_nonrot_entry, "rotational", 0644, queue_show_nonrot, queue_store_nonrot);
QUEUE_ENTRY(queue_nomerges_entry, "nomerges", 0644, queue_nomerges_show, queue_nomerges_store);
QUEUE_ENTRY(queue_rq_affinity_entry, "rq_affinity", 0644, queue_rq_affinity_show,
	    queue_rq_affinity_store);
QUEUE_ENTRY(queue_iostats_entry, "iostats", 0644, queue_show_iostats, queue_store_iostats);
QUEUE_ENTRY(queue_random_entry, "add_random", 0644, queue_show_random, queue_store_random);
QUEUE_ENTRY(queue_poll_entry, "io_poll", 0644, queue_poll_show, queue_poll_store);
QUEUE_ENTRY(queue_wc_entry, "write_cache", 0644, queue_wc_show, queue_wc_store);
QUEUE_ENTRY(queue_dax_entry, "dax", 0444, queue_dax_show, nullptr);

struct attribute *default_attrs[] = {
	&queue_requests_entry.attr,
	&queue_ra_entry.attr,
	&queue_max_hw_sectors_entry.attr,
	&queue_max_sectors_entry.attr,
	&queue_max_segments_entry.attr,
	&queue_max_integrity_segments_entry.attr,
	&queue_max_segment_size_entry.attr,
	&queue_iosched_entry.attr,
	&queue_hw_sector_size_entry.attr,
	&queue_logical_block_size_entry.attr,
	&queue_physical_block_size_entry.attr,
	&queue_io_min_entry.attr,
	&queue_io_opt_entry.attr,
	&queue_discard_granularity_entry.attr,
	&queue_discard_max_entry.attr,
	&queue_discard_max_hw_entry.attr,
	&queue_discard_zeroes_data_entry.attr,
	&queue_write_same_max_entry.attr,
	&queue_nonrot_entry.attr,
	&queue_nomerges_entry.attr,
	&queue_rq_affinity_entry.attr,
	&queue_iostats_entry.attr,
	&queue_random_entry.attr,
	&queue_poll_entry.attr,
	&queue_wc_entry.attr,
	&queue_dax_entry.attr,
	nullptr,
};

/* Every file is read and written under the queue's sysfs lock, and not
 * at all once the queue is dying. */
template <typename Op>
ssize_t queue_attr_call(struct kobject *kobj, Op op)
{
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);
	ssize_t res = -ENOENT;

	mutex_lock(&q->sysfs_lock);
	if (!blk_queue_dying(q))
		res = op(q);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

ssize_t queue_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	struct queue_sysfs_entry *entry = container_of(attr, struct queue_sysfs_entry, attr);

	if (!entry->show)
		return -EIO;
	return queue_attr_call(kobj, [&](struct request_queue *q) { return entry->show(q, page); });
}

ssize_t queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *page,
			 size_t length)
{
	struct queue_sysfs_entry *entry = container_of(attr, struct queue_sysfs_entry, attr);

	if (!entry->store)
		return -EIO;
	return queue_attr_call(kobj,
			       [&](struct request_queue *q) { return entry->store(q, page, length); });
}

const struct sysfs_ops queue_sysfs_ops = {
	.show = queue_attr_show,
	.store = queue_attr_store,
};

} // namespace

KOVRA_BEGIN_DECLS

static void blk_free_queue_rcu(struct rcu_head *rcu_head)
{
	struct request_queue *q = container_of(rcu_head, struct request_queue, callback_head);

	kmem_cache_free(blk_requestq_cachep, q);
}

/* Nothing the queue owns may outlive its object. */
static void blk_release_queue(struct kobject *kobj)
{
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);

	bdi_exit(&q->backing_dev_info);
	blkcg_exit_queue(q);
	if (q->elevator) {
		spin_lock_irq(q->queue_lock);
		ioc_clear_queue(q);
		spin_unlock_irq(q->queue_lock);
		elevator_exit(q->elevator);
	}
	blk_exit_rl(&q->root_rl);
	if (q->queue_tags)
		__blk_queue_free_tags(q);
	blk_free_flush_queue(q->fq);
	if (q->mq_ops)
		blk_mq_release(q);
	percpu_ref_exit(&q->q_usage_counter);
	blk_trace_shutdown(q);
	if (q->bio_split)
		bioset_free(q->bio_split);
	ida_simple_remove(&blk_queue_ida, (unsigned int)q->id);
	call_rcu(&q->callback_head, blk_free_queue_rcu);
}

const struct kobj_type blk_queue_ktype = {
	.release = blk_release_queue,
	.sysfs_ops = &queue_sysfs_ops,
	.default_attrs = default_attrs,
};

int blk_register_queue(struct gendisk *disk)
{
	struct device *dev = disk_to_dev(disk);
	struct request_queue *q = disk->queue;
	int ret;

	if (WARN_ON(!q))
		return -ENXIO;

	/* In service: usage references get cheap and the initial bypass
	 * ends, once only, however often the disk comes and goes. */
	if (!blk_queue_init_done(q)) {
		queue_flag_set_unlocked(QF_INIT_DONE, q);
		percpu_ref_switch_to_percpu(&q->q_usage_counter);
		blk_queue_bypass_end(q);
	}

	ret = blk_trace_init_sysfs(dev);
	if (ret)
		return ret;
	ret = kobject_add(&q->kobj, kobject_get(&dev->kobj), "%s", "queue");
	if (ret < 0) {
		kobject_put(&dev->kobj);
		blk_trace_remove_sysfs(dev);
		return ret;
	}
	kobject_uevent(&q->kobj, KOBJ_ADD);

	if (q->mq_ops) {
		ret = blk_mq_register_dev(dev, q);
		if (ret) {
			kobject_uevent(&q->kobj, KOBJ_REMOVE);
			kobject_del(&q->kobj);
			blk_trace_remove_sysfs(dev);
			kobject_put(&dev->kobj);
			return ret;
		}
	}

	/* Request-based queues show their scheduler. */
	if (q->request_fn) {
		ret = elv_register_queue(q);
		if (ret) {
			kobject_uevent(&q->kobj, KOBJ_REMOVE);
			kobject_del(&q->kobj);
			blk_trace_remove_sysfs(dev);
			kobject_put(&dev->kobj);
			return ret;
		}
	}
	return 0;
}

void blk_unregister_queue(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;

	if (WARN_ON(!q))
		return;
	if (q->mq_ops)
		blk_mq_unregister_dev(disk_to_dev(disk), q);
	if (q->request_fn)
		elv_unregister_queue(q);
	kobject_uevent(&q->kobj, KOBJ_REMOVE);
	kobject_del(&q->kobj);
	blk_trace_remove_sysfs(disk_to_dev(disk));
	kobject_put(&disk_to_dev(disk)->kobj);
}

KOVRA_END_DECLS
