/* Disks, their partitions, the device numbers they own and the block
 * devices that open them. */
#ifndef KOVRA_GENHD_H
#define KOVRA_GENHD_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>
#include <kovra/mutex.h>
#include <kovra/device.h>
#include <kovra/kernel.h>
#include <kovra/atomic.h>
#include <kovra/percpu-refcount.h>
#include <kovra/rcupdate.h>
#include <kovra/seqlock.h>
#include <kovra/list.h>
#include <kovra/pfn_t.h>

#define DISK_NAME_LEN 32
#define PARTITION_META_INFO_UUIDLTH 37
#define DISK_MAX_PARTS 256
#define BLOCK_EXT_MAJOR 259
#define NR_EXT_DEVT (1 << MINORBITS)

/* gendisk.flags */
#define DISK_FL_REMOVABLE		0x0001
#define DISK_FL_UP			0x0010
#define DISK_FL_SUPPRESS_PARTITION_INFO	0x0020
#define DISK_FL_EXT_DEVT		0x0040
#define DISK_FL_NATIVE_CAPACITY		0x0080
#define DISK_FL_BLOCK_EVENTS_ON_EXCL_WRITE	0x0100
#define DISK_FL_NO_PART_SCAN		0x0200

/* Disk events. */
#define DISK_EVENT_MEDIA_CHANGE		0x1
#define DISK_EVENT_EJECT_REQUEST	0x2

/* Flags of an added partition. */
#define ADDPART_FLAG_RAID	1
#define ADDPART_FLAG_WHOLEDISK	2

/* What a partition table tells of one partition beyond its extent. */
struct partition_meta_info {
	char uuid[PARTITION_META_INFO_UUIDLTH];
	u8 volname[64];
};

/* I/O counters of a partition, per CPU; index 0 reads, 1 writes. */
struct disk_stats {
	unsigned long sectors[2];
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];
	unsigned long io_ticks;
	unsigned long time_in_queue;
};

struct hd_struct {
	u64 start_sect;
	u64 nr_sects;		/* 512-byte sectors */
	seqcount_t nr_sects_seq;
	u64 alignment_offset;
	unsigned int discard_alignment;
	struct device __dev;
	struct kobject *holder_dir;
	int policy;		/* non-zero: read-only */
	int partno;		/* 0: the whole disk */
	struct partition_meta_info *info;	/* null when the table has none */
	unsigned long stamp;
	atomic_t in_flight[2];
	struct disk_stats *dkstats;	/* per CPU */
	struct percpu_ref ref;
	struct rcu_head rcu_head;
};

/* The slots of a disk's partitions; replaced as a whole under RCU. */
struct disk_part_tbl {
	struct rcu_head rcu_head;
	int len;
	struct hd_struct *last_lookup;
	struct hd_struct *part[];
};

/* Open modes (the same type in fs.h). */
typedef unsigned int fmode_t;

struct gendisk;
struct block_device;
struct file;
struct hd_geometry;
struct page;
struct request_queue;
struct timer_rand_state;
struct module;
struct badblocks;
struct disk_events;
struct pr_ops;

struct block_device_operations {
	int (*open)(struct block_device *bdev, fmode_t mode);
	void (*release)(struct gendisk *disk, fmode_t mode);
	int (*rw_page)(struct block_device *bdev, u64 sector, struct page *page, bool is_write);
	/* The kernel address and frame of the memory behind an absolute,
	 * page-aligned sector: the bytes addressable from there (at most
	 * size), or an error. */
	long (*direct_access)(struct block_device *bdev, u64 sector, void **kaddr, pfn_t *pfn,
			      long size);
	int (*ioctl)(struct block_device *bdev, fmode_t mode, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			    unsigned long arg);
	unsigned int (*check_events)(struct gendisk *disk, unsigned int clearing);
	int (*media_changed)(struct gendisk *disk);
	void (*unlock_native_capacity)(struct gendisk *disk);
	int (*revalidate_disk)(struct gendisk *disk);
	int (*getgeo)(struct block_device *bdev, struct hd_geometry *geo);
	void (*swap_slot_free_notify)(struct block_device *bdev, unsigned long offset);
	struct module *owner;
	const struct pr_ops *pr_ops;
};

struct gendisk {
	int major;
	int first_minor;
	int minors;		/* 1: no partitions of its own numbers */
	char disk_name[DISK_NAME_LEN];
	char *(*devnode)(struct gendisk *gd, umode_t *mode);
	unsigned int events;
	unsigned int async_events;
	struct disk_part_tbl __rcu *part_tbl;
	struct hd_struct part0;
	const struct block_device_operations *fops;
	struct request_queue *queue;
	void *private_data;
	int flags;
	struct kobject *slave_dir;
	/* Completion timings feed the entropy pool (null: not counted). */
	struct timer_rand_state *random;
	atomic_t sync_io;
	struct disk_events *ev;
	struct kobject integrity_kobj;
	int node_id;
	struct badblocks *bb;
};

