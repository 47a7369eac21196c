/* Netlink sockets: the per-protocol registry, port ids, group membership,
 * delivery between sockets, the user's send and receive calls, socket
 * options, capture taps and /proc/net/netlink. */
#include "af_netlink.h"

#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/module.h>
#include <kovra/kmod.h>
#include <kovra/jhash.h>
#include <kovra/random.h>
#include <kovra/bitops.h>
#include <kovra/notifier.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/cred.h>
#include <kovra/pid.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/err.h>
#include <kovra/in.h>
#include <kovra/rculist.h>
#include <kovra/filter.h>
#include <kovra/rtnetlink.h>
#include <kovra/security.h>
#include <kovra/scm.h>
#include <kovra/socket.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

/* Bytes and words of a group bitmap for x groups (whole 64-bit words). */
#define NLGRPSZ(x) (ALIGN((x), sizeof(unsigned long) * 8) / 8)
#define NLGRPLONGS(x) (NLGRPSZ(x) / sizeof(unsigned long))

struct netlink_table *nl_table;
EXPORT_SYMBOL_GPL(nl_table);
DEFINE_RWLOCK(nl_table_lock);
EXPORT_SYMBOL_GPL(nl_table_lock);
atomic_t nl_table_users = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(nl_table_wait);
atomic_t genl_sk_destructing_cnt = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(genl_sk_destructing_waitq);
static ATOMIC_NOTIFIER_HEAD(netlink_chain);
static u32 nl_hash_seed;

static LIST_HEAD(netlink_tap_all);
static DEFINE_SPINLOCK(netlink_tap_lock);

static struct proto netlink_proto = {
	.obj_size = sizeof(struct netlink_sock),
	.owner = nullptr,
	.name = "NETLINK",
};

static int netlink_release(struct socket *sock);
static int netlink_bind(struct socket *sock, struct sockaddr *addr, int addr_len);
static int netlink_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags);
static int netlink_getname(struct socket *sock, struct sockaddr *addr, int *addr_len, int peer);
static int netlink_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
static int netlink_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			      unsigned int optlen);
static int netlink_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
			      int __user *optlen);
static int netlink_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
static int netlink_recvmsg(struct socket *sock, struct msghdr *msg, size_t len, int flags);

static const struct proto_ops netlink_ops = {
	.family = PF_NETLINK,
	.owner = nullptr,
	.release = netlink_release,
	.bind = netlink_bind,
	.connect = netlink_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = netlink_getname,
	.poll = datagram_poll,
	.ioctl = netlink_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = netlink_setsockopt,
	.getsockopt = netlink_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = netlink_sendmsg,
	.recvmsg = netlink_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

static inline bool netlink_is_kernel(const struct sock *sk)
{
	return nlk_sk(sk)->flags & NETLINK_F_KERNEL_SOCKET;
}

static inline struct listeners *nl_listeners(const struct netlink_table *tbl)
{
	return rcu_dereference_raw(tbl->listeners);
}

/* ------------------------------------------------------------ table access */

void netlink_table_grab(void) __no_thread_safety_analysis
{
	write_lock_irq(&nl_table_lock);
	if (nl_table_users.read()) {
		wait_queue_t wait;

		init_wait_entry(&wait, 0);
		for (;;) {
			prepare_to_wait_exclusive(&nl_table_wait, &wait, TASK_UNINTERRUPTIBLE);
			if (nl_table_users.read() == 0)
				break;
			write_unlock_irq(&nl_table_lock);
			schedule();
			write_lock_irq(&nl_table_lock);
		}
		finish_wait(&nl_table_wait, &wait);
	}
}

void netlink_table_ungrab(void) __no_thread_safety_analysis
{
	write_unlock_irq(&nl_table_lock);
	wake_up(&nl_table_wait);
}

void netlink_lock_table(void) __no_thread_safety_analysis
{
	unsigned long flags;

	read_lock_irqsave(&nl_table_lock, flags);
	nl_table_users.inc();
	read_unlock_irqrestore(&nl_table_lock, flags);
}

void netlink_unlock_table(void)
{
	if (nl_table_users.dec_and_test())
		wake_up(&nl_table_wait);
}

/* ------------------------------------------------------------ port ids */

static u32 netlink_hash(const struct net *net, u32 portid)
{
	u32 key[3];

	memcpy(key, &net, sizeof(net));
	key[2] = portid;
	return jhash2(key, 3, nl_hash_seed) & (NL_HASH_BUCKETS - 1);
}

static struct sock *__netlink_lookup(struct netlink_table *table, u32 portid, struct net *net)
{
	struct netlink_sock *nlk;

	hlist_for_each_entry_rcu(nlk, &table->hash[netlink_hash(net, portid)], node) {
		if (nlk->portid == portid && net_eq(sock_net(&nlk->sk), net))
			return &nlk->sk;
	}
	return nullptr;
}

struct sock *netlink_lookup(struct net *net, int protocol, u32 portid)
{
	struct netlink_table *table = &nl_table[protocol];
	struct sock *sk;

	rcu_read_lock();
	sk = __netlink_lookup(table, portid, net);
	if (sk)
		sock_hold(sk);
	rcu_read_unlock();
	return sk;
}

static int netlink_insert(struct sock *sk, u32 portid)
{
	struct netlink_table *table = &nl_table[sk->sk_protocol];
	struct netlink_sock *nlk = nlk_sk(sk);
	int err;

	lock_sock(sk);
	err = nlk->portid == portid ? 0 : -EBUSY;
	if (nlk->bound)
		goto out;

	spin_lock_bh(&table->hash_lock);
	err = -ENOMEM;
	if (table->hash_count >= U32_MAX)
		goto out_unlock;
	err = -EADDRINUSE;
	if (__netlink_lookup(table, portid, sock_net(sk)))
		goto out_unlock;
	nlk->portid = portid;
	sock_hold(sk);
	hlist_add_head_rcu(&nlk->node, &table->hash[netlink_hash(sock_net(sk), portid)]);
	table->hash_count++;
	err = 0;
out_unlock:
	spin_unlock_bh(&table->hash_lock);
	if (!err) {
		/* Seen bound only once the table shows the socket. */
		__atomic_store_n(&nlk->bound, portid != 0, __ATOMIC_RELEASE);
	}
out:
	release_sock(sk);
	return err;
}

static void netlink_update_listeners(struct sock *sk);

static void netlink_update_subscriptions(struct sock *sk, unsigned int subscriptions)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (nlk->subscriptions && !subscriptions)
		hlist_del_init(&sk->sk_bind_node);
	else if (!nlk->subscriptions && subscriptions)
		hlist_add_head(&sk->sk_bind_node, &nl_table[sk->sk_protocol].mc_list);
	nlk->subscriptions = subscriptions;
}

