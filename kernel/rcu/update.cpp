/* RCU update control: whether grace periods are expedited or normal, the
 * generic wait for one grace period of each of a list of flavours, and the
 * stall-warning settings. */
#include "rcu.h"

#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/moduleparam.h>
#include <kovra/sched.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

KOVRA_BEGIN_DECLS

int rcu_expedited;
module_param(rcu_expedited, int, 0);
int rcu_normal;
module_param(rcu_normal, int, 0);
static int rcu_normal_after_boot;
module_param(rcu_normal_after_boot, int, 0);
static atomic_t rcu_expedited_nesting;

int rcu_cpu_stall_suppress;
module_param(rcu_cpu_stall_suppress, int, 0644);
int rcu_cpu_stall_timeout = 21;
module_param(rcu_cpu_stall_timeout, int, 0644);

bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != 1;
}
EXPORT_SYMBOL_GPL(rcu_gp_is_normal);

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || rcu_expedited_nesting.read_relaxed() ||
	       rcu_scheduler_active == 1;
}
EXPORT_SYMBOL_GPL(rcu_gp_is_expedited);

void rcu_expedite_gp(void)
{
	rcu_expedited_nesting.inc();
}
EXPORT_SYMBOL_GPL(rcu_expedite_gp);

void rcu_unexpedite_gp(void)
{
	rcu_expedited_nesting.dec();
}
EXPORT_SYMBOL_GPL(rcu_unexpedite_gp);

void rcu_end_inkernel_boot(void)
{
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
}

void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}
EXPORT_SYMBOL_GPL(wakeme_after_rcu);

void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array,
		   struct rcu_synchronize *rs_array)
{
	int i;

	for (i = 0; i < n; i++) {
		if (checktiny && (crcu_array[i] == call_rcu_sched || crcu_array[i] == call_rcu_bh)) {
			cond_resched();
			continue;
		}
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (i = 0; i < n; i++) {
		if (checktiny && (crcu_array[i] == call_rcu_sched || crcu_array[i] == call_rcu_bh))
			continue;
		rcu_wait_for_completion(&rs_array[i].completion);
	}
}
EXPORT_SYMBOL_GPL(__wait_rcu_gp);

unsigned long rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	/* Out-of-range values are written back, so that the parameter
	 * reads as what is in force. */
	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return (unsigned long)till_stall_check * RCU_JIFFIES_PER_SEC;
}

void do_trace_rcu_torture_read(const char *rcutorturename, struct rcu_head *rhp,
			       unsigned long secs, unsigned long c_old, unsigned long c)
{
}
EXPORT_SYMBOL_GPL(do_trace_rcu_torture_read);

void rcu_test_sync_prims(void) {}

void rcu_early_boot_tests(void) {}

KOVRA_END_DECLS
