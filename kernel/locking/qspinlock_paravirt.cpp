/*
 * The queued spinlock's slow path and unlock for hypervisor guests.
 *
 * A waiter whose predecessor's virtual CPU was preempted would spin away
 * whole time slices, so every waiter spins for a bounded time and then
 * halts.  A halted queue node is woken by its predecessor's hand-over; a
 * halted queue head first records the lock in a hash table and marks the
 * locked byte 3, which sends the holder's unlock to the slow path that
 * looks the head up and kicks exactly its CPU.  The holder's own
 * hand-over does the same for a successor it finds halted.
 *
 * Newcomers may steal a free lock, except while the queue head spins:
 * it holds the pending byte for that time.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/debug_locks.h>
#include <kovra/init.h>
#include <kovra/large_hash.h>
#include <kovra/qspinlock_paravirt.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "qspinlock_node.h"

#ifndef KOVRA_HOST
#include <kovra/cpumask.h>
#include <asm/paravirt_types.h>

static inline void pv_wait(u8 *ptr, u8 val) { pv_lock_ops.wait(ptr, val); }
static inline void pv_kick(int cpu) { pv_lock_ops.kick(cpu); }
static inline unsigned int pv_possible_cpus(void) { return num_possible_cpus(); }
#endif

/* Overlays one of a CPU's first four queue nodes: the CPU and state of
 * node i lie in node 4+i, the array's second cache line, which native
 * locking never touches. */
struct pv_node {
	struct mcs_spinlock mcs;
	struct mcs_spinlock __res[3];
	int cpu;
	u8 state;
};

static_assert(__builtin_offsetof(struct pv_node, cpu) == MAX_NODES * sizeof(struct mcs_spinlock));
static_assert(sizeof(struct pv_node) <=
	      (MCS_NODES_PER_CPU - MAX_NODES + 1) * sizeof(struct mcs_spinlock));

/* A halted queue head's lock, and the node to kick when it is released. */
struct pv_hash_entry {
	struct qspinlock *lock;
	struct pv_node *node;
};

static_assert(sizeof(struct pv_hash_entry) == 16);

KOVRA_BEGIN_DECLS

struct pv_hash_entry *pv_lock_hash;
unsigned int pv_lock_hash_bits;

namespace {

/* What a queue node's CPU is doing; kept in the node's state byte. */
enum vcpu_state : u8 {
	vcpu_running = 0,
	vcpu_halted = 1,	/* halted as a queue node */
	vcpu_hashed = 2,	/* queue head: its lock is hashed and marked 3 */
};

/* Spins before a waiter halts; a queue node looks at its predecessor
 * every PV_PREV_CHECK_MASK + 1 of them. */
constexpr int SPIN_THRESHOLD = 1 << 15;
constexpr int PV_PREV_CHECK_MASK = 0xff;

/* One 64-byte line of entries: probing starts at a line's first. */
constexpr unsigned int PV_HE_PER_LINE = 64 / sizeof(struct pv_hash_entry);
/* One page of entries at least. */
constexpr unsigned int PV_HE_MIN = 4096 / sizeof(struct pv_hash_entry);

inline u8 xchg_state(struct pv_node *pn, u8 state)
{
	return __atomic_exchange_n(&pn->state, state, __ATOMIC_SEQ_CST);
}

inline bool cmpxchg_state(struct pv_node *pn, u8 old, u8 new_)
{
	return __atomic_compare_exchange_n(&pn->state, &old, new_, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

inline struct pv_hash_entry *pv_hash_first(struct qspinlock *lock)
{
	u64 hash = ((u64)(unsigned long)lock * 0x61C8864680B583EBull) >> (64 - pv_lock_hash_bits);

	return &pv_lock_hash[hash & ~(u64)(PV_HE_PER_LINE - 1)];
}

/* The hashed entry of lock: its node, with the entry given up. */
struct pv_node *pv_unhash(struct qspinlock *lock)
{
	unsigned long size = 1UL << pv_lock_hash_bits;
	unsigned long start = (unsigned long)(pv_hash_first(lock) - pv_lock_hash);

	for (unsigned long offset = 0; offset < size; offset++) {
		struct pv_hash_entry *he = &pv_lock_hash[(start + offset) & (size - 1)];

		if (__atomic_load_n(&he->lock, __ATOMIC_RELAXED) == lock) {
			struct pv_node *node = __atomic_load_n(&he->node, __ATOMIC_RELAXED);

			__atomic_store_n(&he->lock, (struct qspinlock *)nullptr, __ATOMIC_RELAXED);
			return node;
		}
	}
	/* A lock marked 3 is always hashed: the table is corrupt. */
	BUG();
}

/* Waits as a queue node until the predecessor hands the head over. */
void pv_wait_node(struct mcs_spinlock *node, struct mcs_spinlock *prev)
{
	struct pv_node *pn = (struct pv_node *)node;
	struct pv_node *pp = (struct pv_node *)prev;

	for (;;) {
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
				return;
			/* A predecessor that is not running will not hand
			 * over soon: halt rather than spin. */
			if (!(loop & PV_PREV_CHECK_MASK) &&
			    __atomic_load_n(&pp->state, __ATOMIC_RELAXED) != vcpu_running)
				break;
			cpu_relax();
		}
		/* The exchange orders the state before the look at locked:
		 * either the predecessor's hand-over is seen here, or it sees
		 * the halted state and arranges the kick. */
		xchg_state(pn, vcpu_halted);
		if (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			pv_wait(&pn->state, vcpu_halted);
		/* A hand-over during the halt made it vcpu_hashed: keep that,
		 * the head's wait needs it. */
		cmpxchg_state(pn, vcpu_halted, vcpu_running);
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return;
	}
}

/* The holder hands the head over to a halted successor: the lock is
 * hashed for it, so that the holder's own unlock kicks it.  Only this CPU
 * changes the locked byte now, so a plain store marks it. */
void pv_kick_node(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;

	if (!cmpxchg_state(pn, vcpu_halted, vcpu_hashed))
		return;
	__atomic_store_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_RELAXED);
	(void)pv_hash(lock, pn);
}

/* Takes a locked byte of 0 while holding pending, in one 16-bit step. */
inline bool trylock_clear_pending(struct qspinlock *lock)
{
	u16 old = (u16)_Q_PENDING_VAL;

	return !__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) &&
	       __atomic_compare_exchange_n(&lock->locked_pending, &old, (u16)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

/* The queue head: spins holding pending, then hashes the lock and halts
 * until the holder's unlock kicks it.  Returns the word with the lock
 * taken. */
u32 pv_wait_head_or_lock(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	/* The predecessor's hand-over may have hashed it for us. */
	bool hashed = __atomic_load_n(&pn->state, __ATOMIC_RELAXED) == vcpu_hashed;

	for (;;) {
		__atomic_store_n(&pn->state, (u8)vcpu_running, __ATOMIC_RELAXED);
		__atomic_store_n(&lock->pending, (u8)1, __ATOMIC_RELAXED);
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (trylock_clear_pending(lock))
				goto gotlock;
			cpu_relax();
		}
		__atomic_store_n(&lock->pending, (u8)0, __ATOMIC_RELAXED);

		if (!hashed) {
			struct pv_hash_entry *he = pv_hash(lock, pn);

			/* The exchange orders the entry before the 3 that
			 * makes an unlock look for it. */
			if (__atomic_exchange_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_SEQ_CST) == 0) {
				/* It was free: ours, and nobody will look. */
				__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
				__atomic_store_n(&he->lock, (struct qspinlock *)nullptr,
						 __ATOMIC_RELAXED);
				goto gotlock;
			}
			hashed = true;
		}
		__atomic_store_n(&pn->state, (u8)vcpu_hashed, __ATOMIC_RELAXED);
		/* A lock stolen after the kick brings us back here. */
		pv_wait(&lock->locked, _Q_SLOW_VAL);
	}
gotlock:
	return read_val(lock) | _Q_LOCKED_VAL;
}

} // namespace

