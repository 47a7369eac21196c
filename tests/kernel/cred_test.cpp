/* Self-tests of credentials and groups, task work, namespace sets and UTS
 * names, priorities and the system figures.  Each runs in a task of its
 * own that is about to enter user mode (so that its identity, niceness and
 * namespaces can change without touching the test runner, and user
 * memory is at hand); the checks run there and are counted afterwards. */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/sched_user.h>
#include <kovra/binfmts.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/mm_types.h>
#include <kovra/nsproxy.h>
#include <kovra/utsname.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/task_work.h>
#include <kovra/delay.h>
#include <kovra/err.h>
#include <kovra/meminfo.h>
#include <kovra/cpumask.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/membarrier.h>
#include <uapi/kovra/priority.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/personality.h>
#include "kt_cred.h"
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

/* ------------------------------------------------------------ credentials */

void kt_commit_dumpable(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct task_struct *me = current;
	/* The new real uid's record, as setuid makes it: its count of
	 * processes is this task's alone, where root's changes whenever
	 * another thread starts or ends. */
	struct user_struct *user = alloc_uid(kuid_t{ 1234 });
	struct cred *new_;

	if (!KT_EXPECT(user))
		return;
	/* Only the real uid changes: dumpability and the parent-death signal
	 * stay, and the task's processes move to the new user's record. */
	set_dumpable(me->mm, SUID_DUMP_USER);
	me->pdeath_signal = 9;
	new_ = prepare_creds();
	if (!KT_EXPECT(new_)) {
		free_uid(user);
		return;
	}
	new_->uid = kuid_t{ 1234 };
	free_uid(new_->user);
	new_->user = user;
	KT_EXPECT_EQ(commit_creds(new_), 0);
	KT_EXPECT_EQ(user->processes.read(), 1);
	KT_EXPECT_EQ(get_dumpable(me->mm), SUID_DUMP_USER);
	KT_EXPECT_EQ(me->pdeath_signal, 9);
	KT_EXPECT(current_cred() == new_ && me->real_cred == new_);
	KT_EXPECT_EQ(current_uid().val, 1234u);

	/* Dropping a capability keeps the set a subset. */
	new_ = prepare_creds();
	if (!KT_EXPECT(new_))
		return;
	cap_lower(&new_->cap_permitted, CAP_SYS_NICE);
	commit_creds(new_);
	KT_EXPECT_EQ(get_dumpable(me->mm), SUID_DUMP_USER);
	KT_EXPECT_EQ(me->pdeath_signal, 9);

	/* Gaining it back resets both. */
	new_ = prepare_creds();
	if (!KT_EXPECT(new_))
		return;
	cap_raise(&new_->cap_permitted, CAP_SYS_NICE);
	commit_creds(new_);
	KT_EXPECT_EQ(get_dumpable(me->mm), suid_dumpable);
	KT_EXPECT_EQ(me->pdeath_signal, 0);

	/* So does a new effective uid. */
	set_dumpable(me->mm, SUID_DUMP_USER);
	me->pdeath_signal = 9;
	new_ = prepare_creds();
	if (!KT_EXPECT(new_))
		return;
	new_->euid = kuid_t{ 77 };
	commit_creds(new_);
	KT_EXPECT_EQ(get_dumpable(me->mm), suid_dumpable);
	KT_EXPECT_EQ(me->pdeath_signal, 0);

	/* A prepared copy thrown away leaves everything as it was. */
	new_ = prepare_creds();
	if (!KT_EXPECT(new_))
		return;
	new_->euid = kuid_t{ 0 };
	abort_creds(new_);
	KT_EXPECT_EQ(current_euid().val, 77u);
	/* The later commits kept the real uid: the task stays charged once,
	 * to its own record. */
	KT_EXPECT_EQ(user->processes.read(), 1);
}

KSELFTEST(cred_commit_keeps_or_resets_dumpable)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_commit_dumpable));
}

/* An override is undone exactly, and a reader of the objective record
 * holds a reference it can drop. */
void kt_override_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	const struct cred *before = current_cred();
	int usage = before->usage.read();
	const struct cred *old, *got;
	struct cred *other = kt_nocap_new();

	old = kt_override(other);
	KT_EXPECT(old == before);
	KT_EXPECT(current_cred() == other && current->real_cred == before);
	KT_EXPECT(!capable(CAP_SYS_ADMIN));
	got = get_task_cred(current);
	KT_EXPECT(got == before);
	KT_EXPECT_EQ(before->usage.read(), usage + 1);
	put_cred(got);
	revert_creds(old);
	KT_EXPECT(current_cred() == before);
	KT_EXPECT_EQ(before->usage.read(), usage);
	KT_EXPECT(capable(CAP_SYS_ADMIN));
}