static void netlink_remove(struct sock *sk)
{
	struct netlink_table *table = &nl_table[sk->sk_protocol];
	struct netlink_sock *nlk = nlk_sk(sk);
	bool removed = false;

	spin_lock_bh(&table->hash_lock);
	if (!hlist_unhashed(&nlk->node)) {
		hlist_del_init_rcu(&nlk->node);
		table->hash_count--;
		removed = true;
	}
	spin_unlock_bh(&table->hash_lock);
	if (removed)
		__sock_put(sk);

	netlink_table_grab();
	if (nlk->subscriptions) {
		hlist_del_init(&sk->sk_bind_node);
		nlk->subscriptions = 0;
		netlink_update_listeners(sk);
	}
	if (sk->sk_protocol == NETLINK_GENERIC)
		genl_sk_destructing_cnt.inc();
	netlink_table_ungrab();
}

static int netlink_autobind(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct netlink_table *table = &nl_table[sk->sk_protocol];
	s32 portid = task_tgid_nr_ns(current, task_active_pid_ns(current));
	static s32 rover = -4096;
	bool ok;
	int err;

retry:
	cond_resched();
	rcu_read_lock();
	ok = !__netlink_lookup(table, (u32)portid, net);
	rcu_read_unlock();
	if (!ok) {
		/* The process id is taken: count down from a random start
		 * below -4096. */
		if (rover == -4096)
			rover = S32_MIN + (s32)(prandom_u32() % (u32)(-4096 - S32_MIN));
		else if (rover >= -4096)
			rover = -4097;
		portid = rover--;
		goto retry;
	}

	err = netlink_insert(sk, (u32)portid);
	if (err == -EADDRINUSE)
		goto retry;
	/* Another thread bound the socket meanwhile. */
	if (err == -EBUSY)
		err = 0;
	return err;
}

/* ------------------------------------------------------------ groups */

static void netlink_update_listeners(struct sock *sk)
{
	struct netlink_table *tbl = &nl_table[sk->sk_protocol];
	struct listeners *listeners = nl_listeners(tbl);
	unsigned long mask;
	unsigned int i;

	if (!listeners)
		return;
	for (i = 0; i < NLGRPLONGS(tbl->groups); i++) {
		struct sock *s;

		mask = 0;
		hlist_for_each_entry(s, &tbl->mc_list, sk_bind_node) {
			if (i < NLGRPLONGS(nlk_sk(s)->ngroups))
				mask |= nlk_sk(s)->groups[i];
		}
		__atomic_store_n(&listeners->masks[i], mask, __ATOMIC_RELAXED);
	}
}

static int netlink_realloc_groups(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	unsigned int groups;
	unsigned long *new_groups;
	int err = 0;

	netlink_table_grab();
	groups = nl_table[sk->sk_protocol].groups;
	if (!nl_table[sk->sk_protocol].registered) {
		err = -ENOENT;
		goto out_unlock;
	}
	if (nlk->ngroups >= groups)
		goto out_unlock;
	new_groups = (unsigned long *)krealloc(nlk->groups, NLGRPSZ(groups), GFP_ATOMIC);
	if (!new_groups) {
		err = -ENOMEM;
		goto out_unlock;
	}
	memset((char *)new_groups + NLGRPSZ(nlk->ngroups), 0,
	       NLGRPSZ(groups) - NLGRPSZ(nlk->ngroups));
	nlk->groups = new_groups;
	nlk->ngroups = groups;
out_unlock:
	netlink_table_ungrab();
	return err;
}

static void netlink_undo_bind(unsigned int group, unsigned long groups, struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	unsigned int undo;

	if (!nlk->netlink_unbind)
		return;
	for (undo = 0; undo < group && undo < 32; undo++)
		if (test_bit(undo, &groups))
			nlk->netlink_unbind(sock_net(sk), (int)undo + 1);
}

static void netlink_update_socket_mc(struct netlink_sock *nlk, unsigned int group, int is_new)
{
	int old, new_ = !!is_new, subscriptions;

	old = test_bit(group - 1, nlk->groups);
	subscriptions = (int)nlk->subscriptions - old + new_;
	if (new_)
		__set_bit(group - 1, nlk->groups);
	else
		__clear_bit(group - 1, nlk->groups);
	netlink_update_subscriptions(&nlk->sk, (unsigned int)subscriptions);
	netlink_update_listeners(&nlk->sk);
}

int __netlink_change_ngroups(struct sock *sk, unsigned int groups)
{
	struct listeners *new_, *old;
	struct netlink_table *tbl = &nl_table[sk->sk_protocol];

	if (groups < 32)
		groups = 32;
	if (NLGRPSZ(tbl->groups) < NLGRPSZ(groups)) {
		new_ = (struct listeners *)kzalloc(sizeof(*new_) + NLGRPSZ(groups), GFP_ATOMIC);
		if (!new_)
			return -ENOMEM;
		old = nl_listeners(tbl);
		memcpy(new_->masks, old->masks, NLGRPSZ(tbl->groups));
		rcu_assign_pointer(tbl->listeners, new_);
		kfree_call_rcu(&old->rcu, offsetof(struct listeners, rcu));
	}
	tbl->groups = groups;
	return 0;
}
EXPORT_SYMBOL(__netlink_change_ngroups);

int netlink_change_ngroups(struct sock *sk, unsigned int groups)
{
	int err;

	netlink_table_grab();
	err = __netlink_change_ngroups(sk, groups);
	netlink_table_ungrab();
	return err;
}
EXPORT_SYMBOL(netlink_change_ngroups);

void __netlink_clear_multicast_users(struct sock *ksk, unsigned int group)
{
	struct sock *sk;
	struct netlink_table *tbl = &nl_table[ksk->sk_protocol];
	struct hlist_node *tmp;

	hlist_for_each_entry_safe(sk, tmp, &tbl->mc_list, sk_bind_node) {
		if (group - 1 < nlk_sk(sk)->ngroups)
			netlink_update_socket_mc(nlk_sk(sk), group, 0);
	}
}
EXPORT_SYMBOL(__netlink_clear_multicast_users);

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	int res = 0;
	struct listeners *listeners;

	BUG_ON(!netlink_is_kernel(sk));
	rcu_read_lock();
	listeners = rcu_dereference(nl_table[sk->sk_protocol].listeners);
	if (listeners && group - 1 < nl_table[sk->sk_protocol].groups)
		res = test_bit(group - 1, listeners->masks);
	rcu_read_unlock();
	return res;
}
EXPORT_SYMBOL_GPL(netlink_has_listeners);

static bool netlink_allowed(const struct socket *sock, unsigned int flag)
{
	return (nl_table[sock->sk->sk_protocol].flags & flag) ||
	       ns_capable(sock_net(sock->sk)->user_ns, CAP_NET_ADMIN);
}

/* ------------------------------------------------------------ life cycle */

static void netlink_skb_destructor(struct sk_buff *skb);

static void netlink_sock_destruct(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (nlk->cb_running) {
		if (nlk->cb.done)
			nlk->cb.done(&nlk->cb);
		module_put(nlk->cb.module);
		kfree_skb(nlk->cb.skb);
	}
	skb_queue_purge(&sk->sk_receive_queue);

	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_ERR "Freeing alive netlink socket %p\n", sk);
		return;
	}
	WARN_ON(sk->sk_rmem_alloc.read());
	WARN_ON(sk->sk_wmem_alloc.read() > 1);
	WARN_ON(nlk->groups);
}

/* The dump's done function may sleep: the last free of a socket that
 * still holds a dump runs from a work item. */
