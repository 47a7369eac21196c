/* The bundle of namespaces a task uses; tasks with the same set share
 * one. */
#ifndef KOVRA_NSPROXY_H
#define KOVRA_NSPROXY_H

#include <kovra/types.h>

struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct cgroup_namespace;

/* New-namespace clone flags. */
#define CLONE_NEWNS	0x20000

struct nsproxy {
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct cgroup_namespace *cgroup_ns;
};

KOVRA_BEGIN_DECLS
/* The first task's set; its mount namespace is filled in at boot. */
extern struct nsproxy init_nsproxy;
KOVRA_END_DECLS

#endif
