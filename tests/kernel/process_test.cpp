/* Self-tests of processes: the clone refusals, pid allocation with its
 * wrap, nested pid namespaces, and fork, exit and wait from user mode
 * (status, reports, options, reparenting to a sibling thread). */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/rcupdate.h>
#include <kovra/completion.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/resource.h>
#include <kovra/sched_user.h>
#include <kovra/start.h>
#include "sched_tasks.h"
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

/* wait4(-1, 0, 0x10, 0) -> [0x100]; wait4(-1, 0, WNOHANG, 0) without children
 * -> [0x108]; wait4(INT_MIN, 0, 0, 0) -> [0x110]; clone(CLONE_VM | SIGCHLD,
 * 0x401e00) -> [0x118], the child waiting on the futex word [0x160] until it
 * is set, then exit_group(256); wait4(-1, 0, WNOHANG, 0) -> [0x120] while
 * it waits, so that the child cannot have ended, however late this runs;
 * [0x160] = 1 and a futex wake; wait4(child, 0x401200, 0, 0) -> [0x128];
 * fork -> [0x130], the child
 * exit(7); waitid(P_PID, child, 0x401300, WEXITED, 0) -> [0x138]; getpid ->
 * [0x140], getppid -> [0x148], gettid -> [0x150]; ud2 */
const u8 kst_prog_wait[] = {
	0xb8, 0x3d, 0x00, 0x00, 0x00, 0x48, 0xc7, 0xc7, 0xff, 0xff, 0xff, 0xff,
	0x31, 0xf6, 0xba, 0x10, 0x00, 0x00, 0x00, 0x45, 0x31, 0xd2, 0x0f, 0x05,
	0x48, 0x89, 0x04, 0x25, 0x00, 0x11, 0x40, 0x00, 0xb8, 0x3d, 0x00, 0x00,
	0x00, 0x48, 0xc7, 0xc7, 0xff, 0xff, 0xff, 0xff, 0x31, 0xf6, 0xba, 0x01,
	0x00, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x08, 0x11, 0x40,
	0x00, 0xb8, 0x3d, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x00, 0x80, 0x31,
	0xf6, 0x31, 0xd2, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x10, 0x11, 0x40,
	0x00, 0xb8, 0x38, 0x00, 0x00, 0x00, 0xbf, 0x11, 0x01, 0x00, 0x00, 0xbe,
	0x00, 0x1e, 0x40, 0x00, 0x31, 0xd2, 0x45, 0x31, 0xd2, 0x45, 0x31, 0xc0,
	0x0f, 0x05, 0x48, 0x85, 0xc0, 0x0f, 0x84, 0xd5, 0x00, 0x00, 0x00, 0x48,
	0x89, 0x04, 0x25, 0x18, 0x11, 0x40, 0x00, 0xb8, 0x3d, 0x00, 0x00, 0x00,
	0x48, 0xc7, 0xc7, 0xff, 0xff, 0xff, 0xff, 0x31, 0xf6, 0xba, 0x01, 0x00,
	0x00, 0x00, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x20, 0x11, 0x40, 0x00,
	0xc7, 0x04, 0x25, 0x60, 0x11, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0xb8,
	0xca, 0x00, 0x00, 0x00, 0xbf, 0x60, 0x11, 0x40, 0x00, 0xbe, 0x81, 0x00,
	0x00, 0x00, 0xba, 0x01, 0x00, 0x00, 0x00, 0x0f, 0x05, 0xb8, 0x3d, 0x00,
	0x00, 0x00, 0x48, 0x8b, 0x3c, 0x25, 0x18, 0x11, 0x40, 0x00, 0xbe, 0x00,
	0x12, 0x40, 0x00, 0x31, 0xd2, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x28,
	0x11, 0x40, 0x00, 0xb8, 0x39, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x85,
	0xc0, 0x0f, 0x84, 0x8f, 0x00, 0x00, 0x00, 0x48, 0x89, 0x04, 0x25, 0x30,
	0x11, 0x40, 0x00, 0xb8, 0xf7, 0x00, 0x00, 0x00, 0xbf, 0x01, 0x00, 0x00,
	0x00, 0x48, 0x8b, 0x34, 0x25, 0x30, 0x11, 0x40, 0x00, 0xba, 0x00, 0x13,
	0x40, 0x00, 0x41, 0xba, 0x04, 0x00, 0x00, 0x00, 0x45, 0x31, 0xc0, 0x0f,
	0x05, 0x48, 0x89, 0x04, 0x25, 0x38, 0x11, 0x40, 0x00, 0xb8, 0x27, 0x00,
	0x00, 0x00, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x40, 0x11, 0x40, 0x00,
	0xb8, 0x6e, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x89, 0x04, 0x25, 0x48,
	0x11, 0x40, 0x00, 0xb8, 0xba, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x48, 0x89,
	0x04, 0x25, 0x50, 0x11, 0x40, 0x00, 0x0f, 0x0b, 0x83, 0x3c, 0x25, 0x60,
	0x11, 0x40, 0x00, 0x00, 0x75, 0x18, 0xb8, 0xca, 0x00, 0x00, 0x00, 0xbf,
	0x60, 0x11, 0x40, 0x00, 0xbe, 0x80, 0x00, 0x00, 0x00, 0x31, 0xd2, 0x45,
	0x31, 0xd2, 0x0f, 0x05, 0xeb, 0xde, 0xb8, 0xe7, 0x00, 0x00, 0x00, 0xbf,
	0x00, 0x01, 0x00, 0x00, 0x0f, 0x05, 0xb8, 0x3c, 0x00, 0x00, 0x00, 0xbf,
	0x07, 0x00, 0x00, 0x00, 0x0f, 0x05,
};

