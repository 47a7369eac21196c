/* BSD process accounting.  A pid namespace with accounting on points at
 * the pin of one open accounting file; every process that ends in the
 * namespace, or below it, appends a 64-byte version-3 record to it.  The
 * pin ties the record to the file's mount: unmounting kills it, which
 * writes a last record and closes the file.  The file itself runs on a
 * private clone of the mount, so the original can still go away. */
#include <kovra/acct.h>
#include <kovra/atomic.h>
#include <kovra/capability.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/openflags.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_pin.h>
#include <kovra/jiffies.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/mount.h>
#include <kovra/mutex.h>
#include <kovra/namei.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/tty.h>
#include <kovra/user_namespace.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

int acct_parm[3] = { 4, 2, 30 };
#define RESUME		(acct_parm[0])
#define SUSPEND		(acct_parm[1])
#define ACCT_TIMEOUT	(acct_parm[2])

struct bsd_acct_struct {
	struct fs_pin pin;
	atomic_long_t count;
	struct rcu_head rcu;
	struct mutex lock;
	int active;
	unsigned long needcheck;
	struct file *file;
	struct pid_namespace *ns;
	struct work_struct work;
	struct completion done;
};

static DEFINE_MUTEX(acct_on_mutex);

static struct bsd_acct_struct *to_acct(struct fs_pin *p)
{
	return p ? container_of(p, struct bsd_acct_struct, pin) : nullptr;
}

static void acct_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct bsd_acct_struct, rcu));
}

static void acct_put(struct bsd_acct_struct *p)
{
	if (p->count.dec_and_test())
		call_rcu(&p->rcu, acct_free_rcu);
}

/* Pauses writing while the file system is nearly full and resumes once
 * there is room again; looks at most once per check interval. */
static int check_free_space(struct bsd_acct_struct *acct)
{
	struct kstatfs sbuf;

	if (time_before(jiffies, acct->needcheck))
		goto out;
	if (vfs_statfs(&acct->file->f_path, &sbuf))
		goto out;
	if (acct->active) {
		u64 suspend = sbuf.f_blocks * (u64)SUSPEND / 100;

		if (sbuf.f_bavail <= suspend) {
			acct->active = 0;
			pr_info("Process accounting paused\n");
		}
	} else {
		u64 resume = sbuf.f_blocks * (u64)RESUME / 100;

		if (sbuf.f_bavail >= resume) {
			acct->active = 1;
			pr_info("Process accounting resumed\n");
		}
	}
	acct->needcheck = jiffies + (unsigned long)ACCT_TIMEOUT * HZ;
out:
	return acct->active;
}

/* Under the accounting record's mutex: one record for the current
 * task's group. */
static void fill_ac(struct acct_v3 *ac)
{
	struct task_struct *tsk = current;
	struct pacct_struct *pacct = &tsk->signal->pacct;
	u64 elapsed, run_time;
	struct tty_struct *tty;

	memset(ac, 0, sizeof(*ac));
	ac->ac_version = ACCT_VERSION;
	static_assert(TASK_COMM_LEN <= ACCT_COMM);
	strlcpy(ac->ac_comm, tsk->comm, sizeof(ac->ac_comm));

	run_time = ktime_get_ns();
	run_time -= tsk->group_leader->start_time;
	elapsed = run_time / 10000000ULL;	/* 1/100 s */
	ac->ac_etime = encode_float(elapsed);
	ac->ac_btime = (u32)(ktime_get_real_seconds() - (time64_t)(elapsed / 100));

	spin_lock_irq(&tsk->sighand->siglock);
	tty = tsk->signal->tty;
	if (tty) {
		dev_t dev = tty_devnum(tty);

		ac->ac_tty = (u16)((MAJOR(dev) << 8) | MINOR(dev));
	}
	/* The group keeps nanoseconds; the record wants 1/100 s. */
	ac->ac_utime = encode_comp_t((unsigned long)(pacct->ac_utime / 10000000ULL));
	ac->ac_stime = encode_comp_t((unsigned long)(pacct->ac_stime / 10000000ULL));
	ac->ac_flag = (char)pacct->ac_flag;
	ac->ac_mem = encode_comp_t(pacct->ac_mem);
	ac->ac_minflt = encode_comp_t(pacct->ac_minflt);
	ac->ac_majflt = encode_comp_t(pacct->ac_majflt);
	ac->ac_exitcode = (u32)pacct->ac_exitcode;
	spin_unlock_irq(&tsk->sighand->siglock);
}

