/* Control groups: what the core's units share among themselves. */
#ifndef KOVRA_KERNEL_CGROUP_INTERNAL_H
#define KOVRA_KERNEL_CGROUP_INTERNAL_H

#include <kovra/types.h>

struct cgroup;
struct cgroup_root;
struct css_set;
struct kernfs_node;
struct list_head;
struct seq_file;
struct cgroup_namespace;
struct cftype;
struct kernfs_syscall_ops;
struct file_system_type;
struct task_struct;
struct cgroup_taskset;
struct mutex;
struct percpu_rw_semaphore;

#define CSS_SET_HASH_BITS 7
#define CGROUP_SUPER_MAGIC 0x27e0eb
#define CGROUP2_SUPER_MAGIC 0x63677270
#define CGROUP_PIDLIST_DESTROY_DELAY 250	/* jiffies */

/* The pid-list types of "cgroup.procs" and "tasks". */
enum cgroup_filetype {
	CGROUP_FILE_PROCS,
	CGROUP_FILE_TASKS,
};

/* Parsed options of a "cgroup" mount or remount. */
struct cgroup_sb_opts {
	u16 subsys_mask;
	unsigned int flags;
	char *release_agent;	/* owned */
	bool cpuset_clone_children;
	char *name;		/* owned */
	bool none;
};

#define css_for_each_child(pos, parent)                                             \
	for ((pos) = css_next_child(nullptr, (parent)); (pos); (pos) = css_next_child((pos), (parent)))
#define css_for_each_descendant_pre(pos, css)                                       \
	for ((pos) = css_next_descendant_pre(nullptr, (css)); (pos);                 \
	     (pos) = css_next_descendant_pre((pos), (css)))
#define css_for_each_descendant_post(pos, css)                                      \
	for ((pos) = css_next_descendant_post(nullptr, (css)); (pos);                \
	     (pos) = css_next_descendant_post((pos), (css)))

KOVRA_BEGIN_DECLS
/* Option words, hardware-independent (cgroup_opts.cpp).  legacy_names
 * are the controllers' names in id order; usable the controllers that a
 * mount may name.  data may be null (no options). */
[[nodiscard]] int cgroup_parse_options(char *data, struct cgroup_sb_opts *opts,
				       const char *const legacy_names[], int count, u16 usable);
/* The words of a "cgroup.subtree_control" write: the controllers to
 * enable and to disable (disjoint: the last word for one wins). */
[[nodiscard]] int cgroup_parse_subtree_control(char *buf, const char *const names[], int count,
					       u16 recognised, u16 *enable, u16 *disable);
/* A pid with each pair of adjacent bits swapped: the order of listings on
 * the default hierarchy. */
int cgroup_pid_fry(int pid);
/* Sorts pids ascending (by their fried values when fried), then drops
 * adjacent duplicates when uniq; the new length. */
int cgroup_pidlist_sort(int *pids, int length, bool fried, bool uniq);

/* cgroup.cpp */
extern struct cftype cgroup_dfl_base_files[];
extern struct cftype cgroup_legacy_base_files[];
extern struct kernfs_syscall_ops cgroup_kf_syscall_ops;
extern struct file_system_type cgroup_fs_type;
extern struct file_system_type cgroup2_fs_type;
extern struct mutex cgroup_mutex;
extern spinlock_t css_set_lock;
extern struct percpu_rw_semaphore cgroup_threadgroup_rwsem;
extern struct cgroup_subsys *cgroup_subsys[];
extern const char *cgroup_subsys_name[];
void put_css_set_locked(struct css_set *cset);
struct cgroup *cset_cgroup_from_root(struct css_set *cset, struct cgroup_root *root);
struct css_set *find_css_set(struct css_set *old_cset, struct cgroup *cgrp);
int cgroup_path_ns_locked(struct cgroup *cgrp, char *buf, size_t buflen,
			  struct cgroup_namespace *ns);
struct cgroup *cgroup_kn_lock_live(struct kernfs_node *kn, bool drain_offline);
void cgroup_kn_unlock(struct kernfs_node *kn);
int rebind_subsystems(struct cgroup_root *dst_root, u16 ss_mask);
void cgroup_print_ss_mask(struct seq_file *seq, u16 ss_mask);
int cgroup_attach_task(struct cgroup *dst_cgrp, struct task_struct *leader, bool threadgroup);
void cgroup_migrate_add_src(struct css_set *src_cset, struct cgroup *dst_cgrp,
			    struct list_head *preloaded_csets);
int cgroup_migrate_prepare_dst(struct list_head *preloaded_csets);
int cgroup_migrate(struct task_struct *leader, bool threadgroup, struct cgroup_root *root);
void cgroup_migrate_finish(struct list_head *preloaded_csets);
int cgroup_taskset_migrate(struct cgroup_taskset *tset, struct cgroup_root *root);
void cgroup1_pidlist_destroy_all(struct cgroup *cgrp);
void cgroup_destroy_root(struct cgroup_root *root);
KOVRA_END_DECLS

#endif
