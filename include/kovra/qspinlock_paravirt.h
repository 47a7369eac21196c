/* The queued spinlock's variant for guests of a hypervisor that can halt
 * a virtual CPU and kick it awake: waiters spin for a bounded time, then
 * halt; the queue head parks the lock in a hash table and marks its
 * locked byte, so that the unlock knows whom to kick.  Installed in the
 * paravirtual lock table by the guest's set-up, never by default. */
#ifndef KOVRA_QSPINLOCK_PARAVIRT_H
#define KOVRA_QSPINLOCK_PARAVIRT_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct pv_node;
struct pv_hash_entry;

KOVRA_BEGIN_DECLS
extern struct pv_hash_entry *pv_lock_hash;
/* log2 of the hash table's number of entries. */
extern unsigned int pv_lock_hash_bits;

/* Boot only, before the guest installs the operations below. */
void __pv_init_lock_hash(void);
void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
/* The unlock slot's function (its register-saving entry is the
 * architecture's). */
void __pv_queued_spin_unlock(struct qspinlock *lock);
/* locked: the byte that the failed fast unlock saw. */
void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked);
/* Records lock's halted queue head node; returns the entry used. */
struct pv_hash_entry *pv_hash(struct qspinlock *lock, struct pv_node *node);
KOVRA_END_DECLS

#endif
