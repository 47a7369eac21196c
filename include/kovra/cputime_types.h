/* CPU-time records shared by a task, its thread group and the CPU-time
 * timers.  User and system times are kept in nanoseconds; the tick charges
 * them a tick's worth at a time. */
#ifndef KOVRA_CPUTIME_TYPES_H
#define KOVRA_CPUTIME_TYPES_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct task_cputime {
	u64 utime;
	u64 stime;
	u64 sum_exec_runtime;
};
/* As an expiry cache: utime holds the virtual, stime the profiling and
 * sum_exec_runtime the precise clock's earliest expiry, in ticks, ticks
 * and nanoseconds; 0 is none. */
#define sched_exp sum_exec_runtime

/* The user/system split last reported, in ticks: later reports never go
 * below it. */
struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

/* The group's running totals, maintained by the accounting only while
 * running is set. */
struct task_cputime_atomic {
	u64 utime;
	u64 stime;
	u64 sum_exec_runtime;
};

struct thread_group_cputimer {
	struct task_cputime_atomic cputime_atomic;
	bool running;
	bool checking_timer;
};

/* ITIMER_PROF and ITIMER_VIRTUAL: value and interval in ticks, and how
 * many nanoseconds the rounding up to ticks overstates them. */
struct cpu_itimer {
	u64 expires;
	u64 incr;
	u32 error;
	u32 incr_error;
};

#endif
