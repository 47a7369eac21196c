/*
 * Memory block devices: physical memory shown under /sys/devices/system/memory
 * as one device per block of whole 128 MiB sections, with files for the
 * block's state and zones and for taking single pages out of service, and
 * the notifier chains that hear memory come and go.
 */
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kstrtox.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/node.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

#define MEMORY_CLASS_NAME	"memory"

static DEFINE_MUTEX(mem_sysfs_mutex);

static int sections_per_block;

static int memory_subsys_online(struct device *dev);
static int memory_subsys_offline(struct device *dev);

static struct bus_type memory_subsys = {
	.name = MEMORY_CLASS_NAME,
	.dev_name = MEMORY_CLASS_NAME,
	.online = memory_subsys_online,
	.offline = memory_subsys_offline,
};

static unsigned long base_memory_block_id(unsigned long section_nr)
{
	return section_nr / (unsigned long)sections_per_block;
}

/* ------------------------------------------------------------ notifiers */

static BLOCKING_NOTIFIER_HEAD(memory_chain);

int register_memory_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&memory_chain, nb);
}
EXPORT_SYMBOL(register_memory_notifier);

void unregister_memory_notifier(struct notifier_block *nb)
{
	blocking_notifier_chain_unregister(&memory_chain, nb);
}
EXPORT_SYMBOL(unregister_memory_notifier);

int memory_notify(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&memory_chain, val, v);
}

static ATOMIC_NOTIFIER_HEAD(memory_isolate_chain);

int register_memory_isolate_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&memory_isolate_chain, nb);
}
EXPORT_SYMBOL(register_memory_isolate_notifier);

void unregister_memory_isolate_notifier(struct notifier_block *nb)
{
	atomic_notifier_chain_unregister(&memory_isolate_chain, nb);
}
EXPORT_SYMBOL(unregister_memory_isolate_notifier);

int memory_isolate_notify(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&memory_isolate_chain, val, v);
}

/* ------------------------------------------------------------ block files */

static struct memory_block *to_memory_block(struct device *dev)
{
	return container_of(dev, struct memory_block, dev);
}

static ssize_t phys_index_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct memory_block *mem = to_memory_block(dev);

	return sprintf(buf, "%08lx\n", base_memory_block_id(mem->start_section_nr));
}

/* Whether every present section of the block could likely be removed. */
static ssize_t removable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct memory_block *mem = to_memory_block(dev);
	int ret = 1;

	for (int i = 0; i < sections_per_block; i++) {
		unsigned long nr = mem->start_section_nr + (unsigned long)i;

		if (!present_section_nr(nr))
			continue;
		ret &= is_mem_section_removable(section_nr_to_pfn(nr), PAGES_PER_SECTION);
	}
	return sprintf(buf, "%d\n", ret);
}

static ssize_t state_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct memory_block *mem = to_memory_block(dev);

	switch (mem->state) {
	case MEM_ONLINE:
		return sprintf(buf, "online\n");
	case MEM_OFFLINE:
		return sprintf(buf, "offline\n");
	case MEM_GOING_OFFLINE:
		return sprintf(buf, "going-offline\n");
	default:
		WARN_ON(1);
		return sprintf(buf, "ERROR-UNKNOWN-%ld\n", (long)mem->state);
	}
}

/* Every page of an offline section is still reserved: anything else means
 * it went online behind the block's back. */
static bool pages_correctly_reserved(unsigned long start_pfn)
{
	unsigned long section_nr = pfn_to_section_nr(start_pfn);
	unsigned long pfn = start_pfn;

	for (int i = 0; i < sections_per_block; i++, section_nr++) {
		if (WARN_ON_ONCE(!pfn_valid(pfn)))
			return false;
		for (unsigned long j = 0; j < PAGES_PER_SECTION; j++, pfn++) {
			if (!PageReserved(pfn_to_page(pfn))) {
				pr_warn("section number %ld page number %d not reserved, was it already online?\n",
					(long)section_nr, (int)j);
				return false;
			}
		}
	}
	return true;
}

static int memory_block_action(unsigned long phys_index, unsigned long action, int online_type)
{
	unsigned long start_pfn = section_nr_to_pfn(phys_index);
	unsigned long nr_pages = PAGES_PER_SECTION * (unsigned long)sections_per_block;

	switch (action) {
	case MEM_ONLINE:
		if (!pages_correctly_reserved(start_pfn))
			return -EBUSY;
		return online_pages(start_pfn, nr_pages, online_type);
	case MEM_OFFLINE:
		return offline_pages(start_pfn, nr_pages);
	default:
		WARN(1, "%s(%ld, %ld) unknown action: %ld\n", "memory_block_action",
		     (long)phys_index, (long)action, (long)action);
		return -EINVAL;
	}
}

