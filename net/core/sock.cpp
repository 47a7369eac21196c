/* The generic socket: allocation, cloning and freeing of a sock, its
 * defaults and default callbacks, transport-protocol registration with
 * /proc/net/protocols and the per-namespace in-use counters, option
 * memory, and the small helpers every family shares. */
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/inet_sock.h>
#include <kovra/ipv6.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/init.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/cache.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/module.h>
#include <kovra/module_record.h>
#include <kovra/sched.h>
#include <kovra/pid.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/ratelimit.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/security.h>
#include <kovra/memcontrol.h>
#include <kovra/cgroup.h>
#include <kovra/netprio_cgroup.h>
#include <kovra/filter.h>
#include <kovra/xfrm.h>
#include <kovra/dst.h>
#include <kovra/sock_diag.h>
#include <kovra/sock_reuseport.h>
#include <kovra/busy_poll.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/mm.h>
#include <kovra/sprintf.h>
#include <kovra/file.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ allocation */

static struct sock *sk_prot_alloc(struct proto *prot, gfp_t priority, int family)
{
	struct kmem_cache *slab = prot->slab;
	struct sock *sk;

	if (slab) {
		sk = (struct sock *)kmem_cache_alloc(slab, priority & ~__GFP_ZERO);
		if (!sk)
			return nullptr;
		/* Lock-free lookups may still follow a recycled object's hash
		 * link: everything else is cleared. */
		memset(sk, 0, offsetof(struct sock, sk_node.next));
		memset(&sk->sk_node.pprev, 0, prot->obj_size - offsetof(struct sock, sk_node.pprev));
	} else {
		sk = (struct sock *)kmalloc(prot->obj_size, priority | __GFP_ZERO);
		if (!sk)
			return nullptr;
	}

	if (security_sk_alloc(sk, family, priority))
		goto out_free;
	if (!try_module_get(prot->owner))
		goto out_free_sec;
	sk_tx_queue_clear(sk);
	return sk;

out_free_sec:
	security_sk_free(sk);
out_free:
	if (slab)
		kmem_cache_free(slab, sk);
	else
		kfree(sk);
	return nullptr;
}

static void sk_prot_free(struct proto *prot, struct sock *sk)
{
	struct kmem_cache *slab = prot->slab;
	struct module *owner = prot->owner;

	cgroup_sk_free(&sk->sk_cgrp_data);
	mem_cgroup_sk_free(sk);
	security_sk_free(sk);
	if (slab)
		kmem_cache_free(slab, sk);
	else
		kfree(sk);
	module_put(owner);
}

static void sock_lock_init(struct sock *sk)
{
	spin_lock_init(&sk->sk_lock.slock);
	sk->sk_lock.owned = 0;
	init_waitqueue_head(&sk->sk_lock.wq);
}

struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot, int kern)
{
	struct sock *sk;

	sk = sk_prot_alloc(prot, priority | __GFP_ZERO, family);
	if (!sk)
		return nullptr;
	sk->sk_family = family;
	sk->sk_prot = sk->sk_prot_creator = prot;
	sock_lock_init(sk);
	sk->sk_net_refcnt = kern ? 0 : 1;
	if (likely(sk->sk_net_refcnt))
		get_net(net);
	sock_net_set(sk, net);
	sk->sk_wmem_alloc.set(1);
	mem_cgroup_sk_alloc(sk);
	cgroup_sk_alloc(&sk->sk_cgrp_data);
	sock_update_classid(sk);
	sock_update_netprioidx(sk);
	return sk;
}

/* Families other than none and local count towards receive time-stamping. */
static bool sock_needs_netstamp(const struct sock *sk)
{
	return sk->sk_family != 0 && sk->sk_family != 1;
}

#define SK_FLAGS_TIMESTAMP ((1UL << SOCK_TIMESTAMP) | (1UL << SOCK_TIMESTAMPING_RX_SOFTWARE))

void sock_disable_timestamp(struct sock *sk, unsigned long flags)
{
	if (sk->sk_flags & flags) {
		__atomic_fetch_and(&sk->sk_flags, ~flags, __ATOMIC_RELAXED);
		if (sock_needs_netstamp(sk) && !(sk->sk_flags & SK_FLAGS_TIMESTAMP))
			net_disable_timestamp();
	}
}

