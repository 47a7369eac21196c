/* Host stand-ins for CFQ's group and tunable tests: a clock the test
 * sets, the policy record whose id indexes a block group's data, trace
 * notes and counters that record nothing, and the workload choice that
 * follows a group choice (not exercised here). */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/ktime.h>
#include "../../../block/cfq-iosched.h"
#include "cfq_env.h"

u64 cfq_host_now;

namespace kovra {

ktime_t ktime_get(void)
{
	return (ktime_t)cfq_host_now;
}

struct blkcg_policy blkcg_policy_cfq;

void blkg_stat_add(struct blkg_stat *stat, u64 val) {}
void __blkg_release_rcu(struct rcu_head *rcu) {}
void call_rcu_sched(struct rcu_head *head, rcu_callback_t func) {}
void cfq_log_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, const char *fmt, ...) {}
void cfq_log_cfqg(struct cfq_data *cfqd, struct cfq_group *cfqg, const char *fmt, ...) {}
void choose_wl_class_and_type(struct cfq_data *cfqd, struct cfq_group *cfqg) {}

} // namespace kovra
