/* The ioctl commands of block devices and their records.  C libraries
 * define some of the same names with the same values; theirs are kept
 * when present. */
#ifndef _UAPI_KOVRA_BLKDEV_IOCTL_H
#define _UAPI_KOVRA_BLKDEV_IOCTL_H

#include <stdint.h>

#ifndef BLKROSET
#define BLKROSET	0x125d
#define BLKROGET	0x125e
#define BLKRRPART	0x125f
#define BLKGETSIZE	0x1260
#define BLKFLSBUF	0x1261
#define BLKRASET	0x1262
#define BLKRAGET	0x1263
#define BLKSSZGET	0x1268
#endif
#ifndef BLKFRASET
#define BLKFRASET	0x1264
#define BLKFRAGET	0x1265
#endif
#ifndef BLKSECTSET
#define BLKSECTSET	0x1266
#define BLKSECTGET	0x1267
#endif
#ifndef BLKPG
#define BLKPG		0x1269
#endif
#ifndef BLKBSZGET
#define BLKBSZGET	0x80081270
#define BLKBSZSET	0x40081271
#define BLKGETSIZE64	0x80081272
#endif
#define BLKTRACESETUP	0xc0481273
#define BLKTRACESTART	0x1274
#define BLKTRACESTOP	0x1275
#define BLKTRACETEARDOWN 0x1276
#define BLKDISCARD	0x1277
#define BLKIOMIN	0x1278
#define BLKIOOPT	0x1279
#define BLKALIGNOFF	0x127a
#define BLKPBSZGET	0x127b
#define BLKDISCARDZEROES 0x127c
#define BLKSECDISCARD	0x127d
#define BLKROTATIONAL	0x127e
#define BLKZEROOUT	0x127f
#define HDIO_GETGEO	0x0301

/* The persistent-reservation commands. */
#define IOC_PR_REGISTER		0x401870c8
#define IOC_PR_RESERVE		0x401070c9
#define IOC_PR_RELEASE		0x401070ca
#define IOC_PR_PREEMPT		0x401870cb
#define IOC_PR_PREEMPT_ABORT	0x401870cc
#define IOC_PR_CLEAR		0x401070cd
/* Their only flag: ignore the existing key. */
#define PR_FL_IGNORE_KEY	1

/* The 32-bit forms of the commands whose argument holds a long. */
#define BLKBSZGET_32	0x80041270
#define BLKBSZSET_32	0x40041271
#define BLKGETSIZE64_32	0x80041272
#define BLKTRACESETUP_32 0xc0401273

/* BLKPG operations. */
#define BLKPG_ADD_PARTITION	1
#define BLKPG_DEL_PARTITION	2
#define BLKPG_RESIZE_PARTITION	3

#define BLKPG_DEVNAMELTH	64
#define BLKPG_VOLNAMELTH	64

struct blkpg_ioctl_arg {
	int op;
	int flags;
	int datalen;
	void *data;
};

/* Start and length in bytes. */
struct blkpg_partition {
	int64_t start;
	int64_t length;
	int pno;
	char devname[BLKPG_DEVNAMELTH];
	char volname[BLKPG_VOLNAMELTH];
};

struct hd_geometry {
	unsigned char heads;
	unsigned char sectors;
	unsigned short cylinders;
	unsigned long start;
};

struct pr_registration {
	uint64_t old_key;
	uint64_t new_key;
	uint32_t flags;
	uint32_t __pad;
};

struct pr_reservation {
	uint64_t key;
	uint32_t type;
	uint32_t flags;
};

struct pr_preempt {
	uint64_t old_key;
	uint64_t new_key;
	uint32_t type;
	uint32_t flags;
};

struct pr_clear {
	uint64_t key;
	uint32_t flags;
	uint32_t __pad;
};

#if defined(__cplusplus) && defined(__x86_64__)
static_assert(sizeof(struct blkpg_ioctl_arg) == 24, "blkpg_ioctl_arg is 24 bytes");
static_assert(__builtin_offsetof(struct blkpg_ioctl_arg, data) == 16, "data at 16");
static_assert(sizeof(struct blkpg_partition) == 152, "blkpg_partition is 152 bytes");
static_assert(__builtin_offsetof(struct blkpg_partition, devname) == 20, "devname at 20");
static_assert(sizeof(struct hd_geometry) == 16, "hd_geometry is 16 bytes");
static_assert(__builtin_offsetof(struct hd_geometry, start) == 8, "start at 8");
static_assert(sizeof(struct pr_registration) == 24, "pr_registration is 24 bytes");
static_assert(sizeof(struct pr_reservation) == 16, "pr_reservation is 16 bytes");
static_assert(sizeof(struct pr_preempt) == 24, "pr_preempt is 24 bytes");
static_assert(sizeof(struct pr_clear) == 16, "pr_clear is 16 bytes");
#endif

#endif
