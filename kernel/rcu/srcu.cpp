/* Sleepable RCU domains: per-CPU reader counts in two ranks, the rank flip
 * that starts a grace period, the zero checks that end it, and the four
 * callback batches a callback passes through. */
#include <asm/delay.h>
#include <kovra/srcu.h>
#include <kovra/rcutree.h>
#include <kovra/kernel.h>
#include <kovra/bottom_half.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <asm/x86_init_defaults.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

/* Tries of the zero check: a synchronous caller spins up to this many
 * checks 5 microseconds apart before it hands the work to the work item. */
#define SYNCHRONIZE_SRCU_TRYCOUNT		2
#define SYNCHRONIZE_SRCU_EXP_TRYCOUNT		12
#define SRCU_CALLBACK_BATCH			10
#define SRCU_INTERVAL				1

static inline void srcu_mb(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* ------------------------------------------------------------ batches */

static void rcu_batch_init(struct rcu_batch *b)
{
	b->head = nullptr;
	b->tail = &b->head;
}

static void rcu_batch_queue(struct rcu_batch *b, struct rcu_head *head)
{
	*b->tail = head;
	b->tail = &head->next;
}

static bool rcu_batch_empty(struct rcu_batch *b)
{
	return b->tail == &b->head;
}

static struct rcu_head *rcu_batch_dequeue(struct rcu_batch *b)
{
	struct rcu_head *head;

	if (rcu_batch_empty(b))
		return nullptr;
	head = b->head;
	b->head = head->next;
	if (b->tail == &head->next)
		rcu_batch_init(b);
	return head;
}

/* Appends from to the end of to, leaving from empty. */
static void rcu_batch_move(struct rcu_batch *to, struct rcu_batch *from)
{
	if (!rcu_batch_empty(from)) {
		*to->tail = from->head;
		to->tail = from->tail;
		rcu_batch_init(from);
	}
}

/* ---------------------------------------------------------- life cycle */

int init_srcu_struct(struct srcu_struct *sp)
{
	sp->completed = 0;
	spin_lock_init(&sp->queue_lock);
	sp->running = false;
	rcu_batch_init(&sp->batch_queue);
	rcu_batch_init(&sp->batch_check0);
	rcu_batch_init(&sp->batch_check1);
	rcu_batch_init(&sp->batch_done);
	INIT_DELAYED_WORK(&sp->work, process_srcu);
	sp->per_cpu_ref = alloc_percpu(struct srcu_struct_array);
	return sp->per_cpu_ref ? 0 : -ENOMEM;
}
EXPORT_SYMBOL_GPL(init_srcu_struct);

/* The sum over all CPUs of one per-CPU counter array (c or seq). */
static unsigned long srcu_sum(struct srcu_struct *sp, unsigned long (srcu_struct_array::*arr)[2],
			      int idx)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE((per_cpu_ptr(sp->per_cpu_ref, cpu)->*arr)[idx]);
	return sum;
}

static unsigned long srcu_readers_active(struct srcu_struct *sp)
{
	return srcu_sum(sp, &srcu_struct_array::c, 0) + srcu_sum(sp, &srcu_struct_array::c, 1);
}

void cleanup_srcu_struct(struct srcu_struct *sp)
{
	if (WARN_ON(srcu_readers_active(sp)))
		return;	/* leaked rather than freed under a reader */
	free_percpu(sp->per_cpu_ref);
	sp->per_cpu_ref = nullptr;
}
EXPORT_SYMBOL_GPL(cleanup_srcu_struct);

/* ------------------------------------------------------------- readers */

int __srcu_read_lock(struct srcu_struct *sp)
{
	int idx = READ_ONCE(sp->completed) & 0x1;
	struct srcu_struct_array *a = this_cpu_ptr(sp->per_cpu_ref);

	WRITE_ONCE(a->c[idx], a->c[idx] + 1);
	srcu_mb();	/* pairs with the checker's barrier between the sums */
	WRITE_ONCE(a->seq[idx], a->seq[idx] + 1);
	return idx;
}
EXPORT_SYMBOL_GPL(__srcu_read_lock);

void __srcu_read_unlock(struct srcu_struct *sp, int idx)
{
	struct srcu_struct_array *a;

	srcu_mb();	/* the section's accesses before the decrement */
	a = this_cpu_ptr(sp->per_cpu_ref);
	WRITE_ONCE(a->c[idx], a->c[idx] - 1);
}
EXPORT_SYMBOL_GPL(__srcu_read_unlock);

/* -------------------------------------------------------- zero checks */

static unsigned long srcu_readers_seq_idx(struct srcu_struct *sp, int idx)
{
	return srcu_sum(sp, &srcu_struct_array::seq, idx);
}

static unsigned long srcu_readers_active_idx(struct srcu_struct *sp, int idx)
{
	return srcu_sum(sp, &srcu_struct_array::c, idx);
}

/* A zero sum counts only if no reader of the rank came and went while
 * the counters were being summed. */
static bool srcu_readers_active_idx_check(struct srcu_struct *sp, int idx)
{
	unsigned long seq = srcu_readers_seq_idx(sp, idx);

	srcu_mb();
	if (srcu_readers_active_idx(sp, idx) != 0)
		return false;
	srcu_mb();
	return srcu_readers_seq_idx(sp, idx) == seq;
}

static bool try_check_zero(struct srcu_struct *sp, int idx, int trycount)
{
	for (;;) {
		if (srcu_readers_active_idx_check(sp, idx))
			return true;
		if (--trycount <= 0)
			return false;
		udelay(5);
	}
}

