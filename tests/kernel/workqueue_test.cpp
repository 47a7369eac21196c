/* Self-tests of workqueues and asynchronous calls on the image: the
 * system workqueues, queueing and flushing one item, an ordered
 * workqueue, an item sleeping in a per-CPU pool, a self-requeueing item,
 * cancelling an armed delayed item, a flush that does not wait for later
 * items, freezing, and the order of asynchronous calls.  Each test runs
 * in a task of its own, since they sleep. */
#include <kovra/kernel.h>
#include <kovra/workqueue.h>
#include <kovra/async.h>
#include <kovra/jump_label_ratelimit.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/kselftest.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

namespace {

struct kt_witem {
	struct work_struct work;
	int id;
	int runs;
	int turns;			/* turns given away while running */
	struct completion *gate;	/* waited for inside the item, if set */
	struct task_struct *ran_in;
};

int kt_wq_order[8];
int kt_wq_norder;

void kt_witem_fn(struct work_struct *work)
{
	struct kt_witem *item = container_of(work, struct kt_witem, work);

	item->ran_in = current;
	if (item->gate)
		wait_for_completion(item->gate);
	for (int i = 0; i < item->turns; i++)
		kst_yield();
	item->runs++;
	if (kt_wq_norder < 8)
		kt_wq_order[kt_wq_norder++] = item->id;
}

void kt_witem_init(struct kt_witem *item, int id, struct completion *gate)
{
	INIT_WORK(&item->work, kt_witem_fn);
	item->id = id;
	item->runs = 0;
	item->turns = 0;
	item->gate = gate;
	item->ran_in = nullptr;
}

} // namespace

KST_IN_TASK(workqueue_system_queues_exist)
{
	KT_EXPECT(system_wq && system_highpri_wq && system_long_wq && system_unbound_wq &&
		  system_freezable_wq && system_power_efficient_wq &&
		  system_freezable_power_efficient_wq);
}

KST_IN_TASK(workqueue_queue_and_flush_one_item)
{
	struct kt_witem item;

	kt_wq_norder = 0;
	kt_witem_init(&item, 1, nullptr);
	/* Long enough that the flush finds it queued or still running. */
	item.turns = 20;
	KT_EXPECT_EQ(item.work.data, WORK_STRUCT_NO_POOL);
	KT_EXPECT(schedule_work(&item.work));
	KT_EXPECT(work_pending(&item.work));
	KT_EXPECT(!schedule_work(&item.work));	/* still pending */
	KT_EXPECT(flush_work(&item.work));
	KT_EXPECT_EQ(item.runs, 1);
	KT_EXPECT(!work_pending(&item.work));
	KT_EXPECT(item.ran_in && (item.ran_in->flags & PF_WQ_WORKER));
	KT_EXPECT(item.ran_in && !strncmp(item.ran_in->comm, "kworker/0:", 10));
	/* Ran and not requeued: nothing to wait for. */
	KT_EXPECT(!flush_work(&item.work));
	KT_EXPECT_EQ(work_busy(&item.work), 0);
}

KST_IN_TASK(workqueue_ordered_runs_in_order)
{
	struct workqueue_struct *wq = alloc_ordered_workqueue("kt-ordered", 0);
	struct kt_witem items[3];
	struct completion gate;

	if (!KT_EXPECT(wq))
		return;
	kt_wq_norder = 0;
	init_completion(&gate);
	/* The first item holds the workqueue: the others wait inactive. */
	kt_witem_init(&items[0], 1, &gate);
	kt_witem_init(&items[1], 2, nullptr);
	kt_witem_init(&items[2], 3, nullptr);
	for (auto &it : items)
		KT_EXPECT(queue_work(wq, &it.work));
	KT_EXPECT(items[2].work.data & WORK_STRUCT_DELAYED);
	KT_EXPECT(workqueue_congested(WORK_CPU_UNBOUND, wq));
	kt_wait_until([&] { return items[0].ran_in != nullptr; });
	KT_EXPECT_EQ(kt_wq_norder, 0);
	complete(&gate);
	flush_workqueue(wq);
	KT_EXPECT_EQ(kt_wq_norder, 3);
	KT_EXPECT_EQ(kt_wq_order[0], 1);
	KT_EXPECT_EQ(kt_wq_order[1], 2);
	KT_EXPECT_EQ(kt_wq_order[2], 3);
	KT_EXPECT(items[0].ran_in && !strncmp(items[0].ran_in->comm, "kworker/u", 9));
	destroy_workqueue(wq);
}

