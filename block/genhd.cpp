/* Disks and partitions: allocation, device numbers (a disk's own minors,
 * then the shared extended major), the region map that turns a number
 * into a disk, registration in the device model and removal, read-only
 * policy, and the files that show disks to user space and the boot log. */
#include <kovra/kernel.h>
#include <kovra/genhd.h>
#include <kovra/badblocks.h>
#include <kovra/blkdev.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/ctype.h>
#include <kovra/err.h>
#include <kovra/jiffies.h>
#include <kovra/nodemask.h>
#include <kovra/smp.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/idr.h>
#include <kovra/init.h>
#include <kovra/kmod.h>
#include <kovra/kobj_map.h>
#include <kovra/kobject.h>
#include <kovra/module.h>
#include <kovra/percpu.h>
#include <kovra/pm_runtime.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/random.h>
#include <kovra/rcupdate.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

static struct kobject *block_depr;
static struct kobj_map *bdev_map;

/* Minors of the extended major, each naming its partition. */
static DEFINE_SPINLOCK(ext_devt_lock);
static DEFINE_IDR(ext_devt_idr);

static void disk_release(struct device *dev);

struct class_ block_class = { .name = "block" };

/* Device numbers. */

int blk_alloc_devt(struct hd_struct *part, dev_t *devt)
{
	struct gendisk *disk = part_to_disk(part);
	int idx;

	if (part->partno < disk->minors) {
		*devt = MKDEV(disk->major, disk->first_minor + part->partno);
		return 0;
	}
	idr_preload(GFP_KERNEL);
	spin_lock_bh(&ext_devt_lock);
	idx = idr_alloc(&ext_devt_idr, part, 0, NR_EXT_DEVT, GFP_NOWAIT);
	spin_unlock_bh(&ext_devt_lock);
	idr_preload_end();
	if (idx < 0)
		return idx == -ENOSPC ? -EBUSY : idx;
	*devt = MKDEV(BLOCK_EXT_MAJOR, idx);
	return 0;
}

void blk_free_devt(dev_t devt)
{
	if (devt == MKDEV(0, 0))
		return;
	if (MAJOR(devt) == BLOCK_EXT_MAJOR) {
		spin_lock_bh(&ext_devt_lock);
		idr_remove(&ext_devt_idr, (int)MINOR(devt));
		spin_unlock_bh(&ext_devt_lock);
	}
}

/* Regions. */

void blk_register_region(dev_t devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(dev_t, int *, void *),
			 int (*lock)(dev_t, void *), void *data)
{
	if (kobj_map(bdev_map, devt, range, module, probe, lock, data))
		pr_warn("block: no memory to map %u:%u\n", MAJOR(devt), MINOR(devt));
}
EXPORT_SYMBOL(blk_register_region);

void blk_unregister_region(dev_t devt, unsigned long range)
{
	kobj_unmap(bdev_map, devt, range);
}
EXPORT_SYMBOL(blk_unregister_region);

/* A number nobody registered: the module that serves its major may. */
static struct kobject *base_probe(dev_t devt, int *partno, void *data)
{
	if (request_module("block-major-%d-%d", MAJOR(devt), MINOR(devt)) > 0)
		request_module("block-major-%d", MAJOR(devt));
	return nullptr;
}

static struct kobject *exact_match(dev_t devt, int *partno, void *data)
{
	struct gendisk *p = (struct gendisk *)data;

	return &disk_to_dev(p)->kobj;
}

static int exact_lock(dev_t devt, void *data)
{
	struct gendisk *p = (struct gendisk *)data;

	if (!get_disk(p))
		return -1;
	return 0;
}

/* Partitions. */

int init_part_stats(struct hd_struct *part)
{
	part->dkstats = alloc_percpu(struct disk_stats);
	return part->dkstats ? 1 : 0;
}

void free_part_stats(struct hd_struct *part)
{
	free_percpu(part->dkstats);
	part->dkstats = nullptr;
}

