/* Task work: a lock-free list of callbacks, pushed by anyone and taken whole
 * by the task itself.  Once an exiting task has taken its last works, the
 * head holds a sentinel and adding fails. */
#include <kovra/task_work.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static void work_exited_fn(struct rcu_head *) {}

/* Never run: only its address marks a task past its last works. */
static struct rcu_head work_exited = { nullptr, work_exited_fn };

int task_work_add(struct task_struct *task, struct rcu_head *work, bool notify)
{
	struct rcu_head *head = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);

	do {
		if (head == &work_exited)
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false,
					      __ATOMIC_RELEASE, __ATOMIC_RELAXED));

	if (notify && !test_and_set_ti_thread_flag(&task->thread_info, TIF_NOTIFY_RESUME))
		kick_process(task);
	return 0;
}
EXPORT_SYMBOL(task_work_add);

struct rcu_head *task_work_cancel(struct task_struct *task, void (*func)(struct rcu_head *))
{
	struct rcu_head **pprev = &task->task_works;
	struct rcu_head *work;
	unsigned long flags;

	if (!__atomic_load_n(&task->task_works, __ATOMIC_RELAXED))
		return nullptr;
	/* task_work_run waits for pi_lock before it runs what it took, so no
	 * item we look at is freed under us. */
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	while ((work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE))) {
		if (work->func != func) {
			pprev = &work->next;
		} else {
			struct rcu_head *expect = work;

			if (__atomic_compare_exchange_n(pprev, &expect, work->next, false,
							__ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
				break;
		}
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	return work;
}
EXPORT_SYMBOL(task_work_cancel);

bool task_work_pending(void)
{
	return __atomic_load_n(&current->task_works, __ATOMIC_RELAXED) != nullptr;
}

void task_work_run(void)
{
	struct task_struct *task = current;
	struct rcu_head *work, *head, *next;

	for (;;) {
		/* Take the whole list; an exiting task with nothing left takes
		 * the sentinel in, after which adding fails. */
		work = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);
		do {
			head = nullptr;
			if (!work) {
				if (task->flags & PF_EXITING)
					head = &work_exited;
				else
					break;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false,
						      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
		if (!work)
			break;
		/* A cancel that started before we took the list may still walk
		 * it: wait for it to finish. */
		raw_spin_unlock_wait(&task->pi_lock);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);

		do {
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}

KOVRA_END_DECLS
