/*
 * Checks of memory initialisation (the page-flag layout and the zone
 * lists, printed when "mminit_loglevel" asks for them), the batch of the
 * committed-memory counter, and /sys/kernel/mm.
 */
#include <kovra/kernel.h>
#include <kovra/cmdline.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kobject.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/watermark.h>

KOVRA_BEGIN_DECLS

int mminit_loglevel;

#define mminit_dprintk(level, prefix, fmt, ...)                                     \
	do {                                                                        \
		if ((level) < mminit_loglevel)                                      \
			printk(KERN_DEBUG "mminit::" prefix " " fmt, ##__VA_ARGS__); \
	} while (0)

/* What the flags word holds besides the flags: no section number (the
 * virtual memory map finds descriptors), then last CPU/PID, zone, node. */
#define SECTIONS_WIDTH_ 0
#define SECTIONS_PGSHIFT_ 0
#define ZONES_SHIFT_ 3
#define LAST_CPUPID_SHIFT_ LAST_CPUPID_WIDTH
#define ZONEID_PGSHIFT_ ZONES_PGSHIFT
#define ZONEID_SHIFT_ (NODES_SHIFT + ZONES_SHIFT_)
static_assert(NODES_WIDTH == NODES_SHIFT && ZONES_WIDTH == ZONES_SHIFT_);

void mminit_verify_pageflags_layout(void)
{
	int shift = BITS_PER_LONG;
	int width = shift - SECTIONS_WIDTH_ - NODES_WIDTH - ZONES_WIDTH - LAST_CPUPID_WIDTH;

	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths",
		       "Section %d Node %d Zone %d Lastcpupid %d Flags %d\n", SECTIONS_WIDTH_,
		       NODES_WIDTH, ZONES_WIDTH, LAST_CPUPID_WIDTH, (int)__NR_PAGEFLAGS);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts",
		       "Section %d Node %d Zone %d Lastcpupid %d\n", (int)SECTIONS_SHIFT,
		       NODES_SHIFT, ZONES_SHIFT_, LAST_CPUPID_SHIFT_);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_pgshifts",
		       "Section %lu Node %lu Zone %lu Lastcpupid %lu\n",
		       (unsigned long)SECTIONS_PGSHIFT_, (unsigned long)NODES_PGSHIFT,
		       (unsigned long)ZONES_PGSHIFT, (unsigned long)LAST_CPUPID_PGSHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_nodezoneid", "Node/Zone ID: %lu -> %lu\n",
		       (unsigned long)(ZONEID_PGSHIFT_ + ZONEID_SHIFT_),
		       (unsigned long)ZONEID_PGSHIFT_);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage",
		       "location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n", shift,
		       width, width, (int)__NR_PAGEFLAGS, (int)__NR_PAGEFLAGS, 0);
}

/* Every node's two lists, for every populated zone type: the entries an
 * allocation with that highest zone would walk. */
void mminit_verify_zonelist(void)
{
	int nid;

	if (mminit_loglevel < MMINIT_VERIFY)
		return;

	for_each_online_node(nid) {
		struct pglist_data *pgdat = NODE_DATA(nid);

		for (int i = 0; i < (int)MAX_ZONELISTS * (int)MAX_NR_ZONES; i++) {
			int zoneid = i % MAX_NR_ZONES;
			int listid = i / MAX_NR_ZONES;
			struct zonelist *zonelist = &pgdat->node_zonelists[listid];
			struct zone *zone = &pgdat->node_zones[zoneid];

			if (!zone->present_pages)
				continue;

			printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ",
			       listid > 0 ? "thisnode" : "general", nid, zone->name);
			for (struct zoneref *z = zonelist->_zonerefs; z->zone; z++)
				if (z->zone_idx <= zoneid)
					pr_cont("%d:%s ", z->zone->node, z->zone->name);
			pr_cont("\n");
		}
	}
}

static int __init set_mminit_loglevel(char *str)
{
	get_option(&str, &mminit_loglevel);
	return 0;
}
early_param("mminit_loglevel", set_mminit_loglevel);

/* ---- committed-memory batch ---- */

s32 vm_committed_as_batch = 32;

/* About 0.4% of memory per CPU, at least 32 pages or two per CPU. */
void mm_compute_batch(void)
{
	s32 nr = (s32)num_present_cpus();
	s32 batch;
	u64 memsized_batch;

	if (nr < 1)
		nr = 1;
	batch = max_t(s32, nr * 2, 32);
	memsized_batch = min_t(u64, (totalram_pages / (unsigned long)nr) / 256, 0x7fffffff);
	vm_committed_as_batch = max_t(s32, (s32)memsized_batch, batch);
}

int mm_compute_batch_notifier(struct notifier_block *self, unsigned long action, void *arg)
{
	switch (action) {
	case MEM_ONLINE:
	case MEM_OFFLINE:
		mm_compute_batch();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block compute_batch_nb = { mm_compute_batch_notifier, nullptr, 10 };

static int __init mm_compute_batch_init(void)
{
	mm_compute_batch();
	register_memory_notifier(&compute_batch_nb);
	return 0;
}
device_initcall(mm_compute_batch_init);

/* ---- /sys/kernel/mm ---- */

struct kobject *mm_kobj;
EXPORT_SYMBOL_GPL(mm_kobj);

static int __init mm_sysfs_init(void)
{
	mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	if (!mm_kobj)
		return -ENOMEM;
	return 0;
}
postcore_initcall(mm_sysfs_init);

KOVRA_END_DECLS