/* The counters of all CPUs added up. */
static struct disk_stats part_stat_sum(struct hd_struct *part)
{
	struct disk_stats sum = {};
	int cpu;

	for_each_possible_cpu(cpu) {
		struct disk_stats *st = per_cpu_ptr(part->dkstats, cpu);

		for (int i = 0; i < 2; i++) {
			sum.sectors[i] += st->sectors[i];
			sum.ios[i] += st->ios[i];
			sum.merges[i] += st->merges[i];
			sum.ticks[i] += st->ticks[i];
		}
		sum.io_ticks += st->io_ticks;
		sum.time_in_queue += st->time_in_queue;
	}
	return sum;
}

/* The last reference of a partition's counter: release after a grace
 * period, when no reader of the table can still see it. */
void __delete_partition(struct percpu_ref *ref)
{
	struct hd_struct *part = container_of(ref, struct hd_struct, ref);

	call_rcu_sched(&part->rcu_head, delete_partition_rcu_cb);
}

static ssize_t whole_disk_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return 0;
}
static DEVICE_ATTR(whole_disk, 0444, whole_disk_show, nullptr);

struct hd_struct *add_partition(struct gendisk *disk, int partno, u64 start, u64 len, int flags,
				struct partition_meta_info *info)
{
	struct hd_struct *p;
	dev_t devt = MKDEV(0, 0);
	struct device *ddev = disk_to_dev(disk);
	struct device *pdev;
	struct disk_part_tbl *ptbl;
	const char *dname;
	struct request_queue *q = disk->queue;
	unsigned int g;
	int err;

	err = disk_expand_part_tbl(disk, partno);
	if (err)
		return (struct hd_struct *)ERR_PTR(err);
	ptbl = disk->part_tbl;
	if (ptbl->part[partno])
		return (struct hd_struct *)ERR_PTR(-EBUSY);

	p = (struct hd_struct *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return (struct hd_struct *)ERR_PTR(-EBUSY);
	if (!init_part_stats(p)) {
		err = -ENOMEM;
		goto out_free;
	}

	p->start_sect = start;
	g = max(q->limits.physical_block_size, q->limits.io_min);
	p->alignment_offset =
		(g + q->limits.alignment_offset - (unsigned int)(start % (g >> 9)) * 512) % g;
	if (!q->limits.max_discard_sectors || q->limits.discard_granularity < 512) {
		p->discard_alignment = 0;
	} else {
		unsigned int d = q->limits.discard_granularity >> 9;
		unsigned int a = q->limits.discard_alignment >> 9;

		p->discard_alignment = ((d + a - (unsigned int)(start % d)) % d) << 9;
	}
	p->nr_sects = len;
	p->partno = partno;
	p->policy = get_disk_ro(disk);

	if (info) {
		struct partition_meta_info *pinfo =
			(struct partition_meta_info *)kzalloc_node(sizeof(*pinfo), GFP_KERNEL,
								   disk->node_id);
		if (!pinfo) {
			err = -ENOMEM;
			goto out_free_stats;
		}
		memcpy(pinfo, info, sizeof(*info));
		p->info = pinfo;
	}

	dname = dev_name(ddev);
	pdev = part_to_dev(p);
	if (isdigit(dname[strlen(dname) - 1]))
		dev_set_name(pdev, "%sp%d", dname, partno);
	else
		dev_set_name(pdev, "%s%d", dname, partno);
	device_initialize(pdev);
	pdev->class_ = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;

	/* From here on the device's release frees the record. */
	err = blk_alloc_devt(p, &devt);
	if (err)
		goto out_put;
	pdev->devt = devt;

	dev_set_uevent_suppress(pdev, 1);
	err = device_add(pdev);
	if (err)
		goto out_put;
	err = -ENOMEM;
	p->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
	if (!p->holder_dir)
		goto out_del;
	dev_set_uevent_suppress(pdev, 0);
	if (flags & ADDPART_FLAG_WHOLEDISK) {
		err = device_create_file(pdev, &dev_attr_whole_disk);
		if (err)
			goto out_del;
	}
	err = percpu_ref_init(&p->ref, __delete_partition, 0, GFP_KERNEL);
	if (err)
		goto out_remove_file;

	rcu_assign_pointer(ptbl->part[partno], p);
	if (!ddev->kobj.uevent_suppress)
		kobject_uevent(&pdev->kobj, KOBJ_ADD);
	return p;

out_free_stats:
	free_part_stats(p);
out_free:
	kfree(p);
	return (struct hd_struct *)ERR_PTR(err);
out_remove_file:
	if (flags & ADDPART_FLAG_WHOLEDISK)
		device_remove_file(pdev, &dev_attr_whole_disk);
out_del:
	kobject_put(p->holder_dir);
	device_del(pdev);
out_put:
	/* The release frees the number, the counters and the record. */
	put_device(pdev);
	return (struct hd_struct *)ERR_PTR(err);
}

/* Disks. */

static void hd_free_part(struct hd_struct *part)
{
	free_part_stats(part);
	kfree(part->info);
	percpu_ref_exit(&part->ref);
}

struct gendisk *alloc_disk_node(int minors, int node_id)
{
	struct gendisk *disk;

