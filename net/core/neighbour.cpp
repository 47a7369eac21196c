/* Neighbour tables: the hash of entries read under RCU and changed under
 * the table lock, allocation limits with forced collection, the periodic
 * collector, device flushes, proxy entries with their delayed-reply queue,
 * parameter sets; and the state machine every entry runs: updates, sends
 * that queue while the address resolves, the entry timer with its probes,
 * the output functions and the notifications of state changes. */
#include <kovra/neighbour.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/percpu.h>
#include <kovra/random.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/rtnetlink.h>
#include <kovra/proc_fs.h>
#include <kovra/bottom_half.h>
#include <kovra/dst.h>
#include <kovra/netevent.h>
#include <kovra/sock.h>
#include <kovra/panic.h>
#include <uapi/kovra/netlink.h>

KOVRA_BEGIN_DECLS

struct neigh_table *neigh_tables[NEIGH_NR_TABLES];
EXPORT_SYMBOL(neigh_tables);

/* Packets to a dead entry go nowhere. */
static int neigh_blackhole(struct neighbour *neigh, struct sk_buff *skb)
{
	kfree_skb(skb);
	return -ENETDOWN;
}

unsigned long neigh_rand_reach_time(unsigned long base)
{
	return base ? (prandom_u32() % base) + (base >> 1) : 0;
}
EXPORT_SYMBOL(neigh_rand_reach_time);

void neigh_parms_put(struct neigh_parms *parms)
{
	if (parms->refcnt.dec_and_test())
		kfree(parms);
}

static inline int neigh_max_probes(const struct neighbour *n)
{
	const struct neigh_parms *p = n->parms;

	return NEIGH_VAR(p, UCAST_PROBES) + NEIGH_VAR(p, APP_PROBES) +
	       ((n->nud_state & NEIGH_STATE_PROBE) ? NEIGH_VAR(p, MCAST_REPROBES)
						    : NEIGH_VAR(p, MCAST_PROBES));
}

static void neigh_skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0;
}

/* ------------------------------------------------------------ timers */

void neigh_add_timer(struct neighbour *n, unsigned long when)
{
	neigh_hold(n);
	if (unlikely(mod_timer(&n->timer, when))) {
		pr_warn("NEIGH: BUG, double timer add, state is %x\n", n->nud_state);
		dump_stack();
	}
}

int neigh_del_timer(struct neighbour *n)
{
	if ((n->nud_state & NEIGH_STATES_TIMED) && del_timer(&n->timer)) {
		neigh_release(n);
		return 1;
	}
	return 0;
}

/* ------------------------------------------------------------ hash tables */

/* Page order of a bucket array too large for the general allocator. */
static unsigned int neigh_buckets_order(size_t size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

static struct neigh_hash_table *neigh_hash_alloc(unsigned int shift)
{
	size_t size = (1UL << shift) * sizeof(struct neighbour *);
	struct neigh_hash_table *ret;
	struct neighbour __rcu **buckets;

	ret = (struct neigh_hash_table *)kmalloc(sizeof(*ret), GFP_ATOMIC);
	if (!ret)
		return nullptr;
	if (size <= PAGE_SIZE)
		buckets = (struct neighbour **)kzalloc(size, GFP_ATOMIC);
	else
		buckets = (struct neighbour **)__get_free_pages(GFP_ATOMIC | __GFP_ZERO,
								 neigh_buckets_order(size));
	if (!buckets) {
		kfree(ret);
		return nullptr;
	}
	ret->hash_buckets = buckets;
	ret->hash_shift = shift;
	for (int i = 0; i < 4; i++) {
		get_random_bytes(&ret->hash_rnd[i], sizeof(ret->hash_rnd[i]));
		ret->hash_rnd[i] |= 1;
	}
	return ret;
}

static void neigh_hash_free_rcu(struct rcu_head *head)
{
	struct neigh_hash_table *nht = container_of(head, struct neigh_hash_table, rcu);
	size_t size = (1UL << nht->hash_shift) * sizeof(struct neighbour *);

	if (size <= PAGE_SIZE)
		kfree(nht->hash_buckets);
	else
		free_pages((unsigned long)nht->hash_buckets, neigh_buckets_order(size));
	kfree(nht);
}

static inline u32 neigh_bucket(const struct neigh_table *tbl, const struct neigh_hash_table *nht,
			       const void *pkey, const struct net_device *dev)
{
	return tbl->hash(pkey, dev, (u32 *)nht->hash_rnd) >> (32 - nht->hash_shift);
}

/* Under the table write lock; a failed allocation keeps the old table. */
static struct neigh_hash_table *neigh_hash_grow(struct neigh_table *tbl, unsigned int new_shift)
{
	struct neigh_hash_table *new_nht, *old_nht;

	NEIGH_CACHE_STAT_INC(tbl, hash_grows);
	old_nht = rcu_dereference_protected(tbl->nht, true);
	new_nht = neigh_hash_alloc(new_shift);
	if (!new_nht)
		return old_nht;

	for (unsigned int i = 0; i < (1U << old_nht->hash_shift); i++) {
		struct neighbour *n, *next;

		for (n = rcu_dereference_protected(old_nht->hash_buckets[i], true); n; n = next) {
			u32 hash = neigh_bucket(tbl, new_nht, n->primary_key, n->dev);

			next = rcu_dereference_protected(n->next, true);
			rcu_assign_pointer(n->next, new_nht->hash_buckets[hash]);
			rcu_assign_pointer(new_nht->hash_buckets[hash], n);
		}
	}
	rcu_assign_pointer(tbl->nht, new_nht);
	call_rcu(&old_nht->rcu, neigh_hash_free_rcu);
	return new_nht;
}

/* ------------------------------------------------------------ entries */

/* Removes the table's hold on an unlinked entry. */
static void neigh_cleanup_and_release(struct neighbour *neigh)
{
	if (neigh->parms->neigh_cleanup)
		neigh->parms->neigh_cleanup(neigh);
	__neigh_notify(neigh, RTM_DELNEIGH, 0);
	neigh_release(neigh);
}

static int neigh_forced_gc(struct neigh_table *tbl)
{
	struct neigh_hash_table *nht;
	int shrunk = 0;

	NEIGH_CACHE_STAT_INC(tbl, forced_gc_runs);
	write_lock_bh(&tbl->lock);
	nht = rcu_dereference_protected(tbl->nht, true);
	for (unsigned int i = 0; i < (1U << nht->hash_shift); i++) {
		struct neighbour __rcu **np = &nht->hash_buckets[i];
		struct neighbour *n;

		while ((n = rcu_dereference_protected(*np, true)) != nullptr) {
			write_lock(&n->lock);
			if (n->refcnt.read() == 1 && !(n->nud_state & NEIGH_STATE_PERMANENT)) {
				rcu_assign_pointer(*np, rcu_dereference_protected(n->next, true));
				n->dead = 1;
				shrunk = 1;
				write_unlock(&n->lock);
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
	}
	tbl->last_flush = jiffies;
	write_unlock_bh(&tbl->lock);
	return shrunk;
}

static void neigh_timer_handler(unsigned long arg);

static void neigh_seqlock_init(seqlock_t *sl)
{
	sl->seqcount.sequence = 0;
	spin_lock_init(&sl->lock);
}

static struct neighbour *neigh_alloc(struct neigh_table *tbl, struct net_device *dev)
{
	struct neighbour *n;
	int entries = tbl->entries.fetch_inc();

	if (entries >= tbl->gc_thresh3 ||
	    (entries >= tbl->gc_thresh2 && time_after(jiffies, tbl->last_flush + 5 * HZ))) {
		if (!neigh_forced_gc(tbl) && entries >= tbl->gc_thresh3) {
			if (net_ratelimit())
				pr_info("%s: neighbor table overflow!\n", tbl->id);
			NEIGH_CACHE_STAT_INC(tbl, table_fulls);
			goto out_entries;
		}
	}

	n = (struct neighbour *)kzalloc(tbl->entry_size + dev->neigh_priv_len, GFP_ATOMIC);
	if (!n)
		goto out_entries;

	__skb_queue_head_init(&n->arp_queue);
	rwlock_init(&n->lock);
	neigh_seqlock_init(&n->ha_lock);
	neigh_seqlock_init(&n->hh.hh_lock);
	n->updated = n->used = jiffies;
	n->nud_state = NEIGH_STATE_NONE;
	n->output = neigh_blackhole;
	n->parms = &tbl->parms;
	n->parms->refcnt.inc();
	setup_timer(&n->timer, neigh_timer_handler, (unsigned long)n);
	NEIGH_CACHE_STAT_INC(tbl, allocs);
	n->tbl = tbl;
	n->refcnt.set(1);
	n->dead = 1;
	return n;

out_entries:
	tbl->entries.dec();
	return nullptr;
}

static void neigh_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct neighbour, rcu));
}

