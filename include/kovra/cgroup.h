/* Control groups: what other subsystems ask of them. */
#ifndef KOVRA_CGROUP_H
#define KOVRA_CGROUP_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>

struct task_struct;
struct user_namespace;

/* One control-group namespace. */
struct cgroup_namespace {
	atomic_t count;
	struct ns_common ns;
	struct user_namespace *user_ns;	/* owner */
};
struct seq_file;
struct pid_namespace;
struct pid;

KOVRA_BEGIN_DECLS
extern struct cgroup_namespace init_cgroup_ns;
extern const struct proc_ns_operations cgroupns_operations;
/* Whether the task's control group is being frozen. */
bool cgroup_freezing(struct task_struct *task);
/* The old cgroup namespace with a reference, a new one with
 * CLONE_NEWCGROUP, or an error pointer. */
struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns);
void put_cgroup_ns(struct cgroup_namespace *ns);
/* Brackets a change of the task's thread group (exit, exec) against
 * migration of the whole group. */
void cgroup_threadgroup_change_begin(struct task_struct *tsk);
void cgroup_threadgroup_change_end(struct task_struct *tsk);
/* /proc/N/cgroup: the task's control group in each hierarchy. */
int proc_cgroup_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk);
KOVRA_END_DECLS

#endif
