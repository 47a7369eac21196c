/* I/O contexts: a task's I/O priority and request-allocation batching,
 * made on its first block I/O (or when its priority is set, or at fork)
 * and shared by the tasks of a CLONE_IO clone. */
#include <kovra/kernel.h>
#include <kovra/iocontext.h>
#include <kovra/blkdev.h>
#include <kovra/elevator.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/radix-tree.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/ioprio.h>
#include <kovra/nodemask.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/task_lock.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *iocontext_cachep;

void get_io_context(struct io_context *ioc)
{
	BUG_ON(ioc->refcount.read() <= 0);
	ioc->refcount.inc();
}
EXPORT_SYMBOL(get_io_context);

/* The scheduler's exit step of a record, once. */
static void ioc_exit_icq(struct io_cq *icq)
{
	struct elevator_type *et = icq->q->elevator->type;

	if (icq->flags & ICQ_EXITED)
		return;
	if (et->ops.elevator_exit_icq_fn)
		et->ops.elevator_exit_icq_fn(icq);
	icq->flags |= ICQ_EXITED;
}

static void icq_free_icq_rcu(struct rcu_head *head)
{
	struct io_cq *icq = container_of(head, struct io_cq, __rcu_head);

	kmem_cache_free(icq->__rcu_icq_cache, icq);
}

/* Unlinks and frees a record; both its queue's lock and ioc->lock held.
 * Lock-free readers of the hint or the tree may still see it until a
 * grace period has passed. */
static void ioc_destroy_icq(struct io_cq *icq)
{
	struct io_context *ioc = icq->ioc;
	struct request_queue *q = icq->q;
	struct elevator_type *et = q->elevator->type;

	radix_tree_delete(&ioc->icq_tree, (unsigned long)q->id);
	list_del_init(&icq->ioc_node);
	list_del_init(&icq->q_node);
	if (READ_ONCE(ioc->icq_hint) == icq)
		WRITE_ONCE(ioc->icq_hint, nullptr);
	ioc_exit_icq(icq);
	icq->__rcu_icq_cache = et->icq_cache;
	call_rcu(&icq->__rcu_head, icq_free_icq_rcu);
}

/* The last reference went while records remained: destroy them here,
 * taking each queue lock only by trying, since the order is queue lock
 * before ioc->lock. */
static void ioc_release_fn(struct work_struct *work) __no_thread_safety_analysis
{
	struct io_context *ioc = container_of(work, struct io_context, release_work);
	unsigned long flags;

	spin_lock_irqsave(&ioc->lock, flags);
	while (!list_empty(&ioc->icq_list)) {
		struct io_cq *icq = list_first_entry(&ioc->icq_list, struct io_cq, ioc_node);
		struct request_queue *q = icq->q;

		if (spin_trylock(q->queue_lock)) {
			ioc_destroy_icq(icq);
			spin_unlock(q->queue_lock);
		} else {
			spin_unlock_irqrestore(&ioc->lock, flags);
			cpu_relax();
			spin_lock_irqsave(&ioc->lock, flags);
		}
	}
	spin_unlock_irqrestore(&ioc->lock, flags);
	kmem_cache_free(iocontext_cachep, ioc);
}

void put_io_context(struct io_context *ioc)
{
	unsigned long flags;
	bool free_ioc = false;

	if (!ioc)
		return;
	BUG_ON(ioc->refcount.read() <= 0);
	if (!ioc->refcount.dec_and_test())
		return;
	/* Records need their queue locks, which may be held here. */
	spin_lock_irqsave(&ioc->lock, flags);
	if (!list_empty(&ioc->icq_list))
		queue_work(system_power_efficient_wq, &ioc->release_work);
	else
		free_ioc = true;
	spin_unlock_irqrestore(&ioc->lock, flags);
	if (free_ioc)
		kmem_cache_free(iocontext_cachep, ioc);
}
EXPORT_SYMBOL(put_io_context);

/* The last task using the context tells the schedulers, which keep their
 * records linked until the last reference goes. */
void put_io_context_active(struct io_context *ioc) __no_thread_safety_analysis
{
	unsigned long flags;

	if (!ioc->active_ref.dec_and_test()) {
		put_io_context(ioc);
		return;
	}
retry:
	spin_lock_irqsave(&ioc->lock, flags);
	{
		struct io_cq *icq;

		list_for_each_entry(icq, &ioc->icq_list, ioc_node) {
			if (icq->flags & ICQ_EXITED)
				continue;
			if (spin_trylock(icq->q->queue_lock)) {
				ioc_exit_icq(icq);
				spin_unlock(icq->q->queue_lock);
			} else {
				spin_unlock_irqrestore(&ioc->lock, flags);
				cpu_relax();
				goto retry;
			}
		}
	}
	spin_unlock_irqrestore(&ioc->lock, flags);
	put_io_context(ioc);
}

void exit_io_context(struct task_struct *task)
{
	struct io_context *ioc;

	task_lock(task);
	ioc = task->io_context;
	task->io_context = nullptr;
	task_unlock(task);
	if (!ioc)
		return;
	ioc->nr_tasks.dec();
	put_io_context_active(ioc);
}

