/* User-mode helpers: a program started in user space on behalf of kernel
 * code.  The caller's request goes to a worker of the unbound workqueue,
 * which starts a helper thread; the thread drops to clean signal handlers
 * and limited capabilities and executes the program.  The request record
 * passes between waiter and helper side through an atomic exchange of its
 * completion pointer, so exactly one side frees it. */
#include <kovra/umh.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/start.h>
#include <kovra/signal.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/completion.h>
#include <kovra/wait.h>
#include <kovra/rwsem.h>
#include <kovra/freezer.h>
#include <kovra/spinlock.h>
#include <kovra/slab.h>
#include <kovra/sysctl.h>
#include <kovra/binfmts.h>
#include <kovra/namei.h>
#include <kovra/jiffies.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <uapi/kovra/sched.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* How long a disable waits for helpers already being started. */
#define RUNNING_HELPERS_TIMEOUT	(5 * HZ)

static kernel_cap_t usermodehelper_bset = CAP_FULL_SET;
static kernel_cap_t usermodehelper_inheritable = CAP_FULL_SET;
static DEFINE_SPINLOCK(umh_sysctl_lock);
static DECLARE_RWSEM(umhelper_sem);

/* Off until start-up has come far enough for user space to run. */
static enum umh_disable_depth usermodehelper_disabled = UMH_DISABLED;
static DECLARE_WAIT_QUEUE_HEAD(usermodehelper_disabled_waitq);

/* Requests inside call_usermodehelper_exec. */
static atomic_t running_helpers;
static DECLARE_WAIT_QUEUE_HEAD(running_helpers_waitq);

static void call_usermodehelper_freeinfo(struct subprocess_info *info)
{
	if (info->cleanup)
		info->cleanup(info);
	kfree(info);
}

static void umh_complete(struct subprocess_info *sub_info)
{
	struct completion *comp = __atomic_exchange_n(&sub_info->complete, nullptr,
						      __ATOMIC_ACQ_REL);

	/* A null completion: nobody waits, or the waiter was killed and left
	 * the record to this side. */
	if (comp)
		complete(comp);
	else
		call_usermodehelper_freeinfo(sub_info);
}

/* The helper thread: becomes the program, or exits. */
static int call_usermodehelper_exec_async(void *data)
{
	struct subprocess_info *sub_info = (struct subprocess_info *)data;
	struct cred *new_;
	int retval;

	spin_lock_irq(&current->sighand->siglock);
	flush_signal_handlers(current, 1);
	spin_unlock_irq(&current->sighand->siglock);

	set_user_nice(current, 0);

	retval = -ENOMEM;
	new_ = prepare_kernel_cred(current);
	if (!new_)
		goto out;

	spin_lock(&umh_sysctl_lock);
	new_->cap_bset = cap_intersect(usermodehelper_bset, new_->cap_bset);
	new_->cap_inheritable = cap_intersect(usermodehelper_inheritable, new_->cap_inheritable);
	spin_unlock(&umh_sysctl_lock);

	if (sub_info->init) {
		retval = sub_info->init(sub_info, new_);
		if (retval) {
			abort_creds(new_);
			goto out;
		}
	}

	commit_creds(new_);
	/* The vectors are kernel memory; a successful exec switches to the
	 * program's user limits. */
	set_fs(KERNEL_DS);
	retval = do_execve(getname_kernel(sub_info->path),
			   (const char __user *const __user *)sub_info->argv,
			   (const char __user *const __user *)sub_info->envp);
out:
	sub_info->retval = retval;
	/* The waiting worker completes a request that waits for the exit. */
	if (!(sub_info->wait & UMH_WAIT_PROC))
		umh_complete(sub_info);
	if (!retval)
		return 0;
	do_exit(0);
}

