/* Netlink's own records, shared by the socket core, the request and dump
 * code and generic netlink. */
#ifndef KOVRA_NET_NETLINK_AF_NETLINK_H
#define KOVRA_NET_NETLINK_AF_NETLINK_H

#include <kovra/netlink.h>
#include <kovra/sock.h>
#include <kovra/mutex.h>
#include <kovra/workqueue.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>

/* netlink_sock.flags */
#define NETLINK_F_KERNEL_SOCKET		0x1
#define NETLINK_F_RECV_PKTINFO		0x2
#define NETLINK_F_BROADCAST_SEND_ERROR	0x4
#define NETLINK_F_RECV_NO_ENOBUFS	0x8
#define NETLINK_F_LISTEN_ALL_NSID	0x10
#define NETLINK_F_CAP_ACK		0x20

/* netlink_sock.state bit: the receive buffer overflowed. */
#define NETLINK_S_CONGESTED 0

struct netlink_sock {
	struct sock sk;
	u32 portid;
	u32 dst_portid;
	u32 dst_group;
	u32 flags;
	u32 subscriptions;
	u32 ngroups;
	unsigned long *groups;
	unsigned long state;
	size_t max_recvmsg_len;
	wait_queue_head_t wait;
	bool bound;
	bool cb_running;
	struct netlink_callback cb;
	struct mutex *cb_mutex;
	struct mutex cb_def_mutex;
	void (*netlink_rcv)(struct sk_buff *skb);
	int (*netlink_bind)(struct net *net, int group);
	void (*netlink_unbind)(struct net *net, int group);
	struct module *module;
	struct hlist_node node;
	struct rcu_head rcu;
	struct work_struct work;
};

static inline struct netlink_sock *nlk_sk(const struct sock *sk)
{
	return container_of(const_cast<struct sock *>(sk), struct netlink_sock, sk);
}

/* Which groups have at least one member, one bit per group. */
struct listeners {
	struct rcu_head rcu;
	unsigned long masks[];
};

#define NL_HASH_BUCKETS 256

struct netlink_table {
	struct hlist_head hash[NL_HASH_BUCKETS];
	spinlock_t hash_lock;	/* writers of hash */
	u32 hash_count;
	struct hlist_head mc_list;
	struct listeners __rcu *listeners;
	unsigned int flags;
	unsigned int groups;
	struct mutex *cb_mutex;
	struct module *module;
	int (*bind)(struct net *net, int group);
	void (*unbind)(struct net *net, int group);
	bool (*compare)(struct net *net, struct sock *sock);
	int registered;
};

KOVRA_BEGIN_DECLS
extern struct netlink_table *nl_table;
extern rwlock_t nl_table_lock;
extern atomic_t nl_table_users;
/* Generic-netlink sockets in the middle of release, and whoever waits for
 * their number to fall to zero. */
extern atomic_t genl_sk_destructing_cnt;
extern wait_queue_head_t genl_sk_destructing_waitq;

/* Shared table access that survives sleeping. */
void netlink_lock_table(void);
void netlink_unlock_table(void);
/* The socket with portid in net's protocol, referenced, or null. */
struct sock *netlink_lookup(struct net *net, int protocol, u32 portid);
/* Queues a charged buffer on sk (taps see it first). */
void netlink_queue_skb(struct sock *sk, struct sk_buff *skb);
/* Uncharged buffer onto sk's receive memory with netlink's destructor. */
void netlink_skb_set_owner_r(struct sk_buff *skb, struct sock *sk);
/* One step of sk's running dump: 0 or an error. */
int netlink_dump(struct sock *sk);
KOVRA_END_DECLS

#endif
