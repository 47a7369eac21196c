/* Control groups: what other subsystems ask of them.  The records live in
 * cgroup-defs.h, which only the core and the controllers include. */
#ifndef KOVRA_CGROUP_H
#define KOVRA_CGROUP_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>
#include <kovra/jump_label.h>

struct task_struct;
struct user_namespace;
struct ucounts;
struct css_set;
struct cgroup;
struct cgroup_root;
struct cgroup_subsys;
struct cgroup_subsys_state;
struct cgroup_taskset;
struct cgroup_file;
struct cgroupstats;
struct dentry;
struct css_task_iter;
struct cftype;
struct kernfs_open_file;
struct kernfs_node;
struct seq_file;
struct pid_namespace;
struct pid;
struct dentry;
struct sock_cgroup_data;

/* One control-group namespace. */
struct cgroup_namespace {
	atomic_t count;
	struct ns_common ns;
	struct user_namespace *user_ns;	/* owner */
	struct ucounts *ucounts;
	struct css_set *root_cset;
};

KOVRA_BEGIN_DECLS
extern struct cgroup_namespace init_cgroup_ns;
extern const struct proc_ns_operations cgroupns_operations;
extern struct cgroup_root cgrp_dfl_root;
extern struct css_set init_css_set;
extern int css_set_count;
extern bool use_task_css_set_links;

/* Boot. */
void cgroup_init_early(void);
void cgroup_init(void);

/* Whether the task's control group is being frozen. */
bool cgroup_freezing(struct task_struct *task);

/* Namespaces. */
struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns);
void free_cgroup_ns(struct cgroup_namespace *ns);
void put_cgroup_ns(struct cgroup_namespace *ns);
void get_cgroup_ns(struct cgroup_namespace *ns);

/* Sockets: a new socket references its creator's default-hierarchy
 * group until it is freed; a clone references the group its word names.
 * Once the network priority or class controllers write into that word,
 * new sockets stay unassociated. */
extern bool cgroup_sk_alloc_disabled;
void cgroup_sk_alloc(struct sock_cgroup_data *skcd);
void cgroup_sk_free(struct sock_cgroup_data *skcd);
void cgroup_sk_alloc_disable(void);
/* The group the socket's word names (the root group for 0 or a packed
 * controller record). */
struct cgroup *sock_cgroup_ptr(const struct sock_cgroup_data *skcd);

/* Brackets a change of the task's thread group (fork, exit, exec) against
 * migration of the whole group. */
void cgroup_threadgroup_change_begin(struct task_struct *tsk);
void cgroup_threadgroup_change_end(struct task_struct *tsk);

/* Fork and exit hooks, in the order task creation calls them. */
void cgroup_fork(struct task_struct *child);
[[nodiscard]] int cgroup_can_fork(struct task_struct *child);
void cgroup_cancel_fork(struct task_struct *child);
void cgroup_post_fork(struct task_struct *child);
void cgroup_exit(struct task_struct *tsk);
void cgroup_free(struct task_struct *tsk);

/* /proc/N/cgroup: the task's control group in each hierarchy. */
int proc_cgroup_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk);

/* Paths and lookups. */
int cgroup_path_ns(struct cgroup *cgrp, char *buf, size_t buflen, struct cgroup_namespace *ns);
int task_cgroup_path(struct task_struct *task, char *buf, size_t buflen);
struct cgroup *cgroup_get_from_path(const char *path);
struct cgroup *cgroup_get_from_fd(int fd);
struct cgroup_subsys_state *css_tryget_online_from_dir(struct dentry *dentry,
						       struct cgroup_subsys *ss);
int cgroup_attach_task_all(struct task_struct *from, struct task_struct *task);
/* Counts the tasks of the version-1 group directory by state into a
 * zeroed record: 0, -EINVAL (no such directory) or -ENOENT (removed). */
int cgroupstats_build(struct cgroupstats *stats, struct dentry *dentry);