int memory_block_change_state(struct memory_block *mem, unsigned long to_state,
			      unsigned long from_state_req)
{
	int ret;

	if (mem->state != from_state_req)
		return -EINVAL;
	if (to_state == MEM_OFFLINE)
		mem->state = MEM_GOING_OFFLINE;
	ret = memory_block_action(mem->start_section_nr, to_state, mem->online_type);
	mem->state = ret ? from_state_req : to_state;
	return ret;
}

/* Called by the device core with the device lock held. */
static int memory_subsys_online(struct device *dev)
{
	struct memory_block *mem = to_memory_block(dev);
	int ret;

	if (mem->state == MEM_ONLINE)
		return 0;
	/* Onlined through the generic file, without a type: keep the zone. */
	if (mem->online_type < 0)
		mem->online_type = MMOP_ONLINE_KEEP;
	ret = memory_block_change_state(mem, MEM_ONLINE, MEM_OFFLINE);
	mem->online_type = MMOP_OFFLINE;
	return ret;
}

static int memory_subsys_offline(struct device *dev)
{
	struct memory_block *mem = to_memory_block(dev);

	if (mem->state == MEM_OFFLINE)
		return 0;
	/* A block with absent sections cannot be offlined. */
	if (mem->section_count != sections_per_block)
		return -EINVAL;
	return memory_block_change_state(mem, MEM_OFFLINE, MEM_ONLINE);
}

static ssize_t state_store(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t count)
{
	struct memory_block *mem = to_memory_block(dev);
	int ret, online_type;

	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;

	if (sysfs_streq(buf, "online_kernel")) {
		online_type = MMOP_ONLINE_KERNEL;
	} else if (sysfs_streq(buf, "online_movable")) {
		online_type = MMOP_ONLINE_MOVABLE;
	} else if (sysfs_streq(buf, "online")) {
		online_type = MMOP_ONLINE_KEEP;
	} else if (sysfs_streq(buf, "offline")) {
		online_type = MMOP_OFFLINE;
	} else {
		ret = -EINVAL;
		goto err;
	}

	mem_hotplug_begin();
	if (online_type == MMOP_OFFLINE) {
		ret = device_offline(&mem->dev);
	} else {
		mem->online_type = online_type;
		ret = device_online(&mem->dev);
	}
	mem_hotplug_done();
err:
	unlock_device_hotplug();
	if (ret < 0)
		return ret;
	if (ret)
		return -EINVAL;
	return (ssize_t)count;
}

static ssize_t phys_device_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct memory_block *mem = to_memory_block(dev);

	return sprintf(buf, "%d\n", mem->phys_device);
}

/* The zone the block's pages are in, then those it could move to. */
static ssize_t valid_zones_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct memory_block *mem = to_memory_block(dev);
	unsigned long start_pfn = section_nr_to_pfn(mem->start_section_nr);
	unsigned long nr_pages = PAGES_PER_SECTION * (unsigned long)sections_per_block;
	unsigned long valid_start_pfn, valid_end_pfn;
	struct zone *zone;
	int zone_shift = 0;
	int len;

	if (!test_pages_in_a_zone(start_pfn, start_pfn + nr_pages, &valid_start_pfn,
				  &valid_end_pfn))
		return sprintf(buf, "none\n");
	start_pfn = valid_start_pfn;
	nr_pages = valid_end_pfn - start_pfn;
	zone = page_zone(pfn_to_page(start_pfn));
	len = sprintf(buf, "%s", zone->name);
	if (zone_can_shift(start_pfn, nr_pages, ZONE_NORMAL, &zone_shift))
		len += sprintf(buf + len, " %s", (zone + zone_shift)->name);
	if (zone_can_shift(start_pfn, nr_pages, ZONE_MOVABLE, &zone_shift))
		len += sprintf(buf + len, " %s", (zone + zone_shift)->name);
	len += sprintf(buf + len, "\n");
	return len;
}

static DEVICE_ATTR(phys_index, 0444, phys_index_show, nullptr);
static DEVICE_ATTR(state, 0644, state_show, state_store);
static DEVICE_ATTR(phys_device, 0444, phys_device_show, nullptr);
static DEVICE_ATTR(removable, 0444, removable_show, nullptr);
static DEVICE_ATTR(valid_zones, 0444, valid_zones_show, nullptr);

