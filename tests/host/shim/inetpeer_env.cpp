/* Host stand-ins for the inet-peer tests: a settable clock and memory
 * size, plain allocations for the object cache, RCU callbacks run when
 * the test ends a grace period, and the collector's work item run by the
 * test. */
#include <inetpeer_env.h>
#include <kovra/slab.h>
#include <kovra/jiffies.h>
#include <kovra/rcupdate.h>
#include <kovra/workqueue.h>
#include <kovra/bottom_half.h>
#include <kovra/spinlock.h>
#include <stdlib.h>
#include <vector>

struct kmem_cache {
	size_t size;
};

namespace kovra {

volatile unsigned long jiffies;
unsigned long totalram_pages;
struct delayed_work *inetpeer_env_work;
int inetpeer_env_frees;

static std::vector<struct rcu_head *> rcu_queue;

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	rcu_queue.push_back(head);
}

void inetpeer_env_grace_period(void)
{
	while (!rcu_queue.empty()) {
		std::vector<struct rcu_head *> q;

		q.swap(rcu_queue);
		for (struct rcu_head *h : q)
			h->func(h);
	}
}

bool inetpeer_env_run_work(void)
{
	struct delayed_work *w = inetpeer_env_work;

	if (!w)
		return false;
	inetpeer_env_work = nullptr;
	w->work.func(&w->work);
	return true;
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	/* The tests create the one cache again and again. */
	static struct kmem_cache cache;

	cache.size = size;
	return &cache;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	return ::malloc(s->size);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	inetpeer_env_frees++;
	::free(obj);
}

void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key) {}

void delayed_work_timer_fn(unsigned long data) {}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	inetpeer_env_work = dwork;
	return true;
}

struct workqueue_struct *system_wq;

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt) {}

void _raw_spin_lock_bh(raw_spinlock_t *lock) { __raw_spin_lock(lock); }
void _raw_spin_unlock_bh(raw_spinlock_t *lock) { __raw_spin_unlock(lock); }

int _cond_resched(void)
{
	return 0;
}

}
