/* Multi-queue block devices: a driver describes its hardware queues once
 * in a tag set; each request queue built on it gets a software queue per
 * CPU and a hardware context per hardware queue, requests pre-allocated
 * and indexed by tag, and runs that hand requests to the driver's
 * queue_rq. */
#ifndef KOVRA_BLK_MQ_H
#define KOVRA_BLK_MQ_H

#include <kovra/types.h>
#include <kovra/blkdev.h>
#include <kovra/cpumask.h>
#include <kovra/kobject.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/sbitmap.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>

struct blk_mq_tags;
struct blk_mq_hw_ctx;
struct blk_mq_tag_set;
struct pci_dev;
struct device;

/* What a run hands queue_rq for one request. */
struct blk_mq_queue_data {
	struct request *rq;
	struct list_head *list;	/* null for the first of a run */
	bool last;		/* nothing follows in this run */
};

/* queue_rq results. */
#define BLK_MQ_RQ_QUEUE_OK	0
#define BLK_MQ_RQ_QUEUE_BUSY	1
#define BLK_MQ_RQ_QUEUE_ERROR	2

typedef int(queue_rq_fn)(struct blk_mq_hw_ctx *hctx, const struct blk_mq_queue_data *bd);
typedef enum blk_eh_timer_return(timeout_fn)(struct request *rq, bool reserved);
typedef int(poll_fn)(struct blk_mq_hw_ctx *hctx, unsigned int tag);
typedef int(init_hctx_fn)(struct blk_mq_hw_ctx *hctx, void *data, unsigned int index);
typedef void(exit_hctx_fn)(struct blk_mq_hw_ctx *hctx, unsigned int index);
typedef int(init_request_fn)(void *data, struct request *rq, unsigned int hctx_idx,
			     unsigned int index, unsigned int numa_node);
typedef void(exit_request_fn)(void *data, struct request *rq, unsigned int hctx_idx,
			      unsigned int index);
typedef int(reinit_request_fn)(void *data, struct request *rq);
typedef int(map_queues_fn)(struct blk_mq_tag_set *set);

struct blk_mq_ops {
	queue_rq_fn *queue_rq;
	timeout_fn *timeout;
	poll_fn *poll;
	softirq_done_fn_t *complete;
	init_hctx_fn *init_hctx;
	exit_hctx_fn *exit_hctx;
	init_request_fn *init_request;
	exit_request_fn *exit_request;
	reinit_request_fn *reinit_request;
	map_queues_fn *map_queues;
};

/* Tag-set flags. */
#define BLK_MQ_F_SHOULD_MERGE		(1U << 0)
#define BLK_MQ_F_TAG_SHARED		(1U << 1)
#define BLK_MQ_F_SG_MERGE		(1U << 2)
#define BLK_MQ_F_DEFER_ISSUE		(1U << 4)
#define BLK_MQ_F_BLOCKING		(1U << 5)
#define BLK_MQ_F_ALLOC_POLICY_START_BIT	8
#define BLK_MQ_F_ALLOC_POLICY_BITS	1
#define BLK_MQ_FLAG_TO_ALLOC_POLICY(flags) \
	(((flags) >> BLK_MQ_F_ALLOC_POLICY_START_BIT) & ((1U << BLK_MQ_F_ALLOC_POLICY_BITS) - 1))

/* Hardware-context state bits. */
#define BLK_MQ_S_STOPPED	0
#define BLK_MQ_S_TAG_ACTIVE	1

#define BLK_MQ_MAX_DEPTH	10240
#define BLK_MQ_CPU_WORK_BATCH	8

/* The driver's description of its hardware. */
struct blk_mq_tag_set {
	unsigned int *mq_map;
	const struct blk_mq_ops *ops;
	unsigned int nr_hw_queues;
	unsigned int queue_depth;
	unsigned int reserved_tags;
	unsigned int cmd_size;
	int numa_node;
	unsigned int timeout;
	unsigned int flags;
	void *driver_data;
	struct blk_mq_tags **tags;
	struct mutex tag_list_lock;
	struct list_head tag_list;
};

/* One hardware queue of a request queue. */
struct blk_mq_hw_ctx {
	struct {
		spinlock_t lock;
		struct list_head dispatch;
		unsigned long state;
	} __attribute__((aligned(64)));
	struct work_struct run_work;
	cpumask_var_t cpumask;
	int next_cpu;
	int next_cpu_batch;
	unsigned long flags;
	struct request_queue *queue;
	struct blk_flush_queue *fq;
	void *driver_data;
	struct sbitmap ctx_map;
	struct blk_mq_ctx **ctxs;
	unsigned int nr_ctx;
	atomic_t wait_index;
	struct blk_mq_tags *tags;
	unsigned long queued;
	unsigned long run;
#define BLK_MQ_MAX_DISPATCH_ORDER 7
	unsigned long dispatched[BLK_MQ_MAX_DISPATCH_ORDER];
	unsigned int numa_node;
	unsigned int queue_num;
	atomic_t nr_active;
	struct delayed_work delay_work;
	struct hlist_node cpuhp_dead;
	struct kobject kobj;
	unsigned long poll_considered;
	unsigned long poll_invoked;
	unsigned long poll_success;
};