static void netlink_sock_destruct_work(struct work_struct *work)
{
	struct netlink_sock *nlk = container_of(work, struct netlink_sock, work);

	sk_free(&nlk->sk);
}

static void deferred_put_nlk_sk(struct rcu_head *head)
{
	struct netlink_sock *nlk = container_of(head, struct netlink_sock, rcu);
	struct sock *sk = &nlk->sk;

	/* Freed only now: lock-free readers (/proc/net/netlink) may still
	 * have been looking at it. */
	kfree(nlk->groups);
	nlk->groups = nullptr;

	if (!sk->sk_refcnt.dec_and_test())
		return;
	if (nlk->cb_running && nlk->cb.done) {
		INIT_WORK(&nlk->work, netlink_sock_destruct_work);
		schedule_work(&nlk->work);
		return;
	}
	sk_free(sk);
}

static void netlink_data_ready(struct sock *sk)
{
	BUG();
}

static int __netlink_create(struct net *net, struct socket *sock, struct mutex *cb_mutex,
			    int protocol, int kern)
{
	struct sock *sk;
	struct netlink_sock *nlk;

	sock->ops = &netlink_ops;
	sk = sk_alloc(net, PF_NETLINK, GFP_KERNEL, &netlink_proto, kern);
	if (!sk)
		return -ENOMEM;
	nlk = nlk_sk(sk);
	memset((char *)nlk + sizeof(struct sock), 0, sizeof(*nlk) - sizeof(struct sock));
	sock_init_data(sock, sk);
	sk->sk_state = NETLINK_UNCONNECTED;
	if (cb_mutex) {
		nlk->cb_mutex = cb_mutex;
	} else {
		nlk->cb_mutex = &nlk->cb_def_mutex;
		mutex_init(nlk->cb_mutex);
	}
	init_waitqueue_head(&nlk->wait);
	sk->sk_destruct = netlink_sock_destruct;
	sk->sk_protocol = (unsigned int)protocol;
	return 0;
}

static int netlink_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	struct module *module = nullptr;
	struct mutex *cb_mutex;
	struct netlink_sock *nlk;
	int (*bind)(struct net *net, int group);
	void (*unbind)(struct net *net, int group);
	int err = 0;

	sock->state = SS_UNCONNECTED;
	if (sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	if ((unsigned int)protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;

	netlink_lock_table();
	if (!nl_table[protocol].registered) {
		netlink_unlock_table();
		request_module("net-pf-%d-proto-%d", PF_NETLINK, protocol);
		netlink_lock_table();
	}
	if (nl_table[protocol].registered && try_module_get(nl_table[protocol].module))
		module = nl_table[protocol].module;
	else
		err = -EPROTONOSUPPORT;
	cb_mutex = nl_table[protocol].cb_mutex;
	bind = nl_table[protocol].bind;
	unbind = nl_table[protocol].unbind;
	netlink_unlock_table();
	if (err < 0)
		return err;

	err = __netlink_create(net, sock, cb_mutex, protocol, kern);
	if (err < 0) {
		module_put(module);
		return err;
	}
	sock_prot_inuse_add(net, &netlink_proto, 1);
	nlk = nlk_sk(sock->sk);
	nlk->module = module;
	nlk->netlink_bind = bind;
	nlk->netlink_unbind = unbind;
	return 0;
}

static int netlink_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk;

	if (!sk)
		return 0;
	nlk = nlk_sk(sk);
	netlink_remove(sk);
	sock_orphan(sk);

	/* No table lock here: the callbacks take their own locks. */
	if (nlk->netlink_unbind) {
		unsigned int i;

		for (i = 0; i < nlk->ngroups; i++)
			if (test_bit(i, nlk->groups))
				nlk->netlink_unbind(sock_net(sk), (int)i + 1);
	}
	if (sk->sk_protocol == NETLINK_GENERIC && genl_sk_destructing_cnt.dec_and_test())
		wake_up(&genl_sk_destructing_waitq);

	sock->sk = nullptr;
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->sk_write_queue);

	if (nlk->portid && nlk->bound) {
		struct netlink_notify n = {
			.net = sock_net(sk),
			.portid = nlk->portid,
			.protocol = (int)sk->sk_protocol,
		};
		atomic_notifier_call_chain(&netlink_chain, NETLINK_URELEASE, &n);
	}

	module_put(nlk->module);

	if (netlink_is_kernel(sk)) {
		struct netlink_table *tbl = &nl_table[sk->sk_protocol];

		netlink_table_grab();
		BUG_ON(tbl->registered == 0);
		if (--tbl->registered == 0) {
			struct listeners *old = nl_listeners(tbl);

			RCU_INIT_POINTER(tbl->listeners, nullptr);
			kfree_call_rcu(&old->rcu, offsetof(struct listeners, rcu));
			tbl->module = nullptr;
			tbl->bind = nullptr;
			tbl->unbind = nullptr;
			tbl->flags = 0;
			tbl->registered = 0;
		}
		netlink_table_ungrab();
	}

	sock_prot_inuse_add(sock_net(sk), &netlink_proto, -1);
	call_rcu_sched(&nlk->rcu, deferred_put_nlk_sk);
	return 0;
}

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module,
				     struct netlink_kernel_cfg *cfg)
{
	struct socket *sock;
	struct sock *sk;
	struct netlink_sock *nlk;
	struct listeners *listeners = nullptr;
	struct mutex *cb_mutex = cfg ? cfg->cb_mutex : nullptr;
	unsigned int groups;

	BUG_ON(!nl_table);
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	if (sock_create_lite(PF_NETLINK, SOCK_DGRAM, unit, &sock))
		return nullptr;
	if (__netlink_create(net, sock, cb_mutex, unit, 1) < 0) {
		sock_release(sock);
		return nullptr;
	}
	sk = sock->sk;

	groups = (!cfg || cfg->groups < 32) ? 32 : cfg->groups;
	listeners = (struct listeners *)kzalloc(sizeof(*listeners) + NLGRPSZ(groups), GFP_KERNEL);
	if (!listeners)
		goto out_sock_release;

	sk->sk_data_ready = netlink_data_ready;
	if (cfg && cfg->input)
		nlk_sk(sk)->netlink_rcv = cfg->input;
	if (netlink_insert(sk, 0))
		goto out_sock_release;

	nlk = nlk_sk(sk);
	nlk->flags |= NETLINK_F_KERNEL_SOCKET;

	netlink_table_grab();
	if (!nl_table[unit].registered) {
		nl_table[unit].groups = groups;
		rcu_assign_pointer(nl_table[unit].listeners, listeners);
		nl_table[unit].cb_mutex = cb_mutex;
		nl_table[unit].module = module;
		if (cfg) {
			nl_table[unit].bind = cfg->bind;
			nl_table[unit].unbind = cfg->unbind;
			nl_table[unit].flags = cfg->flags;
			if (cfg->compare)
				nl_table[unit].compare = cfg->compare;
		}
		nl_table[unit].registered = 1;
	} else {
		kfree(listeners);
		nl_table[unit].registered++;
	}
	netlink_table_ungrab();
	return sk;

out_sock_release:
	kfree(listeners);
	netlink_kernel_release(sk);
	return nullptr;
}
EXPORT_SYMBOL(__netlink_kernel_create);

