/* System-core operations: what runs on the last CPU, interrupts off,
 * after every device is asleep and before any wakes, and at shutdown. */
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/pm_wakeup.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(syscore_ops_list);
static DEFINE_MUTEX(syscore_ops_lock);

void register_syscore_ops(struct syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
	mutex_unlock(&syscore_ops_lock);
}

void unregister_syscore_ops(struct syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_del(&ops->node);
	mutex_unlock(&syscore_ops_lock);
}

static void syscore_announce(const void *fn)
{
	if (initcall_debug)
		pr_info("PM: Calling %pF\n", fn);
}

/* The walks below take no lock: they run on the last CPU with interrupts
 * off, when nothing can register. */
int syscore_suspend(void)
{
	struct syscore_ops *ops;
	int ret = 0;

	pr_debug("Checking wakeup interrupts\n");
	if (pm_wakeup_pending())
		return -EBUSY;
	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core suspend.\n");

	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (!ops->suspend)
			continue;
		syscore_announce((const void *)ops->suspend);
		ret = ops->suspend();
		if (ret) {
			pr_err("PM: System core suspend callback %pF failed.\n",
			       (const void *)ops->suspend);
			/* Resume only those already suspended: the ones after it. */
			list_for_each_entry_continue(ops, &syscore_ops_list, node)
				if (ops->resume)
					ops->resume();
			return ret;
		}
		WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pF\n",
			  (const void *)ops->suspend);
	}
	return 0;
}

void syscore_resume(void)
{
	struct syscore_ops *ops;

	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core resume.\n");
	list_for_each_entry(ops, &syscore_ops_list, node) {
		if (!ops->resume)
			continue;
		syscore_announce((const void *)ops->resume);
		ops->resume();
		WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pF\n",
			  (const void *)ops->resume);
	}
}

void syscore_shutdown(void)
{
	struct syscore_ops *ops;

	mutex_lock(&syscore_ops_lock);
	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (!ops->shutdown)
			continue;
		syscore_announce((const void *)ops->shutdown);
		ops->shutdown();
	}
	mutex_unlock(&syscore_ops_lock);
}

KOVRA_END_DECLS
