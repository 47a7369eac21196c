/* Scheduler and synchronisation primitives: the parts that are not built yet.
 *
 * Sleeping locks and grace periods, until the scheduler and RCU exist.
 * Without a scheduler a waiter cannot sleep, so every lock here spins on its
 * word with atomic operations: each is a real lock, only a costlier one.
 * Grace periods: only the boot CPU runs and no reader can be preempted, so no
 * RCU reader is ever inside a section while a writer waits, and a grace
 * period has always elapsed already. The sleepable form counts its readers
 * and waits until the count is zero.
 *
 * Grace periods, until RCU itself exists. Only the boot CPU runs, and no code
 * reads an RCU-protected structure without holding the lock that its writers
 * take: readers and writers of one structure never overlap in time. Every
 * grace period has therefore already elapsed when a callback is queued, and
 * running it at once is exact. This stops being true as soon as a second CPU
 * runs or a lock-free reader can be interrupted by a writer of the same
 * structure; real RCU must replace this before either happens.
 *
 * Scheduler services used before the scheduler exists. Start-up runs on the
 * boot task alone, on one CPU, with interrupts off. */
#include <kovra/sched_clock.h>
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/mutex.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <kovra/srcu.h>
#include <asm/special_insns.h>
#include <kovra/slab.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/paravirt.h>
#include <kovra/cred.h>

KOVRA_BEGIN_DECLS

void dump_stack_print_info(const char *log_lvl);

/* RCU has no NMI-time state to track while one CPU runs. */
void rcu_nmi_enter(void) {}

void rcu_nmi_exit(void) {}

/* No scheduler functions exist to leave out of traces. */
int in_sched_functions(unsigned long addr) { return 0; }

KOVRA_END_DECLS

/* The boot task.  Only its identity is needed until processes exist. */
struct task_struct {
	unsigned long stack_canary;
};
KOVRA_BEGIN_DECLS

#ifndef KOVRA_HOST /* host tests have the header's own copy */
int __preempt_count_boot;
#endif

/* Nothing can sleep yet: a completion that is not done cannot be waited
 * for, so waiting for one is a fatal error rather than a hang. */
void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
}

void complete(struct completion *x)
{
	x->done++;
}

void init_idle_bootup_task(void) {}

void schedule_preempt_disabled(void) {}

void cpu_startup_entry(int state)
{
	for (;;)
		__asm__ __volatile__("hlt");
}

void sched_init(void) {}

void sched_init_smp(void) {}

void sched_clock_init(void) {}

void rcu_init(void) {}

void rcu_scheduler_starting(void) {}

