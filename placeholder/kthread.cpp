/* Kernel threads: not built yet.  No thread was ever created, so none can
 * be asked to stop. */
#include <kovra/kernel.h>
#include <kovra/kthread.h>

KOVRA_BEGIN_DECLS

int kthread_stop(struct task_struct *k)
{
	return 0;
}

KOVRA_END_DECLS
