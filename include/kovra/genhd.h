/* Disks, their partitions and the block devices that open them.  Only what
 * the library and the file-system core read is laid out here so far. */
#ifndef KOVRA_GENHD_H
#define KOVRA_GENHD_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>
#include <kovra/mutex.h>
#include <kovra/device.h>
#include <kovra/kernel.h>

#define DISK_NAME_LEN 32
#define PARTITION_META_INFO_UUIDLTH 37

/* What a partition table tells of one partition beyond its extent. */
struct partition_meta_info {
	char uuid[PARTITION_META_INFO_UUIDLTH];
	u8 volname[64];
};

struct hd_struct {
	struct device __dev;
	struct partition_meta_info *info;	/* null when the table has none */
	int partno;	/* 0: the whole disk */
};

struct timer_rand_state;

struct gendisk {
	struct hd_struct part0;
	char disk_name[DISK_NAME_LEN];
	/* Completion timings feed the entropy pool (null: not counted). */
	struct timer_rand_state *random;
};

static inline struct hd_struct *dev_to_part(struct device *dev)
{
	return container_of(dev, struct hd_struct, __dev);
}

static inline struct device *part_to_dev(struct hd_struct *part)
{
	return &part->__dev;
}

static inline u32 part_devt(struct hd_struct *part)
{
	return part_to_dev(part)->devt;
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

struct super_block;
struct backing_dev_info;
struct inode;

struct block_device {
	struct hd_struct *bd_part;
	struct gendisk *bd_disk;
	u32 bd_dev;		/* dev_t */
	struct super_block *bd_super;	/* the instance mounted on it */
	struct inode *bd_inode;		/* its inode, whose mapping caches its blocks */
	unsigned int bd_block_size;
	struct backing_dev_info *bd_bdi;
	/* A frozen device gets no new instance. */
	struct mutex bd_fsfreeze_mutex;
	int bd_fsfreeze_count;
};

struct seq_file;

KOVRA_BEGIN_DECLS
/* The block majors of one /proc/devices bucket. */
void blkdev_show(struct seq_file *seqf, off_t offset);
/* Every disk and partition. */
extern struct class_ block_class;
/* The type of partition devices: they get no "device" link. */
extern const struct device_type part_type;
/* The device number of the disk called name (partition partno of it); 0
 * when there is none. */
dev_t blk_lookup_devt(const char *name, int partno);
/* Partition partno of disk with a reference (put_device), or null. */
struct hd_struct *disk_get_part(struct gendisk *disk, int partno);
#define BDEVNAME_SIZE 32
/* "unknown-block(major,minor)" into buf (BDEVNAME_SIZE bytes). */
const char *__bdevname(dev_t dev, char *buffer);
/* Every disk and partition with its size, name and identifier. */
void printk_all_partitions(void);
KOVRA_END_DECLS

#endif
