/* Self-tests of a disk's partition table on testblk disks: lookups by
 * sector with their cache, the walk, the rescan that reads the MS-DOS
 * table written to the disk (logical and extended numbers, busy disks),
 * partitions past the end with and without the native-capacity unlock,
 * and the partition uevent variables. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/block_dev.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/kobject.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

static struct testblk *kt_part_disk(u64 capacity, int minors, u64 native = 0, bool ext = false)
{
	struct testblk_config cfg = {
		.capacity = capacity,
		.logical_block_size = 512,
		.minors = minors,
		.fail_sector = -1,
		.native_capacity = native,
		.ext_devt = ext,
	};

	return testblk_create(&cfg);
}

struct kt_entry {
	u8 type;
	u32 start;
	u32 size;
};

/* An MS-DOS boot record (MBR or EBR) of up to four entries at sector. */
static int kt_boot_record(struct testblk *tb, u64 sector, const struct kt_entry *e, int n,
			  u32 signature)
{
	u8 *sec = (u8 *)kzalloc(512, GFP_KERNEL);
	int err;

	if (!sec)
		return -ENOMEM;
	for (int i = 0; i < n; i++) {
		u8 *p = sec + 446 + 16 * i;

		p[4] = e[i].type;
		memcpy(p + 8, &e[i].start, 4);
		memcpy(p + 12, &e[i].size, 4);
	}
	memcpy(sec + 440, &signature, 4);
	sec[510] = 0x55;
	sec[511] = 0xAA;
	err = testblk_write_sectors(tb, sector, sec, 512);
	kfree(sec);
	return err;
}

static u64 kt_size(struct gendisk *disk, int partno)
{
	struct hd_struct *part = disk_get_part(disk, partno);
	u64 size = part ? part->nr_sects : 0;

	disk_put_part(part);
	return size;
}

static u64 kt_start(struct gendisk *disk, int partno)
{
	struct hd_struct *part = disk_get_part(disk, partno);
	u64 start = part ? part->start_sect : ~0ULL;

	disk_put_part(part);
	return start;
}

} // namespace

KT_TASK_TEST(blk_part_map_sector_and_its_cache)
{
	struct testblk *tb = kt_part_disk(16384, 16);
	/* testblk numbers disks by index times minors: the same minors. */
	struct testblk *one = kt_part_disk(1024, 16);
	struct hd_struct *p1, *p2;
	struct disk_part_tbl *ptbl;
	struct gendisk *disk;

	if (IS_ERR(tb) || IS_ERR(one)) {
		if (!IS_ERR(tb))
			testblk_destroy(tb);
		if (!IS_ERR(one))
			testblk_destroy(one);
		KT_SKIP("no testblk disks");
		return;
	}
	disk = tb->disk;
	p1 = add_partition(disk, 1, 2048, 2048, 0, nullptr);
	p2 = add_partition(disk, 2, 4096, 4096, 0, nullptr);
	KT_EXPECT(!IS_ERR(p1) && !IS_ERR(p2));

	rcu_read_lock();
	ptbl = rcu_dereference(disk->part_tbl);
	KT_EXPECT(disk_map_sector_rcu(disk, 4096) == p2);
	KT_EXPECT(ptbl->last_lookup == p2);
	/* Outside every partition: the whole disk, the cache kept. */
	KT_EXPECT(disk_map_sector_rcu(disk, 100) == &disk->part0);
	KT_EXPECT(ptbl->last_lookup == p2);
	KT_EXPECT(disk_map_sector_rcu(disk, 4095) == p1);
	KT_EXPECT(disk_map_sector_rcu(disk, 8192) == &disk->part0);
	/* A disk without partitions has a table of one slot: everything is
	 * the whole disk. */
	KT_EXPECT_EQ(rcu_dereference(one->disk->part_tbl)->len, 1);
	KT_EXPECT(disk_map_sector_rcu(one->disk, 0) == &one->disk->part0);
	rcu_read_unlock();

	/* Growth stops at the disk's numbers, and at int overflow. */
	KT_EXPECT_EQ(disk_expand_part_tbl(disk, 16), -EINVAL);
	KT_EXPECT_EQ(disk_expand_part_tbl(disk, 0x7fffffff), -EINVAL);
	KT_EXPECT_EQ(disk_expand_part_tbl(disk, 15), 0);
	KT_EXPECT_EQ(disk->part_tbl->len, 16);
	KT_EXPECT(disk_get_part(disk, 16) == nullptr);
	KT_EXPECT(disk_get_part(disk, -1) == nullptr);

	/* A deleted partition is found no more, cached or not. */
	rcu_read_lock();
	KT_EXPECT(disk_map_sector_rcu(disk, 5000) == p2);
	rcu_read_unlock();
	delete_partition(disk, 2);
	rcu_read_lock();
	KT_EXPECT(rcu_dereference(disk->part_tbl)->last_lookup == nullptr);
	KT_EXPECT(disk_map_sector_rcu(disk, 5000) == &disk->part0);
	rcu_read_unlock();
	testblk_destroy(one);
	testblk_destroy(tb);
}

