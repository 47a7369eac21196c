/* Sysctl entries and the tree that holds them: one file under /proc/sys
 * with its data, bounds and the handler that reads and writes it; the
 * registered tables, their directories, sets and roots. */
#ifndef KOVRA_SYSCTL_H
#define KOVRA_SYSCTL_H

#include <kovra/types.h>
#include <kovra/uaccess.h>
#include <kovra/rbtree.h>
#include <kovra/wait.h>
#include <kovra/cred.h>

struct ctl_table;
struct completion;
typedef int proc_handler_t(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);

/* A change counter that pollers of an entry wait on. */
struct ctl_table_poll {
	atomic_t event;
	wait_queue_head_t wait;
};

#define __CTL_TABLE_POLL_INITIALIZER(name)                                              \
	{ .event = { 0 }, .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait) }
#define DEFINE_CTL_TABLE_POLL(name) struct ctl_table_poll name = __CTL_TABLE_POLL_INITIALIZER(name)

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;	/* a directory's entries (nested tables only) */
	proc_handler_t *proc_handler;
	struct ctl_table_poll *poll;
	void *extra1;	/* lower bound */
	void *extra2;	/* upper bound */
};

struct ctl_table_header;
struct ctl_table_root;
struct ctl_table_set;
struct ctl_dir;

/* Entry i of a header has node i: each finds the other by index. */
struct ctl_node {
	struct rb_node node;
	struct ctl_table_header *header;
};

struct ctl_table_header {
	union {
		struct {
			struct ctl_table *ctl_table;
			int used;	/* callers inside an operation */
			int count;	/* references to the memory */
			int nreg;	/* registrations keeping it in the tree */
		};
		struct rcu_head rcu;
	};
	struct completion *unregistering;
	struct ctl_table *ctl_table_arg;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_dir *parent;
	struct ctl_node *node;
};

struct ctl_dir {
	struct ctl_table_header header;	/* its table: the directory's own entry */
	struct rb_root root;		/* entries of every header inside, by name */
};

struct ctl_table_set {
	int (*is_seen)(struct ctl_table_set *set);
	struct ctl_dir dir;
};

struct ctl_table_root {
	struct ctl_table_set default_set;	/* first: a root is its default set */
	struct ctl_table_set *(*lookup)(struct ctl_table_root *root);
	void (*set_ownership)(struct ctl_table_header *head, struct ctl_table *table, kuid_t *uid,
			      kgid_t *gid);
	int (*permissions)(struct ctl_table_header *head, struct ctl_table *table);
};

struct ctl_path {
	const char *procname;
};

/* The 32-bit form of the binary call's record. */
struct compat_sysctl_args {
	u32 name;
	int nlen;
	u32 oldval;
	u32 oldlenp;
	u32 newval;
	u32 newlen;
	u32 __unused[4];
};

struct __sysctl_args;

KOVRA_BEGIN_DECLS
/* Registration (fs/proc/proc_sysctl.cpp).  Each returns the header or
 * null; the reason is only logged. */
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path,
					       struct ctl_table *table);
struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table);
struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set,
						 const struct ctl_path *path,
						 struct ctl_table *table);
/* Waits for the entries' users; must not be called by one of them. */
void unregister_sysctl_table(struct ctl_table_header *header);
void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root,
		      int (*is_seen)(struct ctl_table_set *set));
void retire_sysctl_set(struct ctl_table_set *set);
int register_sysctl_root(struct ctl_table_root *root);
/* Tells pollers of an entry that its value changed; null is ignored. */
void proc_sys_poll_notify(struct ctl_table_poll *poll);
extern struct ctl_table_root sysctl_table_root;
/* Registered into a directory, marks it permanently empty. */
extern struct ctl_table sysctl_mount_point[];

/* Value handlers (kernel/sysctl_parse.cpp). */
int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos);
int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos);
int proc_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos);
int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);
int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos);
int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos);
int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos);
int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);
int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos);
int proc_do_large_bitmap(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);
/* -1 legacy, 0 warn, 1 strict: how writes at a non-zero position go. */
extern int sysctl_writes_strict;
/* The once-only warning of a write at a non-zero position
 * (kernel/sysctl.cpp: it names the writing task). */
void warn_sysctl_write(struct ctl_table *table);

/* Special handlers and start-up (kernel/sysctl.cpp). */
int proc_taint(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	       loff_t *ppos);
int proc_do_cad_pid(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		    loff_t *ppos);
int sysrq_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);
int proc_dointvec_minmax_sysadmin(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax_coredump(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos);
int proc_dostring_coredump(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos);
/* The obsolete binary call: warns and fails with -ENOSYS. */
long sys_sysctl(struct __sysctl_args __user *args);
long compat_sys_sysctl(struct compat_sysctl_args __user *args);
/* Registers the base tables; 0. */
int sysctl_init(void);
extern struct ctl_table sysctl_base_table[];
KOVRA_END_DECLS

#endif
