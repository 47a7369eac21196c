/* What the multi-queue units of the block layer share: the tag pools,
 * request allocation data and the calls between set-up, submission,
 * completion, tags and the sysfs view. */
#ifndef KOVRA_BLOCK_BLK_MQ_H
#define KOVRA_BLOCK_BLK_MQ_H

#include <kovra/blk-mq.h>


/* The tags of one hardware queue index: reserved ones first (bit n of
 * breserved_tags is tag n), then the normal ones (bit n of bitmap_tags
 * is tag nr_reserved_tags + n). */
struct blk_mq_tags {
	unsigned int nr_tags;
	unsigned int nr_reserved_tags;
	atomic_t active_queues;
	struct sbitmap_queue bitmap_tags;
	struct sbitmap_queue breserved_tags;
	struct request **rqs;
	struct list_head page_list;
};

#define BLK_MQ_TAG_FAIL		(~0U)
#define BLK_MQ_TAG_MIN		1
#define BLK_MQ_TAG_MAX		(BLK_MQ_TAG_FAIL - 1)

/* A request allocation: the allocator may move ctx and hctx when the
 * task sleeps and wakes on another CPU. */
struct blk_mq_alloc_data {
	struct request_queue *q;
	unsigned int flags;
	struct blk_mq_ctx *ctx;
	struct blk_mq_hw_ctx *hctx;
};

KOVRA_BEGIN_DECLS
static inline struct blk_mq_ctx *__blk_mq_get_ctx(struct request_queue *q, unsigned int cpu)
{
	return per_cpu_ptr(q->queue_ctx, cpu);
}

static inline struct blk_mq_hw_ctx *blk_mq_map_queue(struct request_queue *q, int cpu)
{
	return q->queue_hw_ctx[q->mq_map[cpu]];
}

/* Mapped: it has software queues and tags; nothing runs an unmapped
 * context. */
static inline bool blk_mq_hw_queue_mapped(struct blk_mq_hw_ctx *hctx)
{
	return hctx->nr_ctx && hctx->tags;
}

static inline bool blk_mq_tag_is_reserved(struct blk_mq_tags *tags, unsigned int tag)
{
	return tag < tags->nr_reserved_tags;
}

/* Set-up (blk-mq.cpp). */
void blk_mq_free_queue(struct request_queue *q);
void blk_mq_release(struct request_queue *q);
[[nodiscard]] int blk_mq_update_nr_requests(struct request_queue *q, unsigned int nr);
/* Orders queue creation, teardown, registration and hot-plug re-mapping. */
extern struct mutex all_q_mutex;
void blk_mq_disable_hotplug(void) __acquires(&all_q_mutex);
void blk_mq_enable_hotplug(void) __releases(&all_q_mutex);
int blk_mq_init(void);
void blk_mq_wake_waiters(struct request_queue *q);
void blk_mq_rq_timed_out(struct request *rq, bool reserved);
void blk_mq_timeout_work(struct work_struct *work);
void __blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx);
void blk_mq_flush_plug_list(struct blk_plug *plug, bool from_schedule);
void blk_mq_insert_requests(struct request_queue *q, struct blk_mq_ctx *ctx,
			    struct list_head *list, unsigned int depth, bool from_schedule);
void blk_mq_hctx_mark_pending(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx);
void blk_mq_clear_started(struct request *rq);
struct request *__blk_mq_alloc_request(struct blk_mq_alloc_data *data, unsigned int op,
				       u64 op_flags);
bool blk_mq_poll(struct request_queue *q, blk_qc_t cookie);

/* CPU maps (blk-mq-cpumap.cpp). */
int blk_mq_map_queues(struct blk_mq_tag_set *set);
int blk_mq_hw_queue_to_node(unsigned int *mq_map, unsigned int index);
/* The default map over explicit masks; first_sibling(cpu) is the lowest
 * CPU of cpu's hyper-thread siblings. */
void blk_mq_map_cpus(unsigned int *map, unsigned int nr_queues, const struct cpumask *online,
		     const struct cpumask *possible, unsigned int (*first_sibling)(unsigned int cpu));

/* Tags (blk-mq-tag.cpp). */
struct blk_mq_tags *blk_mq_init_tags(unsigned int total_tags, unsigned int reserved_tags,
				     int node, int alloc_policy);
void blk_mq_free_tags(struct blk_mq_tags *tags);
unsigned int blk_mq_get_tag(struct blk_mq_alloc_data *data);
void blk_mq_put_tag(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, unsigned int tag);
bool __blk_mq_tag_busy(struct blk_mq_hw_ctx *hctx);
void __blk_mq_tag_idle(struct blk_mq_hw_ctx *hctx);
void blk_mq_tag_wakeup_all(struct blk_mq_tags *tags, bool include_reserve);
bool blk_mq_has_free_tags(struct blk_mq_tags *tags);
[[nodiscard]] int blk_mq_tag_update_depth(struct blk_mq_tags *tags, unsigned int depth);
void blk_mq_queue_tag_busy_iter(struct request_queue *q, busy_iter_fn *fn, void *priv);
ssize_t blk_mq_tag_sysfs_show(struct blk_mq_tags *tags, char *page);
/* Whether hctx may take one more normal tag under a shared set. */
bool hctx_may_queue(struct blk_mq_hw_ctx *hctx, struct sbitmap_queue *bt);

/* The sysfs view (blk-mq-sysfs.cpp). */
void __blk_mq_unregister_dev(struct device *dev, struct request_queue *q);
[[nodiscard]] int blk_mq_sysfs_register(struct request_queue *q);
void blk_mq_sysfs_unregister(struct request_queue *q);
void blk_mq_hctx_kobj_init(struct blk_mq_hw_ctx *hctx);
KOVRA_END_DECLS

#endif
