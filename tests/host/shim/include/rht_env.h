/* Host stand-ins for the resizable hash table tests. */
#ifndef RHT_ENV_H
#define RHT_ENV_H

struct work_struct;

namespace kovra {
/* The work item queued last (null when none is pending) and how many
 * times work was queued. */
extern struct work_struct *rht_host_work;
extern int rht_host_queued, rht_host_cancelled;
/* Runs the pending work item; false when none was pending. */
bool rht_host_run_work(void);
}

#endif
