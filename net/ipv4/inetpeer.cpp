/* Inet peers: long-lived records per remote host.
 *
 * Each namespace base keeps its peers in an AVL tree.  Readers walk it
 * without locks under RCU and note the base's sequence count: a walk that
 * raced with a writer may miss an entry, so a miss during a change sends
 * the caller to the locked path.  Writers hold the base's sequence lock
 * with bottom halves off.  Unused peers are reclaimed on the insertion
 * path only, which keeps the cost of collection bounded by the tree
 * depth; a whole tree dropped with its namespace goes to a worker. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/rcupdate.h>
#include <kovra/workqueue.h>
#include <kovra/sched.h>
#include <kovra/watermark.h>
#include <kovra/net_namespace.h>
#include <kovra/inetpeer.h>
#include "inetpeer_internal.h"

KOVRA_BEGIN_DECLS

static_assert(sizeof(struct inet_peer) == 160);

int inet_peer_threshold = 65536 + 128;
int inet_peer_minttl = 120 * HZ;
int inet_peer_maxttl = 10 * 60 * HZ;

/* A quiet host may receive this many messages in a row. */
#define XRLIM_BURST_FACTOR	6
/* Delay of the collector of dropped trees. */
#define INETPEER_GC_DELAY	(60 * HZ)

static struct kmem_cache *peer_cachep;

/* The empty subtree: height 0, its own children. */
static struct inet_peer peer_fake_node = {
	.avl_left = &peer_fake_node,
	.avl_right = &peer_fake_node,
	.daddr = {},
	.avl_height = 0,
	.metrics = {},
	.rate_tokens = 0,
	.rate_last = 0,
	.gc_list = {},
	.rid = {},
	.dtime = 0,
	.refcnt = {},
};
#define peer_avl_empty (&peer_fake_node)

static LIST_HEAD(gc_list);
static DEFINE_SPINLOCK(gc_lock);
static struct delayed_work gc_work;

/* Links from the root to a node, plus those down to its replacement
 * when it is unlinked. */
#define PEER_STACK_SIZE (2 * INETPEER_MAXDEPTH + 1)

void inet_peer_base_init(struct inet_peer_base *base)
{
	base->root = peer_avl_empty;
	base->lock = (seqlock_t)__SEQLOCK_UNLOCKED(base->lock);
	base->total = 0;
}
EXPORT_SYMBOL(inet_peer_base_init);

int inetpeer_addr_cmp(const struct inetpeer_addr *a, const struct inetpeer_addr *b)
{
	int i, n = a->family == AF_INET ? 2 : 4;

	for (i = 0; i < n; i++) {
		if (a->key[i] == b->key[i])
			continue;
		return a->key[i] < b->key[i] ? -1 : 1;
	}
	return 0;
}

static inline u32 node_height(const struct inet_peer *p)
{
	return p->avl_height;
}

static inline void fix_height(struct inet_peer *p)
{
	u32 l = node_height(p->avl_left), r = node_height(p->avl_right);

	p->avl_height = (l > r ? l : r) + 1;
}

/* Lock-free walk under RCU: a referenced peer, or null. */
static struct inet_peer *lookup_rcu(const struct inetpeer_addr *daddr,
				    struct inet_peer_base *base)
{
	struct inet_peer *u = rcu_dereference(base->root);
	int count = 0;

	while (u != peer_avl_empty) {
		int cmp = inetpeer_addr_cmp(daddr, &u->daddr);

		if (cmp == 0) {
			/* -1: the collector has it; it must not come back. */
			if (!u->refcnt.add_unless(1, -1))
				u = nullptr;
			return u;
		}
		u = cmp < 0 ? rcu_dereference(u->avl_left) : rcu_dereference(u->avl_right);
		if (++count >= INETPEER_MAXDEPTH)
			break;
	}
	return nullptr;
}

/* Locked walk recording the links passed; *depth links are stored, the
 * last one holding the result (peer_avl_empty when absent). */