void sock_enable_timestamp(struct sock *sk, int flag)
{
	if (!sock_flag(sk, (enum sock_flags)flag)) {
		unsigned long previous_flags = sk->sk_flags;

		sock_set_flag(sk, (enum sock_flags)flag);
		/* The first of the two switches on this socket counts it as a
		 * user of receive time stamps. */
		if (sock_needs_netstamp(sk) && !(previous_flags & SK_FLAGS_TIMESTAMP))
			net_enable_timestamp();
	}
}

static void __sk_destruct(struct rcu_head *head)
{
	struct sock *sk = container_of(head, struct sock, sk_rcu);
	struct sk_filter *filter;

	if (sk->sk_destruct)
		sk->sk_destruct(sk);

	filter = rcu_dereference_protected(sk->sk_filter, sk->sk_wmem_alloc.read() == 0);
	if (filter) {
		sk_filter_uncharge(sk, filter);
		RCU_INIT_POINTER(sk->sk_filter, nullptr);
	}
	if (rcu_access_pointer(sk->sk_reuseport_cb))
		reuseport_detach_sock(sk);

	sock_disable_timestamp(sk, SK_FLAGS_TIMESTAMP);

	if (sk->sk_omem_alloc.read())
		pr_debug("sock: %s: optmem leakage (%d bytes) detected\n", __func__,
			 sk->sk_omem_alloc.read());

	if (sk->sk_peer_cred)
		put_cred(sk->sk_peer_cred);
	put_pid(sk->sk_peer_pid);
	if (likely(sk->sk_net_refcnt))
		put_net(sock_net(sk));
	sk_prot_free(sk->sk_prot_creator, sk);
}

void sk_destruct(struct sock *sk)
{
	if (sock_flag(sk, SOCK_RCU_FREE))
		call_rcu(&sk->sk_rcu, __sk_destruct);
	else
		__sk_destruct(&sk->sk_rcu);
}

/* The socket-diagnostics group that hears of the socket's destruction,
 * 0 for none. */
static int sock_diag_destroy_group(const struct sock *sk)
{
	if (sk->sk_family == 2 && sk->sk_protocol == 6)
		return 1;
	if (sk->sk_family == 2 && sk->sk_protocol == 17)
		return 2;
	if (sk->sk_family == 10 && sk->sk_protocol == 6)
		return 3;
	if (sk->sk_family == 10 && sk->sk_protocol == 17)
		return 4;
	return 0;
}

void __sk_free(struct sock *sk)
{
	int group = sock_diag_destroy_group(sk);

	if (unlikely(sk->sk_net_refcnt && group && sk->sk_type != SOCK_RAW &&
		     sock_diag_has_destroy_listeners(sk, group)))
		sock_diag_broadcast_destroy(sk);
	else
		sk_destruct(sk);
}

void sk_free(struct sock *sk)
{
	/* Transmit buffers in flight hold their own share of sk_wmem_alloc:
	 * the last of them frees the socket. */
	if (sk->sk_wmem_alloc.dec_and_test())
		__sk_free(sk);
}

static void sk_init_common(struct sock *sk)
{
	skb_queue_head_init(&sk->sk_receive_queue);
	skb_queue_head_init(&sk->sk_write_queue);
	skb_queue_head_init(&sk->sk_error_queue);
	rwlock_init(&sk->sk_callback_lock);
}

struct sock *sk_clone_lock(const struct sock *sk, const gfp_t priority) __no_thread_safety_analysis
{
	struct sock *newsk;
	bool is_charged = true;
	struct sk_filter *filter;
	void *sec;

	newsk = sk_prot_alloc(sk->sk_prot, priority, sk->sk_family);
	if (!newsk)
		return nullptr;

	/* The clone keeps its own security state and hash link. */
	sec = newsk->sk_security;
	memcpy(newsk, sk, offsetof(struct sock, sk_dontcopy_begin));
	memcpy(&newsk->sk_dontcopy_end, &sk->sk_dontcopy_end,
	       sk->sk_prot->obj_size - offsetof(struct sock, sk_dontcopy_end));
	newsk->sk_security = sec;
	security_sk_clone(sk, newsk);
	/* Before any failure below: freeing the clone drops the reference. */
	cgroup_sk_alloc(&newsk->sk_cgrp_data);

