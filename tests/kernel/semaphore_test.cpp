/* Self-tests of semaphores and reader-writer semaphores on the image, and
 * a torture run of the sleeping locks: hand-made tasks that hold a lock
 * across switches, so that the others really queue and sleep. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/semaphore.h>
#include <kovra/rwsem.h>
#include <kovra/completion.h>
#include <asm/processor.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- semaphores */

KST_IN_TASK(semaphore_trylock_and_timeouts)
{
	struct semaphore sem;

	sema_init(&sem, 1);
	/* 0 is success here, unlike every other trylock. */
	KT_EXPECT_EQ(down_trylock(&sem), 0);
	KT_EXPECT_EQ(sem.count, 0);
	KT_EXPECT_EQ(down_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.count, 0);
	/* No time left: -ETIME without sleeping, nothing left queued. */
	KT_EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	KT_EXPECT(list_empty(&sem.wait_list));
	/* A pending signal: interruptible at once, killable only for
	 * SIGKILL (then it would sleep: not tried here). */
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	KT_EXPECT_EQ(down_interruptible(&sem), -EINTR);
	sigaddset(&current->pending.signal, SIGKILL);
	KT_EXPECT_EQ(down_killable(&sem), -EINTR);
	sigemptyset(&current->pending.signal);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	KT_EXPECT(list_empty(&sem.wait_list));
	up(&sem);
	KT_EXPECT_EQ(sem.count, 1);
	KT_EXPECT_EQ(down_interruptible(&sem), 0);
	up(&sem);
	down(&sem);
	up(&sem);
	KT_EXPECT_EQ(sem.count, 1);
}

namespace {

struct kss_sem {
	struct semaphore sem;
	volatile int done;
	int order[3], n;
	unsigned int count_seen[3];
} kss_s;

void kss_sem_sleeper(void *arg)
{
	int me = *(int *)arg;

	down(&kss_s.sem);
	kss_s.count_seen[me] = kss_s.sem.count;
	kss_s.order[kss_s.n++] = me;
	__atomic_fetch_add(&kss_s.done, 1, __ATOMIC_RELEASE);
}

int kss_ids[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };

} // namespace

KSELFTEST(semaphore_up_hands_over_to_the_first_sleeper)
{
	memset(&kss_s, 0, sizeof(kss_s));
	sema_init(&kss_s.sem, 0);
	/* On the runner's CPU they queue in the order they were started. */
	for (int i = 0; i < 3; i++)
		KT_EXPECT(kst_start_task_on(kss_sem_sleeper, &kss_ids[i], "kss_sem",
					    smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kst_list_len(&kss_s.sem.wait_list), 3);

	/* From interrupt-like context too: the count stays 0, the first
	 * sleeper owns it. */
	up(&kss_s.sem);
	KT_EXPECT_EQ(kss_s.sem.count, 0);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_s.done, 1);
	KT_EXPECT_EQ(kss_s.order[0], 0);
	up(&kss_s.sem);
	kst_run_until_all_sleep();
	up(&kss_s.sem);
	KT_EXPECT(kst_wait_tasks(&kss_s.done, 3));
	KT_EXPECT_EQ(kss_s.sem.count, 0);
	up(&kss_s.sem);
	KT_EXPECT_EQ(kss_s.order[1], 1);
	KT_EXPECT_EQ(kss_s.order[2], 2);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(kss_s.count_seen[i], 0);
	KT_EXPECT_EQ(kss_s.sem.count, 1);
}

/* -------------------------------------------- reader-writer semaphores */

/* The readers and writers below start on the runner's CPU: the checks
 * count on a woken one running only when the test yields. */

namespace {

struct kss_rw {
	struct rw_semaphore sem;
	struct completion release[4];
	volatile int done;
	volatile int in[8];		/* holds it now */
	int ret[8];
	long count_seen;
	bool trylock_read_while_queued;
	bool trylock_write_stole;
} kss_r;

void kss_reader(void *arg)
{
	int me = *(int *)arg;

	down_read(&kss_r.sem);
	kss_r.in[me] = 1;
	wait_for_completion(&kss_r.release[me % 4]);
	kss_r.in[me] = 0;
	up_read(&kss_r.sem);
	__atomic_fetch_add(&kss_r.done, 1, __ATOMIC_RELEASE);
}

void kss_writer(void *arg)
{
	int me = *(int *)arg;

	down_write(&kss_r.sem);
	kss_r.in[me] = 1;
	wait_for_completion(&kss_r.release[me % 4]);
	kss_r.in[me] = 0;
	up_write(&kss_r.sem);
	__atomic_fetch_add(&kss_r.done, 1, __ATOMIC_RELEASE);
}

/* Hands kss_r.sem over to or from its caller: not checked. */
void kss_killable_writer(void *arg)
	__no_thread_safety_analysis
{
	int me = *(int *)arg;

	kss_r.ret[me] = down_write_killable(&kss_r.sem);
	sigemptyset(&current->pending.signal);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	if (!kss_r.ret[me])
		up_write(&kss_r.sem);
	__atomic_fetch_add(&kss_r.done, 1, __ATOMIC_RELEASE);
}

void kss_rw_setup(void)
{
	memset(&kss_r, 0, sizeof(kss_r));
	init_rwsem(&kss_r.sem);
	for (int i = 0; i < 4; i++)
		init_completion(&kss_r.release[i]);
}

long kss_count(void)
{
	return kss_r.sem.count.read();
}

} // namespace

