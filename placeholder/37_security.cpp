/* Security framework, capabilities, keys and audit: the parts that are not
 * built yet.
 *
 * The file-system hooks: not built yet.  No security module is loaded, so
 * every inode, entry and super block is allowed and carries no blob, and
 * mount options hold nothing for a module.
 *
 * The name-operation hooks: not built yet.  No module refuses a link, a
 * creation, a removal or a rename, and the device control group allows
 * every device node.
 *
 * Audit: not built yet.  No task has an active audit context, so no name
 * or inode is recorded and no record is reused; refused links are not
 * logged, and no free-standing record is written.  No task has a login or session id (both read as unset) and
 * setting a login id is refused.
 *
 * Memory-mapping checks: not built yet.  Low addresses stay refused to
 * every task, as to one without the right to map them; mapped files raise
 * no objection, nor do changed access rights; the commitment charge asks
 * the capability module; no mapping is audited.
 *
 * Scheduling hooks: not built yet.  No module objects to a policy,
 * priority or nice change, or to reading them; the scheduler's own
 * permission rules still apply.
 *
 * System V IPC hooks and audit: not built yet.  No module keeps a record
 * for an IPC object or message or refuses an access to one, and no object
 * is audited.
 *
 * The capability module's prctl options (keep
 * capabilities, bounding set, secure bits, ambient set) are answered with
 * its other rules below. */
#include <kovra/fsnotify.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/audit.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void key_init(void) {}

int security_init(void) { return 0; }

void integrity_load_keys(void) {}

void set_securelevel(int level) {}

/* The level is never raised yet. */
int get_securelevel(void) { return 0; }

/* Setting the time needs CAP_SYS_TIME. */
/* No security module objects beyond the capability checks already made. */
int security_syslog(int type) { return 0; }

int security_settime64(const struct timespec *ts, const struct timezone *tz)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

void security_d_instantiate(struct dentry *dentry, struct inode *inode) {}

void security_task_to_inode(struct task_struct *p, struct inode *inode) {}

int security_file_alloc(struct file *file) { return 0; }

void security_file_free(struct file *file) {}

/* No security module: only the permission listeners of change
 * notification have a say. */
int security_file_open(struct file *file, const struct cred *cred)
{
	return fsnotify_perm(file, PERM_OPEN);
}

int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg) { return 0; }

int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg) { return 0; }
int security_file_lock(struct file *file, unsigned int cmd) { return 0; }

void security_file_set_fowner(struct file *file) {}

int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig)
{
	return 0;
}

int security_path_truncate(const struct path *path) { return 0; }

int security_file_permission(struct file *file, int mask)
{
	return fsnotify_perm(file, mask);
}

int security_inode_getattr(const struct path *path) { return 0; }

int security_sb_statfs(struct dentry *dentry) { return 0; }
int security_quotactl(int cmds, int type, int id, struct super_block *sb) { return 0; }
int security_quota_on(struct dentry *dentry) { return 0; }

int security_path_chmod(const struct path *path, umode_t mode) { return 0; }

int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid) { return 0; }

int security_path_chroot(const struct path *path) { return 0; }

int security_inode_setattr(struct dentry *dentry, struct iattr *attr) { return 0; }

int security_inode_killpriv(struct dentry *dentry) { return 0; }

int security_inode_alloc(struct inode *inode) { return 0; }

void security_inode_free(struct inode *inode) {}

int security_sb_alloc(struct super_block *sb) { return 0; }

void security_sb_free(struct super_block *sb) {}

int security_sb_show_options(struct seq_file *m, struct super_block *sb) { return 0; }

int security_sb_copy_data(char *orig, char *copy) { return 0; }

int security_sb_kern_mount(struct super_block *sb, int flags, void *data) { return 0; }

int security_sb_mount(const char *dev_name, const struct path *path, const char *type,
		      unsigned long flags, void *data)
{
	return 0;
}

int security_sb_remount(struct super_block *sb, void *data) { return 0; }