static struct attribute *memory_memblk_attrs[] = {
	&dev_attr_phys_index.attr,
	&dev_attr_state.attr,
	&dev_attr_phys_device.attr,
	&dev_attr_removable.attr,
	&dev_attr_valid_zones.attr,
	nullptr,
};

static const struct attribute_group memory_memblk_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = memory_memblk_attrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *memory_memblk_attr_groups[] = {
	&memory_memblk_attr_group,
	nullptr,
};

/* ------------------------------------------------------------ root files */

static unsigned long get_memory_block_size(void)
{
	unsigned long block_sz = memory_block_size_bytes();

	if (WARN_ON_ONCE(block_sz & (block_sz - 1)) || WARN_ON_ONCE(block_sz < MIN_MEMORY_BLOCK_SIZE))
		block_sz = MIN_MEMORY_BLOCK_SIZE;
	return block_sz;
}

static ssize_t block_size_bytes_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%lx\n", get_memory_block_size());
}

static ssize_t auto_online_blocks_show(struct device *dev, struct device_attribute *attr,
				       char *buf)
{
	return sprintf(buf, "%s\n", memhp_auto_online ? "online" : "offline");
}

static ssize_t auto_online_blocks_store(struct device *dev, struct device_attribute *attr,
					const char *buf, size_t count)
{
	if (sysfs_streq(buf, "online"))
		memhp_auto_online = true;
	else if (sysfs_streq(buf, "offline"))
		memhp_auto_online = false;
	else
		return -EINVAL;
	return (ssize_t)count;
}

/* A physical address to a page frame; also checks the caller. */
static int offline_page_pfn(const char *buf, u64 *pfn)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (kstrtoull(buf, 0, pfn) < 0)
		return -EINVAL;
	*pfn >>= PAGE_SHIFT;
	return 0;
}

static ssize_t soft_offline_page_store(struct device *dev, struct device_attribute *attr,
				       const char *buf, size_t count)
{
	u64 pfn;
	int ret = offline_page_pfn(buf, &pfn);

	if (ret)
		return ret;
	if (!pfn_valid((unsigned long)pfn))
		return -ENXIO;
	ret = soft_offline_page(pfn_to_page((unsigned long)pfn), 0);
	return ret == 0 ? (ssize_t)count : ret;
}

static ssize_t hard_offline_page_store(struct device *dev, struct device_attribute *attr,
				       const char *buf, size_t count)
{
	u64 pfn;
	int ret = offline_page_pfn(buf, &pfn);

	if (ret)
		return ret;
	ret = memory_failure((unsigned long)pfn, 0, 0);
	return ret ? ret : (ssize_t)count;
}

static DEVICE_ATTR(block_size_bytes, 0444, block_size_bytes_show, nullptr);
static DEVICE_ATTR(auto_online_blocks, 0644, auto_online_blocks_show, auto_online_blocks_store);
static DEVICE_ATTR(soft_offline_page, 0200, nullptr, soft_offline_page_store);
static DEVICE_ATTR(hard_offline_page, 0200, nullptr, hard_offline_page_store);

static struct attribute *memory_root_attrs[] = {
	&dev_attr_soft_offline_page.attr,
	&dev_attr_hard_offline_page.attr,
	&dev_attr_block_size_bytes.attr,
	&dev_attr_auto_online_blocks.attr,
	nullptr,
};

static const struct attribute_group memory_root_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = memory_root_attrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *memory_root_attr_groups[] = {
	&memory_root_attr_group,
	nullptr,
};

/* ------------------------------------------------------------ blocks */

struct memory_block *find_memory_block_hinted(struct mem_section *section,
					      struct memory_block *hint)
{
	unsigned long block_id = base_memory_block_id(__section_nr(section));
	struct device *hintdev = hint ? &hint->dev : nullptr;
	struct device *dev;

	dev = subsys_find_device_by_id(&memory_subsys, (unsigned int)block_id, hintdev);
	if (hint)
		put_device(&hint->dev);
	if (!dev)
		return nullptr;
	return to_memory_block(dev);
}

struct memory_block *find_memory_block(struct mem_section *section)
{
	return find_memory_block_hinted(section, nullptr);
}

static void memory_block_release(struct device *dev)
{
	kfree(to_memory_block(dev));
}

int arch_get_memory_phys_device(unsigned long start_pfn)
{
	return 0;
}