	if (likely(newsk->sk_net_refcnt))
		get_net(sock_net(newsk));
	INIT_HLIST_NODE(&newsk->sk_node);
	sock_lock_init(newsk);
	spin_lock(&newsk->sk_lock.slock);	/* returned locked */
	newsk->sk_backlog.head = newsk->sk_backlog.tail = nullptr;
	newsk->sk_backlog.len = 0;
	newsk->sk_rmem_alloc.set(0);
	newsk->sk_wmem_alloc.set(1);
	newsk->sk_omem_alloc.set(0);
	sk_init_common(newsk);
	newsk->sk_dst_cache = nullptr;
	newsk->sk_rx_dst = nullptr;
	newsk->sk_wmem_queued = 0;
	newsk->sk_forward_alloc = 0;
	newsk->sk_drops.set(0);
	newsk->sk_send_head = nullptr;
	newsk->sk_userlocks = sk->sk_userlocks & ~SOCK_BINDPORT_LOCK;
	sock_reset_flag(newsk, SOCK_DONE);
	/* The parent's peer, page fragment and reuse-port group were copied
	 * without references: the clone must not release them. */
	newsk->sk_peer_pid = nullptr;
	newsk->sk_peer_cred = nullptr;
	newsk->sk_frag.page = nullptr;
	newsk->sk_frag.offset = 0;
	RCU_INIT_POINTER(newsk->sk_reuseport_cb, nullptr);

	filter = rcu_dereference_protected(newsk->sk_filter, true);
	if (filter)
		is_charged = sk_filter_charge(newsk, filter);

	if (unlikely(!is_charged || xfrm_sk_clone_policy(newsk, sk))) {
		/* The clone never took a reference on the filter it failed to
		 * charge, and must not run the parent's destructor. */
		if (!is_charged)
			RCU_INIT_POINTER(newsk->sk_filter, nullptr);
		newsk->sk_destruct = nullptr;
		/* Nor did it count as a user of receive time stamps yet. */
		__atomic_fetch_and(&newsk->sk_flags, ~SK_FLAGS_TIMESTAMP, __ATOMIC_RELAXED);
		spin_unlock(&newsk->sk_lock.slock);
		sk_free(newsk);
		return nullptr;
	}

	newsk->sk_err = 0;
	newsk->sk_err_soft = 0;
	newsk->sk_priority = 0;
	newsk->sk_incoming_cpu = raw_smp_processor_id();
	newsk->sk_cookie.set(0);
	mem_cgroup_sk_alloc(newsk);

	/* Lock-free lookups may find the object as soon as the count is
	 * non-zero: it must be complete by then. */
	newsk->sk_refcnt.set_release(2);	/* the caller's and the hash tables' */

	newsk->sk_socket = nullptr;
	RCU_INIT_POINTER(newsk->sk_wq, nullptr);
	if (newsk->sk_prot->sockets_allocated)
		percpu_counter_inc(newsk->sk_prot->sockets_allocated);
	if ((newsk->sk_flags & SK_FLAGS_TIMESTAMP) && sock_needs_netstamp(newsk))
		net_enable_timestamp();
	sk_tx_queue_clear(newsk);
	return newsk;
}

void sock_efree(struct sk_buff *skb)
{
	sock_put(skb->sk);
}

void sock_orphan(struct sock *sk)
{
	write_lock_bh(&sk->sk_callback_lock);
	sock_set_flag(sk, SOCK_DEAD);
	sk->sk_socket = nullptr;
	RCU_INIT_POINTER(sk->sk_wq, nullptr);
	sk_tx_queue_clear(sk);
	write_unlock_bh(&sk->sk_callback_lock);
}

void sock_graft(struct sock *sk, struct socket *parent)
{
	write_lock_bh(&sk->sk_callback_lock);
	rcu_assign_pointer(sk->sk_wq, parent->wq);
	parent->sk = sk;
	sk->sk_socket = parent;
	write_unlock_bh(&sk->sk_callback_lock);
}

void sk_common_release(struct sock *sk)
{
	if (sk->sk_prot->destroy)
		sk->sk_prot->destroy(sk);
	if (sk->sk_prot->unhash)
		sk->sk_prot->unhash(sk);
	sock_orphan(sk);
	xfrm_sk_free_policy(sk);
	if (sk->sk_frag.page) {
		put_page(sk->sk_frag.page);
		sk->sk_frag.page = nullptr;
	}
	sock_put(sk);
}

/* ------------------------------------------------------------ defaults */

bool skwq_has_sleeper(struct socket_wq *wq)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return wq && waitqueue_active(&wq->wait);
}

void sk_wake_async(const struct sock *sk, int how, int band)
{
	if (sock_flag(sk, SOCK_FASYNC)) {
		rcu_read_lock();
		sock_wake_async(rcu_dereference(sk->sk_wq), how, band);
		rcu_read_unlock();
	}
}

