/* Request queues: the block layer's view of one device, its limits and its
 * entry point for bios, and the plugs that tasks batch I/O in. */
#ifndef KOVRA_BLKDEV_H
#define KOVRA_BLKDEV_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/bitops.h>
#include <kovra/backing-dev.h>
#include <kovra/bio.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/percpu-refcount.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/timer.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>

struct task_struct;
struct request_queue;
struct block_device;
struct gendisk;
struct request;
struct blkcg_gq;

typedef bool(dma_drain_needed_fn)(struct request *rq);

/* Requests a task collects between blk_start_plug and blk_finish_plug, to
 * be dispatched together; lives on that task's stack. */
struct blk_plug {
	struct list_head list;
	struct list_head mq_list;
	struct list_head cb_list;
};

typedef blk_qc_t(make_request_fn_t)(struct request_queue *q, struct bio *bio);

/* Default limits. */
#define BLK_MAX_SEGMENTS	128
#define BLK_SAFE_MAX_SECTORS	255
#define BLK_DEF_MAX_SECTORS	2560
#define BLK_MAX_SEGMENT_SIZE	65536
#define BLK_SEG_BOUNDARY_MASK	0xFFFFFFFFUL
#define BLK_BOUNCE_ANY		(~0ULL)
#define BLK_BOUNCE_HIGH		((u64)blk_max_low_pfn << 12)
#define BLKDEV_MIN_RQ		4
#define BLKDEV_MAX_RQ		128

/* What the device can take in one request. */
struct queue_limits {
	unsigned long bounce_pfn;
	unsigned long seg_boundary_mask;
	unsigned long virt_boundary_mask;
	unsigned int max_hw_sectors;
	unsigned int max_dev_sectors;
	unsigned int chunk_sectors;
	unsigned int max_sectors;
	unsigned int max_segment_size;
	unsigned int physical_block_size;
	unsigned int alignment_offset;
	unsigned int io_min;
	unsigned int io_opt;
	unsigned int max_discard_sectors;
	unsigned int max_hw_discard_sectors;
	unsigned int max_write_same_sectors;
	unsigned int discard_granularity;
	unsigned int discard_alignment;
	unsigned short logical_block_size;
	unsigned short max_segments;
	unsigned short max_integrity_segments;
	unsigned char misaligned;
	unsigned char discard_misaligned;
	unsigned char cluster;
	unsigned char discard_zeroes_data;
	unsigned char raid_partial_stripes_expensive;
};

/* Bits of request_queue.queue_flags. */
#define QF_QUEUED	1
#define QF_STOPPED	2
#define QF_DYING	5
#define QF_BYPASS	6
#define QF_NOMERGES	8
#define QF_SAME_COMP	9
#define QF_STACKABLE	11
#define QF_NONROT	12
#define QF_IO_STAT	13
#define QF_DISCARD	14
#define QF_NOXMERGES	15
#define QF_ADD_RANDOM	16
#define QF_SECERASE	17
#define QF_SAME_FORCE	18
#define QF_DEAD		19
#define QF_INIT_DONE	20
#define QF_NO_SG_MERGE	21
#define QF_POLL		22
#define QF_WC		23
#define QF_FUA		24
#define QF_FLUSH_NQ	25
#define QF_DAX		26
#define QUEUE_FLAG_DEFAULT ((1UL << QF_IO_STAT) | (1UL << QF_STACKABLE) | \
			    (1UL << QF_SAME_COMP) | (1UL << QF_ADD_RANDOM))

/* One device's queue.  Only bio-based queues exist so far: the request
 * lists, schedulers and multi-queue contexts of request-based drivers
 * come with them. */
struct request_queue {
	struct list_head queue_head;
	make_request_fn_t *make_request_fn;
	u64 end_sector;
	struct backing_dev_info backing_dev_info;
	void *queuedata;
	unsigned long queue_flags;
	int id;
	gfp_t bounce_gfp;
	spinlock_t __queue_lock;
	spinlock_t *queue_lock;
	struct kobject kobj;
	unsigned long nr_requests;
	unsigned int nr_congestion_on;
	unsigned int nr_congestion_off;
	unsigned int nr_batching;
	dma_drain_needed_fn *dma_drain_needed;
	unsigned int dma_drain_size;
	void *dma_drain_buffer;
	unsigned int dma_pad_mask;
	unsigned int dma_alignment;
	unsigned int in_flight[2];
	unsigned int request_fn_active;
	unsigned int rq_timeout;
	struct timer_list timeout;
	struct list_head timeout_list;
	struct list_head icq_list;
	struct list_head blkg_list;
	struct queue_limits limits;
	unsigned int sg_timeout;
	unsigned int sg_reserved_size;
	int node;
	struct mutex sysfs_lock;
	int bypass_depth;
	atomic_t mq_freeze_depth;
	struct rcu_head callback_head;
	wait_queue_head_t mq_freeze_wq;
	struct percpu_ref q_usage_counter;
	struct bio_set *bio_split;
};

KOVRA_BEGIN_DECLS
static inline bool blk_queue_flag(const struct request_queue *q, unsigned int bit)
{
	return (q->queue_flags >> bit) & 1;
}

/* Flag changes in service take the queue lock. */
static inline void queue_flag_set(unsigned int bit, struct request_queue *q)
{
	__set_bit(bit, &q->queue_flags);
}

static inline void queue_flag_clear(unsigned int bit, struct request_queue *q)
{
	__clear_bit(bit, &q->queue_flags);
}

static inline void queue_flag_set_unlocked(unsigned int bit, struct request_queue *q)
{
	__set_bit(bit, &q->queue_flags);
}

