/* TIME-WAIT mini-sockets: what stays of a closed connection while late
 * segments of it may still arrive.  A TIME-WAIT socket takes the place of
 * the full socket in the established table and joins its bind bucket; it
 * is held by four owners (the two tables, its timer and its creator) and
 * ends when its timer fires, or earlier on a reset, a reused tuple or the
 * end of its namespace. */
#include <kovra/inet_timewait_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/tcp.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/module.h>
#include <kovra/rculist.h>
#include <kovra/bottom_half.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static struct net *twsk_net(const struct inet_timewait_sock *tw)
{
	return tw->tw_net;
}

void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo)
{
	struct inet_bind_bucket *tb = tw->tw_tb;

	if (!tb)
		return;
	__hlist_del(&tw->tw_bind_node);
	INIT_HLIST_NODE(&tw->tw_bind_node);
	tw->tw_tb = nullptr;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	/* The bind chain's reference; the timer's or the caller's remains. */
	__sock_put((struct sock *)tw);
}
EXPORT_SYMBOL(inet_twsk_bind_unhash);

void inet_twsk_free(struct inet_timewait_sock *tw)
{
	struct module *owner = tw->tw_prot->owner;
	struct timewait_sock_ops *ops = tw->tw_prot->twsk_prot;

	if (ops->twsk_destructor)
		ops->twsk_destructor((struct sock *)tw);
	kmem_cache_free(ops->twsk_slab, tw);
	module_put(owner);
}

void inet_twsk_put(struct inet_timewait_sock *tw)
{
	if (tw->tw_refcnt.dec_and_test())
		inet_twsk_free(tw);
}
EXPORT_SYMBOL_GPL(inet_twsk_put);

/* Out of both tables, off the death row, and the timer's reference gone. */
static void inet_twsk_kill(struct inet_timewait_sock *tw)
{
	struct inet_timewait_death_row *dr = (struct inet_timewait_death_row *)tw->tw_dr;
	struct inet_hashinfo *hashinfo = dr->hashinfo;
	spinlock_t *lock = inet_ehash_lockp(hashinfo, tw->tw_hash);
	struct inet_bind_hashbucket *bhead;
	struct sock *sk = (struct sock *)tw;

	local_bh_disable();
	spin_lock(lock);
	if (!hlist_nulls_unhashed(&sk->sk_nulls_node)) {
		hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
		__sock_put(sk);
	}
	spin_unlock(lock);

	bhead = &hashinfo->bhash[inet_bhashfn(twsk_net(tw), tw->tw_num, hashinfo->bhash_size)];
	spin_lock(&bhead->lock);
	inet_twsk_bind_unhash(tw, hashinfo);
	spin_unlock(&bhead->lock);
	local_bh_enable();

	dr->tw_count.dec();
	inet_twsk_put(tw);
}

static void tw_timer_handler(unsigned long data)
{
	struct inet_timewait_sock *tw = (struct inet_timewait_sock *)data;

	if (tw->tw_kill)
		__NET_INC_STATS(twsk_net(tw), KOVRA_MIB_TIMEWAITKILLED);
	else
		__NET_INC_STATS(twsk_net(tw), KOVRA_MIB_TIMEWAITED);
	inet_twsk_kill(tw);
}

struct inet_timewait_sock *inet_twsk_alloc(const struct sock *sk,
					   struct inet_timewait_death_row *dr, const int state)
{
	struct timewait_sock_ops *ops = sk->sk_prot_creator->twsk_prot;
	struct inet_timewait_sock *tw;

	if (dr->tw_count.read() >= dr->sysctl_max_tw_buckets)
		return nullptr;
	tw = (struct inet_timewait_sock *)kmem_cache_alloc(ops->twsk_slab, GFP_ATOMIC);
	if (!tw)
		return nullptr;
	/* Field by field: the object may be one that lockless lookups still
	 * walk through (caches reuse objects at once), so its chain link and
	 * reference count are left as they are. */
	const struct inet_sock *inet = inet_sk(sk);

	tw->tw_dr = dr;
	tw->tw_daddr = sk->sk_daddr;
	tw->tw_rcv_saddr = sk->sk_rcv_saddr;
	tw->tw_bound_dev_if = sk->sk_bound_dev_if;
	tw->tw_tos = inet->tos;
	tw->tw_num = sk->sk_num;
	tw->tw_state = TCP_TIME_WAIT;
	tw->tw_substate = (unsigned char)state;
	tw->tw_sport = inet->inet_sport;
	tw->tw_dport = sk->sk_dport;
	tw->tw_family = sk->sk_family;
	tw->tw_reuse = sk->sk_reuse;
	tw->tw_ipv6only = 0;
	tw->tw_hash = sk->sk_hash;
	tw->tw_transparent = inet->transparent;
	tw->tw_prot = sk->sk_prot_creator;
	tw->tw_cookie.set(sk->sk_cookie.read());
	tw->tw_net = sock_net(sk);
	memcpy(tw->tw_v6_daddr, sk->sk_v6_daddr, sizeof(tw->tw_v6_daddr));
	memcpy(tw->tw_v6_rcv_saddr, sk->sk_v6_rcv_saddr, sizeof(tw->tw_v6_rcv_saddr));
	tw->tw_flowlabel = 0;
	tw->tw_pad = 0;
	tw->tw_kill = 0;
	tw->tw_timeout = 0;
	tw->tw_tb = nullptr;
	INIT_HLIST_NODE(&tw->tw_bind_node);

