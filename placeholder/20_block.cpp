/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * No block device exists, so none is read-only, no disk is found by
 * name and no disk has partitions.
 *
 * Plugging: no request can be issued, so a plug has nothing to collect.
 *
 * Flushing a device's write cache: no block device exists to flush.
 *
 * Device names and the partition list: no disk exists, so every device
 * number is named as an unknown block device and the list is empty.
 */
#include <kovra/genhd.h>
#include <kovra/blkdev.h>
#include <kovra/genhd.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/kdev_t.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void load_default_elevator_module(void) {}

struct file;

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

int bdev_read_only(struct block_device *bdev)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct class_ block_class = { .name = "block" };
const struct device_type part_type = { .name = "partition" };

dev_t blk_lookup_devt(const char *name, int partno)
{
	return 0;
}

struct hd_struct *disk_get_part(struct gendisk *disk, int partno)
{
	return nullptr;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int blkdev_issue_flush(struct block_device *bdev, gfp_t gfp_mask, u64 *error_sector)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

const char *__bdevname(dev_t dev, char *buffer)
{
	scnprintf(buffer, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buffer;
}

void printk_all_partitions(void) {}


/* The block device registry: not built yet, so no block major is listed. */
void blkdev_show(struct seq_file *seqf, off_t offset) {}

KOVRA_END_DECLS
