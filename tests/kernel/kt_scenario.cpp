/* The scenario runner of the self-tests (see kt_scenario.h). */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/kthread.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/start.h>
#include "kt_scenario.h"

KOVRA_BEGIN_DECLS

int sig_thread_entry(void *data)
{
	struct sig_thread *t = (struct sig_thread *)data;
	sigset_t none;

	t->task = current;
	flush_signal_handlers(current, 1);
	sigemptyset(&none);
	set_current_blocked(&none);
	__atomic_store_n(&t->started, 1, __ATOMIC_RELEASE);
	t->fn(t);
	__atomic_store_n(&t->done, 1, __ATOMIC_RELEASE);
	do_exit(0);
}

bool sig_start(struct sig_thread *t, unsigned long flags)
{
	t->started = 0;
	t->done = 0;
	t->go = 0;
	t->release = 0;
	t->task = nullptr;
	if (kernel_thread(sig_thread_entry, t, flags) <= 0)
		return false;
	return sig_wait([&] { return __atomic_load_n(&t->started, __ATOMIC_ACQUIRE) != 0; });
}

namespace {

/* The scenario body runs as the parent; ctx is reached through arg. */
struct sig_scenario {
	void (*body)(struct kselftest_ctx *ctx);
	struct kselftest_ctx *ctx;
};

void sig_scenario_entry(struct sig_thread *t)
{
	struct sig_scenario *s = (struct sig_scenario *)t->arg;

	s->body(s->ctx);
}

} // namespace

/* The parent is a kernel thread made by kthreadd: the self-test's own
 * task has no root or working directory to pass on. */
bool sig_run_scenario(void (*body)(struct kselftest_ctx *), struct kselftest_ctx *ctx)
{
	struct sig_scenario s = { body, ctx };
	struct sig_thread t = {};
	struct task_struct *k;

	t.fn = sig_scenario_entry;
	t.arg = &s;
	k = kthread_run(sig_thread_entry, &t, "sig_scenario");
	if (IS_ERR(k)) {
		pr_err("# scenario: no thread: %ld\n", PTR_ERR(k));
		return false;
	}
	if (sig_wait([&] { return __atomic_load_n(&t.done, __ATOMIC_ACQUIRE) != 0; }))
		return true;
	pr_err("# scenario: not done in 30 s (started %d)\n", t.started);
	return false;
}

KOVRA_END_DECLS
