/*
 * The queued spinlock's slow path.
 *
 * The first contender of a held lock sets the pending bit and spins on
 * the lock word; everybody after it queues on a per-CPU node and spins on
 * that node only, so the lock passes in arrival order and each waiter
 * touches its own cache line.  The queue head spins on the word until
 * both the holder and the pending waiter are gone, then takes the lock and
 * hands the head of the queue to its successor.
 */
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include "qspinlock_node.h"

#ifndef KOVRA_HOST
KOVRA_BEGIN_DECLS
DEFINE_PER_CPU_SHARED_ALIGNED(struct mcs_spinlock[MCS_NODES_PER_CPU], mcs_nodes);
KOVRA_END_DECLS
#endif

KOVRA_BEGIN_DECLS

void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *next, *node;
	u32 new_, old, tail;
	int cpu;

	if (virt_spin_lock(lock))
		return;

	/* A pending waiter is taking over from the holder: wait for it. */
	if (val == _Q_PENDING_VAL) {
		while ((val = read_val(lock)) == _Q_PENDING_VAL)
			cpu_relax();
	}

	/* Trylock, or become the pending waiter; queue if anybody waits. */
	for (;;) {
		if (val & ~_Q_LOCKED_MASK)
			goto queue;
		new_ = _Q_LOCKED_VAL;
		if (val == new_)
			new_ |= _Q_PENDING_VAL;
		old = val;
		if (cmpxchg_val(lock, &old, new_))
			break;
		val = old;
	}
	if (new_ == _Q_LOCKED_VAL)
		return;

	/* Pending: wait for the holder, then take the lock and drop pending in
	 * one 16-bit store. */
	while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
		cpu_relax();
	__atomic_store_n(&lock->locked_pending, (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	cpu = qnode_cpu();
	node = qnode_take(cpu, &tail);

	/* The lock may have come free while the node was set up. */
	old = 0;
	if (read_val(lock) == 0 && cmpxchg_val(lock, &old, _Q_LOCKED_VAL))
		goto release;

	/* Publish the node as the new tail; link behind the old one. */
	if (qnode_enqueue(lock, tail, node)) {
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
		qnode_prefetch_next(node);
	}

	/* Head of the queue: wait for the holder and the pending waiter. */
	while ((val = read_val(lock)) & _Q_LOCKED_PENDING_MASK)
		cpu_relax();

	if (qnode_claim(lock, val, tail))
		goto release;
	next = qnode_wait_next(node);
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	qnodes_of(cpu)[0].count--;
}

void queued_spin_unlock_wait(struct qspinlock *lock)
{
	u32 val;

	for (;;) {
		val = read_val(lock);
		if (!val)
			return;
		if (val & _Q_LOCKED_MASK)
			break;
		cpu_relax();
	}
	/* One hand-over seen: wait for that holder to leave. */
	while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
		cpu_relax();
}

KOVRA_END_DECLS
