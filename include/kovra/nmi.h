/* Back traces of all or some CPUs through NMIs. */
#ifndef KOVRA_NMI_H
#define KOVRA_NMI_H

#include <kovra/types.h>
#include <kovra/cpumask.h>

struct pt_regs;
struct ctl_table;

KOVRA_BEGIN_DECLS
/* Tells the lockup detectors that this CPU is alive though busy. */
void touch_nmi_watchdog(void);
/* Asks the CPUs of mask for a back trace (raise sends the NMIs), waits up
 * to ten seconds for them and prints what they buffered. */
void nmi_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self,
				   void (*raise)(cpumask_t *mask));
/* On each CPU from the NMI handler (regs null on the requester): true when
 * this CPU was asked and printed its trace. */
bool nmi_cpu_backtrace(struct pt_regs *regs);
void stop_nmi(void);
void restart_nmi(void);
/* Tells the soft-lockup watchdog this CPU made progress: the measurement
 * restarts at its next timer run.  _sync also brings the scheduler clock
 * up to date first (for callers where it may be stale); _all touches every
 * watched online CPU. */
void touch_softlockup_watchdog(void);
void touch_softlockup_watchdog_sched(void);
void touch_softlockup_watchdog_sync(void);
void touch_all_softlockup_watchdogs(void);
/* Parks the watchdog threads around work they must not disturb, holding
 * off CPU hotplug until the resume; 0 or the error (then the detectors are
 * off and there is no resume to call).  While suspended, writes to the
 * watchdog settings fail with -EAGAIN. */
int lockup_detector_suspend(void);
void lockup_detector_resume(void);
/* For platform code that knows the cycle counter cannot work. */
void hardlockup_detector_disable(void);
/* The lockup detectors' settings (kernel.watchdog_thresh and the panic and
 * back-trace switches), and the threshold's handler. */
extern int watchdog_thresh;
extern int softlockup_panic;
extern int hardlockup_panic;
extern int sysctl_softlockup_all_cpu_backtrace;
extern int sysctl_hardlockup_all_cpu_backtrace;
int proc_watchdog_thresh(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);
/* The hung-task detector's settings and the handler of its time-out. */
extern int sysctl_hung_task_panic;
extern int sysctl_hung_task_check_count;
extern unsigned long sysctl_hung_task_timeout_secs;
extern int sysctl_hung_task_warnings;
int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos);
/* Skips the hung-task detector's next pass (the host held the guest). */
void reset_hung_task_detector(void);
/* kernel.watchdog, nmi_watchdog and soft_watchdog switch bits of
 * watchdog_enabled (1 hard, 2 soft); kernel.watchdog_cpumask lists the CPUs
 * watched. */
extern unsigned long watchdog_enabled;
extern struct cpumask watchdog_cpumask;
/* The large-bitmap handler reaches a bitmap through a pointer to it. */
extern unsigned long *watchdog_cpumask_bits;
int proc_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int proc_nmi_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int proc_soft_watchdog(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int proc_watchdog_cpumask(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
KOVRA_END_DECLS

#endif
