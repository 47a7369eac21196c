/* Request queues: the block layer's view of one device, its limits and its
 * entry point for bios, and the plugs that tasks batch I/O in. */
#ifndef KOVRA_BLKDEV_H
#define KOVRA_BLKDEV_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/bitops.h>
#include <kovra/backing-dev.h>
#include <kovra/bio.h>
#include <kovra/blk-integrity.h>
#include <kovra/bsg.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/percpu-refcount.h>
#include <kovra/pm.h>
#include <kovra/rbtree.h>
#include <kovra/rcupdate.h>
#include <kovra/smp.h>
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
struct throtl_data;
struct elevator_queue;
struct hd_struct;
struct io_cq;
struct mempool_s;
struct scatterlist;
struct iov_iter;
struct device;
struct blk_mq_ops;
struct blk_mq_ctx;
struct blk_mq_hw_ctx;
struct blk_mq_tag_set;
struct bsg_job;

typedef bool(dma_drain_needed_fn)(struct request *rq);

/* Requests a task collects between blk_start_plug and blk_finish_plug, to
 * be dispatched together; lives on that task's stack. */
struct blk_plug {
	struct list_head list;
	struct list_head mq_list;
	struct list_head cb_list;
};

struct blk_plug_cb;
typedef void (*blk_plug_cb_fn)(struct blk_plug_cb *cb, bool from_schedule);
/* A stacking driver's callback for the end of a plug; the callback frees
 * the record. */
struct blk_plug_cb {
	struct list_head list;
	blk_plug_cb_fn callback;
	void *data;
};

enum rq_cmd_type_bits {
	REQ_TYPE_FS = 1,
	REQ_TYPE_BLOCK_PC = 2,
	REQ_TYPE_DRV_PRIV = 3,
};

/* Bits of request.atomic_flags. */
#define REQ_ATOM_COMPLETE	0
#define REQ_ATOM_STARTED	1

#define BLK_MAX_CDB		16
/* The operation's place in a request's 64-bit flag word. */
#define REQ_OP_SHIFT		61

typedef void(rq_end_io_fn)(struct request *rq, int error);

/* One operation over a contiguous sector range, made of the bios chained
 * from bio to biotail: what a request-based queue hands its driver. */
struct request {
	struct list_head queuelist;
	union {
		struct call_single_data csd;	/* completion on another CPU */
		u64 fifo_time;
	};
	struct request_queue *q;
	void *mq_ctx;
	int cpu;
	unsigned int cmd_type;
	u64 cmd_flags;
	unsigned long atomic_flags;
	unsigned int __data_len;
	u64 __sector;
	struct bio *bio;
	struct bio *biotail;
	union {
		struct hlist_node hash;
		struct list_head ipi_list;
	};
	union {
		struct rb_node rb_node;
		void *completion_data;
	};
	union {
		struct {
			struct io_cq *icq;
			void *priv[2];
		} elv;
		struct {
			unsigned int seq;
			struct list_head list;
			rq_end_io_fn *saved_end_io;
		} flush;
	};
	struct gendisk *rq_disk;
	struct hd_struct *part;
	unsigned long start_time;
	struct request_list *rl;
	u64 start_time_ns;
	u64 io_start_time_ns;
	unsigned short nr_phys_segments;
	unsigned short nr_integrity_segments;
	unsigned short ioprio;
	void *special;
	int tag;
	int errors;
	unsigned char __cmd[BLK_MAX_CDB];
	unsigned char *cmd;
	unsigned short cmd_len;
	unsigned int extra_len;
	unsigned int sense_len;
	unsigned int resid_len;
	void *sense;
	unsigned long deadline;
	struct list_head timeout_list;
	unsigned int timeout;
	int retries;
	rq_end_io_fn *end_io;
	void *end_io_data;
	struct request *next_rq;
};

/* request_list.flags; its counts are by class, BLK_RW_ASYNC and
 * BLK_RW_SYNC. */
#define RL_SYNC_FULL	0
#define RL_ASYNC_FULL	1