/* Poll bands of the asynchronous notices (POLL_IN, POLL_OUT, ...). */
#define SOCK_BAND_IN	0x20001
#define SOCK_BAND_OUT	0x20002
#define SOCK_BAND_ERR	0x20004

static void sock_def_wakeup(struct sock *sk)
{
	struct socket_wq *wq;

	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (skwq_has_sleeper(wq))
		wake_up_interruptible_all(&wq->wait);
	rcu_read_unlock();
}

static void sock_def_error_report(struct sock *sk)
{
	struct socket_wq *wq;

	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (skwq_has_sleeper(wq))
		wake_up_interruptible_poll(&wq->wait, POLLERR);
	sk_wake_async(sk, SOCK_WAKE_IO, SOCK_BAND_ERR);
	rcu_read_unlock();
}

static void sock_def_readable(struct sock *sk)
{
	struct socket_wq *wq;

	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (skwq_has_sleeper(wq))
		wake_up_interruptible_sync_poll(&wq->wait, POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND);
	sk_wake_async(sk, SOCK_WAKE_WAITD, SOCK_BAND_IN);
	rcu_read_unlock();
}

static void sock_def_write_space(struct sock *sk)
{
	struct socket_wq *wq;

	rcu_read_lock();
	/* Wake only once at least half the send buffer is free again. */
	if ((sk->sk_wmem_alloc.read() << 1) <= sk->sk_sndbuf) {
		wq = rcu_dereference(sk->sk_wq);
		if (skwq_has_sleeper(wq))
			wake_up_interruptible_sync_poll(&wq->wait, POLLOUT | POLLWRNORM | POLLWRBAND);
		if (sk->sk_wmem_alloc.read() < (sk->sk_sndbuf >> 1))
			sk_wake_async(sk, SOCK_WAKE_SPACE, SOCK_BAND_OUT);
	}
	rcu_read_unlock();
}

static void sock_def_destruct(struct sock *sk)
{
}

void sock_init_data(struct socket *sock, struct sock *sk)
{
	sk_init_common(sk);
	sk->sk_send_head = nullptr;

	init_timer(&sk->sk_timer);

	sk->sk_allocation = GFP_KERNEL;
	sk->sk_rcvbuf = sysctl_rmem_default;
	sk->sk_sndbuf = sysctl_wmem_default;
	sk->sk_state = TCP_CLOSE;
	sk->sk_socket = sock;

	sock_set_flag(sk, SOCK_ZAPPED);

	if (sock) {
		sk->sk_type = sock->type;
		RCU_INIT_POINTER(sk->sk_wq, sock->wq);
		sock->sk = sk;
	} else {
		RCU_INIT_POINTER(sk->sk_wq, nullptr);
	}

	sk->sk_state_change = sock_def_wakeup;
	sk->sk_data_ready = sock_def_readable;
	sk->sk_write_space = sock_def_write_space;
	sk->sk_error_report = sock_def_error_report;
	sk->sk_destruct = sock_def_destruct;

	sk->sk_frag.page = nullptr;
	sk->sk_frag.offset = 0;
	sk->sk_peek_off = -1;

	sk->sk_peer_pid = nullptr;
	sk->sk_peer_cred = nullptr;
	sk->sk_write_pending = 0;
	sk->sk_rcvlowat = 1;
	sk->sk_rcvtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->sk_sndtimeo = MAX_SCHEDULE_TIMEOUT;

	sk->sk_stamp = -1000000000LL;
	sk->sk_napi_id = 0;
	sk->sk_ll_usec = sysctl_net_busy_read;
	sk->sk_max_pacing_rate = ~0U;
	sk->sk_pacing_rate = ~0U;
	sk->sk_incoming_cpu = -1;
	sk_tx_queue_clear(sk);

	/* Lock-free lookups see a complete socket once the count is set. */
	sk->sk_refcnt.set_release(1);
	sk->sk_drops.set(0);
}

/* ------------------------------------------------------------ protocols */

static DEFINE_MUTEX(proto_list_mutex);
static LIST_HEAD(proto_list);
static DECLARE_BITMAP(proto_inuse_idx, PROTO_INUSE_NR);

void sock_prot_inuse_add(struct net *net, struct proto *prot, int val)
{
	this_cpu_add(net->core.inuse[prot->inuse_idx], val);
}