/* Takes sem in the mode its callee chooses, or hands it on: not checked. */
KST_IN_TASK(rwsem_fast_paths_and_their_counts)
	__no_thread_safety_analysis
{
	DECLARE_RWSEM(sem);

	down_read(&sem);
	down_read(&sem);
	KT_EXPECT_EQ(sem.count.read(), 2);
	KT_EXPECT(sem.owner == RWSEM_READER_OWNED);
	KT_EXPECT_EQ(down_write_trylock(&sem), 0);
	KT_EXPECT_EQ(down_read_trylock(&sem), 1);
	up_read(&sem);
	up_read(&sem);
	up_read(&sem);
	KT_EXPECT_EQ(sem.count.read(), 0);

	down_write(&sem);
	KT_EXPECT_EQ(sem.count.read(), RWSEM_ACTIVE_WRITE_BIAS);
	KT_EXPECT(sem.owner == current);
	KT_EXPECT_EQ(down_read_trylock(&sem), 0);
	KT_EXPECT_EQ(down_write_trylock(&sem), 0);
	downgrade_write(&sem);
	KT_EXPECT_EQ(sem.count.read(), 1);
	KT_EXPECT(sem.owner == RWSEM_READER_OWNED);
	up_read(&sem);
	KT_EXPECT_EQ(down_write_killable(&sem), 0);
	up_write(&sem);
	KT_EXPECT(sem.owner == nullptr);
	KT_EXPECT_EQ(sem.count.read(), 0);
	KT_EXPECT(!rwsem_is_locked(&sem));
}

KSELFTEST(rwsem_writer_queues_behind_readers)
{
	kss_rw_setup();
	/* Readers 0 and 1 hold it. */
	for (int i = 0; i < 2; i++)
		KT_EXPECT(kst_start_task_on(kss_reader, &kss_ids[i], "kss_reader", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_count(), 2);

	/* Writer 2 queues: waiting bias plus the two readers. */
	KT_EXPECT(kst_start_task_on(kss_writer, &kss_ids[2], "kss_writer", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_count(), (long)0xffffffff00000002UL);
	KT_EXPECT(!kss_r.in[2]);
	/* Somebody queued: a reader may not slip past. */
	KT_EXPECT_EQ(down_read_trylock(&kss_r.sem), 0);
	/* Reader 4 (released with 0) queues behind the writer. */
	KT_EXPECT(kst_start_task_on(kss_reader, &kss_ids[4], "kss_reader", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT(!kss_r.in[4]);
	KT_EXPECT_EQ(kst_list_len(&kss_r.sem.wait_list), 2);

	/* A reader leaves; one is still in, so nobody is woken. */
	complete(&kss_r.release[1]);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_count(), (long)0xffffffff00000001UL);
	KT_EXPECT(!kss_r.in[2]);
	complete(&kss_r.release[0]);
	complete(&kss_r.release[0]);	/* for reader 4 later */
	kst_run_until_all_sleep();
	/* The last reader out woke the writer, which took it past the
	 * reader queued behind it. */
	KT_EXPECT(kss_r.in[2]);
	KT_EXPECT(!kss_r.in[4]);
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS + RWSEM_ACTIVE_WRITE_BIAS);

	complete(&kss_r.release[2]);
	KT_EXPECT(kst_wait_tasks(&kss_r.done, 4));
	KT_EXPECT_EQ(kss_count(), 0);
	KT_EXPECT(list_empty(&kss_r.sem.wait_list));
}

/* A yield picks this task again for as long as the tick has charged the
 * others more: now and then it sleeps a tick instead. */
static void kss_yield(int n)
{
	if (n % 64 == 63)
		schedule_timeout_uninterruptible(1);
	else
		yield();
}

/* Lets the other tasks run until cond holds, a bounded number of times. */
#define KSS_YIELD_UNTIL(cond)                                              \
	for (int __n = 0; !(cond) && __n < 10000; __n++)                   \
		kss_yield(__n)

/* Hands kss_r.sem over to or from its caller: not checked. */
KST_IN_TASK(rwsem_waiting_bias_alone_lets_a_writer_in)
	__no_thread_safety_analysis
{
	kss_rw_setup();
	down_read(&kss_r.sem);
	KT_EXPECT(kst_start_task_on(kss_writer, &kss_ids[1], "kss_writer", smp_processor_id()) != nullptr);
	KSS_YIELD_UNTIL(!list_empty(&kss_r.sem.wait_list));
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS + 1);

	/* The last reader out wakes the writer; until it runs, only the
	 * waiting bias is left and a writer's trylock steals it. */
	up_read(&kss_r.sem);
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS);
	KT_EXPECT_EQ(down_write_trylock(&kss_r.sem), 1);
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS + RWSEM_ACTIVE_WRITE_BIAS);
	KT_EXPECT_EQ(down_read_trylock(&kss_r.sem), 0);
	/* The woken writer finds it taken and sleeps again. */
	yield();
	KT_EXPECT(!kss_r.in[1]);
	up_write(&kss_r.sem);
	complete(&kss_r.release[1]);
	KSS_YIELD_UNTIL(kss_r.done == 1);
	KT_EXPECT_EQ(kss_r.done, 1);
	KT_EXPECT_EQ(kss_count(), 0);
}