void neigh_destroy(struct neighbour *neigh)
{
	struct net_device *dev = neigh->dev;

	NEIGH_CACHE_STAT_INC(neigh->tbl, destroys);
	if (!neigh->dead) {
		pr_warn("neighbour: Destroying alive neighbour %p\n", neigh);
		dump_stack();
		return;
	}
	if (neigh_del_timer(neigh))
		pr_warn("neighbour: Impossible event\n");

	write_lock_bh(&neigh->lock);
	__skb_queue_purge(&neigh->arp_queue);
	neigh->arp_queue_len_bytes = 0;
	write_unlock_bh(&neigh->lock);

	if (dev->netdev_ops && dev->netdev_ops->ndo_neigh_destroy)
		dev->netdev_ops->ndo_neigh_destroy(dev, neigh);
	dev_put(dev);
	neigh_parms_put(neigh->parms);
	neigh->tbl->entries.dec();
	call_rcu(&neigh->rcu, neigh_free_rcu);
}
EXPORT_SYMBOL(neigh_destroy);

struct neighbour *__neigh_create(struct neigh_table *tbl, const void *pkey,
				 struct net_device *dev, bool want_ref)
{
	int key_len = tbl->key_len;
	struct neigh_hash_table *nht;
	struct neighbour *n, *n1, *rc;
	u32 hash_val;
	int error;

	n = neigh_alloc(tbl, dev);
	if (!n)
		return (struct neighbour *)ERR_PTR(-ENOBUFS);

	memcpy(n->primary_key, pkey, key_len);
	n->dev = dev;
	dev_hold(dev);

	/* The family, then the driver, then the device's own set-up. */
	if (tbl->constructor && (error = tbl->constructor(n)) < 0)
		goto out_release;
	if (dev->netdev_ops && dev->netdev_ops->ndo_neigh_construct &&
	    (error = dev->netdev_ops->ndo_neigh_construct(dev, n)) < 0)
		goto out_release;
	if (n->parms->neigh_setup && (error = n->parms->neigh_setup(n)) < 0)
		goto out_release;

	/* Never taken as confirmed until something confirms it. */
	n->confirmed = jiffies - ((unsigned long)NEIGH_VAR(n->parms, BASE_REACHABLE_TIME) << 1);

	write_lock_bh(&tbl->lock);
	nht = rcu_dereference_protected(tbl->nht, true);
	if (tbl->entries.read() > (1 << nht->hash_shift))
		nht = neigh_hash_grow(tbl, nht->hash_shift + 1);

	hash_val = neigh_bucket(tbl, nht, pkey, dev);

	if (n->parms->dead) {
		rc = (struct neighbour *)ERR_PTR(-EINVAL);
		goto out_tbl_unlock;
	}

	for (n1 = rcu_dereference_protected(nht->hash_buckets[hash_val], true); n1;
	     n1 = rcu_dereference_protected(n1->next, true)) {
		if (dev == n1->dev && !memcmp(n1->primary_key, pkey, key_len)) {
			if (want_ref)
				neigh_hold(n1);
			rc = n1;
			goto out_tbl_unlock;
		}
	}

	n->dead = 0;
	if (want_ref)
		neigh_hold(n);
	rcu_assign_pointer(n->next, rcu_dereference_protected(nht->hash_buckets[hash_val], true));
	rcu_assign_pointer(nht->hash_buckets[hash_val], n);
	write_unlock_bh(&tbl->lock);
	return n;

out_tbl_unlock:
	write_unlock_bh(&tbl->lock);
	neigh_release(n);
	return rc;

out_release:
	neigh_release(n);
	return (struct neighbour *)ERR_PTR(error);
}
EXPORT_SYMBOL(__neigh_create);

struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	struct neigh_hash_table *nht;
	struct neighbour *n;

	NEIGH_CACHE_STAT_INC(tbl, lookups);
	rcu_read_lock_bh();
	nht = rcu_dereference_bh(tbl->nht);
	for (n = rcu_dereference_bh(nht->hash_buckets[neigh_bucket(tbl, nht, pkey, dev)]); n;
	     n = rcu_dereference_bh(n->next)) {
		if (dev == n->dev && tbl->key_eq(n, pkey)) {
			if (!n->refcnt.inc_not_zero())
				n = nullptr;
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	rcu_read_unlock_bh();
	return n;
}
EXPORT_SYMBOL(neigh_lookup);

struct neighbour *neigh_lookup_nodev(struct neigh_table *tbl, struct net *net, const void *pkey)
{
	int key_len = tbl->key_len;
	struct neigh_hash_table *nht;
	struct neighbour *n;

	NEIGH_CACHE_STAT_INC(tbl, lookups);
	rcu_read_lock_bh();
	nht = rcu_dereference_bh(tbl->nht);
	for (n = rcu_dereference_bh(nht->hash_buckets[neigh_bucket(tbl, nht, pkey, nullptr)]); n;
	     n = rcu_dereference_bh(n->next)) {
		if (!memcmp(n->primary_key, pkey, key_len) && net_eq(dev_net(n->dev), net)) {
			if (!n->refcnt.inc_not_zero())
				n = nullptr;
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	rcu_read_unlock_bh();
	return n;
}
EXPORT_SYMBOL(neigh_lookup_nodev);

void neigh_for_each(struct neigh_table *tbl, void (*cb)(struct neighbour *, void *),
		    void *cookie)
{
	struct neigh_hash_table *nht;

	read_lock_bh(&tbl->lock);
	nht = rcu_dereference_protected(tbl->nht, true);
	for (unsigned int chain = 0; chain < (1U << nht->hash_shift); chain++) {
		for (struct neighbour *n = rcu_dereference_protected(nht->hash_buckets[chain], true);
		     n; n = rcu_dereference_protected(n->next, true))
			cb(n, cookie);
	}
	read_unlock_bh(&tbl->lock);
}
EXPORT_SYMBOL(neigh_for_each);

/* The table lock is held for writing by the caller. */
void __neigh_for_each_release(struct neigh_table *tbl, int (*cb)(struct neighbour *))
{
	struct neigh_hash_table *nht = rcu_dereference_protected(tbl->nht, true);

	for (unsigned int chain = 0; chain < (1U << nht->hash_shift); chain++) {
		struct neighbour __rcu **np = &nht->hash_buckets[chain];
		struct neighbour *n;

		while ((n = rcu_dereference_protected(*np, true)) != nullptr) {
			int release;

			write_lock(&n->lock);
			release = cb(n);
			if (release) {
				rcu_assign_pointer(*np, rcu_dereference_protected(n->next, true));
				n->dead = 1;
			} else {
				np = &n->next;
			}
			write_unlock(&n->lock);
			if (release)
				neigh_cleanup_and_release(n);
		}
	}
}
EXPORT_SYMBOL(__neigh_for_each_release);

/* ------------------------------------------------------------ device flush */

static void pneigh_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;

	while ((skb = skb_dequeue(list)) != nullptr) {
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

/* Under the table write lock. */
static void neigh_flush_dev(struct neigh_table *tbl, struct net_device *dev)
{
	struct neigh_hash_table *nht = rcu_dereference_protected(tbl->nht, true);

	for (unsigned int i = 0; i < (1U << nht->hash_shift); i++) {
		struct neighbour __rcu **np = &nht->hash_buckets[i];
		struct neighbour *n;

		while ((n = rcu_dereference_protected(*np, true)) != nullptr) {
			if (dev && n->dev != dev) {
				np = &n->next;
				continue;
			}
			rcu_assign_pointer(*np, rcu_dereference_protected(n->next, true));
			write_lock(&n->lock);
			neigh_del_timer(n);
			n->dead = 1;
			if (n->refcnt.read() != 1) {
				/* Somebody still uses it: it must neither send nor queue. */
				__skb_queue_purge(&n->arp_queue);
				n->arp_queue_len_bytes = 0;
				n->output = neigh_blackhole;
				if (n->nud_state & NEIGH_STATES_VALID)
					n->nud_state = NEIGH_STATE_NOARP;
				else
					n->nud_state = NEIGH_STATE_NONE;
			}
			write_unlock(&n->lock);
			neigh_cleanup_and_release(n);
		}
	}
}

void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	write_unlock_bh(&tbl->lock);
}
EXPORT_SYMBOL(neigh_changeaddr);

/* Under the table write lock. */
static void pneigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	for (u32 h = 0; h <= PNEIGH_HASHMASK; h++) {
		struct pneigh_entry *n, **np = &tbl->phash_buckets[h];

		while ((n = *np) != nullptr) {
			if (!dev || n->dev == dev) {
				*np = n->next;
				if (tbl->pdestructor)
					tbl->pdestructor(n);
				if (n->dev)
					dev_put(n->dev);
				kfree(n);
				continue;
			}
			np = &n->next;
		}
	}
}

int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	pneigh_ifdown(tbl, dev);
	write_unlock_bh(&tbl->lock);

	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	return 0;
}
EXPORT_SYMBOL(neigh_ifdown);

/* ------------------------------------------------------------ proxy entries */

static u32 pneigh_hash(const void *pkey, int key_len)
{
	u32 v;

	memcpy(&v, (const u8 *)pkey + key_len - 4, sizeof(v));
	v ^= v >> 16;
	v ^= v >> 8;
	v ^= v >> 4;
	return v & PNEIGH_HASHMASK;
}

static struct pneigh_entry *__pneigh_lookup_1(struct pneigh_entry *n, struct net *net,
					      const void *pkey, int key_len,
					      struct net_device *dev)
{
	for (; n; n = n->next) {
		if (!memcmp(n->key, pkey, key_len) && net_eq(n->net, net) &&
		    (n->dev == dev || !n->dev))
			return n;
	}
	return nullptr;
}

struct pneigh_entry *__pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *pkey,
				     struct net_device *dev)
{
	int key_len = tbl->key_len;