KSELFTEST(cred_override_and_revert)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_override_body));
}

void kt_groups(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	u32 __user *ulist = (u32 __user *)KT_UDATA;
	static const u32 in[] = { 500, 3, 9, 3, 0xfffffff0u, 1 };
	static const u32 sorted[] = { 1, 3, 3, 9, 500, 0xfffffff0u };
	u32 out[8];

	KT_EXPECT_EQ(sys_setgroups(NGROUPS_MAX + 1, ulist), -EINVAL);
	KT_EXPECT_EQ(sys_setgroups(-1, ulist), -EINVAL);
	KT_EXPECT_EQ(sys_getgroups(-1, ulist), -EINVAL);

	/* Unsorted, with duplicates: accepted and stored sorted. */
	KT_EXPECT_EQ(copy_to_user(ulist, in, sizeof(in)), 0UL);
	KT_EXPECT_EQ(sys_setgroups(ARRAY_SIZE(in), ulist), 0);
	KT_EXPECT_EQ(sys_getgroups(0, nullptr), (long)ARRAY_SIZE(in));
	KT_EXPECT_EQ(sys_getgroups(ARRAY_SIZE(in) - 1, ulist), -EINVAL);
	KT_EXPECT_EQ(sys_getgroups(ARRAY_SIZE(in), ulist + 16), (long)ARRAY_SIZE(in));
	KT_EXPECT_EQ(copy_from_user(out, ulist + 16, sizeof(sorted)), 0UL);
	KT_EXPECT(!memcmp(out, sorted, sizeof(sorted)));
	for (u32 gid : in)
		KT_EXPECT(in_group_p(kgid_t{ gid }));
	KT_EXPECT(!in_group_p(kgid_t{ 2 }));
	KT_EXPECT(!in_group_p(kgid_t{ 501 }));
	KT_EXPECT(in_egroup_p(kgid_t{ 0 }));

	/* A fault leaves the list as it was. */
	KT_EXPECT_EQ(sys_setgroups(2, (u32 __user *)(KST_USER_DATA + KST_USER_PAGE - 4)), -EFAULT);
	KT_EXPECT_EQ(sys_getgroups(0, nullptr), (long)ARRAY_SIZE(in));
	KT_EXPECT_EQ(sys_setgroups(0, ulist), 0);
	KT_EXPECT_EQ(sys_getgroups(0, nullptr), 0);

	/* Without CAP_SETGID the call is refused before the size is seen. */
	const struct cred *old = kt_override(kt_nocap_new());
	KT_EXPECT_EQ(sys_setgroups(NGROUPS_MAX + 1, ulist), -EPERM);
	KT_EXPECT_EQ(sys_setgroups(0, ulist), -EPERM);
	revert_creds(old);
}

KSELFTEST(cred_setgroups_and_getgroups)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_groups));
}

/* -------------------------------------------------------------- task work */

int kt_tw_order[4];
int kt_tw_runs;

void kt_tw_a(struct rcu_head *) { kt_tw_order[kt_tw_runs++] = 1; }
void kt_tw_b(struct rcu_head *) { kt_tw_order[kt_tw_runs++] = 2; }
void kt_tw_late(struct rcu_head *) { kt_tw_order[kt_tw_runs++] = 3; }

struct rcu_head kt_tw_works[4];
struct task_struct *kt_tw_task;

void kt_task_work(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct task_struct *me = current;

	kt_tw_runs = 0;
	init_task_work(&kt_tw_works[0], kt_tw_a);
	init_task_work(&kt_tw_works[1], kt_tw_b);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[0], false), 0);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[1], false), 0);
	KT_EXPECT(task_work_pending());
	task_work_run();
	KT_EXPECT_EQ(kt_tw_runs, 2);
	KT_EXPECT_EQ(kt_tw_order[0], 2);	/* newest first */
	KT_EXPECT_EQ(kt_tw_order[1], 1);
	KT_EXPECT(!task_work_pending());

	/* Cancel takes the newest item of the function and leaves the rest. */
	init_task_work(&kt_tw_works[2], kt_tw_a);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[0], false), 0);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[1], false), 0);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[2], false), 0);
	KT_EXPECT(task_work_cancel(me, kt_tw_a) == &kt_tw_works[2]);
	KT_EXPECT(task_work_cancel(me, kt_tw_late) == nullptr);
	kt_tw_runs = 0;
	task_work_run();
	KT_EXPECT_EQ(kt_tw_runs, 2);
	KT_EXPECT_EQ(kt_tw_order[0], 2);
	KT_EXPECT_EQ(kt_tw_order[1], 1);

	/* With notify the work runs on the way to user mode. */
	kt_tw_runs = 0;
	init_task_work(&kt_tw_works[3], kt_tw_late);
	KT_EXPECT_EQ(task_work_add(me, &kt_tw_works[3], true), 0);
	get_task_struct(me);
	kt_tw_task = me;
}