KST_IN_TASK(rwsem_downgrade_wakes_the_readers_at_the_head)
{
	kss_rw_setup();
	/* We hold it for writing; readers 1 and 2 queue, then writer 3,
	 * each one queued before the next starts (the order in which new
	 * tasks first run depends on when the tick charged their parent). */
	down_write(&kss_r.sem);
	for (int i = 1; i < 4; i++) {
		KT_EXPECT(kst_start_task_on(i < 3 ? kss_reader : kss_writer, &kss_ids[i],
					 i < 3 ? "kss_reader" : "kss_writer",
					    smp_processor_id()) != nullptr);
		KSS_YIELD_UNTIL(kst_list_len(&kss_r.sem.wait_list) == i);
	}
	KT_EXPECT_EQ(kst_list_len(&kss_r.sem.wait_list), 3);

	downgrade_write(&kss_r.sem);
	KT_EXPECT(kss_r.sem.owner == RWSEM_READER_OWNED);
	KSS_YIELD_UNTIL(kss_r.in[1] && kss_r.in[2]);
	KT_EXPECT(kss_r.in[1] && kss_r.in[2]);
	KT_EXPECT(!kss_r.in[3]);
	KT_EXPECT_EQ(kst_list_len(&kss_r.sem.wait_list), 1);
	/* Three readers (we are one of them) and a waiter. */
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS + 3);

	up_read(&kss_r.sem);
	complete(&kss_r.release[1]);
	complete(&kss_r.release[2]);
	KSS_YIELD_UNTIL(kss_r.in[3]);
	KT_EXPECT(kss_r.in[3]);
	complete(&kss_r.release[3]);
	KSS_YIELD_UNTIL(kss_r.done == 3);
	KT_EXPECT_EQ(kss_r.done, 3);
	KT_EXPECT_EQ(kss_count(), 0);
}

KSELFTEST(rwsem_killed_writer_leaves_no_trace)
{
	struct task_struct *p;

	kss_rw_setup();
	KT_EXPECT(kst_start_task_on(kss_reader, &kss_ids[0], "kss_reader", smp_processor_id()) != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_count(), 1);
	p = kst_start_task_on(kss_killable_writer, &kss_ids[1], "kss_killable", smp_processor_id());
	KT_EXPECT(p != nullptr);
	kst_run_until_all_sleep();
	KT_EXPECT_EQ(kss_count(), RWSEM_WAITING_BIAS + 1);
	/* A fatal signal, delivered as the signal code would. */
	sigaddset(&p->pending.signal, SIGKILL);
	set_tsk_thread_flag(p, TIF_SIGPENDING);
	wake_up_state(p, TASK_WAKEKILL);
	KT_EXPECT(kst_wait_tasks(&kss_r.done, 1));
	KT_EXPECT_EQ(kss_r.ret[1], -EINTR);
	/* As it was before the writer came. */
	KT_EXPECT_EQ(kss_count(), 1);
	KT_EXPECT(list_empty(&kss_r.sem.wait_list));
	complete(&kss_r.release[0]);
	KT_EXPECT(kst_wait_tasks(&kss_r.done, 2));
	KT_EXPECT_EQ(kss_count(), 0);
}