	init_timer_flags(&tw->tw_timer, TIMER_FLAG_PINNED);
	tw->tw_timer.function = tw_timer_handler;
	tw->tw_timer.data = (unsigned long)tw;
	/* No lookup may take it before it is complete. */
	tw->tw_refcnt.set(0);
	__module_get(tw->tw_prot->owner);
	return tw;
}
EXPORT_SYMBOL_GPL(inet_twsk_alloc);

void __inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo, bool rearm)
{
	tw->tw_kill = timeo <= INET_TWDR_TWKILL_THRESH;
	if (!rearm) {
		BUG_ON(mod_timer(&tw->tw_timer, jiffies + (unsigned long)timeo));
		tw->tw_refcnt.inc();
		((struct inet_timewait_death_row *)tw->tw_dr)->tw_count.inc();
	} else {
		mod_timer_pending(&tw->tw_timer, jiffies + (unsigned long)timeo);
	}
}
EXPORT_SYMBOL_GPL(__inet_twsk_schedule);

void __inet_twsk_hashdance(struct inet_timewait_sock *tw, struct sock *sk,
			   struct inet_hashinfo *hashinfo)
{
	const struct inet_sock *inet = inet_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct inet_ehash_bucket *ehead = inet_ehash_bucket(hashinfo, sk->sk_hash);
	spinlock_t *lock = inet_ehash_lockp(hashinfo, sk->sk_hash);
	struct inet_bind_hashbucket *bhead;

	/* The bucket first: lookups of the port must find an owner while
	 * the tuple moves. */
	bhead = &hashinfo->bhash[inet_bhashfn(sock_net(sk), (u16)ntohs(inet->inet_sport),
					      hashinfo->bhash_size)];
	spin_lock(&bhead->lock);
	tw->tw_tb = icsk->icsk_bind_hash;
	WARN_ON(!icsk->icsk_bind_hash);
	if (tw->tw_tb)
		hlist_add_head(&tw->tw_bind_node, &tw->tw_tb->owners);
	spin_unlock(&bhead->lock);

	spin_lock(lock);
	/* The bind chain, the established chain, the timer and the caller;
	 * published before the entry becomes reachable. */
	tw->tw_refcnt.set(4);
	hlist_nulls_add_head_rcu(&tw->tw_node, &ehead->chain);
	if (!hlist_nulls_unhashed(&sk->sk_nulls_node)) {
		hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	spin_unlock(lock);
}
EXPORT_SYMBOL_GPL(__inet_twsk_hashdance);

void inet_twsk_deschedule_put(struct inet_timewait_sock *tw)
{
	if (del_timer_sync(&tw->tw_timer))
		inet_twsk_kill(tw);
	inet_twsk_put(tw);
}
EXPORT_SYMBOL(inet_twsk_deschedule_put);

void inet_twsk_purge(struct inet_hashinfo *hashinfo, struct inet_timewait_death_row *twdr,
		     int family)
{
	struct inet_timewait_sock *tw;
	struct sock *sk;
	struct hlist_nulls_node *node;
	unsigned int slot;

	for (slot = 0; slot <= hashinfo->ehash_mask; slot++) {
		struct inet_ehash_bucket *head = &hashinfo->ehash[slot];
restart_rcu:
		cond_resched();
		rcu_read_lock();
restart:
		hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
			if (sk->sk_state != TCP_TIME_WAIT)
				continue;
			tw = inet_twsk(sk);
			if (tw->tw_family != family || twsk_net(tw)->count.read() != 0)
				continue;
			if (unlikely(!tw->tw_refcnt.inc_not_zero()))
				continue;
			if (unlikely(tw->tw_family != family || twsk_net(tw)->count.read() != 0)) {
				inet_twsk_put(tw);
				goto restart;
			}
			rcu_read_unlock();
			local_bh_disable();
			inet_twsk_deschedule_put(tw);
			local_bh_enable();
			goto restart_rcu;
		}
		/* Ended on another chain's marker: an entry moved under us. */
		if (get_nulls_value(node) != slot)
			goto restart;
		rcu_read_unlock();
	}
}
EXPORT_SYMBOL_GPL(inet_twsk_purge);

KOVRA_END_DECLS
