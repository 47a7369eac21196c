/* Counting semaphores.
 *
 * There is no scheduler yet to put a waiter to sleep, so down() spins until
 * the count allows it to proceed.  With one processor and interrupts off
 * nobody else can release the semaphore meanwhile, so every caller must
 * use down_trylock() where the semaphore may be held by the code it
 * interrupted.  The layout (lock, count, waiter list) is the sleeping
 * semaphore's, so static initialisers stay valid when sleeping arrives.
 */
#ifndef KOVRA_SEMAPHORE_H
#define KOVRA_SEMAPHORE_H

#include <kovra/types.h>
#include <kovra/spinlock.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n)                                  \
	{ __RAW_SPIN_LOCK_UNLOCKED((name).lock), n, { &(name).wait_list, &(name).wait_list } }

#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	sem->wait_list.next = &sem->wait_list;
	sem->wait_list.prev = &sem->wait_list;
}

/* Takes the semaphore: 0 when taken, 1 when the count was exhausted (the
 * opposite of the spinlock trylocks). */
static inline int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int busy = 1;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count > 0) {
		sem->count--;
		busy = 0;
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return busy;
}

static inline void down(struct semaphore *sem)
{
	while (down_trylock(sem))
		cpu_relax();
}

static inline void up(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	sem->count++;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

#endif