	disk = (struct gendisk *)kzalloc_node(sizeof(struct gendisk), GFP_KERNEL, node_id);
	if (!disk)
		return nullptr;
	if (!init_part_stats(&disk->part0)) {
		kfree(disk);
		return nullptr;
	}
	disk->node_id = node_id;
	if (disk_expand_part_tbl(disk, 0)) {
		free_part_stats(&disk->part0);
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->part[0] = &disk->part0;
	disk->part0.nr_sects_seq = {};
	if (percpu_ref_init(&disk->part0.ref, __delete_partition, 0, GFP_KERNEL)) {
		free_part_stats(&disk->part0);
		kfree(disk->part_tbl);
		kfree(disk);
		return nullptr;
	}
	disk->minors = minors;
	rand_initialize_disk(disk);
	disk_to_dev(disk)->class_ = &block_class;
	disk_to_dev(disk)->type = &disk_type;
	device_initialize(disk_to_dev(disk));
	return disk;
}
EXPORT_SYMBOL(alloc_disk_node);

struct gendisk *alloc_disk(int minors)
{
	return alloc_disk_node(minors, NUMA_NO_NODE);
}
EXPORT_SYMBOL(alloc_disk);

static void disk_release(struct device *dev)
{
	struct gendisk *disk = dev_to_disk(dev);

	blk_free_devt(dev->devt);
	disk_release_events(disk);
	kfree(disk->random);
	disk_replace_part_tbl(disk, nullptr);
	hd_free_part(&disk->part0);
	if (disk->queue)
		blk_put_queue(disk->queue);
	kfree(disk);
}

struct kobject *get_disk(struct gendisk *disk)
{
	struct module *owner;
	struct kobject *kobj;

	if (!disk->fops)
		return nullptr;
	owner = disk->fops->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	kobj = kobject_get(&disk_to_dev(disk)->kobj);
	if (!kobj) {
		module_put(owner);
		return nullptr;
	}
	return kobj;
}
EXPORT_SYMBOL(get_disk);

void put_disk(struct gendisk *disk)
{
	if (disk)
		kobject_put(&disk_to_dev(disk)->kobj);
}
EXPORT_SYMBOL(put_disk);

struct gendisk *get_gendisk(dev_t devt, int *partno)
{
	struct gendisk *disk = nullptr;