struct super_block;
struct backing_dev_info;
struct inode;

/* One disk or partition as the system opens it; lives with its inode in
 * the block-device file system. */
struct block_device {
	u32 bd_dev;		/* dev_t */
	int bd_openers;
	struct inode *bd_inode;		/* its mapping caches the device's blocks */
	struct super_block *bd_super;	/* the instance mounted on it */
	struct mutex bd_mutex;		/* opens, closes, size and holders */
	void *bd_claiming;
	void *bd_holder;
	int bd_holders;
	bool bd_write_holder;
	struct list_head bd_holder_disks;
	struct block_device *bd_contains;	/* the whole disk; itself for one */
	unsigned int bd_block_size;
	struct hd_struct *bd_part;
	unsigned int bd_part_count;
	int bd_invalidated;
	struct gendisk *bd_disk;
	struct request_queue *bd_queue;
	struct backing_dev_info *bd_bdi;
	struct list_head bd_list;
	unsigned long bd_private;
	/* A frozen device gets no new instance. */
	int bd_fsfreeze_count;
	struct mutex bd_fsfreeze_mutex;
};

KOVRA_BEGIN_DECLS
static inline struct hd_struct *dev_to_part(struct device *dev)
{
	return container_of(dev, struct hd_struct, __dev);
}

static inline struct device *part_to_dev(struct hd_struct *part)
{
	return &part->__dev;
}

static inline struct device *disk_to_dev(struct gendisk *disk)
{
	return &disk->part0.__dev;
}

static inline u32 part_devt(struct hd_struct *part)
{
	return part_to_dev(part)->devt;
}

static inline dev_t disk_devt(struct gendisk *disk)
{
	return disk_to_dev(disk)->devt;
}

/* A partition's device hangs below its disk's. */
static inline struct gendisk *part_to_disk(struct hd_struct *part)
{
	if (!part)
		return nullptr;
	if (part->partno)
		return container_of(part_to_dev(part)->parent, struct gendisk, part0.__dev);
	return container_of(part, struct gendisk, part0);
}

static inline struct gendisk *dev_to_disk(struct device *dev)
{
	return dev ? container_of(dev, struct gendisk, part0.__dev) : nullptr;
}

static inline u64 get_capacity(struct gendisk *disk)
{
	return disk->part0.nr_sects;
}

static inline void set_capacity(struct gendisk *disk, u64 size)
{
	disk->part0.nr_sects = size;
}

static inline u64 part_nr_sects_read(struct hd_struct *part)
{
	return part->nr_sects;
}

static inline int disk_max_parts(struct gendisk *disk)
{
	if (disk->flags & DISK_FL_EXT_DEVT)
		return DISK_MAX_PARTS;
	return disk->minors;
}

static inline bool disk_part_scan_enabled(struct gendisk *disk)
{
	return disk_max_parts(disk) > 1 && !(disk->flags & DISK_FL_NO_PART_SCAN);
}

static inline int get_disk_ro(struct gendisk *disk)
{
	return disk->part0.policy;
}

static inline struct request_queue *bdev_get_queue(struct block_device *bdev)
{
	return bdev->bd_disk->queue;
}

KOVRA_END_DECLS

/* Walks a disk's partitions (flags below), each referenced until the next
 * step. */
#define PART_ITER_REVERSE	(1 << 0)
#define PART_ITER_INCL_EMPTY	(1 << 1)
#define PART_ITER_INCL_PART0	(1 << 2)
#define PART_ITER_INCL_EMPTY_PART0 (1 << 3)
struct disk_part_iter {
	struct gendisk *disk;
	struct hd_struct *part;
	int idx;
	unsigned int flags;
};

struct seq_file;
struct kobj_probe;

KOVRA_BEGIN_DECLS
/* Every disk and partition. */
extern struct class_ block_class;
extern const struct device_type disk_type;
/* The type of partition devices: they get no "device" link. */
extern const struct device_type part_type;

/* The block majors of one /proc/devices bucket. */
void blkdev_show(struct seq_file *seqf, off_t offset);
[[nodiscard]] int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);

struct gendisk *alloc_disk_node(int minors, int node_id);
struct gendisk *alloc_disk(int minors);
void device_add_disk(struct device *parent, struct gendisk *disk);
static inline void add_disk(struct gendisk *disk)
{
	device_add_disk(nullptr, disk);
}
void del_gendisk(struct gendisk *disk);
struct kobject *get_disk(struct gendisk *disk);
void put_disk(struct gendisk *disk);
/* The disk owning devt, referenced with its driver module, and the
 * partition number within it; null when none. */
struct gendisk *get_gendisk(dev_t devt, int *partno);

[[nodiscard]] int blk_alloc_devt(struct hd_struct *part, dev_t *devt);
void blk_free_devt(dev_t devt);
/* The device number of the disk called name (partition partno of it); 0
 * when there is none. */
