/*
 * Memory hot-add and hot-remove, and the lock that keeps the set of online
 * memory steady for readers such as slab cache creation.
 */
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

/*
 * Readers only count themselves under the mutex; the writer keeps the
 * mutex for its whole exclusive section once the count has drained, so a
 * new reader waits on the mutex.  The writer's own nested reads pass
 * straight through, since onlining calls code that takes the read side.
 */
static struct {
	struct task_struct *active_writer;
	struct mutex lock;
	int refcount;
} mem_hotplug = {
	.active_writer = nullptr,
	.lock = __MUTEX_INITIALIZER(mem_hotplug.lock),
	.refcount = 0,
};

void get_online_mems(void)
{
	cond_resched();
	if (__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED) == current)
		return;
	mutex_lock(&mem_hotplug.lock);
	mem_hotplug.refcount++;
	mutex_unlock(&mem_hotplug.lock);
}
EXPORT_SYMBOL(get_online_mems);

void put_online_mems(void)
{
	if (__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED) == current)
		return;
	mutex_lock(&mem_hotplug.lock);
	if (WARN_ON(!mem_hotplug.refcount))
		mem_hotplug.refcount++;	/* an unbalanced put: try to fix it up */
	if (!--mem_hotplug.refcount) {
		struct task_struct *writer =
			__atomic_load_n(&mem_hotplug.active_writer, __ATOMIC_RELAXED);
		if (writer)
			wake_up_process(writer);
	}
	mutex_unlock(&mem_hotplug.lock);
}
EXPORT_SYMBOL(put_online_mems);

void mem_hotplug_begin(void)
	__acquires(mem_hotplug.lock)
{
	__atomic_store_n(&mem_hotplug.active_writer, current, __ATOMIC_RELAXED);
	for (;;) {
		mutex_lock(&mem_hotplug.lock);
		if (!mem_hotplug.refcount)
			break;
		__set_current_state(TASK_UNINTERRUPTIBLE);
		mutex_unlock(&mem_hotplug.lock);
		schedule();
	}
}

void mem_hotplug_done(void)
	__releases(mem_hotplug.lock)
{
	__atomic_store_n(&mem_hotplug.active_writer, nullptr, __ATOMIC_RELAXED);
	mutex_unlock(&mem_hotplug.lock);
}

KOVRA_END_DECLS
