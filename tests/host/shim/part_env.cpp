/* Host stand-ins for the partition-table readers: the sector reader over
 * a PartDisk's image (handles counted, so that a reader that keeps one is
 * caught), and the page and virtual-memory allocations of a scan. */
#include "part_env.h"
#include <kovra/gfp.h>
#include <kovra/vmalloc.h>
#include <stdlib.h>
#include <string.h>

static std::map<struct block_device *, PartDisk *> part_disks;

PartDisk::PartDisk(const char *name, uint64_t nr_sects, unsigned int lbs, int minors)
{
	strncpy(disk.disk_name, name, sizeof(disk.disk_name) - 1);
	disk.minors = minors;
	disk.part0.nr_sects = nr_sects;
	disk.queue = &queue;
	queue.limits.logical_block_size = (unsigned short)lbs;
	bdev.bd_disk = &disk;
	bdev.bd_queue = &queue;
	bdev.bd_part = &disk.part0;
	bdev.bd_contains = &bdev;
	part_disks[&bdev] = this;
}

PartDisk::~PartDisk()
{
	part_disks.erase(&bdev);
}

uint8_t *PartDisk::sector(uint64_t n)
{
	return sectors.try_emplace(n).first->second.data();
}

PartScan::PartScan(PartDisk &d, int limit)
{
	const char *name = d.disk.disk_name;

	state.bdev = &d.bdev;
	state.limit = limit ? limit : kovra::disk_max_parts(&d.disk);
	slots.resize((size_t)state.limit);
	state.parts = slots.data();
	state.pp_buf = buf;
	snprintf(state.name, sizeof(state.name), "%s", name);
	if (*name && name[strlen(name) - 1] >= '0' && name[strlen(name) - 1] <= '9')
		snprintf(state.name, sizeof(state.name), "p");
}

std::string PartScan::found() const
{
	std::string s;

	for (size_t n = 1; n < slots.size(); n++) {
		if (!slots[n].size)
			continue;
		if (!s.empty())
			s += " ";
		s += std::to_string(n) + ":" + std::to_string(slots[n].from) + "+" +
		     std::to_string(slots[n].size);
	}
	return s;
}

namespace kovra {

unsigned char *read_dev_sector(struct block_device *bdev, u64 n, Sector *p)
{
	PartDisk *d = part_disks.at(bdev);

	d->reads.push_back(n);
	if (d->bad.count(n) || n >= get_capacity(&d->disk)) {
		p->v = nullptr;
		return nullptr;
	}
	unsigned char *data = d->sector(n);
	p->v = reinterpret_cast<struct page *>(d);
	d->held++;
	return data;
}

void put_dev_sector(Sector p)
{
	reinterpret_cast<PartDisk *>(p.v)->held--;
}

void *vzalloc(unsigned long size)
{
	return ::calloc(1, size ? size : 1);
}

void vfree(const void *addr)
{
	::free(const_cast<void *>(addr));
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	return (unsigned long)::calloc(1, (size_t)4096 << order);
}

void free_pages(unsigned long addr, unsigned int order)
{
	::free((void *)addr);
}

} // namespace kovra