/* flush_work returns once the worker ran the flush's barrier, before it
 * drops that barrier's reference: destroying the workqueue right after
 * must wait for it, not warn.  A real-time flusher on the worker's CPU
 * takes the CPU as soon as the barrier wakes it, inside that window. */
KST_IN_TASK(workqueue_destroy_right_after_flush_work)
{
	struct sched_param rt = { .sched_priority = 1 }, normal = { .sched_priority = 0 };

	KT_EXPECT_EQ(sched_setscheduler_nocheck(current, SCHED_FIFO, &rt), 0);
	for (int round = 0; round < 50; round++) {
		struct workqueue_struct *wq = alloc_workqueue("kt-flushdestroy", 0, 0);
		struct kt_witem item;

		if (!KT_EXPECT(wq))
			return;
		kt_witem_init(&item, 1, nullptr);
		item.turns = 2;
		KT_EXPECT(queue_work_on(raw_smp_processor_id(), wq, &item.work));
		KT_EXPECT(flush_work(&item.work));
		destroy_workqueue(wq);
		if (!KT_EXPECT_EQ(item.runs, 1))
			break;
	}
	sched_setscheduler_nocheck(current, SCHED_NORMAL, &normal);
}

/* An item that sleeps in CPU 0's pool does not hold up the next one:
 * the pool wakes (or makes) another worker when its running one blocks. */
KST_IN_TASK(workqueue_sleeping_item_does_not_block_the_pool)
{
	struct kt_witem sleeper, opener;
	struct completion gate;

	kt_wq_norder = 0;
	init_completion(&gate);
	kt_witem_init(&sleeper, 1, &gate);
	kt_witem_init(&opener, 2, nullptr);
	KT_EXPECT(queue_work_on(0, system_wq, &sleeper.work));
	kt_wait_until([&] { return sleeper.ran_in != nullptr; });
	KT_EXPECT(queue_work_on(0, system_wq, &opener.work));
	flush_work(&opener.work);
	KT_EXPECT_EQ(opener.runs, 1);
	KT_EXPECT(opener.ran_in && opener.ran_in != sleeper.ran_in);
	KT_EXPECT_EQ(sleeper.runs, 0);
	complete(&gate);
	flush_work(&sleeper.work);
	KT_EXPECT_EQ(sleeper.runs, 1);
}

namespace {

struct kt_requeue {
	struct work_struct work;
	int running, overlaps, runs, target;
};

void kt_requeue_fn(struct work_struct *work)
{
	struct kt_requeue *r = container_of(work, struct kt_requeue, work);

	if (r->running++)
		r->overlaps++;
	if (++r->runs < r->target)
		queue_work(system_wq, &r->work);
	yield();
	r->running--;
}

} // namespace

KST_IN_TASK(workqueue_self_requeue_never_overlaps)
{
	struct kt_requeue r = {};

	INIT_WORK(&r.work, kt_requeue_fn);
	r.target = 50;
	KT_EXPECT(queue_work(system_wq, &r.work));
	/* Each flush waits at least for the instance queued last, which may
	 * queue the next: one run per flush at worst, whatever the load. */
	for (int i = 0; i < 2 * r.target && (r.runs < r.target || work_pending(&r.work)); i++)
		flush_work(&r.work);
	KT_EXPECT_EQ(r.runs, 50);
	KT_EXPECT_EQ(r.overlaps, 0);
	/* Nothing of the item may stay queued once this frame is gone. */
	cancel_work_sync(&r.work);
}

