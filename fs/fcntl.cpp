/* fcntl, and signal-driven I/O: every file carries an owner record, and
 * event sources keep lists of subscriptions (fasync_struct) that
 * kill_fasync walks to send SIGIO, or the signal chosen with F_SETSIG with
 * its full information, to each subscriber's owner. */
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/shmem_fs.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/pid.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/poll.h>
#include <asm/uaccess.h>

/* The flags F_SETFL may change; every other bit of f_flags stays. */
#define SETFL_MASK (O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME)

/* The highest signal number F_SETSIG takes. */
#define SETSIG_MAX	64

KOVRA_BEGIN_DECLS

static struct kmem_cache *fasync_cache __read_mostly;
static DEFINE_SPINLOCK(fasync_lock);

int setfl(int fd, struct file *filp, unsigned long arg)
{
	struct inode *inode = filp->f_inode;
	int error = 0;

	/* O_APPEND cannot be changed on an append-only file. */
	if (((arg ^ filp->f_flags) & O_APPEND) && IS_APPEND(inode))
		return -EPERM;

	/* O_NOATIME can only be set by the owner or superuser */
	if ((arg & O_NOATIME) && !(filp->f_flags & O_NOATIME))
		if (!inode_owner_or_capable(inode))
			return -EPERM;

	/* Direct I/O needs the mapping's support; on a pipe it makes packet
	 * writes. */
	if (arg & O_DIRECT) {
		if (!S_ISFIFO(inode->i_mode) &&
		    (!filp->f_mapping || !filp->f_mapping->a_ops ||
		     !filp->f_mapping->a_ops->direct_IO))
			return -EINVAL;
	}

	if (filp->f_op->check_flags)
		error = filp->f_op->check_flags((int)arg);
	if (!error && filp->f_op->setfl)
		error = filp->f_op->setfl(filp, arg);
	if (error)
		return error;

	/* The fasync operation sets or clears FASYNC itself. */
	if (((arg ^ filp->f_flags) & FASYNC) && filp->f_op->fasync) {
		error = filp->f_op->fasync(fd, filp, (arg & FASYNC) != 0);
		if (error < 0)
			goto out;
		if (error > 0)
			error = 0;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = (unsigned int)((arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK));
	spin_unlock(&filp->f_lock);
out:
	return error;
}
EXPORT_SYMBOL_GPL(setfl);

static void f_modown(struct file *filp, struct pid *pid, enum pid_type type, int force)
{
	write_lock_irq(&filp->f_owner.lock);
	if (force || !filp->f_owner.pid) {
		put_pid(filp->f_owner.pid);
		filp->f_owner.pid = get_pid(pid);
		filp->f_owner.pid_type = type;

		if (pid) {
			const struct cred *cred = current_cred();

			filp->f_owner.uid = cred->uid;
			filp->f_owner.euid = cred->euid;
		}
	}
	write_unlock_irq(&filp->f_owner.lock);
}

void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force)
{
	security_file_set_fowner(filp);
	f_modown(filp, pid, type, force);
}
EXPORT_SYMBOL(__f_setown);

int f_setown(struct file *filp, long arg, int force)
{
	enum pid_type type = PIDTYPE_PID;
	struct pid *pid = nullptr;
	int who = (int)arg;
	int ret = 0;

	if (who < 0) {
		type = PIDTYPE_PGID;
		who = -who;
	}

	rcu_read_lock();
	if (who) {
		pid = find_vpid(who);
		if (!pid)
			ret = -ESRCH;
	}
	if (!ret)
		__f_setown(filp, pid, type, force);
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(f_setown);

void f_delown(struct file *filp)
{
	f_modown(filp, nullptr, PIDTYPE_PID, 1);
}

int f_getown(struct file *filp)
{
	int pid;

	read_lock(&filp->f_owner.lock);
	pid = pid_vnr(filp->f_owner.pid);
	if (filp->f_owner.pid_type == PIDTYPE_PGID)
		pid = -pid;
	read_unlock(&filp->f_owner.lock);
	return pid;
}

static int f_setown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex __user *owner_p = (struct f_owner_ex __user *)arg;
	struct f_owner_ex owner;
	struct pid *pid;
	enum pid_type type;
	int ret;

	if (copy_from_user(&owner, owner_p, sizeof(owner)))
		return -EFAULT;

	switch (owner.type) {
	case F_OWNER_TID:
		type = PIDTYPE_MAX;
		break;
	case F_OWNER_PID:
		type = PIDTYPE_PID;
		break;
	case F_OWNER_PGRP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}

	rcu_read_lock();
	pid = find_vpid(owner.pid);
	if (owner.pid && !pid)
		ret = -ESRCH;
	else {
		__f_setown(filp, pid, type, 1);
		ret = 0;
	}
	rcu_read_unlock();
	return ret;
}

