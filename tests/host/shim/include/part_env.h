/* A disk for the partition-table readers on the host: a sparse image of
 * 512-byte sectors (unwritten ones read as zeros) behind a whole-disk
 * block device, with the reads it served, the sector handles still held
 * and sectors whose read fails.  PartScan is the record one reader run
 * fills, set up as check_partition sets it up. */
#ifndef KOVRA_TESTS_HOST_PART_ENV_H
#define KOVRA_TESTS_HOST_PART_ENV_H

#include <kovra/partitions.h>
#include <kovra/blkdev.h>
#include <array>
#include <map>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

struct PartDisk {
	struct gendisk disk{};
	struct block_device bdev{};
	struct request_queue queue{};
	std::map<uint64_t, std::array<uint8_t, 512>> sectors;
	std::vector<uint64_t> reads;	/* every sector read_dev_sector served or refused */
	std::set<uint64_t> bad;		/* reads of these fail */
	int held = 0;			/* handles not yet given back */

	/* nr_sects of 512 bytes, the logical block size, the disk's minors
	 * (its partition limit without extended numbers). */
	PartDisk(const char *name, uint64_t nr_sects, unsigned int lbs = 512, int minors = 16);
	~PartDisk();
	PartDisk(const PartDisk &) = delete;
	PartDisk &operator=(const PartDisk &) = delete;

	/* Sector n, created zeroed, for writing. */
	uint8_t *sector(uint64_t n);
};

using PartSlot = std::remove_pointer_t<decltype(parsed_partitions::parts)>;

struct PartScan {
	struct parsed_partitions state{};
	std::vector<PartSlot> slots;
	char buf[PARTITION_REPORT_SIZE] = {};

	/* limit 0: the disk's own limit. */
	explicit PartScan(PartDisk &d, int limit = 0);
	std::string report() const { return buf; }
	/* "from+size" of each filled slot n >= 1, as "n:from+size". */
	std::string found() const;
};

#endif
