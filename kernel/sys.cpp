/* System calls on the running system: niceness, resource limits and
 * usage, system figures, the current processor and the system names of
 * the caller's UTS namespace. */
#include <kovra/syscalls.h>
#include <kovra/utsname.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/sched_user.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/rwsem.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/ktime.h>
#include <kovra/meminfo.h>
#include <kovra/swap.h>
#include <kovra/mmzone.h>
#include <kovra/smp.h>
#include <uapi/kovra/personality.h>
#include <kovra/resource.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_task.h>
#include <kovra/task_lock.h>
#include <kovra/fdtable.h>
#include <kovra/posix-timers.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/pid.h>
#include <kovra/prio_target.h>
#include <uapi/kovra/priority.h>
#include <uapi/kovra/times.h>
#include <asm/uaccess.h>

/* ------------------------------------------------------------ priorities */

KOVRA_BEGIN_DECLS

static bool set_one_prio_perm(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred = p->real_cred;

	if (uid_eq(pcred->uid, cred->euid) || uid_eq(pcred->euid, cred->euid))
		return true;
	return ns_capable(pcred->user_ns, CAP_SYS_NICE);
}

int set_one_prio(struct task_struct *p, int niceval, int error)
{
	int no_nice;

	if (!set_one_prio_perm(p)) {
		error = -EPERM;
		goto out;
	}
	if (niceval < task_nice(p) && !can_nice(p, niceval)) {
		error = -EACCES;
		goto out;
	}
	no_nice = security_task_setnice(p, niceval);
	if (no_nice) {
		error = no_nice;
		goto out;
	}
	if (error == -ESRCH)
		error = 0;
	set_user_nice(p, niceval);
out:
	return error;
}

long sys_setpriority(int which, int who, int niceval)
{
	int error = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	if (niceval < MIN_NICE)
		niceval = MIN_NICE;
	if (niceval > MAX_NICE)
		niceval = MAX_NICE;

	rcu_read_lock();
	read_lock(&tasklist_lock);
	for_each_prio_target(which, who,
			     [&](struct task_struct *p) { error = set_one_prio(p, niceval, error); });
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return error;
}

/* The result is 20 - nice (1..40), so that no valid value is negative. */
long sys_getpriority(int which, int who)
{
	long retval = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;

	rcu_read_lock();
	read_lock(&tasklist_lock);
	for_each_prio_target(which, who, [&](struct task_struct *p) {
		long niceval = 20 - task_nice(p);

		if (niceval > retval)
			retval = niceval;
	});
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return retval;
}

/* -------------------------------------------------------- resource limits */

/* Read without the leader's lock: a limit is one word each way. */
unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit)
{
	return __atomic_load_n(&tsk->signal->rlim[limit].rlim_cur, __ATOMIC_RELAXED);
}

unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit)
{
	return __atomic_load_n(&tsk->signal->rlim[limit].rlim_max, __ATOMIC_RELAXED);
}

unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}

unsigned long rlimit_max(unsigned int limit)
{
	return task_rlimit_max(current, limit);
}

int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim,
	       struct rlimit *old_rlim)
{
	struct rlimit *rlim;
	int retval = 0;

	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	if (new_rlim) {
		if (new_rlim->rlim_cur > new_rlim->rlim_max)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && new_rlim->rlim_max > (unsigned long)sysctl_nr_open)
			return -EPERM;
	}

	/* The group's record stays while tasklist_lock is held. */
	read_lock(&tasklist_lock);
	if (!tsk->sighand) {
		retval = -ESRCH;
		goto out;
	}
	rlim = tsk->signal->rlim + resource;
	task_lock(tsk->group_leader);
	if (new_rlim) {
		/* Limits guard the whole system: raising a hard one needs the
		 * right in the initial namespace. */
		if (new_rlim->rlim_max > rlim->rlim_max && !capable(CAP_SYS_RESOURCE))
			retval = -EPERM;
		if (!retval)
			retval = security_task_setrlimit(tsk->group_leader, resource, new_rlim);
		/* Inside, a CPU limit of 0 means that none was ever set. */
		if (resource == RLIMIT_CPU && new_rlim->rlim_cur == 0)
			new_rlim->rlim_cur = 1;
	}
	if (!retval) {
		if (old_rlim)
			*old_rlim = *rlim;
		if (new_rlim)
			*rlim = *new_rlim;
	}
	task_unlock(tsk->group_leader);

	if (!retval && new_rlim && resource == RLIMIT_CPU && new_rlim->rlim_cur != RLIM_INFINITY)
		update_rlimit_cpu(tsk, new_rlim->rlim_cur);