static int f_getown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex __user *owner_p = (struct f_owner_ex __user *)arg;
	struct f_owner_ex owner;
	int ret = 0;

	read_lock(&filp->f_owner.lock);
	owner.pid = pid_vnr(filp->f_owner.pid);
	switch (filp->f_owner.pid_type) {
	case PIDTYPE_MAX:
		owner.type = F_OWNER_TID;
		break;
	case PIDTYPE_PID:
		owner.type = F_OWNER_PID;
		break;
	case PIDTYPE_PGID:
		owner.type = F_OWNER_PGRP;
		break;
	default:
		WARN_ON(1);
		ret = -EINVAL;
		break;
	}
	read_unlock(&filp->f_owner.lock);

	if (!ret && copy_to_user(owner_p, &owner, sizeof(owner)))
		ret = -EFAULT;
	return ret;
}

static int f_getowner_uids(struct file *filp, unsigned long arg)
{
	struct user_namespace *user_ns = current_user_ns();
	u32 __user *dst = (u32 __user *)arg;
	u32 src[2];

	read_lock(&filp->f_owner.lock);
	src[0] = from_kuid_munged(user_ns, filp->f_owner.uid);
	src[1] = from_kuid_munged(user_ns, filp->f_owner.euid);
	read_unlock(&filp->f_owner.lock);

	if (put_user(src[0], &dst[0]) || put_user(src[1], &dst[1]))
		return -EFAULT;
	return 0;
}

static long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	long err = -EINVAL;

	switch (cmd) {
	case F_DUPFD:
		err = f_dupfd((unsigned int)arg, filp, 0);
		break;
	case F_DUPFD_CLOEXEC:
		err = f_dupfd((unsigned int)arg, filp, O_CLOEXEC);
		break;
	case F_GETFD:
		err = get_close_on_exec((unsigned int)fd) ? FD_CLOEXEC : 0;
		break;
	case F_SETFD:
		err = 0;
		set_close_on_exec((unsigned int)fd, arg & FD_CLOEXEC);
		break;
	case F_GETFL:
		err = filp->f_flags;
		break;
	case F_SETFL:
		err = setfl(fd, filp, arg);
		break;
	case F_OFD_GETLK:
	case F_GETLK:
		err = fcntl_getlk(filp, cmd, (struct flock __user *)arg);
		break;
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
	case F_SETLK:
	case F_SETLKW:
		err = fcntl_setlk((unsigned int)fd, filp, cmd, (struct flock __user *)arg);
		break;
	case F_GETOWN:
		/* A group comes back negated: for groups numbered 1 to 4095
		 * that looks like an error to the caller (F_GETOWN_EX does
		 * not have the ambiguity). */
		err = f_getown(filp);
		break;
	case F_SETOWN:
		err = f_setown(filp, (long)arg, 1);
		break;
	case F_GETOWN_EX:
		err = f_getown_ex(filp, arg);
		break;
	case F_SETOWN_EX:
		err = f_setown_ex(filp, arg);
		break;
	case F_GETOWNER_UIDS:
		err = f_getowner_uids(filp, arg);
		break;
	case F_GETSIG:
		err = filp->f_owner.signum;
		break;
	case F_SETSIG:
		/* arg == 0 restores default behaviour. */
		if (arg > SETSIG_MAX)
			break;
		WRITE_ONCE(filp->f_owner.signum, (int)arg);
		err = 0;
		break;
	case F_GETLEASE:
		err = fcntl_getlease(filp);
		break;
	case F_SETLEASE:
		err = fcntl_setlease((unsigned int)fd, filp, (long)arg);
		break;
	case F_NOTIFY:
		err = fcntl_dirnotify(fd, filp, arg);
		break;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		err = pipe_fcntl(filp, cmd, arg);
		break;
	case F_ADD_SEALS:
	case F_GET_SEALS:
		err = shmem_fcntl(filp, cmd, arg);
		break;
	default:
		break;
	}
	return err;
}