/* Runs the helper as the worker's child and waits for its exit status. */
static void call_usermodehelper_exec_sync(struct subprocess_info *sub_info)
{
	int pid;

	/* The child must stay a zombie until it is waited for. */
	kernel_sigaction(SIGCHLD, SIG_DFL);
	pid = kernel_thread(call_usermodehelper_exec_async, sub_info, SIGCHLD);
	if (pid < 0) {
		sub_info->retval = pid;
	} else {
		int ret = -ECHILD;

		kernel_wait4(pid, &ret, 0, nullptr);
		/* An exec failure has set retval already; the thread then
		 * exits with status 0. */
		if (ret)
			sub_info->retval = ret;
	}
	kernel_sigaction(SIGCHLD, SIG_IGN);
	umh_complete(sub_info);
}

static void call_usermodehelper_exec_work(struct work_struct *work)
{
	struct subprocess_info *sub_info = container_of(work, struct subprocess_info, work);

	if (sub_info->wait & UMH_WAIT_PROC) {
		call_usermodehelper_exec_sync(sub_info);
	} else {
		/* A sibling of the worker: its parent, the kernel thread
		 * daemon, ignores SIGCHLD and so never leaves a zombie. */
		int pid = kernel_thread(call_usermodehelper_exec_async, sub_info,
					  CLONE_PARENT | SIGCHLD);

		if (pid < 0) {
			sub_info->retval = pid;
			umh_complete(sub_info);
		}
	}
}

void __usermodehelper_set_disable_depth(enum umh_disable_depth depth)
{
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	wake_up(&usermodehelper_disabled_waitq);
	up_write(&umhelper_sem);
}

void usermodehelper_enable(void)
{
	__usermodehelper_set_disable_depth(UMH_ENABLED);
}

int __usermodehelper_disable(enum umh_disable_depth depth)
{
	long retval;

	if (!depth)
		return -EINVAL;

	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	up_write(&umhelper_sem);

	/* Requests already past the check may still start their helper. */
	retval = wait_event_timeout(running_helpers_waitq,
				    running_helpers.read_acquire() == 0,
				    RUNNING_HELPERS_TIMEOUT);
	if (retval)
		return 0;

	__usermodehelper_set_disable_depth(UMH_ENABLED);
	return -EAGAIN;
}

/* Takes or releases umhelper_sem on some paths only: not checked. */
int usermodehelper_read_trylock(void)
	__no_thread_safety_analysis
{
	DEFINE_WAIT(wait);
	int ret = 0;

	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_INTERRUPTIBLE);
		if (!usermodehelper_disabled)
			break;
		if (usermodehelper_disabled == UMH_DISABLED)
			ret = -EAGAIN;
		up_read(&umhelper_sem);
		if (ret)
			break;
		schedule();
		try_to_freeze();
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return ret;
}
EXPORT_SYMBOL_GPL(usermodehelper_read_trylock);

/* Takes or releases umhelper_sem on some paths only: not checked. */
long usermodehelper_read_lock_wait(long timeout)
	__no_thread_safety_analysis
{
	DEFINE_WAIT(wait);

	if (timeout < 0)
		return -EINVAL;

	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (!usermodehelper_disabled)
			break;
		up_read(&umhelper_sem);
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return timeout;
}
EXPORT_SYMBOL_GPL(usermodehelper_read_lock_wait);

void usermodehelper_read_unlock(void)
	__releases_shared(umhelper_sem)
{
	up_read(&umhelper_sem);
}
EXPORT_SYMBOL_GPL(usermodehelper_read_unlock);

static void helper_lock(void)
{
	running_helpers.inc_acq_rel();
}

static void helper_unlock(void)
{
	if (running_helpers.dec_and_test_acq_rel())
		wake_up(&running_helpers_waitq);
}

