/* Process identifiers: one `pid` object per id in use, carrying one number
 * per pid-namespace level from the namespace it was made in up to the
 * initial one, hashed by (number, namespace), and the tasks that use it as
 * thread id, process group or session. */
#ifndef KOVRA_PID_H
#define KOVRA_PID_H

#include <kovra/types.h>
#include <kovra/list.h>

struct task_struct;
struct pid_namespace;

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

/* One number of a pid in one namespace. */
struct upid {
	int nr;
	struct pid_namespace *ns;
	struct hlist_node pid_chain;
};

struct pid {
	atomic_t count;
	unsigned int level;
	struct hlist_head tasks[PIDTYPE_MAX];
	struct rcu_head rcu;
	/* Sized for level + 1 entries by the per-depth cache. */
	struct upid numbers[1];
};

/* A task's attachment to the pid of one type. */
struct pid_link {
	struct hlist_node node;
	struct pid *pid;
};

KOVRA_BEGIN_DECLS
/* The pid of the boot and idle tasks: number 0, never hashed. */
extern struct pid init_struct_pid;

/* Ids of a namespace and the bounds of the "pid_max" control. */
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;

struct pid *alloc_pid(struct pid_namespace *ns);
void free_pid(struct pid *pid);
/* Drops a reference; null is allowed. */
void put_pid(struct pid *pid);

/* Callers hold tasklist_lock for writing. */
void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void transfer_pid(struct task_struct *old, struct task_struct *new_, enum pid_type type);

/* Callers hold the RCU read lock or tasklist_lock. */
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *find_task_by_pid_ns(int nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(int nr);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);

int pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
int pid_vnr(struct pid *pid);
int __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
int task_tgid_nr_ns(struct task_struct *task, struct pid_namespace *ns);
static inline int task_pid_nr_ns(struct task_struct *task, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(task, PIDTYPE_PID, ns);
}
struct pid_namespace *task_active_pid_ns(struct task_struct *task);

void pidhash_init(void);
void pidmap_init(void);

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		pid->count.inc_relaxed();
	return pid;
}

/* The number in the initial namespace. */
static inline int pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}
KOVRA_END_DECLS

#endif
