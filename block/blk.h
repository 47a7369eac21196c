/* What the block layer's own units share. */
#ifndef KOVRA_BLOCK_BLK_H
#define KOVRA_BLOCK_BLK_H

#include <kovra/mutex.h>

#include <kovra/types.h>

struct ida;
struct kmem_cache;
struct kobj_type;
struct bio;
struct io_context;
struct request;
struct request_list;
struct request_queue;
struct blk_flush_queue;
struct work_struct;

KOVRA_BEGIN_DECLS
/* Guards the major names and the device-number region map. */
extern struct mutex block_class_lock;
/* Queue objects, their ids, and the type of their sysfs object, whose
 * release frees all three. */
extern struct kmem_cache *blk_requestq_cachep;
extern struct ida blk_queue_ida;
extern const struct kobj_type blk_queue_ktype;

/* The window in which a task that waited for a request takes its batch:
 * 20 ms. */
#define BLK_BATCH_TIME (HZ / 50)

/* Requests, from the request lists of their queues. */
extern struct kmem_cache *request_cachep;
/* A new request of q, or an error pointer (-ENODEV dying, -ENOMEM); the
 * queue lock is held on entry and on return, and dropped in between. */
struct request *get_request(struct request_queue *q, unsigned int op, unsigned int op_flags,
			    struct bio *bio, gfp_t gfp_mask);
void freed_request(struct request_list *rl, unsigned int op, unsigned int op_flags);
void free_request_struct(void *element, void *data);
void ioc_set_batching(struct request_queue *q, struct io_context *ioc);
bool ioc_batching(struct request_queue *q, struct io_context *ioc);
/* Hands a request that carries a flush or FUA to the flush sequencing. */
void blk_insert_flush(struct request *rq);
/* The flush queue of a request-based queue, made with the queue; null
 * when there is no memory. */
struct blk_flush_queue *blk_alloc_flush_queue(struct request_queue *q, int node, int cmd_size);
void blk_free_flush_queue(struct blk_flush_queue *fq);
/* Advances rq's flush sequence by the steps in seq; true when a request
 * was queued for dispatch.  Queue lock held. */
bool blk_flush_complete_seq(struct request *rq, struct blk_flush_queue *fq, unsigned int seq,
			    int error);

/* Request time-outs, under the queue lock. */
void blk_add_timer(struct request *req);
/* Carries out a driver's answer to a time-out: complete the request with
 * complete, restart its timer, or leave it to the driver. */
void blk_rq_timeout_answer(struct request *req, int ret,
			   void (*complete)(struct request *req));
void blk_delete_timer(struct request *req);
/* The time-out capped to at most five seconds (rounded up) from now. */
unsigned long blk_rq_timeout(unsigned long timeout);
void blk_rq_timed_out_timer(unsigned long data);
void blk_timeout_work(struct work_struct *work);

/* Waits for the queue's requests to leave; queue lock held. */
void __blk_drain_queue(struct request_queue *q, bool drain_all);
KOVRA_END_DECLS

#endif
