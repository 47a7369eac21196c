/* System calls on the running system: niceness, system figures, the
 * current processor and the system names of the caller's UTS namespace. */
#include <kovra/syscalls.h>
#include <kovra/utsname.h>
#include <kovra/nsproxy.h>
#include <kovra/user_namespace.h>
#include <kovra/sched_user.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/rwsem.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/ktime.h>
#include <kovra/meminfo.h>
#include <kovra/swap.h>
#include <kovra/mmzone.h>
#include <kovra/smp.h>
#include <uapi/kovra/personality.h>
#include <uapi/kovra/priority.h>
#include <asm/uaccess.h>

/* ------------------------------------------------------------ priorities */

/* Each process is the only member of its process group so far: the group
 * of id who is the process with that id (0: the caller's). */
static struct task_struct *pgrp_leader(int who)
{
	return who ? find_task_by_vpid(who) : task_group_leader(current);
}

/* Runs fn over the tasks the selector names; -ESRCH stays the result while
 * none matched.  tasklist_lock is held for reading. */
template <typename Fn>
static void for_each_prio_target(int which, int who, Fn fn)
{
	struct task_struct *g, *p;

	switch (which) {
	case PRIO_PROCESS:
		p = who ? find_task_by_vpid(who) : current;
		if (p)
			fn(p);
		break;
	case PRIO_PGRP:
		g = pgrp_leader(who);
		if (g) {
			p = g;
			do {
				fn(p);
			} while ((p = next_thread(p)) != g);
		}
		break;
	case PRIO_USER: {
		const struct cred *cred = current_cred();
		kuid_t uid = make_kuid(cred->user_ns, (u32)who);
		struct user_struct *user = cred->user;

		if (!who) {
			uid = cred->uid;
		} else if (!uid_eq(uid, cred->uid)) {
			user = find_user(uid);
			if (!user)
				break;	/* no processes of this user */
		}
		g = &init_task;
		do {
			p = g;
			do {
				if (uid_eq(p->real_cred->uid, uid) && task_pid_vnr(p))
					fn(p);
			} while ((p = next_thread(p)) != g);
		} while ((g = next_task(g)) != &init_task);
		if (!uid_eq(uid, cred->uid))
			free_uid(user);
		break;
	}
	}
}

KOVRA_BEGIN_DECLS

static bool set_one_prio_perm(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred = p->real_cred;

	if (uid_eq(pcred->uid, cred->euid) || uid_eq(pcred->euid, cred->euid))
		return true;
	return ns_capable(pcred->user_ns, CAP_SYS_NICE);
}

int set_one_prio(struct task_struct *p, int niceval, int error)
{
	int no_nice;

	if (!set_one_prio_perm(p)) {
		error = -EPERM;
		goto out;
	}
	if (niceval < task_nice(p) && !can_nice(p, niceval)) {
		error = -EACCES;
		goto out;
	}
	no_nice = security_task_setnice(p, niceval);
	if (no_nice) {
		error = no_nice;
		goto out;
	}
	if (error == -ESRCH)
		error = 0;
	set_user_nice(p, niceval);
out:
	return error;
}

long sys_setpriority(int which, int who, int niceval)
{
	int error = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	if (niceval < MIN_NICE)
		niceval = MIN_NICE;
	if (niceval > MAX_NICE)
		niceval = MAX_NICE;

	rcu_read_lock();
	read_lock(&tasklist_lock);
	for_each_prio_target(which, who,
			     [&](struct task_struct *p) { error = set_one_prio(p, niceval, error); });
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return error;
}

/* The result is 20 - nice (1..40), so that no valid value is negative. */
long sys_getpriority(int which, int who)
{
	long retval = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;

	rcu_read_lock();
	read_lock(&tasklist_lock);
	for_each_prio_target(which, who, [&](struct task_struct *p) {
		long niceval = 20 - task_nice(p);

		if (niceval > retval)
			retval = niceval;
	});
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return retval;
}

/* --------------------------------------------------------- system figures */