static struct inet_peer *lookup_locked(const struct inetpeer_addr *daddr,
				       struct inet_peer ***stack, int *depth,
				       struct inet_peer_base *base)
{
	struct inet_peer **v = &base->root;
	struct inet_peer *u;
	int n = 0;

	stack[n++] = v;
	for (u = *v; u != peer_avl_empty;) {
		int cmp = inetpeer_addr_cmp(daddr, &u->daddr);

		if (cmp == 0)
			break;
		v = cmp < 0 ? &u->avl_left : &u->avl_right;
		stack[n++] = v;
		u = *v;
	}
	*depth = n;
	return u;
}

/* Rebalances the nodes held by stack[0..depth-1], deepest first. */
static void peer_avl_rebalance(struct inet_peer ***stack, int depth)
{
	while (depth > 0) {
		struct inet_peer **nodep = stack[--depth];
		struct inet_peer *node = *nodep;
		struct inet_peer *l = node->avl_left, *r = node->avl_right;
		u32 lh = node_height(l), rh = node_height(r);

		if (lh > rh + 1) {
			struct inet_peer *ll = l->avl_left, *lr = l->avl_right;

			if (node_height(ll) >= node_height(lr)) {
				RCU_INIT_POINTER(node->avl_left, lr);
				fix_height(node);
				RCU_INIT_POINTER(l->avl_right, node);
				fix_height(l);
				rcu_assign_pointer(*nodep, l);
			} else {
				struct inet_peer *lrl = lr->avl_left, *lrr = lr->avl_right;

				RCU_INIT_POINTER(node->avl_left, lrr);
				fix_height(node);
				RCU_INIT_POINTER(l->avl_right, lrl);
				fix_height(l);
				RCU_INIT_POINTER(lr->avl_left, l);
				RCU_INIT_POINTER(lr->avl_right, node);
				fix_height(lr);
				rcu_assign_pointer(*nodep, lr);
			}
		} else if (rh > lh + 1) {
			struct inet_peer *rr = r->avl_right, *rl = r->avl_left;

			if (node_height(rr) >= node_height(rl)) {
				RCU_INIT_POINTER(node->avl_right, rl);
				fix_height(node);
				RCU_INIT_POINTER(r->avl_left, node);
				fix_height(r);
				rcu_assign_pointer(*nodep, r);
			} else {
				struct inet_peer *rlr = rl->avl_right, *rll = rl->avl_left;

				RCU_INIT_POINTER(node->avl_right, rll);
				fix_height(node);
				RCU_INIT_POINTER(r->avl_left, rlr);
				fix_height(r);
				RCU_INIT_POINTER(rl->avl_right, r);
				RCU_INIT_POINTER(rl->avl_left, node);
				fix_height(rl);
				rcu_assign_pointer(*nodep, rl);
			}
		} else {
			node->avl_height = (lh > rh ? lh : rh) + 1;
		}
	}
}

static void inetpeer_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(peer_cachep, container_of(head, struct inet_peer, rcu));
}

/* Unlinks p (write lock held), freeing it after a grace period. */
static void unlink_from_pool(struct inet_peer *p, struct inet_peer_base *base,
			     struct inet_peer ***stack)
{
	int depth, delp;

	if (WARN_ON(lookup_locked(&p->daddr, stack, &depth, base) != p))
		return;
	delp = depth - 1;	/* stack[delp] holds p */
	if (p->avl_left == peer_avl_empty) {
		rcu_assign_pointer(*stack[delp], p->avl_right);
		depth--;
	} else {
		/* The rightmost node of the left subtree takes p's place. */
		struct inet_peer **v = &p->avl_left;
		struct inet_peer *t = *v;

		stack[depth++] = v;
		while (t->avl_right != peer_avl_empty) {
			v = &t->avl_right;
			stack[depth++] = v;
			t = *v;
		}
		/* Detach t; its left subtree moves up. */
		rcu_assign_pointer(*stack[--depth], t->avl_left);
		t->avl_left = p->avl_left;
		t->avl_right = p->avl_right;
		t->avl_height = p->avl_height;
		rcu_assign_pointer(*stack[delp], t);
		/* The path below now runs through t. */
		stack[delp + 1] = &t->avl_left;
	}
	peer_avl_rebalance(stack, depth);
	base->total--;
	call_rcu(&p->rcu, inetpeer_free_rcu);
}