void rcu_end_inkernel_boot(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ read-write semaphores */

void init_rwsem(struct rw_semaphore *sem)
{
	__atomic_store_n(&sem->count.counter, 0, __ATOMIC_RELEASE);
	sem->wait_list.next = sem->wait_list.prev = &sem->wait_list;
	raw_spin_lock_init(&sem->wait_lock);
}

int down_read_trylock(struct rw_semaphore *sem)
{
	long c = __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED);

	while (c >= 0) {
		if (__atomic_compare_exchange_n(&sem->count.counter, &c, c + 1, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return 1;
	}
	return 0;
}

void down_read(struct rw_semaphore *sem)
{
	while (!down_read_trylock(sem))
		cpu_relax();
}

void up_read(struct rw_semaphore *sem)
{
	__atomic_fetch_sub(&sem->count.counter, 1, __ATOMIC_RELEASE);
}

int down_write_trylock(struct rw_semaphore *sem)
{
	long c = 0;

	return __atomic_compare_exchange_n(&sem->count.counter, &c, -1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void down_write(struct rw_semaphore *sem)
{
	while (!down_write_trylock(sem))
		cpu_relax();
}

void up_write(struct rw_semaphore *sem)
{
	__atomic_store_n(&sem->count.counter, 0, __ATOMIC_RELEASE);
}

/* ---------------------------------------------------------------- mutexes */

void mutex_init(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0, __ATOMIC_RELEASE);
	raw_spin_lock_init(&lock->wait_lock);
	lock->wait_list.next = lock->wait_list.prev = &lock->wait_list;
}

int mutex_trylock(struct mutex *lock)
{
	long free = 0;

	return __atomic_compare_exchange_n(&lock->owner.counter, &free, 1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock))
		cpu_relax();
}

void mutex_unlock(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0, __ATOMIC_RELEASE);
}

/* ----------------------------------------------------------- grace periods */

void synchronize_rcu(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void synchronize_sched(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

int init_srcu_struct(struct srcu_struct *sp)
{
	__atomic_store_n(&sp->nr_readers.counter, 0, __ATOMIC_RELEASE);
	sp->initialised = true;
	return 0;
}

void cleanup_srcu_struct(struct srcu_struct *sp)
{
	sp->initialised = false;
}

int srcu_read_lock(struct srcu_struct *sp)
{
	__atomic_fetch_add(&sp->nr_readers.counter, 1, __ATOMIC_SEQ_CST);
	return 0;
}

void srcu_read_unlock(struct srcu_struct *sp, int idx)
{
	__atomic_fetch_sub(&sp->nr_readers.counter, 1, __ATOMIC_SEQ_CST);
}

void synchronize_srcu(struct srcu_struct *sp)
{
	while (__atomic_load_n(&sp->nr_readers.counter, __ATOMIC_SEQ_CST) != 0)
		cpu_relax();
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	func(head);
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

/* Every callback has run by the time call_rcu returns. */
void rcu_barrier(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	kfree((char *)head - offset);
}

/* No grace period waits for this CPU, so nothing needs to know when it
 * enters or leaves an interrupt or passes a quiescent state. */
void rcu_irq_enter(void) {}

void rcu_irq_exit(void) {}

void rcu_bh_qs(void) {}

void rcu_all_qs(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No clock runs yet: records are stamped 0. */
u64 sched_clock_cpu(int cpu)
{
	return 0;
}

/* The boot task is the only task. */
struct task_struct *get_current(void)
{
	return &init_task;
}

/* Nothing can sleep on a wait queue yet, so a wake-up finds nobody. */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}

/* No other task could take the CPU. */
int _cond_resched(void)
{
	return 0;
}

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

/* The queue really holds the entry, so that the sleeper's bookkeeping is
 * the one it will keep when tasks can sleep. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		list_add(&wait->task_list, &q->task_list);
	spin_unlock_irqrestore(&q->lock, flags);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;

	if (!list_empty_careful(&wait->task_list)) {
		spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		spin_unlock_irqrestore(&q->lock, flags);
	}
}

int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	list_del_init(&wait->task_list);
	return 1;
}

/* No other task could run and end the wait: the whole timeout passes. */
long io_schedule_timeout(long timeout)
{
	return 0;
}

/* Nothing else can run: the caller's condition is rechecked at once. */
void schedule(void) {}

/* No task sleeps yet, so none needs waking. */
int wake_up_process(struct task_struct *p)
{
	return 0;
}

/* The boot task has process id 0: it becomes this CPU's idle task. */
bool is_idle_task(const struct task_struct *tsk)
{
	return tsk == &init_task;
}

/* The boot task is the only task and never sleeps. */
bool task_is_running(const struct task_struct *tsk)
{
	return true;
}

/* No other task can be queued, so the boot task never needs to give way. */
bool need_resched(void)
{
	return false;
}

/* Only the boot CPU runs, and it is idle while its only task is the boot
 * task. */
int idle_cpu(int cpu)
{
	return is_idle_task(get_current());
}

void yield(void) {}

/* No CPU sleeps in an idle loop yet. */
void wake_up_if_idle(int cpu) {}

/* Nothing is queued for another CPU to pick up. */
void scheduler_ipi(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int task_prio(struct task_struct *tsk)
{
	return 120;
}

KOVRA_END_DECLS

struct thread_struct;

struct qspinlock;

struct cpumask;

struct mm_struct;
KOVRA_BEGIN_DECLS

extern u64 __supported_pte_mask;

extern pteval_t level1_fixmap_pgt[512];

/* No queued lock exists yet: the kernel's spin locks never reach a slow
 * path.  Should one, it spins on the locked byte until it takes it. */
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	u8 *locked = (u8 *)lock;
	u8 expected = 0;

	while (!__atomic_compare_exchange_n(locked, &expected, 1, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED)) {
		expected = 0;
		cpu_relax();
	}
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

void schedule_tail(struct task_struct *prev) {}

KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

/* No idle routine exists yet. */
bool cpu_in_idle(unsigned long pc)
{
	return false;
}

/* The scheduler clock has no notion of stability yet. */
void set_sched_clock_stable(void) {}

KOVRA_END_DECLS
