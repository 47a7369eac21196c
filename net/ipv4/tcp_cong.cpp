/* The registry of congestion-control algorithms and their assignment to
 * sockets.  The list is read under RCU (socket creation, socket options)
 * and changed under tcp_cong_list_lock; its head is the default.  Module
 * requests are made with neither held. */
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>
#include <kovra/jhash.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/net_namespace.h>
#include <kovra/dst.h>
#include <kovra/ip.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(tcp_cong_list_lock);
static LIST_HEAD(tcp_cong_list);

struct tcp_congestion_ops *tcp_ca_find(const char *name)
{
	struct tcp_congestion_ops *e;

	list_for_each_entry_rcu(e, &tcp_cong_list, list) {
		if (strcmp(e->name, name) == 0)
			return e;
	}
	return nullptr;
}

struct tcp_congestion_ops *tcp_ca_find_key(u32 key)
{
	struct tcp_congestion_ops *e;

	list_for_each_entry_rcu(e, &tcp_cong_list, list) {
		if (e->key == key)
			return e;
	}
	return nullptr;
}

/* Looks the name up, asking for its module when the caller may load
 * one.  Called under the RCU read lock, which the request leaves. */
static struct tcp_congestion_ops *__tcp_ca_find_autoload(const char *name) __must_hold_rcu
{
	struct tcp_congestion_ops *ca = tcp_ca_find(name);

	if (!ca && capable(CAP_NET_ADMIN)) {
		rcu_read_unlock();
		request_module("tcp_%s", name);
		rcu_read_lock();
		ca = tcp_ca_find(name);
	}
	return ca;
}

static u32 tcp_ca_key(const struct tcp_congestion_ops *ca)
{
	return jhash(ca->name, sizeof(ca->name), (u32)strlen(ca->name));
}

int tcp_register_congestion_control(struct tcp_congestion_ops *ca)
{
	int ret = 0;

	if (!ca->ssthresh || !(ca->cong_avoid || ca->cong_control)) {
		pr_err("TCP: %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}
	ca->key = tcp_ca_key(ca);

	spin_lock(&tcp_cong_list_lock);
	if (ca->key == TCP_CA_UNSPEC || tcp_ca_find_key(ca->key)) {
		pr_notice("TCP: %s already registered or non-unique key\n", ca->name);
		ret = -EEXIST;
	} else {
		list_add_tail_rcu(&ca->list, &tcp_cong_list);
		pr_debug("TCP: %s registered\n", ca->name);
	}
	spin_unlock(&tcp_cong_list_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(tcp_register_congestion_control);

void tcp_unregister_congestion_control(struct tcp_congestion_ops *ca)
{
	spin_lock(&tcp_cong_list_lock);
	list_del_rcu(&ca->list);
	spin_unlock(&tcp_cong_list_lock);

	/* Sockets still holding the module keep it; readers walking the
	 * list must be gone before the record can be. */
	synchronize_rcu();
}
EXPORT_SYMBOL_GPL(tcp_unregister_congestion_control);

u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca)
{
	const struct tcp_congestion_ops *ca;
	u32 key = TCP_CA_UNSPEC;

	rcu_read_lock();
	ca = __tcp_ca_find_autoload(name);
	if (ca) {
		key = ca->key;
		*ecn_ca = ca->flags & CONG_FLAG_NEEDS_ECN;
	} else {
		*ecn_ca = false;
	}
	rcu_read_unlock();
	return key;
}

char *tcp_ca_get_name_by_key(u32 key, char *buffer)
{
	const struct tcp_congestion_ops *ca;
	char *ret = nullptr;

	rcu_read_lock();
	ca = tcp_ca_find_key(key);
	if (ca)
		ret = strncpy(buffer, ca->name, TCP_CA_NAME_MAX);
	rcu_read_unlock();
	return ret;
}

/* ECT(0) on every data packet for an algorithm that needs ECN; no
 * marks otherwise. */
static void tcp_ca_ecn_marking(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	bool ecn = tcp_ca_needs_ecn(sk);

	/* ECT(0) is codepoint 2.  IPv6 sockets carry the same mark in their
	 * traffic class once they exist. */
	inet->tos = (u8)((inet->tos & ~INET_ECN_MASK) | (ecn ? 2 : 0));
}

void tcp_assign_congestion_control(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_congestion_ops *ca;

	rcu_read_lock();
	list_for_each_entry_rcu(ca, &tcp_cong_list, list) {
		if (likely(try_module_get(ca->owner))) {
			icsk->icsk_ca_ops = ca;
			goto out;
		}
		/* An algorithm being unloaded is skipped; Reno cannot be. */
	}
out:
	rcu_read_unlock();
	memset(icsk->icsk_ca_priv, 0, sizeof(icsk->icsk_ca_priv));
	tcp_ca_ecn_marking(sk);
}

void tcp_init_congestion_control(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_ca_ops && icsk->icsk_ca_ops->init)
		icsk->icsk_ca_ops->init(sk);
	tcp_ca_ecn_marking(sk);
}

static void tcp_reinit_congestion_control(struct sock *sk, const struct tcp_congestion_ops *ca)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	tcp_cleanup_congestion_control(sk);
	icsk->icsk_ca_ops = ca;
	icsk->icsk_ca_setsockopt = 1;
	memset(icsk->icsk_ca_priv, 0, sizeof(icsk->icsk_ca_priv));
	if (sk->sk_state != TCP_CLOSE)
		tcp_init_congestion_control(sk);
}

void tcp_cleanup_congestion_control(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	if (!icsk->icsk_ca_ops)
		return;
	if (icsk->icsk_ca_ops->release)
		icsk->icsk_ca_ops->release(sk);
	module_put(icsk->icsk_ca_ops->owner);
	icsk->icsk_ca_ops = nullptr;
}

int tcp_set_congestion_control(struct sock *sk, const char *name)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_congestion_ops *ca;
	int err = 0;

	if (icsk->icsk_ca_dst_locked)
		return -EPERM;

	rcu_read_lock();
	ca = __tcp_ca_find_autoload(name);
	if (ca == icsk->icsk_ca_ops) {
		icsk->icsk_ca_setsockopt = 1;
		goto out;
	}
	if (!ca)
		err = -ENOENT;
	else if (!((ca->flags & CONG_FLAG_NON_RESTRICTED) ||
		   ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN)))
		err = -EPERM;
	else if (!try_module_get(ca->owner))
		err = -EBUSY;
	else
		tcp_reinit_congestion_control(sk, ca);
