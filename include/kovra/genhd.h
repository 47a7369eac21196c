/* Disks, their partitions and the block devices that open them.  Only what
 * the library and the file-system core read is laid out here so far. */
#ifndef KOVRA_GENHD_H
#define KOVRA_GENHD_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>
#include <kovra/mutex.h>

#define DISK_NAME_LEN 32

struct hd_struct {
	int partno;	/* 0: the whole disk */
};

struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct super_block;
struct backing_dev_info;

struct block_device {
	struct hd_struct *bd_part;
	struct gendisk *bd_disk;
	u32 bd_dev;		/* dev_t */
	struct super_block *bd_super;	/* the instance mounted on it */
	unsigned int bd_block_size;
	struct backing_dev_info *bd_bdi;
	/* A frozen device gets no new instance. */
	struct mutex bd_fsfreeze_mutex;
	int bd_fsfreeze_count;
};

#endif