/* The commands a path-only file admits. */
static bool check_fcntl_cmd(unsigned int cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}

long SyS_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err = -EBADF;

	if (!f.file)
		goto out;

	if (unlikely(f.file->f_mode & FILE_MODE_PATH)) {
		if (!check_fcntl_cmd(cmd))
			goto out1;
	}

	err = security_file_fcntl(f.file, cmd, arg);
	if (!err)
		err = do_fcntl((int)fd, cmd, arg, f.file);

out1:
	fdput(f);
out:
	return err;
}

/* si_band of each POLL_* reason. */
static const long band_table[] = {
	POLLIN | POLLRDNORM,			/* POLL_IN */
	POLLOUT | POLLWRNORM | POLLWRBAND,	/* POLL_OUT */
	POLLIN | POLLRDNORM | POLLMSG,		/* POLL_MSG */
	POLLERR,				/* POLL_ERR */
	POLLPRI | POLLRDBAND,			/* POLL_PRI */
	POLLHUP | POLLERR			/* POLL_HUP */
};

static inline bool sigio_perm(struct task_struct *p, struct fown_struct *fown, int sig)
{
	const struct cred *cred;
	bool ret;

	rcu_read_lock();
	cred = rcu_dereference(p->real_cred);
	ret = (uid_eq(fown->euid, GLOBAL_ROOT_UID) || uid_eq(fown->euid, cred->suid) ||
	       uid_eq(fown->euid, cred->uid) || uid_eq(fown->uid, cred->suid) ||
	       uid_eq(fown->uid, cred->uid)) &&
	      !security_file_send_sigiotask(p, fown, sig);
	rcu_read_unlock();
	return ret;
}

static void send_sigio_to_task(struct task_struct *p, struct fown_struct *fown, int fd, int reason,
			       int group)
{
	/* F_SETSIG can change ->signum lockless in parallel, make sure we
	 * read it once and use the same value throughout this function. */
	int signum = READ_ONCE(fown->signum);

	if (!sigio_perm(p, fown, signum))
		return;

	switch (signum) {
		siginfo_t si;
	default:
		/* Queue a rt signal with the appropriate fd as its value.  We
		 * use SI_SIGIO as the source, not SI_KERNEL, since kernel
		 * signals always get delivered even if we can't queue.
		 * Failure to queue in this case _should_ be reported; we fall
		 * back to SIGIO in that case. */
		memset(&si, 0, sizeof(si));
		si.si_signo = signum;
		si.si_errno = 0;
		si.si_code = reason;
		/* Only POLL_* reasons reach here; anything else gets every
		 * band bit. */
		if (reason < POLL_IN || reason > POLL_HUP)
			si.si_band = ~0L;
		else
			si.si_band = band_table[reason - POLL_IN];
		si.si_fd = fd;
		if (!do_send_sig_info(signum, &si, p, group))
			break;
		/* fall-through: fall back on the old plain SIGIO signal */
		[[fallthrough]];
	case 0:
		do_send_sig_info(SIGIO, SEND_SIG_PRIV, p, group);
	}
}

/* Every task attached to pid as type (tasklist_lock held for reading). */
#define for_each_pid_task(p, pid, type)                                               \
	for (struct hlist_node *__n = (pid)->tasks[type].first;                          \
	     __n && ((p) = (struct task_struct *)((char *)__n -                          \
						  offsetof(struct task_struct, pids) -   \
						  (type) * sizeof(struct pid_link) -     \
						  offsetof(struct pid_link, node)), 1);  \
	     __n = __n->next)

void send_sigio(struct fown_struct *fown, int fd, int band)
{
	struct task_struct *p;
	enum pid_type type;
	struct pid *pid;
	int group = 1;

	read_lock(&fown->lock);

	type = (enum pid_type)fown->pid_type;
	if (type == PIDTYPE_MAX) {
		/* One thread, not its group. */
		group = 0;
		type = PIDTYPE_PID;
	}

	pid = fown->pid;
	if (!pid)
		goto out_unlock_fown;

	read_lock(&tasklist_lock);
	for_each_pid_task(p, pid, type)
		send_sigio_to_task(p, fown, fd, band, group);
	read_unlock(&tasklist_lock);
out_unlock_fown:
	read_unlock(&fown->lock);
}