int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node)
{
	struct io_context *ioc;
	int ret;

	ioc = (struct io_context *)kmem_cache_alloc_node(iocontext_cachep, gfp_flags | __GFP_ZERO,
							 node);
	if (!ioc)
		return -ENOMEM;
	ioc->refcount.set(1);
	ioc->active_ref.set(1);
	ioc->nr_tasks.set(1);
	spin_lock_init(&ioc->lock);
	INIT_RADIX_TREE(&ioc->icq_tree, GFP_ATOMIC | __GFP_HIGH);
	INIT_LIST_HEAD(&ioc->icq_list);
	INIT_WORK(&ioc->release_work, ioc_release_fn);

	/* An exiting task gets none, lest it outlive exit_io_context; the
	 * caller itself may be exiting and still need to issue I/O. */
	task_lock(task);
	if (!task->io_context && (task == current || !(task->flags & PF_EXITING)))
		task->io_context = ioc;
	else
		kmem_cache_free(iocontext_cachep, ioc);
	ret = task->io_context ? 0 : -EBUSY;
	task_unlock(task);
	return ret;
}

struct io_context *get_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node)
{
	struct io_context *ioc;

	if (gfp_flags & __GFP_DIRECT_RECLAIM)
		cond_resched();
	do {
		task_lock(task);
		ioc = task->io_context;
		if (likely(ioc)) {
			get_io_context(ioc);
			task_unlock(task);
			return ioc;
		}
		task_unlock(task);
	} while (!create_task_io_context(task, gfp_flags, node));
	return nullptr;
}
EXPORT_SYMBOL(get_task_io_context);

int copy_io(unsigned long clone_flags, struct task_struct *tsk)
{
	struct io_context *ioc = current->io_context;

	tsk->io_context = nullptr;
	if (!ioc)
		return 0;
	if (clone_flags & CLONE_IO) {
		get_io_context(ioc);
		ioc->active_ref.inc();
		ioc->nr_tasks.inc();
		tsk->io_context = ioc;
	} else if (ioprio_valid(ioc->ioprio)) {
		struct io_context *new_ioc = get_task_io_context(tsk, GFP_KERNEL, NUMA_NO_NODE);

		if (unlikely(!new_ioc))
			return -ENOMEM;
		new_ioc->ioprio = ioc->ioprio;
		put_io_context(new_ioc);
	}
	return 0;
}

/* Every record of the queue goes: the scheduler is being switched or the
 * queue released. */
void ioc_clear_queue(struct request_queue *q) __no_thread_safety_analysis
{
	while (!list_empty(&q->icq_list)) {
		struct io_cq *icq = list_first_entry(&q->icq_list, struct io_cq, q_node);
		struct io_context *ioc = icq->ioc;

		spin_lock(&ioc->lock);
		ioc_destroy_icq(icq);
		spin_unlock(&ioc->lock);
	}
}

struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q)
{
	struct io_cq *icq;

	/* The hint and the tree are read without ioc->lock: removal holds
	 * the queue lock, which the caller has, and frees after a grace
	 * period. */
	rcu_read_lock();
	icq = READ_ONCE(ioc->icq_hint);
	if (icq && icq->q == q)
		goto out;
	icq = (struct io_cq *)radix_tree_lookup(&ioc->icq_tree, (unsigned long)q->id);
	if (icq && icq->q == q)
		WRITE_ONCE(ioc->icq_hint, icq);
	else
		icq = nullptr;
out:
	rcu_read_unlock();
	return icq;
}
EXPORT_SYMBOL(ioc_lookup_icq);

struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask)
	__no_thread_safety_analysis
{
	struct elevator_type *et = q->elevator->type;
	struct io_cq *icq;

	icq = (struct io_cq *)kmem_cache_alloc_node(et->icq_cache, gfp_mask | __GFP_ZERO, q->node);
	if (!icq)
		return nullptr;
	if (radix_tree_maybe_preload(gfp_mask) < 0) {
		kmem_cache_free(et->icq_cache, icq);
		return nullptr;
	}

	icq->ioc = ioc;
	icq->q = q;
	INIT_LIST_HEAD(&icq->q_node);
	INIT_LIST_HEAD(&icq->ioc_node);

	spin_lock_irq(q->queue_lock);
	spin_lock(&ioc->lock);
	if (likely(!radix_tree_insert(&ioc->icq_tree, (unsigned long)q->id, icq))) {
		list_add(&icq->ioc_node, &ioc->icq_list);
		list_add(&icq->q_node, &q->icq_list);
		if (et->ops.elevator_init_icq_fn)
			et->ops.elevator_init_icq_fn(icq);
	} else {
		/* Another caller linked one first. */
		kmem_cache_free(et->icq_cache, icq);
		icq = ioc_lookup_icq(ioc, q);
		if (!icq)
			printk(KERN_ERR "cfq: icq link failed!\n");
	}
	spin_unlock(&ioc->lock);
	spin_unlock_irq(q->queue_lock);
	radix_tree_preload_end();
	return icq;
}

int __init blk_ioc_init(void)
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(struct io_context), 0,
					     SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
subsys_initcall(blk_ioc_init);

KOVRA_END_DECLS
