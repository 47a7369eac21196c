/* Self-tests of a process's own identity: the user and group id calls,
 * capget/capset and the capability checks, process groups and sessions,
 * the file-creation mask and the personality word.  Each runs in a fresh
 * task about to enter user mode (kt_in_task.h). */
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/fs_struct.h>
#include <kovra/personality.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/uaccess.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/resource.h>
#include <kovra/user_namespace.h>
#include <asm/uaccess.h>
#include <uapi/kovra/capability.h>
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

#define NOID 0xffffffffu

struct kt_ids {
	u32 uid, euid, suid, fsuid;
};

kt_ids kt_uids(void)
{
	const struct cred *c = current_cred();

	return { c->uid.val, c->euid.val, c->suid.val, c->fsuid.val };
}

bool kt_uids_are(kt_ids want)
{
	kt_ids got = kt_uids();

	return got.uid == want.uid && got.euid == want.euid && got.suid == want.suid &&
	       got.fsuid == want.fsuid;
}

void kt_setuid_rules(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	/* Real and effective 1000, saved 0: the effective set is gone. */
	KT_EXPECT_EQ(sys_setresuid(1000, 1000, 0), 0);
	KT_EXPECT(kt_uids_are({ 1000, 1000, 0, 1000 }));
	KT_EXPECT(!capable(CAP_SETUID));
	/* Back to the saved id: only effective and file-system ids move. */
	KT_EXPECT_EQ(sys_setuid(0), 0);
	KT_EXPECT(kt_uids_are({ 1000, 0, 0, 0 }));
	KT_EXPECT(capable(CAP_SETUID));
	/* An effective id equal to the old saved one keeps the saved id. */
	KT_EXPECT_EQ(sys_setresuid(1000, 1000, 0), 0);
	KT_EXPECT_EQ(sys_setreuid(NOID, 0), 0);
	KT_EXPECT(kt_uids_are({ 1000, 0, 0, 0 }));
	/* Nothing given: nothing changes. */
	KT_EXPECT_EQ(sys_setresuid(NOID, NOID, NOID), 0);
	KT_EXPECT(kt_uids_are({ 1000, 0, 0, 0 }));
	/* An id that maps nowhere is refused before any permission test. */
	KT_EXPECT_EQ(sys_setuid(NOID), -EINVAL);
	KT_EXPECT_EQ(sys_setfsuid(NOID), 0);
	KT_EXPECT(kt_uids_are({ 1000, 0, 0, 0 }));
	/* With CAP_SETUID setuid sets all four, for good. */
	KT_EXPECT_EQ(sys_setuid(1000), 0);
	KT_EXPECT(kt_uids_are({ 1000, 1000, 1000, 1000 }));
	KT_EXPECT(cap_isclear(current_cred()->cap_permitted));
	KT_EXPECT_EQ(sys_setuid(0), -EPERM);
	KT_EXPECT_EQ(sys_setreuid(0, NOID), -EPERM);
	KT_EXPECT_EQ(sys_setresuid(NOID, NOID, 0), -EPERM);
	KT_EXPECT(kt_uids_are({ 1000, 1000, 1000, 1000 }));
	/* setfsuid answers the previous id whatever happens. */
	KT_EXPECT_EQ(sys_setfsuid(0), 1000);
	KT_EXPECT_EQ(current_fsuid().val, 1000u);
	KT_EXPECT_EQ(sys_getuid(), 1000);
	KT_EXPECT_EQ(sys_geteuid(), 1000);
}

KSELFTEST(ids_setuid_rules)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_setuid_rules));
}

