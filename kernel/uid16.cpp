/* The 16-bit id calls of old 32-bit programs: each widens its ids and
 * calls the full call, or narrows what the full call would return, so
 * that both kinds of program share one set of permission rules. */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/syscalls.h>
#include <kovra/uid16.h>
#include <kovra/user_namespace.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

long sys_setuid16(old_uid_t uid)
{
	return sys_setuid(low2highuid(uid));
}

long sys_setgid16(old_gid_t gid)
{
	return sys_setgid(low2highgid(gid));
}

long sys_setreuid16(old_uid_t ruid, old_uid_t euid)
{
	return sys_setreuid(low2highuid(ruid), low2highuid(euid));
}

long sys_setregid16(old_gid_t rgid, old_gid_t egid)
{
	return sys_setregid(low2highgid(rgid), low2highgid(egid));
}

long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid)
{
	return sys_setresuid(low2highuid(ruid), low2highuid(euid), low2highuid(suid));
}

long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid)
{
	return sys_setresgid(low2highgid(rgid), low2highgid(egid), low2highgid(sgid));
}

/* The previous file-system id comes back as the full call gives it:
 * callers compare it with what they asked for. */
long sys_setfsuid16(old_uid_t uid)
{
	return sys_setfsuid(low2highuid(uid));
}

long sys_setfsgid16(old_gid_t gid)
{
	return sys_setfsgid(low2highgid(gid));
}

long sys_getuid16(void)
{
	return high2lowuid(from_kuid_munged(current_user_ns(), current_uid()));
}

long sys_geteuid16(void)
{
	return high2lowuid(from_kuid_munged(current_user_ns(), current_euid()));
}

long sys_getgid16(void)
{
	return high2lowgid(from_kgid_munged(current_user_ns(), current_gid()));
}

long sys_getegid16(void)
{
	return high2lowgid(from_kgid_munged(current_user_ns(), current_egid()));
}

/* Stores three narrowed ids in order; the first failing store ends it. */
static long put_ids16(const u32 ids[3], u16 __user *const ptrs[3], u16 (*narrow)(u32))
{
	for (int i = 0; i < 3; i++) {
		if (put_user(narrow(ids[i]), ptrs[i]))
			return -EFAULT;
	}
	return 0;
}

long sys_getresuid16(old_uid_t __user *ruidp, old_uid_t __user *euidp, old_uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	const u32 ids[3] = { from_kuid_munged(cred->user_ns, cred->uid),
			     from_kuid_munged(cred->user_ns, cred->euid),
			     from_kuid_munged(cred->user_ns, cred->suid) };
	u16 __user *const ptrs[3] = { ruidp, euidp, suidp };

	return put_ids16(ids, ptrs, high2lowuid);
}

long sys_getresgid16(old_gid_t __user *rgidp, old_gid_t __user *egidp, old_gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	const u32 ids[3] = { from_kgid_munged(cred->user_ns, cred->gid),
			     from_kgid_munged(cred->user_ns, cred->egid),
			     from_kgid_munged(cred->user_ns, cred->sgid) };
	u16 __user *const ptrs[3] = { rgidp, egidp, sgidp };

	return put_ids16(ids, ptrs, high2lowgid);
}

static int put_gid16(void __user *list, int i, u32 gid)
{
	return put_user(high2lowgid(gid), (u16 __user *)list + i);
}

/* 0xffff widens to -1, which maps to nothing: refused. */
static int get_gid16(const void __user *list, int i, u32 *gid)
{
	u16 v;

	if (get_user(v, (const u16 __user *)list + i))
		return -EFAULT;
	*gid = low2highgid(v);
	return 0;
}

long sys_getgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return getgroups_to_user(gidsetsize, grouplist, put_gid16);
}

long sys_setgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return setgroups_from_user(gidsetsize, grouplist, get_gid16);
}

long sys_chown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_chown(filename, low2highuid(user), low2highgid(group));
}

long sys_lchown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_lchown(filename, low2highuid(user), low2highgid(group));
}

long sys_fchown16(unsigned int fd, old_uid_t user, old_gid_t group)
{
	return sys_fchown(fd, low2highuid(user), low2highgid(group));
}

KOVRA_END_DECLS