/* References. */
void cgroup_get(struct cgroup *cgrp);
void cgroup_put(struct cgroup *cgrp);
bool cgroup_tryget(struct cgroup *cgrp);
void css_get(struct cgroup_subsys_state *css);
void css_put(struct cgroup_subsys_state *css);
bool css_tryget(struct cgroup_subsys_state *css);
bool css_tryget_online(struct cgroup_subsys_state *css);
void get_css_set(struct css_set *cset);
void put_css_set(struct css_set *cset);

/* For controllers. */
struct css_set *task_css_set(struct task_struct *task);
struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id);
struct cgroup_subsys_state *cgroup_get_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss);
struct cgroup_subsys_state *css_from_id(int id, struct cgroup_subsys *ss);
struct cgroup_subsys_state *of_css(struct kernfs_open_file *of);
struct cgroup_subsys_state *seq_css(struct seq_file *seq);
struct cftype *seq_cft(struct seq_file *seq);
struct cftype *of_cft(struct kernfs_open_file *of);
struct cgroup *cgroup_parent(struct cgroup *cgrp);
bool cgroup_is_descendant(struct cgroup *cgrp, struct cgroup *ancestor);
bool cgroup_on_dfl(const struct cgroup *cgrp);
bool cgroup_is_dead(const struct cgroup *cgrp);
bool cgroup_ssid_enabled(int ssid);
struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos,
					   struct cgroup_subsys_state *parent);
struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos,
						    struct cgroup_subsys_state *root);
struct cgroup_subsys_state *css_next_descendant_post(struct cgroup_subsys_state *pos,
						     struct cgroup_subsys_state *root);
struct cgroup_subsys_state *css_rightmost_descendant(struct cgroup_subsys_state *pos);
bool css_has_online_children(struct cgroup_subsys_state *css);
void css_task_iter_start(struct cgroup_subsys_state *css, struct css_task_iter *it);
struct task_struct *css_task_iter_next(struct css_task_iter *it);
void css_task_iter_end(struct css_task_iter *it);
struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset,
					 struct cgroup_subsys_state **dst_cssp);
struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset,
					struct cgroup_subsys_state **dst_cssp);
int cgroup_add_dfl_cftypes(struct cgroup_subsys *ss, struct cftype *cfts);
int cgroup_add_legacy_cftypes(struct cgroup_subsys *ss, struct cftype *cfts);
int cgroup_add_cftypes(struct cgroup_subsys *ss, struct cftype *cfts);
int cgroup_rm_cftypes(struct cftype *cfts);
void cgroup_file_notify(struct cgroup_file *cfile);
int cgroup_transfer_tasks(struct cgroup *to, struct cgroup *from);

/* The controllers' descriptors, defined by the controllers. */
extern struct cgroup_subsys cpuset_cgrp_subsys;
extern struct cgroup_subsys cpu_cgrp_subsys;
extern struct cgroup_subsys cpuacct_cgrp_subsys;
extern struct cgroup_subsys io_cgrp_subsys;
extern struct cgroup_subsys memory_cgrp_subsys;
extern struct cgroup_subsys devices_cgrp_subsys;
extern struct cgroup_subsys freezer_cgrp_subsys;
extern struct cgroup_subsys net_cls_cgrp_subsys;
extern struct cgroup_subsys perf_event_cgrp_subsys;
extern struct cgroup_subsys net_prio_cgrp_subsys;
extern struct cgroup_subsys pids_cgrp_subsys;
/* On while the memory controller is enabled, and while it is bound to
 * the default hierarchy. */
DECLARE_STATIC_KEY_TRUE(memory_cgrp_subsys_enabled_key);
DECLARE_STATIC_KEY_TRUE(memory_cgrp_subsys_on_dfl_key);
/* On while the io controller is bound to the default hierarchy. */
DECLARE_STATIC_KEY_TRUE(io_cgrp_subsys_on_dfl_key);
/* On while the cpuset controller is bound to the default hierarchy. */
DECLARE_STATIC_KEY_TRUE(cpuset_cgrp_subsys_on_dfl_key);
KOVRA_END_DECLS

#endif
