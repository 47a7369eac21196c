/* Inet peers: small records per remote host (address and L3 domain)
 * that outlive connections: fragment ids, ICMP and redirect rate limits,
 * and metrics.  One AVL tree per namespace base, read locklessly under a
 * sequence lock and RCU; unused peers are reclaimed during insertions. */
#ifndef KOVRA_INETPEER_H
#define KOVRA_INETPEER_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/list.h>
#include <kovra/rcupdate.h>
#include <kovra/seqlock.h>
#include <kovra/in.h>

struct pernet_operations;

#define INETPEER_METRICS_NEW	(~(u32)0)
#define INETPEER_MAXDEPTH	40
#define INETPEER_NMETRICS	16

struct ipv4_addr_key {
	__be32 addr;
	int vif;		/* L3 master device index */
};

/* The key of a peer: compared word by word as unsigned numbers, two words
 * for AF_INET, four otherwise. */
struct inetpeer_addr {
	union {
		struct ipv4_addr_key a4;
		u32 a6[4];
		u32 key[4];
	};
	u16 family;
};

struct inet_peer {
	struct inet_peer __rcu *avl_left;
	struct inet_peer __rcu *avl_right;
	struct inetpeer_addr daddr;
	u32 avl_height;
	u32 metrics[INETPEER_NMETRICS];
	u32 rate_tokens;
	unsigned long rate_last;
	union {
		struct list_head gc_list;
		struct rcu_head gc_rcu;
	};
	union {
		atomic_t rid;		/* fragment sequence counter */
		struct rcu_head rcu;
		struct inet_peer *gc_next;
	};
	u32 dtime;			/* when the last reference went */
	atomic_t refcnt;		/* -1: being deleted, not to be revived */
};

struct inet_peer_base {
	struct inet_peer __rcu *root;
	seqlock_t lock;
	int total;
};

KOVRA_BEGIN_DECLS
/* Tunables (sysctls inet_peer_threshold, inet_peer_minttl, inet_peer_maxttl). */
extern int inet_peer_threshold;
extern int inet_peer_minttl;
extern int inet_peer_maxttl;

void inet_initpeers(void);
void inet_peer_base_init(struct inet_peer_base *base);
/* The peer of daddr with a reference, created when create is set; null
 * when absent or out of memory. */
struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr,
			       int create);
void inet_putpeer(struct inet_peer *p);
/* Token bucket: a burst of 6, then one message per timeout jiffies. */
bool inet_peer_xrlim_allow(struct inet_peer *peer, int timeout);
void inetpeer_invalidate_tree(struct inet_peer_base *base);
/* Per-namespace base of IPv4 peers (net->ipv4.peers). */
extern struct pernet_operations ipv4_inetpeer_ops;

static inline struct inet_peer *inet_getpeer_v4(struct inet_peer_base *base, __be32 v4daddr,
						int vif, int create)
{
	struct inetpeer_addr daddr = {};

	daddr.a4.addr = v4daddr;
	daddr.a4.vif = vif;
	daddr.family = AF_INET;
	return inet_getpeer(base, &daddr, create);
}
KOVRA_END_DECLS

#endif
