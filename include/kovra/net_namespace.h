/* Network namespaces: one instance of the network stack each, and the
 * per-namespace operations through which every network component keeps
 * its state in every namespace. */
#ifndef KOVRA_NET_NAMESPACE_H
#define KOVRA_NET_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/mutex.h>
#include <kovra/idr.h>
#include <kovra/proc_ns.h>
#include <kovra/sysctl.h>
#include <kovra/rcupdate.h>
#include <kovra/netfilter_defs.h>
#include <kovra/netns_ipv4.h>

struct user_namespace;
struct ucounts;
struct proc_dir_entry;
struct sock;
struct net_device;
struct ctl_table_header;

/* The net.core state of a namespace. */
struct netns_core {
	struct ctl_table_header *sysctl_hdr;	/* its net/core table */
	int sysctl_somaxconn;			/* listen-backlog limit */
	int *inuse;							/* sockets per protocol slot */
};

/* The local-socket state of a namespace. */
struct netns_unix {
	int sysctl_max_dgram_qlen;		/* receive-queue limit of new sockets */
	struct ctl_table_header *ctl;		/* its net/unix table */
};

/* The packet sockets of a namespace: changed under sklist_lock, walked
 * under RCU by the device-event handler and /proc/net/packet. */
struct netns_packet {
	struct mutex sklist_lock;
	struct hlist_head sklist;
};

/* The private blocks of the components in one namespace: component id i
 * owns ptr[i - 1].  Replaced under RCU when it grows. */
struct net_generic {
	u32 len;
	struct rcu_head rcu;
	void *ptr[];
};

/* One network namespace. */
struct net {
	atomic_t passive;	/* lifetime of the structure */
	atomic_t count;		/* active users; 0 = dying */
	spinlock_t rules_mod_lock;
	atomic64_t cookie_gen;
	struct list_head list;		/* in net_namespace_list */
	struct list_head cleanup_list;	/* awaiting teardown */
	struct list_head exit_list;	/* in a batch of an init/exit walk */
	struct user_namespace *user_ns;	/* owner, referenced */
	struct ucounts *ucounts;
	spinlock_t nsid_lock;		/* netns_ids; interrupts off */
	struct idr netns_ids;		/* peer ids, uncounted pointers */
	struct ns_common ns;
	struct proc_dir_entry *proc_net;
	struct proc_dir_entry *proc_net_stat;
	struct ctl_table_set sysctls;
	struct sock *rtnl;
	struct sock *genl_sock;
	struct list_head dev_base_head;
	struct hlist_head *dev_name_head;
	struct hlist_head *dev_index_head;
	unsigned int dev_base_seq;
	int ifindex;
	unsigned int dev_unreg_count;
	struct net_device *loopback_dev;
	struct list_head rules_ops;
	struct netns_core core;
	struct netns_unix unx;
	struct netns_packet packet;
	struct netns_nf nf;
	struct netns_ipv4 ipv4;
	struct netns_mib mib;
	struct net_generic __rcu *gen;
	struct sock *diag_nlsk;
	atomic_t fnhe_genid;
};

/* A component's per-namespace hooks and private block. */
struct pernet_operations {
	struct list_head list;
	int (*init)(struct net *net);
	void (*exit)(struct net *net);
	/* Namespaces linked through exit_list, once per teardown batch. */
	void (*exit_batch)(struct list_head *net_exit_list);
	unsigned int *id;	/* receives the generic id; null without a block */
	size_t size;		/* bytes of the block in every namespace */
};

KOVRA_BEGIN_DECLS
extern struct net init_net;
extern bool init_net_initialized;
/* Serialises namespace creation and teardown; taken before RTNL. */
extern struct mutex net_mutex;
/* Every live namespace, init_net first: RCU readers, or RTNL. */
extern struct list_head net_namespace_list;
extern const struct proc_ns_operations netns_operations;

/* The old namespace with a reference, a new one with CLONE_NEWNET, or an
 * error pointer. */
struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net);

void __put_net(struct net *net);
static inline struct net *get_net(struct net *net)
{
	net->count.inc();
	return net;
}
/* A reference only while the namespace is not dying; null otherwise. */
static inline struct net *maybe_get_net(struct net *net)
{
	return net->count.inc_not_zero() ? net : nullptr;
}
static inline void put_net(struct net *net)
{
	if (net->count.dec_and_test())
		__put_net(net);
}
static inline bool net_eq(const struct net *a, const struct net *b)
{
	return a == b;
}
/* Drops a passive reference; the last one frees the structure. */
void net_drop_ns(void *p);

/* The caller's block of the namespace (under RCU or holding the
 * namespace). */
static inline void *net_generic(const struct net *net, unsigned int id)
{
	struct net_generic *ng;
	void *ptr;

	rcu_read_lock();
	ng = rcu_dereference(net->gen);
	ptr = ng->ptr[id - 1];
	rcu_read_unlock();
	return ptr;
}

/* Subsystems init before every device and exit after them. */
int register_pernet_subsys(struct pernet_operations *ops);
void unregister_pernet_subsys(struct pernet_operations *ops);
int register_pernet_device(struct pernet_operations *ops);
void unregister_pernet_device(struct pernet_operations *ops);

/* Ids by which one namespace names another: -1 when none. */
int peernet2id(struct net *net, struct net *peer);
int peernet2id_alloc(struct net *net, struct net *peer);
bool peernet_has_id(struct net *net, struct net *peer);
/* Counted namespaces, or null / an error pointer. */
struct net *get_net_ns_by_id(struct net *net, int id);
struct net *get_net_ns_by_pid(int pid);
struct net *get_net_ns_by_fd(int fd);

/* The namespace's sysctl tables (net/sysctl_net.cpp). */
struct ctl_table_header *register_net_sysctl(struct net *net, const char *path,
					     struct ctl_table *table);
void unregister_net_sysctl_table(struct ctl_table_header *header);
/* The root of the net sysctl tree; sock_init sets it up first of the
 * socket layer, so that every later network component hangs below it. */
int net_sysctl_init(void);
KOVRA_END_DECLS

#endif