int sock_prot_inuse_get(struct net *net, struct proto *prot)
{
	int cpu, idx = prot->inuse_idx;
	int res = 0;

	for_each_possible_cpu(cpu)
		res += per_cpu_ptr(net->core.inuse, cpu)[idx];
	return res >= 0 ? res : 0;
}

static int sock_inuse_init_net(struct net *net)
{
	net->core.inuse = (int *)__alloc_percpu(sizeof(int) * PROTO_INUSE_NR, __alignof__(int));
	return net->core.inuse ? 0 : -ENOMEM;
}

static void sock_inuse_exit_net(struct net *net)
{
	free_percpu(net->core.inuse);
}

static struct pernet_operations net_inuse_ops = {
	.init = sock_inuse_init_net,
	.exit = sock_inuse_exit_net,
};

static int __init net_inuse_init(void)
{
	if (register_pernet_subsys(&net_inuse_ops))
		panic("Cannot initialize net inuse counters");
	return 0;
}
core_initcall(net_inuse_init);

static void assign_proto_idx(struct proto *prot)
{
	prot->inuse_idx = find_first_zero_bit(proto_inuse_idx, PROTO_INUSE_NR);
	if (unlikely(prot->inuse_idx == PROTO_INUSE_NR - 1)) {
		pr_err("sock: PROTO_INUSE_NR exhausted\n");
		return;
	}
	set_bit(prot->inuse_idx, proto_inuse_idx);
}

static void release_proto_idx(struct proto *prot)
{
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		clear_bit(prot->inuse_idx, proto_inuse_idx);
}

static void req_prot_cleanup(struct request_sock_ops *rsk_prot)
{
	if (!rsk_prot)
		return;
	kfree(rsk_prot->slab_name);
	rsk_prot->slab_name = nullptr;
	kmem_cache_destroy(rsk_prot->slab);
	rsk_prot->slab = nullptr;
}

static int req_prot_init(const struct proto *prot)
{
	struct request_sock_ops *rsk_prot = prot->rsk_prot;

	if (!rsk_prot)
		return 0;
	rsk_prot->slab_name = kasprintf(GFP_KERNEL, "request_sock_%s", prot->name);
	if (!rsk_prot->slab_name)
		return -ENOMEM;
	rsk_prot->slab = kmem_cache_create(rsk_prot->slab_name, rsk_prot->obj_size, 0,
					   prot->slab_flags, nullptr);
	if (!rsk_prot->slab) {
		pr_crit("sock: %s: Can't create request sock SLAB cache!\n", prot->name);
		return -ENOMEM;
	}
	return 0;
}

int proto_register(struct proto *prot, int alloc_slab)
{
	if (alloc_slab) {
		prot->slab = kmem_cache_create(prot->name, prot->obj_size, SMP_CACHE_BYTES,
					       prot->slab_flags, nullptr);
		if (!prot->slab) {
			pr_crit("sock: %s: Can't create sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
		if (req_prot_init(prot))
			goto out_free_request_sock_slab;
		if (prot->twsk_prot) {
			struct timewait_sock_ops *tw = prot->twsk_prot;

			tw->twsk_slab_name = kasprintf(GFP_KERNEL, "tw_sock_%s", prot->name);
			if (!tw->twsk_slab_name)
				goto out_free_request_sock_slab;
			tw->twsk_slab = kmem_cache_create(tw->twsk_slab_name, tw->twsk_obj_size, 0,
							  prot->slab_flags, nullptr);
			if (!tw->twsk_slab)
				goto out_free_timewait_sock_slab_name;
		}
	}

	mutex_lock(&proto_list_mutex);
	list_add(&prot->node, &proto_list);
	assign_proto_idx(prot);
	mutex_unlock(&proto_list_mutex);
	return 0;

out_free_timewait_sock_slab_name:
	kfree(prot->twsk_prot->twsk_slab_name);
	prot->twsk_prot->twsk_slab_name = nullptr;
out_free_request_sock_slab:
	req_prot_cleanup(prot->rsk_prot);
	kmem_cache_destroy(prot->slab);
	prot->slab = nullptr;
	return -ENOBUFS;
}

void proto_unregister(struct proto *prot)
{
	mutex_lock(&proto_list_mutex);
	release_proto_idx(prot);
	list_del(&prot->node);
	mutex_unlock(&proto_list_mutex);

	kmem_cache_destroy(prot->slab);
	prot->slab = nullptr;
	req_prot_cleanup(prot->rsk_prot);
	if (prot->twsk_prot && prot->twsk_prot->twsk_slab) {
		kmem_cache_destroy(prot->twsk_prot->twsk_slab);
		kfree(prot->twsk_prot->twsk_slab_name);
		prot->twsk_prot->twsk_slab = nullptr;
		prot->twsk_prot->twsk_slab_name = nullptr;
	}
}

/* /proc/net/protocols: the list is held from start to stop. */
static void *proto_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	mutex_lock(&proto_list_mutex);
	return seq_list_start_head(&proto_list, *pos);
}

static void *proto_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	return seq_list_next(v, &proto_list, pos);
}

