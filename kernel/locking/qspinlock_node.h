/* What the native and the paravirtual slow paths of the queued spinlock
 * share: the per-CPU queue nodes, the tail's encoding of them and the
 * word operations both use. */
#ifndef KERNEL_LOCKING_QSPINLOCK_NODE_H
#define KERNEL_LOCKING_QSPINLOCK_NODE_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include "mcs_spinlock.h"

#ifndef KOVRA_HOST
#include <kovra/percpu.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_SHARED_ALIGNED(struct mcs_spinlock[MCS_NODES_PER_CPU], mcs_nodes);
KOVRA_END_DECLS

static inline struct mcs_spinlock *qnodes_of(int cpu) { return per_cpu(mcs_nodes, cpu); }
static inline int qnode_cpu(void) { return smp_processor_id(); }
#else
#include <qspinlock_host.h>
#endif

static inline u32 encode_tail(int cpu, int idx)
{
	return ((u32)(cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

static inline struct mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = (int)(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET;

	return &qnodes_of(cpu)[idx];
}

static inline u32 read_val(struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_ACQUIRE);
}

static inline bool cmpxchg_val(struct qspinlock *lock, u32 *old, u32 new_)
{
	return __atomic_compare_exchange_n(&lock->val, old, new_, false, __ATOMIC_ACQ_REL,
					   __ATOMIC_ACQUIRE);
}

/* Publishes tail as the last queued node; returns the previous tail bits
 * of the word.  Only the tail half is exchanged, so that locked and
 * pending stay as they are. */
static inline u32 xchg_tail(struct qspinlock *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_IDX_OFFSET),
					__ATOMIC_RELEASE) << _Q_TAIL_IDX_OFFSET;
}

/* Publishes node as the new tail and links it behind the old one:
 * returns that predecessor, which will hand the head on to node, or
 * nullptr when the queue was empty and node is its head already. */
static inline struct mcs_spinlock *qnode_enqueue(struct qspinlock *lock, u32 tail,
						 struct mcs_spinlock *node)
{
	u32 old = xchg_tail(lock, tail);
	struct mcs_spinlock *prev;

	if (!(old & _Q_TAIL_MASK))
		return nullptr;
	prev = decode_tail(old);
	__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);
	return prev;
}

/* A node made head warms the line of its successor, if one is queued
 * already, for the hand-on to come. */
static inline void qnode_prefetch_next(struct mcs_spinlock *node)
{
	struct mcs_spinlock *next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);

	if (next)
		__builtin_prefetch(next, 1);
}

/* Takes this CPU's next free queue node, cleared; *tail gets its
 * encoding.  The caller gives it back by decrementing entry 0's count. */
static inline struct mcs_spinlock *qnode_take(int cpu, u32 *tail)
{
	struct mcs_spinlock *node = qnodes_of(cpu);
	int idx = node->count++;

	*tail = encode_tail(cpu, idx);
	node += idx;
	node->locked = 0;
	node->next = nullptr;
	return node;
}

/* The queue head, with locked and pending seen clear in val (or the lock
 * already its own), takes the lock: with nobody queued behind it the
 * whole word becomes 1 in one step and the queue is gone (true);
 * otherwise the tail stays and the caller hands the head on (false). */
static inline bool qnode_claim(struct qspinlock *lock, u32 val, u32 tail)
{
	for (;;) {
		u32 old = val;

		if ((val & _Q_TAIL_MASK) != tail) {
			__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
			return false;
		}
		if (cmpxchg_val(lock, &old, _Q_LOCKED_VAL))
			return true;
		val = old;
	}
}

/* The successor of a head that keeps the tail: it may still be linking
 * itself in. */
static inline struct mcs_spinlock *qnode_wait_next(struct mcs_spinlock *node)
{
	struct mcs_spinlock *next;

	while (!(next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)))
		cpu_relax();
	return next;
}

#endif
