/* POSIX timers as the tick sees them. */
#ifndef KOVRA_POSIX_TIMERS_H
#define KOVRA_POSIX_TIMERS_H

#include <kovra/types.h>

struct task_struct;
struct siginfo;

KOVRA_BEGIN_DECLS
/* Expires the POSIX CPU-time timers of tsk. */
void run_posix_cpu_timers(struct task_struct *tsk);
/* Re-arms the periodic POSIX timer whose signal was just taken. */
void do_schedule_next_timer(struct siginfo *info);
/* A new RLIMIT_CPU soft limit (seconds): re-arms the process CPU-time
 * timer that enforces it. */
void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
KOVRA_END_DECLS

#endif
