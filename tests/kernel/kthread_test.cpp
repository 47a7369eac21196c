/* Self-tests of kernel threads, kthread workers and the freezer on the
 * image: creation through kthreadd, stopping before the first run,
 * parking, binding, names; a worker running items in order, flushing and
 * cancelling; a freezable thread frozen and released by a stop.  Each
 * test runs in a task of its own, since they sleep. */
#include <kovra/kernel.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/freezer.h>
#include <kovra/kselftest.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/cpumask.h>
#include <kovra/smp.h>
#include <kovra/start.h>
#include <kovra/pid.h>
#include "kthread_wait.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

int kt_runs;

int kt_count_and_return(void *data)
{
	kt_runs++;
	return (int)(long)data;
}

/* Runs until stopped, one round per wake-up, parking when asked; each
 * round completes progress. */
struct kt_rounds {
	int rounds;
	struct completion progress;
};

int kt_parkable(void *data)
{
	struct kt_rounds *r = (struct kt_rounds *)data;

	while (!kthread_should_stop()) {
		if (kthread_should_park()) {
			kthread_parkme();
			continue;
		}
		r->rounds++;
		complete(&r->progress);
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop() && !kthread_should_park())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 7;
}

void kt_rounds_init(struct kt_rounds *r)
{
	r->rounds = 0;
	init_completion(&r->progress);
}

} // namespace

KST_IN_TASK(kthread_stop_before_first_run)
{
	struct task_struct *k;

	kt_runs = 0;
	k = kthread_create(kt_count_and_return, (void *)5L, "kt-never");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	KT_EXPECT(k->flags & PF_KTHREAD);
	KT_EXPECT_EQ(kthread_data(k), (void *)5L);
	KT_EXPECT_EQ(kthread_stop(k), -EINTR);
	KT_EXPECT_EQ(kt_runs, 0);
}

KST_IN_TASK(kthread_runs_and_returns_its_result)
{
	struct kt_rounds r;
	struct task_struct *k;

	kt_rounds_init(&r);
	k = kthread_run(kt_parkable, &r, "kt-run/%d", 3);
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	KT_EXPECT_STREQ(k->comm, "kt-run/3");
	wait_for_completion(&r.progress);
	KT_EXPECT_EQ(r.rounds, 1);
	KT_EXPECT_EQ(kthread_stop(k), 7);
}

KST_IN_TASK(kthread_names_are_cut_at_15)
{
	struct task_struct *k = kthread_create(kt_count_and_return, nullptr,
					       "%s-%d", "abcdefghijklmnopq", 12);

	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	KT_EXPECT_STREQ(k->comm, "abcdefghijklmno");
	KT_EXPECT_EQ(strlen(k->comm), 15);
	kthread_stop(k);
}

KST_IN_TASK(kthread_parked_before_first_run_stays_parked)
{
	struct kt_rounds r;
	struct task_struct *k;
	int seen;

	kt_rounds_init(&r);
	k = kthread_create(kt_parkable, &r, "kt-park");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	/* Parking wakes it: it parks in its start routine, before the
	 * thread function. */
	KT_EXPECT_EQ(kthread_park(k), 0);
	KT_EXPECT_EQ(k->state, TASK_PARKED);
	KT_EXPECT_EQ(r.rounds, 0);
	/* An ordinary wake-up does not release a parked thread, and parking
	 * a parked thread returns at once. */
	KT_EXPECT_EQ(wake_up_process(k), 0);
	kt_wait_until([] { return false; });
	KT_EXPECT_EQ(r.rounds, 0);
	KT_EXPECT_EQ(kthread_park(k), 0);

	kthread_unpark(k);
	wait_for_completion(&r.progress);
	KT_EXPECT_EQ(r.rounds, 1);

	/* Parked while running: it stops until unparked. */
	KT_EXPECT_EQ(kthread_park(k), 0);
	KT_EXPECT_EQ(k->state, TASK_PARKED);
	seen = r.rounds;
	KT_EXPECT_EQ(wake_up_process(k), 0);
	kt_wait_until([] { return false; });
	KT_EXPECT_EQ(r.rounds, seen);
	kthread_unpark(k);
	wait_for_completion(&r.progress);
	KT_EXPECT_EQ(r.rounds, seen + 1);

	/* A stop releases a parked thread too. */
	KT_EXPECT_EQ(kthread_park(k), 0);
	KT_EXPECT_EQ(kthread_stop(k), 7);
}

