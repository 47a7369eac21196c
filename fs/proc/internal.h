/* /proc inside: registered entries, the inode every /proc file has, the
 * per-process directories and the operations their rows point at. */
#ifndef KOVRA_FS_PROC_INTERNAL_H
#define KOVRA_FS_PROC_INTERNAL_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/list.h>
#include <kovra/pid.h>
#include <kovra/proc_fs.h>
#include <kovra/proc_ns.h>

/* Directory positions of /proc: the process entries start here. */
#define FIRST_PROCESS_ENTRY 256
/* Room for a process number as text. */
#define PROC_NUMBUF 13
#include <kovra/rbtree.h>
#include <kovra/spinlock.h>

struct completion;
struct ctl_table_header;
struct ctl_table;
struct ctl_dir;
struct ctl_table_root;
struct ctl_table_set;
struct dir_context;
struct kstat;
struct mm_struct;
struct pid_namespace;
struct proc_ns_operations;
struct seq_file;
struct task_struct;
struct vfsmount;
struct delayed_call;

/* One registered entry, its name stored behind the fixed fields. */
struct proc_dir_entry {
	unsigned int low_ino;
	umode_t mode;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	const struct inode_operations *proc_iops;
	const struct file_operations *proc_fops;
	struct proc_dir_entry *parent;
	struct rb_root subdir;
	struct rb_node subdir_node;
	void *data;
	atomic_t count;		/* references to the structure */
	atomic_t in_use;	/* running file operations; < 0 once removal began */
	struct completion *pde_unload_completion;
	struct list_head pde_openers;	/* pde_opener records */
	spinlock_t pde_unload_lock;	/* pde_openers and their closing state */
	u8 namelen;
	char name[];
};

/* The removal bias of in_use: negative from then on. */
#define BIAS (-1 - 0x7fffffff)
static_assert((unsigned int)BIAS == 0x80000000U);

/* One open file of a regular entry whose owner has a release operation. */
struct pde_opener {
	struct file *file;
	struct list_head lh;
	int closing;
	struct completion *c;
};

/* What a per-process file does beyond its file operations: fill a path
 * for a link, or print a one-shot text file. */
union proc_op {
	int (*proc_get_link)(struct dentry *dentry, struct path *path);
	int (*proc_show)(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			 struct task_struct *task);
};

/* The in-memory inode of every /proc file. */
struct proc_inode {
	struct pid *pid;		/* counted; per-process files */
	unsigned int fd;		/* fd/ and fdinfo/ entries */
	union proc_op op;
	struct proc_dir_entry *pde;	/* holds one entry reference */
	struct ctl_table_header *sysctl;
	struct ctl_table *sysctl_entry;
	const struct proc_ns_operations *ns_ops;
	struct inode vfs_inode;
};

/* One row of a per-process directory table. */
struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

/* The four kinds of row: a directory, a regular file with its own
 * operations, a one-shot text file and a link. */
#define NOD(NAME, MODE, IOP, FOP, OP)                                                  \
	{ .name = (NAME), .len = sizeof(NAME) - 1, .mode = (MODE), .iop = (IOP),       \
	  .fop = (FOP), .op = OP }
#define DIR(NAME, MODE, iops, fops) NOD(NAME, (S_IFDIR | (MODE)), &iops, &fops, {})
#define LNK(NAME, get_link)                                                             \
	NOD(NAME, (S_IFLNK | 0777), &proc_pid_link_inode_operations, nullptr,          \
	    { .proc_get_link = get_link })
#define REG(NAME, MODE, fops) NOD(NAME, (S_IFREG | (MODE)), nullptr, &fops, {})
#define ONE(NAME, MODE, show)                                                           \
	NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations,           \
	    { .proc_show = show })

/* Makes the dentry of one listed name (0 or -ENOENT). */
typedef int (*instantiate_t)(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			     const void *ptr);

KOVRA_BEGIN_DECLS
static inline struct proc_inode *PROC_I(const struct inode *inode)
{
	return container_of(const_cast<struct inode *>(inode), struct proc_inode, vfs_inode);
}

static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return PROC_I(inode)->pde;
}

static inline struct pid *proc_pid(const struct inode *inode)
{
	return PROC_I(inode)->pid;
}

/* A counted reference of the task the inode describes, or null once it
 * has gone. */
static inline struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(proc_pid(inode), PIDTYPE_PID);
}

/* Registered entries (generic.cpp). */
extern struct proc_dir_entry proc_root;
extern rwlock_t proc_subdir_lock;
extern const struct inode_operations proc_link_inode_operations;
/* Both take a reference for the caller; pde_put drops one and frees the
 * entry with the last. */
