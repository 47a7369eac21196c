/* Workqueues: not built yet.  No worker thread exists, so a queued item
 * is refused (nothing is left pending that could never run) and the work
 * it stands for waits until workqueues exist; its owner sees the same
 * answer as for an item that is already queued.  Work that must run on
 * every CPU runs here directly while the boot CPU is the only one. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/cpumask.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

struct workqueue_struct *system_wq;

/* A queue record that holds nothing. */
struct workqueue_struct {
	unsigned int flags;
};
static struct workqueue_struct placeholder_wq;

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	return &placeholder_wq;
}

void destroy_workqueue(struct workqueue_struct *wq) {}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	return false;
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	return false;
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return false;
}

int schedule_on_each_cpu(work_func_t func)
{
	struct work_struct work;

	if (num_online_cpus() != 1)
		return -ENOMEM;
	INIT_WORK(&work, func);
	func(&work);
	return 0;
}

KOVRA_END_DECLS
