/* The RAM disk test double: its devices and how tests make their own. */
#ifndef KOVRA_TESTS_TESTBLK_H
#define KOVRA_TESTS_TESTBLK_H

#include <kovra/types.h>
#include <kovra/blk-mq.h>
#include <kovra/workqueue.h>
#include <kovra/badblocks.h>
#include <kovra/device.h>

struct dentry;
struct request;
struct gendisk;
struct request_queue;
struct page;
struct t10_pi_tuple;

struct testblk_config {
	u64 capacity;			/* 512-byte sectors */
	unsigned short logical_block_size;
	int minors;
	bool ro;
	bool rw_page;			/* offer the single-page operation */
	s64 fail_sector;		/* a bio touching it fails; -1: none */
	bool prealloc;			/* every block made at creation */
	bool rq_mode;			/* a request_fn instead of bios */
	unsigned int delay_us;		/* rq mode: completion after this */
	/* Request mode only: */
	bool wc;			/* a volatile write cache ... */
	bool fua;			/* ... that honours FUA itself */
	bool softirq;			/* complete through the block softirq,
					 * from a timer */
	unsigned int timeout;		/* request timeout in jiffies; 0: none */
	unsigned int timeout_nth;	/* never complete the nth request
					 * fetched (from 1): it times out */
	int timeout_answer;		/* what the time-out handler answers */
	unsigned int requeue_nth;	/* requeue the nth request once */
	bool fail_flush;		/* cache flushes fail with -EIO */
	/* Multi-queue mode (the request-mode knobs above hold too, but
	 * delay_us and softirq: completion is always through
	 * blk_mq_complete_request from a worker): */
	bool mq_mode;
	unsigned int nr_hw_queues;
	unsigned int queue_depth;
	struct testblk *share_with;	/* use this disk's tag set */
	unsigned int busy_nth;		/* queue_rq answers BUSY once for the
					 * nth request, stopping the context
					 * for a moment */

	/* Range operations, bouncing, bad blocks and runtime PM: */
	bool discard;			/* the device discards ... */
	unsigned int discard_granularity; /* bytes; 0: a logical block */
	unsigned int discard_max;	/* sectors in one; 0: no limit */
	bool discard_zeroes;		/* discarded sectors read back zeroed */
	bool discard_refuse;		/* ... yet turns every discard down */
	unsigned int write_same;	/* up to this many sectors; 0: none */
	unsigned long bounce_pfn;	/* highest frame it reaches; 0: all */
	bool badblocks;			/* the disk keeps a bad-block list */
	bool runtime_pm;		/* rq mode: the queue follows the runtime
					 * PM of a device of the disk's own */
	int autosuspend_ms;		/* that device's autosuspend delay */
	unsigned int integrity;		/* rq/mq mode: a T10 profile of type 1
					 * or 3 with tuples kept aside; 0 none */
	bool scsi;			/* rq mode: a SCSI responder with the
					 * generic SCSI ioctls */

	/* Direct access: */
	bool dax;			/* blocks are page frames made at
					 * creation, handed out by
					 * direct_access */

	/* Partition tables (bio mode): */
	u64 native_capacity;		/* sectors shown once the driver is
					 * asked to unlock its native
					 * capacity; 0: it cannot be */
	bool ext_devt;			/* partitions beyond the minors take
					 * extended numbers */
	/* Media events: */
	bool removable;			/* check_events reports media */
};

/* A bio the make_request_fn saw (bio mode). */
struct testblk_bio_seen {
	unsigned int op;
	u64 sector;
	unsigned int sectors;
	unsigned int vcnt;
	struct page *page;		/* of the first vector */
};

/* What the request_fn saw of one request, in the order it saw them. */
struct testblk_rq_seen {
	unsigned long seq;		/* order across all disks */
	u64 sector;
	unsigned int sectors;
	unsigned int nr_bios;
	bool write;
	bool flush;			/* a cache flush */
	bool fua;			/* carried FUA to the driver */
	bool last;			/* multi-queue: nothing followed */
	bool listed;			/* multi-queue: a driver list came */
	unsigned int hctx;		/* multi-queue: its context */
};

#define TESTBLK_SEEN_MAX 64

/* What the SCSI responder answers INQUIRY with. */
#define TESTBLK_SCSI_VENDOR	"KOVRA   "
#define TESTBLK_SCSI_PRODUCT	"TESTBLK DISK    "

/* Tuples of one chunk of the integrity table: a page's worth. */
#define TESTBLK_TUPLES_PER_CHUNK 512