KT_TASK_TEST(blk_part_walks)
{
	static const struct {
		unsigned int flags;
		const char *order;
	} cases[] = {
		{ 0, "15" },
		{ PART_ITER_INCL_EMPTY, "135" },
		{ PART_ITER_REVERSE | PART_ITER_INCL_EMPTY, "531" },
		{ PART_ITER_INCL_PART0, "015" },
		{ PART_ITER_REVERSE | PART_ITER_INCL_PART0, "510" },
	};
	struct testblk *tb = kt_part_disk(16384, 16);

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk");
		return;
	}
	KT_EXPECT(!IS_ERR(add_partition(tb->disk, 1, 100, 10, 0, nullptr)));
	KT_EXPECT(!IS_ERR(add_partition(tb->disk, 3, 200, 0, 0, nullptr)));
	KT_EXPECT(!IS_ERR(add_partition(tb->disk, 5, 300, 10, 0, nullptr)));
	for (const auto &c : cases) {
		struct disk_part_iter piter;
		struct hd_struct *part;
		char seen[8] = {};
		int n = 0;

		disk_part_iter_init(&piter, tb->disk, c.flags);
		while ((part = disk_part_iter_next(&piter)) && n < 7)
			seen[n++] = (char)('0' + part->partno);
		disk_part_iter_exit(&piter);
		KT_EXPECT_STREQ(seen, c.order);
	}
	testblk_destroy(tb);
}

KT_TASK_TEST(blk_part_rescan_reads_the_table)
{
	struct testblk *tb = kt_part_disk(16384, 16);
	const struct kt_entry mbr[] = { { 0x83, 2048, 2048 }, { 0x05, 4096, 8192 } };
	const struct kt_entry ebr[] = { { 0x83, 64, 1024 } };
	struct block_device *p1;
	struct hd_struct *part;
	struct kobj_uevent_env *env;
	struct gendisk *disk;

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk");
		return;
	}
	disk = tb->disk;
	KT_EXPECT_EQ(kt_boot_record(tb, 0, mbr, 2, 0x12345678), 0);
	KT_EXPECT_EQ(kt_boot_record(tb, 4096, ebr, 1, 0), 0);
	KT_EXPECT_EQ(testblk_rescan(tb), 0);
	KT_EXPECT_EQ(kt_start(disk, 1), 2048);
	KT_EXPECT_EQ(kt_size(disk, 1), 2048);
	KT_EXPECT_EQ(kt_start(disk, 2), 4096);
	KT_EXPECT_EQ(kt_size(disk, 2), 2);
	KT_EXPECT_EQ(kt_start(disk, 5), 4160);
	KT_EXPECT_EQ(kt_size(disk, 5), 1024);

	/* PARTN always; PARTNAME only with a volume name. */
	part = disk_get_part(disk, 5);
	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (part && env) {
		KT_EXPECT(part->info && !strcmp(part->info->uuid, "12345678-05"));
		KT_EXPECT_EQ(part_uevent(part_to_dev(part), env), 0);
		KT_EXPECT_EQ(env->envp_idx, 1);
		KT_EXPECT_STREQ(env->envp[0], "PARTN=5");
	}
	disk_put_part(part);

	/* An open partition keeps the table as it is. */
	p1 = bdget_disk(disk, 1);
	KT_EXPECT(p1 && blkdev_get(p1, FMODE_READ, nullptr) == 0);
	KT_EXPECT_EQ(kt_boot_record(tb, 0, mbr, 1, 0), 0);
	KT_EXPECT_EQ(testblk_rescan(tb), -EBUSY);
	KT_EXPECT_EQ(kt_size(disk, 5), 1024);
	if (p1)
		blkdev_put(p1, FMODE_READ);
	/* Closed, the table read again has only partition 1. */
	KT_EXPECT_EQ(testblk_rescan(tb), 0);
	KT_EXPECT_EQ(kt_size(disk, 1), 2048);
	KT_EXPECT(disk_get_part(disk, 2) == nullptr);
	KT_EXPECT(disk_get_part(disk, 5) == nullptr);

	if (env) {
		struct partition_meta_info info = {};

		strcpy((char *)info.volname, "root");
		part = add_partition(disk, 9, 9000, 10, 0, &info);
		KT_EXPECT(!IS_ERR(part));
		if (!IS_ERR(part)) {
			memset(env, 0, sizeof(*env));
			part_uevent(part_to_dev(part), env);
			KT_EXPECT_EQ(env->envp_idx, 2);
			KT_EXPECT_STREQ(env->envp[0], "PARTN=9");
			KT_EXPECT_STREQ(env->envp[1], "PARTNAME=root");
		}
	}
	kfree(env);
	testblk_destroy(tb);
}

