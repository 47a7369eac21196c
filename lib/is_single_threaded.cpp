/*
 * The single-thread test.  A shared address space has more than one user;
 * the users other than current's own thread group are found by walking
 * every process, where one thread with an address space stands for all
 * its threads (they share it).
 */
#include <kovra/is_single_threaded.h>
#include <kovra/sched.h>
#include <kovra/mm_types.h>
#include <kovra/rcupdate.h>
#include <kovra/start.h>
#include <kovra/export.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

bool current_is_single_threaded(void)
{
	struct task_struct *task = current;
	struct task_struct *leader = task_group_leader(task);
	struct mm_struct *mm = task->mm;
	struct task_struct *p, *t;
	bool ret;

	if (task_group_live(task) != 1)
		return false;

	/* no address space (a kernel task): nobody shares what it lacks */
	if (!mm)
		return true;

	if (mm->mm_users.read_relaxed() == 1)
		return true;

	ret = false;
	rcu_read_lock();
	for (p = &init_task; (p = next_task(p)) != &init_task;) {
		if (unlikely(p->flags & PF_KTHREAD))
			continue;
		if (unlikely(p == leader))
			continue;

		t = p;
		do {
			if (unlikely(t->mm == mm))
				goto found;
			if (likely(t->mm))
				break;
			/* an exiting thread without its address space: what it
			 * forked must still be seen on the lists */
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
		} while ((t = next_thread(t)) != p);
	}
	ret = true;
found:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(current_is_single_threaded);

KOVRA_END_DECLS
