/* Disks, their partitions and the block devices that open them.  Only what
 * the library reads is laid out here so far. */
#ifndef KOVRA_GENHD_H
#define KOVRA_GENHD_H

#include <kovra/types.h>

#define DISK_NAME_LEN 32

struct hd_struct {
	int partno;	/* 0: the whole disk */
};

struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	struct hd_struct *bd_part;
	struct gendisk *bd_disk;
};

#endif
