/*
 * Changing a task's policy, priority and nice value: the system calls,
 * the in-kernel interfaces and the priority-inheritance hook.  Every
 * change of policy goes through __sched_setscheduler, which checks the
 * caller's rights first, then, with the task's pi_lock and run-queue lock
 * held, admits deadline bandwidth and moves the task between classes by
 * taking it off its queue, changing it and putting it back.
 */
#include "sched.h"
#include <uapi/kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cpumask.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/rcupdate.h>
#include <kovra/resource.h>
#include <kovra/rtmutex.h>
#include <kovra/security.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/time64.h>
#include <kovra/user_namespace.h>
#include <asm/page.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* The policy argument that keeps the task's policy (sched_setparam). */
#define SETPARAM_POLICY	-1
#define NICE_WIDTH	(MAX_NICE - MIN_NICE + 1)

static_assert(sizeof(struct sched_param) == 4, "sched_param");

static inline bool valid_policy(int policy)
{
	return idle_policy(policy) || fair_policy(policy) || rt_policy(policy) ||
	       dl_policy(policy);
}

static inline bool task_has_rt_policy(struct task_struct *p)
{
	return rt_policy((int)p->policy);
}

static inline bool task_has_dl_policy(struct task_struct *p)
{
	return dl_policy((int)p->policy);
}

static inline void run_balance_callbacks(struct rq *rq)
	__must_hold(rq->lock)
{
	if (unlikely(rq->balance_callback))
		__balance_callback(rq);
}

int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

/* The nice limit counts downwards from 20: a limit of 20 allows nice 0,
 * 40 allows -20. */
int can_nice(const struct task_struct *p, const int nice)
{
	unsigned long nice_rlim = (unsigned long)(20 - nice);

	return nice_rlim <= task_rlimit(p, RLIMIT_NICE) || capable(CAP_SYS_NICE);
}

/* The queue comes locked from task_rq_lock: a lock returned, not checked. */
void set_user_nice(struct task_struct *p, long nice)
	__no_thread_safety_analysis
{
	struct sched_change c;
	int old_prio, delta;
	struct rq_flags rf;
	struct rq *rq;

	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;

	rq = task_rq_lock(p, &rf);
	/* A real-time or deadline task keeps the value for when it returns
	 * to a fair policy. */
	if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
		p->static_prio = NICE_TO_PRIO((int)nice);
		goto out_unlock;
	}
	c = sched_change_begin(rq, p, DEQUEUE_SAVE);
	p->static_prio = NICE_TO_PRIO((int)nice);
	set_load_weight(p);
	old_prio = p->prio;
	/* A boosted task keeps its inherited priority. */
	p->prio = effective_prio(p);
	delta = p->prio - old_prio;
	sched_change_end(rq, p, c, ENQUEUE_RESTORE);
	if (c.queued && (delta < 0 || (delta > 0 && task_running(rq, p))))
		resched_curr(rq);
out_unlock:
	task_rq_unlock(rq, p, &rf);
}

/* --------------------------------------------------- the common change */

static void __setscheduler_params(struct task_struct *p, int policy,
				  const struct sched_attr *attr)
{
	if (policy == SETPARAM_POLICY)
		policy = (int)p->policy;
	p->policy = (unsigned int)policy;

	if (dl_policy(policy))
		__setparam_dl(p, attr);
	else if (fair_policy(policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);

	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p);
}

