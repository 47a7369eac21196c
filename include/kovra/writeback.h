/* Writing a mapping's dirty pages: the request record and the page-state
 * changes that writeback and truncation make. */
#ifndef KOVRA_WRITEBACK_H
#define KOVRA_WRITEBACK_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>
#include <kovra/flex_proportions.h>
#include <kovra/percpu.h>
#include <kovra/atomic.h>
#include <kovra/wb_domain.h>

struct page;
struct address_space;
struct inode;
struct super_block;
struct ctl_table;
struct work_struct;
struct bdi_writeback;
struct backing_dev_info;

/* The write bandwidth a new context starts from, in pages per second
 * (100 MiB/s). */
#define INIT_BW 25600UL

enum writeback_sync_modes {
	WB_SYNC_NONE = 0,	/* start writing, do not wait */
	WB_SYNC_ALL = 1,	/* write everything and wait for it */
};

/* Why writeback was started, as recorded with the work. */
enum wb_reason {
	WB_REASON_BACKGROUND = 0,
	WB_REASON_TRY_TO_FREE_PAGES = 1,
	WB_REASON_SYNC = 2,
	WB_REASON_PERIODIC = 3,
	WB_REASON_LAPTOP_TIMER = 4,
	WB_REASON_FREE_MORE_MEM = 5,
	WB_REASON_FS_FREE_SPACE = 6,
	WB_REASON_FORKER_THREAD = 7,
};

/* One request to write pages of a mapping. */
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
	struct bdi_writeback *wb;	/* the context the I/O is charged to */
	struct inode *inode;		/* the inode being written */
};

/* Counts the work items a requester waits for: it starts at 1 (the
 * requester's own), each queued item adds 1 and each finished one takes
 * it away. */
struct wb_completion {
	atomic_t cnt;
};

/* One queued request for a writeback context's flusher. */
struct wb_writeback_work {
	long nr_pages;				/* pages still to write */
	struct super_block *sb;			/* only this instance, or null */
	unsigned long *older_than_this;		/* only inodes dirtied by then */
	enum writeback_sync_modes sync_mode;
	unsigned int tagged_writepages : 1;
	unsigned int for_kupdate : 1;
	unsigned int range_cyclic : 1;
	unsigned int for_background : 1;
	unsigned int for_sync : 1;
	unsigned int auto_free : 1;		/* freed once it ran */
	enum wb_reason reason;
	struct list_head list;			/* on the context's work_list */
	struct wb_completion *done;
};

KOVRA_BEGIN_DECLS
extern struct wb_domain global_wb_domain;
/* Pages dirtied by tasks that exited before their throttle check. */
DECLARE_PER_CPU(int, dirty_throttle_leaks);
[[nodiscard]] int wb_domain_init(struct wb_domain *dom, gfp_t gfp);
void wb_domain_exit(struct wb_domain *dom);
/* Whether background writeback of wb must go on. */
bool wb_over_bg_thresh(struct bdi_writeback *wb);
/* The bandwidth estimate after a flusher pass; list_lock held. */
void wb_update_bandwidth(struct bdi_writeback *wb, unsigned long start_time);
/* Counts one completed page writeout of wb. */
void wb_writeout_inc(struct bdi_writeback *wb);
void __wb_writeout_inc(struct bdi_writeback *wb);
void writeback_set_ratelimit(void);
void laptop_io_completion(struct backing_dev_info *bdi);
/* The laptop-mode timer of a device (data: its backing_dev_info). */
void laptop_mode_timer_fn(unsigned long data);
/* Starts background writeback of wb. */
void wb_start_background_writeback(struct bdi_writeback *wb);
/* The flusher: the work function of every writeback context. */
void wb_workfn(struct work_struct *work);
/* The global background and dirty thresholds, in pages. */
void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty);
/* The context's share of a global threshold. */
unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh);
/* Writes the mapping's dirty pages as wbc asks: 0 or an error. */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
/* Ties wbc to the writeback context of the inode, whose i_lock the
 * caller holds and which is released here; detaching ends the tie. */
void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode) __releases(inode->i_lock);
void wbc_detach_inode(struct writeback_control *wbc);
/* A writepage for write_cache_pages, with its caller's data. */
typedef int (*writepage_t)(struct page *page, struct writeback_control *wbc, void *data);
/* Pages dirtied on this CPU since its writers last checked the limits. */
DECLARE_PER_CPU(int, bdp_ratelimits);
/* The accounting of a page dirtied (tree_lock held), dirtied again
 * without having been written, and cleaned outside writeback. */
