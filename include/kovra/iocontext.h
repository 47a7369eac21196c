/* A task's I/O context: its I/O priority and the batching state of request
 * allocation, shared by the tasks of a clone with CLONE_IO. */
#ifndef KOVRA_IOCONTEXT_H
#define KOVRA_IOCONTEXT_H

#include <kovra/atomic.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/radix-tree.h>
#include <kovra/workqueue.h>

struct task_struct;
struct request_queue;
struct kmem_cache;

/* io_cq.flags: the scheduler's exit step has run. */
#define ICQ_EXITED	(1U << 2)

/* The head of a scheduler's record for one (context, queue) pair.  Once
 * the record is being freed, q_node holds the cache it goes back to and
 * ioc_node the grace-period callback. */
struct io_cq {
	struct request_queue *q;
	struct io_context *ioc;
	union {
		struct list_head q_node;
		struct kmem_cache *__rcu_icq_cache;
	};
	union {
		struct list_head ioc_node;
		struct rcu_head __rcu_head;
	};
	unsigned int flags;
};

struct io_context {
	atomic_long_t refcount;		/* references; freed at 0 */
	atomic_t active_ref;		/* tasks using it for I/O */
	atomic_t nr_tasks;		/* tasks sharing it */
	spinlock_t lock;
	unsigned short ioprio;		/* 0: none, the scheduler derives one */
	int nr_batch_requests;		/* requests left to a batching task */
	unsigned long last_waited;	/* jiffies it last waited for a request */
	/* The schedulers' records, by queue id; lock guards both. */
	struct radix_tree_root icq_tree;
	struct io_cq *icq_hint;		/* found last */
	struct list_head icq_list;
	/* Frees records and context when the last reference goes while
	 * records remain (their queue locks cannot be taken there). */
	struct work_struct release_work;
};

KOVRA_BEGIN_DECLS

/* 0 when task has a context afterwards; -ENOMEM, or -EBUSY when task is
 * another task that is exiting. */
int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node);
/* task's context with a reference, made if need be; null when none can be. */
struct io_context *get_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node);
void get_io_context(struct io_context *ioc);
void put_io_context(struct io_context *ioc);
void put_io_context_active(struct io_context *ioc);
/* Detaches an exiting task's context. */
void exit_io_context(struct task_struct *task);
/* The child's context at fork: shared under CLONE_IO, a copy of a set
 * priority otherwise; 0 or -ENOMEM. */
int copy_io(unsigned long clone_flags, struct task_struct *tsk);
int blk_ioc_init(void);
/* The schedulers' records: found under the queue lock (null: none),
 * made on demand (null without memory), and all of a queue's dropped. */
struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q);
struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask);
void ioc_clear_queue(struct request_queue *q);

KOVRA_END_DECLS

#endif