static void __setscheduler(struct task_struct *p, int policy, const struct sched_attr *attr,
			   bool keep_boost)
{
	__setscheduler_params(p, policy, attr);

	/* An inherited priority outlives the change while it lasts. */
	if (keep_boost)
		p->prio = rt_mutex_get_effective_prio(p, normal_prio(p));
	else
		p->prio = normal_prio(p);

	if (dl_prio(p->prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
}

static void check_class_changed(struct rq *rq, struct task_struct *p,
				const struct sched_class *prev_class, int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_task(p)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

/* The caller acts as the task's owner: its effective id is the task's
 * effective or real id. */
static bool check_same_owner(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred;
	bool match;

	rcu_read_lock();
	pcred = p->real_cred;
	match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

/* The queue comes locked from task_rq_lock: a lock returned, not checked. */
static int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user,
				bool pi)
	__no_thread_safety_analysis
{
	int newprio = dl_policy((int)attr->sched_policy) ?
			      MAX_DL_PRIO - 1 :
			      MAX_RT_PRIO - 1 - (int)attr->sched_priority;
	int retval, oldprio, oldpolicy = -1;
	int policy = (int)attr->sched_policy;
	struct sched_change c;
	const struct sched_class *prev_class;
	int queue_flags = DEQUEUE_SAVE | DEQUEUE_MOVE;
	struct rq_flags rf;
	int reset_on_fork;
	struct rq *rq;

	BUG_ON(in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset_on_fork = !!(attr->sched_flags & SCHED_FLAG_RESET_ON_FORK);
		if (!valid_policy(policy))
			return -EINVAL;
	}

	if (attr->sched_flags & ~(u64)SCHED_FLAG_RESET_ON_FORK)
		return -EINVAL;

	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if ((dl_policy(policy) && !__checkparam_dl(attr)) ||
	    (rt_policy(policy) != (attr->sched_priority != 0)))
		return -EINVAL;

	if (user && !capable(CAP_SYS_NICE)) {
		if (fair_policy(policy)) {
			if (attr->sched_nice < task_nice(p) && !can_nice(p, attr->sched_nice))
				return -EPERM;
		}
		if (rt_policy(policy)) {
			unsigned long rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO);

			/* Without a real-time limit only the priority of a
			 * real-time task may change, and only down. */
			if (policy != (int)p->policy && !rlim_rtprio)
				return -EPERM;
			if (attr->sched_priority > p->rt_priority &&
			    attr->sched_priority > rlim_rtprio)
				return -EPERM;
		}
		/* Deadline bandwidth is not for unprivileged callers. */
		if (dl_policy(policy))
			return -EPERM;
		if (idle_policy((int)p->policy) && !idle_policy(policy)) {
			if (!can_nice(p, task_nice(p)))
				return -EPERM;
		}
		if (!check_same_owner(p))
			return -EPERM;
		if (p->sched_reset_on_fork && !reset_on_fork)
			return -EPERM;
	}

	if (user) {
		retval = security_task_setscheduler(p);
		if (retval)
			return retval;
	}

	rq = task_rq_lock(p, &rf);

	if (p == rq->stop) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}

	/* Nothing changes: only the fork flag is stored, the task stays where
	 * it is in its queue. */
	if (unlikely(policy == (int)p->policy)) {
		if (fair_policy(policy) && attr->sched_nice != task_nice(p))
			goto change;
		if (rt_policy(policy) && attr->sched_priority != p->rt_priority)
			goto change;
		if (dl_policy(policy) && dl_param_changed(p, attr))
			goto change;
		p->sched_reset_on_fork = reset_on_fork;
		task_rq_unlock(rq, p, &rf);
		return 0;
	}
change:
	if (user && dl_bandwidth_enabled() && dl_policy(policy)) {
		/* Admission counts the whole root domain: the task must be
		 * free to run anywhere in it. */
		if (!cpumask_subset(&rq->rd->span, &p->cpus_allowed) || rq->rd->dl_bw.bw == 0) {
			task_rq_unlock(rq, p, &rf);
			return -EPERM;
		}
	}

	/* Another change came between the checks and the lock. */
	if (unlikely(oldpolicy != -1 && oldpolicy != (int)p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}

	if ((dl_policy(policy) || dl_task(p)) && sched_dl_overflow(p, policy, attr)) {
		task_rq_unlock(rq, p, &rf);
		return -EBUSY;
	}

	p->sched_reset_on_fork = reset_on_fork;
	oldprio = p->prio;

	/* A boost that keeps the task's priority keeps its place too. */
	if (pi && rt_mutex_get_effective_prio(p, newprio) == oldprio)
		queue_flags &= ~DEQUEUE_MOVE;

	c = sched_change_begin(rq, p, queue_flags);
	prev_class = p->sched_class;
	__setscheduler(p, policy, attr, pi);
	if (oldprio < p->prio)
		queue_flags |= ENQUEUE_HEAD;
	sched_change_end(rq, p, c, queue_flags);

	check_class_changed(rq, p, prev_class, oldprio);
	task_rq_unlock(rq, p, &rf);

	if (pi)
		rt_mutex_adjust_pi(p);
	run_balance_callbacks(rq);
	return 0;
}

static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param,
			       bool check)
{
	struct sched_attr attr;

	memset(&attr, 0, sizeof(attr));
	attr.sched_policy = (u32)policy;
	attr.sched_priority = (u32)param->sched_priority;
	attr.sched_nice = PRIO_TO_NICE(p->static_prio);

	if (policy != SETPARAM_POLICY && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		attr.sched_policy = (u32)policy;
	}
	return __sched_setscheduler(p, &attr, check, true);
}

int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

/* ------------------------------------------------ priority inheritance */

/* Hands rq->lock over to or from its caller: not checked. */
void rt_mutex_setprio(struct task_struct *p, int prio)
	__no_thread_safety_analysis
{
	int oldprio, queue_flag = DEQUEUE_SAVE | DEQUEUE_MOVE;
	const struct sched_class *prev_class;
	struct sched_change c;
	struct rq_flags rf;
	struct rq *rq;

	BUG_ON(prio > MAX_PRIO);

	rq = __task_rq_lock(p, &rf);

	/* The idle task never blocks on a lock, so it is never boosted. */
	if (unlikely(p == rq->idle)) {
		WARN_ON_ONCE(p != rq->curr);
		WARN_ON_ONCE(p->pi_blocked_on);
		goto out_unlock;
	}

	oldprio = p->prio;
	if (oldprio == prio)
		queue_flag &= ~DEQUEUE_MOVE;

	prev_class = p->sched_class;
	c = sched_change_begin(rq, p, queue_flag);

	if (dl_prio(prio)) {
		struct task_struct *pi_task = rt_mutex_get_top_task(p);

		if (!dl_prio(p->normal_prio) ||
		    (pi_task && dl_time_before(pi_task->dl.deadline, p->dl.deadline))) {
			p->dl.dl_boosted = 1;
			queue_flag |= ENQUEUE_REPLENISH;
		} else {
			p->dl.dl_boosted = 0;
		}
		p->sched_class = &dl_sched_class;
	} else if (rt_prio(prio)) {
		if (dl_prio(oldprio))
			p->dl.dl_boosted = 0;
		if (oldprio < prio)
			queue_flag |= ENQUEUE_HEAD;
		p->sched_class = &rt_sched_class;
	} else {
		if (dl_prio(oldprio))
			p->dl.dl_boosted = 0;
		if (rt_prio(oldprio))
			p->rt.timeout = 0;
		p->sched_class = &fair_sched_class;
	}

	p->prio = prio;
	sched_change_end(rq, p, c, queue_flag);

	check_class_changed(rq, p, prev_class, oldprio);
out_unlock:
	raw_spin_unlock(&rq->lock);
	run_balance_callbacks(rq);
}

void normalize_rt_tasks(void)
{
	struct task_struct *g, *p;
	struct sched_attr attr;

	memset(&attr, 0, sizeof(attr));
	attr.sched_policy = SCHED_NORMAL;

	read_lock(&tasklist_lock);
	for (g = &init_task; (g = next_task(g)) != &init_task;) {
		p = g;
		do {
			if (p->flags & PF_KTHREAD)
				continue;
			p->se.exec_start = 0;
			p->se.statistics.wait_start = 0;
			p->se.statistics.sleep_start = 0;
			p->se.statistics.block_start = 0;

			if (!dl_task(p) && !rt_task(p)) {
				/* Renice only: a normal task keeps its policy. */
				if (task_nice(p) < 0)
					set_user_nice(p, 0);
				continue;
			}
			__sched_setscheduler(p, &attr, false, false);
		} while ((p = next_thread(p)) != g);
	}
	read_unlock(&tasklist_lock);
}

/* --------------------------------------------------------- system calls */

static struct task_struct *find_process_by_pid(int pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

/* Under rcu_read_lock: the task a reading call names, or null with *err
 * set (-ESRCH, or the security modules' refusal). */
static struct task_struct *find_readable_process(int pid, long *err)
{
	struct task_struct *p = find_process_by_pid(pid);

	if (!p) {
		*err = -ESRCH;
		return nullptr;
	}
	*err = security_task_getscheduler(p);
	return *err ? nullptr : p;
}

/* The task a call names, with a reference the caller drops. */
static struct task_struct *get_process_by_pid(int pid)
{
	struct task_struct *p;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

static long do_sched_setscheduler(int pid, int policy, struct sched_param __user *param)
{
	struct sched_param lparam;
	struct task_struct *p;
	long retval;

	if (!param || pid < 0)
		return -EINVAL;
	if (copy_from_user(&lparam, param, sizeof(struct sched_param)))
		return -EFAULT;

	p = get_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	retval = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return retval;
}

long sys_sched_setscheduler(int pid, int policy, struct sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

long sys_sched_setparam(int pid, struct sched_param __user *param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

/* Reads a record of the size the caller knows: a larger one only with a
 * zero tail (it asks for nothing this kernel lacks); a refused size is
 * answered with the size this kernel knows. */
static int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr)
{
	u32 size;
	int ret;

	if (!access_ok(uattr, SCHED_ATTR_SIZE_VER0))
		return -EFAULT;

	memset(attr, 0, sizeof(*attr));
	ret = get_user(size, &uattr->size);
	if (ret)
		return ret;

	if (size > PAGE_SIZE)
		goto err_size;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0)
		goto err_size;

	if (size > sizeof(*attr)) {
		const u8 __user *addr = (const u8 __user *)uattr + sizeof(*attr);
		const u8 __user *end = (const u8 __user *)uattr + size;

		for (; addr < end; addr++) {
			u8 val;

			ret = get_user(val, addr);
			if (ret)
				return ret;
			if (val)
				goto err_size;
		}
		size = sizeof(*attr);
	}

	if (copy_from_user(attr, uattr, size))
		return -EFAULT;

	attr->sched_nice = clamp(attr->sched_nice, MIN_NICE, MAX_NICE);
	return 0;

err_size:
	(void)put_user((u32)sizeof(*attr), &uattr->size);
	return -E2BIG;
}

long sys_sched_setattr(int pid, struct sched_attr __user *uattr, unsigned int flags)
{
	struct sched_attr attr;
	struct task_struct *p;
	long retval;

	if (!uattr || pid < 0 || flags)
		return -EINVAL;

	retval = sched_copy_attr(uattr, &attr);
	if (retval)
		return retval;
	if ((int)attr.sched_policy < 0)
		return -EINVAL;

	p = get_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	retval = sched_setattr(p, &attr);
	put_task_struct(p);
	return retval;
}

long sys_sched_getscheduler(int pid)
{
	struct task_struct *p;
	long retval;

	if (pid < 0)
		return -EINVAL;

	rcu_read_lock();
	p = find_readable_process(pid, &retval);
	if (p)
		retval = p->policy | (p->sched_reset_on_fork ? SCHED_RESET_ON_FORK : 0);
	rcu_read_unlock();
	return retval;
}

long sys_sched_getparam(int pid, struct sched_param __user *param)
{
	struct sched_param lp = { 0 };
	struct task_struct *p;
	long retval;

	if (!param || pid < 0)
		return -EINVAL;

	rcu_read_lock();
	p = find_readable_process(pid, &retval);
	if (p && task_has_rt_policy(p))
		lp.sched_priority = (int)p->rt_priority;
	rcu_read_unlock();
	if (!p)
		return retval;

	return copy_to_user(param, &lp, sizeof(*param)) ? -EFAULT : 0;
}

static int sched_read_attr(struct sched_attr __user *uattr, struct sched_attr *attr,
			   unsigned int usize)
{
	if (!access_ok(uattr, usize))
		return -EFAULT;
	if (copy_to_user(uattr, attr, attr->size))
		return -EFAULT;
	return 0;
}

long sys_sched_getattr(int pid, struct sched_attr __user *uattr, unsigned int size,
		       unsigned int flags)
{
	struct sched_attr attr;
	struct task_struct *p;
	long retval;

	if (!uattr || pid < 0 || size > PAGE_SIZE || size < SCHED_ATTR_SIZE_VER0 || flags)
		return -EINVAL;

	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);

	rcu_read_lock();
	p = find_readable_process(pid, &retval);
	if (!p) {
		rcu_read_unlock();
		return retval;
	}

	attr.sched_policy = p->policy;
	if (p->sched_reset_on_fork)
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
	if (task_has_dl_policy(p))
		__getparam_dl(p, &attr);
	else if (task_has_rt_policy(p))
		attr.sched_priority = p->rt_priority;
	else
		attr.sched_nice = task_nice(p);
	rcu_read_unlock();

	return sched_read_attr(uattr, &attr, size);
}

long sys_sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_USER_RT_PRIO - 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

long sys_sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

long sys_sched_rr_get_interval(int pid, struct timespec __user *interval)
{
	unsigned int time_slice = 0;
	struct task_struct *p;
	struct rq_flags rf;
	struct timespec t;
	struct rq *rq;
	long retval;

	if (pid < 0)
		return -EINVAL;

	p = get_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	retval = security_task_getscheduler(p);
	if (retval) {
		put_task_struct(p);
		return retval;
	}

	rq = task_rq_lock(p, &rf);
	if (p->sched_class->get_rr_interval)
		time_slice = p->sched_class->get_rr_interval(rq, p);
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);

	jiffies_to_timespec(time_slice, &t);
	return copy_to_user(interval, &t, sizeof(t)) ? -EFAULT : 0;
}

/* ------------------------------------------------------- CPU affinity */

long sched_setaffinity(int pid, const struct cpumask *in_mask)
{
	cpumask_var_t cpus_allowed, new_mask;
	struct task_struct *p;
	long retval;

	p = get_process_by_pid(pid);
	if (!p)
		return -ESRCH;

	if (p->flags & PF_NO_SETAFFINITY) {
		retval = -EINVAL;
		goto out_put_task;
	}
	if (!check_same_owner(p)) {
		bool allowed;

		/* The task's credentials may be replaced meanwhile: its user
		 * namespace is only ours to look at under the read lock. */
		rcu_read_lock();
		allowed = ns_capable(rcu_dereference(p->real_cred)->user_ns, CAP_SYS_NICE);
		rcu_read_unlock();
		if (!allowed) {
			retval = -EPERM;
			goto out_put_task;
		}
	}
	retval = security_task_setscheduler(p);
	if (retval)
		goto out_put_task;

	cpuset_cpus_allowed(p, cpus_allowed);
	cpumask_and(new_mask, in_mask, cpus_allowed);

	/* A deadline task's bandwidth was admitted over its whole root
	 * domain: it may not be kept off any CPU of it. */
	if (task_has_dl_policy(p) && dl_bandwidth_enabled()) {
		rcu_read_lock();
		if (!cpumask_subset(&task_rq(p)->rd->span, new_mask))
			retval = -EBUSY;
		rcu_read_unlock();
		if (retval)
			goto out_put_task;
	}
again:
	retval = __set_cpus_allowed_ptr(p, new_mask, true);
	if (!retval) {
		/* The cpuset may have changed meanwhile: keep within it. */
		cpuset_cpus_allowed(p, cpus_allowed);
		if (!cpumask_subset(new_mask, cpus_allowed)) {
			cpumask_copy(new_mask, cpus_allowed);
			goto again;
		}
	}
out_put_task:
	put_task_struct(p);
	return retval;
}

long sched_getaffinity(int pid, struct cpumask *mask)
{
	struct task_struct *p;
	unsigned long flags;
	long retval;

	rcu_read_lock();
	p = find_readable_process(pid, &retval);
	if (p) {
		raw_spin_lock_irqsave(&p->pi_lock, flags);
		cpumask_and(mask, &p->cpus_allowed, cpu_active_mask);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	}
	rcu_read_unlock();
	return retval;
}

long sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	cpumask_var_t new_mask;

	/* A short mask leaves the CPUs beyond it out; a long one is cut. */
	if (len < cpumask_size())
		cpumask_clear(new_mask);
	else if (len > cpumask_size())
		len = (unsigned int)cpumask_size();
	if (copy_from_user(cpumask_bits(new_mask), user_mask_ptr, len))
		return -EFAULT;
	return sched_setaffinity(pid, new_mask);
}

long sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	cpumask_var_t mask;
	unsigned int retlen;
	long ret;

	if ((unsigned long)len * BITS_PER_BYTE < (unsigned long)nr_cpu_ids)
		return -EINVAL;
	if (len & (sizeof(unsigned long) - 1))
		return -EINVAL;

	ret = sched_getaffinity(pid, mask);
	if (ret)
		return ret;
	retlen = min_t(unsigned int, len, (unsigned int)cpumask_size());
	if (copy_to_user(user_mask_ptr, cpumask_bits(mask), retlen))
		return -EFAULT;
	return retlen;
}

long sys_nice(int increment)
{
	long nice, retval;

	increment = clamp(increment, -NICE_WIDTH, NICE_WIDTH);
	nice = task_nice(current) + increment;
	nice = clamp(nice, (long)MIN_NICE, (long)MAX_NICE);
	if (increment < 0 && !can_nice(current, (int)nice))
		return -EPERM;

	retval = security_task_setnice(current, (int)nice);
	if (retval)
		return retval;

	set_user_nice(current, nice);
	return 0;
}

KOVRA_END_DECLS
