/* Host stand-in for RCU callbacks: queued until the test ends a grace
 * period, so that tests can see what is freed only afterwards. */
#ifndef HOST_RCU_QUEUE_ENV_H
#define HOST_RCU_QUEUE_ENV_H

namespace kovra {

/* Runs every queued callback; returns how many ran. */
int host_rcu_grace_period();
int host_rcu_pending();

} // namespace kovra

#endif
