/* Capability checks: the one entry through which kernel code asks whether
 * a task may use a privilege, and the capget/capset calls on a task's
 * capability sets.  The decision itself is the security framework's. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/init.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/uaccess.h>
#include <kovra/audit.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/capability.h>

static_assert(sizeof(struct __user_cap_header_struct) == 8);
static_assert(offsetof(struct __user_cap_header_struct, pid) == 4);
static_assert(sizeof(struct __user_cap_data_struct) == 12);
static_assert(offsetof(struct __user_cap_data_struct, permitted) == 4);
static_assert(offsetof(struct __user_cap_data_struct, inheritable) == 8);

KOVRA_BEGIN_DECLS

int file_caps_enabled = 1;

static int __init file_caps_disable(char *str)
{
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

/* ------------------------------------------------------------ checks */

static bool ns_capable_common(struct user_namespace *ns, int cap, bool audit)
{
	int capable;

	if (unlikely(!cap_valid(cap))) {
		pr_crit("capability: capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	capable = audit ? security_capable(current_cred(), ns, cap)
			: security_capable_noaudit(current_cred(), ns, cap);
	if (capable == 0) {
		current->flags |= PF_SUPERPRIV;
		return true;
	}
	return false;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, true);
}

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, false);
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

/* The credentials of whoever opened the file decide, not the caller's:
 * a privileged opener may hand the file to a less privileged writer. */
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	if (WARN_ON_ONCE(!cap_valid(cap)))
		return false;
	return security_capable(file->f_cred, ns, cap) == 0;
}

bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	int ret;

	rcu_read_lock();
	ret = security_capable((const struct cred *)rcu_dereference_raw(t->real_cred), ns, cap);
	rcu_read_unlock();
	return ret == 0;
}

bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	int ret;

	rcu_read_lock();
	ret = security_capable_noaudit((const struct cred *)rcu_dereference_raw(t->real_cred), ns, cap);
	rcu_read_unlock();
	return ret == 0;
}

bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode)
{
	return kuid_has_mapping(ns, inode->i_uid) && kgid_has_mapping(ns, inode->i_gid);
}

bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, inode);
}

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	int ret = 0;
	const struct cred *cred;

	rcu_read_lock();
	cred = (const struct cred *)rcu_dereference_raw(tsk->ptracer_cred);
	if (cred)
		ret = security_capable_noaudit(cred, ns, CAP_SYS_PTRACE);
	rcu_read_unlock();
	return ret == 0;
}

/* ------------------------------------------------------------ capget/capset */

static int cap_validate_magic(struct __user_cap_header_struct __user *header, unsigned *tocopy)
{
	const u32 preferred = _KERNEL_CAPABILITY_VERSION_3;
	u32 version;

	if (copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;

	switch (version) {
	case _KERNEL_CAPABILITY_VERSION_1:
		printk_once(KERN_INFO "capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
			    current->comm);
		*tocopy = 1;
		break;
	case _KERNEL_CAPABILITY_VERSION_2:
		printk_once(KERN_INFO "capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
			    current->comm);
		*tocopy = 2;
		break;
	case _KERNEL_CAPABILITY_VERSION_3:
		*tocopy = 2;
		break;
	default:
		if (copy_to_user(&header->version, &preferred, sizeof(preferred)))
			return -EFAULT;
		return -EINVAL;
	}
	return 0;
}

static int cap_get_target_pid(int pid, kernel_cap_t *pEp, kernel_cap_t *pIp, kernel_cap_t *pPp)
{
	int ret;

	if (pid && pid != task_pid_vnr(current)) {
		struct task_struct *target;

		rcu_read_lock();
		target = find_task_by_vpid(pid);
		if (!target)
			ret = -ESRCH;
		else
			ret = security_capget(target, pEp, pIp, pPp);
		rcu_read_unlock();
	} else {
		ret = security_capget(current, pEp, pIp, pPp);
	}
	return ret;
}

long sys_capget(struct __user_cap_header_struct __user *header,
		struct __user_cap_data_struct __user *dataptr)
{
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S];
	kernel_cap_t pE, pI, pP;
	unsigned tocopy;
	int ret, pid;

	ret = cap_validate_magic(header, &tocopy);
	if (!dataptr || ret)
		/* A null pointer with an unknown version is a probe for the
		 * preferred version, which now sits in the header. */
		return (!dataptr && ret == -EINVAL) ? 0 : ret;

	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	ret = cap_get_target_pid(pid, &pE, &pI, &pP);
	if (ret)
		return ret;

	for (unsigned i = 0; i < tocopy; i++) {
		kdata[i].effective = pE.cap[i];
		kdata[i].permitted = pP.cap[i];
		kdata[i].inheritable = pI.cap[i];
	}
	/* With version 1 the upper capabilities are left out silently. */
	if (copy_to_user(dataptr, kdata, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

long sys_capset(struct __user_cap_header_struct __user *header,
		struct __user_cap_data_struct __user *data)
{
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S];
	kernel_cap_t inheritable, permitted, effective;
	struct cred *new_;
	unsigned tocopy;
	int ret, pid;

	ret = cap_validate_magic(header, &tocopy);
	if (ret)
		return ret;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	/* Only the caller's own sets can be changed. */
	if (pid != 0 && pid != task_pid_vnr(current))
		return -EPERM;

	memset(kdata, 0, sizeof(kdata));
	if (copy_from_user(kdata, data, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	for (unsigned i = 0; i < _KERNEL_CAPABILITY_U32S; i++) {
		effective.cap[i] = kdata[i].effective;
		permitted.cap[i] = kdata[i].permitted;
		inheritable.cap[i] = kdata[i].inheritable;
	}
	effective.cap[1] &= CAP_LAST_U32_VALID_MASK;
	permitted.cap[1] &= CAP_LAST_U32_VALID_MASK;
	inheritable.cap[1] &= CAP_LAST_U32_VALID_MASK;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	ret = security_capset(new_, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_);
		return ret;
	}
	if (!audit_dummy_context())
		__audit_log_capset(new_, current_cred());
	return commit_creds(new_);
}

KOVRA_END_DECLS