void __init __pv_init_lock_hash(void)
{
	unsigned long size = ALIGN(4UL * pv_possible_cpus(), PV_HE_PER_LINE);

	if (size < PV_HE_MIN)
		size = PV_HE_MIN;
	/* The largest power of two of entries that does not exceed size. */
	pv_lock_hash = (struct pv_hash_entry *)alloc_large_system_hash(
		"PV qspinlock", sizeof(struct pv_hash_entry), size, 0, HASH_EARLY,
		&pv_lock_hash_bits, nullptr, size, size);
	memset(pv_lock_hash, 0, sizeof(struct pv_hash_entry) << pv_lock_hash_bits);
}

struct pv_hash_entry *pv_hash(struct qspinlock *lock, struct pv_node *node)
{
	unsigned long size = 1UL << pv_lock_hash_bits;
	unsigned long start = (unsigned long)(pv_hash_first(lock) - pv_lock_hash);

	for (unsigned long offset = 0; offset < size; offset++) {
		struct pv_hash_entry *he = &pv_lock_hash[(start + offset) & (size - 1)];
		struct qspinlock *old = nullptr;

		if (__atomic_compare_exchange_n(&he->lock, &old, lock, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED)) {
			__atomic_store_n(&he->node, node, __ATOMIC_RELAXED);
			return he;
		}
	}
	/* Each halted head takes one entry and there are four per possible
	 * CPU: a full table means it is corrupt. */
	BUG();
}

void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	struct pv_node *pn;
	u32 tail;
	int cpu;

	cpu = qnode_cpu();
	node = qnode_take(cpu, &tail);
	pn = (struct pv_node *)node;
	pn->cpu = cpu;
	pn->state = vcpu_running;

	/* A free lock is taken at once, ahead of the queue, unless its head
	 * spins (pending set). */
	if (!(read_val(lock) & _Q_LOCKED_PENDING_MASK)) {
		u8 unlocked = 0;

		if (__atomic_compare_exchange_n(&lock->locked, &unlocked, (u8)_Q_LOCKED_VAL, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			goto release;
	}

	prev = qnode_enqueue(lock, tail, node);
	if (prev) {
		pv_wait_node(node, prev);
		qnode_prefetch_next(node);
	}

	val = pv_wait_head_or_lock(lock, node);
	if (qnode_claim(lock, val, tail))
		goto release;
	next = qnode_wait_next(node);
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
	pv_kick_node(lock, next);

release:
	qnodes_of(cpu)[0].count--;
}

void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked)
{
	struct pv_node *node;

	if (unlikely(locked != _Q_SLOW_VAL)) {
		WARN(!debug_locks_silent, "pvqspinlock: lock 0x%lx has corrupted value 0x%x!\n",
		     (unsigned long)lock, __atomic_load_n(&lock->val, __ATOMIC_RELAXED));
		return;
	}
	/* The 3 was written after the entry. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	node = pv_unhash(lock);
	/* From here the lock's memory may be reused. */
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
	pv_kick(node->cpu);
}

void __pv_queued_spin_unlock(struct qspinlock *lock)
{
	u8 locked = _Q_LOCKED_VAL;

	if (likely(__atomic_compare_exchange_n(&lock->locked, &locked, (u8)0, false,
					       __ATOMIC_RELEASE, __ATOMIC_RELAXED)))
		return;
	__pv_queued_spin_unlock_slowpath(lock, locked);
}

KOVRA_END_DECLS