	if (MAJOR(devt) != BLOCK_EXT_MAJOR) {
		struct kobject *kobj = kobj_lookup(bdev_map, devt, partno);

		if (kobj)
			disk = dev_to_disk(kobj_to_dev(kobj));
	} else {
		struct hd_struct *part;

		spin_lock_bh(&ext_devt_lock);
		part = (struct hd_struct *)idr_find(&ext_devt_idr, (int)MINOR(devt));
		if (part && get_disk(part_to_disk(part))) {
			*partno = part->partno;
			disk = part_to_disk(part);
		}
		spin_unlock_bh(&ext_devt_lock);
	}
	return disk;
}
EXPORT_SYMBOL(get_gendisk);

void device_add_disk(struct device *parent, struct gendisk *disk)
{
	struct backing_dev_info *bdi;
	struct device *ddev = disk_to_dev(disk);
	struct disk_part_iter piter;
	struct hd_struct *part;
	dev_t devt;
	int retval;

	WARN_ON(disk->minors && !(disk->major || disk->first_minor));
	WARN_ON(!disk->minors && !(disk->flags & DISK_FL_EXT_DEVT));

	disk->flags |= DISK_FL_UP;

	retval = blk_alloc_devt(&disk->part0, &devt);
	if (retval) {
		WARN_ON(1);
		return;
	}
	ddev->devt = devt;
	disk->major = (int)MAJOR(devt);
	disk->first_minor = (int)MINOR(devt);

	disk_alloc_events(disk);

	/* The device's writeback context is named after its number. */
	bdi = &disk->queue->backing_dev_info;
	if (bdi_register_owner(bdi, ddev))
		pr_warn("%s: cannot register the backing device\n", disk->disk_name);

	blk_register_region(disk_devt(disk), (unsigned long)disk->minors, nullptr, exact_match,
			    exact_lock, disk);

	/* The disk's device, with its partitions' uevents held back until
	 * the scan found them. */
	ddev->parent = parent;
	dev_set_name(ddev, "%s", disk->disk_name);
	dev_set_uevent_suppress(ddev, 1);
	if (device_add(ddev))
		goto exit;
	if (sysfs_create_link(block_depr, &ddev->kobj, kobject_name(&ddev->kobj))) {
		device_del(ddev);
		goto exit;
	}
	pm_runtime_set_memalloc_noio(ddev, true);
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);

	if (disk_part_scan_enabled(disk) && get_capacity(disk)) {
		struct block_device *bdev = bdget_disk(disk, 0);

		if (bdev) {
			bdev->bd_invalidated = 1;
			if (!blkdev_get(bdev, FMODE_READ, nullptr))
				blkdev_put(bdev, FMODE_READ);
		}
	}
	dev_set_uevent_suppress(ddev, 0);
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter)))
		kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);

exit:
	blk_register_queue(disk);
	/* disk_release drops it: the queue outlives the disk's users. */
	WARN_ON_ONCE(!blk_get_queue(disk->queue));
	if (bdi->dev) {
		retval = sysfs_create_link(&ddev->kobj, &bdi->dev->kobj, "bdi");
		WARN_ON(retval);
	}
	disk_add_events(disk);
	blk_integrity_add(disk);
}
EXPORT_SYMBOL(device_add_disk);

void del_gendisk(struct gendisk *disk)
{
	struct disk_part_iter piter;
	struct hd_struct *part;
	int cpu;

	blk_integrity_del(disk);
	disk_del_events(disk);

	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY | PART_ITER_REVERSE);
	while ((part = disk_part_iter_next(&piter))) {
		invalidate_partition(disk, part->partno);
		delete_partition(disk, part->partno);
	}
	disk_part_iter_exit(&piter);

	invalidate_partition(disk, 0);
	disk->flags &= ~DISK_FL_UP;
	set_capacity(disk, 0);

	sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	blk_unregister_queue(disk);
	blk_unregister_region(disk_devt(disk), (unsigned long)disk->minors);

	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(disk->part0.dkstats, cpu), 0, sizeof(struct disk_stats));
	disk->part0.stamp = 0;

	kobject_put(disk->part0.holder_dir);
	kobject_put(disk->slave_dir);
	disk->part0.holder_dir = nullptr;
	disk->slave_dir = nullptr;
	sysfs_remove_link(block_depr, dev_name(disk_to_dev(disk)));
	pm_runtime_set_memalloc_noio(disk_to_dev(disk), false);
	device_del(disk_to_dev(disk));
}
EXPORT_SYMBOL(del_gendisk);

