/* Self-tests of the control-group core: an equal css_set is reused rather
 * than made again, a controller's veto of a migration cancels only the
 * controllers asked before it, task iteration survives tasks migrating
 * under it, a controller enabled again waits for its old csses to go
 * offline, and a socket references its creator's group. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/mutex.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/kthread.h>
#include <kovra/timer.h>
#include <kovra/percpu-rwsem.h>
#include <kovra/percpu-refcount.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/err.h>
#include <kovra/sock.h>
#include <kovra/net_namespace.h>
#include <kovra/namei.h>
#include <kovra/sprintf.h>
#include "kt_sysfs_mount.h"
#include <kovra/completion.h>
#include <kovra/delay.h>
#include "sched_tasks.h"
#include "../../kernel/cgroup/cgroup-internal.h"

/* Tasks of earlier tests may still be ending on other CPUs and drop their
 * references to the first set meanwhile: a step counts only when the
 * count moved by nothing else, which a quiet moment soon gives. */
KSELFTEST(cgroup_equal_css_set_is_reused)
{
	struct css_set *cset = nullptr;
	int count = 0, taken = 0, dropped = 0;

	for (int i = 0; i < 100 && (taken != 1 || dropped != 1); i++) {
		int refs;

		mutex_lock(&cgroup_mutex);
		count = css_set_count;
		refs = init_css_set.refcount.read();
		/* The first task's set in the default root group is that
		 * group's set with the same csses: found in the table, not
		 * made. */
		cset = find_css_set(&init_css_set, &cgrp_dfl_root.cgrp);
		taken = init_css_set.refcount.read() - refs;
		count = css_set_count - count;
		mutex_unlock(&cgroup_mutex);
		if (!cset)
			break;
		refs = init_css_set.refcount.read();
		put_css_set(cset);
		dropped = refs - init_css_set.refcount.read();
		if (cset != &init_css_set)
			break;
		/* The runner may be the idle task, which cannot sleep: let
		 * this CPU's ending tasks run, and the others' a moment. */
		kst_yield();
		mdelay(1);
	}
	KT_EXPECT(cset == &init_css_set);
	KT_EXPECT_EQ(count, 0);
	KT_EXPECT_EQ(taken, 1);
	KT_EXPECT_EQ(dropped, 1);
}

namespace {

int kst_asked[CGROUP_SUBSYS_COUNT], kst_cancelled[CGROUP_SUBSYS_COUNT];

int kst_can_attach(struct cgroup_taskset *tset)
{
	kst_asked[tset->ssid]++;
	return 0;
}

int kst_can_attach_veto(struct cgroup_taskset *tset)
{
	kst_asked[tset->ssid]++;
	return -EDOM;
}

void kst_cancel_attach(struct cgroup_taskset *tset)
{
	kst_cancelled[tset->ssid]++;
}

} // namespace

KSELFTEST(cgroup_veto_of_the_third_controller_cancels_the_first_two)
{
	/* Four controllers of a made-up hierarchy (ids 1 to 4); the third
	 * refuses.  A source set with no task keeps the commit empty. */
	static const int ids[] = { cpu_cgrp_id, cpuacct_cgrp_id, io_cgrp_id, memory_cgrp_id };
	struct cgroup_subsys saved[4];
	struct cgroup_root *root;
	struct cgroup_taskset tset;
	struct css_set *cset;
	int i, ret;

	root = (struct cgroup_root *)kzalloc(sizeof(*root), GFP_KERNEL);
	cset = (struct css_set *)kzalloc(sizeof(*cset), GFP_KERNEL);
	if (!KT_EXPECT(root && cset)) {
		kfree(root);
		kfree(cset);
		return;
	}
	INIT_LIST_HEAD(&cset->mg_tasks);
	INIT_LIST_HEAD(&cset->tasks);
	INIT_LIST_HEAD(&tset.src_csets);
	INIT_LIST_HEAD(&tset.dst_csets);
	tset.csets = &tset.src_csets;
	tset.ssid = 0;
	list_add_tail(&cset->mg_node, &tset.src_csets);
	memset(kst_asked, 0, sizeof(kst_asked));
	memset(kst_cancelled, 0, sizeof(kst_cancelled));

	mutex_lock(&cgroup_mutex);
	for (i = 0; i < 4; i++) {
		struct cgroup_subsys *ss = cgroup_subsys[ids[i]];

		saved[i] = *ss;
		ss->can_attach = i == 2 ? kst_can_attach_veto : kst_can_attach;
		ss->cancel_attach = kst_cancel_attach;
		ss->attach = nullptr;
		root->subsys_mask |= 1U << ids[i];
	}
	ret = cgroup_taskset_migrate(&tset, root);
	for (i = 0; i < 4; i++)
		*cgroup_subsys[ids[i]] = saved[i];
	mutex_unlock(&cgroup_mutex);

	KT_EXPECT_EQ(ret, -EDOM);
	KT_EXPECT(kst_asked[ids[0]] == 1 && kst_asked[ids[1]] == 1 && kst_asked[ids[2]] == 1);
	KT_EXPECT_EQ(kst_asked[ids[3]], 0);
	KT_EXPECT(kst_cancelled[ids[0]] == 1 && kst_cancelled[ids[1]] == 1);
	KT_EXPECT(kst_cancelled[ids[2]] == 0 && kst_cancelled[ids[3]] == 0);
	KT_EXPECT(list_empty(&tset.src_csets));
	kfree(cset);
	kfree(root);
}