/* clone(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
 * CLONE_VFORK | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID, 0x401d00, tid at
 * 0x401400) -> [0x108], the leader waiting until the thread gave up the
 * address space; ud2.  The thread: clone(CLONE_VM | SIGCHLD, 0x401c00) ->
 * [0x410], then exit(0); its child exit(5). */
const u8 kst_prog_orphan[] = {
	0xb8, 0x38, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x4f, 0x31, 0x00, 0xbe, 0x00,
	0x1d, 0x40, 0x00, 0xba, 0x00, 0x14, 0x40, 0x00, 0x41, 0xba, 0x00, 0x14,
	0x40, 0x00, 0x45, 0x31, 0xc0, 0x0f, 0x05, 0x48, 0x85, 0xc0, 0x74, 0x0a,
	0x48, 0x89, 0x04, 0x25, 0x08, 0x11, 0x40, 0x00, 0x0f, 0x0b, 0xb8, 0x38,
	0x00, 0x00, 0x00, 0xbf, 0x11, 0x01, 0x00, 0x00, 0xbe, 0x00, 0x1c, 0x40,
	0x00, 0x31, 0xd2, 0x45, 0x31, 0xd2, 0x45, 0x31, 0xc0, 0x0f, 0x05, 0x48,
	0x85, 0xc0, 0x74, 0x11, 0x48, 0x89, 0x04, 0x25, 0x10, 0x14, 0x40, 0x00,
	0xb8, 0x3c, 0x00, 0x00, 0x00, 0x31, 0xff, 0x0f, 0x05, 0xb8, 0x3c, 0x00,
	0x00, 0x00, 0xbf, 0x05, 0x00, 0x00, 0x00, 0x0f, 0x05,
};

struct kst_orphan_seen {
	bool thread_gone;
	bool reparented;
	long reaped;
	int status;
} kst_orphan;

/* At the leader's end, still in the leader: once the thread has gone,
 * its child must be the leader's own. */
void kst_orphan_at_end(struct kst_user *u)
{
	int tid = (int)*(const long *)(u->data_out + 0x108);
	int child = (int)*(const long *)(u->data_out + 0x410);
	struct task_struct *c;

	for (int i = 0; i < 1000 && find_task_by_vpid(tid); i++)
		kst_yield();
	kst_orphan.thread_gone = !find_task_by_vpid(tid);
	read_lock(&tasklist_lock);
	c = find_task_by_vpid(child);
	kst_orphan.reparented = c && c->real_parent == current && c->parent == current;
	read_unlock(&tasklist_lock);
	kst_orphan.reaped = kernel_wait4(child, &kst_orphan.status, __WNOTHREAD | __WALL, nullptr);
}

