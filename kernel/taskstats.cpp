/* Task statistics: the version-8 record of a task (identity, times,
 * delays, memory integrals, I/O counters) and the per-group record that
 * collects the delays of a multi-threaded group's ended threads. */
#include <kovra/taskstats.h>
#include <kovra/cred.h>
#include <kovra/delayacct.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/acct.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *taskstats_cache;

void bacct_add_tsk(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		   struct taskstats *stats, struct task_struct *tsk)
{
	const struct cred *tcred;
	u64 utime, stime, utimescaled, stimescaled;
	u64 delta;

	static_assert(TS_COMM_LEN >= TASK_COMM_LEN);

	delta = ktime_get_ns() - tsk->start_time;
	stats->ac_etime = delta / NSEC_PER_USEC;
	stats->ac_btime = (u32)(ktime_get_real_seconds() - (time64_t)(stats->ac_etime / USEC_PER_SEC));
	if (thread_group_leader(tsk)) {
		stats->ac_exitcode = (u32)tsk->exit_code;
		if (tsk->flags & PF_FORKNOEXEC)
			stats->ac_flag |= AFORK;
	}
	if (tsk->flags & PF_SUPERPRIV)
		stats->ac_flag |= ASU;
	if (tsk->flags & PF_DUMPCORE)
		stats->ac_flag |= ACORE;
	if (tsk->flags & PF_SIGNALED)
		stats->ac_flag |= AXSIG;
	stats->ac_nice = (u8)task_nice(tsk);
	stats->ac_sched = (u8)tsk->policy;
	stats->ac_pid = (u32)task_pid_nr_ns(tsk, pid_ns);
	rcu_read_lock();
	tcred = rcu_dereference(tsk->real_cred);
	stats->ac_uid = from_kuid_munged(user_ns, tcred->uid);
	stats->ac_gid = from_kgid_munged(user_ns, tcred->gid);
	stats->ac_ppid = tsk->pids[PIDTYPE_PID].pid ?
		(u32)task_tgid_nr_ns(rcu_dereference(tsk->real_parent), pid_ns) : 0;
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	stats->ac_utime = utime / NSEC_PER_USEC;
	stats->ac_stime = stime / NSEC_PER_USEC;
	utimescaled = tsk->utimescaled;
	stimescaled = tsk->stimescaled;
	stats->ac_utimescaled = utimescaled / NSEC_PER_USEC;
	stats->ac_stimescaled = stimescaled / NSEC_PER_USEC;
	stats->ac_minflt = tsk->min_flt;
	stats->ac_majflt = tsk->maj_flt;
	strncpy(stats->ac_comm, tsk->comm, sizeof(stats->ac_comm));
}

/* Pages × ns / 1024 → MiB × µs. */
#define MB (1024 * 1024)
#define KB 1024

void xacct_add_tsk(struct taskstats *stats, struct task_struct *tsk)
{
	struct mm_struct *mm;

	stats->coremem = tsk->acct_rss_mem1 * PAGE_SIZE / MB;
	stats->virtmem = tsk->acct_vm_mem1 * PAGE_SIZE / MB;
	mm = get_task_mm(tsk);
	if (mm) {
		stats->hiwater_rss = max(mm->hiwater_rss, get_mm_rss(mm)) * PAGE_SIZE / KB;
		stats->hiwater_vm = max(mm->hiwater_vm, mm->total_vm) * PAGE_SIZE / KB;
		mmput(mm);
	}
	stats->read_char = tsk->ioac.rchar & ~1023ULL;
	stats->write_char = tsk->ioac.wchar & ~1023ULL;
	stats->read_syscalls = tsk->ioac.syscr & ~1023ULL;
	stats->write_syscalls = tsk->ioac.syscw & ~1023ULL;
	stats->read_bytes = tsk->ioac.read_bytes & ~1023ULL;
	stats->write_bytes = tsk->ioac.write_bytes & ~1023ULL;
	stats->cancelled_write_bytes = tsk->ioac.cancelled_write_bytes & ~1023ULL;
}
#undef KB
#undef MB

void __acct_update_integrals(struct task_struct *tsk, u64 utime, u64 stime)
{
	u64 time, delta;

	if (!tsk->mm)
		return;
	time = utime + stime;
	delta = time - tsk->acct_timexpd;
	/* Less than a tick of CPU time moves nothing. */
	if (delta < TICK_NSEC)
		return;
	tsk->acct_timexpd = time;
	tsk->acct_rss_mem1 += delta * get_mm_rss(tsk->mm) / 1024;
	tsk->acct_vm_mem1 += delta * tsk->mm->total_vm / 1024;
}

void acct_update_integrals(struct task_struct *tsk)
{
	u64 utime, stime;
	unsigned long flags;

	local_irq_save(flags);
	task_cputime(tsk, &utime, &stime);
	__acct_update_integrals(tsk, utime, stime);
	local_irq_restore(flags);
}

void acct_account_cputime(struct task_struct *tsk)
{
	__acct_update_integrals(tsk, tsk->utime, tsk->stime);
}

void acct_clear_integrals(struct task_struct *tsk)
{
	tsk->acct_timexpd = 0;
	tsk->acct_rss_mem1 = 0;
	tsk->acct_vm_mem1 = 0;
}

void fill_stats(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		struct task_struct *tsk, struct taskstats *stats)
{
	memset(stats, 0, sizeof(*stats));
	if (delayacct_on && tsk->delays)
		__delayacct_add_tsk(stats, tsk);
	stats->version = TASKSTATS_VERSION;
	stats->nvcsw = tsk->nvcsw;
	stats->nivcsw = tsk->nivcsw;
	bacct_add_tsk(user_ns, pid_ns, stats, tsk);
	xacct_add_tsk(stats, tsk);
}

void taskstats_init_early(void)
{
	taskstats_cache = kmem_cache_create("taskstats", sizeof(struct taskstats), 0,
					    SLAB_PANIC_ON_FAIL, nullptr);
}

void taskstats_tgid_free(struct taskstats *stats)
{
	if (stats)
		kmem_cache_free(taskstats_cache, stats);
}

KOVRA_END_DECLS