void kt_setgid_rules(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	const struct cred *c;
	u32 __user *ids = (u32 __user *)KT_UDATA;
	u32 got[3];

	KT_EXPECT_EQ(sys_setresgid(10, 20, 30), 0);
	KT_EXPECT_EQ(sys_getresgid(ids, ids + 1, ids + 2), 0);
	KT_EXPECT_EQ(copy_from_user(got, ids, sizeof(got)), 0UL);
	KT_EXPECT(got[0] == 10 && got[1] == 20 && got[2] == 30);
	KT_EXPECT_EQ(current_fsgid().val, 20u);
	/* A faulting store stops the call. */
	KT_EXPECT_EQ(sys_getresgid(ids, (u32 __user *)8, ids + 2), -EFAULT);

	/* Without CAP_SETGID only ids held may be taken. */
	KT_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0);
	KT_EXPECT(!capable(CAP_SETGID));
	KT_EXPECT_EQ(sys_setgid(40), -EPERM);
	KT_EXPECT_EQ(sys_setgid(30), 0);
	c = current_cred();
	KT_EXPECT(c->gid.val == 10 && c->egid.val == 30 && c->sgid.val == 30 && c->fsgid.val == 30);
	KT_EXPECT_EQ(sys_setregid(30, NOID), 0);
	KT_EXPECT_EQ(sys_setregid(NOID, 40), -EPERM);
	KT_EXPECT_EQ(sys_setfsgid(10), 30);
	KT_EXPECT_EQ(sys_setfsgid(40), 30);
	KT_EXPECT_EQ(current_fsgid().val, 30u);
	KT_EXPECT_EQ(sys_getgid(), 30);
}

KSELFTEST(ids_setgid_rules)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_setgid_rules));
}

/* A user over its process limit: setuid still succeeds but marks the task;
 * going back below clears the mark. */
void kt_setuid_nproc(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct rlimit *lim = &current->signal->rlim[RLIMIT_NPROC];
	struct rlimit saved = *lim;

	lim->rlim_cur = 0;
	KT_EXPECT_EQ(sys_setresuid(4242, NOID, NOID), 0);
	KT_EXPECT(current->flags & PF_NPROC_EXCEEDED);
	lim->rlim_cur = saved.rlim_cur;
	KT_EXPECT_EQ(sys_setresuid(4243, NOID, NOID), 0);
	KT_EXPECT(!(current->flags & PF_NPROC_EXCEEDED));
}

KSELFTEST(ids_setuid_over_process_limit_marks)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_setuid_nproc));
}

void kt_sessions(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	long me = sys_getpid();

	/* A fresh task leads no group: a session of its own is allowed. */
	KT_EXPECT(sys_getpgrp() != me);
	KT_EXPECT_EQ(sys_setsid(), me);
	KT_EXPECT_EQ(sys_getsid(0), me);
	KT_EXPECT_EQ(sys_getpgid(0), me);
	KT_EXPECT_EQ(sys_getsid(me), me);
	KT_EXPECT(current->signal->leader);
	/* Twice: already a session leader. */
	KT_EXPECT_EQ(sys_setsid(), -EPERM);
	/* A session leader cannot change its group. */
	KT_EXPECT_EQ(sys_setpgid(0, 0), -EPERM);
	KT_EXPECT_EQ(sys_setpgid(0, -1), -EINVAL);
	/* Process 1 is neither the caller nor its child. */
	KT_EXPECT_EQ(sys_setpgid(1, 0), -ESRCH);
	KT_EXPECT_EQ(sys_getpgid(0x7ffffff0), -ESRCH);
	KT_EXPECT_EQ(sys_getsid(0x7ffffff0), -ESRCH);
}

KSELFTEST(ids_setsid_and_session_rules)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_sessions));
}

void kt_group_leader(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	long me = sys_getpid();

	KT_EXPECT_EQ(sys_setpgid(0, 0), 0);
	KT_EXPECT_EQ(sys_getpgrp(), me);
	/* A group leader cannot start a session: its group would outlive it
	 * in the old session. */
	KT_EXPECT_EQ(sys_setsid(), -EPERM);
	KT_EXPECT(!current->signal->leader);
	/* A group that does not exist in the session. */
	KT_EXPECT_EQ(sys_setpgid(0, 0x7ffffff0), -EPERM);
}

