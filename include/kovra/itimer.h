/* The three interval timers of a process and alarm(2). */
#ifndef KOVRA_ITIMER_H
#define KOVRA_ITIMER_H

#include <kovra/types.h>
#include <kovra/hrtimer.h>
#include <kovra/posix-timers.h>

KOVRA_BEGIN_DECLS
/* The real timer's expiry: SIGALRM to the process; the dequeue of the
 * signal reloads a periodic timer. */
enum hrtimer_restart it_real_fn(struct hrtimer *timer);
int do_getitimer(int which, struct itimerval *value);
int do_setitimer(int which, struct itimerval *value, struct itimerval *ovalue);
/* Sets ITIMER_REAL to seconds; the old remaining time in rounded whole
 * seconds. */
unsigned int alarm_setitimer(unsigned int seconds);
long sys_getitimer(int which, struct itimerval __user *value);
long sys_setitimer(int which, struct itimerval __user *value, struct itimerval __user *ovalue);
long sys_alarm(unsigned int seconds);
KOVRA_END_DECLS

#endif