	return __pneigh_lookup_1(tbl->phash_buckets[pneigh_hash(pkey, key_len)], net, pkey,
				 key_len, dev);
}
EXPORT_SYMBOL(__pneigh_lookup);

struct pneigh_entry *pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *pkey,
				   struct net_device *dev, int creat)
{
	int key_len = tbl->key_len;
	u32 hash_val = pneigh_hash(pkey, key_len);
	struct pneigh_entry *n;

	read_lock_bh(&tbl->lock);
	n = __pneigh_lookup_1(tbl->phash_buckets[hash_val], net, pkey, key_len, dev);
	read_unlock_bh(&tbl->lock);
	if (n || !creat)
		return n;

	ASSERT_RTNL();
	n = (struct pneigh_entry *)kmalloc(sizeof(*n) + key_len, GFP_KERNEL);
	if (!n)
		return nullptr;
	n->net = net;
	memcpy(n->key, pkey, key_len);
	n->dev = dev;
	n->flags = 0;
	if (dev)
		dev_hold(dev);
	if (tbl->pconstructor && tbl->pconstructor(n)) {
		if (dev)
			dev_put(dev);
		kfree(n);
		return nullptr;
	}
	write_lock_bh(&tbl->lock);
	n->next = tbl->phash_buckets[hash_val];
	tbl->phash_buckets[hash_val] = n;
	write_unlock_bh(&tbl->lock);
	return n;
}
EXPORT_SYMBOL(pneigh_lookup);

int pneigh_delete(struct neigh_table *tbl, struct net *net, const void *pkey,
		  struct net_device *dev)
{
	int key_len = tbl->key_len;
	struct pneigh_entry *n, **np = &tbl->phash_buckets[pneigh_hash(pkey, key_len)];

	write_lock_bh(&tbl->lock);
	for (; (n = *np) != nullptr; np = &n->next) {
		if (!memcmp(n->key, pkey, key_len) && n->dev == dev && net_eq(n->net, net)) {
			*np = n->next;
			write_unlock_bh(&tbl->lock);
			if (tbl->pdestructor)
				tbl->pdestructor(n);
			if (n->dev)
				dev_put(n->dev);
			kfree(n);
			return 0;
		}
	}
	write_unlock_bh(&tbl->lock);
	return -ENOENT;
}
EXPORT_SYMBOL(pneigh_delete);

static void neigh_proxy_process(unsigned long arg)
{
	struct neigh_table *tbl = (struct neigh_table *)arg;
	unsigned long now = jiffies;
	long sched_next = 0;
	struct sk_buff *skb, *n;

	spin_lock(&tbl->proxy_queue.lock);
	skb_queue_walk_safe(&tbl->proxy_queue, skb, n) {
		long tdif = (long)(NEIGH_CB(skb)->sched_next - now);

		if (tdif <= 0) {
			struct net_device *dev = skb->dev;

			__skb_unlink(skb, &tbl->proxy_queue);
			if (tbl->proxy_redo && netif_running(dev)) {
				rcu_read_lock();
				tbl->proxy_redo(skb);
				rcu_read_unlock();
			} else {
				kfree_skb(skb);
			}
			dev_put(dev);
		} else if (!sched_next || tdif < sched_next) {
			sched_next = tdif;
		}
	}
	del_timer(&tbl->proxy_timer);
	if (sched_next)
		mod_timer(&tbl->proxy_timer, jiffies + sched_next);
	spin_unlock(&tbl->proxy_queue.lock);
}

void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct sk_buff *skb)
{
	unsigned long sched_next = jiffies + (prandom_u32() % NEIGH_VAR(p, PROXY_DELAY));

	if (skb_queue_len(&tbl->proxy_queue) > (u32)NEIGH_VAR(p, PROXY_QLEN)) {
		kfree_skb(skb);
		return;
	}
	NEIGH_CB(skb)->sched_next = sched_next;
	NEIGH_CB(skb)->flags |= PROXY_QUEUED_LOCALLY;

	spin_lock(&tbl->proxy_queue.lock);
	if (del_timer(&tbl->proxy_timer)) {
		if (time_before(tbl->proxy_timer.expires, sched_next))
			sched_next = tbl->proxy_timer.expires;
	}
	neigh_skb_dst_drop(skb);
	dev_hold(skb->dev);
	__skb_queue_tail(&tbl->proxy_queue, skb);
	mod_timer(&tbl->proxy_timer, sched_next);
	spin_unlock(&tbl->proxy_queue.lock);
}
EXPORT_SYMBOL(pneigh_enqueue);

/* ------------------------------------------------------------ parameter sets */

struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	struct neigh_parms *p;

	p = (struct neigh_parms *)kmemdup(&tbl->parms, sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	p->tbl = tbl;
	p->refcnt.set(1);
	p->dead = 0;
	p->reachable_time = neigh_rand_reach_time(NEIGH_VAR(p, BASE_REACHABLE_TIME));
	dev_hold(dev);
	p->dev = dev;
	p->net = dev_net(dev);
	p->sysctl_table = nullptr;

	if (ops && ops->ndo_neigh_setup && ops->ndo_neigh_setup(dev, p)) {
		dev_put(dev);
		kfree(p);
		return nullptr;
	}

	write_lock_bh(&tbl->lock);
	list_add(&p->list, &tbl->parms.list);
	write_unlock_bh(&tbl->lock);
	p->data_state[0] = 0;
	return p;
}
EXPORT_SYMBOL(neigh_parms_alloc);

static void neigh_rcu_free_parms(struct rcu_head *head)
{
	neigh_parms_put(container_of(head, struct neigh_parms, callback_head));
}

void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms)
{
	if (!parms || parms == &tbl->parms)
		return;
	write_lock_bh(&tbl->lock);
	list_del(&parms->list);
	parms->dead = 1;
	write_unlock_bh(&tbl->lock);
	if (parms->dev)
		dev_put(parms->dev);
	call_rcu(&parms->callback_head, neigh_rcu_free_parms);
}
EXPORT_SYMBOL(neigh_parms_release);

