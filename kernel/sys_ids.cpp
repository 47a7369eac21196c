/* A process's own identity: the user and group id changes with their
 * permission rules, the id and process-id getters, process groups and
 * sessions, and the file-creation mask. */
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/cn_proc.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/fs_struct.h>
#include <kovra/pid.h>
#include <kovra/rcupdate.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_user.h>
#include <kovra/security.h>
#include <kovra/spinlock.h>
#include <kovra/syscalls.h>
#include <kovra/tty.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

/* -1 for an id leaves it unchanged in the calls that take several. */
#define ID_UNCHANGED 0xffffffffu

/* Keeps the credentials' accounting record in step with the real uid and
 * marks a task that is now over its process limit, which a later exec
 * refuses. */
static int set_user(struct cred *new_)
{
	struct user_struct *new_user = alloc_uid(new_->uid);

	if (!new_user)
		return -EAGAIN;
	if ((unsigned long)new_user->processes.read_relaxed() >=
		    rlimit(RLIMIT_NPROC) &&
	    new_user != &root_user)
		current->flags |= PF_NPROC_EXCEEDED;
	else
		current->flags &= ~PF_NPROC_EXCEEDED;
	free_uid(new_->user);
	new_->user = new_user;
	return 0;
}

long sys_setuid(u32 uid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kuid_t kuid;
	int retval;

	kuid = make_kuid(ns, uid);
	if (!uid_valid(kuid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (ns_capable(old->user_ns, CAP_SETUID)) {
		new_->suid = new_->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			retval = set_user(new_);
			if (retval < 0)
				goto error;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, new_->suid)) {
		goto error;
	}
	new_->fsuid = new_->euid = kuid;

	retval = security_task_fix_setuid(new_, old, LSM_SETID_ID);
	if (retval < 0)
		goto error;
	return commit_creds(new_);

error:
	abort_creds(new_);
	return retval;
}

long sys_setgid(u32 gid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kgid_t kgid;

	kgid = make_kgid(ns, gid);
	if (!gid_valid(kgid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	if (ns_capable(old->user_ns, CAP_SETGID)) {
		new_->gid = new_->egid = new_->sgid = new_->fsgid = kgid;
	} else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid)) {
		new_->egid = new_->fsgid = kgid;
	} else {
		abort_creds(new_);
		return -EPERM;
	}
	return commit_creds(new_);
}

long sys_setreuid(u32 ruid, u32 euid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kuid_t kruid, keuid;
	int retval;

	kruid = make_kuid(ns, ruid);
	keuid = make_kuid(ns, euid);
	if (ruid != ID_UNCHANGED && !uid_valid(kruid))
		return -EINVAL;
	if (euid != ID_UNCHANGED && !uid_valid(keuid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (ruid != ID_UNCHANGED) {
		new_->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) &&
		    !ns_capable(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (euid != ID_UNCHANGED) {
		new_->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) &&
		    !uid_eq(old->suid, keuid) && !ns_capable(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (!uid_eq(new_->uid, old->uid)) {
		retval = set_user(new_);
		if (retval < 0)
			goto error;
	}
	if (ruid != ID_UNCHANGED || (euid != ID_UNCHANGED && !uid_eq(keuid, old->uid)))
		new_->suid = new_->euid;
	new_->fsuid = new_->euid;

	retval = security_task_fix_setuid(new_, old, LSM_SETID_RE);
	if (retval < 0)
		goto error;
	return commit_creds(new_);

error:
	abort_creds(new_);
	return retval;
}

long sys_setregid(u32 rgid, u32 egid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kgid_t krgid, kegid;

	krgid = make_kgid(ns, rgid);
	kegid = make_kgid(ns, egid);
	if (rgid != ID_UNCHANGED && !gid_valid(krgid))
		return -EINVAL;
	if (egid != ID_UNCHANGED && !gid_valid(kegid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	if (rgid != ID_UNCHANGED) {
		if (!gid_eq(old->gid, krgid) && !gid_eq(old->egid, krgid) &&
		    !ns_capable(old->user_ns, CAP_SETGID))
			goto error;
		new_->gid = krgid;
	}
	if (egid != ID_UNCHANGED) {
		if (!gid_eq(old->gid, kegid) && !gid_eq(old->egid, kegid) &&
		    !gid_eq(old->sgid, kegid) && !ns_capable(old->user_ns, CAP_SETGID))
			goto error;
		new_->egid = kegid;
	}
	if (rgid != ID_UNCHANGED || (egid != ID_UNCHANGED && !gid_eq(kegid, old->gid)))
		new_->sgid = new_->egid;
	new_->fsgid = new_->egid;
	return commit_creds(new_);

error:
	abort_creds(new_);
	return -EPERM;
}

long sys_setresuid(u32 ruid, u32 euid, u32 suid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kuid_t kruid, keuid, ksuid;
	int retval;

	kruid = make_kuid(ns, ruid);
	keuid = make_kuid(ns, euid);
	ksuid = make_kuid(ns, suid);
	if ((ruid != ID_UNCHANGED && !uid_valid(kruid)) ||
	    (euid != ID_UNCHANGED && !uid_valid(keuid)) ||
	    (suid != ID_UNCHANGED && !uid_valid(ksuid)))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (!ns_capable(old->user_ns, CAP_SETUID)) {
		auto held = [old](kuid_t id) {
			return uid_eq(id, old->uid) || uid_eq(id, old->euid) || uid_eq(id, old->suid);
		};
		if ((ruid != ID_UNCHANGED && !held(kruid)) ||
		    (euid != ID_UNCHANGED && !held(keuid)) ||
		    (suid != ID_UNCHANGED && !held(ksuid)))
			goto error;
	}
	if (ruid != ID_UNCHANGED) {
		new_->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			retval = set_user(new_);
			if (retval < 0)
				goto error;
		}
	}
	if (euid != ID_UNCHANGED)
		new_->euid = keuid;
	if (suid != ID_UNCHANGED)
		new_->suid = ksuid;
	new_->fsuid = new_->euid;

	retval = security_task_fix_setuid(new_, old, LSM_SETID_RES);
	if (retval < 0)
		goto error;
	return commit_creds(new_);

error:
	abort_creds(new_);
	return retval;
}

long sys_setresgid(u32 rgid, u32 egid, u32 sgid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	kgid_t krgid, kegid, ksgid;

	krgid = make_kgid(ns, rgid);
	kegid = make_kgid(ns, egid);
	ksgid = make_kgid(ns, sgid);
	if ((rgid != ID_UNCHANGED && !gid_valid(krgid)) ||
	    (egid != ID_UNCHANGED && !gid_valid(kegid)) ||
	    (sgid != ID_UNCHANGED && !gid_valid(ksgid)))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	if (!ns_capable(old->user_ns, CAP_SETGID)) {
		auto held = [old](kgid_t id) {
			return gid_eq(id, old->gid) || gid_eq(id, old->egid) || gid_eq(id, old->sgid);
		};
		if ((rgid != ID_UNCHANGED && !held(krgid)) ||
		    (egid != ID_UNCHANGED && !held(kegid)) ||
		    (sgid != ID_UNCHANGED && !held(ksgid))) {
			abort_creds(new_);
			return -EPERM;
		}
	}
	if (rgid != ID_UNCHANGED)
		new_->gid = krgid;
	if (egid != ID_UNCHANGED)
		new_->egid = kegid;
	if (sgid != ID_UNCHANGED)
		new_->sgid = ksgid;
	new_->fsgid = new_->egid;
	return commit_creds(new_);
}

/* Failures are silent: the previous id is the answer either way. */
long sys_setfsuid(u32 uid)
{
	const struct cred *old = current_cred();
	struct cred *new_;
	u32 old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	kuid_t kuid = make_kuid(old->user_ns, uid);

	if (!uid_valid(kuid))
		return old_fsuid;
	new_ = prepare_creds();
	if (!new_)
		return old_fsuid;

	if ((uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	     uid_eq(kuid, old->fsuid) || ns_capable(old->user_ns, CAP_SETUID)) &&
	    !uid_eq(kuid, old->fsuid)) {
		new_->fsuid = kuid;
		if (security_task_fix_setuid(new_, old, LSM_SETID_FS) == 0) {
			commit_creds(new_);
			return old_fsuid;
		}
	}
	abort_creds(new_);
	return old_fsuid;
}

long sys_setfsgid(u32 gid)
{
	const struct cred *old = current_cred();
	struct cred *new_;
	u32 old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	kgid_t kgid = make_kgid(old->user_ns, gid);

	if (!gid_valid(kgid))
		return old_fsgid;
	new_ = prepare_creds();
	if (!new_)
		return old_fsgid;

	if ((gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	     gid_eq(kgid, old->fsgid) || ns_capable(old->user_ns, CAP_SETGID)) &&
	    !gid_eq(kgid, old->fsgid)) {
		new_->fsgid = kgid;
		commit_creds(new_);
		return old_fsgid;
	}
	abort_creds(new_);
	return old_fsgid;
}

long sys_getuid(void)
{
	return from_kuid_munged(current_user_ns(), current_uid());
}

long sys_geteuid(void)
{
	return from_kuid_munged(current_user_ns(), current_euid());
}

long sys_getgid(void)
{
	return from_kgid_munged(current_user_ns(), current_gid());
}

long sys_getegid(void)
{
	return from_kgid_munged(current_user_ns(), current_egid());
}

/* Stores three ids in order; the first failing store ends the call. */
static long put_three_ids(const u32 ids[3], u32 __user *a, u32 __user *b, u32 __user *c)
{
	if (copy_to_user(a, &ids[0], 4) || copy_to_user(b, &ids[1], 4) ||
	    copy_to_user(c, &ids[2], 4))
		return -EFAULT;
	return 0;
}

long sys_getresuid(u32 __user *ruidp, u32 __user *euidp, u32 __user *suidp)
{
	const struct cred *cred = current_cred();
	const u32 ids[3] = { from_kuid_munged(cred->user_ns, cred->uid),
			     from_kuid_munged(cred->user_ns, cred->euid),
			     from_kuid_munged(cred->user_ns, cred->suid) };

	return put_three_ids(ids, ruidp, euidp, suidp);
}

long sys_getresgid(u32 __user *rgidp, u32 __user *egidp, u32 __user *sgidp)
{
	const struct cred *cred = current_cred();
	const u32 ids[3] = { from_kgid_munged(cred->user_ns, cred->gid),
			     from_kgid_munged(cred->user_ns, cred->egid),
			     from_kgid_munged(cred->user_ns, cred->sgid) };

	return put_three_ids(ids, rgidp, egidp, sgidp);
}

/* ------------------------------------------------ groups and sessions */

static struct pid *leader_pid_of(struct task_struct *t, enum pid_type type)
{
	return t->group_leader->pids[type].pid;
}

long sys_setpgid(int pid, int pgid)
{
	struct task_struct *p, *group_leader = current->group_leader;
	struct pid *pgrp;
	int err;

	if (!pid)
		pid = task_pid_vnr(group_leader);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;
	rcu_read_lock();
	write_lock_irq(&tasklist_lock);

	err = -ESRCH;
	p = find_task_by_vpid(pid);
	if (!p)
		goto out;
	err = -EINVAL;
	if (!thread_group_leader(p))
		goto out;

	if (same_thread_group(p->real_parent, group_leader)) {
		err = -EPERM;
		if (leader_pid_of(p, PIDTYPE_SID) != leader_pid_of(group_leader, PIDTYPE_SID))
			goto out;
		err = -EACCES;
		if (!(p->flags & PF_FORKNOEXEC))
			goto out;
	} else {
		err = -ESRCH;
		if (p != group_leader)
			goto out;
	}

	err = -EPERM;
	if (p->signal->leader)
		goto out;

	pgrp = leader_pid_of(p, PIDTYPE_PID);
	if (pgid != pid) {
		struct task_struct *g;

		pgrp = find_vpid(pgid);
		g = pid_task(pgrp, PIDTYPE_PGID);
		if (!g || leader_pid_of(g, PIDTYPE_SID) != leader_pid_of(group_leader, PIDTYPE_SID))
			goto out;
	}

	err = security_task_setpgid(p, pgid);
	if (err)
		goto out;
	if (leader_pid_of(p, PIDTYPE_PGID) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	write_unlock_irq(&tasklist_lock);
	rcu_read_unlock();
	return err;
}

/* The group or session id of process pid (0: the caller). */
static long get_pid_of(int pid, enum pid_type type)
{
	struct task_struct *p;
	struct pid *grp;
	int retval;

	rcu_read_lock();
	if (!pid) {
		grp = leader_pid_of(current, type);
	} else {
		retval = -ESRCH;
		p = find_task_by_vpid(pid);
		if (!p)
			goto out;
		grp = leader_pid_of(p, type);
		if (!grp)
			goto out;
		retval = type == PIDTYPE_PGID ? security_task_getpgid(p) : security_task_getsid(p);
		if (retval)
			goto out;
	}
	retval = pid_vnr(grp);
out:
	rcu_read_unlock();
	return retval;
}

long sys_getpgid(int pid)
{
	return get_pid_of(pid, PIDTYPE_PGID);
}

long sys_getpgrp(void)
{
	return sys_getpgid(0);
}

long sys_getsid(int pid)
{
	return get_pid_of(pid, PIDTYPE_SID);
}

long sys_setsid(void)
{
	struct task_struct *group_leader = current->group_leader;
	struct pid *sid = leader_pid_of(group_leader, PIDTYPE_PID);
	int session = pid_vnr(sid);
	long err = -EPERM;

	write_lock_irq(&tasklist_lock);
	if (group_leader->signal->leader)
		goto out;
	/* A group already named by our id: we could not lead it alone. */
	if (pid_task(sid, PIDTYPE_PGID))
		goto out;

	group_leader->signal->leader = 1;
	if (leader_pid_of(group_leader, PIDTYPE_SID) != sid)
		change_pid(group_leader, PIDTYPE_SID, sid);
	if (leader_pid_of(group_leader, PIDTYPE_PGID) != sid)
		change_pid(group_leader, PIDTYPE_PGID, sid);
	proc_clear_tty(group_leader);
	err = session;
out:
	write_unlock_irq(&tasklist_lock);
	if (err > 0) {
		proc_sid_connector(group_leader);
		sched_autogroup_create_attach(group_leader);
	}
	return err;
}

long sys_umask(int mask)
{
	return __atomic_exchange_n(&current->fs->umask, mask & 0777, __ATOMIC_RELAXED);
}

KOVRA_END_DECLS
