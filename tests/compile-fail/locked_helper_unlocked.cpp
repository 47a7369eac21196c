/* A _locked helper called without its lock, and one called under a lock
 * that has already been dropped at the end of a guard's scope. */
#include <kovra/spinlock.h>
#include <kovra/mutex.h>

// expect-error: calling function 'counter_add_locked' requires holding spinlock 'c->lock' exclusively
// expect-error: calling function 'table_grow_locked' requires holding mutex 'cf_table_mutex' exclusively

struct counter {
	spinlock_t lock;
	unsigned long count __guarded_by(lock);
};

static void counter_add_locked(struct counter *c, unsigned long n) __must_hold(c->lock)
{
	c->count += n;
}

void counter_add(struct counter *c, unsigned long n)
{
	counter_add_locked(c, n);
}

static DEFINE_MUTEX(cf_table_mutex);
static int table_size __guarded_by(cf_table_mutex);

static void table_grow_locked(void) __must_hold(cf_table_mutex)
{
	table_size++;
}

void table_grow(void)
{
	{
		mutex_guard g(&cf_table_mutex);
		table_grow_locked();
	}
	table_grow_locked();
}