out:
	rcu_read_unlock();
	return err;
}

/* The route may force an algorithm (its RTAX_CC_ALGO metric). */
void tcp_ca_dst_init(struct sock *sk, const struct dst_entry *dst)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_congestion_ops *ca;
	u32 key = dst ? dst_metric_raw(dst, RTAX_CC_ALGO) : TCP_CA_UNSPEC;

	if (key == TCP_CA_UNSPEC)
		return;
	rcu_read_lock();
	ca = tcp_ca_find_key(key);
	if (likely(ca && try_module_get(ca->owner))) {
		tcp_cleanup_congestion_control(sk);
		icsk->icsk_ca_dst_locked = !!(dst_metric_raw(dst, RTAX_LOCK) & (1U << RTAX_CC_ALGO));
		icsk->icsk_ca_ops = ca;
	}
	rcu_read_unlock();
}

void tcp_ca_event(struct sock *sk, enum tcp_ca_event event)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;

	if (ca && ca->cwnd_event)
		ca->cwnd_event(sk, event);
}

bool tcp_ca_needs_ecn(const struct sock *sk)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;

	return ca && (ca->flags & CONG_FLAG_NEEDS_ECN);
}

int tcp_set_default_congestion_control(const char *name)
{
	struct tcp_congestion_ops *ca;
	int ret = -ENOENT;

	spin_lock(&tcp_cong_list_lock);
	ca = tcp_ca_find(name);
	if (!ca && capable(CAP_NET_ADMIN)) {
		spin_unlock(&tcp_cong_list_lock);
		request_module("tcp_%s", name);
		spin_lock(&tcp_cong_list_lock);
		ca = tcp_ca_find(name);
	}
	if (ca) {
		/* The default is always allowed. */
		ca->flags |= CONG_FLAG_NON_RESTRICTED;
		list_del_rcu(&ca->list);
		list_add_rcu(&ca->list, &tcp_cong_list);
		ret = 0;
	}
	spin_unlock(&tcp_cong_list_lock);
	return ret;
}

void tcp_get_default_congestion_control(char *name)
{
	const struct tcp_congestion_ops *ca;

	rcu_read_lock();
	if (list_empty(&tcp_cong_list)) {
		name[0] = 0;
	} else {
		ca = list_entry(tcp_cong_list.next, struct tcp_congestion_ops, list);
		strncpy(name, ca->name, TCP_CA_NAME_MAX);
	}
	rcu_read_unlock();
}

static void tcp_ca_list_names(char *buf, size_t maxlen, bool allowed_only)
{
	const struct tcp_congestion_ops *ca;
	size_t offs = 0;

	if (!maxlen)
		return;
	buf[0] = 0;
	rcu_read_lock();
	list_for_each_entry_rcu(ca, &tcp_cong_list, list) {
		if (allowed_only && !(ca->flags & CONG_FLAG_NON_RESTRICTED))
			continue;
		if (offs >= maxlen)
			break;
		offs += (size_t)snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ",
					 ca->name);
	}
	rcu_read_unlock();
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen)
{
	tcp_ca_list_names(buf, maxlen, false);
}

void tcp_get_allowed_congestion_control(char *buf, size_t maxlen)
{
	tcp_ca_list_names(buf, maxlen, true);
}

int tcp_set_allowed_congestion_control(char *val)
{
	struct tcp_congestion_ops *ca;
	char *saved_clone, *clone, *name;
	int ret = 0;

	saved_clone = clone = kstrdup(val, GFP_USER);
	if (!clone)
		return -ENOMEM;

	spin_lock(&tcp_cong_list_lock);
	/* Every name must exist before anything changes. */
	while ((name = strsep(&clone, " ")) && *name) {
		if (!tcp_ca_find(name)) {
			ret = -ENOENT;
			goto out;
		}
	}

	list_for_each_entry_rcu(ca, &tcp_cong_list, list)
		ca->flags &= ~CONG_FLAG_NON_RESTRICTED;

	strcpy(saved_clone, val);
	clone = saved_clone;
	while ((name = strsep(&clone, " ")) && *name) {
		ca = tcp_ca_find(name);
		/* Checked above under the same lock: cannot be missing. */
		if (unlikely(!ca))
			warn_slowpath_null("net/ipv4/tcp_cong", 328);
		else
			ca->flags |= CONG_FLAG_NON_RESTRICTED;
	}
out:
	spin_unlock(&tcp_cong_list_lock);
	kfree(saved_clone);
	return ret;
}

/* Built-in algorithms have registered by now; CUBIC takes over from
 * Reno as the default. */
static int __init tcp_congestion_default(void)
{
	return tcp_set_default_congestion_control("cubic");
}
late_initcall(tcp_congestion_default);

KOVRA_END_DECLS
