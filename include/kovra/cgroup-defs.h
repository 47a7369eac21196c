/* Control groups: the records shared by the core and the controllers. */
#ifndef KOVRA_CGROUP_DEFS_H
#define KOVRA_CGROUP_DEFS_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/idr.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/percpu-refcount.h>
#include <kovra/jump_label.h>

struct cgroup;
struct cgroup_root;
struct cgroup_subsys;
struct cgroup_taskset;
struct kernfs_node;
struct kernfs_ops;
struct kernfs_open_file;
struct kernfs_root;
struct seq_file;
struct task_struct;
struct pid_namespace;

/* Controller ids: also the order of every per-controller array and mask. */
enum cgroup_subsys_id {
	cpuset_cgrp_id,
	cpu_cgrp_id,
	cpuacct_cgrp_id,
	io_cgrp_id,
	memory_cgrp_id,
	devices_cgrp_id,
	freezer_cgrp_id,
	net_cls_cgrp_id,
	perf_event_cgrp_id,
	net_prio_cgrp_id,
	pids_cgrp_id,
	CGROUP_SUBSYS_COUNT,
};
static_assert(CGROUP_SUBSYS_COUNT == 11);

/* cgroup_subsys_state.flags */
enum {
	CSS_NO_REF = 0x1,
	CSS_ONLINE = 0x2,
	CSS_RELEASED = 0x4,
	CSS_VISIBLE = 0x8,
};

/* cgroup.flags bit numbers */
enum {
	CGRP_NOTIFY_ON_RELEASE = 0,
	CGRP_CPUSET_CLONE_CHILDREN = 1,
};

/* cgroup_root.flags */
enum {
	CGRP_ROOT_NOPREFIX = 0x2,
	CGRP_ROOT_XATTR = 0x4,
};

/* cftype.flags */
enum {
	CFTYPE_ONLY_ON_ROOT = 0x1,
	CFTYPE_NOT_ON_ROOT = 0x2,
	CFTYPE_NO_PREFIX = 0x8,
	CFTYPE_WORLD_WRITABLE = 0x10,
	__CFTYPE_ONLY_ON_DFL = 0x10000,
	__CFTYPE_NOT_ON_DFL = 0x20000,
};

#define MAX_CGROUP_TYPE_NAMELEN 32
#define MAX_CGROUP_ROOT_NAMELEN 64
#define MAX_CFTYPE_NAME 64
#define CGROUP_FILE_NAME_MAX (MAX_CGROUP_TYPE_NAMELEN + MAX_CFTYPE_NAME + 2)

struct cgroup_file {
	struct kernfs_node *kn;	/* null while the file does not exist */
};

struct cgroup_subsys_state {
	struct cgroup *cgroup;
	struct cgroup_subsys *ss;	/* null for a group's own css */
	struct percpu_ref refcnt;
	struct cgroup_subsys_state *parent;
	struct list_head sibling;
	struct list_head children;
	int id;
	unsigned int flags;
	u64 serial_nr;
	atomic_t online_cnt;
	struct rcu_head callback_head;
	struct work_struct destroy_work;
};

struct css_set {
	atomic_t refcount;
	struct hlist_node hlist;
	struct list_head tasks;
	struct list_head mg_tasks;
	struct list_head cgrp_links;
	struct cgroup *dfl_cgrp;
	struct cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	struct list_head mg_preload_node;
	struct list_head mg_node;
	struct cgroup *mg_src_cgrp;
	struct cgroup *mg_dst_cgrp;
	struct css_set *mg_dst_cset;
	struct list_head e_cset_node[CGROUP_SUBSYS_COUNT];
	struct list_head task_iters;
	bool dead;
	struct rcu_head callback_head;
};

struct cgroup {
	struct cgroup_subsys_state self;
	unsigned long flags;
	int id;
	int level;
	int populated_cnt;
	struct kernfs_node *kn;
	struct cgroup_file procs_file;
	struct cgroup_file events_file;
	u16 subtree_control;
	u16 subtree_ss_mask;
	u16 old_subtree_control;
	u16 old_subtree_ss_mask;
	struct cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	struct cgroup_root *root;
	struct list_head cset_links;
	struct list_head e_csets[CGROUP_SUBSYS_COUNT];
	struct list_head pidlists;
	struct mutex pidlist_mutex;
	wait_queue_head_t offline_waitq;
	struct work_struct release_agent_work;
	int ancestor_ids[1];	/* level + 1 entries: allocated past the end */
};

struct cgroup_root {
	struct kernfs_root *kf_root;
	unsigned int subsys_mask;
	int hierarchy_id;
	struct cgroup cgrp;
	int cgrp_ancestor_id_storage;	/* stands for cgrp.ancestor_ids[0] */
	atomic_t nr_cgrps;
	struct list_head root_list;
	unsigned int flags;
	struct idr cgroup_idr;
	char release_agent_path[4096];
	char name[MAX_CGROUP_ROOT_NAMELEN];
};

struct cftype {
	char name[MAX_CFTYPE_NAME];
	unsigned long private_;
	size_t max_write_len;
	unsigned int flags;
	unsigned int file_offset;
	struct cgroup_subsys *ss;
	struct list_head node;
	struct kernfs_ops *kf_ops;
	u64 (*read_u64)(struct cgroup_subsys_state *css, struct cftype *cft);
	s64 (*read_s64)(struct cgroup_subsys_state *css, struct cftype *cft);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	int (*write_u64)(struct cgroup_subsys_state *css, struct cftype *cft, u64 val);
	int (*write_s64)(struct cgroup_subsys_state *css, struct cftype *cft, s64 val);
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);
};

struct cgroup_subsys {
	struct cgroup_subsys_state *(*css_alloc)(struct cgroup_subsys_state *parent_css);
	int (*css_online)(struct cgroup_subsys_state *css);
	void (*css_offline)(struct cgroup_subsys_state *css);
	void (*css_released)(struct cgroup_subsys_state *css);
	void (*css_free)(struct cgroup_subsys_state *css);
	void (*css_reset)(struct cgroup_subsys_state *css);
	int (*can_attach)(struct cgroup_taskset *tset);
	void (*cancel_attach)(struct cgroup_taskset *tset);
	void (*attach)(struct cgroup_taskset *tset);
	void (*post_attach)(void);
	int (*can_fork)(struct task_struct *task);
	void (*cancel_fork)(struct task_struct *task);
	void (*fork)(struct task_struct *task);
	void (*exit)(struct task_struct *task);
	void (*free)(struct task_struct *task);
	void (*bind)(struct cgroup_subsys_state *root_css);

	bool early_init : 1;
	bool implicit_on_dfl : 1;
	bool broken_hierarchy : 1;
	bool warned_broken_hierarchy : 1;
	int id;
	const char *name;
	const char *legacy_name;
	struct cgroup_root *root;
	struct idr css_idr;
	struct list_head cfts;
	struct cftype *dfl_cftypes;
	struct cftype *legacy_cftypes;
	u32 depends_on;
};

/* One migration's tasks, handed to the controllers. */
struct cgroup_taskset {
	struct list_head src_csets;
	struct list_head dst_csets;
	int ssid;
	struct list_head *csets;
	struct css_set *cur_cset;
	struct task_struct *cur_task;
};

/* A walk over the tasks of a css. */
struct css_task_iter {
	struct cgroup_subsys *ss;
	struct list_head *cset_pos;
	struct list_head *cset_head;
	struct list_head *task_pos;
	struct list_head *tasks_head;
	struct list_head *mg_tasks_head;
	struct css_set *cur_cset;
	struct task_struct *cur_task;
	struct list_head iters_node;
};

#endif