struct block_device *bdget_disk(struct gendisk *disk, int partno)
{
	struct hd_struct *part;
	struct block_device *bdev = nullptr;

	part = disk_get_part(disk, partno);
	if (part) {
		bdev = bdget(part_devt(part));
		put_device(part_to_dev(part));
	}
	return bdev;
}
EXPORT_SYMBOL(bdget_disk);

int bdev_read_only(struct block_device *bdev)
{
	if (!bdev)
		return 0;
	return bdev->bd_part->policy;
}
EXPORT_SYMBOL(bdev_read_only);

void set_device_ro(struct block_device *bdev, int flag)
{
	bdev->bd_part->policy = flag;
}
EXPORT_SYMBOL(set_device_ro);

void set_disk_ro(struct gendisk *disk, int flag)
{
	struct disk_part_iter piter;
	struct hd_struct *part;

	if (disk->part0.policy != flag) {
		char event[] = "DISK_RO=1";
		char *envp[] = { event, nullptr };

		if (!flag)
			event[8] = '0';
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		disk->part0.policy = flag;
	}
	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		part->policy = flag;
	disk_part_iter_exit(&piter);
}
EXPORT_SYMBOL(set_disk_ro);

int invalidate_partition(struct gendisk *disk, int partno)
{
	int res = 0;
	struct block_device *bdev = bdget_disk(disk, partno);

	if (bdev) {
		fsync_bdev(bdev);
		res = __invalidate_device(bdev, true);
		bdput(bdev);
	}
	return res;
}
EXPORT_SYMBOL(invalidate_partition);

dev_t blk_lookup_devt(const char *name, int partno)
{
	dev_t devt = MKDEV(0, 0);
	struct class_dev_iter iter;
	struct device *dev;

	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		struct hd_struct *part;

		if (strcmp(dev_name(dev), name))
			continue;
		if (partno < disk->minors) {
			/* Within the disk's own range the number is known
			 * even before its partition exists. */
			devt = MKDEV(MAJOR(dev->devt), MINOR(dev->devt) + (unsigned int)partno);
			break;
		}
		part = disk_get_part(disk, partno);
		if (part) {
			devt = part_devt(part);
			put_device(part_to_dev(part));
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}
EXPORT_SYMBOL(blk_lookup_devt);

char *block_devnode(struct device *dev, umode_t *mode, u32 *uid, u32 *gid)
{
	struct gendisk *disk = dev_to_disk(dev);

	if (disk->devnode)
		return disk->devnode(disk, mode);
	return nullptr;
}

ssize_t __disk_events_show(unsigned int events, char *buf)
{
	static const char *const names[] = { "media_change", "eject_request" };
	ssize_t pos = 0;

	for (unsigned int i = 0; i < ARRAY_SIZE(names); i++) {
		if (events & (1U << i))
			pos += sprintf(buf + pos, "%s ", names[i]);
	}
	if (pos)
		pos += sprintf(buf + pos - 1, "\n") - 1;
	return pos;
}

/* Attributes. */

static ssize_t disk_range_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->minors);
}

static ssize_t disk_ext_range_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", disk_max_parts(dev_to_disk(dev)));
}

static ssize_t disk_removable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", (dev_to_disk(dev)->flags & DISK_FL_REMOVABLE) ? 1 : 0);
}

static ssize_t disk_ro_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", get_disk_ro(dev_to_disk(dev)) ? 1 : 0);
}

static ssize_t disk_alignment_offset_show(struct device *dev, struct device_attribute *attr,
					  char *buf)
{
	struct request_queue *q = dev_to_disk(dev)->queue;

	return sprintf(buf, "%d\n", q->limits.misaligned ? -1 : (int)q->limits.alignment_offset);
}

