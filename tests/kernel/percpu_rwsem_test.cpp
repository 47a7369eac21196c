/* Self-tests of per-CPU reader-writer semaphores on the image: readers
 * that never touch rw_sem while no writer is around, a writer that waits
 * for a reader inside and holds newcomers off, the slow path kept for a
 * grace period after the writer left, and a torture run with exact
 * totals.  The tasks are pinned to the runner's CPU: the totals are plain
 * counters that readers inside together bump in turn there. */
#include <kovra/smp.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/completion.h>
#include <kovra/percpu-rwsem.h>
#include "sched_tasks.h"
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

static unsigned int kpw_my_count(struct percpu_rw_semaphore *sem)
{
	return *per_cpu_ptr(sem->read_count, smp_processor_id());
}

KST_IN_TASK(percpu_rwsem_readers_stay_on_the_fast_path)
{
	struct percpu_rw_semaphore sem;
	struct percpu_rw_semaphore never = {};

	percpu_free_rwsem(&never);	/* never set up: nothing to free */
	KT_EXPECT_EQ(percpu_init_rwsem(&sem), 0);
	percpu_down_read(&sem);
	percpu_down_read(&sem);
	KT_EXPECT_EQ(kpw_my_count(&sem), 2u);
	KT_EXPECT_EQ(percpu_down_read_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.rw_sem.count.read(), 0);
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	KT_EXPECT_EQ(kpw_my_count(&sem), 0u);
	KT_EXPECT(sem.rw_sem.owner == nullptr);

	/* after the writer, readers go the slow way until a grace period */
	percpu_down_write(&sem);
	KT_EXPECT_EQ(sem.readers_block, 1);
	KT_EXPECT_EQ(percpu_down_read_trylock(&sem), 0);
	KT_EXPECT_EQ(kpw_my_count(&sem), 0u);
	percpu_up_write(&sem);
	KT_EXPECT_EQ(sem.readers_block, 0);
	KT_EXPECT(!rcu_sync_is_idle(&sem.rss));
	percpu_down_read(&sem);
	KT_EXPECT_EQ(kpw_my_count(&sem), 1u);
	percpu_up_read(&sem);
	rcu_barrier_sched();
	KT_EXPECT(rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
	KT_EXPECT(sem.read_count == nullptr);
	percpu_free_rwsem(&sem);
}

static struct {
	struct percpu_rw_semaphore sem;
	struct completion release_reader;
	volatile int done;
	int reader_in, writer_in;
	int order[3], n;
	int writer_saw_reader, late_reader_saw_writer;
} kpw;

static void kpw_first_reader(void *arg)
{
	percpu_down_read(&kpw.sem);
	kpw.reader_in = 1;
	wait_for_completion(&kpw.release_reader);
	kpw.order[kpw.n++] = 1;
	kpw.reader_in = 0;
	percpu_up_read(&kpw.sem);
	__atomic_fetch_add(&kpw.done, 1, __ATOMIC_RELEASE);
}

static void kpw_writer(void *arg)
{
	percpu_down_write(&kpw.sem);
	kpw.order[kpw.n++] = 2;
	kpw.writer_saw_reader += kpw.reader_in;
	kpw.writer_in = 1;
	yield();
	kpw.writer_in = 0;
	percpu_up_write(&kpw.sem);
	__atomic_fetch_add(&kpw.done, 1, __ATOMIC_RELEASE);
}

static void kpw_late_reader(void *arg)
{
	percpu_down_read(&kpw.sem);
	kpw.late_reader_saw_writer += kpw.writer_in;
	kpw.order[kpw.n++] = 3;
	percpu_up_read(&kpw.sem);
	__atomic_fetch_add(&kpw.done, 1, __ATOMIC_RELEASE);
}

/* Whether the task went to sleep (left its queue), here where it waits
 * for the semaphore or the completion. */
static bool kpw_asleep(struct task_struct *p)
{
	return p && !READ_ONCE(p->on_rq);
}

/* Each step waits for the state it sets up (the task asleep where it
 * should block), not for all to settle: with other CPUs online the
 * writer's grace period takes as long as the host lets those run. */
#define KPW_PATIENCE (30 * NSEC_PER_SEC)

KSELFTEST(percpu_rwsem_writer_waits_for_the_reader_inside_and_holds_newcomers_off)
{
	struct task_struct *r, *w, *l;

	memset(&kpw, 0, sizeof(kpw));
	KT_EXPECT_EQ(percpu_init_rwsem(&kpw.sem), 0);
	init_completion(&kpw.release_reader);

	r = kst_start_task_on(kpw_first_reader, nullptr, "kpw_reader", smp_processor_id());
	KT_EXPECT(r != nullptr);
	KT_EXPECT(kt_turns_until([&] { return kpw.reader_in == 1 && kpw_asleep(r); }, KPW_PATIENCE));
	KT_EXPECT_EQ(kpw.sem.rw_sem.count.read(), 0);

	/* The writer waits for the reader inside, past its grace period. */
	w = kst_start_task_on(kpw_writer, nullptr, "kpw_writer", smp_processor_id());
	KT_EXPECT(w != nullptr);
	KT_EXPECT(kt_turns_until([&] { return kpw.sem.readers_block == 1 && kpw_asleep(w); },
				 KPW_PATIENCE));
	KT_EXPECT_EQ(kpw.n, 0);

	l = kst_start_task_on(kpw_late_reader, nullptr, "kpw_late", smp_processor_id());
	KT_EXPECT(l != nullptr);
	KT_EXPECT(kt_turns_until([&] { return kpw_asleep(l); }, KPW_PATIENCE));
	KT_EXPECT_EQ(kst_list_len(&kpw.sem.rw_sem.wait_list), 1);
	KT_EXPECT_EQ(kpw.n, 0);

	complete(&kpw.release_reader);
	KT_EXPECT(kst_wait_tasks(&kpw.done, 3));
	KT_EXPECT_EQ(kpw.n, 3);
	KT_EXPECT_EQ(kpw.order[0], 1);
	KT_EXPECT_EQ(kpw.order[1], 2);
	KT_EXPECT_EQ(kpw.order[2], 3);
	KT_EXPECT_EQ(kpw.writer_saw_reader, 0);
	KT_EXPECT_EQ(kpw.late_reader_saw_writer, 0);
	KT_EXPECT_EQ(kpw.sem.rw_sem.count.read(), 0);
	rcu_barrier_sched();
	percpu_free_rwsem(&kpw.sem);
}

/* ----------------------------------------------------------- torture */

#define KPT_TASKS 8
#define KPT_ROUNDS 2000
#define KPT_HOLD_EVERY 64

static struct {
	struct percpu_rw_semaphore sem;
	volatile int done;
	unsigned long total;		/* changed only by writers */
	volatile int writer_inside;
	int readers_saw_writer;
	int inside, max_inside;
	unsigned long reads;
} kpt;

static int kpt_ids[KPT_TASKS] = { 0, 1, 2, 3, 4, 5, 6, 7 };

static void kpt_torturer(void *arg)
{
	int me = *(int *)arg;
	bool reader = me & 1;

	for (int i = 0; i < KPT_ROUNDS; i++) {
		if (reader) {
			percpu_down_read(&kpt.sem);
			if (kpt.writer_inside)
				kpt.readers_saw_writer++;
			kpt.reads++;
			if ((i + me) % KPT_HOLD_EVERY == 0)
				yield();
			if (kpt.writer_inside)
				kpt.readers_saw_writer++;
			percpu_up_read(&kpt.sem);
		} else {
			percpu_down_write(&kpt.sem);
			unsigned long t = kpt.total;

			kpt.writer_inside = 1;
			if (++kpt.inside > kpt.max_inside)
				kpt.max_inside = kpt.inside;
			if ((i + me) % KPT_HOLD_EVERY == 0)
				yield();
			kpt.total = t + 1;
			kpt.inside--;
			kpt.writer_inside = 0;
			percpu_up_write(&kpt.sem);
		}
		if (i % 16 == 0)
			cond_resched();
	}
	__atomic_fetch_add(&kpt.done, 1, __ATOMIC_RELEASE);
}

KSELFTEST(percpu_rwsem_torture_gives_exact_totals)
{
	memset(&kpt, 0, sizeof(kpt));
	KT_EXPECT_EQ(percpu_init_rwsem(&kpt.sem), 0);
	for (int i = 0; i < KPT_TASKS; i++)
		KT_EXPECT(kst_start_task_on(kpt_torturer, &kpt_ids[i], "kpt_torture", smp_processor_id()) != nullptr);
	KT_EXPECT(kst_wait_tasks(&kpt.done, KPT_TASKS));
	KT_EXPECT_EQ(kpt.total, (unsigned long)KPT_TASKS / 2 * KPT_ROUNDS);
	KT_EXPECT_EQ(kpt.reads, (unsigned long)KPT_TASKS / 2 * KPT_ROUNDS);
	KT_EXPECT_EQ(kpt.max_inside, 1);
	KT_EXPECT_EQ(kpt.readers_saw_writer, 0);
	KT_EXPECT_EQ(kpt.sem.rw_sem.count.read(), 0);
	/* an exit during the pending callback replays it once more */
	rcu_barrier_sched();
	rcu_barrier_sched();
	KT_EXPECT(rcu_sync_is_idle(&kpt.sem.rss));
	percpu_free_rwsem(&kpt.sem);
}

KOVRA_END_DECLS