static void do_acct_process(struct bsd_acct_struct *acct)
{
	struct acct_v3 ac;
	unsigned long flim;
	const struct cred *orig_cred;
	const struct cred *fcred;
	struct file *file = acct->file;
	struct pid_namespace *ns = acct->ns;

	/* Records are not subject to the writer's file-size limit. */
	flim = current->signal->rlim[RLIMIT_FSIZE].rlim_cur;
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
	orig_cred = override_creds(file->f_cred);

	if (!check_free_space(acct))
		goto out;

	fill_ac(&ac);
	fcred = file->f_cred;
	ac.ac_uid = from_kuid_munged(fcred->user_ns, orig_cred->uid);
	ac.ac_gid = from_kgid_munged(fcred->user_ns, orig_cred->gid);
	ac.ac_pid = (u32)task_tgid_nr_ns(current, ns);
	rcu_read_lock();
	ac.ac_ppid = (u32)task_tgid_nr_ns(rcu_dereference(current->real_parent), ns);
	rcu_read_unlock();

	/* A frozen file system drops the record rather than wait. */
	if (!S_ISREG(file_inode(file)->i_mode) ||
	    __sb_start_write(file_inode(file)->i_sb, SB_FREEZE_WRITE, false)) {
		loff_t pos = 0;

		(void)__kernel_write(file, (const char *)&ac, sizeof(ac), &pos);
		file_end_write(file);
	}
out:
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = flim;
	revert_creds(orig_cred);
}

/* Takes a counted reference on the namespace's accounting and its mutex;
 * null when accounting is off. */
static struct bsd_acct_struct *acct_get(struct pid_namespace *ns)
	__no_thread_safety_analysis
{
	struct bsd_acct_struct *res;

again:
	rcu_read_lock();
	res = to_acct(__atomic_load_n(&ns->bacct, __ATOMIC_ACQUIRE));
	if (!res) {
		rcu_read_unlock();
		return nullptr;
	}
	if (!res->count.inc_not_zero()) {
		/* Being freed: the pointer is about to change. */
		rcu_read_unlock();
		cpu_relax();
		goto again;
	}
	rcu_read_unlock();
	mutex_lock(&res->lock);
	if (res != to_acct(__atomic_load_n(&ns->bacct, __ATOMIC_ACQUIRE))) {
		mutex_unlock(&res->lock);
		acct_put(res);
		goto again;
	}
	return res;
}

static void close_work(struct work_struct *work)
{
	struct bsd_acct_struct *acct = container_of(work, struct bsd_acct_struct, work);
	struct file *file = acct->file;

	if (file->f_op->flush)
		file->f_op->flush(file, nullptr);
	__fput_sync(file);
	complete(&acct->done);
}

