/* I/O contexts: a task's I/O priority and request-allocation batching,
 * made on its first block I/O (or when its priority is set, or at fork)
 * and shared by the tasks of a CLONE_IO clone. */
#include <kovra/kernel.h>
#include <kovra/iocontext.h>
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

void put_io_context(struct io_context *ioc)
{
	if (!ioc)
		return;
	BUG_ON(ioc->refcount.read() <= 0);
	if (ioc->refcount.dec_and_test())
		kmem_cache_free(iocontext_cachep, ioc);
}
EXPORT_SYMBOL(put_io_context);

/* No scheduler keeps per-context records on a queue yet, so the last
 * active user has nothing to tell them before the plain drop. */
void put_io_context_active(struct io_context *ioc)
{
	ioc->active_ref.dec();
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

int __init blk_ioc_init(void)
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(struct io_context), 0,
					     SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
subsys_initcall(blk_ioc_init);

KOVRA_END_DECLS