/* ------------------------------------------------------------ periodic work */

static void neigh_periodic_work(struct work_struct *work)
{
	struct neigh_table *tbl = container_of(work, struct neigh_table, gc_work.work);
	struct neigh_hash_table *nht;

	NEIGH_CACHE_STAT_INC(tbl, periodic_gc_runs);
	write_lock_bh(&tbl->lock);
	nht = rcu_dereference_protected(tbl->nht, true);

	/* Reachable times drift apart again now and then. */
	if (time_after(jiffies, tbl->last_rand + 300 * HZ)) {
		struct neigh_parms *p;

		tbl->last_rand = jiffies;
		list_for_each_entry(p, &tbl->parms_list, list)
			p->reachable_time = neigh_rand_reach_time(NEIGH_VAR(p, BASE_REACHABLE_TIME));
	}

	if (tbl->entries.read() < tbl->gc_thresh1)
		goto out;

	for (unsigned int i = 0; i < (1U << nht->hash_shift); i++) {
		struct neighbour __rcu **np = &nht->hash_buckets[i];
		struct neighbour *n;

		while ((n = rcu_dereference_protected(*np, true)) != nullptr) {
			unsigned int state;

			write_lock(&n->lock);
			state = n->nud_state;
			if (state & (NEIGH_STATE_PERMANENT | NEIGH_STATES_TIMED)) {
				write_unlock(&n->lock);
				np = &n->next;
				continue;
			}
			if (time_before(n->used, n->confirmed))
				n->used = n->confirmed;
			if (n->refcnt.read() == 1 &&
			    (state == NEIGH_STATE_FAILED ||
			     time_after(jiffies, n->used + NEIGH_VAR(n->parms, GC_STALETIME)))) {
				rcu_assign_pointer(*np, rcu_dereference_protected(n->next, true));
				n->dead = 1;
				write_unlock(&n->lock);
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
		/* Long tables must not keep the lock, nor the processor. */
		write_unlock_bh(&tbl->lock);
		cond_resched();
		write_lock_bh(&tbl->lock);
		nht = rcu_dereference_protected(tbl->nht, true);
	}
out:
	queue_delayed_work(system_power_efficient_wq, &tbl->gc_work,
			   NEIGH_VAR(&tbl->parms, BASE_REACHABLE_TIME) >> 1);
	write_unlock_bh(&tbl->lock);
}

/* ------------------------------------------------------------ tables */

void neigh_table_init(int index, struct neigh_table *tbl)
{
	unsigned long now = jiffies;

	INIT_LIST_HEAD(&tbl->parms_list);
	list_add(&tbl->parms.list, &tbl->parms_list);
	tbl->parms.net = &init_net;
	tbl->parms.refcnt.set(1);
	tbl->parms.reachable_time =
		neigh_rand_reach_time(NEIGH_VAR(&tbl->parms, BASE_REACHABLE_TIME));

	tbl->stats = alloc_percpu(struct neigh_statistics);
	if (!tbl->stats)
		panic("cannot create neighbour cache statistics");
	if (!proc_create_data(tbl->id, 0444, init_net.proc_net_stat, &neigh_stat_seq_fops, tbl))
		panic("cannot create neighbour proc dir entry");

	RCU_INIT_POINTER(tbl->nht, neigh_hash_alloc(3));
	tbl->phash_buckets = (struct pneigh_entry **)kzalloc(
		(PNEIGH_HASHMASK + 1) * sizeof(struct pneigh_entry *), GFP_KERNEL);
	if (!tbl->nht || !tbl->phash_buckets)
		panic("cannot allocate neighbour cache hashes");

	if (!tbl->entry_size)
		tbl->entry_size = ALIGN(sizeof(struct neighbour) + tbl->key_len, 8);
	else
		WARN_ON(tbl->entry_size % 8);

	rwlock_init(&tbl->lock);
	INIT_DEFERRABLE_WORK(&tbl->gc_work, neigh_periodic_work);
	queue_delayed_work(system_power_efficient_wq, &tbl->gc_work, tbl->parms.reachable_time);
	setup_timer(&tbl->proxy_timer, neigh_proxy_process, (unsigned long)tbl);
	skb_queue_head_init(&tbl->proxy_queue);

	tbl->last_flush = now;
	tbl->last_rand = now + tbl->parms.reachable_time * 20;
	neigh_tables[index] = tbl;
}
EXPORT_SYMBOL(neigh_table_init);

int neigh_table_clear(int index, struct neigh_table *tbl)
{
	neigh_tables[index] = nullptr;
	cancel_delayed_work_sync(&tbl->gc_work);
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	neigh_ifdown(tbl, nullptr);
	if (tbl->entries.read())
		pr_crit("neighbour: neighbour leakage\n");

	call_rcu(&rcu_dereference_protected(tbl->nht, true)->rcu, neigh_hash_free_rcu);
	tbl->nht = nullptr;
	kfree(tbl->phash_buckets);
	tbl->phash_buckets = nullptr;
	remove_proc_entry(tbl->id, init_net.proc_net_stat);
	free_percpu(tbl->stats);
	tbl->stats = nullptr;
	return 0;
}
EXPORT_SYMBOL(neigh_table_clear);

/* ------------------------------------------------------------ state machine */

/* The entry's address needs checking before every send. */
static void neigh_suspect(struct neighbour *neigh)
{
	neigh->output = neigh->ops->output;
}

/* The entry's address may be used without checks. */
static void neigh_connect(struct neighbour *neigh)
{
	neigh->output = neigh->ops->connected_output;
}

static void neigh_update_notify(struct neighbour *neigh)
{
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, neigh);
	__neigh_notify(neigh, RTM_NEWNEIGH, 0);
}

/* Entered with neigh->lock held for writing, left with it released. */
void neigh_probe(struct neighbour *neigh) __no_thread_safety_analysis
{
	struct sk_buff *skb = skb_peek_tail(&neigh->arp_queue);

	/* Only the newest packet is cloned for the solicitation. */
	if (skb)
		skb = skb_clone(skb, GFP_ATOMIC);
	write_unlock(&neigh->lock);
	if (neigh->ops->solicit)
		neigh->ops->solicit(neigh, skb);
	neigh->probes.inc();
	if (skb)
		kfree_skb(skb);
}
EXPORT_SYMBOL(neigh_probe);

void neigh_invalidate(struct neighbour *neigh) __no_thread_safety_analysis
{
	struct sk_buff *skb;

	NEIGH_CACHE_STAT_INC(neigh->tbl, res_failed);
	neigh->updated = jiffies;

	/* The family may send its report back through this entry. */
	while (neigh->nud_state == NEIGH_STATE_FAILED &&
	       (skb = __skb_dequeue(&neigh->arp_queue)) != nullptr) {
		write_unlock(&neigh->lock);
		neigh->ops->error_report(neigh, skb);
		write_lock(&neigh->lock);
	}
	__skb_queue_purge(&neigh->arp_queue);
	neigh->arp_queue_len_bytes = 0;
}
EXPORT_SYMBOL(neigh_invalidate);

static void neigh_timer_handler(unsigned long arg) __no_thread_safety_analysis
{
	struct neighbour *neigh = (struct neighbour *)arg;
	unsigned long now, next;
	unsigned int state;
	int notify = 0;

	write_lock(&neigh->lock);
	state = neigh->nud_state;
	now = jiffies;
	next = now + HZ;

	if (!(state & NEIGH_STATES_TIMED))
		goto out;

	if (state & NEIGH_STATE_REACHABLE) {
		if (time_before_eq(now, neigh->confirmed + neigh->parms->reachable_time)) {
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else if (time_before_eq(now, neigh->used + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME))) {
			neigh->nud_state = NEIGH_STATE_DELAY;
			neigh->updated = now;
			neigh_suspect(neigh);
			next = now + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME);
		} else {
			neigh->nud_state = NEIGH_STATE_STALE;
			neigh->updated = now;
			neigh_suspect(neigh);
			notify = 1;
		}
	} else if (state & NEIGH_STATE_DELAY) {
		if (time_before_eq(now, neigh->confirmed + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME))) {
			neigh->nud_state = NEIGH_STATE_REACHABLE;
			neigh->updated = now;
			neigh_connect(neigh);
			notify = 1;
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else {
			neigh->nud_state = NEIGH_STATE_PROBE;
			neigh->updated = now;
			neigh->probes.set(0);
			notify = 1;
			next = now + NEIGH_VAR(neigh->parms, RETRANS_TIME);
		}
	} else {
		/* NEIGH_STATE_PROBE and NEIGH_STATE_INCOMPLETE */
		next = now + NEIGH_VAR(neigh->parms, RETRANS_TIME);
	}

	if ((neigh->nud_state & (NEIGH_STATE_INCOMPLETE | NEIGH_STATE_PROBE)) &&
	    neigh->probes.read() >= neigh_max_probes(neigh)) {
		neigh->nud_state = NEIGH_STATE_FAILED;
		notify = 1;
		neigh_invalidate(neigh);
		goto out;
	}

	if (neigh->nud_state & NEIGH_STATES_TIMED) {
		if (time_before(next, jiffies + HZ / 2))
			next = jiffies + HZ / 2;
		if (!mod_timer(&neigh->timer, next))
			neigh_hold(neigh);
	}
	if (neigh->nud_state & (NEIGH_STATE_INCOMPLETE | NEIGH_STATE_PROBE)) {
		neigh_probe(neigh);
	} else {
out:
		write_unlock(&neigh->lock);
	}

	if (notify)
		neigh_update_notify(neigh);
	neigh_release(neigh);
}