/* The requests one group may have in flight on a queue, by class. */
struct request_list {
	struct request_queue *q;
	struct blkcg_gq *blkg;
	int count[2];
	int starved[2];
	struct mempool_s *rq_pool;
	wait_queue_head_t wait[2];
	unsigned int flags;
};

/* Results of a driver's prep_rq_fn. */
#define BLKPREP_OK	0
#define BLKPREP_KILL	1
#define BLKPREP_DEFER	2
#define BLKPREP_INVALID	3

typedef void(request_fn_proc)(struct request_queue *q);
typedef int(prep_rq_fn_t)(struct request_queue *q, struct request *rq);
typedef void(unprep_rq_fn_t)(struct request_queue *q, struct request *rq);

typedef blk_qc_t(make_request_fn_t)(struct request_queue *q, struct bio *bio);
typedef void(softirq_done_fn_t)(struct request *rq);

/* What a driver's time-out handler wants done with a request. */
enum blk_eh_timer_return {
	BLK_EH_NOT_HANDLED = 0,	/* the driver completes it itself */
	BLK_EH_HANDLED = 1,	/* complete it now */
	BLK_EH_RESET_TIMER = 2,	/* give it another timeout */
};
typedef enum blk_eh_timer_return(rq_timed_out_fn_t)(struct request *rq);

/* Legacy tags: a map shared by the queues of one host, or a queue's own.
 * A set bit of tag_map is the lock on its slot of tag_index. */
struct blk_queue_tag {
	struct request **tag_index;
	unsigned long *tag_map;
	int busy;
	int max_depth;
	int real_max_depth;
	atomic_t refcnt;
	int alloc_policy;
	int next_tag;
};
#define BLK_TAG_ALLOC_FIFO	0
#define BLK_TAG_ALLOC_RR	1

/* Requests waiting for the steps of a device cache flush; one flush is in
 * flight at a time, the others collect on the pending list. */
struct blk_flush_queue {
	unsigned int flush_queue_delayed : 1;
	unsigned int flush_pending_idx : 1;
	unsigned int flush_running_idx : 1;
	unsigned long flush_pending_since;
	struct list_head flush_queue[2];
	struct list_head flush_data_in_flight;
	struct request *flush_rq;
	struct request *orig_rq;
	spinlock_t mq_flush_lock;
};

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
#define QF_BIDI		27
#define QUEUE_FLAG_DEFAULT ((1UL << QF_IO_STAT) | (1UL << QF_STACKABLE) | \
			    (1UL << QF_SAME_COMP) | (1UL << QF_ADD_RANDOM))

/* One device's queue: bio-based (the driver's make_request_fn takes each
 * bio) or request-based (bios become requests that a scheduler orders and
 * the driver's request_fn pulls). */
struct request_queue {
	struct list_head queue_head;
	struct request *last_merge;
	struct elevator_queue *elevator;
	int nr_rqs[2];
	int nr_rqs_elvpriv;
	struct request_list root_rl;
	request_fn_proc *request_fn;
	make_request_fn_t *make_request_fn;
	prep_rq_fn_t *prep_rq_fn;
	unprep_rq_fn_t *unprep_rq_fn;
	softirq_done_fn_t *softirq_done_fn;
	rq_timed_out_fn_t *rq_timed_out_fn;
	unsigned int nr_sorted;
	u64 end_sector;
	struct request *boundary_rq;
	struct delayed_work delay_work;
	struct backing_dev_info backing_dev_info;
	void *queuedata;
	unsigned long queue_flags;
	int id;
	gfp_t bounce_gfp;
	spinlock_t __queue_lock;
	spinlock_t *queue_lock;
	struct kobject kobj;
	/* Runtime PM (request-based queues whose driver asked for it):
	 * the device, its state as the queue sees it, and the requests
	 * allocated and not freed that are not PM commands. */
	struct device *dev;
	enum rpm_status rpm_status;
	unsigned int nr_pending;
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
	struct work_struct timeout_work;
	struct list_head timeout_list;
	struct blk_queue_tag *queue_tags;
	struct list_head tag_busy_list;
	struct list_head icq_list;
	struct list_head blkg_list;
	/* Block control groups: the root cgroup's group, the policies
	 * active here (a bitmap by policy id) and throttling's state. */
	struct blkcg_gq *root_blkg;
	unsigned long blkcg_pols[1];
	struct throtl_data *td;
	struct queue_limits limits;
	struct blk_integrity integrity;
	/* bsg: the queue's node, and for a transport queue its job function
	 * with the size of its private area per job. */
	struct bsg_class_device bsg_dev;
	int (*bsg_job_fn)(struct bsg_job *job);
	int bsg_job_size;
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
	struct blk_flush_queue *fq;