int security_sb_umount(struct vfsmount *mnt, int flags) { return 0; }

int security_sb_pivotroot(const struct path *old_path, const struct path *new_path) { return 0; }

int security_inode_permission(struct inode *inode, int mask)
{
	return 0;
}

int security_inode_need_killpriv(struct dentry *dentry)
{
	return 0;
}

/* No device control group restricts any task yet. */
int __devcgroup_inode_permission(struct inode *inode, int mask)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned long mmap_min_addr = 65536;

int security_mmap_addr(unsigned long addr)
{
	return addr < mmap_min_addr ? -EPERM : 0;
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	return 0;
}

int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	return 0;
}

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, has_capability_noaudit(current, CAP_SYS_ADMIN));
}

void __audit_mmap_fd(int fd, int flags) {}

void __audit_fd_pair(int fd1, int fd2) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu) { return 0; }

int security_inode_readlink(struct dentry *dentry) { return 0; }

int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode) { return 0; }

int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	return 0;
}

int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode) { return 0; }

int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name)
{
	return 0;
}

int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
	return 0;
}

int security_inode_unlink(struct inode *dir, struct dentry *dentry) { return 0; }

int security_inode_rmdir(struct inode *dir, struct dentry *dentry) { return 0; }

int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry,
			  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}

int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode,
			unsigned int dev)
{
	return 0;
}

int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode) { return 0; }

int security_path_rmdir(const struct path *dir, struct dentry *dentry) { return 0; }

int security_path_unlink(const struct path *dir, struct dentry *dentry) { return 0; }

int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name)
{
	return 0;
}

int security_path_link(struct dentry *old_dentry, const struct path *new_dir,
		       struct dentry *new_dentry)
{
	return 0;
}

int security_path_rename(const struct path *old_dir, struct dentry *old_dentry,
			 const struct path *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}

int devcgroup_inode_mknod(int mode, dev_t dev) { return 0; }

bool audit_dummy_context(void) { return true; }

struct filename *__audit_reusename(const char __user *uptr) { return nullptr; }

void __audit_getname(struct filename *name) {}

void __audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags) {}

void __audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type) {}

void __audit_file(const struct file *file) {}

void audit_mq_open(int oflag, umode_t mode, struct mq_attr *attr) {}

void audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio,
		       const struct timespec *abs_timeout)
{
}

void audit_mq_notify(int mqdes, const struct sigevent *notification) {}

void audit_mq_getsetattr(int mqdes, struct mq_attr *mqstat) {}

void audit_log_link_denied(const char *operation, const struct path *link) {}

/* No task has a login or session id yet, and none can be given one. */
kuid_t audit_get_loginuid(struct task_struct *tsk)
{
	return INVALID_UID;
}

unsigned int audit_get_sessionid(struct task_struct *tsk)
{
	return 0xffffffffu;
}

int audit_set_loginuid(kuid_t loginuid)
{
	return -EPERM;
}

KOVRA_END_DECLS

#include <kovra/audit.h>

KOVRA_BEGIN_DECLS

/* The system-call side of auditing: not built yet.  No task is audited
 * and the classes are not kept. */
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2,
			   unsigned long a3) {}

void __audit_syscall_exit(int success, long return_code) {}

/* Auditing is off, so no filter decision or core dump is recorded. */
u32 audit_enabled;

void __audit_seccomp(unsigned long syscall, long signr, int code) {}

void audit_core_dumps(long signr) {}

int audit_register_class(int class_, unsigned *list)
{
	return 0;
}

int security_task_setscheduler(struct task_struct *p)
{
	return 0;
}

int security_task_movememory(struct task_struct *p)
{
	return 0;
}

int security_task_getscheduler(struct task_struct *p)
{
	return 0;
}

int security_task_setnice(struct task_struct *p, int nice)
{
	return 0;
}

int security_task_setioprio(struct task_struct *p, int ioprio)
{
	return 0;
}

int security_task_getioprio(struct task_struct *p)
{
	return 0;
}

