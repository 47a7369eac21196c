/* kcmp: whether two tasks share a kernel object, and an order of such
 * objects for sorting, without telling where the objects are: each
 * address is scrambled with a per-type secret chosen at boot. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/init.h>
#include <kovra/mutex.h>
#include <kovra/ptrace.h>
#include <kovra/random.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/syscalls.h>
#include <kovra/task_lock.h>
#include <uapi/kovra/kcmp.h>

KOVRA_BEGIN_DECLS

/* Per type: an xor key and an odd multiplier, so that the scramble is a
 * bijection and equal objects stay equal. */
static unsigned long cookies[KCMP_TYPES][2];

static long kptr_obfuscate(long v, int type)
{
	return (long)(((unsigned long)v ^ cookies[type][0]) * cookies[type][1]);
}

/* 0 equal, 1 first less, 2 first greater: the order of the scrambled
 * values, consistent for the life of the system. */
static int kcmp_ptr(const void *v1, const void *v2, enum kcmp_type type)
{
	long t1 = kptr_obfuscate((long)v1, type);
	long t2 = kptr_obfuscate((long)v2, type);

	return (t1 < t2) | ((t1 > t2) << 1);
}

/* The file at descriptor idx of task, or null; the pointer is only
 * compared, never followed. */
static struct file *get_file_raw_ptr(struct task_struct *task, unsigned int idx)
{
	struct file *file = nullptr;

	task_lock(task);
	rcu_read_lock();
	if (task->files)
		file = __fcheck_files(task->files, idx);
	rcu_read_unlock();
	task_unlock(task);
	return file;
}

/* Releases the locks its caller ordered at run time: not checked. */
static void kcmp_unlock(struct mutex *m1, struct mutex *m2)
	__no_thread_safety_analysis
{
	if (likely(m2 != m1))
		mutex_unlock(m2);
	mutex_unlock(m1);
}

/* Two comparisons of one pair in opposite order take the locks in the
 * same order: by address; not checked. */
static int kcmp_lock(struct mutex *m1, struct mutex *m2)
	__no_thread_safety_analysis
{
	int err;

	if (m2 > m1) {
		struct mutex *t = m1;

		m1 = m2;
		m2 = t;
	}
	err = mutex_lock_killable(m1);
	if (!err && likely(m1 != m2)) {
		err = mutex_lock_killable(m2);
		if (err)
			mutex_unlock(m1);
	}
	return err;
}

long sys_kcmp(int pid1, int pid2, int type, unsigned long idx1, unsigned long idx2)
{
	struct task_struct *task1, *task2;
	int ret;

	rcu_read_lock();
	task1 = find_task_by_vpid(pid1);
	task2 = find_task_by_vpid(pid2);
	if (!task1 || !task2)
		goto err_no_task;
	get_task_struct(task1);
	get_task_struct(task2);
	rcu_read_unlock();

	/* No credentials change under the comparison. */
	ret = kcmp_lock(&task1->signal->cred_guard_mutex, &task2->signal->cred_guard_mutex);
	if (ret)
		goto err;
	if (!ptrace_may_access(task1, PTRACE_MODE_READ_REALCREDS) ||
	    !ptrace_may_access(task2, PTRACE_MODE_READ_REALCREDS)) {
		ret = -EPERM;
		goto err_unlock;
	}

	switch (type) {
	case KCMP_FILE: {
		struct file *filp1 = get_file_raw_ptr(task1, (unsigned int)idx1);
		struct file *filp2 = get_file_raw_ptr(task2, (unsigned int)idx2);

		if (filp1 && filp2)
			ret = kcmp_ptr(filp1, filp2, KCMP_FILE);
		else
			ret = -EBADF;
		break;
	}
	case KCMP_VM:
		ret = kcmp_ptr(task1->mm, task2->mm, KCMP_VM);
		break;
	case KCMP_FILES:
		ret = kcmp_ptr(task1->files, task2->files, KCMP_FILES);
		break;
	case KCMP_FS:
		ret = kcmp_ptr(task1->fs, task2->fs, KCMP_FS);
		break;
	case KCMP_SIGHAND:
		ret = kcmp_ptr(task1->sighand, task2->sighand, KCMP_SIGHAND);
		break;
	case KCMP_IO:
		ret = kcmp_ptr(task1->io_context, task2->io_context, KCMP_IO);
		break;
	case KCMP_SYSVSEM:
		/* Without System V semaphores no task holds an undo list. */
		ret = kcmp_ptr(nullptr, nullptr, KCMP_SYSVSEM);
		break;
	default:
		ret = -EINVAL;
		break;
	}

err_unlock:
	kcmp_unlock(&task1->signal->cred_guard_mutex, &task2->signal->cred_guard_mutex);
err:
	put_task_struct(task1);
	put_task_struct(task2);
	return ret;

err_no_task:
	rcu_read_unlock();
	return -ESRCH;
}

static int __init kcmp_cookies_init(void)
{
	int i;

	get_random_bytes(cookies, sizeof(cookies));
	for (i = 0; i < KCMP_TYPES; i++)
		cookies[i][1] |= (~(~0UL >> 1) | 1);
	return 0;
}
arch_initcall(kcmp_cookies_init);

KOVRA_END_DECLS
