/* BSD process accounting: the version-3 record that every ended process
 * appends to the accounting file of its pid namespace (and of each
 * enclosing namespace that has one), and the acct system call. */
#ifndef KOVRA_ACCT_H
#define KOVRA_ACCT_H

#include <kovra/types.h>
#include <stddef.h>

struct pid_namespace;
struct task_struct;

/* Record flags. */
#define AFORK	0x01	/* the leader forked but never executed */
#define ASU	0x02	/* used super-user privileges */
#define ACORE	0x08	/* dumped core */
#define AXSIG	0x10	/* killed by a signal */

#define ACCT_VERSION	3
#define ACCT_COMM	16

/* A 16-bit number: 3-bit base-8 exponent over a 13-bit mantissa. */
typedef u16 comp_t;

/* The record as written, in the machine's byte order. */
struct acct_v3 {
	char ac_flag;
	char ac_version;
	u16 ac_tty;
	u32 ac_exitcode;
	u32 ac_uid;
	u32 ac_gid;
	u32 ac_pid;
	u32 ac_ppid;
	u32 ac_btime;
	u32 ac_etime;		/* 1/100 s, IEEE single-precision bits */
	comp_t ac_utime;
	comp_t ac_stime;
	comp_t ac_mem;
	comp_t ac_io;
	comp_t ac_rw;
	comp_t ac_minflt;
	comp_t ac_majflt;
	comp_t ac_swaps;
	char ac_comm[ACCT_COMM];
};
static_assert(sizeof(struct acct_v3) == 64);
static_assert(offsetof(struct acct_v3, ac_tty) == 2 && offsetof(struct acct_v3, ac_exitcode) == 4);
static_assert(offsetof(struct acct_v3, ac_btime) == 24 && offsetof(struct acct_v3, ac_etime) == 28);
static_assert(offsetof(struct acct_v3, ac_utime) == 32 && offsetof(struct acct_v3, ac_minflt) == 42);
static_assert(offsetof(struct acct_v3, ac_comm) == 48);

/* The group's running totals for its record (signal_struct.pacct);
 * under the siglock.  Times are in nanoseconds, as the tasks keep them. */
struct pacct_struct {
	int ac_flag;
	long ac_exitcode;
	unsigned long ac_mem;		/* KiB */
	u64 ac_utime, ac_stime;
	unsigned long ac_minflt, ac_majflt;
};

KOVRA_BEGIN_DECLS
/* Closes the accounting file of a namespace whose init exits. */
void acct_exit_ns(struct pid_namespace *ns);
/* Gathers the exiting task's figures for its group's record. */
void acct_collect(long exitcode, int group_dead);
/* Writes the record of a group that has ended. */
void acct_process(void);
/* kernel.acct: resume and suspend percentages of free space and the check
 * interval in seconds. */
extern int acct_parm[3];
/* Advances the task's memory integrals from the scheduler's tick
 * accounting (kept with the taskstats record). */
void acct_account_cputime(struct task_struct *tsk);

long sys_acct(const char __user *name);

/* The record's number encodings. */
comp_t encode_comp_t(unsigned long value);
u32 encode_float(u64 value);
KOVRA_END_DECLS

#endif