KSELFTEST(task_work_order_cancel_and_exit)
{
	struct rcu_head late;
	int ret = 0;

	kt_tw_task = nullptr;
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_task_work));
	KT_EXPECT_EQ(kt_tw_runs, 1);
	KT_EXPECT_EQ(kt_tw_order[0], 3);
	if (!kt_tw_task)
		return;
	/* Once the task ran its final works, adding is refused. */
	init_task_work(&late, kt_tw_late);
	for (int i = 0; i < 1000; i++) {
		ret = task_work_add(kt_tw_task, &late, false);
		if (ret)
			break;
		task_work_cancel(kt_tw_task, kt_tw_late);
		mdelay(1);
	}
	KT_EXPECT_EQ(ret, -ESRCH);
	put_task_struct(kt_tw_task);
}

/* ------------------------------------------------- namespaces and names */

void kt_uts(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct new_utsname __user *uname = (struct new_utsname __user *)KT_UDATA;
	char __user *ubuf = (char __user *)KT_UDATA + 1024;
	struct new_utsname name;
	char host[65];
	struct nsproxy *nsp;
	int err;

	KT_EXPECT_EQ(sys_newuname(uname), 0);
	KT_EXPECT_EQ(copy_from_user(&name, uname, sizeof(name)), 0UL);
	KT_EXPECT_STREQ(name.sysname, "Kovra");
	KT_EXPECT_STREQ(name.machine, "x86_64");
	KT_EXPECT_STREQ(name.nodename, init_uts_ns.name.nodename);
	KT_EXPECT_STREQ(name.release, init_uts_ns.name.release);
	KT_EXPECT_EQ(sys_uname((struct old_utsname __user *)uname), 0);
	KT_EXPECT_EQ(sys_uname(nullptr), -EFAULT);
	KT_EXPECT_EQ(sys_newuname((struct new_utsname __user *)(KST_USER_DATA + KST_USER_PAGE - 100)),
		     -EFAULT);

	/* Under UNAME26 the release reads as 2.6.69 with the real one's suffix
	 * (none here); a 32-bit personality reads machine i686. */
	current->personality = UNAME26 | PER_KOVRA32;
	KT_EXPECT_EQ(sys_newuname(uname), 0);
	KT_EXPECT_EQ(copy_from_user(&name, uname, sizeof(name)), 0UL);
	KT_EXPECT_STREQ(name.release, "2.6.69");
	KT_EXPECT_STREQ(name.machine, "i686");
	KT_EXPECT_STREQ(name.sysname, "Kovra");
	struct oldold_utsname __user *oldold = (struct oldold_utsname __user *)KT_UDATA;
	struct oldold_utsname old9;
	KT_EXPECT_EQ(sys_olduname(oldold), 0);
	KT_EXPECT_EQ(copy_from_user(&old9, oldold, sizeof(old9)), 0UL);
	KT_EXPECT_STREQ(old9.sysname, "Kovra");
	KT_EXPECT_STREQ(old9.release, "2.6.69");
	KT_EXPECT_STREQ(old9.machine, "i686");
	current->personality = 0;
	KT_EXPECT_EQ(sys_olduname(oldold), 0);
	KT_EXPECT_EQ(copy_from_user(&old9, oldold, sizeof(old9)), 0UL);
	KT_EXPECT_STREQ(old9.machine, "x86_64");
	KT_EXPECT_EQ(sys_olduname(nullptr), -EFAULT);

	/* A namespace of its own: the names start as copies, and a new host
	 * name is seen only there. */
	nsp = create_new_namespaces(CLONE_NEWUTS, current, current_user_ns(), current->fs);
	if (!KT_EXPECT(!IS_ERR(nsp)))
		return;
	KT_EXPECT(nsp->uts_ns != &init_uts_ns);
	switch_task_namespaces(current, nsp);
	KT_EXPECT_STREQ(utsname()->nodename, init_uts_ns.name.nodename);

	memset(host, 'h', sizeof(host));
	KT_EXPECT_EQ(copy_to_user(ubuf, host, sizeof(host)), 0UL);
	KT_EXPECT_EQ(sys_sethostname(ubuf, 65), -EINVAL);
	KT_EXPECT_EQ(sys_sethostname(ubuf, -1), -EINVAL);
	KT_EXPECT_EQ(sys_sethostname(ubuf, 64), 0);
	KT_EXPECT_EQ(strlen(utsname()->nodename), 64UL);
	KT_EXPECT_EQ(copy_to_user(ubuf, "kt-host", 7), 0UL);
	KT_EXPECT_EQ(sys_sethostname(ubuf, 7), 0);
	KT_EXPECT_STREQ(utsname()->nodename, "kt-host");
	KT_EXPECT(strcmp(init_uts_ns.name.nodename, "kt-host") != 0);
	KT_EXPECT_EQ(sys_setdomainname(ubuf, 2), 0);
	KT_EXPECT_STREQ(utsname()->domainname, "kt");
	KT_EXPECT_EQ(sys_sethostname((char __user *)(KST_USER_DATA + KST_USER_PAGE - 2), 7), -EFAULT);
	KT_EXPECT_STREQ(utsname()->nodename, "kt-host");

	/* gethostname: whole with its terminator, or cut without one. */
	memset(host, 0x55, sizeof(host));
	KT_EXPECT_EQ(copy_to_user(ubuf, host, sizeof(host)), 0UL);
	KT_EXPECT_EQ(sys_gethostname(ubuf, 65), 0);
	KT_EXPECT_EQ(copy_from_user(host, ubuf, sizeof(host)), 0UL);
	KT_EXPECT_STREQ(host, "kt-host");
	memset(host, 0x55, sizeof(host));
	KT_EXPECT_EQ(copy_to_user(ubuf, host, sizeof(host)), 0UL);
	KT_EXPECT_EQ(sys_gethostname(ubuf, 3), 0);
	KT_EXPECT_EQ(copy_from_user(host, ubuf, 4), 0UL);
	KT_EXPECT(!memcmp(host, "kt-\x55", 4));
	KT_EXPECT_EQ(sys_gethostname(ubuf, -1), -EINVAL);

	/* Without CAP_SYS_ADMIN over the namespace: refused, unchanged. */
	const struct cred *old = kt_override(kt_nocap_new());
	KT_EXPECT_EQ(sys_sethostname(ubuf, 2), -EPERM);
	err = copy_namespaces(CLONE_NEWUTS, current);
	KT_EXPECT_EQ(err, -EPERM);
	revert_creds(old);
	KT_EXPECT_STREQ(utsname()->nodename, "kt-host");

	/* A new IPC namespace cannot share the semaphore undo list of the
	 * old one. */
	KT_EXPECT_EQ(copy_namespaces(CLONE_NEWIPC | CLONE_SYSVSEM, current), -EINVAL);
	/* The task's bundle goes at its exit. */
}