static void proto_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	mutex_unlock(&proto_list_mutex);
}

static char proto_method_implemented(const void *method)
{
	return method == nullptr ? 'n' : 'y';
}

static long sock_prot_memory_allocated(const struct proto *proto)
{
	return proto->memory_allocated ? proto->memory_allocated->read() : -1L;
}

static const char *sock_prot_memory_pressure(const struct proto *proto)
{
	return proto->memory_pressure ? (*proto->memory_pressure ? "yes" : "no") : "NI";
}

static void proto_seq_printf(struct seq_file *seq, struct proto *proto)
{
	seq_printf(seq,
		   "%-9s %4u %6d  %6ld   %-3s %6u   %-3s  %-10s "
		   "%2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c\n",
		   proto->name, proto->obj_size, sock_prot_inuse_get(seq_file_net(seq), proto),
		   sock_prot_memory_allocated(proto), sock_prot_memory_pressure(proto),
		   proto->max_header, proto->slab == nullptr ? "no" : "yes",
		   proto->owner ? proto->owner->name : "kernel",
		   proto_method_implemented((const void *)proto->close),
		   proto_method_implemented((const void *)proto->connect),
		   proto_method_implemented((const void *)proto->disconnect),
		   proto_method_implemented((const void *)proto->accept),
		   proto_method_implemented((const void *)proto->ioctl),
		   proto_method_implemented((const void *)proto->init),
		   proto_method_implemented((const void *)proto->destroy),
		   proto_method_implemented((const void *)proto->shutdown),
		   proto_method_implemented((const void *)proto->setsockopt),
		   proto_method_implemented((const void *)proto->getsockopt),
		   proto_method_implemented((const void *)proto->sendmsg),
		   proto_method_implemented((const void *)proto->recvmsg),
		   proto_method_implemented((const void *)proto->sendpage),
		   proto_method_implemented((const void *)proto->bind),
		   proto_method_implemented((const void *)proto->backlog_rcv),
		   proto_method_implemented((const void *)proto->hash),
		   proto_method_implemented((const void *)proto->unhash),
		   proto_method_implemented((const void *)proto->get_port),
		   proto_method_implemented((const void *)proto->enter_memory_pressure));
}

static int proto_seq_show(struct seq_file *seq, void *v)
{
	if (v == &proto_list)
		seq_printf(seq, "%-9s %-4s %-8s %-6s %-5s %-7s %-4s %-10s %s", "protocol", "size",
			   "sockets", "memory", "press", "maxhdr", "slab", "module",
			   "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n");
	else
		proto_seq_printf(seq, list_entry((struct list_head *)v, struct proto, node));
	return 0;
}

static const struct seq_operations proto_seq_ops = {
	.start = proto_seq_start,
	.stop = proto_seq_stop,
	.next = proto_seq_next,
	.show = proto_seq_show,
};

static int proto_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &proto_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations proto_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proto_seq_open,
	.release = seq_release_net,
};

static int proto_init_net(struct net *net)
{
	if (!proc_create("protocols", 0444, net->proc_net, &proto_seq_fops))
		return -ENOMEM;
	return 0;
}

static void proto_exit_net(struct net *net)
{
	remove_proc_entry("protocols", net->proc_net);
}

static struct pernet_operations proto_net_ops = {
	.init = proto_init_net,
	.exit = proto_exit_net,
};

static int __init proto_init(void)
{
	return register_pernet_subsys(&proto_net_ops);
}
subsys_initcall(proto_init);

/* ------------------------------------------------------------ common operations */

int sock_common_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
			   int __user *optlen)
{
	struct sock *sk = sock->sk;

	return sk->sk_prot->getsockopt(sk, level, optname, optval, optlen);
}

int sock_common_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			   unsigned int optlen)
{
	struct sock *sk = sock->sk;

	return sk->sk_prot->setsockopt(sk, level, optname, optval, optlen);
}