static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *de)
{
	de->count.inc_relaxed();
	return de;
}
void pde_put(struct proc_dir_entry *de);
/* Name order of a directory's children: shorter first, then bytewise. */
int proc_match(const char *name, struct proc_dir_entry *de, unsigned int len);
/* A decimal process number without leading zeros, or ~0U. */
unsigned int name_to_int(const struct qstr *qstr);
struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
struct dentry *proc_lookup_de(struct proc_dir_entry *de, struct inode *dir,
			      struct dentry *dentry);
int proc_readdir(struct file *file, struct dir_context *ctx);
/* 1 when every child was emitted, 0 when the consumer stopped. */
int proc_readdir_de(struct proc_dir_entry *de, struct file *file, struct dir_context *ctx);
int proc_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
int proc_notify_change(struct dentry *dentry, struct iattr *iattr);
bool is_empty_pde(const struct proc_dir_entry *pde);

/* Inodes, open-file accounting and the mount (inode.cpp, root.cpp). */
extern const struct file_operations proc_reg_file_ops;
extern const struct file_operations proc_reg_file_ops_no_compat;
extern const struct super_operations proc_sops;
extern struct file_system_type proc_fs_type;
/* Takes over one reference of de; null when no inode can be had. */
struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
/* Counts one running operation of de, unless removal has begun. */
static inline bool use_pde(struct proc_dir_entry *de)
{
	return de->in_use.inc_unless_negative_acquire();
}
void unuse_pde(struct proc_dir_entry *de);
/* Returns once no operation runs on de and every opener is released. */
void proc_entry_rundown(struct proc_dir_entry *de);
const char *proc_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
void proc_init_inodecache(void);
int proc_fill_super(struct super_block *sb, void *data, int silent);
int proc_remount(struct super_block *sb, int *flags, char *data);
/* 1 when every option was taken, 0 otherwise. */
int proc_parse_options(char *options, struct pid_namespace *ns);
int proc_show_options(struct seq_file *seq, struct dentry *root);

/* Per-process directories (base.cpp). */
extern const struct inode_operations proc_def_inode_operations;
extern const struct file_operations proc_single_file_operations;
extern const struct dentry_operations pid_dentry_operations;
extern const struct inode_operations proc_tgid_base_inode_operations;
extern const struct file_operations proc_tgid_base_operations;
extern const struct inode_operations proc_tid_base_inode_operations;
extern const struct file_operations proc_tid_base_operations;
extern const struct inode_operations proc_task_inode_operations;
extern const struct file_operations proc_task_operations;
extern const struct inode_operations proc_attr_dir_inode_operations;
extern const struct file_operations proc_attr_dir_operations;
struct dentry *proc_pid_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int proc_pid_readdir(struct file *file, struct dir_context *ctx);
struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry,
				  const struct pid_entry *ents, unsigned int nents);
int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents,
			unsigned int nents);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task);
int proc_pident_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			    const void *ptr);
int proc_pid_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			 const void *ptr);
int proc_task_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
			  const void *ptr);
/* Emits one listing entry, making its dentry when it is not cached;
 * whether the consumer took it. */
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
/* Owner and group of a per-process inode: the task's effective ids while
 * it is dumpable, root otherwise. */
void proc_task_owner(struct task_struct *task, struct inode *inode);
int pid_revalidate(struct dentry *dentry, unsigned int flags);
int pid_delete_dentry(const struct dentry *dentry);
int pid_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
int proc_setattr(struct dentry *dentry, struct iattr *attr);
int proc_pid_permission(struct inode *inode, int mask);
bool has_pid_permissions(struct pid_namespace *pid, struct task_struct *task, int hide_pid_min);
int proc_single_open(struct inode *inode, struct file *file);
int proc_single_show(struct seq_file *m, void *v);

/* The self links (self.cpp, thread_self.cpp). */
void proc_self_init(void);
void proc_thread_self_init(void);
int proc_setup_self(struct super_block *sb);
int proc_setup_thread_self(struct super_block *sb);

/* Files of the per-process tables.  Memory and argument files
 * (task_mmu, base): the address space a file of the task may use, or null
 * for a task without one, or an error pointer (-ESRCH, or the access
 * error). */
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
/* Open and release of a file that keeps the address space proc_mem_open
 * gives in its private data. */
int __mem_open(struct inode *inode, struct file *file, unsigned int mode);
int mem_release(struct inode *inode, struct file *file);
/* A number written to a per-process file: at most 12 bytes of the write
 * (*count is cut to what was taken), blanks stripped, in `base` (0: with
 * its prefix).  0 with *value set, or the error. */
int proc_parse_int_write(const char __user *buf, size_t *count, unsigned int base, int *value);
/* Seek of files indexed by address or frame: any position, no end. */
loff_t mem_lseek(struct file *file, loff_t offset, int orig);

