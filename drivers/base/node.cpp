/*
 * NUMA node devices: every online node is node<N> on the "node" subsystem
 * (/sys/devices/system/node), with its CPUs, memory statistics and
 * distances, and links to the devices of its CPUs and memory blocks.  The subsystem's own
 * directory lists the nodes in each state.
 */
#include <kovra/compaction.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/meminfo.h>
#include <kovra/mm.h>
#include <kovra/memory.h>
#include <kovra/mmzone.h>
#include <kovra/node.h>
#include <kovra/nodemask.h>
#include <kovra/notifier.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/sysfs.h>
#include <kovra/vmstat.h>
#include <kovra/workqueue.h>
#include <asm/numa.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

static struct bus_type node_subsys = {
	.name = "node",
	.dev_name = "node",
};

struct node *node_devices[MAX_NUMNODES];

/* --- per-node files --- */

static ssize_t node_read_cpumap(struct device *dev, bool list, char *buf)
{
	return cpumap_print_to_pagebuf(list, buf, cpumask_of_node((int)dev->id));
}

static ssize_t node_read_cpumask(struct device *dev, struct device_attribute *attr, char *buf)
{
	return node_read_cpumap(dev, false, buf);
}

static ssize_t node_read_cpulist(struct device *dev, struct device_attribute *attr, char *buf)
{
	return node_read_cpumap(dev, true, buf);
}

static DEVICE_ATTR(cpumap, 0444, node_read_cpumask, nullptr);
static DEVICE_ATTR(cpulist, 0444, node_read_cpulist, nullptr);

#define K(x) ((x) << (PAGE_SHIFT - 10))

static ssize_t node_read_meminfo(struct device *dev, struct device_attribute *attr, char *buf)
{
	int nid = (int)dev->id;
	struct pglist_data *pgdat = NODE_DATA(nid);
	struct sysinfo i;
	int n;

	si_meminfo_node(&i, nid);
	n = sprintf(buf,
		    "Node %d MemTotal:       %8lu kB\n"
		    "Node %d MemFree:        %8lu kB\n"
		    "Node %d MemUsed:        %8lu kB\n"
		    "Node %d Active:         %8lu kB\n"
		    "Node %d Inactive:       %8lu kB\n"
		    "Node %d Active(anon):   %8lu kB\n"
		    "Node %d Inactive(anon): %8lu kB\n"
		    "Node %d Active(file):   %8lu kB\n"
		    "Node %d Inactive(file): %8lu kB\n"
		    "Node %d Unevictable:    %8lu kB\n"
		    "Node %d Mlocked:        %8lu kB\n",
		    nid, K(i.totalram),
		    nid, K(i.freeram),
		    nid, K(i.totalram - i.freeram),
		    nid, K(node_page_state(pgdat, NR_ACTIVE_ANON) + node_page_state(pgdat, NR_ACTIVE_FILE)),
		    nid, K(node_page_state(pgdat, NR_INACTIVE_ANON) +
			   node_page_state(pgdat, NR_INACTIVE_FILE)),
		    nid, K(node_page_state(pgdat, NR_ACTIVE_ANON)),
		    nid, K(node_page_state(pgdat, NR_INACTIVE_ANON)),
		    nid, K(node_page_state(pgdat, NR_ACTIVE_FILE)),
		    nid, K(node_page_state(pgdat, NR_INACTIVE_FILE)),
		    nid, K(node_page_state(pgdat, NR_UNEVICTABLE)),
		    nid, K(sum_zone_node_page_state(nid, NR_MLOCK)));

	n += sprintf(buf + n,
		     "Node %d Dirty:          %8lu kB\n"
		     "Node %d Writeback:      %8lu kB\n"
		     "Node %d FilePages:      %8lu kB\n"
		     "Node %d Mapped:         %8lu kB\n"
		     "Node %d AnonPages:      %8lu kB\n"
		     "Node %d Shmem:          %8lu kB\n"
		     "Node %d KernelStack:    %8lu kB\n"
		     "Node %d PageTables:     %8lu kB\n"
		     "Node %d NFS_Unstable:   %8lu kB\n"
		     "Node %d Bounce:         %8lu kB\n"
		     "Node %d WritebackTmp:   %8lu kB\n"
		     "Node %d Slab:           %8lu kB\n"
		     "Node %d SReclaimable:   %8lu kB\n"
		     "Node %d SUnreclaim:     %8lu kB\n"
		     "Node %d AnonHugePages:  %8lu kB\n"
		     "Node %d ShmemHugePages: %8lu kB\n"
		     "Node %d ShmemPmdMapped: %8lu kB\n",
		     nid, K(node_page_state(pgdat, NR_FILE_DIRTY)),
		     nid, K(node_page_state(pgdat, NR_WRITEBACK)),
		     nid, K(node_page_state(pgdat, NR_FILE_PAGES)),
		     nid, K(node_page_state(pgdat, NR_FILE_MAPPED)),
		     nid, K(node_page_state(pgdat, NR_ANON_MAPPED)),
		     nid, K(i.sharedram),
		     nid, sum_zone_node_page_state(nid, NR_KERNEL_STACK_KB),
		     nid, K(sum_zone_node_page_state(nid, NR_PAGETABLE)),
		     nid, K(node_page_state(pgdat, NR_UNSTABLE_NFS)),
		     nid, K(sum_zone_node_page_state(nid, NR_BOUNCE)),
		     nid, K(node_page_state(pgdat, NR_WRITEBACK_TEMP)),
		     nid, K(sum_zone_node_page_state(nid, NR_SLAB_RECLAIMABLE) +
			    sum_zone_node_page_state(nid, NR_SLAB_UNRECLAIMABLE)),
		     nid, K(sum_zone_node_page_state(nid, NR_SLAB_RECLAIMABLE)),
		     nid, K(sum_zone_node_page_state(nid, NR_SLAB_UNRECLAIMABLE)),
		     nid, node_page_state(pgdat, NR_ANON_THPS) * 2048,
		     nid, node_page_state(pgdat, NR_SHMEM_THPS) * 2048,
		     nid, node_page_state(pgdat, NR_SHMEM_PMDMAPPED) * 2048);
	n += hugetlb_report_node_meminfo(nid, buf + n);
	return n;
}

