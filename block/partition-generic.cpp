/* A disk's partition table: growing it, finding a partition by number
 * or by sector (with a one-entry cache for the I/O path), walking it and
 * deleting from it; the rescan that replaces the partitions with those
 * the table readers find, and the sector reader they use. */
#include <kovra/kernel.h>
#include <kovra/genhd.h>
#include <kovra/partitions.h>
#include <kovra/blkdev.h>
#include <kovra/blk-integrity.h>
#include <kovra/block_dev.h>
#include <kovra/dax.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/kobject.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* The table. */

static void disk_free_part_tbl_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct disk_part_tbl, rcu_head));
}

void disk_replace_part_tbl(struct gendisk *disk, struct disk_part_tbl *new_ptbl)
{
	struct disk_part_tbl *old_ptbl = disk->part_tbl;

	rcu_assign_pointer(disk->part_tbl, new_ptbl);
	if (old_ptbl) {
		old_ptbl->last_lookup = nullptr;
		call_rcu(&old_ptbl->rcu_head, disk_free_part_tbl_rcu);
	}
}

int disk_expand_part_tbl(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *old_ptbl = disk->part_tbl;
	struct disk_part_tbl *new_ptbl;
	int len = old_ptbl ? old_ptbl->len : 0;
	int target = partno + 1;

	if (target < 0)
		return -EINVAL;
	/* A disk still being set up has no partition limit yet. */
	if (disk_max_parts(disk) && target > disk_max_parts(disk))
		return -EINVAL;
	if (target <= len)
		return 0;
	new_ptbl = (struct disk_part_tbl *)kzalloc_node(
		sizeof(*new_ptbl) + (size_t)target * sizeof(new_ptbl->part[0]), GFP_KERNEL,
		disk->node_id);
	if (!new_ptbl)
		return -ENOMEM;
	new_ptbl->len = target;
	for (int i = 0; i < len; i++)
		rcu_assign_pointer(new_ptbl->part[i], old_ptbl->part[i]);
	disk_replace_part_tbl(disk, new_ptbl);
	return 0;
}

struct hd_struct *disk_get_part(struct gendisk *disk, int partno)
{
	struct hd_struct *part = nullptr;
	struct disk_part_tbl *ptbl;

	if (unlikely(partno < 0))
		return nullptr;
	rcu_read_lock();
	ptbl = rcu_dereference(disk->part_tbl);
	if (likely(partno < ptbl->len)) {
		part = rcu_dereference(ptbl->part[partno]);
		if (part)
			get_device(part_to_dev(part));
	}
	rcu_read_unlock();
	return part;
}
EXPORT_SYMBOL_GPL(disk_get_part);