void netlink_kernel_release(struct sock *sk)
{
	if (sk == nullptr || sk->sk_socket == nullptr)
		return;
	sock_release(sk->sk_socket);
}
EXPORT_SYMBOL(netlink_kernel_release);

int netlink_register_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&netlink_chain, nb);
}
EXPORT_SYMBOL(netlink_register_notifier);

int netlink_unregister_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netlink_chain, nb);
}
EXPORT_SYMBOL(netlink_unregister_notifier);

/* ------------------------------------------------------------ bind, connect, names */

static int netlink_bind(struct socket *sock, struct sockaddr *addr, int addr_len)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct netlink_sock *nlk = nlk_sk(sk);
	struct sockaddr_nl *nladdr = (struct sockaddr_nl *)addr;
	unsigned long groups;
	bool bound;
	int err;

	if (addr_len < (int)sizeof(struct sockaddr_nl))
		return -EINVAL;
	if (nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	groups = nladdr->nl_groups;

	if (groups) {
		if (!netlink_allowed(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		err = netlink_realloc_groups(sk);
		if (err)
			return err;
	}

	bound = __atomic_load_n(&nlk->bound, __ATOMIC_ACQUIRE);
	if (bound) {
		if (nladdr->nl_pid != nlk->portid)
			return -EINVAL;
	}

	if (nlk->netlink_bind && groups) {
		unsigned int group;

		for (group = 0; group < nlk->ngroups && group < 32; group++) {
			if (!test_bit(group, &groups))
				continue;
			err = nlk->netlink_bind(net, (int)group + 1);
			if (!err)
				continue;
			netlink_undo_bind(group, groups, sk);
			return err;
		}
	}

	if (!bound) {
		err = nladdr->nl_pid ? netlink_insert(sk, nladdr->nl_pid) : netlink_autobind(sock);
		if (err) {
			netlink_undo_bind(nlk->ngroups, groups, sk);
			return err;
		}
	}

	if (!groups && (nlk->groups == nullptr || !(u32)nlk->groups[0]))
		return 0;

	netlink_table_grab();
	netlink_update_subscriptions(sk, nlk->subscriptions + (unsigned int)hweight32((u32)groups) -
						 (unsigned int)hweight32((u32)nlk->groups[0]));
	nlk->groups[0] = (nlk->groups[0] & ~0xffffffffUL) | groups;
	netlink_update_listeners(sk);
	netlink_table_ungrab();
	return 0;
}

static int netlink_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags)
{
	int err = 0;
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	struct sockaddr_nl *nladdr = (struct sockaddr_nl *)addr;

	if (alen < (int)sizeof(addr->sa_family))
		return -EINVAL;
	if (nladdr->nl_family == AF_UNSPEC) {
		sk->sk_state = NETLINK_UNCONNECTED;
		nlk->dst_portid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	if ((nladdr->nl_groups || nladdr->nl_pid) && !netlink_allowed(sock, NL_CFG_F_NONROOT_SEND))
		return -EPERM;

	if (!__atomic_load_n(&nlk->bound, __ATOMIC_ACQUIRE))
		err = netlink_autobind(sock);
	if (err == 0) {
		sk->sk_state = NETLINK_CONNECTED;
		nlk->dst_portid = nladdr->nl_pid;
		nlk->dst_group = (u32)ffs((int)nladdr->nl_groups);
	}
	return err;
}

static int netlink_getname(struct socket *sock, struct sockaddr *addr, int *addr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	struct sockaddr_nl *nladdr = (struct sockaddr_nl *)addr;

	nladdr->nl_family = AF_NETLINK;
	nladdr->nl_pad = 0;
	*addr_len = sizeof(*nladdr);
	if (peer) {
		nladdr->nl_pid = nlk->dst_portid;
		nladdr->nl_groups = nlk->dst_group ? 1U << (nlk->dst_group - 1) : 0;
	} else {
		nladdr->nl_pid = nlk->portid;
		nladdr->nl_groups = nlk->groups ? (u32)nlk->groups[0] : 0;
	}
	return 0;
}

static int netlink_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}

struct sock *netlink_getsockbyfilp(struct file *filp)
{
	struct socket *socket;
	struct sock *sock;
	int err;

	socket = sock_from_file(filp, &err);
	if (!socket)
		return (struct sock *)ERR_PTR(err);
	sock = socket->sk;
	if (!sock || sock->sk_family != AF_NETLINK)
		return (struct sock *)ERR_PTR(-EINVAL);
	sock_hold(sock);
	return sock;
}

/* ------------------------------------------------------------ capabilities */

bool __netlink_ns_capable(const struct netlink_skb_parms *nsp, struct user_namespace *user_ns,
			  int cap)
{
	return ((nsp->flags & NETLINK_SKB_DST) ||
		(nsp->sk->sk_socket && nsp->sk->sk_socket->file &&
		 file_ns_capable(nsp->sk->sk_socket->file, user_ns, cap))) &&
	       ns_capable(user_ns, cap);
}
EXPORT_SYMBOL(__netlink_ns_capable);

bool netlink_ns_capable(const struct sk_buff *skb, struct user_namespace *user_ns, int cap)
{
	return __netlink_ns_capable(&NETLINK_CB(skb), user_ns, cap);
}
EXPORT_SYMBOL(netlink_ns_capable);

bool netlink_capable(const struct sk_buff *skb, int cap)
{
	return netlink_ns_capable(skb, &init_user_ns, cap);
}
EXPORT_SYMBOL(netlink_capable);

bool netlink_net_capable(const struct sk_buff *skb, int cap)
{
	return netlink_ns_capable(skb, sock_net(skb->sk)->user_ns, cap);
}
EXPORT_SYMBOL(netlink_net_capable);

/* ------------------------------------------------------------ taps */

static bool netlink_filter_tap(const struct sk_buff *skb)
{
	switch (skb->sk->sk_protocol) {
	case NETLINK_ROUTE:
	case NETLINK_USERSOCK:
	case 4:		/* sock diagnostics */
	case 5:		/* fib lookups */
	case 6:		/* IPsec */
	case 10:	/* forwarding lookups */
	case 12:	/* packet filters */
	case NETLINK_GENERIC:
		return true;
	}
	return false;
}

int netlink_add_tap(struct netlink_tap *nt)
{
	if (unlikely(nt->dev->type != 824))
		return -EINVAL;
	spin_lock(&netlink_tap_lock);
	list_add_rcu(&nt->list, &netlink_tap_all);
	spin_unlock(&netlink_tap_lock);
	__module_get(nt->module);
	return 0;
}
EXPORT_SYMBOL_GPL(netlink_add_tap);

int netlink_remove_tap(struct netlink_tap *nt)
{
	bool found = false;
	struct netlink_tap *tmp;

	spin_lock(&netlink_tap_lock);
	list_for_each_entry(tmp, &netlink_tap_all, list) {
		if (nt == tmp) {
			list_del_rcu(&nt->list);
			found = true;
			break;
		}
	}
	spin_unlock(&netlink_tap_lock);
	if (found)
		module_put(nt->module);
	else
		printk(KERN_WARNING "__netlink_remove_tap: %p not found\n", nt);
	synchronize_net();
	return found ? 0 : -ENODEV;
}
EXPORT_SYMBOL_GPL(netlink_remove_tap);

/* A private copy of a buffer whose data area lies in virtual memory. */
static struct sk_buff *netlink_to_full_skb(const struct sk_buff *skb, gfp_t gfp_mask)
{
	struct sk_buff *nskb;
	unsigned int len = skb->len;

	nskb = alloc_skb(len, gfp_mask);
	if (!nskb)
		return nullptr;
	memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
	memcpy(skb_put(nskb, len), skb->data, len);
	return nskb;
}

static int __netlink_deliver_tap_skb(struct sk_buff *skb, struct net_device *dev)
{
	struct sk_buff *nskb;
	struct sock *sk = skb->sk;
	int ret;

	dev_hold(dev);
	if (is_vmalloc_addr(skb->head))
		nskb = netlink_to_full_skb(skb, GFP_ATOMIC);
	else
		nskb = skb_clone(skb, GFP_ATOMIC);
	if (nskb) {
		nskb->dev = dev;
		nskb->protocol = htons((u16)sk->sk_protocol);
		nskb->pkt_type = netlink_is_kernel(sk) ? 7 : 6;
		skb_reset_network_header(nskb);
		ret = dev->netdev_ops->ndo_start_xmit(nskb, dev);
		if (ret == NET_XMIT_CN)
			ret = 0;
	} else {
		ret = -ENOMEM;
	}
	dev_put(dev);
	return ret;
}

static void netlink_deliver_tap(struct sk_buff *skb)
{
	struct netlink_tap *tmp;

	rcu_read_lock();
	if (unlikely(!list_empty(&netlink_tap_all)) && netlink_filter_tap(skb)) {
		list_for_each_entry_rcu(tmp, &netlink_tap_all, list) {
			if (unlikely(__netlink_deliver_tap_skb(skb, tmp->dev)))
				break;
		}
	}
	rcu_read_unlock();
}

static void netlink_deliver_tap_kernel(struct sock *dst, struct sock *src, struct sk_buff *skb)
{
	if (!(netlink_is_kernel(dst) && netlink_is_kernel(src)))
		netlink_deliver_tap(skb);
}

/* ------------------------------------------------------------ delivery */

static void netlink_skb_destructor(struct sk_buff *skb)
{
	if (is_vmalloc_addr(skb->head)) {
		if (!skb->cloned || !skb_shinfo(skb)->dataref.dec_return())
			vfree(skb->head);
		skb->head = nullptr;
	}
	if (skb->sk != nullptr)
		sock_rfree(skb);
}

void netlink_skb_set_owner_r(struct sk_buff *skb, struct sock *sk)
{
	WARN_ON(skb->sk != nullptr);
	skb->sk = sk;
	skb->destructor = netlink_skb_destructor;
	sk->sk_rmem_alloc.add((int)skb->truesize);
	sk_mem_charge(sk, (int)skb->truesize);
}

static void netlink_overrun(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (!(nlk->flags & NETLINK_F_RECV_NO_ENOBUFS)) {
		if (!test_and_set_bit(NETLINK_S_CONGESTED, &nlk->state)) {
			sk->sk_err = ENOBUFS;
			sk->sk_error_report(sk);
		}
	}
	sk->sk_drops.inc();
}

static void netlink_rcv_wake(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (skb_queue_empty(&sk->sk_receive_queue))
		clear_bit(NETLINK_S_CONGESTED, &nlk->state);
	if (!test_bit(NETLINK_S_CONGESTED, &nlk->state))
		wake_up_interruptible(&nlk->wait);
}

static struct sock *netlink_getsockbyportid(struct sock *ssk, u32 portid)
{
	struct sock *sock;
	struct netlink_sock *nlk;

	sock = netlink_lookup(sock_net(ssk), (int)ssk->sk_protocol, portid);
	if (!sock)
		return (struct sock *)ERR_PTR(-ECONNREFUSED);
	/* A connected socket hears only its peer. */
	nlk = nlk_sk(sock);
	if (sock->sk_state == NETLINK_CONNECTED && nlk->dst_portid != nlk_sk(ssk)->portid) {
		sock_put(sock);
		return (struct sock *)ERR_PTR(-ECONNREFUSED);
	}
	return sock;
}

int netlink_attachskb(struct sock *sk, struct sk_buff *skb, long *timeo, struct sock *ssk)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (sk->sk_rmem_alloc.read() > sk->sk_rcvbuf ||
	    test_bit(NETLINK_S_CONGESTED, &nlk->state)) {
		wait_queue_t wait;

		if (!*timeo) {
			if (!ssk || netlink_is_kernel(ssk))
				netlink_overrun(sk);
			sock_put(sk);
			kfree_skb(skb);
			return -EAGAIN;
		}

		init_wait_entry(&wait, 0);
		prepare_to_wait(&nlk->wait, &wait, TASK_INTERRUPTIBLE);
		if ((sk->sk_rmem_alloc.read() > sk->sk_rcvbuf ||
		     test_bit(NETLINK_S_CONGESTED, &nlk->state)) &&
		    !sock_flag(sk, SOCK_DEAD))
			*timeo = schedule_timeout(*timeo);
		finish_wait(&nlk->wait, &wait);
		sock_put(sk);

		if (signal_pending(current)) {
			kfree_skb(skb);
			return sock_intr_errno(*timeo);
		}
		return 1;
	}
	netlink_skb_set_owner_r(skb, sk);
	return 0;
}
EXPORT_SYMBOL(netlink_attachskb);