void account_page_dirtied(struct page *page, struct address_space *mapping);
void account_page_redirty(struct page *page);
/* The set_page_dirty of mappings without buffers: 1 if it became dirty. */
int __set_page_dirty_nobuffers(struct page *page);
/* A writepage that cannot write now keeps the page dirty. */
int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
/* Clears the dirt of a locked page about to be written: 1 if it was dirty. */
int clear_page_dirty_for_io(struct page *page);
void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end);
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc,
		      writepage_t writepage, void *data);
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);
/* Writes one locked page, waiting for it if wait is set. */
int write_one_page(struct page *page, int wait);
/* Starts the page's writeback: 1 if it was already under writeback. */
int __test_set_page_writeback(struct page *page, bool keep_write);
void set_page_writeback(struct page *page);
void set_page_writeback_keepwrite(struct page *page);
int mapping_tagged(struct address_space *mapping, int tag);
/* The super block's list of inodes with pages under writeback. */
void sb_mark_inode_writeback(struct inode *inode);
void sb_clear_inode_writeback(struct inode *inode);
/* Undoes the dirty state and accounting of a page leaving its mapping. */
void cancel_dirty_page(struct page *page);
/* Undoes the dirty accounting of a page cleaned outside writeback. */
void account_page_cleaned(struct page *page, struct address_space *mapping);
/* Ends the writeback state of a page: whether it was set. */
int test_clear_page_writeback(struct page *page);
/* Waits until a page under writeback may be modified. */
void wait_for_stable_page(struct page *page);
/* Starts writing nr_pages (0: every dirty page) on every device. */
void wakeup_flusher_threads(long nr_pages, enum wb_reason reason);
/* Writes back the dirty inodes of sb and waits for all of its pages under
 * writeback (integrity sync), or only starts writing them and waits until
 * the flusher ran the request; the caller holds s_umount. */
void sync_inodes_sb(struct super_block *sb);
void writeback_inodes_sb(struct super_block *sb, enum wb_reason reason);
void writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason);
/* The same when s_umount can be had at once (false otherwise), skipping
 * contexts whose flusher is running. */
bool try_to_writeback_inodes_sb(struct super_block *sb, enum wb_reason reason);
bool try_to_writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason);
/* Asks wb's flusher to write nr_pages without waiting. */
void wb_start_writeback(struct bdi_writeback *wb, long nr_pages, bool range_cyclic,
			enum wb_reason reason);
/* Hands a request to wb's flusher (dropped when wb takes no work). */
void wb_queue_work(struct bdi_writeback *wb, struct wb_writeback_work *work);
/* Writes one inode as wbc asks: its pages, then the inode itself. */
int sync_inode(struct inode *inode, struct writeback_control *wbc);
/* Dirty file pages and unstable pages, plus the dirty inodes. */
unsigned long get_nr_dirty_pages(void);
/* The inode's writeback context with its list_lock held; entered with the
 * inode's i_lock held (the first form), which is released. */
struct bdi_writeback *locked_inode_to_wb_and_lock_list(struct inode *inode);
struct bdi_writeback *inode_to_wb_and_lock_list(struct inode *inode);
/* Gives an inode without a writeback context one (page: the page that
 * dirtied it, or null). */
void __inode_attach_wb(struct inode *inode, struct page *page);
/* Queues a copy of a super-block request on every context of the device
 * with something to do; done counts them. */
void bdi_split_work_to_wbs(struct backing_dev_info *bdi, struct wb_writeback_work *base_work,
			   bool skip_if_busy);
/* The vm.laptop_mode setting, and the write-out that a sync completes. */
extern int laptop_mode;
/* The dirty-memory limits of vm: each ratio and its byte form are
 * alternatives; the intervals are in centiseconds, the dirty-time expiry in
 * seconds. */
extern int dirty_background_ratio;
extern unsigned long dirty_background_bytes;
extern int vm_dirty_ratio;
extern unsigned long vm_dirty_bytes;
extern int dirty_writeback_interval;
extern int dirty_expire_interval;
extern unsigned int dirtytime_expire_interval;
extern int block_dump;
int dirty_background_ratio_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int dirty_background_bytes_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int dirty_ratio_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int dirty_bytes_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int dirty_writeback_centisecs_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int dirtytime_interval_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
void laptop_sync_completion(void);
KOVRA_END_DECLS

#endif