static int init_memory_block(struct memory_block **memory, struct mem_section *section,
			     unsigned long state)
{
	struct memory_block *mem;
	unsigned long start_pfn;
	unsigned long scn_nr;
	int ret;

	mem = (struct memory_block *)kzalloc(sizeof(*mem), GFP_KERNEL);
	if (!mem)
		return -ENOMEM;

	scn_nr = __section_nr(section);
	mem->start_section_nr = base_memory_block_id(scn_nr) * (unsigned long)sections_per_block;
	mem->end_section_nr = mem->start_section_nr + (unsigned long)sections_per_block - 1;
	mem->state = state;
	mem->online_type = MMOP_OFFLINE;
	start_pfn = section_nr_to_pfn(mem->start_section_nr);
	mem->phys_device = arch_get_memory_phys_device(start_pfn);

	mem->dev.bus = &memory_subsys;
	mem->dev.id = (u32)base_memory_block_id(mem->start_section_nr);
	mem->dev.release = memory_block_release;
	mem->dev.groups = memory_memblk_attr_groups;
	mem->dev.offline = state == MEM_OFFLINE;

	ret = device_register(&mem->dev);
	if (ret)
		put_device(&mem->dev);
	else
		*memory = mem;
	return ret;
}

static int add_memory_block(unsigned long base_section_nr)
{
	struct memory_block *mem = nullptr;
	int section_count = 0;
	unsigned long nr;
	int ret;

	for (nr = base_section_nr;
	     nr < base_section_nr + (unsigned long)sections_per_block && nr < NR_MEM_SECTIONS; nr++)
		if (present_section_nr(nr))
			section_count++;
	if (!section_count)
		return 0;
	/* The block is named after its first present section. */
	nr = next_present_section_nr(base_section_nr);
	ret = init_memory_block(&mem, __nr_to_section(nr), MEM_ONLINE);
	if (ret)
		return ret;
	mem->section_count = section_count;
	return 0;
}

static bool is_zone_device_section(struct mem_section *ms)
{
	unsigned long pfn = section_nr_to_pfn(__section_nr(ms));

	return pfn_valid(pfn) && page_zonenum(pfn_to_page(pfn)) == ZONE_DEVICE;
}

int register_new_memory(int nid, struct mem_section *section)
{
	struct memory_block *mem;
	int ret = 0;

	/* Device memory has pages but is no memory block. */
	if (is_zone_device_section(section))
		return 0;

	mutex_lock(&mem_sysfs_mutex);
	mem = find_memory_block(section);
	if (mem) {
		mem->section_count++;
		put_device(&mem->dev);
	} else {
		ret = init_memory_block(&mem, section, MEM_OFFLINE);
		if (ret)
			goto out;
		mem->section_count++;
	}
	if (mem->section_count == sections_per_block)
		ret = register_mem_sect_under_node(mem, nid);
out:
	mutex_unlock(&mem_sysfs_mutex);
	return ret;
}

static void unregister_memory(struct memory_block *memory)
{
	BUG_ON(memory->dev.bus != &memory_subsys);
	/* Drop the look-up's reference; registration's goes with the device. */
	put_device(&memory->dev);
	device_unregister(&memory->dev);
}

int unregister_memory_section(struct mem_section *section)
{
	struct memory_block *mem;

	if (!present_section(section))
		return -EINVAL;
	if (is_zone_device_section(section))
		return 0;

	mutex_lock(&mem_sysfs_mutex);
	mem = find_memory_block(section);
	if (mem) {
		unregister_mem_sect_under_nodes(mem, __section_nr(section));
		mem->section_count--;
		if (mem->section_count == 0)
			unregister_memory(mem);
		else
			put_device(&mem->dev);
	}
	mutex_unlock(&mem_sysfs_mutex);
	return 0;
}

bool is_memblock_offlined(struct memory_block *mem)
{
	return mem->state == MEM_OFFLINE;
}

void __init memory_dev_init(void)
{
	int ret;
	int err;
	unsigned long block_sz;

	ret = subsys_system_register(&memory_subsys, memory_root_attr_groups);
	if (ret)
		goto out;

	block_sz = get_memory_block_size();
	sections_per_block = (int)(block_sz / MIN_MEMORY_BLOCK_SIZE);

	/* Every present section at start-up is online; the first failure is
	 * kept while the rest are still tried. */
	mutex_lock(&mem_sysfs_mutex);
	for (unsigned long i = next_present_section_nr(0); i < NR_MEM_SECTIONS;) {
		unsigned long base = i - i % (unsigned long)sections_per_block;

		err = add_memory_block(base);
		if (!ret)
			ret = err;
		/* Blocks without a present section are stepped over at once. */
		i = next_present_section_nr(base + (unsigned long)sections_per_block);
	}
	mutex_unlock(&mem_sysfs_mutex);
out:
	if (ret)
		pr_err("%s() failed: %d\n", "memory_dev_init", ret);
}

KOVRA_END_DECLS