void netlink_queue_skb(struct sock *sk, struct sk_buff *skb)
{
	netlink_deliver_tap(skb);
	skb_queue_tail(&sk->sk_receive_queue, skb);
	sk->sk_data_ready(sk);
}

static int __netlink_sendskb(struct sock *sk, struct sk_buff *skb)
{
	int len = (int)skb->len;

	netlink_queue_skb(sk, skb);
	return len;
}

int netlink_sendskb(struct sock *sk, struct sk_buff *skb)
{
	int len = __netlink_sendskb(sk, skb);

	sock_put(sk);
	return len;
}
EXPORT_SYMBOL(netlink_sendskb);

void netlink_detachskb(struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	sock_put(sk);
}
EXPORT_SYMBOL(netlink_detachskb);

static struct sk_buff *netlink_trim(struct sk_buff *skb, gfp_t allocation)
{
	int delta;

	WARN_ON(skb->sk != nullptr);
	delta = (int)(skb->end - skb->tail);
	if (is_vmalloc_addr(skb->head) || delta * 2 < (int)skb->truesize)
		return skb;

	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, allocation);

		if (!nskb)
			return skb;
		consume_skb(skb);
		skb = nskb;
	}
	if (!pskb_expand_head(skb, 0, -delta, allocation))
		skb->truesize -= (unsigned int)delta;
	return skb;
}