static ssize_t disk_discard_alignment_show(struct device *dev, struct device_attribute *attr,
					   char *buf)
{
	struct request_queue *q = dev_to_disk(dev)->queue;

	return sprintf(buf, "%d\n",
		       q->limits.discard_misaligned ? -1 : (int)q->limits.discard_alignment);
}

static ssize_t disk_capability_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%x\n", (unsigned int)dev_to_disk(dev)->flags);
}

static ssize_t part_partition_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->partno);
}

static ssize_t part_start_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->start_sect);
}

static ssize_t part_size_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)part_nr_sects_read(dev_to_part(dev)));
}

static ssize_t part_ro_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->policy ? 1 : 0);
}

static ssize_t part_alignment_offset_show(struct device *dev, struct device_attribute *attr,
					  char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->alignment_offset);
}

static ssize_t part_discard_alignment_show(struct device *dev, struct device_attribute *attr,
					   char *buf)
{
	return sprintf(buf, "%u\n", dev_to_part(dev)->discard_alignment);
}

static unsigned int part_in_flight(struct hd_struct *part)
{
	return (unsigned int)(part->in_flight[0].read() + part->in_flight[1].read());
}

/* The eleven counters of "stat" and /proc/diskstats, times in ms, after
 * bringing the time-weighted ones up to date. */
static struct disk_stats part_stat_now(struct hd_struct *part)
{
	int cpu = get_cpu();

	part_round_stats(cpu, part);
	put_cpu();
	return part_stat_sum(part);
}

static ssize_t part_stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct hd_struct *p = dev_to_part(dev);
	struct disk_stats st = part_stat_now(p);

	return sprintf(buf, "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u\n", st.ios[0],
		       st.merges[0], (unsigned long long)st.sectors[0],
		       jiffies_to_msecs(st.ticks[0]), st.ios[1], st.merges[1],
		       (unsigned long long)st.sectors[1], jiffies_to_msecs(st.ticks[1]),
		       part_in_flight(p), jiffies_to_msecs(st.io_ticks),
		       jiffies_to_msecs(st.time_in_queue));
}

static ssize_t part_inflight_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct hd_struct *p = dev_to_part(dev);

	return sprintf(buf, "%8u %8u\n", (unsigned int)p->in_flight[0].read(),
		       (unsigned int)p->in_flight[1].read());
}

static ssize_t disk_badblocks_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);

	if (!disk->bb)
		return sprintf(buf, "\n");
	return badblocks_show(disk->bb, buf, 0);
}

static ssize_t disk_badblocks_store(struct device *dev, struct device_attribute *attr,
				    const char *buf, size_t len)
{
	struct gendisk *disk = dev_to_disk(dev);

	if (!disk->bb)
		return -ENXIO;
	return badblocks_store(disk->bb, buf, len, 0);
}

static DEVICE_ATTR(range, 0444, disk_range_show, nullptr);
static DEVICE_ATTR(ext_range, 0444, disk_ext_range_show, nullptr);
static DEVICE_ATTR(removable, 0444, disk_removable_show, nullptr);
static DEVICE_ATTR(ro, 0444, disk_ro_show, nullptr);
static DEVICE_ATTR(size, 0444, part_size_show, nullptr);
static DEVICE_ATTR(alignment_offset, 0444, disk_alignment_offset_show, nullptr);
static DEVICE_ATTR(discard_alignment, 0444, disk_discard_alignment_show, nullptr);
static DEVICE_ATTR(capability, 0444, disk_capability_show, nullptr);
static DEVICE_ATTR(stat, 0444, part_stat_show, nullptr);
static DEVICE_ATTR(inflight, 0444, part_inflight_show, nullptr);
static DEVICE_ATTR(badblocks, 0644, disk_badblocks_show, disk_badblocks_store);

static struct attribute *disk_attrs[] = {
	&dev_attr_range.attr,
	&dev_attr_ext_range.attr,
	&dev_attr_removable.attr,
	&dev_attr_ro.attr,
	&dev_attr_size.attr,
	&dev_attr_alignment_offset.attr,
	&dev_attr_discard_alignment.attr,
	&dev_attr_capability.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	&dev_attr_badblocks.attr,
	nullptr,
};

