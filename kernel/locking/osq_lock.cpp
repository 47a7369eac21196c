/* The optimistic spin queue: an MCS-like queue of per-CPU nodes whose
 * members can give up while waiting.  Only tasks spin on sleeping locks
 * (never interrupts), so one node per CPU suffices; nodes are never
 * freed, so a compare-and-exchange on a neighbour's link is always safe.
 */
#include <kovra/osq_lock.h>
#include <kovra/export.h>

#ifndef KOVRA_HOST
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <asm/processor.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS
DEFINE_PER_CPU_SHARED_ALIGNED(struct optimistic_spin_node, osq_node);
KOVRA_END_DECLS

static inline struct optimistic_spin_node *osq_node_of(int cpu) { return &per_cpu(osq_node, cpu); }
static inline int osq_this_cpu(void) { return smp_processor_id(); }
static inline bool osq_need_resched(void) { return need_resched(); }
static inline void osq_cpu_relax(void) { cpu_relax(); }
#else
#include <osq_host.h>
#endif

KOVRA_BEGIN_DECLS

static inline struct optimistic_spin_node *osq_this_node(void)
{
	return osq_node_of(osq_this_cpu());
}

static inline int encode_cpu(int cpu_nr)
{
	return cpu_nr + 1;
}

static inline struct optimistic_spin_node *decode_cpu(int encoded)
{
	return osq_node_of(encoded - 1);
}

/* Waits until our successor is known, or moves tail back to prev (we
 * were last); the successor, or null.  prev is null for an unlock. */
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
						  struct optimistic_spin_node *node,
						  struct optimistic_spin_node *prev)
{
	int curr = node->cpu;
	int old = prev ? prev->cpu : OSQ_UNLOCKED_VAL;

	for (;;) {
		int expected = curr;

		if (lock->tail.read_relaxed() == curr &&
		    lock->tail.try_cmpxchg(&expected, old))
			return nullptr;
		/* Our successor is linking itself in, or leaving: take the
		 * link once it is there, so that it cannot change under us. */
		if (__atomic_load_n(&node->next, __ATOMIC_RELAXED)) {
			struct optimistic_spin_node *next =
				__atomic_exchange_n(&node->next, (struct optimistic_spin_node *)nullptr,
						    __ATOMIC_SEQ_CST);
			if (next)
				return next;
		}
		osq_cpu_relax();
	}
}

bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = osq_this_node();
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(osq_this_cpu());
	int old;

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	old = lock->tail.xchg(curr);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);

	while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE)) {
		if (osq_need_resched())
			goto unqueue;
		osq_cpu_relax();
	}
	return true;

unqueue:
	/* Step a: undo our link in prev, unless prev handed over meanwhile
	 * (then we head the queue after all). */
	for (;;) {
		struct optimistic_spin_node *expected = node;

		if (__atomic_load_n(&prev->next, __ATOMIC_RELAXED) == node &&
		    __atomic_compare_exchange_n(&prev->next, &expected,
						(struct optimistic_spin_node *)nullptr, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		osq_cpu_relax();
		/* prev may have left too and given us its own prev. */
		prev = __atomic_load_n(&node->prev, __ATOMIC_RELAXED);
	}

	/* Step b: find our successor, or move tail back to prev. */
	next = osq_wait_next(lock, node, prev);
	if (!next)
		return false;

	/* Step c: link prev and next around us. */
	__atomic_store_n(&next->prev, prev, __ATOMIC_RELAXED);
	__atomic_store_n(&prev->next, next, __ATOMIC_RELEASE);
	return false;
}

void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(osq_this_cpu());
	int expected = curr;

	if (lock->tail.try_cmpxchg_release(&expected, OSQ_UNLOCKED_VAL))
		return;

	node = osq_this_node();
	next = __atomic_exchange_n(&node->next, (struct optimistic_spin_node *)nullptr,
				   __ATOMIC_SEQ_CST);
	if (next) {
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
		return;
	}
	next = osq_wait_next(lock, node, nullptr);
	if (next)
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}

KOVRA_END_DECLS