KOVRA_END_DECLS

#include <kovra/cred.h>
#include <kovra/key.h>
#include <kovra/user_namespace.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Credential hooks: no module keeps data with credentials, none refuses. */
int security_prepare_creds(struct cred *new_, const struct cred *old, gfp_t gfp) { return 0; }
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp) { return 0; }
void security_cred_free(struct cred *cred) {}
int security_kernel_act_as(struct cred *new_, u32 secid) { return 0; }
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	return -EOPNOTSUPP;
}
int security_kernel_create_files_as(struct cred *new_, struct inode *inode) { return 0; }

/* Inode labels: no module keeps any, so none is set or fetched, and a
 * stored context has nobody to hear of it. */
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value,
			       size_t size, int flags)
{
	return -EOPNOTSUPP;
}
int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen)
{
	return -EOPNOTSUPP;
}
int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen) { return 0; }
int security_inode_getsecurity(struct inode *inode, const char *name, void **buffer, bool alloc)
{
	return -EOPNOTSUPP;
}

/* Attribute changes: with no module deciding, the capability rule alone
 * guards the security namespace (the file capability name needs the
 * right to set them, every other security name the administrator). */
static int cap_xattr_rule(const char *name)
{
	if (!strcmp(name, "security.capability"))
		return capable(CAP_SETFCAP) ? 0 : -EPERM;
	if (!strncmp(name, "security.", 9))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	return 0;
}
int security_inode_setxattr(struct dentry *dentry, const char *name, const void *value,
			    size_t size, int flags)
{
	return cap_xattr_rule(name);
}
void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value,
				  size_t size, int flags)
{
}
int security_inode_getxattr(struct dentry *dentry, const char *name) { return 0; }
int security_inode_listxattr(struct dentry *dentry) { return 0; }
int security_inode_removexattr(struct dentry *dentry, const char *name)
{
	return cap_xattr_rule(name);
}
void security_release_secctx(char *secdata, u32 seclen) {}
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim)
{
	return 0;
}

/* The capability rules without a module on top: the effective set counts
 * in the credentials' own namespace; the owner of a child namespace holds
 * every capability in it. */
int security_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap)
{
	struct user_namespace *ns = targ_ns;

	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

int security_capable_noaudit(const struct cred *cred, struct user_namespace *ns, int cap)
{
	return security_capable(cred, ns, cap);
}

/* Keys: not built yet.  No key exists, so credentials hold none. */
struct key *key_get(struct key *key) { return key; }
void key_put(struct key *key) {}
void key_fsuid_changed(struct task_struct *tsk) {}
void key_fsgid_changed(struct task_struct *tsk) {}
int install_thread_keyring_to_cred(struct cred *new_) { return 0; }

KOVRA_END_DECLS

#include <kovra/security.h>
#include <kovra/audit.h>

/* Security modules and audit of signals and tracing: not built yet.  No
 * module refuses a signal or a tracer, no audit daemon runs and no rule
 * audits signals or attaches. */
KOVRA_BEGIN_DECLS

int security_ptrace_access_check(struct task_struct *task, unsigned int mode)
{
	return 0;
}

int security_ptrace_traceme(struct task_struct *parent)
{
	return 0;
}

void __audit_ptrace(struct task_struct *t) {}

/* No audit daemon listens: no record is started. */
struct audit_buffer *audit_log_start(struct audit_context *ctx, gfp_t gfp_mask, int type)
{
	return nullptr;
}

void audit_log_format(struct audit_buffer *ab, const char *fmt, ...) {}

void audit_log_end(struct audit_buffer *ab) {}

int security_task_kill(struct task_struct *p, struct siginfo *info, int sig, u32 secid)
{
	return 0;
}

int audit_pid;
int audit_signals;

int __audit_signal_info(int sig, struct task_struct *t)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No module labels new inodes. */
int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 initxattrs initxattrs, void *fs_data)
{
	return -EOPNOTSUPP;
}

KOVRA_END_DECLS