out:
	read_unlock(&tasklist_lock);
	return retval;
}

long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit value;
	int ret = do_prlimit(current, resource, nullptr, &value);

	if (!ret && copy_to_user(rlim, &value, sizeof(value)))
		ret = -EFAULT;
	return ret;
}

/* For programs that take the limits as signed 32-bit values. */
long sys_old_getrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit x;

	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	task_lock(current->group_leader);
	x = current->signal->rlim[resource];
	task_unlock(current->group_leader);
	if (x.rlim_cur > 0x7FFFFFFF)
		x.rlim_cur = 0x7FFFFFFF;
	if (x.rlim_max > 0x7FFFFFFF)
		x.rlim_max = 0x7FFFFFFF;
	return copy_to_user(rlim, &x, sizeof(x)) ? -EFAULT : 0;
}

long sys_setrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit new_rlim;

	if (copy_from_user(&new_rlim, rlim, sizeof(new_rlim)))
		return -EFAULT;
	return do_prlimit(current, resource, &new_rlim, nullptr);
}

/* Another process's limits: only its own user in every id, or a holder
 * of CAP_SYS_RESOURCE over it.  Under the RCU read lock. */
static bool check_prlimit_permission(struct task_struct *task)
{
	const struct cred *cred = current_cred(), *tcred;

	if (current == task)
		return true;
	tcred = rcu_dereference(task->real_cred);
	if (uid_eq(cred->uid, tcred->euid) && uid_eq(cred->uid, tcred->suid) &&
	    uid_eq(cred->uid, tcred->uid) && gid_eq(cred->gid, tcred->egid) &&
	    gid_eq(cred->gid, tcred->sgid) && gid_eq(cred->gid, tcred->gid))
		return true;
	return ns_capable(tcred->user_ns, CAP_SYS_RESOURCE);
}

long sys_prlimit64(int pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
		   struct rlimit64 __user *old_rlim)
{
	struct rlimit64 old64, new64;
	struct rlimit old = {}, new_ = {};
	struct task_struct *tsk;
	int ret;

	if (new_rlim) {
		if (copy_from_user(&new64, new_rlim, sizeof(new64)))
			return -EFAULT;
		new_.rlim_cur = new64.rlim_cur;
		new_.rlim_max = new64.rlim_max;
	}

	rcu_read_lock();
	tsk = pid ? find_task_by_vpid(pid) : current;
	if (!tsk) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (!check_prlimit_permission(tsk)) {
		rcu_read_unlock();
		return -EPERM;
	}
	get_task_struct(tsk);
	rcu_read_unlock();

	ret = do_prlimit(tsk, resource, new_rlim ? &new_ : nullptr, old_rlim ? &old : nullptr);
	if (!ret && old_rlim) {
		old64.rlim_cur = old.rlim_cur;
		old64.rlim_max = old.rlim_max;
		if (copy_to_user(old_rlim, &old64, sizeof(old64)))
			ret = -EFAULT;
	}
	put_task_struct(tsk);
	return ret;
}

/* ------------------------------------------------------------ usage, times */

static void accumulate_thread_rusage(struct task_struct *t, struct rusage *r)
{
	r->ru_nvcsw += (long)t->nvcsw;
	r->ru_nivcsw += (long)t->nivcsw;
	r->ru_minflt += (long)t->min_flt;
	r->ru_majflt += (long)t->maj_flt;
}

void k_getrusage(struct task_struct *p, int who, struct rusage *r)
{
	struct signal_struct *sig = p->signal;
	u64 tgutime, tgstime, utime = 0, stime = 0;
	unsigned long maxrss = 0, flags;
	struct task_struct *t;

	memset(r, 0, sizeof(*r));

	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(current, &utime, &stime);
		accumulate_thread_rusage(p, r);
		maxrss = sig->maxrss;
		goto out;
	}

	if (!lock_task_sighand(p, &flags))
		return;
	if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
		utime = sig->cutime;
		stime = sig->cstime;
		r->ru_nvcsw = (long)sig->cnvcsw;
		r->ru_nivcsw = (long)sig->cnivcsw;
		r->ru_minflt = (long)sig->cmin_flt;
		r->ru_majflt = (long)sig->cmaj_flt;
		r->ru_inblock = (long)sig->cinblock;
		r->ru_oublock = (long)sig->coublock;
		maxrss = sig->cmaxrss;
	}
	if (who == RUSAGE_SELF || who == RUSAGE_BOTH) {
		thread_group_cputime_adjusted(p, &tgutime, &tgstime);
		utime += tgutime;
		stime += tgstime;
		r->ru_nvcsw += (long)sig->nvcsw;
		r->ru_nivcsw += (long)sig->nivcsw;
		r->ru_minflt += (long)sig->min_flt;
		r->ru_majflt += (long)sig->maj_flt;
		r->ru_inblock += (long)sig->inblock;
		r->ru_oublock += (long)sig->oublock;
		if (maxrss < sig->maxrss)
			maxrss = sig->maxrss;
		t = p;
		do {
			accumulate_thread_rusage(t, r);
		} while ((t = next_thread(t)) != p);
	}
	unlock_task_sighand(p, &flags);