	/* Multi-queue queues: the driver's operations, the per-CPU
	 * software queues, the hardware contexts and the CPU map between
	 * them, shared with the tag set. */
	const struct blk_mq_ops *mq_ops;
	unsigned int *mq_map;
	struct blk_mq_ctx *queue_ctx;	/* per CPU */
	unsigned int nr_queues;
	struct blk_mq_hw_ctx **queue_hw_ctx;
	unsigned int nr_hw_queues;
	struct list_head all_q_node;
	struct blk_mq_tag_set *tag_set;
	struct list_head tag_set_list;
	struct list_head requeue_list;
	spinlock_t requeue_lock;
	struct delayed_work requeue_work;
	struct kobject mq_kobj;
	bool mq_sysfs_init_done;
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

static inline void queue_flag_clear_unlocked(unsigned int bit, struct request_queue *q)
{
	__clear_bit(bit, &q->queue_flags);
}

#define blk_queue_dying(q)	blk_queue_flag(q, QF_DYING)
#define blk_queue_dead(q)	blk_queue_flag(q, QF_DEAD)
#define blk_queue_bypass(q)	blk_queue_flag(q, QF_BYPASS)
#define blk_queue_init_done(q)	blk_queue_flag(q, QF_INIT_DONE)
#define blk_queue_discard(q)	blk_queue_flag(q, QF_DISCARD)
#define blk_queue_secure_erase(q) blk_queue_flag(q, QF_SECERASE)
#define blk_queue_stopped(q)	blk_queue_flag(q, QF_STOPPED)
#define blk_queue_nomerges(q)	blk_queue_flag(q, QF_NOMERGES)
#define blk_queue_noxmerges(q)	blk_queue_flag(q, QF_NOXMERGES)
#define blk_queue_io_stat(q)	blk_queue_flag(q, QF_IO_STAT)
#define blk_queue_tagged(q)	blk_queue_flag(q, QF_QUEUED)

static inline unsigned int req_op(const struct request *rq)
{
	return (unsigned int)(rq->cmd_flags >> REQ_OP_SHIFT);
}

static inline void req_set_op_attrs(struct request *rq, unsigned int op, u64 flags)
{
	rq->cmd_flags = ((u64)op << REQ_OP_SHIFT) | flags;
}

static inline u64 blk_rq_pos(const struct request *rq)
{
	return rq->__sector;
}

static inline unsigned int blk_rq_bytes(const struct request *rq)
{
	return rq->__data_len;
}

static inline unsigned int blk_rq_sectors(const struct request *rq)
{
	return rq->__data_len >> 9;
}

/* 0 for a read, 1 for every other operation. */
static inline int rq_data_dir(const struct request *rq)
{
	return req_op(rq) != REQ_OP_READ;
}

static inline bool rw_is_sync(unsigned int op, u64 flags)
{
	return op == REQ_OP_READ || (flags & REQ_SYNC);
}

static inline bool rq_is_sync(const struct request *rq)
{
	return rw_is_sync(req_op(rq), rq->cmd_flags);
}

/* Started file-system requests are counted in flight. */
static inline bool blk_account_rq(const struct request *rq)
{
	return (rq->cmd_flags & REQ_STARTED) && rq->cmd_type == REQ_TYPE_FS;
}

static inline bool blk_rq_started(const struct request *rq)
{
	return rq->cmd_flags & REQ_STARTED;
}

/* Whether the scheduler and the merge paths may merge into it. */
static inline bool rq_mergeable(const struct request *rq)
{
	return rq->cmd_type == REQ_TYPE_FS && req_op(rq) != REQ_OP_FLUSH &&
	       !(rq->cmd_flags & REQ_NOMERGE_FLAGS);
}

static inline bool bio_mergeable(const struct bio *bio)
{
	return !(bio->bi_opf & REQ_NOMERGE_FLAGS);
}

/* The bytes of the request's current segment. */
static inline unsigned int blk_rq_cur_bytes(const struct request *rq)
{
	if (!rq->bio)
		return 0;
	if (!bio_has_data(rq->bio))
		return rq->bio->bi_iter.bi_size;
	return bio_iter_iovec(rq->bio, rq->bio->bi_iter).bv_len;
}

static inline unsigned int blk_rq_cur_sectors(const struct request *rq)
{
	return blk_rq_cur_bytes(rq) >> 9;
}

/* The most a request of this operation may carry, in sectors. */
static inline unsigned int blk_queue_get_max_sectors(const struct request_queue *q, unsigned int op)
{
	if (op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE)
		return q->limits.max_discard_sectors < (0xFFFFFFFFU >> 9) ? q->limits.max_discard_sectors
									: (0xFFFFFFFFU >> 9);
	if (op == REQ_OP_WRITE_SAME)
		return q->limits.max_write_same_sectors;
	return q->limits.max_sectors;
}

/* ... and at offset, which for chunked devices ends at the chunk. */
static inline unsigned int blk_max_size_offset(const struct request_queue *q, u64 offset)
{
	unsigned int chunk = q->limits.chunk_sectors;

	if (!chunk)
		return q->limits.max_sectors;
	return chunk - (unsigned int)(offset & (chunk - 1));
}

static inline unsigned int blk_rq_get_max_sectors(const struct request *rq, u64 offset)
{
	const struct request_queue *q = rq->q;
	unsigned int op = req_op(rq);
	unsigned int max;

	if (rq->cmd_type != REQ_TYPE_FS)
		return q->limits.max_hw_sectors;
	max = blk_queue_get_max_sectors(q, op);
	if (!q->limits.chunk_sectors || op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE)
		return max;
	unsigned int in_chunk = blk_max_size_offset(q, offset);

	return in_chunk < max ? in_chunk : max;
}

/* Walks every bio of a request. */
#define __rq_for_each_bio(_bio, rq) \
	if ((rq->bio))              \
		for (_bio = (rq)->bio; _bio; _bio = _bio->bi_next)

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
/* The pool of DMA-zone pages that devices below 4 GiB bounce through,
 * made once; always 0. */
int init_emergency_isa_pool(void);
void *mempool_alloc_pages_isa(gfp_t gfp_mask, void *data);
/* Replaces *bio by a clone whose pages above the queue's bounce_pfn come
 * from a bounce pool, when it has any. */
void blk_queue_bounce(struct request_queue *q, struct bio **bio);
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
/* Merges a member device's limits, used from byte offset, into a stacked
 * disk's queue. */
void disk_stack_limits(struct gendisk *disk, struct block_device *bdev, u64 offset);
void blk_queue_prep_rq(struct request_queue *q, prep_rq_fn_t *pfn);
void blk_queue_unprep_rq(struct request_queue *q, unprep_rq_fn_t *ufn);
void blk_queue_softirq_done(struct request_queue *q, softirq_done_fn_t *fn);
void blk_queue_rq_timed_out(struct request_queue *q, rq_timed_out_fn_t *fn);
/* The request-list thresholds, from nr_requests. */
void blk_queue_congestion_threshold(struct request_queue *q);
KOVRA_END_DECLS

/* Request-based queues: request lists and allocation. */
KOVRA_BEGIN_DECLS
struct request_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock);
struct request_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node_id);
struct request_queue *blk_init_allocated_queue(struct request_queue *q, request_fn_proc *rfn,
					       spinlock_t *lock);
