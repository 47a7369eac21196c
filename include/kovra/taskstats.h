/* Task statistics: the version-8 record that describes a task (identity,
 * times, delays, memory integrals, I/O counters), filled by delay
 * accounting and by the task-statistics helpers. */
#ifndef KOVRA_TASKSTATS_H
#define KOVRA_TASKSTATS_H

#include <kovra/types.h>
#include <stddef.h>

struct task_struct;
struct user_namespace;
struct pid_namespace;

#define TASKSTATS_VERSION	8
#define TS_COMM_LEN		32

struct taskstats {
	u16 version;
	u32 ac_exitcode;
	u8 ac_flag;
	u8 ac_nice;
	u64 cpu_count __attribute__((aligned(8)));
	u64 cpu_delay_total;
	u64 blkio_count;
	u64 blkio_delay_total;
	u64 swapin_count;
	u64 swapin_delay_total;
	u64 cpu_run_real_total;
	u64 cpu_run_virtual_total;
	char ac_comm[TS_COMM_LEN];
	u8 ac_sched __attribute__((aligned(8)));
	u8 ac_pad[3];
	u32 ac_uid __attribute__((aligned(8)));
	u32 ac_gid;
	u32 ac_pid;
	u32 ac_ppid;
	u32 ac_btime;
	u64 ac_etime __attribute__((aligned(8)));
	u64 ac_utime;
	u64 ac_stime;
	u64 ac_minflt;
	u64 ac_majflt;
	u64 coremem;
	u64 virtmem;
	u64 hiwater_rss;
	u64 hiwater_vm;
	u64 read_char;
	u64 write_char;
	u64 read_syscalls;
	u64 write_syscalls;
	u64 read_bytes;
	u64 write_bytes;
	u64 cancelled_write_bytes;
	u64 nvcsw;
	u64 nivcsw;
	u64 ac_utimescaled;
	u64 ac_stimescaled;
	u64 cpu_scaled_run_real_total;
	u64 freepages_count;
	u64 freepages_delay_total;
};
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
KOVRA_END_DECLS

#endif
