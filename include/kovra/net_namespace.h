/* Network namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_NET_NAMESPACE_H
#define KOVRA_NET_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/proc_ns.h>

struct user_namespace;

/* One network namespace. */
struct net {
	atomic_t count;
	struct user_namespace *user_ns;	/* owner */
	struct ns_common ns;
};

/* Per-namespace set-up and tear-down of a subsystem. */
struct pernet_operations {
	int (*init)(struct net *net);
	void (*exit)(struct net *net);
};

KOVRA_BEGIN_DECLS
extern struct net init_net;
extern const struct proc_ns_operations netns_operations;
/* The old namespace with a reference, a new one with CLONE_NEWNET, or an
 * error pointer. */
struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net);
void put_net(struct net *net);
/* Runs ops->init for every namespace, now and as they come, and ops->exit
 * as they go. */
int register_pernet_subsys(struct pernet_operations *ops);
KOVRA_END_DECLS

#endif