#include <kovra/binfmts.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <uapi/kovra/personality.h>

/* The capability module's rules, the only policy until the framework
 * exists: capget and capset, the sets of an executed program and their
 * adjustment at user id changes.  No file system stores capabilities on
 * files yet, so a program never has file capabilities. */
KOVRA_BEGIN_DECLS

#define issecure(cred, bit)		(((cred)->securebits >> (bit)) & 1)

/* Capabilities 0-4, 9, 27 and 32: those an fsuid of root implies. */
#define CAP_FS_SET (kernel_cap_t{ { 0x0800021fu, 0x00000001u } })

static bool cap_ambient_invariant_ok(const struct cred *cred)
{
	return cap_issubset(cred->cap_ambient,
			    cap_intersect(cred->cap_permitted, cred->cap_inheritable));
}

int security_capget(struct task_struct *target, kernel_cap_t *effective,
		    kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	const struct cred *cred;

	rcu_read_lock();
	cred = (const struct cred *)rcu_dereference_raw(target->real_cred);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	rcu_read_unlock();
	return 0;
}

int security_capset(struct cred *new_, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	if (security_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP) != 0 &&
	    !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;

	new_->cap_effective = *effective;
	new_->cap_inheritable = *inheritable;
	new_->cap_permitted = *permitted;
	new_->cap_ambient = cap_intersect(new_->cap_ambient, cap_intersect(*permitted, *inheritable));
	if (WARN_ON(!cap_ambient_invariant_ok(new_)))
		return -EINVAL;
	return 0;
}