static int netlink_unicast_kernel(struct sock *sk, struct sk_buff *skb, struct sock *ssk)
{
	int ret;
	struct netlink_sock *nlk = nlk_sk(sk);

	ret = -ECONNREFUSED;
	if (nlk->netlink_rcv != nullptr) {
		ret = (int)skb->len;
		netlink_skb_set_owner_r(skb, sk);
		NETLINK_CB(skb).sk = ssk;
		netlink_deliver_tap_kernel(sk, ssk, skb);
		nlk->netlink_rcv(skb);
		consume_skb(skb);
	} else {
		kfree_skb(skb);
	}
	sock_put(sk);
	return ret;
}

static gfp_t netlink_gfp_any(void)
{
	return in_softirq() ? GFP_ATOMIC : GFP_KERNEL;
}

int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock)
{
	struct sock *sk;
	int err;
	long timeo;

	skb = netlink_trim(skb, netlink_gfp_any());
	timeo = sock_sndtimeo(ssk, nonblock);
retry:
	sk = netlink_getsockbyportid(ssk, portid);
	if (IS_ERR(sk)) {
		kfree_skb(skb);
		return (int)PTR_ERR(sk);
	}
	if (netlink_is_kernel(sk))
		return netlink_unicast_kernel(sk, skb, ssk);

	if (sk_filter(sk, skb)) {
		err = (int)skb->len;
		kfree_skb(skb);
		sock_put(sk);
		return err;
	}

	err = netlink_attachskb(sk, skb, &timeo, ssk);
	if (err == 1)
		goto retry;
	if (err)
		return err;
	return netlink_sendskb(sk, skb);
}
EXPORT_SYMBOL(netlink_unicast);

/* 1 when the receiver is now over half full, 0 delivered, -1 no room. */
static int netlink_broadcast_deliver(struct sock *sk, struct sk_buff *skb)
{
	struct netlink_sock *nlk = nlk_sk(sk);

	if (sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf &&
	    !test_bit(NETLINK_S_CONGESTED, &nlk->state)) {
		netlink_skb_set_owner_r(skb, sk);
		__netlink_sendskb(sk, skb);
		return sk->sk_rmem_alloc.read() > (sk->sk_rcvbuf >> 1);
	}
	return -1;
}

struct netlink_broadcast_data {
	struct sock *exclude_sk;
	struct net *net;
	u32 portid;
	u32 group;
	int failure;
	int delivery_failure;
	int congested;
	int delivered;
	gfp_t allocation;
	struct sk_buff *skb, *skb2;
	int (*tx_filter)(struct sock *dsk, struct sk_buff *skb, void *data);
	void *tx_data;
};

static void do_one_broadcast(struct sock *sk, struct netlink_broadcast_data *p)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	int val;

	if (p->exclude_sk == sk)
		return;
	if (nlk->portid == p->portid || p->group - 1 >= nlk->ngroups ||
	    !test_bit(p->group - 1, nlk->groups))
		return;

	if (!net_eq(sock_net(sk), p->net)) {
		if (!(nlk->flags & NETLINK_F_LISTEN_ALL_NSID))
			return;
		if (!peernet_has_id(sock_net(sk), p->net))
			return;
		if (!sk->sk_socket || !sk->sk_socket->file ||
		    !file_ns_capable(sk->sk_socket->file, p->net->user_ns, CAP_NET_BROADCAST))
			return;
	}

	if (p->failure) {
		netlink_overrun(sk);
		return;
	}

	sock_hold(sk);
	if (p->skb2 == nullptr) {
		if (skb_shared(p->skb)) {
			p->skb2 = skb_clone(p->skb, p->allocation);
		} else {
			p->skb2 = skb_get(p->skb);
			/* The first receiver takes the buffer itself. */
			skb_orphan(p->skb2);
		}
	}
	if (p->skb2 == nullptr) {
		netlink_overrun(sk);
		p->failure = 1;
		if (nlk->flags & NETLINK_F_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
		goto out;
	}
	if (p->tx_filter && p->tx_filter(sk, p->skb2, p->tx_data)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
		goto out;
	}
	if (sk_filter(sk, p->skb2)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
		goto out;
	}
	NETLINK_CB(p->skb2).nsid = peernet2id(sock_net(sk), p->net);
	NETLINK_CB(p->skb2).nsid_is_set = true;
	val = netlink_broadcast_deliver(sk, p->skb2);
	if (val < 0) {
		netlink_overrun(sk);
		if (nlk->flags & NETLINK_F_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
	} else {
		p->congested |= val;
		p->delivered = 1;
		p->skb2 = nullptr;
	}
out:
	sock_put(sk);
}

int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	struct net *net = sock_net(ssk);
	struct netlink_broadcast_data info;
	struct sock *sk;

	skb = netlink_trim(skb, allocation);

	info.exclude_sk = ssk;
	info.net = net;
	info.portid = portid;
	info.group = group;
	info.failure = 0;
	info.delivery_failure = 0;
	info.congested = 0;
	info.delivered = 0;
	info.allocation = allocation;
	info.skb = skb;
	info.skb2 = nullptr;
	info.tx_filter = filter;
	info.tx_data = filter_data;

	netlink_lock_table();
	hlist_for_each_entry(sk, &nl_table[ssk->sk_protocol].mc_list, sk_bind_node)
		do_one_broadcast(sk, &info);
	consume_skb(skb);
	netlink_unlock_table();

	if (info.delivery_failure) {
		kfree_skb(info.skb2);
		return -ENOBUFS;
	}
	consume_skb(info.skb2);

	if (info.delivered) {
		if (info.congested && gfpflags_allow_blocking(allocation))
			yield();
		return 0;
	}
	return -ESRCH;
}
EXPORT_SYMBOL(netlink_broadcast_filtered);

int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
		      gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}
EXPORT_SYMBOL(netlink_broadcast);

int netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code)
{
	struct sock *sk;
	int ret = 0;
	unsigned long flags;

	read_lock_irqsave(&nl_table_lock, flags);
	hlist_for_each_entry(sk, &nl_table[ssk->sk_protocol].mc_list, sk_bind_node) {
		struct netlink_sock *nlk = nlk_sk(sk);

		if (sk == ssk || !net_eq(sock_net(sk), sock_net(ssk)))
			continue;
		if (nlk->portid == portid || group - 1 >= nlk->ngroups ||
		    !test_bit(group - 1, nlk->groups))
			continue;
		if (code == ENOBUFS && (nlk->flags & NETLINK_F_RECV_NO_ENOBUFS)) {
			ret++;
			continue;
		}
		sk->sk_err = code;
		sk->sk_error_report(sk);
	}
	read_unlock_irqrestore(&nl_table_lock, flags);
	return ret;
}
EXPORT_SYMBOL(netlink_set_err);

/* ------------------------------------------------------------ options */

