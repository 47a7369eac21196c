/* A spinlock and a reference count in one 64-bit word, so that while the
 * lock is free the count can change with one compare-and-exchange of the
 * whole word, without taking the lock. */
#ifndef KOVRA_LOCKREF_H
#define KOVRA_LOCKREF_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <stddef.h>

struct lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock;	/* low half: 0 when unlocked */
			int count;		/* high half */
		};
	};
} __attribute__((aligned(8)));

static_assert(sizeof(struct lockref) == 8);
static_assert(offsetof(struct lockref, count) == 4);

/* The count of an entry that is going away. */
#define LOCKREF_DEAD (-128)

KOVRA_BEGIN_DECLS
void lockref_get(struct lockref *lockref);
/* 1 with a reference taken, 0 when the count is 0 or below. */
int lockref_get_not_zero(struct lockref *lockref);
/* 1 with a reference taken, 0 when the entry is dead (count below 0). */
int lockref_get_not_dead(struct lockref *lockref);
/* 1 with a reference taken; 0 WITH the lock held when the count is 0 or
 * below. */
int lockref_get_or_lock(struct lockref *lockref);
/* The new count, or -1 (nothing done) when the count is 0 or below or the
 * lock is taken. */
int lockref_put_return(struct lockref *lockref);
/* 1 with a reference dropped; 0 WITH the lock held when the count is 1
 * or below (the caller drops the last one under the lock). */
int lockref_put_or_lock(struct lockref *lockref);
/* The caller holds the lock. */
void lockref_mark_dead(struct lockref *lockref);
KOVRA_END_DECLS

#endif