KST_IN_TASK(kthread_park_refuses_other_tasks)
{
	/* Neither this task nor process 1 was made by kthreadd. */
	KT_EXPECT_EQ(kthread_park(current), -ENOSYS);
	KT_EXPECT_EQ(kthread_park(&init_task), -ENOSYS);
	KT_EXPECT(find_task_by_vpid(1) != nullptr);
	KT_EXPECT_EQ(kthread_park(find_task_by_vpid(1)), -ENOSYS);
	kthread_unpark(current);
	KT_EXPECT_EQ(tsk_fork_get_node(current), -1);
	KT_EXPECT(kthreadd_task && !strcmp(kthreadd_task->comm, "kthreadd"));
	KT_EXPECT_EQ(kthreadd_task->pid, 2);
	KT_EXPECT_EQ(tsk_fork_get_node(kthreadd_task), kthreadd_task->pref_node_fork);
}

KST_IN_TASK(kthread_bind_and_per_cpu)
{
	struct cpumask cpu0;
	struct kt_rounds r;
	struct task_struct *k;

	cpumask_clear(&cpu0);
	cpumask_set_cpu(0, &cpu0);
	kt_rounds_init(&r);
	k = kthread_create(kt_parkable, &r, "kt-bind");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	KT_EXPECT(cpumask_equal(&k->cpus_allowed, cpu_possible_mask));
	KT_EXPECT(!(k->flags & PF_NO_SETAFFINITY));
	kthread_bind(k, 0);
	KT_EXPECT(cpumask_equal(&k->cpus_allowed, &cpu0));
	KT_EXPECT(k->flags & PF_NO_SETAFFINITY);
	KT_EXPECT_EQ(kthread_stop(k), -EINTR);

	/* A per-CPU thread is named with its CPU and rebound at unpark. */
	k = kthread_create_on_cpu(kt_parkable, &r, 0, "kt-cpu/%u");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	KT_EXPECT_STREQ(k->comm, "kt-cpu/0");
	KT_EXPECT(cpumask_equal(&k->cpus_allowed, &cpu0));
	KT_EXPECT_EQ(kthread_park(k), 0);
	cpumask_copy(&k->cpus_allowed, cpu_possible_mask);
	kthread_unpark(k);
	KT_EXPECT(cpumask_equal(&k->cpus_allowed, &cpu0));
	wait_for_completion(&r.progress);
	KT_EXPECT_EQ(kthread_stop(k), 7);
}

/* ------------------------------------------------------ kthread workers */

namespace {

int kt_order[8];
int kt_norder;

struct kt_item {
	struct kthread_work work;
	int id;
};

void kt_record(struct kthread_work *work)
{
	struct kt_item *item = container_of(work, struct kt_item, work);

	if (kt_norder < 8)
		kt_order[kt_norder++] = item->id;
}

} // namespace