/* The time-to-live of unused entries: shorter as the base fills. */
static u32 inet_peer_ttl(const struct inet_peer_base *base)
{
	if (base->total >= inet_peer_threshold)
		return 0;
	return inet_peer_maxttl -
	       (inet_peer_maxttl - inet_peer_minttl) / HZ * base->total / inet_peer_threshold * HZ;
}

/* Collects unused, aged entries on the recorded path; their count. */
static int inet_peer_gc(struct inet_peer_base *base, struct inet_peer ***stack, int depth)
{
	struct inet_peer *p, *gchead = nullptr;
	u32 ttl = inet_peer_ttl(base);
	int cnt = 0;

	/* The last link holds the missing key's empty slot. */
	depth--;
	while (depth > 0) {
		p = *stack[--depth];
		if (p->refcnt.read() == 0) {
			u32 delta = (u32)jiffies - READ_ONCE(p->dtime);
			int zero = 0;

			if (delta >= ttl && p->refcnt.try_cmpxchg(&zero, -1)) {
				p->gc_next = gchead;
				gchead = p;
			}
		}
	}
	while ((p = gchead) != nullptr) {
		gchead = p->gc_next;
		cnt++;
		unlink_from_pool(p, base, stack);
	}
	return cnt;
}

struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr,
			       int create)
{
	struct inet_peer **stack[PEER_STACK_SIZE];
	struct inet_peer *p;
	unsigned int sequence;
	int invalidated, gccnt = 0, depth;

	rcu_read_lock();
	sequence = read_seqbegin(&base->lock);
	p = lookup_rcu(daddr, base);
	invalidated = read_seqretry(&base->lock, sequence);
	rcu_read_unlock();
	if (p)
		return p;
	/* A miss is certain only if no writer moved nodes meanwhile. */
	if (!create && !invalidated)
		return nullptr;

	local_bh_disable();
	write_seqlock(&base->lock);
relookup:
	p = lookup_locked(daddr, stack, &depth, base);
	if (p != peer_avl_empty) {
		p->refcnt.inc();
		goto out;
	}
	if (!gccnt) {
		gccnt = inet_peer_gc(base, stack, depth);
		if (gccnt && create)
			goto relookup;
	}
	p = create ? (struct inet_peer *)kmem_cache_alloc(peer_cachep, GFP_ATOMIC) : nullptr;
	if (p) {
		p->daddr = *daddr;
		p->refcnt.set(1);
		p->rid.set(0);
		memset(p->metrics, 0, sizeof(p->metrics));
		p->metrics[0] = INETPEER_METRICS_NEW;
		p->rate_tokens = 0;
		/* As if quiet for a minute: a full token bucket. */
		p->rate_last = jiffies - 60 * HZ;
		p->dtime = 0;
		INIT_LIST_HEAD(&p->gc_list);
		p->avl_height = 1;
		p->avl_left = peer_avl_empty;
		p->avl_right = peer_avl_empty;
		rcu_assign_pointer(*stack[depth - 1], p);
		peer_avl_rebalance(stack, depth - 1);
		base->total++;
	}
out:
	write_sequnlock(&base->lock);
	local_bh_enable();
	return p;
}
EXPORT_SYMBOL(inet_getpeer);

void inet_putpeer(struct inet_peer *p)
{
	/* The collector must see the time before it sees the count drop. */
	WRITE_ONCE(p->dtime, (u32)jiffies);
	p->refcnt.dec();
}
EXPORT_SYMBOL(inet_putpeer);

bool __inet_peer_xrlim_allow(struct inet_peer *peer, int timeout, unsigned long now)
{
	unsigned long token;
	bool rc = false;

	if (!peer)
		return true;
	token = peer->rate_tokens;
	token += now - peer->rate_last;
	peer->rate_last = now;
	if (token > (unsigned long)XRLIM_BURST_FACTOR * timeout)
		token = (unsigned long)XRLIM_BURST_FACTOR * timeout;
	if (token >= (unsigned long)timeout) {
		token -= timeout;
		rc = true;
	}
	peer->rate_tokens = token;
	return rc;
}