static void send_sigurg_to_task(struct task_struct *p, struct fown_struct *fown, int group)
{
	if (sigio_perm(p, fown, SIGURG))
		do_send_sig_info(SIGURG, SEND_SIG_PRIV, p, group);
}

int send_sigurg(struct fown_struct *fown)
{
	struct task_struct *p;
	enum pid_type type;
	struct pid *pid;
	int group = 1;
	int ret = 0;

	read_lock(&fown->lock);

	type = (enum pid_type)fown->pid_type;
	if (type == PIDTYPE_MAX) {
		group = 0;
		type = PIDTYPE_PID;
	}

	pid = fown->pid;
	if (!pid)
		goto out_unlock_fown;

	ret = 1;

	read_lock(&tasklist_lock);
	for_each_pid_task(p, pid, type)
		send_sigurg_to_task(p, fown, group);
	read_unlock(&tasklist_lock);
out_unlock_fown:
	read_unlock(&fown->lock);
	return ret;
}

static void fasync_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(fasync_cache, container_of(head, struct fasync_struct, fa_rcu));
}

int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *fa, **fp;
	int result = 0;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;

		spin_lock_irq(&fa->fa_lock);
		fa->fa_file = nullptr;
		spin_unlock_irq(&fa->fa_lock);

		*fp = fa->fa_next;
		call_rcu(&fa->fa_rcu, fasync_free_rcu);
		filp->f_flags &= ~FASYNC;
		result = 1;
		break;
	}
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return result;
}

struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *new_)
{
	struct fasync_struct *fa, **fp;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;

		spin_lock_irq(&fa->fa_lock);
		fa->fa_fd = fd;
		spin_unlock_irq(&fa->fa_lock);
		goto out;
	}

	spin_lock_init(&new_->fa_lock);
	new_->magic = FASYNC_MAGIC;
	new_->fa_file = filp;
	new_->fa_fd = fd;
	new_->fa_next = *fapp;
	/* Readers walk the list under RCU: publish the record whole. */
	__atomic_store_n(fapp, new_, __ATOMIC_RELEASE);
	filp->f_flags |= FASYNC;

out:
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return fa;
}

struct fasync_struct *fasync_alloc(void)
{
	return (struct fasync_struct *)kmem_cache_alloc(fasync_cache, GFP_KERNEL);
}

void fasync_free(struct fasync_struct *new_)
{
	kmem_cache_free(fasync_cache, new_);
}

static int fasync_add_entry(int fd, struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *new_;

	new_ = fasync_alloc();
	if (!new_)
		return -ENOMEM;

	/* A subscription already there was only updated. */
	if (fasync_insert_entry(fd, filp, fapp, new_)) {
		fasync_free(new_);
		return 0;
	}
	return 1;
}

int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp)
{
	if (!on)
		return fasync_remove_entry(filp, fapp);
	return fasync_add_entry(fd, filp, fapp);
}
EXPORT_SYMBOL(fasync_helper);

static void kill_fasync_rcu(struct fasync_struct *fa, int sig, int band)
{
	while (fa) {
		struct fown_struct *fown;
		unsigned long flags;

		if (fa->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			return;
		}
		spin_lock_irqsave(&fa->fa_lock, flags);
		if (fa->fa_file) {
			fown = &fa->fa_file->f_owner;
			/* Don't send SIGURG to processes which have not set a
			 * queued signum: SIGURG has its own default signalling
			 * mechanism. */
			if (!(sig == SIGURG && fown->signum == 0))
				send_sigio(fown, fa->fa_fd, band);
		}
		spin_unlock_irqrestore(&fa->fa_lock, flags);
		fa = rcu_dereference(fa->fa_next);
	}
}

void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
	/* First a quick test without locking: usually the list is empty. */
	if (*fp) {
		rcu_read_lock();
		kill_fasync_rcu(rcu_dereference(*fp), sig, band);
		rcu_read_unlock();
	}
}
EXPORT_SYMBOL(kill_fasync);

static int __init fcntl_init(void)
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(struct fasync_struct), 0,
					 SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
module_init(fcntl_init);

KOVRA_END_DECLS