[[nodiscard]] int blk_init_rl(struct request_list *rl, struct request_queue *q, gfp_t gfp_mask);
void blk_exit_rl(struct request_list *rl);
int blk_update_nr_requests(struct request_queue *q, unsigned int nr);
struct request *blk_get_request(struct request_queue *q, int rw, gfp_t gfp_mask);
void blk_put_request(struct request *rq);
void __blk_put_request(struct request_queue *q, struct request *rq);
void blk_rq_init(struct request_queue *q, struct request *rq);
void blk_rq_set_block_pc(struct request *rq);
typedef int(bio_clone_ctr_fn)(struct bio *clone, struct bio *src, void *data);
[[nodiscard]] int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bio_set *bs,
				    gfp_t gfp_mask, bio_clone_ctr_fn *bio_ctr, void *data);
void blk_rq_unprep_clone(struct request *rq);
void blk_add_request_payload(struct request *rq, struct page *page, int offset, unsigned int len);
unsigned int blk_rq_err_bytes(const struct request *rq);

/* Bios into requests, and plugging. */
blk_qc_t blk_queue_bio(struct request_queue *q, struct bio *bio);
void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule);
struct blk_plug_cb *blk_check_plugged(blk_plug_cb_fn unplug, void *data, int size);
unsigned int blk_plug_queued_count(struct request_queue *q);
bool blk_attempt_plug_merge(struct request_queue *q, struct bio *bio, unsigned int *request_count,
			    struct request **same_queue_rq);
