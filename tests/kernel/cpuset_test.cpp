/* Self-tests of cpusets and CPU hot-plug: offlining the last CPU of a
 * legacy cpuset empties it and moves its tasks to the nearest ancestor
 * with CPUs; bringing the CPU back leaves the cpuset empty. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/kthread.h>
#include <kovra/sched.h>
#include <kovra/workqueue.h>
#include <kovra/namei.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/rcupdate.h>
#include "kt_sysfs_mount.h"
#include "sched_tasks.h"
#include "../../kernel/cgroup/cpuset-internal.h"

namespace {

int kst_cs_idle_fn(void *)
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

struct cpuset *kst_task_cs(struct task_struct *t)
{
	struct cpuset *cs;

	rcu_read_lock();
	cs = css_cs(task_css(t, cpuset_cgrp_id));
	rcu_read_unlock();
	return cs;
}

} // namespace

KST_IN_TASK(cpuset_offlined_last_cpu_moves_tasks_to_the_ancestor)
{
	const unsigned int cpu = 1;
	struct kt_sysfs_mount m;
	struct task_struct *t;
	struct cpuset *child;
	char buf[64], pid[16];

	if (num_online_cpus() < 2 || !cpu_online(cpu))
		return;
	if (!kt_fs_mount_enter(__kst_ctx, &m, "/kt_cpuset", "cpuset"))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("/kt_cpuset/a"), 0755), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("/kt_cpuset/a/b"), 0755), 0);
	KT_EXPECT(kt_sysfs_write("/kt_cpuset/a/cpus", "0-1") > 0);
	KT_EXPECT(kt_sysfs_write("/kt_cpuset/a/mems", "0") > 0);
	KT_EXPECT(kt_sysfs_write("/kt_cpuset/a/b/cpus", "1") > 0);
	KT_EXPECT(kt_sysfs_write("/kt_cpuset/a/b/mems", "0") > 0);

	t = kthread_run(kst_cs_idle_fn, nullptr, "kst_cpuset");
	if (!KT_EXPECT(!IS_ERR(t)))
		goto out_dirs;
	snprintf(pid, sizeof(pid), "%d", t->pid);
	if (!KT_EXPECT(kt_sysfs_write("/kt_cpuset/a/b/tasks", pid) > 0))
		goto out_task;
	child = kst_task_cs(t);
	KT_EXPECT(cpumask_equal(&t->cpus_allowed, cpumask_of(cpu)));

	if (!KT_EXPECT_EQ(cpu_down(cpu), 0))
		goto out_task;
	/* The cpusets follow in the hot-plug work on the system queue. */
	flush_workqueue(system_wq);
	KT_EXPECT(kt_sysfs_read("/kt_cpuset/a/b/cpus", buf, sizeof(buf)) >= 0 && !strcmp(buf, "\n"));
	KT_EXPECT(kt_sysfs_read("/kt_cpuset/a/cpus", buf, sizeof(buf)) >= 0 && !strcmp(buf, "0\n"));
	KT_EXPECT(kst_task_cs(t) == parent_cs(child));
	KT_EXPECT(cpumask_equal(&t->cpus_allowed, cpumask_of(0)));

	KT_EXPECT_EQ(cpu_up(cpu), 0);
	flush_workqueue(system_wq);
	KT_EXPECT(kt_sysfs_read("/kt_cpuset/a/b/cpus", buf, sizeof(buf)) >= 0 && !strcmp(buf, "\n"));
	KT_EXPECT(kt_sysfs_read("/kt_cpuset/cpus", buf, sizeof(buf)) >= 0 &&
		  cpumask_test_cpu(cpu, &top_cpuset.effective_cpus));
out_task:
	kt_sysfs_write("/kt_cpuset/tasks", pid);
	kthread_stop(t);
out_dirs:
	KT_EXPECT_EQ(sys_rmdir(kt_user("/kt_cpuset/a/b")), 0);
	KT_EXPECT_EQ(sys_rmdir(kt_user("/kt_cpuset/a")), 0);
	kt_sysfs_mount_leave(__kst_ctx, &m);
}