inline long kst_word(const struct kst_user *u, unsigned int off)
{
	return *(const long *)(u->data_out + off);
}

inline int kst_int(const struct kst_user *u, unsigned int off)
{
	return *(const int *)(u->data_out + off);
}

/* Allocates a pid in ns and makes it the caller's thread id, so that the
 * caller counts as living in ns; returns it, or null. */
struct pid *kst_enter_pid_ns(struct pid_namespace *ns)
{
	struct pid *pid = alloc_pid(ns);

	if (IS_ERR(pid))
		return nullptr;
	current->pids[PIDTYPE_PID].pid = pid;
	return pid;
}

/* Frees a pid made by hand (no task ever attached to it). */
void kst_drop_pid(struct pid *pid)
{
	unsigned int i;

	for (i = 0; i <= pid->level; i++) {
		struct pid_namespace *ns = pid->numbers[i].ns;

		/* The namespace takes no more ids, and the wake-ups free_pid
		 * makes for a dying namespace go to the caller. */
		if (ns != &init_pid_ns) {
			ns->child_reaper = current;
			disable_pid_allocation(ns);
		}
	}
	free_pid(pid);
}

/* A child that lives until the test lets it go.  It ends itself: a kernel
 * thread that returns goes on to user mode. */
volatile int kst_nproc_go;

int kst_nproc_child(void *unused)
{
	while (!__atomic_load_n(&kst_nproc_go, __ATOMIC_ACQUIRE))
		kst_yield();
	do_exit(0);
}

/* Waits for the user's count to come back to want as children are
 * released (the caller ignores SIGCHLD, so they are reaped as they exit). */
bool kst_processes_settle(struct user_struct *user, int want)
{
	for (int i = 0; i < 100000; i++) {
		if (user->processes.read_acquire() == want)
			return true;
		kst_yield();
	}
	return false;
}

/* Moves the current task's credentials to another user record, with the
 * given effective capabilities. */
bool kst_switch_user(struct user_struct *user, kuid_t uid, kernel_cap_t effective)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return false;
	free_uid(new_->user);
	new_->user = get_uid(user);
	new_->uid = new_->euid = new_->suid = new_->fsuid = uid;
	new_->cap_effective = effective;
	commit_creds(new_);
	return true;
}

/* The child of the body below: it ends only once released. */
struct kst_outlived {
	struct completion release;
	volatile int child_done;
	int pid;
} kst_outlived;

int kst_outliving_child(void *arg)
{
	wait_for_completion(&kst_outlived.release);
	kst_outlived.child_done = 1;
	do_exit(0);
}

void kst_outlived_body(struct kselftest_ctx *__kst_ctx)
{
	kst_outlived.pid = kernel_thread(kst_outliving_child, nullptr, SIGCHLD);
	KT_EXPECT(kst_outlived.pid > 0);
}

} // namespace

KSELFTEST(process_clone_refusals)
{
	static const struct {
		unsigned long flags;
		long want;
	} cases[] = {
		{ CLONE_THREAD | CLONE_VM, -EINVAL },			/* thread without shared handlers */
		{ CLONE_SIGHAND, -EINVAL },				/* shared handlers without the address space */
		{ CLONE_NEWNS | CLONE_FS, -EINVAL },
		{ CLONE_NEWUSER | CLONE_FS, -EINVAL },
		{ CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWPID, -EINVAL },
		{ CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWUSER, -EINVAL },
	};
	/* Other CPUs make and end threads meanwhile, so the count of all
	 * threads proves nothing; this task's own children do. */
	auto children = [] {
		struct list_head *pos;
		int n = 0;

		read_lock(&tasklist_lock);
		list_for_each(pos, &current->children)
			n++;
		read_unlock(&tasklist_lock);
		return n;
	};
	int before = children();

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++)
		KT_EXPECT_EQ(_do_fork(cases[i].flags, 0, 0, nullptr, nullptr, 0), cases[i].want);
	/* Refused before anything was made. */
	KT_EXPECT_EQ(children(), before);
}

