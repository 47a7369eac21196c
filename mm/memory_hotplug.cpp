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
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/watermark.h>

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

/* ------------------------------------------------------------ online callback */

online_page_callback_t online_page_callback = generic_online_page;
static DEFINE_MUTEX(online_page_callback_lock);

void __online_page_set_limits(struct page *page)
{
}
EXPORT_SYMBOL_GPL(__online_page_set_limits);

void __online_page_increment_counters(struct page *page)
{
	adjust_managed_page_count(page, 1);
}
EXPORT_SYMBOL_GPL(__online_page_increment_counters);

void __online_page_free(struct page *page)
{
	ClearPageReserved(page);
	set_page_count(page, 1);
	__free_pages(page, 0);
}
EXPORT_SYMBOL_GPL(__online_page_free);

void generic_online_page(struct page *page)
{
	__online_page_set_limits(page);
	__online_page_increment_counters(page);
	__online_page_free(page);
}

/* A replacement goes in only over the default, and only its owner can take
 * it out again. */
int set_online_page_callback(online_page_callback_t callback)
{
	int rc = -EINVAL;

	get_online_mems();
	mutex_lock(&online_page_callback_lock);
	if (online_page_callback == generic_online_page) {
		online_page_callback = callback;
		rc = 0;
	}
	mutex_unlock(&online_page_callback_lock);
	put_online_mems();
	return rc;
}
EXPORT_SYMBOL_GPL(set_online_page_callback);

int restore_online_page_callback(online_page_callback_t callback)
{
	int rc = -EINVAL;

	get_online_mems();
	mutex_lock(&online_page_callback_lock);
	if (online_page_callback == callback) {
		online_page_callback = generic_online_page;
		rc = 0;
	}
	mutex_unlock(&online_page_callback_lock);
	put_online_mems();
	return rc;
}
EXPORT_SYMBOL_GPL(restore_online_page_callback);

KOVRA_END_DECLS