/* Blocks of a page per second-level chunk of the table. */
#define TESTBLK_PER_CHUNK 512

/* One disk over sparse page-sized blocks: a block exists once written. */
struct testblk {
	int index;
	struct gendisk *disk;
	struct request_queue *queue;
	void ***chunks;
	unsigned long nr_chunks;
	unsigned long nr_pages;
	s64 fail_sector;
	unsigned long nr_bios;		/* bios its make_request_fn saw */

	/* Request mode: fetched requests wait on a lock-free stack (linked
	 * through completion_data) for the worker that completes them; hold
	 * keeps them queued for a test. */
	struct request *done_head;
	struct work_struct done_work;
	unsigned int delay_us;
	bool hold;
	unsigned long nr_requests;	/* requests the driver fetched */
	unsigned long nr_merges;	/* bios beyond the first in them */
	unsigned long nr_flushes;	/* cache flushes it was sent */
	unsigned long nr_timeouts;	/* calls of its time-out handler */
	unsigned long nr_softirq_done;	/* softirq completions */
	int last_done_cpu;		/* where the last one ran */

	/* Completion through the block softirq: finished requests wait on a
	 * second stack for the work (the device's interrupt) that reports
	 * them; late makes the worker wait a moment first. */
	bool softirq;
	bool late;
	struct request *irq_head;
	struct work_struct irq_work;
	unsigned int timeout_nth;
	int timeout_answer;
	unsigned int requeue_nth;
	bool requeued;
	bool fail_flush;
	/* Multi-queue mode: its own tag set, or another disk's. */
	struct blk_mq_tag_set tag_set;
	struct blk_mq_tag_set *set;
	unsigned int busy_nth;
	bool busy_hold;			/* after BUSY stay stopped until the
					 * test starts the context */
	int answer_once;		/* queue_rq's next answer, when not 0 */
	struct testblk_rq_seen seen[TESTBLK_SEEN_MAX];
	unsigned int nr_seen;
	struct dentry *debug_dir;

	/* Range operations, pass-through, bouncing, bad blocks and runtime
	 * PM. */
	struct testblk_bio_seen bios[TESTBLK_SEEN_MAX];
	unsigned int nr_bios_seen;
	bool discard_zeroes;
	bool discard_refuse;
	struct page *last_pages[4];	/* rq mode: the last transfer's
					 * segments, as the driver got them */
	int last_start_stop;		/* byte 4 of the last START STOP; -1 */
	unsigned long nr_pc;		/* packet commands it was sent */
	struct badblocks bb;
	bool runtime_pm;
	struct device pm_dev;
	unsigned long nr_pm_suspends;
	unsigned long nr_pm_resumes;

	/* Integrity metadata: the tuple of each logical block, in chunks of
	 * a page made on first write, and one whose guard reads back wrong
	 * (-1: none). */
	struct t10_pi_tuple **tuple_chunks;
	unsigned long nr_tuples;
	unsigned int integrity_type;
	long corrupt_tuple;
	unsigned int last_prot_bytes;	/* tuple bytes of the last protected bio */
	/* The SCSI responder, and the timeout of the last packet command. */
	bool scsi;
	unsigned int last_pc_timeout;
	/* Direct access. */
	bool dax;
	unsigned long nr_direct_access;	/* answers of direct_access */
	/* Partition tables. */
	u64 native_capacity;
	unsigned long nr_native_unlocks;	/* calls of unlock_native_capacity */
	/* Removable media: the events a check reports until cleared, set by
	 * tests or debugfs, and the checks the disk was asked for. */
	unsigned int media;
	unsigned long nr_check_events;
	struct dentry *media_file;
};

KOVRA_BEGIN_DECLS
/* A registered disk "testblk<n>", or an error pointer. */
struct testblk *testblk_create(const struct testblk_config *cfg);
void testblk_destroy(struct testblk *tb);
/* Request mode: lets held requests go to the driver. */
void testblk_release(struct testblk *tb);
/* Integrity mode: the stored tuple of logical block idx, null when it was
 * never written (unless make). */
struct t10_pi_tuple *testblk_tuple(struct testblk *tb, unsigned long idx, bool make);
/* Writes len bytes at sector straight into the disk's store, behind the
 * page cache (as another machine sharing the disk would). */
int testblk_write_sectors(struct testblk *tb, u64 sector, const void *buf, unsigned int len);
/* Reads the disk's partition table again, as the re-read ioctl does. */
int testblk_rescan(struct testblk *tb);
KOVRA_END_DECLS

#endif