KSELFTEST(ids_setsid_by_group_leader_refused)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_group_leader));
}

void kt_umask(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	int old = current->fs->umask;

	KT_EXPECT_EQ(sys_umask(0777 | 01000), old);
	KT_EXPECT_EQ(current->fs->umask, 0777);
	KT_EXPECT_EQ(sys_umask(022), 0777);
}

KSELFTEST(ids_umask_keeps_permission_bits)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_umask));
}

/* ------------------------------------------------------------ capabilities */

struct kt_capbuf {
	struct __user_cap_header_struct hdr;
	struct __user_cap_data_struct data[2];
};

#define KT_CAPHDR ((struct __user_cap_header_struct __user *)KT_UDATA)
#define KT_CAPDATA ((struct __user_cap_data_struct __user *)((char __user *)KT_UDATA + 64))

long kt_capget(u32 version, int pid, bool with_data, struct kt_capbuf *out)
{
	struct __user_cap_header_struct hdr = { version, pid };
	long ret;

	memset(out, 0xa5, sizeof(*out));
	if (copy_to_user(KT_CAPHDR, &hdr, sizeof(hdr)) ||
	    clear_user(KT_CAPDATA, sizeof(out->data)))
		return -999;
	ret = sys_capget(KT_CAPHDR, with_data ? KT_CAPDATA : nullptr);
	if (copy_from_user(&out->hdr, KT_CAPHDR, sizeof(out->hdr)) ||
	    copy_from_user(out->data, KT_CAPDATA, sizeof(out->data)))
		return -999;
	return ret;
}

long kt_capset(u32 version, int pid, const struct __user_cap_data_struct *data, unsigned n)
{
	struct __user_cap_header_struct hdr = { version, pid };

	if (copy_to_user(KT_CAPHDR, &hdr, sizeof(hdr)) ||
	    copy_to_user(KT_CAPDATA, data, n * sizeof(*data)))
		return -999;
	return sys_capset(KT_CAPHDR, KT_CAPDATA);
}

void kt_capget_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kt_capbuf b;

	/* A version probe: no data, the preferred version written back. */
	KT_EXPECT_EQ(kt_capget(0, 0, false, &b), 0);
	KT_EXPECT_EQ(b.hdr.version, 0x20080522u);
	KT_EXPECT_EQ(kt_capget(0, 0, true, &b), -EINVAL);
	KT_EXPECT_EQ(b.hdr.version, 0x20080522u);
	KT_EXPECT_EQ(kt_capget(_KERNEL_CAPABILITY_VERSION_3, -1, true, &b), -EINVAL);
	KT_EXPECT_EQ(kt_capget(_KERNEL_CAPABILITY_VERSION_3, 0x7ffffff0, true, &b), -ESRCH);
	KT_EXPECT_EQ(sys_capget((struct __user_cap_header_struct __user *)8, nullptr), -EFAULT);

	/* Version 3: both words; version 1: the first record only. */
	KT_EXPECT_EQ(kt_capget(_KERNEL_CAPABILITY_VERSION_3, 0, true, &b), 0);
	KT_EXPECT(b.data[0].effective == 0xffffffffu && b.data[1].effective == 0x3f &&
		  b.data[1].permitted == 0x3f && b.data[1].inheritable == 0);
	KT_EXPECT_EQ(kt_capget(_KERNEL_CAPABILITY_VERSION_1, (int)sys_getpid(), true, &b), 0);
	KT_EXPECT(b.data[0].permitted == 0xffffffffu && b.data[1].permitted == 0);

	/* Another task's sets: process 1 runs with every capability. */
	KT_EXPECT_EQ(kt_capget(_KERNEL_CAPABILITY_VERSION_3, 1, true, &b), 0);
	KT_EXPECT_EQ(b.data[1].permitted, 0x3fu);
}

