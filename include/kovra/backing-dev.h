/* Backing devices: the storage behind a set of cached pages, its writeback
 * contexts, its congestion state and its place in sysfs and debugfs. */
#ifndef KOVRA_BACKING_DEV_H
#define KOVRA_BACKING_DEV_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/bitops.h>
#include <kovra/kdev_t.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/rbtree.h>
#include <kovra/percpu_counter.h>
#include <kovra/flex_proportions.h>

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

struct pglist_data;
struct inode;
struct device;
struct dentry;
struct ctl_table;
struct blkcg;

/* Capability bits of backing_dev_info.capabilities. */
#define BDI_CAP_NO_DIRTY_ACCT	0x01	/* dirty pages not accounted, never throttled */
#define BDI_CAP_NO_WRITEBACK	0x02	/* the device takes no writeback */
#define BDI_CAP_NO_WB_ACCT	0x04	/* writeback pages not counted per wb */
#define BDI_CAP_STABLE_PAGES	0x08	/* pages stay unmodified under writeback */
#define BDI_CAP_STRICT_LIMIT	0x10	/* throttled on its own share alone */
#define BDI_CAP_CGROUP_WB	0x20	/* per-cgroup writeback contexts */
#define BDI_CAP_NO_ACCT_AND_WRITEBACK \
	(BDI_CAP_NO_DIRTY_ACCT | BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_WB_ACCT)

/* Bits of bdi_writeback.state. */
enum wb_state {
	WB_registered = 0,		/* accepts work */
	WB_writeback_running = 1,	/* its work function runs */
	WB_has_dirty_io = 2,		/* b_dirty, b_io or b_more_io is populated */
};

/* Bits of bdi_writeback_congested.state. */
enum wb_congested_state {
	WB_async_congested = 0,
	WB_sync_congested = 1,
};

enum wb_stat_item {
	WB_RECLAIMABLE = 0,
	WB_WRITEBACK = 1,
	WB_DIRTIED = 2,
	WB_WRITTEN = 3,
	NR_WB_STAT_ITEMS
};

struct backing_dev_info;

/* The congestion state shared by the wbs of one device and block cgroup. */
struct bdi_writeback_congested {
	unsigned long state;
	atomic_t refcnt;
	struct backing_dev_info *bdi;	/* null once the device is unregistered */
	int blkcg_id;
	struct rb_node rb_node;
};

/* One writeback context: the dirty-inode lists, the work queued for them
 * and the statistics the dirty throttle reads. */
struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state;
	unsigned long last_old_flush;
	struct list_head b_dirty;
	struct list_head b_io;
	struct list_head b_more_io;
	struct list_head b_dirty_time;
	spinlock_t list_lock;
	struct percpu_counter stat[NR_WB_STAT_ITEMS];
	struct bdi_writeback_congested *congested;
	unsigned long bw_time_stamp;
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	unsigned long write_bandwidth;
	unsigned long avg_write_bandwidth;
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;
	struct fprop_local_percpu completions;
	int dirty_exceeded;
	spinlock_t work_lock;
	struct list_head work_list;
	struct delayed_work dwork;
	struct list_head bdi_node;
};

/* The storage behind a set of cached pages. */
struct backing_dev_info {
	struct list_head bdi_list;	/* on the registered devices */
	unsigned long ra_pages;		/* read-ahead maximum, in pages */
	unsigned int capabilities;
	int (*congested_fn)(void *data, int bits);
	void *congested_data;
	const char *name;
	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_prop_frac;
	atomic_long_t tot_write_bandwidth;
	struct bdi_writeback wb;	/* the root writeback context */
	struct list_head wb_list;
	struct rb_root cgwb_congested_tree;
	atomic_t usage_cnt;
	wait_queue_head_t wb_waitq;
	struct device *dev;
	struct device *owner;
	struct timer_list laptop_mode_wb_timer;
	struct dentry *debug_dir;
	struct dentry *debug_stats;
};

KOVRA_BEGIN_DECLS
extern struct list_head bdi_list;
extern spinlock_t bdi_lock;
extern struct workqueue_struct *bdi_wq;
/* The sum of every device's min_ratio, kept below 100. */
extern unsigned int bdi_min_ratio;
/* The device of instances without storage: never registered. */
extern struct backing_dev_info noop_backing_dev_info;