int security_task_fix_setuid(struct cred *new_, const struct cred *old, int flags)
{
	kuid_t root = make_kuid(old->user_ns, 0);

	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
		if (issecure(current_cred(), SECURE_NO_SETUID_FIXUP))
			break;
		if ((uid_eq(old->uid, root) || uid_eq(old->euid, root) || uid_eq(old->suid, root)) &&
		    !uid_eq(new_->uid, root) && !uid_eq(new_->euid, root) &&
		    !uid_eq(new_->suid, root)) {
			if (!issecure(current_cred(), SECURE_KEEP_CAPS)) {
				new_->cap_permitted = CAP_EMPTY_SET;
				new_->cap_effective = CAP_EMPTY_SET;
			}
			new_->cap_ambient = CAP_EMPTY_SET;
		}
		if (uid_eq(old->euid, root) && !uid_eq(new_->euid, root))
			new_->cap_effective = CAP_EMPTY_SET;
		if (!uid_eq(old->euid, root) && uid_eq(new_->euid, root))
			new_->cap_effective = new_->cap_permitted;
		break;
	case LSM_SETID_FS:
		if (issecure(current_cred(), SECURE_NO_SETUID_FIXUP))
			break;
		if (uid_eq(old->fsuid, root) && !uid_eq(new_->fsuid, root))
			new_->cap_effective = cap_drop(new_->cap_effective, CAP_FS_SET);
		if (!uid_eq(old->fsuid, root) && uid_eq(new_->fsuid, root))
			new_->cap_effective = cap_combine(new_->cap_effective,
							  cap_intersect(CAP_FS_SET, new_->cap_permitted));
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

/* The sets of the program being executed, from the ids it runs with. */
int security_bprm_set_creds(struct kovra_binprm *bprm)
{
	const struct cred *old = current_cred();
	struct cred *new_ = bprm->cred;
	bool effective = false, is_setid;
	kuid_t root_uid;

	if (WARN_ON(!cap_ambient_invariant_ok(old)))
		return -EPERM;

	/* No file carries capabilities of its own. */
	new_->cap_permitted = CAP_EMPTY_SET;
	bprm->cap_effective = false;

	root_uid = make_kuid(new_->user_ns, 0);
	if (!issecure(old, SECURE_NOROOT) &&
	    (uid_eq(new_->euid, root_uid) || uid_eq(new_->uid, root_uid))) {
		new_->cap_permitted = cap_combine(old->cap_bset, old->cap_inheritable);
		if (uid_eq(new_->euid, root_uid))
			effective = true;
	}

	if (!cap_issubset(new_->cap_permitted, old->cap_permitted))
		bprm->per_clear |= PER_CLEAR_ON_SETID;

	is_setid = !uid_eq(new_->euid, old->uid) || !gid_eq(new_->egid, old->gid);
	if ((is_setid || !cap_issubset(new_->cap_permitted, old->cap_permitted)) &&
	    (bprm->unsafe & ~LSM_UNSAFE_PTRACE_CAP)) {
		if (!capable(CAP_SETUID) || (bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS)) {
			new_->euid = new_->uid;
			new_->egid = new_->gid;
		}
		new_->cap_permitted = cap_intersect(new_->cap_permitted, old->cap_permitted);
	}

	new_->suid = new_->fsuid = new_->euid;
	new_->sgid = new_->fsgid = new_->egid;

	if (is_setid)
		new_->cap_ambient = CAP_EMPTY_SET;

	new_->cap_permitted = cap_combine(new_->cap_permitted, new_->cap_ambient);
	new_->cap_effective = effective ? new_->cap_permitted : new_->cap_ambient;
	if (WARN_ON(!cap_ambient_invariant_ok(new_)))
		return -EPERM;

	bprm->cap_effective = effective;
	new_->securebits &= ~(1u << SECURE_KEEP_CAPS);
	if (WARN_ON(!cap_ambient_invariant_ok(new_)))
		return -EPERM;
	return 0;
}

int security_bprm_secureexec(struct kovra_binprm *bprm)
{
	const struct cred *cred = current_cred();
	kuid_t root_uid = make_kuid(cred->user_ns, 0);

	if (!uid_eq(cred->uid, root_uid)) {
		if (bprm->cap_effective)
			return 1;
		if (!cap_issubset(cred->cap_permitted, cred->cap_ambient))
			return 1;
	}
	return !uid_eq(cred->euid, cred->uid) || !gid_eq(cred->egid, cred->gid);
}

#define SECURE_KEEP_CAPS_LOCKED		5
#define SECURE_NO_CAP_AMBIENT_RAISE	6
#define SECURE_ALL_BITS			0x55u
#define SECURE_ALL_LOCKS		(SECURE_ALL_BITS << 1)

/* The capability options of prctl; other options are not this module's. */
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
			unsigned long arg5)
{
	const struct cred *old = current_cred();
	struct cred *new_;

	switch (option) {
	case 7:		/* get keep-capabilities */
		return (int)((old->securebits >> SECURE_KEEP_CAPS) & 1);
	case 23:	/* read the bounding set */
		if (!cap_valid((long)arg2))
			return -EINVAL;
		return cap_raised(old->cap_bset, (int)arg2) ? 1 : 0;
	case 27:	/* get the secure bits */
		return (int)old->securebits;
	case 8:
	case 24:
	case 28:
	case 47:
		break;
	default:
		return -ENOSYS;
	}

	/* Argument and permission checks come before the copy. */
	switch (option) {
	case 8:
		if (arg2 > 1)
			return -EINVAL;
		if (issecure(old, SECURE_KEEP_CAPS_LOCKED))
			return -EPERM;
		break;
	case 24:
		if (!ns_capable(old->user_ns, CAP_SETPCAP))
			return -EPERM;
		if (!cap_valid((long)arg2))
			return -EINVAL;
		break;
	case 28:
		if ((((old->securebits & SECURE_ALL_LOCKS) >> 1) & (old->securebits ^ arg2)) ||
		    ((old->securebits & SECURE_ALL_LOCKS & ~arg2)) || (arg2 & ~0xfful) ||
		    security_capable(old, old->user_ns, CAP_SETPCAP) != 0)
			return -EPERM;
		break;
	case 47:
		if (arg2 == 4) {
			if (arg3 | arg4 | arg5)
				return -EINVAL;
			break;
		}
		if (!cap_valid((long)arg3) || arg4 || arg5)
			return -EINVAL;
		if (arg2 == 1)
			return cap_raised(old->cap_ambient, (int)arg3) ? 1 : 0;
		if (arg2 != 2 && arg2 != 3)
			return -EINVAL;
		if (arg2 == 2 && (!cap_raised(old->cap_permitted, (int)arg3) ||
				  !cap_raised(old->cap_inheritable, (int)arg3) ||
				  issecure(old, SECURE_NO_CAP_AMBIENT_RAISE)))
			return -EPERM;
		break;
	}

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	switch (option) {
	case 8:
		if (arg2)
			new_->securebits |= 1u << SECURE_KEEP_CAPS;
		else
			new_->securebits &= ~(1u << SECURE_KEEP_CAPS);
		break;
	case 24:
		cap_lower(&new_->cap_bset, (int)arg2);
		break;
	case 28:
		new_->securebits = (unsigned)arg2;
		break;
	case 47:
		if (arg2 == 4)
			new_->cap_ambient = CAP_EMPTY_SET;
		else if (arg2 == 2)
			cap_raise(&new_->cap_ambient, (int)arg3);
		else
			cap_lower(&new_->cap_ambient, (int)arg3);
		break;
	}
	return commit_creds(new_);
}