int __neigh_event_send(struct neighbour *neigh, struct sk_buff *skb) __no_thread_safety_analysis
{
	bool immediate_probe = false;
	int rc = 0;

	write_lock_bh(&neigh->lock);
	if (neigh->nud_state & (NEIGH_STATES_CONNECTED | NEIGH_STATE_DELAY | NEIGH_STATE_PROBE))
		goto out_unlock_bh;
	if (neigh->dead) {
		if (neigh->nud_state & NEIGH_STATE_STALE)
			goto out_unlock_bh;
		goto out_free;
	}

	if (!(neigh->nud_state & (NEIGH_STATE_STALE | NEIGH_STATE_INCOMPLETE))) {
		if (NEIGH_VAR(neigh->parms, MCAST_PROBES) + NEIGH_VAR(neigh->parms, APP_PROBES)) {
			unsigned long next, now = jiffies;

			/* Only the multicast and application probes remain. */
			neigh->probes.set(NEIGH_VAR(neigh->parms, UCAST_PROBES));
			neigh->nud_state = NEIGH_STATE_INCOMPLETE;
			neigh->updated = now;
			next = now + max_t(unsigned long, NEIGH_VAR(neigh->parms, RETRANS_TIME), HZ / 2);
			neigh_add_timer(neigh, next);
			immediate_probe = true;
		} else {
			neigh->nud_state = NEIGH_STATE_FAILED;
			neigh->updated = jiffies;
			goto out_free;
		}
	} else if (neigh->nud_state & NEIGH_STATE_STALE) {
		neigh->nud_state = NEIGH_STATE_DELAY;
		neigh->updated = jiffies;
		neigh_add_timer(neigh, jiffies + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME));
	}

	if (neigh->nud_state == NEIGH_STATE_INCOMPLETE) {
		if (skb) {
			/* Oldest first, so that the newest packets survive. */
			while (neigh->arp_queue_len_bytes + skb->truesize >
			       (unsigned int)NEIGH_VAR(neigh->parms, QUEUE_LEN_BYTES)) {
				struct sk_buff *buff = __skb_dequeue(&neigh->arp_queue);

				if (!buff)
					break;
				neigh->arp_queue_len_bytes -= buff->truesize;
				kfree_skb(buff);
				NEIGH_CACHE_STAT_INC(neigh->tbl, unres_discards);
			}
			skb_dst_force(skb);
			__skb_queue_tail(&neigh->arp_queue, skb);
			neigh->arp_queue_len_bytes += skb->truesize;
		}
		rc = 1;
	}
