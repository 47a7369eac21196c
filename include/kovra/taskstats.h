/* Task statistics: the version-8 record that describes a task (identity,
 * times, delays, memory integrals, I/O counters), filled by delay
 * accounting and by the task-statistics helpers. */
#ifndef KOVRA_TASKSTATS_H
#define KOVRA_TASKSTATS_H

#include <kovra/types.h>
#include <stddef.h>
#include <uapi/kovra/taskstats.h>

struct task_struct;
struct user_namespace;
struct pid_namespace;

static_assert(sizeof(struct taskstats) == 328);
static_assert(offsetof(struct taskstats, ac_exitcode) == 4 && offsetof(struct taskstats, ac_nice) == 9);
static_assert(offsetof(struct taskstats, cpu_count) == 16 && offsetof(struct taskstats, ac_comm) == 80);
static_assert(offsetof(struct taskstats, ac_sched) == 112 && offsetof(struct taskstats, ac_uid) == 120);
static_assert(offsetof(struct taskstats, ac_btime) == 136 && offsetof(struct taskstats, ac_etime) == 144);
static_assert(offsetof(struct taskstats, coremem) == 184 && offsetof(struct taskstats, read_char) == 216);
static_assert(offsetof(struct taskstats, nvcsw) == 272 && offsetof(struct taskstats, freepages_delay_total) == 320);

KOVRA_BEGIN_DECLS
/* Basic fields: identity (in the given namespaces), flags, times, faults. */
void bacct_add_tsk(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		   struct taskstats *stats, struct task_struct *tsk);
/* Extended fields: memory integrals and peaks, I/O counters. */
void xacct_add_tsk(struct taskstats *stats, struct task_struct *tsk);
/* Advance the memory integrals to the task's current CPU time (exit and
 * exec); zero them (fork). */
void acct_update_integrals(struct task_struct *tsk);
void acct_clear_integrals(struct task_struct *tsk);
/* Advances the integrals by utime + stime (ns of CPU time); for the host
 * tests as much as for the wrappers. */
void __acct_update_integrals(struct task_struct *tsk, u64 utime, u64 stime);

/* A whole record for tsk as the given namespaces see it. */
void fill_stats(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		struct task_struct *tsk, struct taskstats *stats);
/* Frees a group's record (signal_struct.stats) with the group. */
void taskstats_tgid_free(struct taskstats *stats);
/* From the exit path: the record of an exiting task (and of its group
 * when group_dead) to the listeners of the CPU it exits on. */
void taskstats_exit(struct task_struct *tsk, int group_dead);
KOVRA_END_DECLS

#endif
