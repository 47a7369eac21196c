/* Host stand-ins for the root-device name tests: a table of disks found
 * by name and partition (every lookup recorded), and a block class of
 * partition devices with counted references. */
#include "root_dev_env.h"
#include <kovra/device.h>
#include <kovra/genhd.h>

root_dev_host_env root_dev_host;

namespace kovra {

struct class_ block_class = { .name = "block" };

dev_t blk_lookup_devt(const char *name, int partno)
{
	root_dev_host.lookups.push_back(std::string(name) + "," + std::to_string(partno));
	for (auto &d : root_dev_host.disks)
		if (d.name == name && d.partno == partno)
			return d.devt;
	return 0;
}

struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data))
{
	for (struct hd_struct *part : root_dev_host.parts) {
		if (match(&part->__dev, data)) {
			root_dev_host.refs++;
			return &part->__dev;
		}
	}
	return nullptr;
}

struct hd_struct *disk_get_part(struct gendisk *disk, int partno)
{
	for (struct hd_struct *part : root_dev_host.parts) {
		if (part_to_disk(part) == disk && part->partno == partno) {
			root_dev_host.refs++;
			return part;
		}
	}
	return nullptr;
}

void put_device(struct device *dev)
{
	root_dev_host.refs--;
}

} // namespace kovra