/* One CPU's software queue of a request queue. */
struct blk_mq_ctx {
	struct {
		spinlock_t lock;
		struct list_head rq_list;
	} __attribute__((aligned(64)));
	unsigned int cpu;
	unsigned int index_hw;
	unsigned long rq_dispatched[2];
	unsigned long rq_merged;
	unsigned long rq_completed[2] __attribute__((aligned(64)));
	struct request_queue *queue;
	struct kobject kobj;
} __attribute__((aligned(64)));

/* Request allocation flags. */
#define BLK_MQ_REQ_NOWAIT	(1U << 0)
#define BLK_MQ_REQ_RESERVED	(1U << 1)

#define BLK_MQ_UNIQUE_TAG_BITS	16
#define BLK_MQ_UNIQUE_TAG_MASK	((1U << BLK_MQ_UNIQUE_TAG_BITS) - 1)

typedef void(busy_iter_fn)(struct blk_mq_hw_ctx *hctx, struct request *rq, void *data,
			   bool reserved);
typedef void(busy_tag_iter_fn)(struct request *rq, void *data, bool reserved);

KOVRA_BEGIN_DECLS
/* The driver's space behind a request. */
static inline void *blk_mq_rq_to_pdu(struct request *rq)
{
	return rq + 1;
}

/* Tag sets and queues. */
[[nodiscard]] int blk_mq_alloc_tag_set(struct blk_mq_tag_set *set);
void blk_mq_free_tag_set(struct blk_mq_tag_set *set);
struct request_queue *blk_mq_init_queue(struct blk_mq_tag_set *set);
struct request_queue *blk_mq_init_allocated_queue(struct blk_mq_tag_set *set,
						  struct request_queue *q);
[[nodiscard]] int blk_mq_pci_map_queues(struct blk_mq_tag_set *set, struct pci_dev *pdev);
void blk_mq_update_nr_hw_queues(struct blk_mq_tag_set *set, int nr_hw_queues);

/* Submission and runs. */
struct request *blk_mq_alloc_request(struct request_queue *q, int rw, unsigned int flags);
struct request *blk_mq_alloc_request_hctx(struct request_queue *q, int rw, unsigned int flags,
					  unsigned int hctx_idx);
void blk_mq_start_request(struct request *rq);
bool blk_mq_request_started(struct request *rq);
void blk_mq_insert_request(struct request *rq, bool at_head, bool run_queue, bool async);
void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async);
void blk_mq_run_hw_queues(struct request_queue *q, bool async);
void blk_mq_stop_hw_queue(struct blk_mq_hw_ctx *hctx);
void blk_mq_stop_hw_queues(struct request_queue *q);
void blk_mq_start_hw_queue(struct blk_mq_hw_ctx *hctx);
void blk_mq_start_hw_queues(struct request_queue *q);
void blk_mq_start_stopped_hw_queues(struct request_queue *q, bool async);
void blk_mq_delay_queue(struct blk_mq_hw_ctx *hctx, unsigned long msecs);
bool blk_mq_can_queue(struct blk_mq_hw_ctx *hctx);

/* Completion, requeue and freezing. */
void blk_mq_complete_request(struct request *rq, int error);
void blk_mq_end_request(struct request *rq, int error);
void __blk_mq_end_request(struct request *rq, int error);
void blk_mq_free_request(struct request *rq);
void blk_mq_free_hctx_request(struct blk_mq_hw_ctx *hctx, struct request *rq);
void blk_mq_requeue_request(struct request *rq);
void blk_mq_add_to_requeue_list(struct request *rq, bool at_head);
void blk_mq_kick_requeue_list(struct request_queue *q);
void blk_mq_delay_kick_requeue_list(struct request_queue *q, unsigned long msecs);
void blk_mq_cancel_requeue_work(struct request_queue *q);
void blk_mq_abort_requeue_list(struct request_queue *q);
void blk_mq_freeze_queue(struct request_queue *q);
void blk_mq_freeze_queue_wait(struct request_queue *q);
void blk_mq_freeze_queue_start(struct request_queue *q);
void blk_mq_unfreeze_queue(struct request_queue *q);
struct request *blk_mq_tag_to_rq(struct blk_mq_tags *tags, unsigned int tag);

/* Tags. */
void blk_mq_tagset_busy_iter(struct blk_mq_tag_set *set, busy_tag_iter_fn *fn, void *priv);
[[nodiscard]] int blk_mq_reinit_tagset(struct blk_mq_tag_set *set);
u32 blk_mq_unique_tag(struct request *rq);

/* Registration of the sysfs view, by the queue's registration. */
[[nodiscard]] int blk_mq_register_dev(struct device *dev, struct request_queue *q);
void blk_mq_unregister_dev(struct device *dev, struct request_queue *q);
KOVRA_END_DECLS

#endif
