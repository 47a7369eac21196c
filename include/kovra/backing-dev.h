/* Backing devices as the allocator sees them: waiting for write
 * congestion to clear. */
#ifndef KOVRA_BACKING_DEV_H
#define KOVRA_BACKING_DEV_H

#include <kovra/types.h>
#include <kovra/list.h>

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

struct pglist_data;

struct inode;

/* The storage behind a set of cached pages. */
struct backing_dev_info {
	struct list_head bdi_list;	/* on the registered devices */
	unsigned long ra_pages;		/* read-ahead maximum, in pages */
};

struct ctl_table;

KOVRA_BEGIN_DECLS
/* vm.nr_pdflush_threads: kept for old tools, always reads 0. */
int pdflush_proc_obsolete(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
/* Waits up to timeout jiffies for congestion of that kind to clear;
 * returns the jiffies left. */
long congestion_wait(int sync, long timeout);
/* Dirty limits of writeback. */
bool node_dirty_ok(struct pglist_data *pgdat);
#define BDI_CAP_NO_ACCT_DIRTY	0x01
#define BDI_CAP_NO_WRITEBACK	0x02
/* The backing device whose writeback serves the inode's pages. */
struct backing_dev_info *inode_to_bdi(struct inode *inode);
/* The device's capability bits (BDI_CAP_*). */
unsigned int bdi_capabilities(struct backing_dev_info *bdi);
/* Whether the device behind the inode is congested for synchronous
 * (read) requests. */
int inode_read_congested(struct inode *inode);
KOVRA_END_DECLS

#endif
