/* Host stand-ins for the SRCU and rcu_sync tests (see rcu_env.h). */
#include <stdlib.h>

#include <kovra/kernel.h>
#include "rcu_env.h"

#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/rcutree.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <asm/x86_init_defaults.h>

namespace kovra {

struct cpumask __cpu_possible_mask = { { 1UL } };
struct cpumask __cpu_online_mask = { { 1UL } };
int nr_cpu_ids = 1;

struct delayed_work *rcu_host_queued_work;
unsigned long rcu_host_queued_delay;
int rcu_host_queue_calls;
int rcu_host_udelays;
bool rcu_host_expedited;
bool rcu_host_normal;
int rcu_host_synchronize_calls;
int rcu_host_barrier_calls;
int rcu_host_call_calls;
/* Work items are queued nowhere: the test runs them. */
struct workqueue_struct *system_wq;
struct workqueue_struct *system_power_efficient_wq;

static struct rcu_head *pending;
static struct rcu_head **pending_tail = &pending;

void rcu_host_reset(void)
{
	rcu_host_queued_work = nullptr;
	rcu_host_queued_delay = 0;
	rcu_host_queue_calls = 0;
	rcu_host_udelays = 0;
	rcu_host_expedited = false;
	rcu_host_normal = false;
	rcu_host_synchronize_calls = 0;
	rcu_host_barrier_calls = 0;
	rcu_host_call_calls = 0;
	rcu_host_wait_hook = nullptr;
	pending = nullptr;
	pending_tail = &pending;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return calloc(1, size);
}

void free_percpu(void *ptr)
{
	free(ptr);
}

/* A delayed item's timer is set up but never armed: the test runs the
 * item itself. */
void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key)
{
	timer->entry.next = nullptr;
	timer->entry.pprev = nullptr;
	timer->flags = flags;
}

void delayed_work_timer_fn(unsigned long data) {}

/* Weak: a test whose own stand-ins already delay keeps theirs. */
__attribute__((weak)) void udelay(unsigned long usecs)
{
	rcu_host_udelays++;
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	rcu_host_queue_calls++;
	rcu_host_queued_delay = delay;
	if (rcu_host_queued_work == dwork)
		return false;
	rcu_host_queued_work = dwork;
	return true;
}

bool rcu_host_run_work(void)
{
	struct delayed_work *dw = rcu_host_queued_work;

	if (!dw)
		return false;
	rcu_host_queued_work = nullptr;
	dw->work.func(&dw->work);
	return true;
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_sub((int)cnt);
}

bool rcu_gp_is_expedited(void)
{
	return rcu_host_expedited;
}

bool rcu_gp_is_normal(void)
{
	return rcu_host_normal;
}

void complete(struct completion *x)
{
	x->done++;
}

void (*rcu_host_wait_hook)(void);

/* Nothing else runs but the hook: a wait it does not satisfy never ends. */
void wait_for_completion(struct completion *x)
{
	if (!x->done && rcu_host_wait_hook)
		rcu_host_wait_hook();
	if (!x->done)
		abort();
	x->done--;
}

void wakeme_after_rcu(struct rcu_head *head)
{
	complete(&container_of(head, struct rcu_synchronize, head)->completion);
}

static void host_call(struct rcu_head *head, rcu_callback_t func)
{
	rcu_host_call_calls++;
	head->func = func;
	head->next = nullptr;
	*pending_tail = head;
	pending_tail = &head->next;
}

void rcu_host_end_grace_period(void)
{
	struct rcu_head *list = pending;

	pending = nullptr;
	pending_tail = &pending;
	while (list) {
		struct rcu_head *next = list->next;
		list->func(list);
		list = next;
	}
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func) { host_call(head, func); }
void call_rcu_bh(struct rcu_head *head, rcu_callback_t func) { host_call(head, func); }
void synchronize_rcu(void) { rcu_host_synchronize_calls++; }
void synchronize_sched(void) { rcu_host_synchronize_calls++; }
void synchronize_rcu_bh(void) { rcu_host_synchronize_calls++; }
void rcu_barrier(void) { rcu_host_barrier_calls++; rcu_host_end_grace_period(); }
void rcu_barrier_sched(void) { rcu_host_barrier_calls++; rcu_host_end_grace_period(); }
void rcu_barrier_bh(void) { rcu_host_barrier_calls++; rcu_host_end_grace_period(); }

/* Wait queues: nobody else runs, so a sleeper whose condition is false
 * would sleep for ever. */
void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {}
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state) {}
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait) {}
int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	return 1;
}

void schedule(void)
{
	abort();
}

}