bool inet_peer_xrlim_allow(struct inet_peer *peer, int timeout)
{
	return __inet_peer_xrlim_allow(peer, timeout, jiffies);
}
EXPORT_SYMBOL(inet_peer_xrlim_allow);

/* Dropped trees. */

static void inetpeer_gc_worker(struct work_struct *work)
{
	struct inet_peer *p, *c;
	struct list_head list;

	INIT_LIST_HEAD(&list);
	spin_lock_bh(&gc_lock);
	list_splice_init(&gc_list, &list);
	spin_unlock_bh(&gc_lock);
	if (list_empty(&list))
		return;

	p = list_first_entry(&list, struct inet_peer, gc_list);
	while (&p->gc_list != &list) {
		struct inet_peer *next;

		cond_resched();
		c = p->avl_left;
		if (c != peer_avl_empty) {
			list_add_tail(&c->gc_list, &list);
			p->avl_left = peer_avl_empty;
		}
		c = p->avl_right;
		if (c != peer_avl_empty) {
			list_add_tail(&c->gc_list, &list);
			p->avl_right = peer_avl_empty;
		}
		next = list_entry(p->gc_list.next, struct inet_peer, gc_list);
		if (!p->refcnt.read()) {
			list_del(&p->gc_list);
			kmem_cache_free(peer_cachep, p);
		}
		p = next;
	}
	if (list_empty(&list))
		return;
	/* Still held: try again later. */
	spin_lock_bh(&gc_lock);
	list_splice(&list, &gc_list);
	spin_unlock_bh(&gc_lock);
	schedule_delayed_work(&gc_work, INETPEER_GC_DELAY);
}

static void inetpeer_inval_rcu(struct rcu_head *head)
{
	struct inet_peer *p = container_of(head, struct inet_peer, gc_rcu);

	spin_lock_bh(&gc_lock);
	list_add_tail(&p->gc_list, &gc_list);
	spin_unlock_bh(&gc_lock);
	schedule_delayed_work(&gc_work, INETPEER_GC_DELAY);
}

void inetpeer_invalidate_tree(struct inet_peer_base *base)
{
	struct inet_peer *root;

	local_bh_disable();
	write_seqlock(&base->lock);
	root = base->root;
	if (root != peer_avl_empty) {
		base->root = peer_avl_empty;
		base->total = 0;
		call_rcu(&root->gc_rcu, inetpeer_inval_rcu);
	}
	write_sequnlock(&base->lock);
	local_bh_enable();
}
EXPORT_SYMBOL(inetpeer_invalidate_tree);

/* The namespace's base. */

static int ipv4_inetpeer_init(struct net *net)
{
	struct inet_peer_base *bp = (struct inet_peer_base *)kmalloc(sizeof(*bp), GFP_KERNEL);

	if (!bp)
		return -ENOMEM;
	inet_peer_base_init(bp);
	net->ipv4.peers = bp;
	return 0;
}

static void ipv4_inetpeer_exit(struct net *net)
{
	struct inet_peer_base *bp = net->ipv4.peers;

	net->ipv4.peers = nullptr;
	inetpeer_invalidate_tree(bp);
	kfree(bp);
}

struct pernet_operations ipv4_inetpeer_ops = {
	.list = {},
	.init = ipv4_inetpeer_init,
	.exit = ipv4_inetpeer_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

void inet_initpeers(void)
{
	/* Small machines keep fewer peers. */
	if (totalram_pages <= 8192) {
		inet_peer_threshold >>= 1;
		if (totalram_pages <= 4096) {
			inet_peer_threshold >>= 1;
			if (totalram_pages <= 2048)
				inet_peer_threshold >>= 2;
		}
	}
	peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(struct inet_peer), 0,
					SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	INIT_DEFERRABLE_WORK(&gc_work, inetpeer_gc_worker);
}

KOVRA_END_DECLS