void do_sysinfo(struct sysinfo *info)
{
	unsigned long mem_total, sav_total;
	unsigned int mem_unit, bitcount;
	s64 boot = ktime_get_boottime();

	memset(info, 0, sizeof(*info));
	info->uptime = (long)(boot / 1000000000);
	if (boot % 1000000000)
		info->uptime++;
	/* 11 fraction bits kept, 16 reported. */
	get_avenrun(info->loads, 0, 16 - 11);
	info->procs = (unsigned short)nr_threads;

	si_meminfo(info);
	si_swapinfo(info);

	/* Report bytes when the largest total fits in 64 bits that way. */
	mem_total = info->totalram + info->totalswap;
	if (mem_total < info->totalram || mem_total < info->totalswap)
		return;
	bitcount = 0;
	mem_unit = info->mem_unit;
	while (mem_unit > 1) {
		bitcount++;
		mem_unit >>= 1;
		sav_total = mem_total;
		mem_total <<= 1;
		if (mem_total < sav_total)
			return;
	}
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

long sys_sysinfo(struct sysinfo __user *info)
{
	struct sysinfo val;

	do_sysinfo(&val);
	if (copy_to_user(info, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}

long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused)
{
	int cpu = raw_smp_processor_id();

	if (cpup && put_user_4((u32)cpu, cpup))
		return -EFAULT;
	if (nodep && put_user_4((u32)cpu_to_node(cpu), nodep))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------------ system names */

/* Under UNAME26 programs that parse the release see a 2.6 kernel: the
 * leading numbers of the release give way to 2.6.69, the suffix stays. */
int override_release(char __user *release, size_t len)
{
	int ret = 0;

	if (task_personality(current) & UNAME26) {
		const char *rest = init_uts_ns.name.release;
		char buf[65] = { 0 };
		int ndots = 0;
		size_t copy;

		while (*rest) {
			if (*rest == '.' && ++ndots >= 3)
				break;
			if (!isdigit(*rest) && *rest != '.')
				break;
			rest++;
		}
		copy = len < sizeof(buf) ? len : sizeof(buf);
		if (!copy)
			copy = 1;
		copy = (size_t)scnprintf(buf, copy, "2.6.%u%s", 69u, rest);
		ret = (int)copy_to_user(release, buf, copy + 1);
	}
	return ret;
}

/* The personality's forms of the names just copied out: the 2.6 release
 * first, then the 32-bit machine. */
static int uname_personality(char __user *release, size_t len, char __user *machine)
{
	if (override_release(release, len))
		return -EFAULT;
	if ((task_personality(current) & PER_MASK) == PER_KOVRA32 &&
	    copy_to_user(machine, "i686\0\0\0", 7))
		return -EFAULT;
	return 0;
}

/* Copies the first size bytes of the names under the lock, then applies
 * the personality's forms to the copy's release and machine fields. */
static long uname_copy_out(void __user *name, size_t size, char __user *release, size_t len,
			   char __user *machine)
{
	int error = 0;

	down_read(&uts_sem);
	if (copy_to_user(name, utsname(), size))
		error = -EFAULT;
	up_read(&uts_sem);
	if (error)
		return error;
	return uname_personality(release, len, machine);
}

long sys_newuname(struct new_utsname __user *name)
{
	return uname_copy_out(name, sizeof(*name), name->release, sizeof(name->release),
			      name->machine);
}

long sys_uname(struct old_utsname __user *name)
{
	if (!name)
		return -EFAULT;
	return uname_copy_out(name, sizeof(*name), name->release, sizeof(name->release),
			      name->machine);
}

long sys_olduname(struct oldold_utsname __user *name)
{
	static const size_t field = sizeof(name->sysname);
	struct oldold_utsname tmp;
	struct new_utsname *u;
	int error;

	if (!name || (unsigned long)name + sizeof(*name) > user_addr_max() ||
	    (unsigned long)name + sizeof(*name) < (unsigned long)name)
		return -EFAULT;

	memset(&tmp, 0, sizeof(tmp));
	down_read(&uts_sem);
	u = utsname();
	memcpy(tmp.sysname, u->sysname, field - 1);
	memcpy(tmp.nodename, u->nodename, field - 1);
	memcpy(tmp.release, u->release, field - 1);
	memcpy(tmp.version, u->version, field - 1);
	memcpy(tmp.machine, u->machine, field - 1);
	up_read(&uts_sem);
	error = copy_to_user(name, &tmp, sizeof(tmp)) ? -EFAULT : 0;

	if (!error && (task_personality(current) & PER_MASK) == PER_KOVRA32 &&
	    copy_to_user(name->machine, "i686\0\0\0", 7))
		error = -EFAULT;
	if (!error && override_release(name->release, sizeof(name->release)))
		error = -EFAULT;
	return error;
}

long sys_gethostname(char __user *name, int len)
{
	struct new_utsname *u;
	int i, errno_ = 0;

	if (len < 0)
		return -EINVAL;
	down_read(&uts_sem);
	u = utsname();
	i = (int)strlen(u->nodename) + 1;
	if (i > len)
		i = len;
	if (copy_to_user(name, u->nodename, (unsigned long)i))
		errno_ = -EFAULT;
	up_read(&uts_sem);
	return errno_;
}

/* Stores len bytes of user text as one of the caller's namespace's names. */
static long set_uts_name(char *(*field)(struct new_utsname *), char __user *name, int len)
{
	char tmp[__NEW_UTS_LEN];
	int errno_;

	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > __NEW_UTS_LEN)
		return -EINVAL;

	down_write(&uts_sem);
	errno_ = -EFAULT;
	if (!copy_from_user(tmp, name, (unsigned long)len)) {
		char *dst = field(utsname());

		memcpy(dst, tmp, (size_t)len);
		memset(dst + len, 0, sizeof(utsname()->nodename) - (size_t)len);
		errno_ = 0;
	}
	up_write(&uts_sem);
	return errno_;
}

long sys_sethostname(char __user *name, int len)
{
	return set_uts_name([](struct new_utsname *u) { return u->nodename; }, name, len);
}

long sys_setdomainname(char __user *name, int len)
{
	return set_uts_name([](struct new_utsname *u) { return u->domainname; }, name, len);
}

KOVRA_END_DECLS