namespace {

struct kt_chain {
	struct work_struct work;
	struct workqueue_struct *wq;
	int runs;
};

void kt_chain_fn(struct work_struct *work)
{
	struct kt_chain *c = container_of(work, struct kt_chain, work);

	/* Chained items are accepted while the workqueue drains. */
	if (++c->runs < 5)
		queue_work(c->wq, &c->work);
}

} // namespace

KST_IN_TASK(workqueue_drain_waits_for_chained_items)
{
	struct kt_chain c = {};

	c.wq = alloc_workqueue("kt-drain", WQ_MEM_RECLAIM, 1);
	if (!KT_EXPECT(c.wq))
		return;
	flush_workqueue(c.wq);		/* empty: returns at once */
	INIT_WORK(&c.work, kt_chain_fn);
	KT_EXPECT(queue_work(c.wq, &c.work));
	drain_workqueue(c.wq);
	KT_EXPECT_EQ(c.runs, 5);
	KT_EXPECT(!work_pending(&c.work));
	/* A workqueue that may be needed to free memory has its rescuer. */
	KT_EXPECT(!current_is_workqueue_rescuer());
	destroy_workqueue(c.wq);
}

namespace {

int kt_dwork_runs;

void kt_dwork_fn(struct work_struct *work)
{
	kt_dwork_runs++;
}

} // namespace

KST_IN_TASK(workqueue_cancel_armed_delayed_item)
{
	struct delayed_work dwork;

	kt_dwork_runs = 0;
	INIT_DELAYED_WORK(&dwork, kt_dwork_fn);
	KT_EXPECT(!cancel_delayed_work_sync(&dwork));	/* idle */
	KT_EXPECT(schedule_delayed_work(&dwork, 100000));
	KT_EXPECT(delayed_work_pending(&dwork));
	KT_EXPECT(cancel_delayed_work_sync(&dwork));
	KT_EXPECT(!delayed_work_pending(&dwork));
	KT_EXPECT_EQ(dwork.work.data, WORK_STRUCT_NO_POOL);

	/* mod_delayed_work: an idle item is queued (false), an armed one is
	 * re-armed (true); a delay of 0 runs it now. */
	KT_EXPECT(!mod_delayed_work(system_wq, &dwork, 100000));
	KT_EXPECT(mod_delayed_work(system_wq, &dwork, 0));
	flush_delayed_work(&dwork);
	KT_EXPECT_EQ(kt_dwork_runs, 1);
	KT_EXPECT(!flush_delayed_work(&dwork));
}

namespace {

struct kt_flusher {
	struct workqueue_struct *wq;
	bool done;
};

int kt_flusher_fn(void *data)
{
	struct kt_flusher *f = (struct kt_flusher *)data;

	flush_workqueue(f->wq);
	f->done = true;
	kt_sleep_until_stopped();
	return 0;
}

} // namespace

/* A flush waits for the items queued before it, not for later ones. */
KST_IN_TASK(workqueue_flush_ignores_later_items)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-flush", 0, 0);
	struct kt_witem before, after;
	struct completion gate1, gate2;
	struct kt_flusher f = { wq, false };
	struct task_struct *k;

	if (!KT_EXPECT(wq))
		return;
	init_completion(&gate1);
	init_completion(&gate2);
	kt_witem_init(&before, 1, &gate1);
	kt_witem_init(&after, 2, &gate2);
	KT_EXPECT(queue_work(wq, &before.work));
	k = kthread_run(kt_flusher_fn, &f, "kt-flusher");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	kt_wait_until([&] { return k->state == TASK_UNINTERRUPTIBLE; });
	KT_EXPECT(queue_work(wq, &after.work));
	kt_wait_until([&] { return after.ran_in != nullptr; });
	KT_EXPECT(!f.done);
	complete(&gate1);
	kt_wait_until([&] { return f.done; });
	KT_EXPECT(f.done);
	KT_EXPECT_EQ(after.runs, 0);	/* still blocked, yet the flush ended */
	complete(&gate2);
	flush_workqueue(wq);
	KT_EXPECT_EQ(after.runs, 1);
	kthread_stop(k);
	destroy_workqueue(wq);
}

