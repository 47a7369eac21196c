/* A field written without the lock that guards it. */
#include <kovra/spinlock.h>

// expect-error: writing variable 'count' requires holding spinlock 'c->lock' exclusively

struct counter {
	spinlock_t lock;
	unsigned long count __guarded_by(lock);
};

void counter_bump(struct counter *c)
{
	c->count++;
}