struct subprocess_info *call_usermodehelper_setup(const char *path, char **argv, char **envp,
						  gfp_t gfp_mask,
						  int (*init)(struct subprocess_info *info,
							      struct cred *new_),
						  void (*cleanup)(struct subprocess_info *info),
						  void *data)
{
	struct subprocess_info *sub_info =
		(struct subprocess_info *)kzalloc(sizeof(*sub_info), gfp_mask);

	if (!sub_info)
		return nullptr;
	INIT_WORK(&sub_info->work, call_usermodehelper_exec_work);
	sub_info->path = path;
	sub_info->argv = argv;
	sub_info->envp = envp;
	sub_info->cleanup = cleanup;
	sub_info->init = init;
	sub_info->data = data;
	return sub_info;
}
EXPORT_SYMBOL(call_usermodehelper_setup);

int call_usermodehelper_exec(struct subprocess_info *sub_info, int wait)
{
	DECLARE_COMPLETION(done);
	int retval = 0;

	if (!sub_info->path) {
		call_usermodehelper_freeinfo(sub_info);
		return -EINVAL;
	}
	helper_lock();
	if (READ_ONCE(usermodehelper_disabled)) {
		retval = -EBUSY;
		goto out;
	}

	sub_info->complete = wait == UMH_NO_WAIT ? nullptr : &done;
	sub_info->wait = wait;
	queue_work(system_unbound_wq, &sub_info->work);
	/* The helper side frees a record nobody waits for. */
	if (wait == UMH_NO_WAIT)
		goto unlock;

	if (wait & UMH_KILLABLE) {
		retval = wait_for_completion_killable(&done);
		if (!retval)
			goto wait_done;
		/* Taking the completion back leaves the record to the helper
		 * side; if it had completed already, collect the result. */
		if (__atomic_exchange_n(&sub_info->complete, nullptr, __ATOMIC_ACQ_REL))
			goto unlock;
	}
	wait_for_completion(&done);
wait_done:
	retval = sub_info->retval;
out:
	call_usermodehelper_freeinfo(sub_info);
unlock:
	helper_unlock();
	return retval;
}
EXPORT_SYMBOL(call_usermodehelper_exec);

int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	gfp_t gfp_mask = wait == UMH_NO_WAIT ? GFP_ATOMIC : GFP_KERNEL;
	struct subprocess_info *info =
		call_usermodehelper_setup(path, argv, envp, gfp_mask, nullptr, nullptr, nullptr);

	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}
EXPORT_SYMBOL(call_usermodehelper);

/* A limit shows as two numbers, the low 32 bits first; a write can only
 * take capabilities away. */
static int proc_cap_handler(struct ctl_table *table, int write, void __user *buffer,
			    size_t *lenp, loff_t *ppos)
{
	kernel_cap_t *cap = (kernel_cap_t *)table->data;
	unsigned long cap_array[_KERNEL_CAPABILITY_U32S];
	struct ctl_table t = *table;
	kernel_cap_t new_cap;
	int err, i;

	if (write && (!capable(CAP_SETPCAP) || !capable(CAP_SYS_MODULE)))
		return -EPERM;
	spin_lock(&umh_sysctl_lock);
	for (i = 0; i < _KERNEL_CAPABILITY_U32S; i++)
		cap_array[i] = cap->cap[i];
	spin_unlock(&umh_sysctl_lock);
	t.data = cap_array;
	t.maxlen = sizeof(cap_array);
	err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0 || !write)
		return err;
	for (i = 0; i < _KERNEL_CAPABILITY_U32S; i++)
		new_cap.cap[i] = (u32)cap_array[i];
	spin_lock(&umh_sysctl_lock);
	*cap = cap_intersect(*cap, new_cap);
	spin_unlock(&umh_sysctl_lock);
	return 0;
}

struct ctl_table usermodehelper_table[] = {
	{ "bset", &usermodehelper_bset, sizeof(kernel_cap_t), 0600, nullptr, proc_cap_handler,
	  nullptr, nullptr, nullptr },
	{ "inheritable", &usermodehelper_inheritable, sizeof(kernel_cap_t), 0600, nullptr,
	  proc_cap_handler, nullptr, nullptr, nullptr },
	{},
};

KOVRA_END_DECLS