dev_t blk_lookup_devt(const char *name, int partno);
void blk_register_region(dev_t devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(dev_t, int *, void *),
			 int (*lock)(dev_t, void *), void *data);
void blk_unregister_region(dev_t devt, unsigned long range);

/* Partition partno of disk with a reference (put_device), or null. */
struct hd_struct *disk_get_part(struct gendisk *disk, int partno);
[[nodiscard]] int disk_expand_part_tbl(struct gendisk *disk, int partno);
void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags);
struct hd_struct *disk_part_iter_next(struct disk_part_iter *piter);
void disk_part_iter_exit(struct disk_part_iter *piter);
struct hd_struct *disk_map_sector_rcu(struct gendisk *disk, u64 sector);
/* Publishes new_ptbl (may be null) and frees the old table after a grace
 * period. */
void disk_replace_part_tbl(struct gendisk *disk, struct disk_part_tbl *new_ptbl);
struct hd_struct *add_partition(struct gendisk *disk, int partno, u64 start, u64 len, int flags,
				struct partition_meta_info *info);
void delete_partition(struct gendisk *disk, int partno);
/* Release of a partition's counter: frees it after a grace period. */
void __delete_partition(struct percpu_ref *ref);
/* After the grace period: no reader sees the partition any more. */
void delete_partition_rcu_cb(struct rcu_head *head);
/* The release and uevent of partition devices. */
void part_release(struct device *dev);
int part_uevent(struct device *dev, struct kobj_uevent_env *env);
[[nodiscard]] int init_part_stats(struct hd_struct *part);
void free_part_stats(struct hd_struct *part);

struct block_device *bdget_disk(struct gendisk *disk, int partno);
static inline void disk_put_part(struct hd_struct *part)
{
	if (likely(part))
		put_device(part_to_dev(part));
}
int bdev_read_only(struct block_device *bdev);
void set_disk_ro(struct gendisk *disk, int flag);
void set_device_ro(struct block_device *bdev, int flag);
int invalidate_partition(struct gendisk *disk, int partno);

#define BDEVNAME_SIZE 32
/* "unknown-block(major,minor)" into buf (BDEVNAME_SIZE bytes). */
const char *__bdevname(dev_t dev, char *buffer);
const char *bdevname(struct block_device *bdev, char *buffer);
char *disk_name(struct gendisk *hd, int partno, char *buf);
/* Media-change events of a disk. */
void disk_alloc_events(struct gendisk *disk);
void disk_add_events(struct gendisk *disk);
void disk_del_events(struct gendisk *disk);
void disk_release_events(struct gendisk *disk);
ssize_t __disk_events_show(unsigned int events, char *buf);
/* Holding off event polling around opens; clearing returns the events
 * that were pending. */
void disk_block_events(struct gendisk *disk);
void disk_unblock_events(struct gendisk *disk);
void disk_flush_events(struct gendisk *disk, unsigned int mask);
unsigned int disk_clear_events(struct gendisk *disk, unsigned int mask);
/* Reads the partition table of an opened whole disk again. */
int rescan_partitions(struct gendisk *disk, struct block_device *bdev);
/* Drops the partitions of a disk whose medium is gone. */
int invalidate_partitions(struct gendisk *disk, struct block_device *bdev);
/* Asks the driver, once per disk, to show its full capacity: true when
 * it was asked. */
bool disk_unlock_native_capacity(struct gendisk *disk);
/* The block ioctls of a device opened with mode. */
int blkdev_ioctl(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg);
/* The driver's own ioctl; -ENOTTY when it has none. */
int __blkdev_driver_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			  unsigned long arg);
/* Reads the partition table again; the second form expects bd_mutex held. */
int blkdev_reread_part(struct block_device *bdev);
int __blkdev_reread_part(struct block_device *bdev);
/* The driver's geometry of the device (start: the partition's first
 * sector): 0, or -ENOTTY when the driver keeps none, or its error. */
int blkdev_getgeo_kernel(struct block_device *bdev, struct hd_geometry *geo);
long compat_blkdev_ioctl(struct file *file, unsigned cmd, unsigned long arg);
char *block_devnode(struct device *dev, umode_t *mode, u32 *uid, u32 *gid);
/* Every disk and partition with its size, name and identifier. */
void printk_all_partitions(void);
/* The device-number field of the boot-time listing ("0801",
 * "103:00003"). */
#define BDEVT_SIZE 10
char *bdevt_str(dev_t devt, char *buf);

/* I/O accounting of drivers that complete bios themselves. */
void generic_start_io_acct(int rw, unsigned long sectors, struct hd_struct *part);
void generic_end_io_acct(int rw, struct hd_struct *part, unsigned long start_time);
void part_round_stats(int cpu, struct hd_struct *part);
KOVRA_END_DECLS

#endif
