/* Host stand-ins for the per-CPU counter and reference tests: one CPU
 * whose per-CPU areas are heap blocks (an allocation fails on demand; the
 * CPU masks are libds_bitmap_env's, filled by the test), no CPU notifier
 * chain, and sleeps that end the grace period (rcu_queue_env.cpp holds
 * the callbacks). */
#include <stdlib.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/cpu.h>
#include <kovra/rcupdate.h>
#include <kovra/wait.h>
#include <kovra/sched.h>
#include "pcpu_count_env.h"
#include "rcu_queue_env.h"

namespace kovra {

int pcpu_host_fail_allocs;

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	(void)gfp;
	(void)align;	/* calloc's alignment covers every per-CPU record here */
	if (pcpu_host_fail_allocs > 0) {
		pcpu_host_fail_allocs--;
		return nullptr;
	}
	return ::calloc(1, size);
}

void *__alloc_percpu(size_t size, size_t align) { return __alloc_percpu_gfp(size, align, GFP_KERNEL); }

void free_percpu(void *ptr) { ::free(ptr); }

int register_cpu_notifier(struct notifier_block *nb) { (void)nb; return 0; }

/* Waiting: a sleep is where the grace period ends, so a switch waiting
 * for one in flight sees it confirmed when it wakes. */
int pcpu_host_wakeups, pcpu_host_sleeps;

void init_wait_entry(wait_queue_t *wait, int flags)
{
	wait->flags = (unsigned int)flags;
}

long prepare_to_wait_event(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	(void)q; (void)wait; (void)state;
	return 0;
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait) { (void)q; (void)wait; }

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	(void)q; (void)mode; (void)nr_exclusive; (void)key;
	pcpu_host_wakeups++;
}

void schedule(void)
{
	pcpu_host_sleeps++;
	host_rcu_grace_period();
}

} // namespace kovra