KSELFTEST(uts_names_and_namespace)
{
	char before[65];

	memcpy(before, init_uts_ns.name.nodename, sizeof(before));
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_uts));
	KT_EXPECT(!memcmp(before, init_uts_ns.name.nodename, sizeof(before)));
	KT_EXPECT_STREQ(init_uts_ns.name.domainname, "(none)");
}

/* Sharing takes a reference on the bundle; the limit of UTS namespaces per
 * user is charged and given back.  The counts are those of a bundle of the
 * test's own: the one every kernel thread shares changes whenever another
 * CPU starts or ends a thread. */
KSELFTEST(nsproxy_shares_and_counts)
{
	struct task_struct fake;
	struct nsproxy *own = create_new_namespaces(0, current, &init_user_ns, current->fs);
	int limit = init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES];
	struct nsproxy *made;

	if (!KT_EXPECT(!IS_ERR(own)))
		return;
	KT_EXPECT_EQ(own->count.read(), 1);
	memset(&fake, 0, sizeof(fake));
	fake.nsproxy = own;
	fake.real_cred = current->real_cred;
	fake.fs = current->fs;
	KT_EXPECT_EQ(copy_namespaces(17, &fake), 0);
	KT_EXPECT(fake.nsproxy == own);
	KT_EXPECT_EQ(own->count.read(), 2);
	put_nsproxy(own);

	/* At the limit a new namespace is refused with ENOSPC. */
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = 0;
	made = create_new_namespaces(CLONE_NEWUTS, current, &init_user_ns, current->fs);
	KT_EXPECT_EQ(PTR_ERR(made), -ENOSPC);
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = 1;
	made = create_new_namespaces(CLONE_NEWUTS, current, &init_user_ns, current->fs);
	if (KT_EXPECT(!IS_ERR(made))) {
		KT_EXPECT_EQ(PTR_ERR(create_new_namespaces(CLONE_NEWUTS, current, &init_user_ns,
							   current->fs)),
			     -ENOSPC);
		free_nsproxy(made);
		/* Freed: the charge came back. */
		made = create_new_namespaces(CLONE_NEWUTS, current, &init_user_ns, current->fs);
		if (KT_EXPECT(!IS_ERR(made)))
			free_nsproxy(made);
	}
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = limit;
	KT_EXPECT_EQ(own->count.read(), 1);
	put_nsproxy(own);
}