#undef K

static DEVICE_ATTR(meminfo, 0444, node_read_meminfo, nullptr);

static ssize_t node_read_numastat(struct device *dev, struct device_attribute *attr, char *buf)
{
	int nid = (int)dev->id;

	return sprintf(buf,
		       "numa_hit %lu\n"
		       "numa_miss %lu\n"
		       "numa_foreign %lu\n"
		       "interleave_hit %lu\n"
		       "local_node %lu\n"
		       "other_node %lu\n",
		       sum_zone_node_page_state(nid, NUMA_HIT),
		       sum_zone_node_page_state(nid, NUMA_MISS),
		       sum_zone_node_page_state(nid, NUMA_FOREIGN),
		       sum_zone_node_page_state(nid, NUMA_INTERLEAVE_HIT),
		       sum_zone_node_page_state(nid, NUMA_LOCAL),
		       sum_zone_node_page_state(nid, NUMA_OTHER));
}

static DEVICE_ATTR(numastat, 0444, node_read_numastat, nullptr);

static ssize_t node_read_vmstat(struct device *dev, struct device_attribute *attr, char *buf)
{
	int nid = (int)dev->id;
	struct pglist_data *pgdat = NODE_DATA(nid);
	int i, n = 0;

	for (i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		n += sprintf(buf + n, "%s %lu\n", vmstat_text[i],
			     sum_zone_node_page_state(nid, (enum zone_stat_item)i));
	for (i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		n += sprintf(buf + n, "%s %lu\n", vmstat_text[i + NR_VM_ZONE_STAT_ITEMS],
			     node_page_state(pgdat, (enum node_stat_item)i));
	return n;
}

static DEVICE_ATTR(vmstat, 0444, node_read_vmstat, nullptr);

static ssize_t node_read_distance(struct device *dev, struct device_attribute *attr, char *buf)
{
	int nid = (int)dev->id;
	int len = 0;
	int i;

	/* Every node but node 0 is set off by a space, even when node 0 is
	 * not online. */
	for_each_online_node(i)
		len += sprintf(buf + len, "%s%d", i ? " " : "", node_distance(nid, i));

	len += sprintf(buf + len, "\n");
	return len;
}

static DEVICE_ATTR(distance, 0444, node_read_distance, nullptr);

static struct attribute *node_dev_attrs[] = {
	&dev_attr_cpumap.attr,
	&dev_attr_cpulist.attr,
	&dev_attr_meminfo.attr,
	&dev_attr_numastat.attr,
	&dev_attr_distance.attr,
	&dev_attr_vmstat.attr,
	nullptr,
};

static const struct attribute_group node_dev_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = node_dev_attrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *node_dev_groups[] = {
	&node_dev_group,
	nullptr,
};

/* --- huge-page hooks --- */

static node_registration_func_t __hugetlb_register_node;
static node_registration_func_t __hugetlb_unregister_node;

static inline bool hugetlb_register_node(struct node *node)
{
	if (__hugetlb_register_node && node_state((int)node->dev.id, N_MEMORY)) {
		__hugetlb_register_node(node);
		return true;
	}
	return false;
}

static inline void hugetlb_unregister_node(struct node *node)
{
	if (__hugetlb_unregister_node)
		__hugetlb_unregister_node(node);
}

void register_hugetlbfs_with_node(node_registration_func_t doregister,
				  node_registration_func_t unregister)
{
	__hugetlb_register_node = doregister;
	__hugetlb_unregister_node = unregister;
}

/* A node that gained its first or lost its last memory gets or loses its
 * huge-page files. */
static void node_hugetlb_work(struct work_struct *work)
{
	struct node *node = container_of(work, struct node, node_work);

	if (!hugetlb_register_node(node))
		hugetlb_unregister_node(node);
}

static int node_memory_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	struct memory_notify *mnb = (struct memory_notify *)arg;
	int nid = mnb->status_change_nid;

	switch (action) {
	case MEM_ONLINE:
	case MEM_OFFLINE:
		if (nid != NUMA_NO_NODE && node_devices[nid])
			schedule_work(&node_devices[nid]->node_work);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

/* --- registration --- */

static void node_device_release(struct device *dev)
{
	struct node *node = to_node(dev);

	flush_work(&node->node_work);
	kfree(node);
}

static int register_node(struct node *node, int num)
{
	int error;

	node->dev.id = (u32)num;
	node->dev.bus = &node_subsys;
	node->dev.release = node_device_release;
	node->dev.groups = node_dev_groups;
	error = device_register(&node->dev);
	if (error) {
		put_device(&node->dev);
		return error;
	}
	hugetlb_register_node(node);
	compaction_register_node(node);
	return 0;
}

int register_cpu_under_node(unsigned int cpu, unsigned int nid)
{
	struct device *obj;
	int ret;

	if (!node_online((int)nid))
		return 0;
	obj = get_cpu_device(cpu);
	if (!obj || !node_devices[nid])
		return 0;

	ret = sysfs_create_link(&node_devices[nid]->dev.kobj, &obj->kobj, kobject_name(&obj->kobj));
	if (ret)
		return ret;
	return sysfs_create_link(&obj->kobj, &node_devices[nid]->dev.kobj,
				 kobject_name(&node_devices[nid]->dev.kobj));
}

int unregister_cpu_under_node(unsigned int cpu, unsigned int nid)
{
	struct device *obj;

	if (!node_online((int)nid))
		return 0;
	obj = get_cpu_device(cpu);
	if (!obj || !node_devices[nid])
		return 0;

	sysfs_remove_link(&node_devices[nid]->dev.kobj, kobject_name(&obj->kobj));
	sysfs_remove_link(&obj->kobj, kobject_name(&node_devices[nid]->dev.kobj));
	return 0;
}

/* --- memory block links --- */

static int get_nid_for_pfn(unsigned long pfn)
{
	if (!pfn_valid(pfn))
		return -1;
	return page_to_nid(pfn_to_page(pfn));
}

int register_mem_sect_under_node(struct memory_block *mem_blk, int nid)
{
	int ret;
	unsigned long pfn, sect_start_pfn, sect_end_pfn;

	if (!mem_blk)
		return -EFAULT;
	if (!node_online(nid) || !node_devices[nid])
		return 0;

	sect_start_pfn = section_nr_to_pfn(mem_blk->start_section_nr);
	sect_end_pfn = section_nr_to_pfn(mem_blk->end_section_nr) + PAGES_PER_SECTION - 1;
	for (pfn = sect_start_pfn; pfn <= sect_end_pfn; pfn++) {
		/* An absent section is stepped over whole. */
		if (!pfn_present(pfn)) {
			pfn = round_down(pfn + PAGES_PER_SECTION, PAGES_PER_SECTION) - 1;
			continue;
		}
		if (get_nid_for_pfn(pfn) != nid)
			continue;

		ret = sysfs_create_link_nowarn(&node_devices[nid]->dev.kobj, &mem_blk->dev.kobj,
					       kobject_name(&mem_blk->dev.kobj));
		if (ret)
			return ret;
		return sysfs_create_link_nowarn(&mem_blk->dev.kobj, &node_devices[nid]->dev.kobj,
						kobject_name(&node_devices[nid]->dev.kobj));
	}
	return 0;
}

int unregister_mem_sect_under_nodes(struct memory_block *mem_blk, unsigned long phys_index)
{
	nodemask_t unlinked_nodes;
	unsigned long pfn, sect_start_pfn, sect_end_pfn;

	if (!mem_blk)
		return -EFAULT;

	nodes_clear(unlinked_nodes);
	sect_start_pfn = section_nr_to_pfn(phys_index);
	sect_end_pfn = sect_start_pfn + PAGES_PER_SECTION - 1;
	for (pfn = sect_start_pfn; pfn <= sect_end_pfn; pfn++) {
		int nid = get_nid_for_pfn(pfn);

		if (nid < 0 || !node_online(nid) || !node_devices[nid])
			continue;
		if (node_test_and_set(nid, unlinked_nodes))
			continue;
		sysfs_remove_link(&node_devices[nid]->dev.kobj, kobject_name(&mem_blk->dev.kobj));
		sysfs_remove_link(&mem_blk->dev.kobj, kobject_name(&node_devices[nid]->dev.kobj));
	}
	return 0;
}

/* Links the blocks holding the node's memory; the first error is kept
 * while the rest are still linked. */
static int link_mem_sections(int nid)
{
	unsigned long start_pfn = NODE_DATA(nid)->node_start_pfn;
	unsigned long end_pfn = start_pfn + NODE_DATA(nid)->node_spanned_pages;
	unsigned long pfn;
	struct memory_block *mem_blk = nullptr;
	int err = 0;

	for (pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		unsigned long section_nr = pfn_to_section_nr(pfn);
		struct mem_section *mem_sect;
		int ret;

		if (!present_section_nr(section_nr))
			continue;
		mem_sect = __nr_to_section(section_nr);
		/* The block found last may hold this section too. */
		if (mem_blk && section_nr <= mem_blk->end_section_nr)
			continue;
		mem_blk = find_memory_block_hinted(mem_sect, mem_blk);
		ret = register_mem_sect_under_node(mem_blk, nid);
		if (!err)
			err = ret;
	}
	if (mem_blk)
		put_device(&mem_blk->dev);
	return err;
}

int register_one_node(int nid)
{
	struct node *node;
	int cpu;

	if (!node_online(nid))
		return 0;

	node = (struct node *)kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	/* The work item must be ready before the device can be released. */
	INIT_WORK(&node->node_work, node_hugetlb_work);
	node_devices[nid] = node;

	/* A failed registration still gets its links tried; they find no
	 * node, since the failed device already released it. */
	if (register_node(node, nid)) {
		pr_warn("node: cannot register node%d\n", nid);
		node_devices[nid] = nullptr;
	}

	for_each_present_cpu(cpu) {
		if (cpu_to_node(cpu) == nid)
			register_cpu_under_node((unsigned int)cpu, (unsigned int)nid);
	}
	return link_mem_sections(nid);
}

void unregister_one_node(int nid)
{
	struct node *node = node_devices[nid];

	if (!node)
		return;
	hugetlb_unregister_node(node);
	node_devices[nid] = nullptr;
	device_unregister(&node->dev);
}

/* --- the subsystem's own files --- */

struct node_attr {
	struct device_attribute attr;
	enum node_states state;
};

static ssize_t show_node_state(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct node_attr *na = container_of(attr, struct node_attr, attr);

	return bitmap_print_to_pagebuf(true, buf, node_states[na->state].bits,
				       MAX_NUMNODES);
}

static struct node_attr node_state_attrs[] = {
	{ { { "possible", 0444 }, show_node_state, nullptr }, N_POSSIBLE },
	{ { { "online", 0444 }, show_node_state, nullptr }, N_ONLINE },
	{ { { "has_normal_memory", 0444 }, show_node_state, nullptr }, N_NORMAL_MEMORY },
	{ { { "has_cpu", 0444 }, show_node_state, nullptr }, N_CPU },
};

static struct attribute *node_state_attr_ptrs[] = {
	&node_state_attrs[0].attr.attr,
	&node_state_attrs[1].attr.attr,
	&node_state_attrs[2].attr.attr,
	&node_state_attrs[3].attr.attr,
	nullptr,
};

static const struct attribute_group node_root_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = node_state_attr_ptrs,
	.bin_attrs = nullptr,
};

static const struct attribute_group *node_root_attr_groups[] = {
	&node_root_attr_group,
	nullptr,
};

static struct notifier_block node_memory_nb = {
	.notifier_call = node_memory_callback,
	.next = nullptr,
	.priority = 0,
};

static int __init register_node_type(void)
{
	int ret = subsys_system_register(&node_subsys, node_root_attr_groups);

	if (!ret)
		register_memory_notifier(&node_memory_nb);
	return ret;
}
postcore_initcall(register_node_type);

KOVRA_END_DECLS