KST_IN_TASK(process_pid_wraps_to_300_and_namespaces_nest_32_deep)
{
	struct pid_namespace *ns[MAX_PID_NS_LEVEL + 1];
	struct pid *entered[MAX_PID_NS_LEVEL + 1];
	struct pid *saved = current->pids[PIDTYPE_PID].pid;
	struct pid *p, *q, *r, *w = nullptr;
	struct pid_namespace *deep;
	int level;

	ns[0] = &init_pid_ns;
	entered[0] = nullptr;
	/* The first id of a new namespace is 1; then ids climb, and after
	 * pid_max - 1 the search wraps to 300, skipping ids in use. */
	ns[1] = copy_pid_ns(CLONE_NEWPID, &init_user_ns, &init_pid_ns);
	if (!KT_EXPECT(!IS_ERR(ns[1])))
		return;
	KT_EXPECT_EQ(ns[1]->level, 1u);
	KT_EXPECT_EQ(pid_max, 32768);
	p = alloc_pid(ns[1]);
	if (!KT_EXPECT(!IS_ERR(p)))
		return;
	KT_EXPECT_EQ(pid_nr_ns(p, ns[1]), 1);
	KT_EXPECT(pid_nr(p) > 1);
	KT_EXPECT_EQ(find_pid_ns(1, ns[1]), p);
	KT_EXPECT_EQ(find_pid_ns(pid_nr(p), &init_pid_ns), p);

	ns[1]->last_pid = 299;
	q = alloc_pid(ns[1]);		/* 300, which the wrap must then skip */
	ns[1]->last_pid = 32766;
	r = alloc_pid(ns[1]);		/* 32767: ids up to pid_max - 1 in use */
	if (KT_EXPECT(!IS_ERR(q)) && KT_EXPECT(!IS_ERR(r))) {
		w = alloc_pid(ns[1]);
		KT_EXPECT_EQ(pid_nr_ns(q, ns[1]), 300);
		KT_EXPECT_EQ(pid_nr_ns(r, ns[1]), 32767);
		if (KT_EXPECT(!IS_ERR(w)))
			KT_EXPECT_EQ(pid_nr_ns(w, ns[1]), 301);
		else
			w = nullptr;
		KT_EXPECT_EQ(next_pidmap(ns[1], 1), 300);
	}

	/* Nest: every level is made from inside the one above it. */
	entered[1] = kst_enter_pid_ns(ns[1]);
	KT_EXPECT(entered[1] != nullptr);
	for (level = 2; level <= MAX_PID_NS_LEVEL && entered[level - 1]; level++) {
		ns[level] = copy_pid_ns(CLONE_NEWPID, &init_user_ns, ns[level - 1]);
		if (!KT_EXPECT(!IS_ERR(ns[level])))
			break;
		entered[level] = kst_enter_pid_ns(ns[level]);
		if (!KT_EXPECT(entered[level] != nullptr)) {
			put_pid_ns(ns[level]);
			break;
		}
	}
	level--;
	KT_EXPECT_EQ(level, MAX_PID_NS_LEVEL);
	/* A 33rd level is refused; a namespace other than the caller's own
	 * cannot be nested under. */
	deep = copy_pid_ns(CLONE_NEWPID, &init_user_ns, ns[level]);
	KT_EXPECT_EQ(PTR_ERR(deep), -ENOSPC);
	if (!IS_ERR(deep))
		put_pid_ns(deep);
	deep = copy_pid_ns(CLONE_NEWPID, &init_user_ns, ns[1]);
	KT_EXPECT_EQ(PTR_ERR(deep), -EINVAL);
	if (!IS_ERR(deep))
		put_pid_ns(deep);

	/* A level-2 id has three numbers, each found in its own namespace
	 * and invisible from a sibling or a child. */
	if (level >= 3) {
		struct pid *two = entered[2];

		KT_EXPECT_EQ(two->level, 2u);
		KT_EXPECT(pid_nr_ns(two, ns[0]) > 0);
		KT_EXPECT(pid_nr_ns(two, ns[1]) > 0);
		KT_EXPECT_EQ(pid_nr_ns(two, ns[2]), 1);
		KT_EXPECT_EQ(find_pid_ns(pid_nr_ns(two, ns[1]), ns[1]), two);
		KT_EXPECT_EQ(pid_nr_ns(two, ns[3]), 0);
		KT_EXPECT_EQ(pid_nr_ns(entered[3], ns[3]), 1);
		KT_EXPECT_EQ(pid_nr_ns(entered[3], ns[2]), 2);
		KT_EXPECT_EQ(pid_nr_ns(p, ns[2]), 0);
	}

	current->pids[PIDTYPE_PID].pid = saved;
	for (; level >= 1; level--) {
		if (entered[level])
			kst_drop_pid(entered[level]);
		if (level >= 2)
			put_pid_ns(ns[level]);
	}
	if (!IS_ERR(q))
		kst_drop_pid(q);
	if (!IS_ERR(r))
		kst_drop_pid(r);
	if (w)
		kst_drop_pid(w);
	kst_drop_pid(p);
	/* Allocation was disabled: the namespace takes no new id. */
	KT_EXPECT_EQ(PTR_ERR(alloc_pid(ns[1])), -ENOMEM);
	put_pid_ns(ns[1]);
}