void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags)
{
	struct disk_part_tbl *ptbl;

	rcu_read_lock();
	ptbl = rcu_dereference(disk->part_tbl);
	piter->disk = disk;
	piter->part = nullptr;
	if (flags & PART_ITER_REVERSE)
		piter->idx = ptbl->len - 1;
	else if (flags & (PART_ITER_INCL_PART0 | PART_ITER_INCL_EMPTY_PART0))
		piter->idx = 0;
	else
		piter->idx = 1;
	piter->flags = flags;
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(disk_part_iter_init);

struct hd_struct *disk_part_iter_next(struct disk_part_iter *piter)
{
	struct disk_part_tbl *ptbl;
	int inc, end;

	disk_part_iter_exit(piter);
	rcu_read_lock();
	ptbl = rcu_dereference(piter->disk->part_tbl);
	if (piter->flags & PART_ITER_REVERSE) {
		inc = -1;
		end = (piter->flags & (PART_ITER_INCL_PART0 | PART_ITER_INCL_EMPTY_PART0)) ? -1 : 0;
	} else {
		inc = 1;
		end = ptbl->len;
	}
	for (; piter->idx != end; piter->idx += inc) {
		struct hd_struct *part = rcu_dereference(ptbl->part[piter->idx]);

		if (!part)
			continue;
		if (!part_nr_sects_read(part) && !(piter->flags & PART_ITER_INCL_EMPTY) &&
		    !(piter->flags & PART_ITER_INCL_EMPTY_PART0 && piter->idx == 0))
			continue;
		get_device(part_to_dev(part));
		piter->part = part;
		piter->idx += inc;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}
EXPORT_SYMBOL_GPL(disk_part_iter_next);

void disk_part_iter_exit(struct disk_part_iter *piter)
{
	if (piter->part)
		put_device(part_to_dev(piter->part));
	piter->part = nullptr;
}
EXPORT_SYMBOL_GPL(disk_part_iter_exit);

static inline bool sector_in_part(struct hd_struct *part, u64 sector)
{
	return part->start_sect <= sector && sector < part->start_sect + part_nr_sects_read(part);
}

struct hd_struct *disk_map_sector_rcu(struct gendisk *disk, u64 sector)
{
	struct disk_part_tbl *ptbl = rcu_dereference(disk->part_tbl);
	struct hd_struct *part = rcu_dereference(ptbl->last_lookup);

	if (part && sector_in_part(part, sector))
		return part;
	for (int i = 1; i < ptbl->len; i++) {
		part = rcu_dereference(ptbl->part[i]);
		if (part && sector_in_part(part, sector)) {
			rcu_assign_pointer(ptbl->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}
EXPORT_SYMBOL_GPL(disk_map_sector_rcu);

/* Partitions, and the rescan. */

static void part_stat_set_all(struct hd_struct *part, int value)
{
	int cpu;

	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(part->dkstats, cpu), value, sizeof(struct disk_stats));
}

void delete_partition_rcu_cb(struct rcu_head *head)
{
	struct hd_struct *part = container_of(head, struct hd_struct, rcu_head);

	part->start_sect = 0;
	part->nr_sects = 0;
	part_stat_set_all(part, 0);
	put_device(part_to_dev(part));
}

void part_release(struct device *dev)
{
	struct hd_struct *p = dev_to_part(dev);

	blk_free_devt(dev->devt);
	free_part_stats(p);
	kfree(p->info);
	percpu_ref_exit(&p->ref);
	kfree(p);
}

int part_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct hd_struct *part = dev_to_part(dev);

	add_uevent_var(env, "PARTN=%u", part->partno);
	if (part->info && part->info->volname[0])
		add_uevent_var(env, "PARTNAME=%s", part->info->volname);
	return 0;
}

void delete_partition(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *ptbl = disk->part_tbl;
	struct hd_struct *part;

	if (partno >= ptbl->len)
		return;
	part = ptbl->part[partno];
	if (!part)
		return;
	rcu_assign_pointer(ptbl->part[partno], nullptr);
	rcu_assign_pointer(ptbl->last_lookup, nullptr);
	kobject_put(part->holder_dir);
	device_del(part_to_dev(part));
	percpu_ref_kill(&part->ref);
}

/* Sectors for the table readers, through the device's page cache. */

unsigned char *read_dev_sector(struct block_device *bdev, u64 n, Sector *p)
{
	struct page *page;

	if (IS_DAX(bdev->bd_inode))
		page = read_dax_sector(bdev, n);
	else
		page = read_mapping_page(bdev->bd_inode->i_mapping,
					 (unsigned long)(n >> (PAGE_SHIFT - 9)), nullptr);
	if (!IS_ERR(page)) {
		if (!PageError(page)) {
			p->v = page;
			return (unsigned char *)page_address(page) +
			       ((n & ((1 << (PAGE_SHIFT - 9)) - 1)) << 9);
		}
		put_page(page);
	}
	p->v = nullptr;
	return nullptr;
}
EXPORT_SYMBOL(read_dev_sector);

void put_dev_sector(Sector p)
{
	put_page(p.v);
}
EXPORT_SYMBOL(put_dev_sector);

/* Asks the driver once per disk to show the sectors it hides (a host
 * protected area); the caller's log line ends with the outcome. */
bool disk_unlock_native_capacity(struct gendisk *disk)
{
	const struct block_device_operations *bdops = disk->fops;

	if (bdops->unlock_native_capacity && !(disk->flags & DISK_FL_NATIVE_CAPACITY)) {
		printk(KERN_CONT "enabling native capacity\n");
		bdops->unlock_native_capacity(disk);
		disk->flags |= DISK_FL_NATIVE_CAPACITY;
		return true;
	}
	printk(KERN_CONT "truncated\n");
	return false;
}

/* Deletes every partition unless one is in use. */
static int drop_partitions(struct gendisk *disk, struct block_device *bdev)
{
	struct disk_part_iter piter;
	struct hd_struct *part;
	int res;

	if (bdev->bd_part_count || bdev->bd_super)
		return -EBUSY;
	res = invalidate_partition(disk, 0);
	if (res)
		return res;

	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		delete_partition(disk, part->partno);
	disk_part_iter_exit(&piter);
	return 0;
}

int rescan_partitions(struct gendisk *disk, struct block_device *bdev)
{
	struct parsed_partitions *state = nullptr;
	struct hd_struct *part;
	int p, highest, res;

rescan:
	if (state && !IS_ERR(state)) {
		free_partitions(state);
		state = nullptr;
	}

	res = drop_partitions(disk, bdev);
	if (res)
		return res;

	if (disk->fops->revalidate_disk)
		disk->fops->revalidate_disk(disk);
	blk_integrity_revalidate(disk);
	check_disk_size_change(disk, bdev);
	bdev->bd_invalidated = 0;
	if (!get_capacity(disk) || !(state = check_partition(disk, bdev)))
		return 0;
	if (IS_ERR(state)) {
		/* A reader needed a sector past the end: the driver may be
		 * hiding some. */
		if (PTR_ERR(state) == -ENOSPC) {
			printk(KERN_WARNING "%s: partition table beyond EOD, ", disk->disk_name);
			if (disk_unlock_native_capacity(disk))
				goto rescan;
		}
		return -EIO;
	}
	/* Partly beyond the end: the same, or go on with what was found. */
	if (state->access_beyond_eod) {
		printk(KERN_WARNING "%s: partition table partially beyond EOD, ", disk->disk_name);
		if (disk_unlock_native_capacity(disk))
			goto rescan;
	}

	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);

	/* One table of the final length rather than one per partition. */
	for (p = 1, highest = 0; p < state->limit; p++)
		if (state->parts[p].size)
			highest = p;
	/* A failure shows again, partition by partition, in add_partition. */
	(void)disk_expand_part_tbl(disk, highest);

	for (p = 1; p < state->limit; p++) {
		u64 size = state->parts[p].size;
		u64 from = state->parts[p].from;

		if (!size)
			continue;
		if (from >= get_capacity(disk)) {
			printk(KERN_WARNING "%s: p%d start %llu is beyond EOD, ", disk->disk_name, p,
			       (unsigned long long)from);
			if (disk_unlock_native_capacity(disk))
				goto rescan;
			continue;
		}
		if (from + size > get_capacity(disk)) {
			printk(KERN_WARNING "%s: p%d size %llu extends beyond EOD, ", disk->disk_name,
			       p, (unsigned long long)size);
			if (disk_unlock_native_capacity(disk))
				goto rescan;
			/* Keep what the disk holds: the user may still get
			 * at the data. */
			size = get_capacity(disk) - from;
		}
		part = add_partition(disk, p, from, size, state->parts[p].flags,
				     state->parts[p].has_info ? &state->parts[p].info : nullptr);
		if (IS_ERR(part))
			printk(KERN_ERR " %s: p%d could not be added: %ld\n", disk->disk_name, p,
			       -PTR_ERR(part));
	}
	free_partitions(state);
	return 0;
}
EXPORT_SYMBOL_GPL(rescan_partitions);

int invalidate_partitions(struct gendisk *disk, struct block_device *bdev)
{
	int res;

	if (!bdev->bd_invalidated)
		return 0;

	res = drop_partitions(disk, bdev);
	if (res)
		return res;

	set_capacity(disk, 0);
	check_disk_size_change(disk, bdev);
	bdev->bd_invalidated = 0;
	/* tell userspace that the media / partition table may have changed */
	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	return 0;
}

KOVRA_END_DECLS