/* ------------------------------------------------ priorities and figures */

void kt_prio(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	KT_EXPECT_EQ(sys_setpriority(3, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_getpriority(-1, 0), -EINVAL);
	KT_EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, 100), 0);
	KT_EXPECT_EQ(task_nice(current), 19);
	KT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0), 1);
	KT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, current->pid), 1);
	KT_EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, -100), 0);
	KT_EXPECT_EQ(task_nice(current), -20);
	KT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0), 40);
	KT_EXPECT_EQ(sys_getpriority(PRIO_PGRP, 0), 40);
	KT_EXPECT_EQ(sys_getpriority(PRIO_USER, 4242), -ESRCH);
	KT_EXPECT_EQ(sys_setpriority(PRIO_USER, 4242, 0), -ESRCH);
	KT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0x7ffffff0), -ESRCH);

	/* Lowering nice needs the right; raising it does not. */
	const struct cred *old = kt_override(kt_nocap_new());
	KT_EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, 5), 0);
	KT_EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, 0), -EACCES);
	KT_EXPECT_EQ(task_nice(current), 5);
	revert_creds(old);

	KT_EXPECT_EQ(sys_membarrier(MEMBARRIER_CMD_QUERY, 0), 1);
	KT_EXPECT_EQ(sys_membarrier(MEMBARRIER_CMD_SHARED, 1), -EINVAL);
	KT_EXPECT_EQ(sys_membarrier(2, 0), -EINVAL);
	KT_EXPECT_EQ(sys_membarrier(MEMBARRIER_CMD_SHARED, 0), 0);

	struct sysinfo si;
	KT_EXPECT_EQ(sys_sysinfo((struct sysinfo __user *)KT_UDATA), 0);
	KT_EXPECT_EQ(copy_from_user(&si, KT_UDATA, sizeof(si)), 0UL);
	KT_EXPECT_EQ(si.mem_unit, 1u);
	KT_EXPECT(si.totalram >= (16UL << 20) && si.freeram <= si.totalram);
	KT_EXPECT(si.uptime >= 1);
	KT_EXPECT(si.procs >= 1);
	KT_EXPECT_EQ(sys_sysinfo((struct sysinfo __user *)(KST_USER_DATA + KST_USER_PAGE - 8)),
		     -EFAULT);

	u32 cpu_node[2] = { 0xffff, 0xffff };
	KT_EXPECT_EQ(sys_getcpu((unsigned __user *)KT_UDATA, (unsigned __user *)KT_UDATA + 1,
				nullptr),
		     0);
	KT_EXPECT_EQ(copy_from_user(cpu_node, KT_UDATA, sizeof(cpu_node)), 0UL);
	KT_EXPECT(cpu_node[0] < (u32)nr_cpu_ids && cpu_online(cpu_node[0]));
	KT_EXPECT_EQ(sys_getcpu(nullptr, nullptr, nullptr), 0);
	KT_EXPECT_EQ(sys_getcpu((unsigned __user *)(KST_USER_DATA + KST_USER_PAGE), nullptr,
				nullptr),
		     -EFAULT);
}

KSELFTEST(priorities_membarrier_sysinfo_getcpu)
{
	KT_EXPECT(kst_run_before_user(__kst_ctx, kt_prio));
}

} // namespace

KOVRA_END_DECLS
