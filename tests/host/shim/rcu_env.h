/* Host stand-ins for the SRCU and rcu_sync tests: one possible CPU, the
 * work item run by the test, grace periods of the RCU core recorded and
 * ended by the test. */
#ifndef TESTS_HOST_SHIM_RCU_ENV_H
#define TESTS_HOST_SHIM_RCU_ENV_H

#include <kovra/rcupdate.h>
#include <kovra/workqueue.h>

namespace kovra {
/* The last delayed work queued and its delay; null when none. */
extern struct delayed_work *rcu_host_queued_work;
extern unsigned long rcu_host_queued_delay;
extern int rcu_host_queue_calls;
extern int rcu_host_udelays;
/* What rcu_gp_is_expedited and rcu_gp_is_normal answer. */
extern bool rcu_host_expedited;
extern bool rcu_host_normal;
/* Grace periods and callbacks of the core flavours. */
extern int rcu_host_synchronize_calls;
extern int rcu_host_barrier_calls;
extern int rcu_host_call_calls;
/* Called when a wait for a completion would sleep: plays whatever
 * else would run meanwhile. */
extern void (*rcu_host_wait_hook)(void);
/* Runs every callback posted so far (one grace period ends). */
void rcu_host_end_grace_period(void);
/* Runs the queued work item, if any. */
bool rcu_host_run_work(void);
void rcu_host_reset(void);
}

#endif