KSELFTEST(process_fork_exit_and_wait_from_user_mode)
{
	static struct kst_user u;
	long child, forked;

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_wait;
	u.code_len = sizeof(kst_prog_wait);
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ(kst_word(&u, 0x100), -EINVAL);	/* option 0x10 */
	KT_EXPECT_EQ(kst_word(&u, 0x108), -ECHILD);	/* WNOHANG, no children */
	KT_EXPECT_EQ(kst_word(&u, 0x110), -ECHILD);	/* INT_MIN names no group */
	child = kst_word(&u, 0x118);
	KT_EXPECT(child > 0);
	KT_EXPECT_EQ(kst_word(&u, 0x120), 0);		/* WNOHANG, a live child */
	KT_EXPECT_EQ(kst_word(&u, 0x128), child);
	KT_EXPECT_EQ(kst_int(&u, 0x200), 0);		/* exit_group(256) keeps 8 bits */
	forked = kst_word(&u, 0x130);
	KT_EXPECT(forked > 0 && forked != child);
	KT_EXPECT_EQ(kst_word(&u, 0x138), 0);		/* waitid succeeded */
	KT_EXPECT_EQ(kst_int(&u, 0x300), SIGCHLD);
	KT_EXPECT_EQ(kst_int(&u, 0x308), 1);		/* CLD_EXITED */
	KT_EXPECT_EQ(kst_int(&u, 0x310), (int)forked);
	KT_EXPECT_EQ(kst_int(&u, 0x318), 7);
	KT_EXPECT(kst_word(&u, 0x140) > 0);
	KT_EXPECT_EQ(kst_word(&u, 0x148), 0);		/* the parent is an idle task */
	KT_EXPECT_EQ(kst_word(&u, 0x150), kst_word(&u, 0x140));
	/* Both children were reaped: their ids are free again. */
	KT_EXPECT(find_vpid((int)child) == nullptr);
	KT_EXPECT(find_vpid((int)forked) == nullptr);
}

/* A task of the harness that forked ends only after its child, whose exit
 * tells the parent it names: the child here ends after the body did. */
KSELFTEST(process_harness_task_outlived_by_its_child)
{
	bool gone = false;

	memset((void *)&kst_outlived, 0, sizeof(kst_outlived));
	init_completion(&kst_outlived.release);
	KT_EXPECT(kst_run_in_task(kst_outlived_body, __kst_ctx));
	if (kst_outlived.pid <= 0)
		return;
	complete(&kst_outlived.release);
	KT_EXPECT(kst_wait_tasks(&kst_outlived.child_done, 1));
	for (int i = 0; i < 1000000 && !gone; i++) {
		rcu_read_lock();
		gone = find_vpid(kst_outlived.pid) == nullptr;
		rcu_read_unlock();
		if (!gone)
			kst_yield();
	}
	KT_EXPECT(gone);
}