extern const struct file_operations proc_environ_operations;
extern const struct file_operations proc_auxv_operations;
extern const struct file_operations proc_pid_cmdline_ops;
extern const struct file_operations proc_mem_operations;
/* Status files (array.cpp). */
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		  struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
extern const struct file_operations proc_tid_children_operations;
/* State and scheduling files. */
int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			 struct task_struct *task);
int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task);
int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *task);
int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		       struct task_struct *task);
int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			    struct task_struct *task);
int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			   struct task_struct *task);
extern const struct file_operations proc_pid_sched_operations;
extern const struct file_operations proc_pid_sched_autogroup_operations;
extern const struct file_operations proc_pid_set_comm_operations;
extern const struct inode_operations proc_tid_comm_inode_operations;
extern const struct file_operations proc_timers_operations;
extern const struct file_operations proc_pid_set_timerslack_ns_operations;
/* Memory maps. */
extern const struct file_operations proc_pid_maps_operations;
extern const struct file_operations proc_tid_maps_operations;
extern const struct file_operations proc_pid_numa_maps_operations;
extern const struct file_operations proc_tid_numa_maps_operations;
extern const struct file_operations proc_pid_smaps_operations;
extern const struct file_operations proc_tid_smaps_operations;
extern const struct file_operations proc_clear_refs_operations;
extern const struct file_operations proc_pagemap_operations;
/* Identity, OOM and id-map files, and the security attributes. */
int proc_oom_score(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
extern const struct file_operations proc_oom_adj_operations;
extern const struct file_operations proc_oom_score_adj_operations;
extern const struct file_operations proc_loginuid_operations;
extern const struct file_operations proc_sessionid_operations;
extern const struct file_operations proc_coredump_filter_operations;
extern const struct file_operations proc_uid_map_operations;
extern const struct file_operations proc_gid_map_operations;
extern const struct file_operations proc_projid_map_operations;
extern const struct file_operations proc_setgroups_operations;
extern const struct file_operations proc_pid_attr_operations;
/* Process links and the mapped-file directory. */
extern const struct inode_operations proc_pid_link_inode_operations;
/* Whether the caller may reach the objects of the inode's task. */
bool proc_fd_access_allowed(struct inode *inode);
int proc_cwd_link(struct dentry *dentry, struct path *path);
int proc_root_link(struct dentry *dentry, struct path *path);
int proc_exe_link(struct dentry *dentry, struct path *path);
extern const struct inode_operations proc_map_files_inode_operations;
extern const struct file_operations proc_map_files_operations;
/* Descriptor directories. */
extern const struct inode_operations proc_fd_inode_operations;
extern const struct file_operations proc_fd_operations;
extern const struct inode_operations proc_fdinfo_inode_operations;
extern const struct file_operations proc_fdinfo_operations;
int proc_fd_permission(struct inode *inode, int mask);
/* Namespace links and the network directory. */
extern const struct inode_operations proc_ns_dir_inode_operations;
extern const struct file_operations proc_ns_dir_operations;
extern const struct inode_operations proc_net_inode_operations;
extern const struct file_operations proc_net_operations;
/* Start-up of /proc/net, /proc/tty and /proc/sys, and the release of a
 * /proc/sys inode's table header. */
int proc_net_init(void);
void proc_tty_init(void);
int proc_sys_init(void);
void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head);

/* /proc/sys (proc_sysctl.cpp): the operation tables of its inodes and
 * dentries, and the tree's calls they use.  grab takes a use of a header
 * (an error pointer with -ENOENT once it is being withdrawn), finish
 * returns it; get and put count references to its memory. */
extern const struct inode_operations proc_sys_dir_operations;
extern const struct inode_operations proc_sys_inode_operations;
extern const struct file_operations proc_sys_file_operations;
extern const struct file_operations proc_sys_dir_file_operations;
extern const struct dentry_operations proc_sys_dentry_operations;
struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head);
void sysctl_head_finish(struct ctl_table_header *head);
void sysctl_head_get(struct ctl_table_header *head);
void sysctl_head_put(struct ctl_table_header *head);
/* Under the tree's lock: the entry of that name in dir and its header. */
struct ctl_table *find_entry(struct ctl_table_header **phead, struct ctl_dir *dir,
			     const char *name, size_t namelen);
/* Replaces a link entry and its header by its target in the caller's set. */
int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry);
/* 0 or -EACCES for the PERM_ bits of op. */
int sysctl_perm(struct ctl_table_header *head, struct ctl_table *table, int op);
struct ctl_table_set *lookup_header_set(struct ctl_table_root *root);
KOVRA_END_DECLS

#endif