bool bio_attempt_back_merge(struct request_queue *q, struct request *req, struct bio *bio);
bool bio_attempt_front_merge(struct request_queue *q, struct request *req, struct bio *bio);
void blk_rq_bio_prep(struct request_queue *q, struct request *rq, struct bio *bio);
void init_request_from_bio(struct request *req, struct bio *bio);
/* list_sort order of plugged requests: by queue, then sector. */
int plug_rq_cmp(void *priv, struct list_head *a, struct list_head *b);

/* Running queues, and the driver's side: fetching, completing. */
void __blk_run_queue(struct request_queue *q);
void __blk_run_queue_uncond(struct request_queue *q);
void blk_run_queue(struct request_queue *q);
void blk_run_queue_async(struct request_queue *q);
void blk_delay_queue(struct request_queue *q, unsigned long msecs);
void blk_start_queue(struct request_queue *q);
void blk_stop_queue(struct request_queue *q);
struct request *blk_peek_request(struct request_queue *q);
struct request *blk_fetch_request(struct request_queue *q);
void blk_start_request(struct request *req);
void blk_dequeue_request(struct request *rq);
void blk_requeue_request(struct request_queue *q, struct request *rq);
void blk_unprep_request(struct request *req);
bool blk_update_request(struct request *req, int error, unsigned int nr_bytes);
bool blk_update_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			     unsigned int bidi_bytes);
void blk_finish_request(struct request *req, int error);
bool blk_end_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			  unsigned int bidi_bytes);
bool __blk_end_bidi_request(struct request *rq, int error, unsigned int nr_bytes,
			    unsigned int bidi_bytes);
bool blk_end_request(struct request *rq, int error, unsigned int nr_bytes);
void blk_end_request_all(struct request *rq, int error);
bool blk_end_request_cur(struct request *rq, int error);
bool blk_end_request_err(struct request *rq, int error);
bool __blk_end_request(struct request *rq, int error, unsigned int nr_bytes);
void __blk_end_request_all(struct request *rq, int error);
bool __blk_end_request_cur(struct request *rq, int error);
bool __blk_end_request_err(struct request *rq, int error);
void blk_account_io_start(struct request *req, bool new_io);
void blk_account_io_completion(struct request *req, unsigned int bytes);
void blk_account_io_done(struct request *req);
[[nodiscard]] int blk_insert_cloned_request(struct request_queue *q, struct request *rq);
bool blk_poll(struct request_queue *q, blk_qc_t cookie);