static const struct attribute_group disk_attr_group = { .attrs = disk_attrs };
static const struct attribute_group *disk_attr_groups[2] = { &disk_attr_group, nullptr };

static struct device_attribute dev_attr_partition = { { "partition", 0444 }, part_partition_show,
						      nullptr };
static struct device_attribute dev_attr_start = { { "start", 0444 }, part_start_show, nullptr };
static struct device_attribute dev_attr_part_ro = { { "ro", 0444 }, part_ro_show, nullptr };
static struct device_attribute dev_attr_part_alignment_offset = {
	{ "alignment_offset", 0444 }, part_alignment_offset_show, nullptr };
static struct device_attribute dev_attr_part_discard_alignment = {
	{ "discard_alignment", 0444 }, part_discard_alignment_show, nullptr };

static struct attribute *part_attrs[] = {
	&dev_attr_partition.attr,
	&dev_attr_start.attr,
	&dev_attr_size.attr,
	&dev_attr_part_ro.attr,
	&dev_attr_part_alignment_offset.attr,
	&dev_attr_part_discard_alignment.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	nullptr,
};

static const struct attribute_group part_attr_group = { .attrs = part_attrs };
static const struct attribute_group *part_attr_groups[2] = { &part_attr_group, nullptr };

const struct device_type disk_type = {
	.name = "disk",
	.groups = disk_attr_groups,
	.devnode = block_devnode,
	.release = disk_release,
};

const struct device_type part_type = {
	.name = "partition",
	.groups = part_attr_groups,
	.uevent = part_uevent,
	.release = part_release,
};

/* /proc/partitions and /proc/diskstats: a walk over the disks. */

static void *disk_seqf_start(struct seq_file *seqf, loff_t *pos)
{
	loff_t skip = *pos;
	struct class_dev_iter *iter;
	struct device *dev;

	iter = (struct class_dev_iter *)kmalloc(sizeof(*iter), GFP_KERNEL);
	if (!iter)
		return ERR_PTR(-ENOMEM);
	seqf->private_ = iter;
	class_dev_iter_init(iter, &block_class, nullptr, &disk_type);
	do {
		dev = class_dev_iter_next(iter);
		if (!dev)
			return nullptr;
	} while (skip--);
	return dev_to_disk(dev);
}

static void *disk_seqf_next(struct seq_file *seqf, void *v, loff_t *pos)
{
	struct device *dev;

	(*pos)++;
	dev = class_dev_iter_next((struct class_dev_iter *)seqf->private_);
	return dev ? dev_to_disk(dev) : nullptr;
}

static void disk_seqf_stop(struct seq_file *seqf, void *v)
{
	struct class_dev_iter *iter = (struct class_dev_iter *)seqf->private_;

	if (iter) {
		class_dev_iter_exit(iter);
		kfree(iter);
		seqf->private_ = nullptr;
	}
}

static void *show_partition_start(struct seq_file *seqf, loff_t *pos)
{
	void *p = disk_seqf_start(seqf, pos);

	if (!IS_ERR_OR_NULL(p) && !*pos)
		seq_puts(seqf, "major minor  #blocks  name\n\n");
	return p;
}

static int show_partition(struct seq_file *seqf, void *v)
{
	struct gendisk *sgp = (struct gendisk *)v;
	struct disk_part_iter piter;
	struct hd_struct *part;
	char buf[BDEVNAME_SIZE];

	if (!get_capacity(sgp) || (!disk_max_parts(sgp) && (sgp->flags & DISK_FL_REMOVABLE)))
		return 0;
	if (sgp->flags & DISK_FL_SUPPRESS_PARTITION_INFO)
		return 0;

	disk_part_iter_init(&piter, sgp, PART_ITER_INCL_PART0);
	while ((part = disk_part_iter_next(&piter)))
		seq_printf(seqf, "%4d  %7d %10llu %s\n", MAJOR(part_devt(part)),
			   MINOR(part_devt(part)),
			   (unsigned long long)part_nr_sects_read(part) >> 1,
			   disk_name(sgp, part->partno, buf));
	disk_part_iter_exit(&piter);
	return 0;
}