static int netlink_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			      unsigned int optlen)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	unsigned int val = 0;
	int err;

	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	if (optlen >= sizeof(int) && get_user(val, (unsigned int __user *)optval))
		return -EFAULT;

	switch (optname) {
	case NETLINK_PKTINFO:
		if (val)
			nlk->flags |= NETLINK_F_RECV_PKTINFO;
		else
			nlk->flags &= ~NETLINK_F_RECV_PKTINFO;
		err = 0;
		break;
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP: {
		if (!netlink_allowed(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		err = netlink_realloc_groups(sk);
		if (err)
			return err;
		if (!val || val - 1 >= nlk->ngroups)
			return -EINVAL;
		if (optname == NETLINK_ADD_MEMBERSHIP && nlk->netlink_bind) {
			err = nlk->netlink_bind(sock_net(sk), (int)val);
			if (err)
				return err;
		}
		netlink_table_grab();
		netlink_update_socket_mc(nlk, val, optname == NETLINK_ADD_MEMBERSHIP);
		netlink_table_ungrab();
		if (optname == NETLINK_DROP_MEMBERSHIP && nlk->netlink_unbind)
			nlk->netlink_unbind(sock_net(sk), (int)val);
		err = 0;
		break;
	}
	case NETLINK_BROADCAST_ERROR:
		if (val)
			nlk->flags |= NETLINK_F_BROADCAST_SEND_ERROR;
		else
			nlk->flags &= ~NETLINK_F_BROADCAST_SEND_ERROR;
		err = 0;
		break;
	case NETLINK_NO_ENOBUFS:
		if (val) {
			nlk->flags |= NETLINK_F_RECV_NO_ENOBUFS;
			clear_bit(NETLINK_S_CONGESTED, &nlk->state);
			wake_up_interruptible(&nlk->wait);
		} else {
			nlk->flags &= ~NETLINK_F_RECV_NO_ENOBUFS;
		}
		err = 0;
		break;
	case NETLINK_LISTEN_ALL_NSID:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_BROADCAST))
			return -EPERM;
		if (val)
			nlk->flags |= NETLINK_F_LISTEN_ALL_NSID;
		else
			nlk->flags &= ~NETLINK_F_LISTEN_ALL_NSID;
		err = 0;
		break;
	case NETLINK_CAP_ACK:
		if (val)
			nlk->flags |= NETLINK_F_CAP_ACK;
		else
			nlk->flags &= ~NETLINK_F_CAP_ACK;
		err = 0;
		break;
	default:
		err = -ENOPROTOOPT;
	}
	return err;
}

static int netlink_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
			      int __user *optlen)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	int len, val, err;
	u32 flag;

	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_F_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_F_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_F_RECV_NO_ENOBUFS;
		break;
	case NETLINK_CAP_ACK:
		flag = NETLINK_F_CAP_ACK;
		break;
	case NETLINK_LIST_MEMBERSHIPS: {
		int pos, idx, shift;

		err = 0;
		netlink_lock_table();
		for (pos = 0; pos * 8 < (int)nlk->ngroups; pos += (int)sizeof(u32)) {
			if (len - pos < (int)sizeof(u32))
				break;
			idx = pos / (int)sizeof(unsigned long);
			shift = (pos % (int)sizeof(unsigned long)) * 8;
			if (put_user((u32)(nlk->groups[idx] >> shift), (u32 __user *)(optval + pos))) {
				err = -EFAULT;
				break;
			}
		}
		if (!err && put_user((int)ALIGN(nlk->ngroups / 8, sizeof(u32)), optlen))
			err = -EFAULT;
		netlink_unlock_table();
		return err;
	}
	default:
		return -ENOPROTOOPT;
	}

	if (len < (int)sizeof(int))
		return -EINVAL;
	len = sizeof(int);
	val = nlk->flags & flag ? 1 : 0;
	if (put_user(len, optlen) || copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------------ send and receive */

static void netlink_cmsg_recv_pktinfo(struct msghdr *msg, struct sk_buff *skb)
{
	struct nl_pktinfo info;

	info.group = NETLINK_CB(skb).dst_group;
	put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof(info), &info);
}

static void netlink_cmsg_listen_all_nsid(struct sock *sk, struct msghdr *msg, struct sk_buff *skb)
{
	if (!NETLINK_CB(skb).nsid_is_set)
		return;
	put_cmsg(msg, SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, sizeof(int), &NETLINK_CB(skb).nsid);
}

/* A send's payload above one page lives in virtual memory. */
static struct sk_buff *netlink_alloc_large_skb(unsigned int size, int broadcast)
{
	struct sk_buff *skb;
	void *data;

	if (size <= NLMSG_GOODSIZE || broadcast)
		return alloc_skb(size, GFP_KERNEL);

	size = SKB_DATA_ALIGN(size) + SKB_DATA_ALIGN(sizeof(struct skb_shared_info));
	data = vmalloc(size);
	if (data == nullptr)
		return nullptr;
	skb = __build_skb(data, size);
	if (skb == nullptr)
		vfree(data);
	else
		skb->destructor = netlink_skb_destructor;
	return skb;
}

static int netlink_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	struct sockaddr_nl *addr = (struct sockaddr_nl *)msg->msg_name;
	u32 dst_portid;
	u32 dst_group;
	struct sk_buff *skb;
	int err;
	struct scm_cookie scm;
	u32 netlink_skb_flags = 0;

	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	err = scm_send(sock, msg, &scm, true);
	if (err < 0)
		return err;

	if (msg->msg_namelen) {
		/* A short address would name a destination from whatever the
		 * address buffer held before. */
		err = -EINVAL;
		if (msg->msg_namelen < (int)sizeof(struct sockaddr_nl) ||
		    addr->nl_family != AF_NETLINK)
			goto out;
		dst_portid = addr->nl_pid;
		dst_group = (u32)ffs((int)addr->nl_groups);
		err = -EPERM;
		if ((dst_group || dst_portid) && !netlink_allowed(sock, NL_CFG_F_NONROOT_SEND))
			goto out;
		netlink_skb_flags |= NETLINK_SKB_DST;
	} else {
		dst_portid = nlk->dst_portid;
		dst_group = nlk->dst_group;
	}

	if (!__atomic_load_n(&nlk->bound, __ATOMIC_ACQUIRE)) {
		err = netlink_autobind(sock);
		if (err)
			goto out;
	}

	err = -EMSGSIZE;
	if (len > (size_t)sk->sk_sndbuf - 32)
		goto out;
	err = -ENOBUFS;
	skb = netlink_alloc_large_skb((unsigned int)len, dst_group);
	if (skb == nullptr)
		goto out;

	NETLINK_CB(skb).portid = nlk->portid;
	NETLINK_CB(skb).dst_group = dst_group;
	NETLINK_CB(skb).creds = scm.creds;
	NETLINK_CB(skb).flags = netlink_skb_flags;

	err = -EFAULT;
	if (copy_from_iter(skb_put(skb, (unsigned int)len), len, &msg->msg_iter) != len) {
		kfree_skb(skb);
		goto out;
	}

	err = security_netlink_send(sk, skb);
	if (err) {
		kfree_skb(skb);
		goto out;
	}

	if (dst_group) {
		skb->users.inc();
		netlink_broadcast(sk, skb, dst_portid, dst_group, GFP_KERNEL);
	}
	err = netlink_unicast(sk, skb, dst_portid, msg->msg_flags & MSG_DONTWAIT);
out:
	scm_destroy(&scm);
	return err;
}