/* Completion from interrupt context, through the block softirq on a CPU
 * near the submitter; a request is completed once, whoever comes first
 * of the driver and the time-out handling. */
void blk_complete_request(struct request *rq);
void __blk_complete_request(struct request *rq);
void blk_abort_request(struct request *rq);

/* Pass-through requests: executed and waited for, or with a callback. */
void blk_execute_rq_nowait(struct request_queue *q, struct gendisk *disk, struct request *rq,
			   int at_head, rq_end_io_fn *done);
int blk_execute_rq(struct request_queue *q, struct gendisk *disk, struct request *rq, int at_head);

/* Legacy tags. */
struct blk_queue_tag *blk_init_tags(int depth, int alloc_policy);
void blk_free_tags(struct blk_queue_tag *bqt);
int blk_queue_init_tags(struct request_queue *q, int depth, struct blk_queue_tag *tags,
			int alloc_policy);
int blk_queue_resize_tags(struct request_queue *q, int new_depth);
void blk_queue_free_tags(struct request_queue *q);
void __blk_queue_free_tags(struct request_queue *q);
int blk_queue_start_tag(struct request_queue *q, struct request *rq);
void blk_queue_end_tag(struct request_queue *q, struct request *rq);
struct request *blk_queue_find_tag(struct request_queue *q, int tag);
void blk_queue_invalidate_tags(struct request_queue *q);
void blk_dump_rq_flags(struct request *rq, const char *msg);

/* Range operations.  Flags of the discards: a secure erase instead, and
 * the range must read back as zeroes. */
#define DISCARD_F_SECURE	(1UL << 0)
#define DISCARD_F_ZERO		(1UL << 1)
/* Builds a discard chain and submits all of it but its last bio, left in
 * *biop for the caller to submit. */
int __blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			   unsigned long flags, struct bio **biop);
int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 unsigned long flags);
int blkdev_issue_write_same(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			    struct page *page);
/* By discard (when allowed and it reads back zeroes), write-same of the
 * zero page, or writes of the zero page, the first that works. */
int blkdev_issue_zeroout(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp_mask,
			 bool discard);

/* Packet commands from user space: 0 when the caller may send cmd (any
 * command with the raw-I/O capability; else read-safe ones, and
 * write-safe ones on a device open for writing), otherwise -EPERM. */
int blk_verify_command(const unsigned char *cmd, int has_write_perm);
/* -1 when the queue's limits are misaligned, else the device's offset
 * from its natural alignment, in bytes. */
int bdev_alignment_offset(struct block_device *bdev);
/* Discards are possible and read back as zeroes. */
bool queue_discard_zeroes_data(struct request_queue *q);
unsigned int blk_sg_timeout(struct request_queue *q, unsigned int msecs);
int blk_scsi_ioctl_init(void);
/* Executes the six-byte command cmd with data in byte 4 (start-stop:
 * 2 ejects, 3 closes the tray) and waits: its result. */
int __blk_send_generic(struct request_queue *q, struct gendisk *bd_disk, int cmd, int data);
/* Pass-through timeouts: the default, and the least a command gets. */
#define BLK_DEFAULT_SG_TIMEOUT	(60 * HZ)
#define BLK_MIN_SG_TIMEOUT	(7 * HZ)
/* The generic SCSI ioctls (SG_IO and the rest) on a queue, and their
 * entry from a disk's ioctl, which keeps partitions off the commands
 * that reach the whole disk unless the caller has the raw-I/O
 * capability. */
int scsi_cmd_ioctl(struct request_queue *q, struct gendisk *bd_disk, unsigned int mode,
		   unsigned int cmd, void __user *arg);
int scsi_verify_blk_ioctl(struct block_device *bd, unsigned int cmd);
int scsi_cmd_blk_ioctl(struct block_device *bd, unsigned int mode, unsigned int cmd,
		       void __user *arg);