static const struct seq_operations partitions_op = {
	.start = show_partition_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = show_partition,
};

static int partitions_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &partitions_op);
}

static const struct file_operations proc_partitions_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = partitions_open,
	.release = seq_release,
};

static int diskstats_show(struct seq_file *seqf, void *v)
{
	struct gendisk *gp = (struct gendisk *)v;
	struct disk_part_iter piter;
	struct hd_struct *hd;
	char buf[BDEVNAME_SIZE];

	disk_part_iter_init(&piter, gp, PART_ITER_INCL_EMPTY_PART0);
	while ((hd = disk_part_iter_next(&piter))) {
		struct disk_stats st = part_stat_now(hd);

		seq_printf(seqf, "%4d %7d %s %lu %lu %lu %u %lu %lu %lu %u %u %u %u\n",
			   MAJOR(part_devt(hd)), MINOR(part_devt(hd)),
			   disk_name(gp, hd->partno, buf), st.ios[0], st.merges[0], st.sectors[0],
			   jiffies_to_msecs(st.ticks[0]), st.ios[1], st.merges[1], st.sectors[1],
			   jiffies_to_msecs(st.ticks[1]), part_in_flight(hd),
			   jiffies_to_msecs(st.io_ticks), jiffies_to_msecs(st.time_in_queue));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

static const struct seq_operations diskstats_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = diskstats_show,
};

static int diskstats_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &diskstats_op);
}

static const struct file_operations proc_diskstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = diskstats_open,
	.release = seq_release,
};

static int __init proc_genhd_init(void)
{
	proc_create_data("diskstats", 0444, nullptr, &proc_diskstats_operations, nullptr);
	proc_create_data("partitions", 0444, nullptr, &proc_partitions_operations, nullptr);
	return 0;
}
device_initcall(proc_genhd_init);

void printk_all_partitions(void)
{
	struct class_dev_iter iter;
	struct device *dev;

	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		struct disk_part_iter piter;
		struct hd_struct *part;
		char name_buf[BDEVNAME_SIZE];
		char devt_buf[BDEVT_SIZE];

		if (get_capacity(disk) == 0 || (disk->flags & DISK_FL_SUPPRESS_PARTITION_INFO))
			continue;

		disk_part_iter_init(&piter, disk, PART_ITER_INCL_PART0);
		while ((part = disk_part_iter_next(&piter))) {
			bool is_part0 = part == &disk->part0;

			printk("%s%s %10llu %s %s", is_part0 ? "" : "  ",
			       bdevt_str(part_devt(part), devt_buf),
			       (unsigned long long)part_nr_sects_read(part) >> 1,
			       disk_name(disk, part->partno, name_buf),
			       part->info ? part->info->uuid : "");
			if (is_part0) {
				if (dev->parent && dev->parent->driver)
					pr_cont(" driver: %s\n", dev->parent->driver->name);
				else
					pr_cont(" (driver?)\n");
			} else {
				pr_cont("\n");
			}
		}
		disk_part_iter_exit(&piter);
	}
	class_dev_iter_exit(&iter);
}

static int __init genhd_device_init(void)
{
	int error;

	block_class.dev_kobj = sysfs_dev_block_kobj;
	error = class_register(&block_class);
	if (unlikely(error))
		return error;
	bdev_map = kobj_map_init(base_probe, &block_class_lock);
	blk_dev_init();
	(void)register_blkdev(BLOCK_EXT_MAJOR, "blkext");
	block_depr = kobject_create_and_add("block", nullptr);
	return 0;
}
subsys_initcall(genhd_device_init);

KOVRA_END_DECLS
