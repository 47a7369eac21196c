/* POSIX clocks and per-process timers: the clock registry, the timer
 * record and what the tick, the signal code, exit and exec call. */
#ifndef KOVRA_POSIX_TIMERS_H
#define KOVRA_POSIX_TIMERS_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/hrtimer.h>
#include <kovra/alarmtimer.h>
#include <kovra/time64.h>
#ifdef KOVRA_HOST
/* The host C library's own names for the same values come first. */
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#endif
#include <uapi/kovra/posix_timers.h>

struct task_struct;
struct task_cputime;
struct siginfo;
struct signal_struct;
struct sigqueue;
struct pid;
struct timex;
struct restart_block;

KOVRA_BEGIN_DECLS
typedef int timer_t;

/* The user's notification request: 64 bytes. */
struct sigevent {
	u64 sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[12];
		int _tid;
	} _sigev_un;
};
static_assert(sizeof(struct sigevent) == 64 && __builtin_offsetof(struct sigevent, sigev_notify) == 12 &&
	      __builtin_offsetof(struct sigevent, _sigev_un) == 16);

struct itimerspec {
	struct timespec it_interval;
	struct timespec it_value;
};
static_assert(sizeof(struct itimerspec) == 32 && __builtin_offsetof(struct itimerspec, it_value) == 16);

struct itimerval {
	struct timeval it_interval;
	struct timeval it_value;
};
static_assert(sizeof(struct itimerval) == 32 && __builtin_offsetof(struct itimerval, it_value) == 16);

/* A clock's or timer's operation is busy on another CPU: unlock, retry. */
#define TIMER_RETRY		1
/* it_requeue_pending bit 0: the signal of a periodic timer is queued and
 * its dequeue re-arms the timer. */
#define REQUEUE_PENDING		1

/* Dynamic clocks: negative ids whose low three bits are 3. */
#define CLOCKFD			3
#define CLOCKFD_MASK		7

/* CPU-time clock ids are negative: bits 0-1 say which time, bit 2 a
 * single thread, the rest the complement of the pid (0: the caller). */
#define CPUCLOCK_PROF		0
#define CPUCLOCK_VIRT		1
#define CPUCLOCK_SCHED		2
#define CPUCLOCK_MAX		3
#define CPUCLOCK_CLOCK_MASK	3
#define CPUCLOCK_PERTHREAD_MASK	4
#define CPUCLOCK_PID(clock)	((int)~((clock) >> 3))
#define CPUCLOCK_PERTHREAD(clock) (((clock) & (clockid_t)CPUCLOCK_PERTHREAD_MASK) != 0)
#define CPUCLOCK_WHICH(clock)	((clock) & (clockid_t)CPUCLOCK_CLOCK_MASK)
#define MAKE_PROCESS_CPUCLOCK(pid, clock) ((~(clockid_t)(pid) << 3) | (clockid_t)(clock))
#define MAKE_THREAD_CPUCLOCK(tid, clock) \
	MAKE_PROCESS_CPUCLOCK((tid), (clock) | CPUCLOCK_PERTHREAD_MASK)

/* A timer on a CPU-time clock: expires and incr in ticks for the
 * profiling and virtual clocks, in ns for the precise one; expires 0 is
 * disarmed.  firing is 1 while a tick has it on its firing list, -1 when
 * a setting collided with that. */
struct cpu_timer_list {
	struct list_head entry;
	u64 expires;
	u64 incr;
	struct task_struct *task;
	int firing;
};

struct k_itimer {
	struct list_head list;
	struct hlist_node t_hash;
	spinlock_t it_lock;
	clockid_t it_clock;
	timer_t it_id;
	int it_overrun;
	int it_overrun_last;
	int it_requeue_pending;
	int it_sigev_notify;
	struct signal_struct *it_signal;
	struct pid *it_pid;
	/* The sleeper a timer without a signal record wakes. */
	struct task_struct *it_process;
	struct sigqueue *sigq;
	union {
		struct {
			struct hrtimer timer;
			ktime_t interval;
		} real;
		struct cpu_timer_list cpu;
		struct {
			struct alarm alarmtimer;
			ktime_t interval;
		} alarm;
		struct rcu_head rcu;
	} it;
};

/* The operations of one clock id; a null slot is unsupported. */
struct k_clock {
	int (*clock_getres)(const clockid_t which_clock, struct timespec *tp);
	int (*clock_set)(const clockid_t which_clock, const struct timespec *tp);
	int (*clock_get)(const clockid_t which_clock, struct timespec *tp);
	int (*clock_adj)(const clockid_t which_clock, struct timex *tx);
	int (*timer_create)(struct k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, struct timespec *rqtp,
		      struct timespec __user *rmtp);
	long (*nsleep_restart)(struct restart_block *restart_block);
	int (*timer_set)(struct k_itimer *timr, int flags, struct itimerspec *new_setting,
			 struct itimerspec *old_setting);
	int (*timer_del)(struct k_itimer *timr);
	void (*timer_get)(struct k_itimer *timr, struct itimerspec *cur_setting);
};

extern struct k_clock clock_posix_cpu;

void posix_timers_register_clock(const clockid_t clock_id, struct k_clock *new_clock);
/* Queues the timer's signal; 1 only when the signal is ignored. */
int posix_timer_event(struct k_itimer *timr, int si_private);
/* Expires the POSIX CPU-time timers of tsk. */
void run_posix_cpu_timers(struct task_struct *tsk);
/* Re-arms the periodic POSIX timer whose signal was just taken. */
void do_schedule_next_timer(struct siginfo *info);
/* Deletes every timer of a thread group (group exit, exec). */
void exit_itimers(struct signal_struct *sig);
/* A new RLIMIT_CPU soft limit (seconds): re-arms the process CPU-time
 * timer that enforces it. */
void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
/* Re-arms a periodic CPU-time timer whose signal was taken. */
void posix_cpu_timer_schedule(struct k_itimer *timer);
/* The group's running CPU-time totals (ns), started if they were not
 * kept yet. */
void thread_group_cputimer(struct task_struct *tsk, struct task_cputime *times);
/* Lowers the group's profiling or virtual expiry to *newval (ticks); with
 * oldval, turns *oldval from absolute to remaining and *newval from
 * relative to absolute first.  The siglock is held. */
void set_process_cpu_timer(struct task_struct *tsk, unsigned int clock_idx, u64 *newval,
			   u64 *oldval);
/* Unlink a released task's, or group's, CPU-time timers. */
void posix_cpu_timers_exit(struct task_struct *tsk);
void posix_cpu_timers_exit_group(struct task_struct *tsk);

long sys_timer_create(const clockid_t which_clock, struct sigevent __user *timer_event_spec,
		      timer_t __user *created_timer_id);
long sys_timer_settime(timer_t timer_id, int flags, const struct itimerspec __user *new_setting,
		       struct itimerspec __user *old_setting);
long sys_timer_gettime(timer_t timer_id, struct itimerspec __user *setting);
long sys_timer_getoverrun(timer_t timer_id);
long sys_timer_delete(timer_t timer_id);
long sys_clock_settime(const clockid_t which_clock, const struct timespec __user *tp);
long sys_clock_gettime(const clockid_t which_clock, struct timespec __user *tp);
long sys_clock_getres(const clockid_t which_clock, struct timespec __user *tp);
long sys_clock_adjtime(const clockid_t which_clock, struct timex __user *utx);
long sys_clock_nanosleep(const clockid_t which_clock, int flags, const struct timespec __user *rqtp,
			 struct timespec __user *rmtp);
long clock_nanosleep_restart(struct restart_block *restart_block);
KOVRA_END_DECLS

#endif