static void netlink_scm_recv(struct socket *sock, struct msghdr *msg, struct sk_buff *skb)
{
	if (!test_bit(SOCK_PASSCRED, &sock->flags))
		return;
	if (!msg->msg_control) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	struct user_namespace *current_ns = current_user_ns();
	struct ucred ucreds = {
		.pid = NETLINK_CB(skb).creds.pid,
		.uid = from_kuid_munged(current_ns, NETLINK_CB(skb).creds.uid),
		.gid = from_kgid_munged(current_ns, NETLINK_CB(skb).creds.gid),
	};
	put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof(ucreds), &ucreds);
}

static int netlink_recvmsg(struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	int noblock = flags & MSG_DONTWAIT;
	size_t copied;
	struct sk_buff *skb;
	int err, ret;

	if (flags & MSG_OOB)
		return -EOPNOTSUPP;

	copied = 0;
	skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (skb == nullptr)
		goto out;

	nlk->max_recvmsg_len = max(nlk->max_recvmsg_len, len);
	nlk->max_recvmsg_len = min_t(size_t, nlk->max_recvmsg_len, NETLINK_MAX_RECVMSG_LEN);

	copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	skb_reset_transport_header(skb);
	err = skb_copy_datagram_msg(skb, 0, msg, (int)copied);

	if (msg->msg_name) {
		struct sockaddr_nl *addr = (struct sockaddr_nl *)msg->msg_name;

		addr->nl_family = AF_NETLINK;
		addr->nl_pad = 0;
		addr->nl_pid = NETLINK_CB(skb).portid;
		addr->nl_groups = NETLINK_CB(skb).dst_group ? 1U << (NETLINK_CB(skb).dst_group - 1) : 0;
		msg->msg_namelen = sizeof(*addr);
	}

	if (nlk->flags & NETLINK_F_RECV_PKTINFO)
		netlink_cmsg_recv_pktinfo(msg, skb);
	if (nlk->flags & NETLINK_F_LISTEN_ALL_NSID)
		netlink_cmsg_listen_all_nsid(sk, msg, skb);

	if (flags & MSG_TRUNC)
		copied = skb->len;

	netlink_scm_recv(sock, msg, skb);
	skb_free_datagram(sk, skb);

	if (nlk->cb_running && sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf / 2) {
		ret = netlink_dump(sk);
		if (ret) {
			sk->sk_err = -ret;
			sk->sk_error_report(sk);
		}
	}
out:
	netlink_rcv_wake(sk);
	return err ? err : (int)copied;
}

static const struct net_proto_family netlink_family_ops = {
	.family = PF_NETLINK,
	.create = netlink_create,
	.owner = nullptr,
};


/* ------------------------------------------------------------ /proc/net/netlink */

struct nl_seq_iter {
	struct seq_net_private p;
	int link;
	int bucket;
	int offset;
};

/* The pos-th socket of the reader's namespace (from 0), under RCU. */
static struct sock *netlink_seq_idx(struct seq_file *seq, loff_t pos)
{
	struct net *net = seq_file_net(seq);
	struct netlink_sock *nlk;
	int link, bucket;

	for (link = 0; link < MAX_LINKS; link++) {
		for (bucket = 0; bucket < NL_HASH_BUCKETS; bucket++) {
			hlist_for_each_entry_rcu(nlk, &nl_table[link].hash[bucket], node) {
				if (!net_eq(sock_net(&nlk->sk), net))
					continue;
				if (pos-- == 0)
					return &nlk->sk;
			}
		}
	}
	return nullptr;
}

static void *netlink_seq_start(struct seq_file *seq, loff_t *pos) __acquires_rcu
	__no_thread_safety_analysis
{
	rcu_read_lock();
	return *pos ? netlink_seq_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

static void *netlink_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return netlink_seq_idx(seq, *pos - 1);
}

static void netlink_seq_stop(struct seq_file *seq, void *v) __releases_rcu
	__no_thread_safety_analysis
{
	rcu_read_unlock();
}

static int netlink_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops     Inode\n");
	} else {
		struct sock *s = (struct sock *)v;
		struct netlink_sock *nlk = nlk_sk(s);
		unsigned long *groups = __atomic_load_n(&nlk->groups, __ATOMIC_RELAXED);

		seq_printf(seq, "%pK %-3d %-6u %08x %-8d %-8d %d %-8d %-8d %-8lu\n", s,
			   (int)s->sk_protocol, nlk->portid, groups ? (u32)groups[0] : 0,
			   sk_rmem_alloc_get(s), sk_wmem_alloc_get(s), nlk->cb_running ? 1 : 0,
			   s->sk_refcnt.read(), s->sk_drops.read(), sock_i_ino(s));
	}
	return 0;
}

static const struct seq_operations netlink_seq_ops = {
	.start = netlink_seq_start,
	.stop = netlink_seq_stop,
	.next = netlink_seq_next,
	.show = netlink_seq_show,
};

static int netlink_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &netlink_seq_ops, sizeof(struct nl_seq_iter));
}

static const struct file_operations netlink_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netlink_seq_open,
	.release = seq_release_net,
};

static int netlink_net_init(struct net *net)
{
	if (!proc_create("netlink", 0, net->proc_net, &netlink_seq_fops))
		return -ENOMEM;
	return 0;
}

static void netlink_net_exit(struct net *net)
{
	remove_proc_entry("netlink", net->proc_net);
}

static struct pernet_operations netlink_net_ops = {
	.init = netlink_net_init,
	.exit = netlink_net_exit,
};

/* ------------------------------------------------------------ start-up */

/* The user-socket protocol exists without a kernel socket: user programs
 * talk to each other over it. */
static void netlink_add_usersock_entry(void)
{
	struct listeners *listeners;
	int groups = 32;

	listeners = (struct listeners *)kzalloc(sizeof(*listeners) + NLGRPSZ(groups), GFP_KERNEL);
	if (!listeners)
		panic("netlink_add_usersock_entry: Cannot allocate listeners\n");

	netlink_table_grab();
	nl_table[NETLINK_USERSOCK].groups = (unsigned int)groups;
	rcu_assign_pointer(nl_table[NETLINK_USERSOCK].listeners, listeners);
	nl_table[NETLINK_USERSOCK].module = nullptr;
	nl_table[NETLINK_USERSOCK].registered = 1;
	nl_table[NETLINK_USERSOCK].flags = NL_CFG_F_NONROOT_SEND;
	netlink_table_ungrab();
}

static int __init netlink_proto_init(void)
{
	int i;
	int err = proto_register(&netlink_proto, 0);

	if (err != 0)
		goto out;

	nl_table = (struct netlink_table *)kcalloc(MAX_LINKS, sizeof(*nl_table), GFP_KERNEL);
	if (!nl_table)
		panic("netlink_init: Cannot allocate nl_table\n");
	nl_hash_seed = prandom_u32();
	for (i = 0; i < MAX_LINKS; i++)
		spin_lock_init(&nl_table[i].hash_lock);

	netlink_add_usersock_entry();
	sock_register(&netlink_family_ops);
	register_pernet_subsys(&netlink_net_ops);
	rtnetlink_init();
out:
	return err;
}
core_initcall(netlink_proto_init);

KOVRA_END_DECLS