KSELFTEST(caps_capget_versions_and_targets)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_capget_body));
}

void kt_capset_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct __user_cap_data_struct d[2] = { { 0xffffffffu, 0xffffffffu, 0 },
					       { 0xffffffffu, 0xffffffffu, 0 } };
	const struct cred *c;

	/* Only the caller's own sets. */
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_3, 1, d, 2), -EPERM);
	KT_EXPECT_EQ(kt_capset(0x12345678, 0, d, 2), -EINVAL);
	/* Bits above capability 37 are stored masked off. */
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_3, (int)sys_getpid(), d, 2), 0);
	c = current_cred();
	KT_EXPECT(c->cap_effective.cap[1] == 0x3f && c->cap_permitted.cap[1] == 0x3f);
	/* Version 1 supplies no upper word: capabilities 32..37 go. */
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_1, 0, d, 1), 0);
	c = current_cred();
	KT_EXPECT(c->cap_permitted.cap[1] == 0 && c->cap_effective.cap[1] == 0);
	KT_EXPECT(c->cap_permitted.cap[0] == 0xffffffffu);
	/* The effective set must stay within the permitted one, and the
	 * permitted set cannot grow. */
	d[0].permitted = 1u << CAP_SETUID;
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_3, 0, d, 2), -EPERM);
	d[0].effective = d[0].permitted;
	d[1].effective = d[1].permitted = 0;
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_3, 0, d, 2), 0);
	d[1].permitted = 1;
	KT_EXPECT_EQ(kt_capset(_KERNEL_CAPABILITY_VERSION_3, 0, d, 2), -EPERM);
	c = current_cred();
	KT_EXPECT(c->cap_permitted.cap[0] == 1u << CAP_SETUID && c->cap_permitted.cap[1] == 0);
}

KSELFTEST(caps_capset_rules)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_capset_body));
}

/* Only a granted check of the current task's own credentials marks it as
 * having used a privilege. */
void kt_superpriv(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	current->flags &= ~PF_SUPERPRIV;
	KT_EXPECT(has_capability(current, CAP_SYS_ADMIN));
	KT_EXPECT(has_ns_capability_noaudit(current, &init_user_ns, CAP_SYS_ADMIN));
	KT_EXPECT(!(current->flags & PF_SUPERPRIV));
	KT_EXPECT(ns_capable_noaudit(&init_user_ns, CAP_SYS_ADMIN));
	KT_EXPECT(current->flags & PF_SUPERPRIV);
	KT_EXPECT(ptracer_capable(current, &init_user_ns));

	/* After dropping every capability nothing is granted nor marked. */
	KT_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0);
	current->flags &= ~PF_SUPERPRIV;
	KT_EXPECT(!capable(CAP_SYS_ADMIN));
	KT_EXPECT(!(current->flags & PF_SUPERPRIV));
}

KSELFTEST(caps_checks_mark_superpriv)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_superpriv));
}

/* ------------------------------------------------------------ personality */

void kt_personality(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	unsigned int now = current->personality;

	KT_EXPECT_EQ(sys_personality(0xffffffff), now);
	KT_EXPECT_EQ(current->personality, now);
	/* Any value is stored as it stands, unknown flags included. */
	KT_EXPECT_EQ(sys_personality(PER_SVR4), now);
	KT_EXPECT_EQ(sys_personality(0xffffffff), PER_SVR4);
	KT_EXPECT_EQ(sys_personality(0xfffffffe), PER_SVR4);
	/* Reported as an unsigned 32-bit word, never as an error. */
	KT_EXPECT_EQ(sys_personality(ADDR_NO_RANDOMIZE), 0xfffffffeL);
	KT_EXPECT_EQ(current->personality, (unsigned)ADDR_NO_RANDOMIZE);
}

KSELFTEST(personality_stored_as_given)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_personality));
}

} // namespace

KOVRA_END_DECLS