static void acct_pin_kill(struct fs_pin *pin)
	__no_thread_safety_analysis
{
	struct bsd_acct_struct *acct = to_acct(pin);
	struct fs_pin *expected = pin;

	mutex_lock(&acct->lock);
	do_acct_process(acct);
	INIT_WORK(&acct->work, close_work);
	init_completion(&acct->done);
	schedule_work(&acct->work);
	wait_for_completion(&acct->done);
	__atomic_compare_exchange_n(&acct->ns->bacct, &expected, nullptr, false,
				    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	mutex_unlock(&acct->lock);
	pin_remove(pin);
	acct_put(acct);
}

static int acct_on(struct filename *pathname)
	__no_thread_safety_analysis
{
	struct file *file;
	struct vfsmount *mnt, *internal;
	struct pid_namespace *ns = task_active_pid_ns(current);
	struct bsd_acct_struct *acct;
	struct fs_pin *old;
	int err;

	acct = (struct bsd_acct_struct *)kzalloc(sizeof(*acct), GFP_KERNEL);
	if (!acct)
		return -ENOMEM;

	file = file_open_name(pathname, O_WRONLY | O_APPEND | O_LARGEFILE, 0);
	if (IS_ERR(file)) {
		kfree(acct);
		/* A directory cannot even be opened for writing; like any
		 * other file that is not regular it is refused with EACCES. */
		return PTR_ERR(file) == -EISDIR ? -EACCES : (int)PTR_ERR(file);
	}
	if (!S_ISREG(file_inode(file)->i_mode)) {
		kfree(acct);
		filp_close(file, nullptr);
		return -EACCES;
	}
	if (!(file->f_mode & FILE_MODE_CAN_WRITE)) {
		kfree(acct);
		filp_close(file, nullptr);
		return -EIO;
	}
	internal = mnt_clone_internal(&file->f_path);
	if (IS_ERR(internal)) {
		kfree(acct);
		filp_close(file, nullptr);
		return (int)PTR_ERR(internal);
	}
	err = __mnt_want_write(internal);
	if (err) {
		mntput(internal);
		kfree(acct);
		filp_close(file, nullptr);
		return err;
	}
	/* The open's write access and reference on the original mount are
	 * dropped below; the file now holds the clone's. */
	mnt = file->f_path.mnt;
	file->f_path.mnt = internal;

	acct->count.set(1);
	init_fs_pin(&acct->pin, acct_pin_kill);
	acct->file = file;
	acct->needcheck = jiffies;
	acct->ns = ns;
	mutex_init(&acct->lock);
	INIT_WORK(&acct->work, close_work);
	init_completion(&acct->done);
	mutex_lock(&acct->lock);	/* nobody can see it yet */
	pin_insert(&acct->pin, mnt);

	rcu_read_lock();
	old = __atomic_exchange_n(&ns->bacct, &acct->pin, __ATOMIC_SEQ_CST);
	mutex_unlock(&acct->lock);
	pin_kill(old);		/* leaves the RCU read section */
	__mnt_drop_write(mnt);
	mntput(mnt);
	return 0;
}

/* pin_kill leaves the RCU read section entered here. */
long sys_acct(const char __user *name)
	__no_thread_safety_analysis
{
	int error = 0;

	if (!capable(CAP_SYS_PACCT))
		return -EPERM;

	if (name) {
		struct filename *tmp = getname(name);

		if (IS_ERR(tmp))
			return PTR_ERR(tmp);
		mutex_lock(&acct_on_mutex);
		error = acct_on(tmp);
		mutex_unlock(&acct_on_mutex);
		putname(tmp);
	} else {
		rcu_read_lock();
		pin_kill(__atomic_load_n(&task_active_pid_ns(current)->bacct, __ATOMIC_ACQUIRE));
	}
	return error;
}

void acct_exit_ns(struct pid_namespace *ns)
	__no_thread_safety_analysis
{
	rcu_read_lock();
	pin_kill(__atomic_load_n(&ns->bacct, __ATOMIC_ACQUIRE));
}

void acct_collect(long exitcode, int group_dead)
{
	struct task_struct *tsk = current;
	struct pacct_struct *pacct = &tsk->signal->pacct;
	unsigned long vsize = 0;

	if (group_dead && tsk->mm) {
		struct vm_area_struct *vma;

		down_read(&tsk->mm->mmap_sem);
		for (vma = tsk->mm->mmap; vma; vma = vma->vm_next)
			vsize += vma->vm_end - vma->vm_start;
		up_read(&tsk->mm->mmap_sem);
	}

	spin_lock_irq(&tsk->sighand->siglock);
	if (group_dead)
		pacct->ac_mem = vsize / 1024;
	if (thread_group_leader(tsk)) {
		pacct->ac_exitcode = exitcode;
		if (tsk->flags & PF_FORKNOEXEC)
			pacct->ac_flag |= AFORK;
	}
	if (tsk->flags & PF_SUPERPRIV)
		pacct->ac_flag |= ASU;
	if (tsk->flags & PF_DUMPCORE)
		pacct->ac_flag |= ACORE;
	if (tsk->flags & PF_SIGNALED)
		pacct->ac_flag |= AXSIG;
	pacct->ac_utime += tsk->utime;
	pacct->ac_stime += tsk->stime;
	pacct->ac_minflt += tsk->min_flt;
	pacct->ac_majflt += tsk->maj_flt;
	spin_unlock_irq(&tsk->sighand->siglock);
}

static void slow_acct_process(struct pid_namespace *ns)
	__no_thread_safety_analysis
{
	for (; ns; ns = ns->parent) {
		struct bsd_acct_struct *acct = acct_get(ns);

		if (acct) {
			do_acct_process(acct);
			mutex_unlock(&acct->lock);
			acct_put(acct);
		}
	}
}

void acct_process(void)
{
	struct pid_namespace *ns;

	/* Most namespaces have accounting off: find the first that has it
	 * without taking anything. */
	for (ns = task_active_pid_ns(current); ns; ns = ns->parent) {
		if (__atomic_load_n(&ns->bacct, __ATOMIC_RELAXED))
			break;
	}
	if (unlikely(ns))
		slow_acct_process(ns);
}

KOVRA_END_DECLS