KST_IN_TASK(workqueue_freeze_holds_new_items)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-freezable", WQ_FREEZABLE, 0);
	struct kt_witem item;

	if (!KT_EXPECT(wq))
		return;
	kt_witem_init(&item, 1, nullptr);
	freeze_workqueues_begin();
	KT_EXPECT(queue_work(wq, &item.work));
	KT_EXPECT(item.work.data & WORK_STRUCT_DELAYED);
	for (int i = 0; i < 20; i++)
		yield();
	KT_EXPECT_EQ(item.runs, 0);
	/* Inactive items do not count as busy (items other CPUs had started
	 * before the freeze end meanwhile). */
	KT_EXPECT(kt_wait_until([] { return !freeze_workqueues_busy(); }));
	thaw_workqueues();
	flush_work(&item.work);
	KT_EXPECT_EQ(item.runs, 1);
	thaw_workqueues();	/* no freeze: nothing changes */
	destroy_workqueue(wq);
}

/* ------------------------------------------------- deferred static keys */

namespace {

struct static_key_deferred kt_dkey = { STATIC_KEY_INIT_FALSE, 0, {} };

noinline int kt_dkey_site(void)
{
	return static_key_false(&kt_dkey.key) ? 1 : 0;
}

} // namespace

/* The last disable of a rate-limited key waits for its delayed work; an
 * enable meanwhile keeps the sites enabled without patching them off. */
KST_IN_TASK(workqueue_deferred_static_key_disable)
{
	jump_label_rate_limit(&kt_dkey, 100000);
	static_key_slow_inc(&kt_dkey.key);
	KT_EXPECT_EQ(kt_dkey_site(), 1);

	static_key_slow_dec_deferred(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(&kt_dkey.key), 1);
	KT_EXPECT_EQ(kt_dkey_site(), 1);
	KT_EXPECT(delayed_work_pending(&kt_dkey.work));

	/* Enabled again before the delay ran out: the delayed disable only
	 * takes back its own count. */
	static_key_slow_inc(&kt_dkey.key);
	static_key_deferred_flush(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(&kt_dkey.key), 1);
	KT_EXPECT_EQ(kt_dkey_site(), 1);

	static_key_slow_dec_deferred(&kt_dkey);
	static_key_deferred_flush(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(&kt_dkey.key), 0);
	KT_EXPECT_EQ(kt_dkey_site(), 0);
}

/* ---------------------------------------------------------- async calls */

namespace {

struct completion kt_async_gate;
int kt_async_done[3];

void kt_async_fn(void *data, async_cookie_t cookie)
{
	int i = (int)(long)data;

	if (i == 1)
		wait_for_completion(&kt_async_gate);
	kt_async_done[i] = (int)cookie;
}

} // namespace

KST_IN_TASK(async_synchronize_cookie_waits_only_for_earlier_calls)
{
	async_cookie_t c0, c1, c2;

	init_completion(&kt_async_gate);
	memset(kt_async_done, 0, sizeof(kt_async_done));
	async_synchronize_full();	/* nothing pending: returns */

	c0 = async_schedule(kt_async_fn, (void *)0L);
	c1 = async_schedule(kt_async_fn, (void *)1L);
	c2 = async_schedule(kt_async_fn, (void *)2L);
	KT_EXPECT(c1 == c0 + 1 && c2 == c1 + 1);
	KT_EXPECT(current->flags & PF_USED_ASYNC);

	/* Everything below c1 is done even though c1 still runs. */
	async_synchronize_cookie(c1);
	KT_EXPECT_EQ(kt_async_done[0], (int)c0);
	KT_EXPECT_EQ(kt_async_done[1], 0);

	complete(&kt_async_gate);
	async_synchronize_full();
	KT_EXPECT_EQ(kt_async_done[1], (int)c1);
	KT_EXPECT_EQ(kt_async_done[2], (int)c2);
}

KOVRA_END_DECLS
