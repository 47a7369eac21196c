/* Host stand-ins for the resizable hash table tests: one possible CPU,
 * bucket locks that are the host's spinlocks, work items that run when
 * the test says so (RCU callbacks are rcu_queue_env.cpp's), a
 * predictable random source, and virtually contiguous memory
 * that comes from the counting allocator (libds_alloc_fail.cpp). */
#include <kovra/cpumask.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include <kovra/rcupdate.h>
#include <kovra/random.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include "rht_env.h"
#include <string.h>

namespace kovra {

struct workqueue_struct *system_wq;
struct work_struct *rht_host_work;
int rht_host_queued, rht_host_cancelled;
static u32 rht_host_random = 0x1234567;

void _raw_spin_lock_bh(raw_spinlock_t *lock) { __raw_spin_lock(lock); }
void _raw_spin_unlock_bh(raw_spinlock_t *lock) { __raw_spin_unlock(lock); }

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)cpu; (void)wq;
	if (work->data & 1)
		return false;
	work->data |= 1;
	rht_host_work = work;
	rht_host_queued++;
	return true;
}

bool cancel_work_sync(struct work_struct *work)
{
	bool pending = work->data & 1;

	work->data &= ~1UL;
	if (rht_host_work == work)
		rht_host_work = nullptr;
	rht_host_cancelled++;
	return pending;
}

bool rht_host_run_work(void)
{
	struct work_struct *w = rht_host_work;

	if (!w)
		return false;
	rht_host_work = nullptr;
	w->data &= ~1UL;
	w->func(w);
	return true;
}

void get_random_bytes(void *buf, int nbytes)
{
	unsigned char *p = (unsigned char *)buf;

	for (int i = 0; i < nbytes; i++) {
		rht_host_random = rht_host_random * 1103515245 + 12345;
		p[i] = (unsigned char)(rht_host_random >> 16);
	}
}

void *kmalloc_array(size_t n, size_t size, gfp_t flags) { return kmalloc(n * size, flags); }
void *vmalloc(unsigned long size) { return kmalloc(size, GFP_KERNEL); }
void *vzalloc(unsigned long size) { return kzalloc(size, GFP_KERNEL); }
void kvfree(const void *addr) { kfree(addr); }

char *kstrdup(const char *s, gfp_t gfp)
{
	size_t n = ::strlen(s) + 1;
	char *p = (char *)kmalloc(n, gfp);

	if (p)
		::memcpy(p, s, n);
	return p;
}

} // namespace kovra