/* ----------------------------------------------------------- torture */

namespace {

#define KSS_TASKS 8
#define KSS_ROUNDS 20000
#define KSS_HOLD_EVERY 512	/* rounds between switches inside the lock */

enum kss_lock_kind { KSS_MUTEX, KSS_RWSEM, KSS_SEMAPHORE };

struct kss_torture {
	enum kss_lock_kind kind;
	struct mutex m;
	struct rw_semaphore rw;
	struct semaphore sem;
	volatile int done;
	unsigned long total;		/* changed only under the lock */
	volatile int writer_inside;
	int readers_saw_writer;
	int inside, max_inside;
	unsigned long reads;
} kss_t;

/* Takes kss_t.m, kss_t.rw in the mode its callee chooses, or hands it on: not
 * checked. */
void kss_lock(bool reader)
	__no_thread_safety_analysis
{
	switch (kss_t.kind) {
	case KSS_MUTEX:
		mutex_lock(&kss_t.m);
		break;
	case KSS_RWSEM:
		if (reader)
			down_read(&kss_t.rw);
		else
			down_write(&kss_t.rw);
		break;
	case KSS_SEMAPHORE:
		down(&kss_t.sem);
		break;
	}
}

/* Hands kss_t.m, kss_t.rw over to or from its caller: not checked. */
void kss_unlock(bool reader)
	__no_thread_safety_analysis
{
	switch (kss_t.kind) {
	case KSS_MUTEX:
		mutex_unlock(&kss_t.m);
		break;
	case KSS_RWSEM:
		if (reader)
			up_read(&kss_t.rw);
		else
			up_write(&kss_t.rw);
		break;
	case KSS_SEMAPHORE:
		up(&kss_t.sem);
		break;
	}
}

void kss_torturer(void *arg)
{
	int me = *(int *)arg;
	/* With the rwsem, odd tasks read and check that no writer is in. */
	bool reader = kss_t.kind == KSS_RWSEM && (me & 1);

	for (int i = 0; i < KSS_ROUNDS; i++) {
		kss_lock(reader);
		if (reader) {
			if (kss_t.writer_inside)
				kss_t.readers_saw_writer++;
			__atomic_fetch_add(&kss_t.reads, 1, __ATOMIC_RELAXED);
			if ((i + me) % KSS_HOLD_EVERY == 0)
				yield();
			if (kss_t.writer_inside)
				kss_t.readers_saw_writer++;
		} else {
			unsigned long t = kss_t.total;

			kss_t.writer_inside = 1;
			if (++kss_t.inside > kss_t.max_inside)
				kss_t.max_inside = kss_t.inside;
			/* Switch away mid-update now and then: the others
			 * must queue and sleep, and nobody may interleave. */
			if ((i + me) % KSS_HOLD_EVERY == 0)
				yield();
			kss_t.total = t + 1;
			kss_t.inside--;
			kss_t.writer_inside = 0;
		}
		kss_unlock(reader);
		if (i % 64 == 0)
			cond_resched();
	}
	__atomic_fetch_add(&kss_t.done, 1, __ATOMIC_RELEASE);
}

} // namespace

KSELFTEST(locks_torture_gives_exact_totals)
{
	static const enum kss_lock_kind kinds[] = { KSS_MUTEX, KSS_RWSEM, KSS_SEMAPHORE };

	for (enum kss_lock_kind kind : kinds) {
		int writers = kind == KSS_RWSEM ? KSS_TASKS / 2 : KSS_TASKS;

		memset(&kss_t, 0, sizeof(kss_t));
		kss_t.kind = kind;
		mutex_init(&kss_t.m);
		init_rwsem(&kss_t.rw);
		sema_init(&kss_t.sem, 1);
		for (int i = 0; i < KSS_TASKS; i++)
			KT_EXPECT(kst_start_task(kss_torturer, &kss_ids[i], "kss_torture") != nullptr);
		KT_EXPECT(kst_wait_tasks(&kss_t.done, KSS_TASKS));
		KT_EXPECT_EQ(kss_t.total, (unsigned long)writers * KSS_ROUNDS);
		KT_EXPECT_EQ(kss_t.max_inside, 1);
		KT_EXPECT_EQ(kss_t.readers_saw_writer, 0);
		KT_EXPECT_EQ(kss_t.reads, (unsigned long)(KSS_TASKS - writers) * KSS_ROUNDS);
		KT_EXPECT_EQ(kss_t.m.count.read(), 1);
		KT_EXPECT_EQ(kss_t.rw.count.read(), 0);
		KT_EXPECT_EQ(kss_t.sem.count, 1);
	}
}

KOVRA_END_DECLS
