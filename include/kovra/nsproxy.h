/* A task's namespace set: one shared, counted bundle naming the namespaces
 * its children and itself live in (the user namespace is in the
 * credentials). */
#ifndef KOVRA_NSPROXY_H
#define KOVRA_NSPROXY_H

#include <kovra/types.h>
#include <uapi/kovra/sched.h>

struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct cgroup_namespace;
struct task_struct;
struct user_namespace;
struct fs_struct;
struct cred;

struct nsproxy {
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct cgroup_namespace *cgroup_ns;
};

/* The namespace flags of clone and unshare that a new bundle carries. */
#define CLONE_NEWNS_MASK_NSPROXY 0x6E020000UL

KOVRA_BEGIN_DECLS
/* The first task's set; its mount namespace is filled in at boot. */
extern struct nsproxy init_nsproxy;
/* Gives a forked task its bundle: 0 or a negative error. */
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
/* Replaces the task's bundle (null at exit) and drops the old one. */
void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_);
void exit_task_namespaces(struct task_struct *p);
/* The bundle unshare installs: 0, leaving *new_nsp alone when no flag
 * asks for one, or a negative error. */
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp,
			       struct cred *new_cred, struct fs_struct *new_fs);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs);
void free_nsproxy(struct nsproxy *ns);
int nsproxy_cache_init(void);
long sys_setns(int fd, int nstype);

static inline void get_nsproxy(struct nsproxy *ns)
{
	ns->count.inc_relaxed();
}

static inline void put_nsproxy(struct nsproxy *ns)
{
	if (ns->count.dec_and_test_acq_rel())
		free_nsproxy(ns);
}
KOVRA_END_DECLS

#endif
