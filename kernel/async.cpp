/* Asynchronous function calls.  Each call takes the next cookie under
 * async_lock, so every pending list is sorted by cookie and a waiter only
 * has to compare its cookie with the first entry still listed. */
#include <kovra/async.h>
#include <kovra/workqueue.h>
#include <kovra/wait.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/start.h>
#include <kovra/ktime.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

/* Above this many queued calls, new calls run in the caller. */
#define MAX_WORK 32768
#define ASYNC_COOKIE_MAX ((async_cookie_t)-1)

static async_cookie_t next_cookie = 1;

struct async_entry {
	struct list_head domain_list;
	struct list_head global_list;
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

static DECLARE_WAIT_QUEUE_HEAD(async_done);
static ASYNC_DOMAIN(async_dfl_domain);
static LIST_HEAD(async_global_pending);
static DEFINE_SPINLOCK(async_lock);
static int entry_count;

static async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct list_head *pending = domain ? &domain->pending : &async_global_pending;
	async_cookie_t ret = ASYNC_COOKIE_MAX;
	unsigned long flags;

	spin_lock_irqsave(&async_lock, flags);
	if (!list_empty(pending)) {
		if (domain)
			ret = list_first_entry(pending, struct async_entry, domain_list)->cookie;
		else
			ret = list_first_entry(pending, struct async_entry, global_list)->cookie;
	}
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

static bool async_debug(void)
{
	return initcall_debug && system_state == SYSTEM_BOOTING;
}

static void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	ktime_t calltime = 0;
	unsigned long flags;

	if (async_debug()) {
		pr_debug("calling  %lli_%pF @ %i\n", (long long)entry->cookie, (void *)entry->func,
			 task_pid_nr(current));
		calltime = ktime_get();
	}
	entry->func(entry->data, entry->cookie);
	if (async_debug())
		pr_debug("initcall %lli_%pF returned 0 after %lld usecs\n", (long long)entry->cookie,
			 (void *)entry->func, (long long)(ktime_get() - calltime) >> 10);

	spin_lock_irqsave(&async_lock, flags);
	list_del_init(&entry->domain_list);
	list_del_init(&entry->global_list);
	kfree(entry);
	__atomic_fetch_sub(&entry_count, 1, __ATOMIC_RELAXED);
	spin_unlock_irqrestore(&async_lock, flags);

	wake_up_all(&async_done);
}

static async_cookie_t __async_schedule(async_func_t func, void *data,
				       struct async_domain *domain)
{
	struct async_entry *entry;
	unsigned long flags;
	async_cookie_t newcookie;

	entry = (struct async_entry *)kzalloc(sizeof(*entry), GFP_ATOMIC);
	/* Without memory, or with too much queued, run it here; the call
	 * still takes its cookie, so the order with later calls holds. */
	if (!entry || __atomic_load_n(&entry_count, __ATOMIC_RELAXED) > MAX_WORK) {
		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		newcookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);
		func(data, newcookie);
		return newcookie;
	}
	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	spin_lock_irqsave(&async_lock, flags);
	newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->domain_list, &domain->pending);
	if (domain->registered)
		list_add_tail(&entry->global_list, &async_global_pending);
	__atomic_fetch_add(&entry_count, 1, __ATOMIC_RELAXED);
	spin_unlock_irqrestore(&async_lock, flags);

	current->flags |= PF_USED_ASYNC;
	queue_work(system_unbound_wq, &entry->work);
	return newcookie;
}

async_cookie_t async_schedule(async_func_t func, void *data)
{
	return __async_schedule(func, data, &async_dfl_domain);
}
EXPORT_SYMBOL_GPL(async_schedule);

async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return __async_schedule(func, data, domain);
}
EXPORT_SYMBOL_GPL(async_schedule_domain);

void async_synchronize_full(void)
{
	async_synchronize_full_domain(nullptr);
}
EXPORT_SYMBOL_GPL(async_synchronize_full);

void async_unregister_domain(struct async_domain *domain)
{
	spin_lock_irq(&async_lock);
	WARN_ON(!domain->registered || !list_empty(&domain->pending));
	domain->registered = 0;
	spin_unlock_irq(&async_lock);
}
EXPORT_SYMBOL_GPL(async_unregister_domain);

void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}
EXPORT_SYMBOL_GPL(async_synchronize_full_domain);

void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	ktime_t starttime = 0;
	DEFINE_WAIT(wait);

	if (async_debug()) {
		pr_debug("async_waiting @ %i\n", task_pid_nr(current));
		starttime = ktime_get();
	}
	for (;;) {
		prepare_to_wait(&async_done, &wait, TASK_UNINTERRUPTIBLE);
		if (lowest_in_progress(domain) >= cookie)
			break;
		schedule();
	}
	finish_wait(&async_done, &wait);
	if (async_debug())
		pr_debug("async_continuing @ %i after %lli usec\n", task_pid_nr(current),
			 (long long)(ktime_get() - starttime) >> 10);
}
EXPORT_SYMBOL_GPL(async_synchronize_cookie_domain);

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}
EXPORT_SYMBOL_GPL(async_synchronize_cookie);

bool current_is_async(void)
{
	/* An item of this file runs in a worker: the worker's current
	 * function tells. */
	return current_work_func() == async_run_entry_fn;
}

KOVRA_END_DECLS