KST_IN_TASK(kthread_worker_runs_items_in_order)
{
	struct kthread_worker *worker = kthread_create_worker(0, "kt-worker");
	struct kt_item items[3];
	struct kthread_delayed_work dwork;

	if (!KT_EXPECT(!IS_ERR(worker)))
		return;
	KT_EXPECT_STREQ(worker->task->comm, "kt-worker");
	/* The order checks count on the worker getting this CPU only when
	 * the test waits: elsewhere it would take each item as it comes. */
	KT_EXPECT_EQ(set_cpus_allowed_ptr(worker->task, cpumask_of(smp_processor_id())), 0);
	kt_norder = 0;
	for (int i = 0; i < 3; i++) {
		kthread_init_work(&items[i].work, kt_record);
		items[i].id = i + 1;
	}
	/* Queued before the worker gets the CPU: all three wait in order,
	 * and queueing a queued item changes nothing. */
	KT_EXPECT(kthread_queue_work(worker, &items[0].work));
	KT_EXPECT(kthread_queue_work(worker, &items[1].work));
	KT_EXPECT(!kthread_queue_work(worker, &items[0].work));
	KT_EXPECT(kthread_queue_work(worker, &items[2].work));
	kthread_flush_worker(worker);
	KT_EXPECT_EQ(kt_norder, 3);
	KT_EXPECT_EQ(kt_order[0], 1);
	KT_EXPECT_EQ(kt_order[1], 2);
	KT_EXPECT_EQ(kt_order[2], 3);

	/* Flushing an item that is neither queued nor running returns. */
	kthread_flush_work(&items[0].work);
	KT_EXPECT(!kthread_cancel_work_sync(&items[0].work));

	/* A pending item is removed by a cancel and never runs. */
	KT_EXPECT(kthread_queue_work(worker, &items[1].work));
	KT_EXPECT(kthread_cancel_work_sync(&items[1].work));
	kthread_flush_worker(worker);
	KT_EXPECT_EQ(kt_norder, 3);

	/* Delayed items: an armed one is cancelled before its timer fires;
	 * a delay of 0 queues at once; modifying a never-queued item queues
	 * it and reports nothing cancelled. */
	kthread_init_delayed_work(&dwork, kt_record);
	KT_EXPECT(kthread_queue_delayed_work(worker, &dwork, 100000));
	KT_EXPECT(!kthread_queue_delayed_work(worker, &dwork, 1));
	KT_EXPECT(kthread_cancel_delayed_work_sync(&dwork));
	KT_EXPECT(!kthread_mod_delayed_work(worker, &dwork, 100000));
	KT_EXPECT(kthread_mod_delayed_work(worker, &dwork, 0));
	kthread_flush_worker(worker);
	KT_EXPECT_EQ(kt_norder, 4);

	kthread_destroy_worker(worker);
}

/* ------------------------------------------------------------- freezer */

namespace {

int kt_frozen_loops;

int kt_freezable(void *data)
{
	bool was_frozen;

	set_freezable();
	while (!kthread_freezable_should_stop(&was_frozen)) {
		kt_frozen_loops++;
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
	return 3;
}

} // namespace

KST_IN_TASK(freezer_freezes_freezable_threads_only)
{
	struct task_struct *k, *plain;
	struct kt_rounds r;

	KT_EXPECT(!freezing(current));
	KT_EXPECT(!try_to_freeze());

	kt_rounds_init(&r);
	k = kthread_run(kt_freezable, nullptr, "kt-freeze");
	plain = kthread_run(kt_parkable, &r, "kt-plain");
	if (!KT_EXPECT(!IS_ERR(k)) || !KT_EXPECT(!IS_ERR(plain)))
		return;
	/* Both have run their function: a stop before that would not. */
	wait_for_completion(&r.progress);
	kt_wait_until([&] { return kt_frozen_loops > 0 && k->state == TASK_INTERRUPTIBLE; });

	/* A freeze of every freezable task, as system sleep starts it. */
	system_freezing_cnt.inc();
	pm_nosig_freezing = true;

	KT_EXPECT(!freezing(plain));		/* never called set_freezable */
	KT_EXPECT(!freeze_task(plain));
	KT_EXPECT(freezing(k));
	KT_EXPECT(freeze_task(k));
	kt_wait_until([&] { return frozen(k); });
	KT_EXPECT(frozen(k));
	KT_EXPECT(!freeze_task(k));		/* already frozen */

	/* A stop ends the frozen wait while the freeze goes on. */
	KT_EXPECT_EQ(kthread_stop(k), 3);

	pm_nosig_freezing = false;
	system_freezing_cnt.dec();
	KT_EXPECT_EQ(kthread_stop(plain), 7);
}

KOVRA_END_DECLS