int security_bprm_check(struct kovra_binprm *bprm) { return 0; }
void security_bprm_committing_creds(struct kovra_binprm *bprm) {}
void security_bprm_committed_creds(struct kovra_binprm *bprm) {}

int security_task_setpgid(struct task_struct *p, int pgid) { return 0; }
int security_task_getpgid(struct task_struct *p) { return 0; }
int security_task_getsid(struct task_struct *p) { return 0; }

int security_kernel_read_file(struct file *file, int id) { return 0; }
int security_kernel_module_request(char *kmod_name) { return 0; }
int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, int id)
{
	return 0;
}

void __audit_log_capset(const struct cred *new_, const struct cred *old) {}
void __audit_bprm(struct kovra_binprm *bprm) {}

KOVRA_END_DECLS

#include <kovra/key.h>
#include <kovra/sysctl.h>
KOVRA_BEGIN_DECLS

/* Key quotas and the collector's delay: kept for when keys are charged. */
static unsigned key_quota_maxkeys = 200;
static unsigned key_quota_maxbytes = 20000;
static unsigned key_quota_root_maxkeys = 1000000;
static unsigned key_quota_root_maxbytes = 25000000;
static unsigned key_gc_delay = 5 * 60;
static int key_quota_min = 1, key_gc_min, key_quota_max = 2147483647;

struct ctl_table key_sysctls[] = {
	{ "maxkeys", &key_quota_maxkeys, sizeof(unsigned), 0644, nullptr, proc_dointvec_minmax,
	  nullptr, &key_quota_min, &key_quota_max },
	{ "maxbytes", &key_quota_maxbytes, sizeof(unsigned), 0644, nullptr, proc_dointvec_minmax,
	  nullptr, &key_quota_min, &key_quota_max },
	{ "root_maxkeys", &key_quota_root_maxkeys, sizeof(unsigned), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &key_quota_min, &key_quota_max },
	{ "root_maxbytes", &key_quota_root_maxbytes, sizeof(unsigned), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &key_quota_min, &key_quota_max },
	{ "gc_delay", &key_gc_delay, sizeof(unsigned), 0644, nullptr, proc_dointvec_minmax,
	  nullptr, &key_gc_min, &key_quota_max },
	{},
};

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag) { return 0; }
int security_msg_msg_alloc(struct msg_msg *msg) { return 0; }
void security_msg_msg_free(struct msg_msg *msg) {}
int security_msg_queue_alloc(struct kern_ipc_perm *msq) { return 0; }
void security_msg_queue_free(struct kern_ipc_perm *msq) {}
int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg) { return 0; }
int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd) { return 0; }
int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg)
{
	return 0;
}
int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg,
			      struct task_struct *target, long type, int mode)
{
	return 0;
}
int security_sem_alloc(struct kern_ipc_perm *sma) { return 0; }
void security_sem_free(struct kern_ipc_perm *sma) {}
int security_sem_associate(struct kern_ipc_perm *sma, int semflg) { return 0; }
int security_sem_semctl(struct kern_ipc_perm *sma, int cmd) { return 0; }
int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned nsops, int alter)
{
	return 0;
}
int security_shm_alloc(struct kern_ipc_perm *shp) { return 0; }
void security_shm_free(struct kern_ipc_perm *shp) {}
int security_shm_associate(struct kern_ipc_perm *shp, int shmflg) { return 0; }
int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd) { return 0; }
int security_shm_shmat(struct kern_ipc_perm *shp, char __user *shmaddr, int shmflg) { return 0; }
void __audit_ipc_obj(struct kern_ipc_perm *ipcp) {}
void __audit_ipc_set_perm(unsigned long qbytes, kuid_t uid, kgid_t gid, umode_t mode) {}

