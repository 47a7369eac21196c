/* Root device names: numbers, disk names with the partition fall-backs,
 * and partition UUIDs with offsets. */
#include <gtest/gtest.h>
#include "root_dev_env.h"
#include <kovra/root_dev.h>

using namespace kovra;

namespace {

class RootDev : public ::testing::Test {
protected:
	void SetUp() override
	{
		root_dev_host = {};
		host_log.clear();
		root_wait = 0;
	}
	void TearDown() override { EXPECT_EQ(root_dev_host.refs, 0); }
};

TEST_F(RootDev, Numbers)
{
	struct {
		const char *name;
		u32 devt;
	} cases[] = {
		{ "8:1", MKDEV(8, 1) },
		{ "801", MKDEV(8, 1) },
		{ "8:1:7", MKDEV(8, 1) },
		{ "4095:1048575", MKDEV(4095, 1048575) },
		{ "4096:0", 0 },		/* the major does not fit in 12 bits */
		{ "0:1048576", 0 },		/* nor the minor in 20 */
		{ "8:1x", 0 },
		{ "8:1:7:9", 0 },
		{ "fe00", MKDEV(0xfe, 0) },
		{ "12345678", MKDEV(0x456, 0x12378) },
		{ "80g", 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(name_to_dev_t(c.name), c.devt) << c.name;
	EXPECT_TRUE(root_dev_host.lookups.empty());
}

TEST_F(RootDev, DiskNamesTryTheWholeNameThenThePartition)
{
	root_dev_host.disks = {
		{ "sda", 1, MKDEV(8, 1) },
		{ "mmcblk0", 1, MKDEV(179, 1) },
		{ "md!d0", 0, MKDEV(9, 0) },
	};
	struct {
		const char *name;
		u32 devt;
		std::vector<std::string> lookups;
	} cases[] = {
		{ "/dev/sda1", MKDEV(8, 1), { "sda1,0", "sda,1" } },
		{ "/dev/mmcblk0p1", MKDEV(179, 1), { "mmcblk0p1,0", "mmcblk0p,1", "mmcblk0,1" } },
		{ "/dev/sda0", 0, { "sda0,0" } },
		{ "/dev/sdb", 0, { "sdb,0" } },
		{ "/dev/12", 0, { "12,0" } },
		{ "/dev/sdb2", 0, { "sdb2,0", "sdb,2" } },
		{ "/dev/md/d0", MKDEV(9, 0), { "md!d0,0" } },
		{ "/dev/nfs", Root_NFS, {} },
		{ "/dev/ram", Root_RAM0, {} },
		{ "/dev/abcdefghijklmnopqrstuvwxyz0123456", 0, {} },
	};
	for (auto &c : cases) {
		root_dev_host.lookups.clear();
		EXPECT_EQ(name_to_dev_t(c.name), c.devt) << c.name;
		EXPECT_EQ(root_dev_host.lookups, c.lookups) << c.name;
	}
}

struct disk_fixture {
	struct gendisk disk = {};
	struct partition_meta_info info[3] = {};
	struct hd_struct part[3] = {};

	disk_fixture()
	{
		const char *uuids[3] = { "0A1B2C3D-01", "0a1b2c3d-02", "0a1b2c3d-03" };
		disk.part0.__dev.devt = MKDEV(8, 0);
		for (int i = 0; i < 3; i++) {
			snprintf(info[i].uuid, sizeof(info[i].uuid), "%s", uuids[i]);
			part[i].partno = i + 1;
			part[i].info = &info[i];
			part[i].__dev.parent = &disk.part0.__dev;
			part[i].__dev.devt = MKDEV(8, i + 1);
			root_dev_host.parts.push_back(&part[i]);
		}
	}
};

TEST_F(RootDev, PartitionUuids)
{
	disk_fixture f;
	struct {
		const char *name;
		u32 devt;
	} cases[] = {
		{ "PARTUUID=0a1b2c3d-01", MKDEV(8, 1) },	/* case does not matter */
		{ "PARTUUID=0A1B2C3D-02", MKDEV(8, 2) },
		{ "PARTUUID=0a1b2c3d-0", MKDEV(8, 1) },		/* a prefix is enough */
		{ "PARTUUID=0a1b2c3d-01/PARTNROFF=2", MKDEV(8, 3) },
		{ "PARTUUID=0a1b2c3d-03/PARTNROFF=-1", MKDEV(8, 2) },
		{ "PARTUUID=0a1b2c3d-03/PARTNROFF=1", 0 },	/* no partition 4 */
		{ "PARTUUID=ffff", 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(name_to_dev_t(c.name), c.devt) << c.name;
	EXPECT_EQ(host_log.find("invalid"), std::string::npos) << host_log;
}

TEST_F(RootDev, InvalidPartitionUuidDisablesRootwait)
{
	disk_fixture f;
	const char *invalid[] = {
		"PARTUUID=0a1b2c3d-01/PARTNROFF=1x",
		"PARTUUID=0a1b2c3d-01/PARTNR=1",
		"PARTUUID=",
		"PARTUUID=/PARTNROFF=1",
	};
	for (const char *name : invalid) {
		root_wait = 1;
		host_log.clear();
		EXPECT_EQ(name_to_dev_t(name), 0u) << name;
		EXPECT_EQ(root_wait, 0) << name;
		EXPECT_NE(host_log.find("VFS: PARTUUID= is invalid.\nExpected "
					"PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]\n"),
			  std::string::npos)
			<< host_log;
		EXPECT_NE(host_log.find("Disabling rootwait; root= is invalid.\n"), std::string::npos);
	}
}

} // namespace
