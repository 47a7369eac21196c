/* Swap areas and their slot maps: the table of areas by swap type, the
 * per-area allocation state and the priority lists that choose an area. */
#ifndef KOVRA_SWAPFILE_H
#define KOVRA_SWAPFILE_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/plist.h>
#include <kovra/atomic.h>
#include <kovra/spinlock_types.h>
#include <kovra/swapops.h>

struct block_device;
struct file;

/* flags of an area */
#define SWP_USED		0x1
#define SWP_WRITEOK		0x2
#define SWP_DISCARDABLE		0x4
#define SWP_SOLIDSTATE		0x10
#define SWP_CONTINUED		0x20
#define SWP_BLKDEV		0x40
#define SWP_FILE		0x80
#define SWP_AREA_DISCARD	0x100
#define SWP_PAGE_DISCARD	0x200
#define SWP_STABLE_WRITES	0x400
/* Counted: one per running slot scan, which swapoff waits out. */
#define SWP_SCANNING		0x800

/* The flags of swapon. */
#define SWAPON_PRIO_MASK		0x7fff
#define SWAPON_PRIO_GIVEN		0x8000
#define SWAPON_DISCARD			0x10000
#define SWAPON_DISCARD_AREA_ONLY	0x20000
#define SWAPON_DISCARD_PAGES_ONLY	0x40000
#define SWAPON_FLAGS_VALID		0x7ffff

/* Slots per cluster of a non-rotational area. */
#define SLOTS_PER_CLUSTER	256
#define SCAN_LATENCY_SLOTS	256

#define CLUSTER_FREE		1
#define CLUSTER_NULL		2

/* A cluster: its used-slot count, or its successor while on a list. */
struct swap_cluster_info {
	unsigned int data : 24;
	unsigned int flags : 8;
};
static_assert(sizeof(struct swap_cluster_info) == 4);

struct swap_cluster_list {
	struct swap_cluster_info head;
	struct swap_cluster_info tail;
};

/* A CPU's current cluster in one area. */
struct percpu_cluster {
	struct swap_cluster_info index;
	unsigned int next;
};

/* One contiguous run of slots on the device. */
struct swap_extent {
	struct list_head list;
	unsigned long start_page;
	unsigned long nr_pages;
	u64 start_block;		/* in pages */
};

struct swap_info_struct {
	unsigned long flags;
	short prio;
	struct plist_node list;
	struct plist_node avail_list;
	signed char type;
	unsigned int max;
	unsigned char *swap_map;
	struct swap_cluster_info *cluster_info;
	struct swap_cluster_list free_clusters;
	unsigned int lowest_bit;
	unsigned int highest_bit;
	unsigned int pages;
	unsigned int inuse_pages;
	unsigned int cluster_next;
	unsigned int cluster_nr;
	struct percpu_cluster *percpu_cluster;
	struct swap_extent *curr_swap_extent;
	struct swap_extent first_swap_extent;
	struct block_device *bdev;
	struct file *swap_file;
	unsigned int old_block_size;
	unsigned long *frontswap_map;
	atomic_t frontswap_pages;
	spinlock_t lock;
	struct swap_cluster_list discard_clusters;
};

KOVRA_BEGIN_DECLS
/* The area of each swap type; entries are never freed. */
extern struct swap_info_struct *swap_info[MAX_SWAPFILES];
/* Types ever created: swap_info below it is valid. */
extern unsigned int nr_swapfiles;
/* Guards swap_info, nr_swapfiles, the areas' USED and WRITEOK flags and
 * the active list. */
extern spinlock_t swap_lock;
/* Every enabled area, highest priority first (swap_lock). */
extern struct plist_head swap_active_head;
/* Validates an entry: its area with the area's lock held, or null (with
 * a message for an entry that names no used slot). */
struct swap_info_struct *swap_info_get(swp_entry_t entry);
/* Frees the count-continuation pages of an area being switched off. */
void free_swap_count_continuations(struct swap_info_struct *si);
/* Puts an enabled area on, or takes it off, the list that allocation
 * chooses from (swap_lock or the area's lock held). */
void swap_avail_add(struct swap_info_struct *si);
void swap_avail_del(struct swap_info_struct *si);
/* Puts every unused cluster of a new non-rotational area on its free
 * list, starting with the cluster of cluster_next. */
void swap_init_free_clusters(struct swap_info_struct *si, struct swap_cluster_info *ci,
			     unsigned long nr_clusters);
/* Appends a run of slots at device page start_block to the area's
 * extents: the number of new extents (0 or 1) or -ENOMEM. */
int add_swap_extent(struct swap_info_struct *sis, unsigned long start_page,
		    unsigned long nr_pages, u64 start_block);
/* Maps a regular file page by page into extents: their number or an
 * error; *span receives the device pages the area spreads over. */
int generic_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, u64 *span);
/* Brings every used slot of an area back into memory (frontswap: only
 * the slots it holds, at most pages_to_unuse when that is non-zero). */
int try_to_unuse(unsigned int type, bool frontswap, unsigned long pages_to_unuse);
/* The type of the enabled area on device whose first extent starts at
 * device page offset (device 0: the first enabled area), or -ENODEV;
 * *bdev_p receives a reference to its device. */
int swap_type_of(u32 device, u64 offset, struct block_device **bdev_p);
/* The device page of a slot of an enabled area, or 0. */
u64 swapdev_block(int type, unsigned long offset);
long sys_swapon(const char __user *specialfile, int swap_flags);
long sys_swapoff(const char __user *specialfile);
KOVRA_END_DECLS

#endif