#define blk_queue_dying(q)	blk_queue_flag(q, QF_DYING)
#define blk_queue_dead(q)	blk_queue_flag(q, QF_DEAD)
#define blk_queue_bypass(q)	blk_queue_flag(q, QF_BYPASS)
#define blk_queue_init_done(q)	blk_queue_flag(q, QF_INIT_DONE)
#define blk_queue_discard(q)	blk_queue_flag(q, QF_DISCARD)
#define blk_queue_secure_erase(q) blk_queue_flag(q, QF_SECERASE)
#define blk_queue_stopped(q)	blk_queue_flag(q, QF_STOPPED)

static inline unsigned short queue_logical_block_size(const struct request_queue *q)
{
	unsigned short size = 512;

	if (q && q->limits.logical_block_size)
		size = q->limits.logical_block_size;
	return size;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS
extern unsigned long blk_max_low_pfn, blk_max_pfn;
/* Queue runs, delayed runs and the other block-layer work. */
extern struct workqueue_struct *kblockd_workqueue;

void blk_start_plug(struct blk_plug *plug);
void blk_finish_plug(struct blk_plug *plug);
/* Submits the requests a task collected in its plug before it sleeps. */
void blk_schedule_flush_plug(struct task_struct *tsk);

struct request_queue *blk_alloc_queue(gfp_t gfp_mask);
struct request_queue *blk_alloc_queue_node(gfp_t gfp_mask, int node_id);
bool blk_get_queue(struct request_queue *q);
void blk_put_queue(struct request_queue *q);
[[nodiscard]] int blk_queue_enter(struct request_queue *q, bool nowait);
void blk_queue_exit(struct request_queue *q);
void blk_queue_bypass_start(struct request_queue *q);
void blk_queue_bypass_end(struct request_queue *q);
void blk_set_queue_dying(struct request_queue *q);
void blk_cleanup_queue(struct request_queue *q);
void blk_sync_queue(struct request_queue *q);
/* Freezing: new usage references wait until the matching unfreeze. */
void blk_freeze_queue_start(struct request_queue *q);
void blk_freeze_queue(struct request_queue *q);
void blk_unfreeze_queue(struct request_queue *q);
struct backing_dev_info *blk_get_backing_dev_info(struct block_device *bdev);
/* Cuts *bio to the queue's limits: the rest is resubmitted, chained so
 * that *bio, the front, completes first. */
void blk_queue_split(struct request_queue *q, struct bio **bio, struct bio_set *bs);
/* Counts the bio's physical segments anew (bi_phys_segments). */
void blk_recount_segments(struct request_queue *q, struct bio *bio);
/* True when throttling took the bio, to issue it later itself. */
bool blk_throtl_bio(struct request_queue *q, struct blkcg_gq *blkg, struct bio *bio);
int blk_dev_init(void);
/* The pool of DMA-zone pages that devices below 4 GiB bounce through. */
void init_emergency_isa_pool(void);
/* Makes a disk's queue visible and ends its initial bypass. */
int blk_register_queue(struct gendisk *disk);
void blk_unregister_queue(struct gendisk *disk);

/* Limits. */
void blk_set_default_limits(struct queue_limits *lim);
void blk_set_stacking_limits(struct queue_limits *lim);
void blk_queue_make_request(struct request_queue *q, make_request_fn_t *mfn);
void blk_queue_bounce_limit(struct request_queue *q, u64 max_addr);
void blk_queue_max_hw_sectors(struct request_queue *q, unsigned int max_hw_sectors);
void blk_queue_chunk_sectors(struct request_queue *q, unsigned int chunk_sectors);
void blk_queue_max_discard_sectors(struct request_queue *q, unsigned int max_discard_sectors);
void blk_queue_max_write_same_sectors(struct request_queue *q, unsigned int max_write_same_sectors);
void blk_queue_max_segments(struct request_queue *q, unsigned short max_segments);
void blk_queue_max_segment_size(struct request_queue *q, unsigned int max_size);
void blk_queue_segment_boundary(struct request_queue *q, unsigned long mask);
void blk_queue_virt_boundary(struct request_queue *q, unsigned long mask);
void blk_queue_logical_block_size(struct request_queue *q, unsigned short size);
void blk_queue_physical_block_size(struct request_queue *q, unsigned int size);
void blk_queue_alignment_offset(struct request_queue *q, unsigned int offset);
void blk_limits_io_min(struct queue_limits *limits, unsigned int min);
void blk_queue_io_min(struct request_queue *q, unsigned int min);
void blk_limits_io_opt(struct queue_limits *limits, unsigned int opt);
void blk_queue_io_opt(struct request_queue *q, unsigned int opt);
void blk_queue_dma_pad(struct request_queue *q, unsigned int mask);
void blk_queue_update_dma_pad(struct request_queue *q, unsigned int mask);
void blk_queue_dma_alignment(struct request_queue *q, int mask);
void blk_queue_update_dma_alignment(struct request_queue *q, int mask);
[[nodiscard]] int blk_queue_dma_drain(struct request_queue *q, dma_drain_needed_fn *dma_drain_needed,
				      void *buf, unsigned int size);
void blk_queue_rq_timeout(struct request_queue *q, unsigned int timeout);
void blk_queue_flush_queueable(struct request_queue *q, bool queueable);
void blk_queue_write_cache(struct request_queue *q, bool wc, bool fua);
int blk_stack_limits(struct queue_limits *t, struct queue_limits *b, u64 start);
void blk_queue_stack_limits(struct request_queue *t, struct request_queue *b);
int bdev_stack_limits(struct queue_limits *t, struct block_device *bdev, u64 start);
KOVRA_END_DECLS

#endif
