/* A function that needs the RCU read side, called outside it. */
#include <kovra/rcupdate.h>

// expect-error: calling function 'table_lookup_rcu' requires holding rcu 'rcu_read_side'

static int table_lookup_rcu(int key) __must_hold_rcu
{
	return key;
}

int table_lookup(int key)
{
	int v;

	rcu_read_lock();
	v = table_lookup_rcu(key);
	rcu_read_unlock();
	return v + table_lookup_rcu(key);
}