KSELFTEST(process_orphan_goes_to_a_sibling_thread)
{
	static struct kst_user u;
	long grandchild;

	memset(&u, 0, sizeof(u));
	memset(&kst_orphan, 0, sizeof(kst_orphan));
	u.code = kst_prog_orphan;
	u.code_len = sizeof(kst_prog_orphan);
	u.at_end = kst_orphan_at_end;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT(kst_word(&u, 0x108) > 0);			/* the thread */
	KT_EXPECT_EQ(kst_int(&u, 0x400), 0);			/* its tid cleared at exit */
	grandchild = kst_word(&u, 0x410);
	KT_EXPECT(grandchild > 0);
	KT_EXPECT(kst_orphan.thread_gone);
	KT_EXPECT(kst_orphan.reparented);
	/* Collected by the leader as its own child (__WNOTHREAD). */
	KT_EXPECT_EQ(kst_orphan.reaped, grandchild);
	KT_EXPECT_EQ(kst_orphan.status, 5 << 8);
}

/* A child counts in its real user's processes from creation until it is
 * released; a user other than root at its RLIMIT_NPROC may create one only
 * with CAP_SYS_RESOURCE or CAP_SYS_ADMIN. */
KST_IN_TASK(process_user_count_and_nproc_limit)
{
	static const struct {
		int drop[2];
		bool allowed;
	} cases[] = {
		{ { -1, -1 }, true },
		{ { CAP_SYS_RESOURCE, -1 }, true },
		{ { CAP_SYS_ADMIN, -1 }, true },
		{ { CAP_SYS_RESOURCE, CAP_SYS_ADMIN }, false },
	};
	const struct cred *old = current_cred();
	struct user_struct *user = alloc_uid(kuid_t{ 4321 });
	struct rlimit *lim = &current->signal->rlim[RLIMIT_NPROC];
	const struct rlimit saved = *lim;
	long child;

	if (!KT_EXPECT(user))
		return;
	kst_set_sig_handler(SIGCHLD, SIG_IGN);
	if (!KT_EXPECT(kst_switch_user(user, kuid_t{ 4321 }, old->cap_effective))) {
		free_uid(user);
		return;
	}
	KT_EXPECT_EQ(user->processes.read(), 1);

	__atomic_store_n(&kst_nproc_go, 0, __ATOMIC_RELEASE);
	child = kernel_thread(kst_nproc_child, nullptr, SIGCHLD);
	if (KT_EXPECT(child > 0)) {
		KT_EXPECT_EQ(user->processes.read(), 2);
		__atomic_store_n(&kst_nproc_go, 1, __ATOMIC_RELEASE);
		KT_EXPECT(kst_processes_settle(user, 1));
	}

	/* At the limit: the count (1, this task) equals the soft limit. */
	lim->rlim_cur = 1;
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		kernel_cap_t caps = CAP_FULL_SET;

		for (int d : cases[i].drop)
			if (d >= 0)
				cap_lower(&caps, d);
		if (!KT_EXPECT(kst_switch_user(user, kuid_t{ 4321 }, caps)))
			break;
		child = kernel_thread(kst_nproc_child, nullptr, SIGCHLD);
		if (cases[i].allowed)
			KT_EXPECT(child > 0);
		else
			KT_EXPECT_EQ(child, -EAGAIN);
		KT_EXPECT(kst_processes_settle(user, 1));
	}
	*lim = saved;

	/* Back to root's record, which this hand-made task never counted in. */
	KT_EXPECT(kst_switch_user(&root_user, GLOBAL_ROOT_UID, CAP_FULL_SET));
	KT_EXPECT_EQ(user->processes.read(), 0);
	free_uid(user);
}

KOVRA_END_DECLS