static void srcu_flip(struct srcu_struct *sp)
{
	WRITE_ONCE(sp->completed, sp->completed + 1);
}

/* A callback is ready only after both ranks have been seen empty after it
 * was queued. */
static void srcu_advance_batches(struct srcu_struct *sp, int trycount)
{
	int idx = 1 ^ (sp->completed & 1);

	if (rcu_batch_empty(&sp->batch_check0) && rcu_batch_empty(&sp->batch_check1))
		return;
	if (!try_check_zero(sp, idx, trycount))
		return;
	rcu_batch_move(&sp->batch_done, &sp->batch_check1);
	if (rcu_batch_empty(&sp->batch_check0))
		return;

	srcu_flip(sp);
	rcu_batch_move(&sp->batch_check1, &sp->batch_check0);
	/* The rank just left by new readers: readers that took it before the
	 * flip are usually gone already, so try it at least twice. */
	if (!try_check_zero(sp, idx ^ 1, trycount < 2 ? 2 : trycount))
		return;
	rcu_batch_move(&sp->batch_done, &sp->batch_check1);
}

static void srcu_invoke_callbacks(struct srcu_struct *sp)
{
	for (int i = 0; i < SRCU_CALLBACK_BATCH; i++) {
		struct rcu_head *head = rcu_batch_dequeue(&sp->batch_done);

		if (!head)
			break;
		local_bh_disable();
		head->func(head);
		local_bh_enable();
	}
}

/* Hands processing back to the work item, or stops when nothing is left. */
static void srcu_reschedule(struct srcu_struct *sp)
{
	bool pending = true;

	if (rcu_batch_empty(&sp->batch_done) && rcu_batch_empty(&sp->batch_check1) &&
	    rcu_batch_empty(&sp->batch_check0) && rcu_batch_empty(&sp->batch_queue)) {
		spin_lock_irq(&sp->queue_lock);
		if (rcu_batch_empty(&sp->batch_queue)) {
			sp->running = false;
			pending = false;
		}
		spin_unlock_irq(&sp->queue_lock);
	}
	if (pending)
		queue_delayed_work(system_power_efficient_wq, &sp->work, SRCU_INTERVAL);
}

void process_srcu(struct work_struct *work)
{
	struct srcu_struct *sp = container_of(to_delayed_work(work), struct srcu_struct, work);

	if (!rcu_batch_empty(&sp->batch_queue)) {
		spin_lock_irq(&sp->queue_lock);
		rcu_batch_move(&sp->batch_check0, &sp->batch_queue);
		spin_unlock_irq(&sp->queue_lock);
	}
	srcu_advance_batches(sp, 1);
	srcu_invoke_callbacks(sp);
	srcu_reschedule(sp);
}
EXPORT_SYMBOL_GPL(process_srcu);

void call_srcu(struct srcu_struct *sp, struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;

	head->next = nullptr;
	head->func = func;
	spin_lock_irqsave(&sp->queue_lock, flags);
	rcu_batch_queue(&sp->batch_queue, head);
	if (!sp->running) {
		sp->running = true;
		queue_delayed_work(system_power_efficient_wq, &sp->work, 0);
	}
	spin_unlock_irqrestore(&sp->queue_lock, flags);
}
EXPORT_SYMBOL_GPL(call_srcu);

static void __synchronize_srcu(struct srcu_struct *sp, int trycount)
{
	struct rcu_synchronize rcu;
	struct rcu_head *head = &rcu.head;
	bool done = false;

	init_completion(&rcu.completion);
	head->next = nullptr;
	head->func = wakeme_after_rcu;
	spin_lock_irq(&sp->queue_lock);
	if (!sp->running) {
		/* The domain is idle: run the grace period here. */
		sp->running = true;
		rcu_batch_queue(&sp->batch_check0, head);
		spin_unlock_irq(&sp->queue_lock);

		srcu_advance_batches(sp, trycount);
		if (!rcu_batch_empty(&sp->batch_done)) {
			BUG_ON(sp->batch_done.head != head);
			rcu_batch_dequeue(&sp->batch_done);
			done = true;
		}
		srcu_reschedule(sp);
	} else {
		rcu_batch_queue(&sp->batch_queue, head);
		spin_unlock_irq(&sp->queue_lock);
	}
	if (!done)
		wait_for_completion(&rcu.completion);
}

void synchronize_srcu(struct srcu_struct *sp)
{
	__synchronize_srcu(sp, (rcu_gp_is_expedited() && !rcu_gp_is_normal())
				       ? SYNCHRONIZE_SRCU_EXP_TRYCOUNT
				       : SYNCHRONIZE_SRCU_TRYCOUNT);
}
EXPORT_SYMBOL_GPL(synchronize_srcu);

void synchronize_srcu_expedited(struct srcu_struct *sp)
{
	__synchronize_srcu(sp, SYNCHRONIZE_SRCU_EXP_TRYCOUNT);
}
EXPORT_SYMBOL_GPL(synchronize_srcu_expedited);

void srcu_barrier(struct srcu_struct *sp)
{
	synchronize_srcu(sp);
}
EXPORT_SYMBOL_GPL(srcu_barrier);

unsigned long srcu_batches_completed(struct srcu_struct *sp)
{
	return sp->completed;
}
EXPORT_SYMBOL_GPL(srcu_batches_completed);

KOVRA_END_DECLS