KT_TASK_TEST(blk_part_beyond_the_end)
{
	static const struct {
		u64 native;		/* 0: the driver cannot unlock */
		u64 capacity;		/* after the rescan */
		u64 p1_size;
		unsigned long unlocks;
	} cases[] = {
		/* Truncated to the end of the disk. */
		{ 0, 10000, 100, 0 },
		/* Unlocked, and the rescan finds it whole. */
		{ 20000, 20000, 1000, 1 },
		/* Unlocked once; still beyond, so truncated. */
		{ 10500, 10500, 600, 1 },
	};

	for (const auto &c : cases) {
		const struct kt_entry mbr[] = { { 0x83, 9900, 1000 }, { 0x83, 30000, 10 },
						{ 0x83, 100, 100 } };
		struct testblk *tb = kt_part_disk(10000, 16, c.native);

		if (IS_ERR(tb)) {
			KT_SKIP("no testblk disk");
			return;
		}
		KT_EXPECT_EQ(kt_boot_record(tb, 0, mbr, 3, 0), 0);
		KT_EXPECT_EQ(testblk_rescan(tb), 0);
		KT_EXPECT_EQ(get_capacity(tb->disk), c.capacity);
		KT_EXPECT_EQ(tb->nr_native_unlocks, c.unlocks);
		KT_EXPECT_EQ(!!(tb->disk->flags & DISK_FL_NATIVE_CAPACITY), c.unlocks);
		KT_EXPECT_EQ(kt_start(tb->disk, 1), 9900);
		KT_EXPECT_EQ(kt_size(tb->disk, 1), c.p1_size);
		/* A start past the end is dropped; the others stay. */
		KT_EXPECT(disk_get_part(tb->disk, 2) == nullptr);
		KT_EXPECT_EQ(kt_size(tb->disk, 3), 100);
		/* A second rescan never asks the driver again. */
		KT_EXPECT_EQ(testblk_rescan(tb), 0);
		KT_EXPECT_EQ(tb->nr_native_unlocks, c.unlocks);
		testblk_destroy(tb);
	}
}

KT_TASK_TEST(blk_part_extended_numbers)
{
	struct testblk *tb = kt_part_disk(65536, 16, 0, true);
	const struct kt_entry mbr[] = { { 0x05, 2048, 32768 } };
	struct hd_struct *part;

	if (IS_ERR(tb)) {
		KT_SKIP("no testblk disk");
		return;
	}
	KT_EXPECT_EQ(kt_boot_record(tb, 0, mbr, 1, 0), 0);
	/* Sixteen logical partitions 5 to 20, one EBR each. */
	for (u32 k = 0; k < 16; k++) {
		const struct kt_entry ebr[] = { { 0x83, 1, 100 }, { 0x05, (k + 1) * 1024, 1024 } };

		KT_EXPECT_EQ(kt_boot_record(tb, 2048 + k * 1024, ebr, k < 15 ? 2 : 1, 0), 0);
	}
	KT_EXPECT_EQ(testblk_rescan(tb), 0);
	part = disk_get_part(tb->disk, 15);
	KT_EXPECT(part && MAJOR(part_devt(part)) == (unsigned int)tb->disk->major);
	disk_put_part(part);
	part = disk_get_part(tb->disk, 20);
	KT_EXPECT(part && MAJOR(part_devt(part)) == BLOCK_EXT_MAJOR);
	if (part)
		KT_EXPECT_EQ(part->start_sect, 2048 + 15 * 1024 + 1);
	disk_put_part(part);
	KT_EXPECT(disk_get_part(tb->disk, 21) == nullptr);
	testblk_destroy(tb);
}