[[nodiscard]] int bdi_init(struct backing_dev_info *bdi);
[[nodiscard]] __printf(3, 4) int bdi_register(struct backing_dev_info *bdi, struct device *parent,
					    const char *fmt, ...);
[[nodiscard]] int bdi_register_dev(struct backing_dev_info *bdi, dev_t dev);
[[nodiscard]] int bdi_register_owner(struct backing_dev_info *bdi, struct device *owner);
[[nodiscard]] int bdi_setup_and_register(struct backing_dev_info *bdi, const char *name);
void bdi_unregister(struct backing_dev_info *bdi);
void bdi_exit(struct backing_dev_info *bdi);
void bdi_destroy(struct backing_dev_info *bdi);
[[nodiscard]] int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, int blkcg_id,
			  gfp_t gfp);
void wb_exit(struct bdi_writeback *wb);
void wb_shutdown(struct bdi_writeback *wb);
void wb_wakeup(struct bdi_writeback *wb);
void wb_wakeup_delayed(struct bdi_writeback *wb);
struct bdi_writeback_congested *wb_congested_get_create(struct backing_dev_info *bdi, int blkcg_id,
							gfp_t gfp);
void wb_congested_put(struct bdi_writeback_congested *congested);
/* Kills the writeback contexts of a block cgroup going offline. */
void wb_blkcg_offline(struct blkcg *blkcg);
void set_wb_congested(struct bdi_writeback_congested *congested, int sync);
void clear_wb_congested(struct bdi_writeback_congested *congested, int sync);
/* Waits up to timeout jiffies for congestion of that kind to clear;
 * returns the jiffies left. */
long congestion_wait(int sync, long timeout);
long wait_iff_congested(struct pglist_data *pgdat, int sync, long timeout);
int inode_congested(struct inode *inode, int cong_bits);
bool wb_io_lists_populated(struct bdi_writeback *wb);
void wb_io_lists_depopulated(struct bdi_writeback *wb);
[[nodiscard]] int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
[[nodiscard]] int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);
/* vm.nr_pdflush_threads: kept for old tools, always reads 0. */
int pdflush_proc_obsolete(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
/* The backing device whose writeback serves the inode's pages. */
struct backing_dev_info *inode_to_bdi(struct inode *inode);
/* The device's capability bits (BDI_CAP_*). */
unsigned int bdi_capabilities(struct backing_dev_info *bdi);
/* Dirty limits of writeback. */
bool node_dirty_ok(struct pglist_data *pgdat);

static inline int wb_congested(struct bdi_writeback *wb, int cong_bits)
{
	struct backing_dev_info *bdi = wb->bdi;

	if (bdi->congested_fn)
		return bdi->congested_fn(bdi->congested_data, cong_bits);
	return (int)(wb->congested->state & (unsigned long)cong_bits);
}

/* A wb counter read quickly, clamped at 0. */
static inline s64 wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return percpu_counter_read_positive(&wb->stat[item]);
}

/* Without control-group writeback every inode is served by its device's
 * root context. */
static inline struct bdi_writeback *inode_to_wb(struct inode *inode)
{
	return &inode_to_bdi(inode)->wb;
}

/* Whether the context's flusher is running. */
static inline bool writeback_in_progress(struct bdi_writeback *wb)
{
	return test_bit(WB_writeback_running, &wb->state);
}

static inline int inode_read_congested(struct inode *inode)
{
	return inode_congested(inode, 1 << WB_sync_congested);
}

static inline int inode_write_congested(struct inode *inode)
{
	return inode_congested(inode, 1 << WB_async_congested);
}

static inline bool bdi_cap_account_dirty(struct backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_DIRTY_ACCT);
}

static inline bool bdi_cap_writeback_dirty(struct backing_dev_info *bdi)
{
	return !(bdi->capabilities & BDI_CAP_NO_WRITEBACK);
}

static inline bool bdi_has_dirty_io(struct backing_dev_info *bdi)
{
	return bdi->tot_write_bandwidth.read() > 0;
}
KOVRA_END_DECLS

#endif