int compat_sock_common_getsockopt(struct socket *sock, int level, int optname,
				  char __user *optval, int __user *optlen)
{
	struct sock *sk = sock->sk;

	if (sk->sk_prot->compat_getsockopt)
		return sk->sk_prot->compat_getsockopt(sk, level, optname, optval, optlen);
	return sk->sk_prot->getsockopt(sk, level, optname, optval, optlen);
}

int compat_sock_common_setsockopt(struct socket *sock, int level, int optname,
				  char __user *optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;

	if (sk->sk_prot->compat_setsockopt)
		return sk->sk_prot->compat_setsockopt(sk, level, optname, optval, optlen);
	return sk->sk_prot->setsockopt(sk, level, optname, optval, optlen);
}

/* ------------------------------------------------------------ helpers */

int sock_common_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	int addr_len = 0;
	int err;

	err = sk->sk_prot->recvmsg(sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT,
				   &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

/* ------------------------------------------------------------ option memory */

void *sock_kmalloc(struct sock *sk, int size, gfp_t priority)
{
	/* The sum must stay below the limit. */
	if ((unsigned int)size <= (unsigned int)sysctl_optmem_max &&
	    sk->sk_omem_alloc.read() + size < sysctl_optmem_max) {
		void *mem;

		sk->sk_omem_alloc.add(size);
		mem = kmalloc(size, priority);
		if (mem)
			return mem;
		sk->sk_omem_alloc.sub(size);
	}
	return nullptr;
}

static void __sock_kfree_s(struct sock *sk, void *mem, int size, bool nullify)
{
	if (WARN_ON_ONCE(!mem))
		return;
	if (nullify)
		kzfree(mem);
	else
		kfree(mem);
	sk->sk_omem_alloc.sub(size);
}

void sock_kfree_s(struct sock *sk, void *mem, int size)
{
	__sock_kfree_s(sk, mem, size, false);
}

void sock_kzfree_s(struct sock *sk, void *mem, int size)
{
	__sock_kfree_s(sk, mem, size, true);
}

/* ------------------------------------------------------------ routes */

void sk_dst_set(struct sock *sk, struct dst_entry *dst)
{
	struct dst_entry *old;

	sk_tx_queue_clear(sk);
	old = __atomic_exchange_n(&sk->sk_dst_cache, dst, __ATOMIC_SEQ_CST);
	dst_release(old);
}

/* Caller holds the socket. */
void __sk_dst_reset(struct sock *sk)
{
	struct dst_entry *old = rcu_dereference_raw(sk->sk_dst_cache);

	sk_tx_queue_clear(sk);
	RCU_INIT_POINTER(sk->sk_dst_cache, nullptr);
	dst_release(old);
}

void sk_dst_reset(struct sock *sk)
{
	sk_dst_set(sk, nullptr);
}

/* A route marked obsolete whose check with cookie rejects it. */
static bool dst_rejected(struct dst_entry *dst, u32 cookie)
{
	return dst->obsolete && dst->ops->check(dst, cookie) == nullptr;
}

struct dst_entry *__sk_dst_check(struct sock *sk, u32 cookie)
{
	struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

	if (dst && dst_rejected(dst, cookie)) {
		__sk_dst_reset(sk);
		return nullptr;
	}
	return dst;
}

struct dst_entry *sk_dst_check(struct sock *sk, u32 cookie)
{
	struct dst_entry *dst;

	rcu_read_lock();
	dst = rcu_dereference(sk->sk_dst_cache);
	if (dst)
		dst_hold(dst);
	rcu_read_unlock();

	if (dst && dst_rejected(dst, cookie)) {
		sk_dst_reset(sk);
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

void sk_setup_caps(struct sock *sk, struct dst_entry *dst)
{
	netdev_features_t gso = (netdev_features_t)sk->sk_gso_type << NETIF_F_GSO_SHIFT;
	u32 max_segs = 1;

	sk_dst_set(sk, dst);
	sk->sk_route_caps = dst->dev->features;
	if (sk->sk_route_caps & NETIF_F_GSO)
		sk->sk_route_caps |= NETIF_F_GSO_SOFTWARE;
	sk->sk_route_caps &= ~sk->sk_route_nocaps;
	if ((sk->sk_route_caps & gso) == gso) {
		if (dst->header_len) {
			/* The route adds headers of its own: no offload. */
			sk->sk_route_caps &= ~NETIF_F_GSO_MASK;
		} else {
			sk->sk_route_caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
			sk->sk_gso_max_size = dst->dev->gso_max_size;
			max_segs = dst->dev->gso_max_segs > 1 ? dst->dev->gso_max_segs : 1;
		}
	}
	sk->sk_gso_max_segs = max_segs;
}

/* ------------------------------------------------------------ timers and owners */

void sk_reset_timer(struct sock *sk, struct timer_list *timer, unsigned long expires)
{
	if (!mod_timer(timer, expires))
		sock_hold(sk);
}

void sk_stop_timer(struct sock *sk, struct timer_list *timer)
{
	if (del_timer(timer))
		__sock_put(sk);
}

void sk_send_sigurg(struct sock *sk)
{
	if (sk->sk_socket && sk->sk_socket->file)
		if (send_sigurg(&sk->sk_socket->file->f_owner))
			sk_wake_async(sk, SOCK_WAKE_URG, 0x20005);
}

bool sk_mc_loop(struct sock *sk)
{
	/* A packet sent from inside a nested transmission is not looped. */
	if (this_cpu_read(xmit_recursion))
		return false;
	if (!sk)
		return true;
	switch (sk->sk_family) {
	case 2:
		return inet_sk_mc_loop(sk);
	case 10:
		return inet6_sk_mc_loop(sk);
	}
	WARN_ON(1);
	return true;
}

int sk_set_peek_off(struct sock *sk, int val)
{
	if (val < 0)
		return -EINVAL;
	sk->sk_peek_off = val;
	return 0;
}

kuid_t sock_i_uid(struct sock *sk)
{
	kuid_t uid;

	read_lock_bh(&sk->sk_callback_lock);
	uid = sk->sk_socket ? SOCK_INODE(sk->sk_socket)->i_uid : GLOBAL_ROOT_UID;
	read_unlock_bh(&sk->sk_callback_lock);
	return uid;
}

unsigned long sock_i_ino(struct sock *sk)
{
	unsigned long ino;

	read_lock_bh(&sk->sk_callback_lock);
	ino = sk->sk_socket ? SOCK_INODE(sk->sk_socket)->i_ino : 0;
	read_unlock_bh(&sk->sk_callback_lock);
	return ino;
}

bool sk_ns_capable(const struct sock *sk, struct user_namespace *user_ns, int cap)
{
	return sk->sk_socket && sk->sk_socket->file &&
	       file_ns_capable(sk->sk_socket->file, user_ns, cap) && ns_capable(user_ns, cap);
}

bool sk_capable(const struct sock *sk, int cap)
{
	return sk_ns_capable(sk, &init_user_ns, cap);
}

bool sk_net_capable(const struct sock *sk, int cap)
{
	return sk_ns_capable(sk, sock_net(sk)->user_ns, cap);
}

DEFINE_STATIC_KEY_FALSE(memalloc_socks);

/* Buffer limits and defaults (net.core). */
u32 sysctl_wmem_max = 212992;
u32 sysctl_rmem_max = 212992;
u32 sysctl_wmem_default = 212992;
u32 sysctl_rmem_default = 212992;
int sysctl_optmem_max = 20480;
int sysctl_tstamp_allow_data = 1;
int sysctl_max_skb_frags = 17;
/* Busy-poll times in microseconds (net.core busy_poll, busy_read). */
unsigned int sysctl_net_busy_poll;
unsigned int sysctl_net_busy_read;

void sk_set_memalloc(struct sock *sk)
{
	sock_set_flag(sk, SOCK_MEMALLOC);
	sk->sk_allocation |= __GFP_MEMALLOC;
	static_branch_inc(&memalloc_socks);
}

void sk_clear_memalloc(struct sock *sk)
{
	sock_reset_flag(sk, SOCK_MEMALLOC);
	sk->sk_allocation &= ~__GFP_MEMALLOC;
	static_branch_dec(&memalloc_socks);
	/* Whatever was reserved from the emergency pool goes back now. */
	sk_mem_reclaim(sk);
}

void sock_warn_obsolete_bsdism(const char *name)
{
	static int warned;
	static char warncomm[TASK_COMM_LEN];

	if (strcmp(warncomm, current->comm) && warned < 5) {
		strcpy(warncomm, current->comm);
		pr_warn("sock: process `%s' is using obsolete %s SO_BSDCOMPAT\n", warncomm, name);
		warned++;
	}
}

KOVRA_END_DECLS