/* No security module keeps socket state yet. */
int security_sk_alloc(struct sock *sk, int family, gfp_t priority) { return 0; }
void security_sk_free(struct sock *sk) {}
void security_sk_clone(const struct sock *sk, struct sock *newsk) {}
void security_inet_conn_established(struct sock *sk, struct sk_buff *skb) {}
void security_inet_csk_clone(struct sock *newsk, const struct request_sock *req) {}
void security_req_classify_flow(const struct request_sock *req, struct flowi *fl) {}

/* No security module checks the socket calls yet: everything is allowed,
 * and no module lists attributes of its own. */
int security_socket_create(int family, int type, int protocol, int kern) { return 0; }
int security_socket_post_create(struct socket *sock, int family, int type, int protocol,
				int kern)
{
	return 0;
}
int security_socket_bind(struct socket *sock, struct sockaddr *address, int addrlen) { return 0; }
int security_socket_connect(struct socket *sock, struct sockaddr *address, int addrlen)
{
	return 0;
}
int security_socket_listen(struct socket *sock, int backlog) { return 0; }
int security_socket_accept(struct socket *sock, struct socket *newsock) { return 0; }
int security_socket_sendmsg(struct socket *sock, struct msghdr *msg, int size) { return 0; }
int security_socket_recvmsg(struct socket *sock, struct msghdr *msg, int size, int flags)
{
	return 0;
}
int security_socket_getsockname(struct socket *sock) { return 0; }
int security_socket_getpeername(struct socket *sock) { return 0; }
int security_socket_getsockopt(struct socket *sock, int level, int optname) { return 0; }
int security_socket_setsockopt(struct socket *sock, int level, int optname) { return 0; }
int security_socket_shutdown(struct socket *sock, int how) { return 0; }
int security_file_receive(struct file *file) { return 0; }
int security_netlink_send(struct sock *sk, struct sk_buff *skb) { return 0; }
void security_sk_getsecid(struct sock *sk, u32 *secid)
{
	*secid = 0;
}
int security_socket_getpeersec_stream(struct socket *sock, char __user *optval,
				      int __user *optlen, unsigned int len)
{
	return -ENOPROTOOPT;
}
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size)
{
	return 0;
}
int security_unix_stream_connect(struct sock *sock, struct sock *other, struct sock *newsk)
{
	return 0;
}
int security_unix_may_send(struct socket *sock, struct socket *other)
{
	return 0;
}
int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen)
{
	return -EOPNOTSUPP;
}

/* Nothing is audited yet, so a socket address or argument list is never
 * recorded. */
int audit_sockaddr(int len, void *addr) { return 0; }
int audit_socketcall(int nargs, unsigned long *args) { return 0; }

KOVRA_END_DECLS

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The devices controller: not built yet.  Its descriptor only makes and
 * frees empty per-group records. */
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *devices_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void devices_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

struct cgroup_subsys devices_cgrp_subsys = {
	.css_alloc = devices_css_alloc,
	.css_free = devices_css_free,
};

KOVRA_END_DECLS