out_unlock_bh:
	if (immediate_probe)
		neigh_probe(neigh);
	else
		write_unlock(&neigh->lock);
	local_bh_enable();
	return rc;

out_free:
	write_unlock_bh(&neigh->lock);
	if (skb)
		kfree_skb(skb);
	return 1;
}
EXPORT_SYMBOL(__neigh_event_send);

/* A new address reaches the cached header too. */
static void neigh_update_hhs(struct neighbour *neigh)
{
	const struct header_ops *hops = neigh->dev->header_ops;
	struct hh_cache *hh = &neigh->hh;

	if (hops && hops->cache_update && READ_ONCE(hh->hh_len)) {
		write_seqlock(&hh->hh_lock);
		hops->cache_update(hh, neigh->dev, neigh->ha);
		write_sequnlock(&hh->hh_lock);
	}
}

int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_, u32 flags)
	__no_thread_safety_analysis
{
	struct net_device *dev;
	int update_isrouter = 0;
	int notify = 0;
	u8 old;
	int err;

	write_lock_bh(&neigh->lock);
	dev = neigh->dev;
	old = neigh->nud_state;
	err = -EPERM;

	if (!(flags & NEIGH_UPD_ADMIN) && (old & (NEIGH_STATE_NOARP | NEIGH_STATE_PERMANENT)))
		goto out;
	if (neigh->dead)
		goto out;

	if (!(new_ & NEIGH_STATES_VALID)) {
		neigh_del_timer(neigh);
		if (old & NEIGH_STATES_CONNECTED)
			neigh_suspect(neigh);
		neigh->nud_state = new_;
		err = 0;
		notify = old & NEIGH_STATES_VALID;
		if ((old & (NEIGH_STATE_INCOMPLETE | NEIGH_STATE_PROBE)) &&
		    (new_ & NEIGH_STATE_FAILED)) {
			neigh_invalidate(neigh);
			notify = 1;
		}
		goto out;
	}

	if (!dev->addr_len) {
		lladdr = neigh->ha;
	} else if (lladdr) {
		if ((old & NEIGH_STATES_VALID) && !memcmp(lladdr, neigh->ha, dev->addr_len))
			lladdr = neigh->ha;
	} else {
		err = -EINVAL;
		if (!(old & NEIGH_STATES_VALID))
			goto out;
		lladdr = neigh->ha;
	}

	if (new_ & NEIGH_STATES_CONNECTED)
		neigh->confirmed = jiffies;
	neigh->updated = jiffies;
	err = 0;
	update_isrouter = flags & NEIGH_UPD_OVERRIDE_ROUTER;

	if (old & NEIGH_STATES_VALID) {
		if (lladdr != neigh->ha && !(flags & NEIGH_UPD_OVERRIDE)) {
			update_isrouter = 0;
			if ((flags & NEIGH_UPD_WEAK_OVERRIDE) && (old & NEIGH_STATES_CONNECTED)) {
				lladdr = neigh->ha;
				new_ = NEIGH_STATE_STALE;
			} else {
				goto out;
			}
		} else if (lladdr == neigh->ha && new_ == NEIGH_STATE_STALE &&
			   ((flags & NEIGH_UPD_WEAK_OVERRIDE) || (old & NEIGH_STATES_CONNECTED))) {
			new_ = old;
		}
	}

	if (new_ != old) {
		neigh_del_timer(neigh);
		if (new_ & NEIGH_STATE_PROBE)
			neigh->probes.set(0);
		if (new_ & NEIGH_STATES_TIMED)
			neigh_add_timer(neigh, jiffies + ((new_ & NEIGH_STATE_REACHABLE)
							  ? neigh->parms->reachable_time : 0));
		neigh->nud_state = new_;
		notify = 1;
	}

	if (lladdr != neigh->ha) {
		write_seqlock(&neigh->ha_lock);
		memcpy(&neigh->ha, lladdr, dev->addr_len);
		write_sequnlock(&neigh->ha_lock);
		neigh_update_hhs(neigh);
		if (!(new_ & NEIGH_STATES_CONNECTED))
			neigh->confirmed =
				jiffies - ((unsigned long)NEIGH_VAR(neigh->parms, BASE_REACHABLE_TIME) << 1);
		notify = 1;
	}
	if (new_ == old)
		goto out;
	if (new_ & NEIGH_STATES_CONNECTED)
		neigh_connect(neigh);
	else
		neigh_suspect(neigh);

	if (!(old & NEIGH_STATES_VALID)) {
		struct sk_buff *skb;

		/* Each queued packet goes out through the neighbour its route
		 * really uses, in the order it arrived. */
		while ((neigh->nud_state & NEIGH_STATES_VALID) &&
		       (skb = __skb_dequeue(&neigh->arp_queue)) != nullptr) {
			struct dst_entry *dst = skb_dst(skb);
			struct neighbour *n2 = nullptr, *n1 = neigh;

			write_unlock_bh(&neigh->lock);
			rcu_read_lock();
			if (dst && dst->ops && dst->ops->neigh_lookup)
				n2 = dst->ops->neigh_lookup(dst, skb, nullptr);
			if (n2)
				n1 = n2;
			n1->output(n1, skb);
			if (n2)
				neigh_release(n2);
			rcu_read_unlock();
			write_lock_bh(&neigh->lock);
		}
		__skb_queue_purge(&neigh->arp_queue);
		neigh->arp_queue_len_bytes = 0;
	}
out:
	if (update_isrouter)
		neigh->flags = (flags & NEIGH_UPD_IS_ROUTER) ? (neigh->flags | NEIGH_FLAG_ROUTER)
							     : (neigh->flags & ~NEIGH_FLAG_ROUTER);
	write_unlock_bh(&neigh->lock);
	if (notify)
		neigh_update_notify(neigh);
	return err;
}
EXPORT_SYMBOL(neigh_update);

/* Called with neigh->lock held for writing. */
void __neigh_set_probe_once(struct neighbour *neigh)
{
	if (neigh->dead)
		return;
	neigh->updated = jiffies;
	if (!(neigh->nud_state & NEIGH_STATE_FAILED))
		return;
	neigh->nud_state = NEIGH_STATE_INCOMPLETE;
	neigh->probes.set(neigh_max_probes(neigh));
	neigh_add_timer(neigh, jiffies + NEIGH_VAR(neigh->parms, RETRANS_TIME));
}
EXPORT_SYMBOL(__neigh_set_probe_once);

struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr,
				 struct net_device *dev)
{
	struct neighbour *neigh = __neigh_lookup(tbl, saddr, dev, lladdr || !dev->addr_len);

	if (neigh)
		neigh_update(neigh, lladdr, NEIGH_STATE_STALE, NEIGH_UPD_OVERRIDE);
	return neigh;
}
EXPORT_SYMBOL(neigh_event_ns);

void neigh_app_ns(struct neighbour *n)
{
	__neigh_notify(n, RTM_GETNEIGH, NLM_F_REQUEST);
}
EXPORT_SYMBOL(neigh_app_ns);

/* ------------------------------------------------------------ output */

static inline int neigh_hard_header(struct sk_buff *skb, struct net_device *dev,
				    unsigned short type, const void *daddr, unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, nullptr, len);
}

static void neigh_hh_init(struct neighbour *n)
{
	struct net_device *dev = n->dev;
	struct hh_cache *hh = &n->hh;

	write_lock_bh(&n->lock);
	/* Only the first user builds it. */
	if (!hh->hh_len)
		dev->header_ops->cache(n, hh, n->tbl->protocol);
	write_unlock_bh(&n->lock);
}

/* Builds the header from a stable snapshot of the address and sends. */
static int neigh_header_xmit(struct neighbour *neigh, struct sk_buff *skb)
{
	struct net_device *dev = neigh->dev;
	unsigned int seq;
	int err;

	do {
		__skb_pull(skb, skb_network_offset(skb));
		seq = read_seqbegin(&neigh->ha_lock);
		err = neigh_hard_header(skb, dev, be16_to_cpu(skb->protocol), neigh->ha, skb->len);
	} while (read_seqretry(&neigh->ha_lock, seq));

	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return dev_queue_xmit(skb);
}

int neigh_resolve_output(struct neighbour *neigh, struct sk_buff *skb)
{
	struct net_device *dev = neigh->dev;

	if (neigh_event_send(neigh, skb))
		return 0;
	if (dev->header_ops && dev->header_ops->cache && !READ_ONCE(neigh->hh.hh_len))
		neigh_hh_init(neigh);
	return neigh_header_xmit(neigh, skb);
}
EXPORT_SYMBOL(neigh_resolve_output);

int neigh_connected_output(struct neighbour *neigh, struct sk_buff *skb)
{
	return neigh_header_xmit(neigh, skb);
}
EXPORT_SYMBOL(neigh_connected_output);

int neigh_direct_output(struct neighbour *neigh, struct sk_buff *skb)
{
	return dev_queue_xmit(skb);
}
EXPORT_SYMBOL(neigh_direct_output);

/* Copies the cached header in front of the packet, re-reading while it
 * is being rewritten, and sends. */
static int neigh_hh_output(struct hh_cache *hh, struct sk_buff *skb)
{
	unsigned int seq, hh_len, hh_alen;

	do {
		seq = read_seqbegin(&hh->hh_lock);
		hh_len = READ_ONCE(hh->hh_len);
		hh_alen = HH_DATA_ALIGN(hh_len);
		if (likely(skb_headroom(skb) >= hh_alen))
			memcpy(skb->data - hh_alen, hh->hh_data, hh_alen);
	} while (read_seqretry(&hh->hh_lock, seq));

	if (WARN_ON_ONCE(skb_headroom(skb) < hh_alen)) {
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	__skb_push(skb, hh_len);
	return dev_queue_xmit(skb);
}

int dst_neigh_output(struct dst_entry *dst, struct neighbour *n, struct sk_buff *skb)
{
	if (unlikely(READ_ONCE(dst->pending_confirm))) {
		unsigned long now = jiffies;

		WRITE_ONCE(dst->pending_confirm, 0);
		if (READ_ONCE(n->confirmed) != now)
			WRITE_ONCE(n->confirmed, now);
	}
	if ((READ_ONCE(n->nud_state) & NEIGH_STATES_CONNECTED) && READ_ONCE(n->hh.hh_len))
		return neigh_hh_output(&n->hh, skb);
	return n->output(n, skb);
}
EXPORT_SYMBOL(dst_neigh_output);

/* The bucket walk of neigh_lookup without a reference: the caller stays
 * in the RCU read side. */
static struct neighbour *__neigh_lookup_noref(struct neigh_table *tbl, const void *pkey,
					      struct net_device *dev)
{
	struct neigh_hash_table *nht = rcu_dereference_bh(tbl->nht);
	struct neighbour *n;

	for (n = rcu_dereference_bh(nht->hash_buckets[neigh_bucket(tbl, nht, pkey, dev)]); n;
	     n = rcu_dereference_bh(n->next)) {
		if (n->dev == dev && tbl->key_eq(n, pkey))
			return n;
	}
	return nullptr;
}

int neigh_xmit(int index, struct net_device *dev, const void *addr, struct sk_buff *skb)
{
	int err;

	if (index < NEIGH_NR_TABLES) {
		struct neigh_table *tbl = neigh_tables[index];
		struct neighbour *neigh;

		if (!tbl) {
			kfree_skb(skb);
			return -EAFNOSUPPORT;
		}
		rcu_read_lock_bh();
		neigh = __neigh_lookup_noref(tbl, addr, dev);
		if (!neigh)
			neigh = __neigh_create(tbl, addr, dev, false);
		if (IS_ERR(neigh)) {
			rcu_read_unlock_bh();
			kfree_skb(skb);
			return PTR_ERR(neigh);
		}
		err = neigh->output(neigh, skb);
		rcu_read_unlock_bh();
		return err;
	}
	if (index == NEIGH_LINK_TABLE) {
		err = neigh_hard_header(skb, dev, be16_to_cpu(skb->protocol), addr, skb->len);
		if (err < 0) {
			kfree_skb(skb);
			return err;
		}
		return dev_queue_xmit(skb);
	}
	kfree_skb(skb);
	return -EAFNOSUPPORT;
}
EXPORT_SYMBOL(neigh_xmit);

KOVRA_END_DECLS