namespace {

/* The default hierarchy mounted on dir, with groups "a" and "b" made in
 * it and referenced. */
struct kst_cg {
	struct kt_sysfs_mount m;
	const char *dir;
	bool mounted;
	struct cgroup *a, *b;
};

bool kst_cg_enter(struct kselftest_ctx *__kst_ctx, struct kst_cg *cg, const char *dir)
{
	char path[64];

	cg->dir = dir;
	cg->a = cg->b = nullptr;
	cg->mounted = kt_fs_mount_enter(__kst_ctx, &cg->m, dir, "cgroup2");
	if (!cg->mounted)
		return false;
	snprintf(path, sizeof(path), "%s/a", dir);
	KT_EXPECT_EQ(sys_mkdir(kt_user(path), 0755), 0);
	snprintf(path, sizeof(path), "%s/b", dir);
	KT_EXPECT_EQ(sys_mkdir(kt_user(path), 0755), 0);
	cg->a = cgroup_get_from_path("/a");
	cg->b = cgroup_get_from_path("/b");
	if (IS_ERR(cg->a))
		cg->a = nullptr;
	if (IS_ERR(cg->b))
		cg->b = nullptr;
	return KT_EXPECT(cg->a && cg->b);
}

void kst_cg_leave(struct kselftest_ctx *__kst_ctx, struct kst_cg *cg)
{
	char path[64];

	if (!cg->mounted)
		return;
	if (cg->a)
		cgroup_put(cg->a);
	if (cg->b)
		cgroup_put(cg->b);
	snprintf(path, sizeof(path), "%s/a", cg->dir);
	KT_EXPECT_EQ(sys_rmdir(kt_user(path)), 0);
	snprintf(path, sizeof(path), "%s/b", cg->dir);
	KT_EXPECT_EQ(sys_rmdir(kt_user(path)), 0);
	kt_sysfs_mount_leave(__kst_ctx, &cg->m);
}

int kst_move(struct task_struct *task, struct cgroup *to)
{
	int ret;

	mutex_lock(&cgroup_mutex);
	percpu_down_write(&cgroup_threadgroup_rwsem);
	ret = cgroup_attach_task(to, task, false);
	percpu_up_write(&cgroup_threadgroup_rwsem);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

int kst_idle_fn(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

constexpr int KST_NR_IDLE = 4;

int kst_index(struct task_struct *const tasks[], struct task_struct *t)
{
	for (int i = 0; i < KST_NR_IDLE; i++)
		if (tasks[i] == t)
			return i;
	return -1;
}

} // namespace

KST_IN_TASK(cgroup_task_iteration_while_tasks_migrate)
{
	struct task_struct *tasks[KST_NR_IDLE] = {};
	struct css_task_iter it;
	struct task_struct *t, *first, *pending;
	struct css_set *cset;
	struct kst_cg cg;
	int seen[KST_NR_IDLE] = {};
	int i, strangers = 0, count;

	if (!kst_cg_enter(__kst_ctx, &cg, "/kt_cgiter"))
		goto out;
	for (i = 0; i < KST_NR_IDLE; i++) {
		t = kthread_run(kst_idle_fn, nullptr, "kst_cgiter/%d", i);
		if (!KT_EXPECT(!IS_ERR(t)))
			goto out_stop;
		tasks[i] = t;
		if (!KT_EXPECT_EQ(kst_move(t, cg.a), 0))
			goto out_stop;
	}

	/* The task the walk stands on moves away: the walk goes on with the
	 * group's other tasks, never with the moved one nor with its new
	 * group's. */
	css_task_iter_start(&cg.a->self, &it);
	first = css_task_iter_next(&it);
	spin_lock_irq(&css_set_lock);
	pending = it.task_pos ? list_entry(it.task_pos, struct task_struct, cg_list) : nullptr;
	spin_unlock_irq(&css_set_lock);
	KT_EXPECT(kst_index(tasks, first) >= 0 && kst_index(tasks, pending) >= 0 && first != pending);
	if (pending)
		KT_EXPECT_EQ(kst_move(pending, cg.b), 0);
	while ((t = css_task_iter_next(&it))) {
		i = kst_index(tasks, t);
		if (i < 0)
			strangers++;
		else
			seen[i]++;
	}
	css_task_iter_end(&it);
	KT_EXPECT_EQ(strangers, 0);
	for (i = 0; i < KST_NR_IDLE; i++)
		KT_EXPECT_EQ(seen[i], tasks[i] == first || tasks[i] == pending ? 0 : 1);

	/* Every task leaves while the walk stands in the group's set: the
	 * walk ends, and the emptied set lives until the walk lets it go. */
	css_task_iter_start(&cg.a->self, &it);
	first = css_task_iter_next(&it);
	KT_EXPECT(kst_index(tasks, first) >= 0);
	cset = it.cur_cset;
	count = css_set_count;
	KT_EXPECT_EQ(cgroup_transfer_tasks(cg.b, cg.a), 0);
	KT_EXPECT_EQ(cset->refcount.read(), 1);
	KT_EXPECT(css_task_iter_next(&it) == nullptr);
	css_task_iter_end(&it);
	KT_EXPECT_EQ(css_set_count, count - 1);

out_stop:
	/* Back to the root first: a stopped thread may not have left its
	 * group yet when the stop returns. */
	for (i = 0; i < KST_NR_IDLE; i++)
		if (tasks[i]) {
			KT_EXPECT_EQ(kst_move(tasks[i], &cgrp_dfl_root.cgrp), 0);
			kthread_stop(tasks[i]);
		}
out:
	kst_cg_leave(__kst_ctx, &cg);
}

namespace {

struct cgroup_subsys_state *(*kst_pids_real_alloc)(struct cgroup_subsys_state *parent);
int kst_pids_allocs, kst_pids_offlines, kst_pids_offlines_at_alloc;

struct cgroup_subsys_state *kst_pids_alloc(struct cgroup_subsys_state *parent)
{
	kst_pids_allocs++;
	kst_pids_offlines_at_alloc = min(kst_pids_offlines_at_alloc, READ_ONCE(kst_pids_offlines));
	return kst_pids_real_alloc(parent);
}

void kst_pids_offline(struct cgroup_subsys_state *css)
{
	/* Late, so that an enable that did not wait would overtake it. */
	msleep(30);
	WRITE_ONCE(kst_pids_offlines, kst_pids_offlines + 1);
}

} // namespace

KST_IN_TASK(cgroup_reenabled_controller_waits_for_old_csses_offline)
{
	char path[64];
	struct kst_cg cg;
	int made;

	if (!kst_cg_enter(__kst_ctx, &cg, "/kt_cgre")) {
		kst_cg_leave(__kst_ctx, &cg);
		return;
	}
	snprintf(path, sizeof(path), "%s/cgroup.subtree_control", cg.dir);
	mutex_lock(&cgroup_mutex);
	KT_EXPECT(pids_cgrp_subsys.css_offline == nullptr);
	kst_pids_real_alloc = pids_cgrp_subsys.css_alloc;
	pids_cgrp_subsys.css_alloc = kst_pids_alloc;
	pids_cgrp_subsys.css_offline = kst_pids_offline;
	kst_pids_allocs = kst_pids_offlines = 0;
	mutex_unlock(&cgroup_mutex);

	/* One pids css per child of the root ("a", "b" and any other). */
	KT_EXPECT_EQ(kt_sysfs_write(path, "+pids"), 5);
	made = kst_pids_allocs;
	KT_EXPECT(made >= 2);

	kst_pids_allocs = 0;
	kst_pids_offlines_at_alloc = INT_MAX;
	KT_EXPECT_EQ(kt_sysfs_write(path, "-pids"), 5);
	KT_EXPECT_EQ(kt_sysfs_write(path, "+pids"), 5);
	KT_EXPECT_EQ(kst_pids_allocs, made);
	KT_EXPECT_EQ(kst_pids_offlines_at_alloc, made);

	KT_EXPECT_EQ(kt_sysfs_write(path, "-pids"), 5);
	/* The hooks go back once the csses killed last are offline. */
	for (int i = 0; i < 1000 && READ_ONCE(kst_pids_offlines) < 2 * made; i++)
		msleep(10);
	KT_EXPECT_EQ(READ_ONCE(kst_pids_offlines), 2 * made);
	mutex_lock(&cgroup_mutex);
	pids_cgrp_subsys.css_alloc = kst_pids_real_alloc;
	pids_cgrp_subsys.css_offline = nullptr;
	mutex_unlock(&cgroup_mutex);
	kst_cg_leave(__kst_ctx, &cg);
}

namespace {

struct proto kst_cg_proto = {
	.obj_size = sizeof(struct sock),
	.name = "KSTCG",
};

/* The references held on a live group's own css. */
long kst_refs(struct cgroup *cgrp)
{
	struct percpu_ref *ref = &cgrp->self.refcnt;
	unsigned long *pcpu;
	long sum;
	int cpu;

	rcu_read_lock_sched();
	sum = ref->count.read();
	if (__ref_is_percpu(ref, &pcpu)) {
		for_each_possible_cpu(cpu)
			sum += (long)*per_cpu_ptr(pcpu, cpu);
		sum -= (long)(1UL << (BITS_PER_LONG - 1));
	}
	rcu_read_unlock_sched();
	return sum;
}

/* A clone comes back locked. */
struct sock *kst_clone(struct sock *sk) __no_thread_safety_analysis
{
	struct sock *clone = sk_clone_lock(sk, GFP_KERNEL);

	if (clone)
		spin_unlock(&clone->sk_lock.slock);
	return clone;
}

/* Makes the sockets in a task of its own, which a test can move between
 * groups (a self-test's task is on no group's list). */
struct kst_sock_work {
	struct completion made;
	struct sock *sk, *clone, *plain;
};

int kst_sock_fn(void *arg)
{
	struct kst_sock_work *w = (struct kst_sock_work *)arg;

	w->sk = sk_alloc(&init_net, 1, GFP_KERNEL, &kst_cg_proto, 1);
	if (w->sk) {
		/* A clone names its parent's group, with a reference of its
		 * own, even once association is off. */
		cgroup_sk_alloc_disabled = true;
		w->clone = kst_clone(w->sk);
		w->plain = sk_alloc(&init_net, 1, GFP_KERNEL, &kst_cg_proto, 1);
		cgroup_sk_alloc_disabled = false;
	}
	complete(&w->made);
	return kst_idle_fn(nullptr);
}

} // namespace

KST_IN_TASK(cgroup_socket_keeps_its_creators_group)
{
	static struct kst_sock_work w;
	struct task_struct *k;
	struct kst_cg cg;
	long refs;

	memset(&w, 0, sizeof(w));
	init_completion(&w.made);
	if (!kst_cg_enter(__kst_ctx, &cg, "/kt_cgsk")) {
		kst_cg_leave(__kst_ctx, &cg);
		return;
	}
	k = kthread_create(kst_sock_fn, &w, "kst_cgsock");
	if (!KT_EXPECT(!IS_ERR(k))) {
		kst_cg_leave(__kst_ctx, &cg);
		return;
	}
	KT_EXPECT_EQ(kst_move(k, cg.a), 0);
	refs = kst_refs(cg.a);
	wake_up_process(k);
	wait_for_completion(&w.made);
	if (KT_EXPECT(w.sk && w.clone && w.plain)) {
		KT_EXPECT(sock_cgroup_ptr(&w.sk->sk_cgrp_data) == cg.a);
		KT_EXPECT(sock_cgroup_ptr(&w.clone->sk_cgrp_data) == cg.a);
		KT_EXPECT_EQ(w.plain->sk_cgrp_data.val, (u64)0);
		KT_EXPECT(sock_cgroup_ptr(&w.plain->sk_cgrp_data) == &cgrp_dfl_root.cgrp);
		KT_EXPECT_EQ(kst_refs(cg.a), refs + 2);

		/* A refused clone (its filter cannot be charged) gives back
		 * the reference it took. */
		static char fake_filter[16];

		refs = kst_refs(cg.a);
		RCU_INIT_POINTER(w.sk->sk_filter, (struct sk_filter *)fake_filter);
		KT_EXPECT(kst_clone(w.sk) == nullptr);
		RCU_INIT_POINTER(w.sk->sk_filter, nullptr);
		KT_EXPECT_EQ(kst_refs(cg.a), refs);
	}
	/* The creator moving on leaves the sockets where they were made;
	 * freeing them drops their references. */
	KT_EXPECT_EQ(kst_move(k, &cgrp_dfl_root.cgrp), 0);
	refs = kst_refs(cg.a);
	if (w.sk)
		KT_EXPECT(sock_cgroup_ptr(&w.sk->sk_cgrp_data) == cg.a);
	if (w.plain)
		sk_free(w.plain);
	KT_EXPECT_EQ(kst_refs(cg.a), refs);
	if (w.clone)
		sk_free(w.clone);
	if (w.sk)
		sk_free(w.sk);
	KT_EXPECT_EQ(kst_refs(cg.a), refs - (w.clone ? 1 : 0) - (w.sk ? 1 : 0));
	kthread_stop(k);
	kst_cg_leave(__kst_ctx, &cg);
}
