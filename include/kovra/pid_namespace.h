/* Pid namespaces: nested id spaces, each with its allocation bitmap, its
 * init (the child reaper) and a depth below the initial namespace. */
#ifndef KOVRA_PID_NAMESPACE_H
#define KOVRA_PID_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/kref.h>
#include <kovra/cred.h>
#include <kovra/proc_ns.h>
#include <kovra/workqueue.h>
#include <kovra/pid.h>

struct kmem_cache;
struct user_namespace;
struct ucounts;
struct vfsmount;
struct dentry;
struct fs_pin;

#define BITS_PER_PAGE		(4096 * 8)
#define BITS_PER_PAGE_MASK	(BITS_PER_PAGE - 1)
#define PIDMAP_ENTRIES		128
/* Ids 1-299 are handed out only before the first wrap. */
#define RESERVED_PIDS		300
#define MAX_PID_NS_LEVEL	32
#define PID_MAX_DEFAULT		0x8000
#define PID_MAX_LIMIT		(4 * 1024 * 1024)
/* Set in nr_hashed while the namespace accepts new ids. */
#define PIDNS_HASH_ADDING	(1U << 31)

struct pidmap {
	atomic_t nr_free;
	void *page;
};

struct pid_namespace {
	struct kref kref;
	struct pidmap pidmap[PIDMAP_ENTRIES];
	struct rcu_head rcu;
	int last_pid;
	unsigned int nr_hashed;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct vfsmount *proc_mnt;
	struct dentry *proc_self;
	struct dentry *proc_thread_self;
	struct fs_pin *bacct;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct work_struct proc_work;
	kgid_t pid_gid;
	int hide_pid;
	int reboot;
	struct ns_common ns;
};


KOVRA_BEGIN_DECLS
extern struct pid_namespace init_pid_ns;
extern const struct proc_ns_operations pidns_operations;

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
void put_pid_ns(struct pid_namespace *ns);
void zap_pid_ns_processes(struct pid_namespace *pid_ns);
int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd);
void disable_pid_allocation(struct pid_namespace *ns);
/* Releases the namespace's internal proc instance (its proc_work). */
void proc_cleanup_work(struct work_struct *work);
/* The next allocated id after last in the bitmap, or -1. */
int next_pidmap(struct pid_namespace *pid_ns, unsigned int last);

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		kref_get(&ns->kref);
	return ns;
}
KOVRA_END_DECLS

#endif
