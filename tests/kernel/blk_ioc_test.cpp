/* Self-tests of I/O contexts: a task gets one when its priority is set,
 * a CLONE_IO child shares it and drops its share at exit, and a plain
 * child gets a context of its own only to carry a set priority. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/iocontext.h>
#include <kovra/ioprio.h>
#include <kovra/kselftest.h>
#include <kovra/nodemask.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/start.h>
#include <uapi/kovra/sched.h>
#include "sched_tasks.h"

namespace {

/* What a child saw of its own context. */
struct ioc_seen {
	struct io_context *ioc;
	int ioprio;
	int nr_tasks;
};

static int ioc_child(void *arg)
{
	struct ioc_seen *seen = (struct ioc_seen *)arg;

	seen->ioc = current->io_context;
	seen->ioprio = get_task_ioprio(current);
	seen->nr_tasks = seen->ioc ? seen->ioc->nr_tasks.read() : 0;
	/* Returning would head for user mode, which this task never had. */
	do_exit(0);
}

/* Runs ioc_child with the clone flags; false when it did not run. */
static bool ioc_run_child(unsigned long flags, struct ioc_seen *seen)
{
	int pid = kernel_thread(ioc_child, seen, flags | SIGCHLD);

	if (pid <= 0)
		return false;
	kst_reap_children();
	return true;
}

} // namespace

KST_IN_TASK(blk_ioc_priority_and_fork)
{
	const int be2 = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 2);
	struct ioc_seen seen = {};
	struct io_context *ioc;

	/* A fresh task has none: it reports the normal level, no class, and
	 * its children get none either. */
	KT_EXPECT(current->io_context == nullptr);
	KT_EXPECT_EQ(get_task_ioprio(current), IOPRIO_NORM);
	if (KT_EXPECT(ioc_run_child(0, &seen)))
		KT_EXPECT(seen.ioc == nullptr);

	KT_EXPECT_EQ(set_task_ioprio(current, be2), 0);
	ioc = current->io_context;
	if (!KT_EXPECT(ioc != nullptr))
		return;
	KT_EXPECT_EQ(get_task_ioprio(current), be2);
	KT_EXPECT_EQ(ioc->refcount.read(), 1);

	/* Shared: one context, two tasks, until the child exits. */
	seen = {};
	if (KT_EXPECT(ioc_run_child(CLONE_IO, &seen))) {
		KT_EXPECT(seen.ioc == ioc);
		KT_EXPECT_EQ(seen.nr_tasks, 2);
		KT_EXPECT_EQ(seen.ioprio, be2);
	}
	KT_EXPECT_EQ(ioc->nr_tasks.read(), 1);
	KT_EXPECT_EQ(ioc->active_ref.read(), 1);
	KT_EXPECT_EQ(ioc->refcount.read(), 1);

	/* Not shared: a context of the child's own carrying the priority. */
	seen = {};
	if (KT_EXPECT(ioc_run_child(0, &seen))) {
		KT_EXPECT(seen.ioc != nullptr && seen.ioc != ioc);
		KT_EXPECT_EQ(seen.nr_tasks, 1);
		KT_EXPECT_EQ(seen.ioprio, be2);
	}
	KT_EXPECT_EQ(ioc->refcount.read(), 1);

	/* A reference outlives the task's own use of the context. */
	ioc = get_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE);
	KT_EXPECT(ioc == current->io_context);
	KT_EXPECT_EQ(ioc->refcount.read(), 2);
	put_io_context(ioc);
}