/* Runtime power management: the driver ties its queue to its device and
 * calls the pre and post hooks from its runtime suspend and resume
 * callbacks; they do nothing for a queue without a device. */
void blk_pm_runtime_init(struct request_queue *q, struct device *dev);
/* -EBUSY while requests are pending. */
int blk_pre_runtime_suspend(struct request_queue *q);
void blk_post_runtime_suspend(struct request_queue *q, int err);
void blk_pre_runtime_resume(struct request_queue *q);
void blk_post_runtime_resume(struct request_queue *q, int err);
/* For a device that system resume left active. */
void blk_set_runtime_active(struct request_queue *q);
/* The request path's side, queue lock held: freeing, requeueing and
 * inserting a request, and whether the driver may see one now. */
void blk_pm_put_request(struct request *rq);
void blk_pm_requeue_request(struct request *rq);
void blk_pm_add_request(struct request_queue *q, struct request *rq);
bool blk_pm_may_dispatch(struct request_queue *q, struct request *rq);

/* Pages a pass-through caller supplies instead of having them allocated:
 * nr_entries blocks of 2^page_order pages, used from byte offset on. */
struct rq_map_data {
	struct page **pages;
	int page_order;
	int nr_entries;
	unsigned long offset;
	int null_mapped;	/* no copying from or to user memory */
	int from_user;		/* copy the user data in even for a read */
};

/* Attaching buffers to pass-through requests: user pages are pinned, or,
 * when they do not suit the queue's DMA alignment, copied through pages
 * of our own (in before a write, out after a read by the unmap).  Each
 * returns an error pointer or number with nothing held. */
struct bio *bio_map_user_iov(struct request_queue *q, const struct iov_iter *iter, gfp_t gfp_mask);
void bio_unmap_user(struct bio *bio);
struct bio *bio_copy_user_iov(struct request_queue *q, struct rq_map_data *map_data,
			      const struct iov_iter *iter, gfp_t gfp_mask);
int bio_uncopy_user(struct bio *bio);
struct bio *bio_map_kern(struct request_queue *q, void *data, unsigned int len, gfp_t gfp_mask);
struct bio *bio_copy_kern(struct request_queue *q, void *data, unsigned int len, gfp_t gfp_mask,
			  int reading);
int blk_rq_append_bio(struct request *rq, struct bio *bio);
int blk_rq_map_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
			const struct iov_iter *iter, gfp_t gfp_mask);
int blk_rq_map_user(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
		    void __user *ubuf, unsigned long len, gfp_t gfp_mask);
/* After completion: releases every bio of the chain from bio, copying a
 * read out to user memory; 0 or the first error. */
int blk_rq_unmap_user(struct bio *bio);
int blk_rq_map_kern(struct request_queue *q, struct request *rq, void *kbuf, unsigned int len,
		    gfp_t gfp_mask);

/* Merging of requests. */
int ll_back_merge_fn(struct request_queue *q, struct request *req, struct bio *bio);
int ll_front_merge_fn(struct request_queue *q, struct request *req, struct bio *bio);
void blk_recalc_rq_segments(struct request *rq);
int blk_rq_map_sg(struct request_queue *q, struct request *rq, struct scatterlist *sglist);
int attempt_back_merge(struct request_queue *q, struct request *rq);
int attempt_front_merge(struct request_queue *q, struct request *rq);
int blk_attempt_req_merge(struct request_queue *q, struct request *rq, struct request *next);
bool blk_rq_merge_ok(struct request *rq, struct bio *bio);
int blk_try_merge(struct request *rq, struct bio *bio);
void blk_rq_set_mixed_merge(struct request *rq);
bool blk_write_same_mergeable(struct bio *a, struct bio *b);

/* Work on the block layer's own workqueue. */
bool kblockd_schedule_work(struct work_struct *work);
bool kblockd_schedule_work_on(int cpu, struct work_struct *work);
bool kblockd_schedule_delayed_work(struct delayed_work *dwork, unsigned long delay);
bool kblockd_schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay);
KOVRA_END_DECLS

#endif