out:
	r->ru_utime = ns_to_timeval((s64)utime);
	r->ru_stime = ns_to_timeval((s64)stime);
	if (who != RUSAGE_CHILDREN) {
		struct mm_struct *mm = get_task_mm(p);

		if (mm) {
			unsigned long hiwater = max(mm->hiwater_rss, get_mm_rss(mm));

			if (maxrss < hiwater)
				maxrss = hiwater;
			mmput(mm);
		}
	}
	r->ru_maxrss = (long)(maxrss * (PAGE_SIZE / 1024));
}

int getrusage(struct task_struct *p, int who, struct rusage __user *ru)
{
	struct rusage r;

	k_getrusage(p, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_getrusage(int who, struct rusage __user *ru)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	return getrusage(current, who, ru);
}

void do_sys_times(struct tms *tms)
{
	u64 tgutime, tgstime, cutime, cstime;

	thread_group_cputime_adjusted(current, &tgutime, &tgstime);
	spin_lock_irq(&current->sighand->siglock);
	cutime = current->signal->cutime;
	cstime = current->signal->cstime;
	spin_unlock_irq(&current->sighand->siglock);
	tms->tms_utime = (long)nsec_to_clock_t(tgutime);
	tms->tms_stime = (long)nsec_to_clock_t(tgstime);
	tms->tms_cutime = (long)nsec_to_clock_t(cutime);
	tms->tms_cstime = (long)nsec_to_clock_t(cstime);
}

/* Returns the tick count even where it reads as negative: callers tell an
 * error only by errno. */
long sys_times(struct tms __user *tbuf)
{
	if (tbuf) {
		struct tms tmp;

		do_sys_times(&tmp);
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	return (long)jiffies_64_to_clock_t(get_jiffies_64());
}

/* --------------------------------------------------------- system figures */

void do_sysinfo(struct sysinfo *info)
{
	unsigned long mem_total, sav_total;
	unsigned int mem_unit, bitcount;
	s64 boot = ktime_get_boottime();

	memset(info, 0, sizeof(*info));
	info->uptime = (long)(boot / 1000000000);
	if (boot % 1000000000)
		info->uptime++;
	/* 11 fraction bits kept, 16 reported. */
	get_avenrun(info->loads, 0, 16 - 11);
	info->procs = (unsigned short)nr_threads;

	si_meminfo(info);
	si_swapinfo(info);

	/* Report bytes when the largest total fits in 64 bits that way. */
	mem_total = info->totalram + info->totalswap;
	if (mem_total < info->totalram || mem_total < info->totalswap)
		return;
	bitcount = 0;
	mem_unit = info->mem_unit;
	while (mem_unit > 1) {
		bitcount++;
		mem_unit >>= 1;
		sav_total = mem_total;
		mem_total <<= 1;
		if (mem_total < sav_total)
			return;
	}
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

long sys_sysinfo(struct sysinfo __user *info)
{
	struct sysinfo val;

	do_sysinfo(&val);
	if (copy_to_user(info, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}

long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused)
{
	int cpu = raw_smp_processor_id();

	if (cpup && put_user((u32)cpu, cpup))
		return -EFAULT;
	if (nodep && put_user((u32)cpu_to_node(cpu), nodep))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------------ system names */

/* Under UNAME26 programs that parse the release see a 2.6 kernel: the
 * leading numbers of the release give way to 2.6.69, the suffix stays. */
int override_release(char __user *release, size_t len)
{
	int ret = 0;

	if (task_personality(current) & UNAME26) {
		const char *rest = init_uts_ns.name.release;
		char buf[65] = { 0 };
		int ndots = 0;
		size_t copy;

		while (*rest) {
			if (*rest == '.' && ++ndots >= 3)
				break;
			if (!isdigit(*rest) && *rest != '.')
				break;
			rest++;
		}
		copy = len < sizeof(buf) ? len : sizeof(buf);
		if (!copy)
			copy = 1;
		copy = (size_t)scnprintf(buf, copy, "2.6.%u%s", 69u, rest);
		ret = (int)copy_to_user(release, buf, copy + 1);
	}
	return ret;
}

/* The personality's forms of the names just copied out: the 2.6 release
 * first, then the 32-bit machine. */
static int uname_personality(char __user *release, size_t len, char __user *machine)
{
	if (override_release(release, len))
		return -EFAULT;
	if ((task_personality(current) & PER_MASK) == PER_KOVRA32 &&
	    copy_to_user(machine, "i686\0\0\0", 7))
		return -EFAULT;
	return 0;
}

/* Copies the first size bytes of the names under the lock, then applies
 * the personality's forms to the copy's release and machine fields. */
static long uname_copy_out(void __user *name, size_t size, char __user *release, size_t len,
			   char __user *machine)
{
	int error = 0;

	down_read(&uts_sem);
	if (copy_to_user(name, utsname(), size))
		error = -EFAULT;
	up_read(&uts_sem);
	if (error)
		return error;
	return uname_personality(release, len, machine);
}

long sys_newuname(struct new_utsname __user *name)
{
	return uname_copy_out(name, sizeof(*name), name->release, sizeof(name->release),
			      name->machine);
}

long sys_uname(struct old_utsname __user *name)
{
	if (!name)
		return -EFAULT;
	return uname_copy_out(name, sizeof(*name), name->release, sizeof(name->release),
			      name->machine);
}

long sys_olduname(struct oldold_utsname __user *name)
{
	static const size_t field = sizeof(name->sysname);
	struct oldold_utsname tmp;
	struct new_utsname *u;
	int error;

	if (!name || (unsigned long)name + sizeof(*name) > user_addr_max() ||
	    (unsigned long)name + sizeof(*name) < (unsigned long)name)
		return -EFAULT;

	memset(&tmp, 0, sizeof(tmp));
	down_read(&uts_sem);
	u = utsname();
	memcpy(tmp.sysname, u->sysname, field - 1);
	memcpy(tmp.nodename, u->nodename, field - 1);
	memcpy(tmp.release, u->release, field - 1);
	memcpy(tmp.version, u->version, field - 1);
	memcpy(tmp.machine, u->machine, field - 1);
	up_read(&uts_sem);
	error = copy_to_user(name, &tmp, sizeof(tmp)) ? -EFAULT : 0;

	if (!error && (task_personality(current) & PER_MASK) == PER_KOVRA32 &&
	    copy_to_user(name->machine, "i686\0\0\0", 7))
		error = -EFAULT;
	if (!error && override_release(name->release, sizeof(name->release)))
		error = -EFAULT;
	return error;
}

long sys_gethostname(char __user *name, int len)
{
	struct new_utsname *u;
	int i, errno_ = 0;

	if (len < 0)
		return -EINVAL;
	down_read(&uts_sem);
	u = utsname();
	i = (int)strlen(u->nodename) + 1;
	if (i > len)
		i = len;
	if (copy_to_user(name, u->nodename, (unsigned long)i))
		errno_ = -EFAULT;
	up_read(&uts_sem);
	return errno_;
}

/* Stores len bytes of user text as one of the caller's namespace's names. */
static long set_uts_name(char *(*field)(struct new_utsname *), enum uts_proc proc,
			 char __user *name, int len)
{
	char tmp[__NEW_UTS_LEN];
	int errno_;

	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > __NEW_UTS_LEN)
		return -EINVAL;

	down_write(&uts_sem);
	errno_ = -EFAULT;
	if (!copy_from_user(tmp, name, (unsigned long)len)) {
		char *dst = field(utsname());

		memcpy(dst, tmp, (size_t)len);
		memset(dst + len, 0, sizeof(utsname()->nodename) - (size_t)len);
		errno_ = 0;
	}
	up_write(&uts_sem);
	if (!errno_)
		uts_proc_notify(proc);
	return errno_;
}

long sys_sethostname(char __user *name, int len)
{
	return set_uts_name([](struct new_utsname *u) { return u->nodename; }, UTS_PROC_HOSTNAME,
			    name, len);
}

long sys_setdomainname(char __user *name, int len)
{
	return set_uts_name([](struct new_utsname *u) { return u->domainname; },
			    UTS_PROC_DOMAINNAME, name, len);
}

KOVRA_END_DECLS
