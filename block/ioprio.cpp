/* Reading and setting tasks' I/O priorities: ioprio_get, ioprio_set, and
 * the permission rule every change of a task's priority follows. */
#include <kovra/kernel.h>
#include <kovra/ioprio.h>
#include <kovra/iocontext.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/nodemask.h>
#include <kovra/prio_target.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/syscalls.h>
#include <kovra/task_lock.h>

KOVRA_BEGIN_DECLS

int set_task_ioprio(struct task_struct *task, int ioprio)
{
	const struct cred *cred = current_cred(), *tcred;
	struct io_context *ioc;
	int err;

	rcu_read_lock();
	tcred = rcu_dereference(task->real_cred);
	if (!uid_eq(tcred->uid, cred->euid) && !uid_eq(tcred->uid, cred->uid) &&
	    !capable(CAP_SYS_NICE)) {
		rcu_read_unlock();
		return -EPERM;
	}
	rcu_read_unlock();

	err = security_task_setioprio(task, ioprio);
	if (err)
		return err;

	ioc = get_task_io_context(task, GFP_ATOMIC, NUMA_NO_NODE);
	if (ioc) {
		ioc->ioprio = (unsigned short)ioprio;
		put_io_context(ioc);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(set_task_ioprio);

int get_task_ioprio(struct task_struct *p)
{
	int ret;

	ret = security_task_getioprio(p);
	if (ret)
		return ret;
	ret = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM);
	task_lock(p);
	if (p->io_context)
		ret = p->io_context->ioprio;
	task_unlock(p);
	return ret;
}

/* The selectors differ from getpriority's only in their numbering. */
static_assert(IOPRIO_WHO_PGRP - IOPRIO_WHO_PROCESS == PRIO_PGRP - PRIO_PROCESS);
static_assert(IOPRIO_WHO_USER - IOPRIO_WHO_PROCESS == PRIO_USER - PRIO_PROCESS);

long sys_ioprio_get(int which, int who)
{
	long ret = -ESRCH;

	if (which < IOPRIO_WHO_PROCESS || which > IOPRIO_WHO_USER)
		return -EINVAL;

	rcu_read_lock();
	read_lock(&tasklist_lock);
	for_each_prio_target(which - IOPRIO_WHO_PROCESS + PRIO_PROCESS, who,
			     [&](struct task_struct *p) {
				     int tmpio;

				     if (which == IOPRIO_WHO_PROCESS) {
					     ret = get_task_ioprio(p);
					     return;
				     }
				     /* Threads whose priority cannot be read are
				      * passed over. */
				     tmpio = get_task_ioprio(p);
				     if (tmpio < 0)
					     return;
				     if (ret == -ESRCH)
					     ret = tmpio;
				     else
					     ret = ioprio_best((unsigned short)ret,
							       (unsigned short)tmpio);
			     });
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return ret;
}

/* Whether a priority may be set at all, before any target is looked up. */
static long ioprio_check_value(int ioprio)
{
	int class_ = ioprio >> IOPRIO_CLASS_SHIFT;	/* signed: a negative value is no class */
	int data = (int)IOPRIO_PRIO_DATA(ioprio);

	switch (class_) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (data >= IOPRIO_BE_NR)
			return -EINVAL;
		return 0;
	case IOPRIO_CLASS_BE:
		return data >= IOPRIO_BE_NR ? -EINVAL : 0;
	case IOPRIO_CLASS_IDLE:
		return 0;
	case IOPRIO_CLASS_NONE:
		return data ? -EINVAL : 0;
	default:
		return -EINVAL;
	}
}

long SyS_ioprio_set(int which, int who, int ioprio)
{
	long ret = ioprio_check_value(ioprio);

	if (ret)
		return ret;
	if (which < IOPRIO_WHO_PROCESS || which > IOPRIO_WHO_USER)
		return -EINVAL;

	ret = -ESRCH;
	rcu_read_lock();
	read_lock(&tasklist_lock);
	/* The walk stops changing tasks at the first refusal, whose error
	 * is the result; those already changed stay changed. */
	for_each_prio_target(which - IOPRIO_WHO_PROCESS + PRIO_PROCESS, who,
			     [&](struct task_struct *p) {
				     if (ret && ret != -ESRCH)
					     return;
				     ret = set_task_ioprio(p, ioprio);
			     });
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return ret;
}

KOVRA_END_DECLS
