/* What a socket owns and how it is shared: page-quantum accounting
 * against the protocol's memory limits, buffers charged to the socket for
 * sending and receiving, option memory and page fragments, queueing of
 * received buffers, and the socket lock with its backlog.  Option memory
 * is in sock.cpp. */
#include <kovra/sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/net.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu_counter.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/bottom_half.h>
#include <kovra/memcontrol.h>
#include <kovra/filter.h>
#include <kovra/dst.h>
#include <kovra/trace_sock.h>
#include <kovra/bitops.h>
#include <kovra/page-flags.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ accounting */

bool sk_under_memory_pressure(const struct sock *sk)
{
	if (!sk->sk_prot->memory_pressure)
		return false;
	if (sk->sk_memcg && mem_cgroup_under_socket_pressure(sk->sk_memcg))
		return true;
	return !!*sk->sk_prot->memory_pressure;
}

static void sk_leave_memory_pressure(struct sock *sk)
{
	int *memory_pressure = sk->sk_prot->memory_pressure;

	if (memory_pressure && *memory_pressure)
		*memory_pressure = 0;
}

static void sk_enter_memory_pressure(struct sock *sk)
{
	if (sk->sk_prot->enter_memory_pressure)
		sk->sk_prot->enter_memory_pressure(sk);
}

int __sk_mem_schedule(struct sock *sk, int size, int kind)
{
	struct proto *prot = sk->sk_prot;
	int amt = sk_mem_pages(size);
	long allocated;

	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	allocated = prot->memory_allocated->add_return(amt);

	if (sk->sk_memcg && !mem_cgroup_charge_skmem(sk->sk_memcg, amt))
		goto suppress_allocation;

	/* Under the limit: pressure is over. */
	if (allocated <= sk_prot_mem_limits(sk, 0)) {
		sk_leave_memory_pressure(sk);
		return 1;
	}
	if (allocated > sk_prot_mem_limits(sk, 1))
		sk_enter_memory_pressure(sk);
	if (allocated > sk_prot_mem_limits(sk, 2))
		goto suppress_allocation;

	/* Every socket is guaranteed its minimum. */
	if (kind == SK_MEM_RECV) {
		if (sk->sk_rmem_alloc.read() < prot->sysctl_rmem[0])
			return 1;
	} else {
		if (sk->sk_type == SOCK_STREAM) {
			if (sk->sk_wmem_queued < prot->sysctl_wmem[0])
				return 1;
		} else if (sk->sk_wmem_alloc.read() < prot->sysctl_wmem[0]) {
			return 1;
		}
	}

	if (prot->memory_pressure) {
		u64 alloc;

		if (!sk_under_memory_pressure(sk))
			return 1;
		/* Below its fair share of the hard limit. */
		alloc = percpu_counter_read_positive(prot->sockets_allocated);
		if (sk_prot_mem_limits(sk, 2) >
		    (long)(alloc * sk_mem_pages(sk->sk_wmem_queued + sk->sk_rmem_alloc.read() +
						sk->sk_forward_alloc)))
			return 1;
	}

suppress_allocation:
	if (kind == SK_MEM_SEND && sk->sk_type == SOCK_STREAM) {
		sk_stream_moderate_sndbuf(sk);
		/* The sender will wait for room instead of failing. */
		if (sk->sk_wmem_queued + size >= sk->sk_sndbuf)
			return 1;
	}

	trace_sock_exceed_buf_limit(sk, prot, allocated);

	sk->sk_forward_alloc -= amt * SK_MEM_QUANTUM;
	prot->memory_allocated->sub(amt);
	if (sk->sk_memcg)
		mem_cgroup_uncharge_skmem(sk->sk_memcg, amt);
	return 0;
}

void __sk_mem_reclaim(struct sock *sk, int amount)
{
	amount >>= SK_MEM_QUANTUM_SHIFT;
	sk->sk_prot->memory_allocated->sub(amount);
	sk->sk_forward_alloc -= amount << SK_MEM_QUANTUM_SHIFT;
	if (sk->sk_memcg)
		mem_cgroup_uncharge_skmem(sk->sk_memcg, amount);
	if (sk_under_memory_pressure(sk) && sk_memory_allocated(sk) < sk_prot_mem_limits(sk, 0))
		sk_leave_memory_pressure(sk);
}

/* ------------------------------------------------------------ buffer ownership */

void sock_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	unsigned int len = skb->truesize;

	if (!sock_flag(sk, SOCK_USE_WRITE_QUEUE)) {
		/* The last unit keeps the socket alive across the callback. */
		sk->sk_wmem_alloc.sub(len - 1);
		sk->sk_write_space(sk);
		len = 1;
	}
	if (sk->sk_wmem_alloc.sub_and_test(len))
		__sk_free(sk);
}

void __sock_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;

	if (sk->sk_wmem_alloc.sub_and_test(skb->truesize))
		__sk_free(sk);
}

void sock_edemux(struct sk_buff *skb)
{
	/* Early demultiplexing may have attached a request or TIME-WAIT
	 * socket, which is freed its own way. */
	sock_gen_put(skb->sk);
}

void skb_set_owner_w(struct sk_buff *skb, struct sock *sk)
{
	/* An owner without a destructor would never be given back. */
	BUG_ON(skb->sk && !skb->destructor);
	skb_orphan(skb);
	skb->sk = sk;
	if (unlikely(!sk_fullsock(sk))) {
		skb->destructor = sock_edemux;
		sock_hold(sk);
		return;
	}
	skb->destructor = sock_wfree;
	if (sk->sk_txhash) {
		skb->hash = sk->sk_txhash;
		skb->sw_hash = 1;
		skb->l4_hash = 1;
	}
	sk->sk_wmem_alloc.add(skb->truesize);
}

void skb_orphan_partial(struct sk_buff *skb)
{
	if (skb->truesize <= 2)
		return;
	/* Still owned, so that ordering decisions on sk_wmem_alloc see it. */
	if (skb->destructor == sock_wfree) {
		skb->sk->sk_wmem_alloc.sub(skb->truesize - 1);
		skb->truesize = 1;
	} else {
		skb_orphan(skb);
	}
}

void sock_rfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	unsigned int len = skb->truesize;

	sk->sk_rmem_alloc.sub(len);
	sk_mem_uncharge(sk, len);
}

/* ------------------------------------------------------------ send buffers */

struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority)
{
	struct sk_buff *skb;

	if (!force && sk->sk_wmem_alloc.read() >= sk->sk_sndbuf)
		return nullptr;
	skb = alloc_skb(size, priority);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;
}

/* Sets or clears a bit of the socket's wait data; the async-no-space bit
 * only matters to a socket with asynchronous notification. */
static void sk_assign_bit(int nr, struct sock *sk, bool on)
{
	struct socket_wq *wq;

	if (nr == SOCKWQ_ASYNC_NOSPACE && !sock_flag(sk, SOCK_FASYNC))
		return;
	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (wq && on)
		set_bit(nr, &wq->flags);
	else if (wq)
		clear_bit(nr, &wq->flags);
	rcu_read_unlock();
}

static void sk_set_nospace(struct sock *sk)
{
	if (sk->sk_socket)
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
}

static long sock_wait_for_wmem(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);

	sk_assign_bit(SOCKWQ_ASYNC_NOSPACE, sk, false);
	for (;;) {
		if (!timeo)
			break;
		if (signal_pending(current))
			break;
		sk_set_nospace(sk);
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (sk->sk_wmem_alloc.read() < READ_ONCE(sk->sk_sndbuf))
			break;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			break;
		if (sk->sk_err)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk_sleep(sk), &wait);
	return timeo;
}

struct sk_buff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len,
				     unsigned long data_len, int noblock, int *errcode,
				     int max_page_order)
{
	struct sk_buff *skb;
	long timeo;
	int err;

	timeo = noblock ? 0 : sk->sk_sndtimeo;
	for (;;) {
		err = sock_error(sk);
		if (err != 0)
			goto failure;

		err = -EPIPE;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			goto failure;

		if (sk->sk_wmem_alloc.read() - 1 < READ_ONCE(sk->sk_sndbuf))
			break;

		sk_assign_bit(SOCKWQ_ASYNC_NOSPACE, sk, true);
		sk_set_nospace(sk);
		err = -EAGAIN;
		if (!timeo)
			goto failure;
		if (signal_pending(current))
			goto interrupted;
		timeo = sock_wait_for_wmem(sk, timeo);
	}
	skb = alloc_skb_with_frags(header_len, data_len, max_page_order, errcode, sk->sk_allocation);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;

interrupted:
	err = sock_intr_errno(timeo);
failure:
	*errcode = err;
	return nullptr;
}

struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock,
				    int *errcode)
{
	return sock_alloc_send_pskb(sk, size, 0, noblock, errcode, 0);
}

/* ------------------------------------------------------------ page fragments */

bool skb_page_frag_refill(unsigned int sz, struct page_frag *pfrag, gfp_t gfp)
{
	if (pfrag->page) {
		if (page_ref_count(pfrag->page) == 1) {
			pfrag->offset = 0;
			return true;
		}
		if (pfrag->offset + sz <= pfrag->size)
			return true;
		put_page(pfrag->page);
	}

	pfrag->offset = 0;
	if (SKB_FRAG_PAGE_ORDER) {
		/* A large page only when it comes without effort. */
		pfrag->page = alloc_pages((gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN |
					  __GFP_NORETRY,
					  SKB_FRAG_PAGE_ORDER);
		if (likely(pfrag->page)) {
			pfrag->size = PAGE_SIZE << SKB_FRAG_PAGE_ORDER;
			return true;
		}
	}
	pfrag->page = alloc_page(gfp);
	if (likely(pfrag->page)) {
		pfrag->size = PAGE_SIZE;
		return true;
	}
	return false;
}

bool sk_page_frag_refill(struct sock *sk, struct page_frag *pfrag)
{
	if (likely(skb_page_frag_refill(32U, pfrag, sk->sk_allocation)))
		return true;
	sk_enter_memory_pressure(sk);
	sk_stream_moderate_sndbuf(sk);
	return false;
}

/* ------------------------------------------------------------ receive */

static bool skb_dst_is_noref(const struct sk_buff *skb)
{
	return (skb->_skb_refdst & SKB_DST_NOREF) && (skb->_skb_refdst & SKB_DST_PTRMASK);
}

/* A borrowed route reference becomes a real one before the buffer leaves
 * the RCU-protected receive path. */
void skb_dst_force(struct sk_buff *skb)
{
	if (skb_dst_is_noref(skb)) {
		struct dst_entry *dst = (struct dst_entry *)(skb->_skb_refdst & SKB_DST_PTRMASK);

		dst_hold(dst);
		skb->_skb_refdst = (unsigned long)dst;
	}
}

/* Received drops so far, for the overflow control message. */
static void sock_skb_set_dropcount(const struct sock *sk, struct sk_buff *skb)
{
	*sock_skb_dropcount(skb) = sock_flag(sk, SOCK_RXQ_OVFL) ? (u32)sk->sk_drops.read() : 0;
}

int __sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff_head *list = &sk->sk_receive_queue;
	unsigned long flags;

	if (sk->sk_rmem_alloc.read() >= sk->sk_rcvbuf) {
		sk->sk_drops.inc();
		trace_sock_rcvqueue_full(sk, skb);
		return -ENOMEM;
	}
	if (!sk_rmem_schedule(sk, skb, skb->truesize)) {
		sk->sk_drops.inc();
		return -ENOBUFS;
	}

	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	/* The buffer leaves the RCU-protected receive path. */
	skb_dst_force(skb);

	spin_lock_irqsave(&list->lock, flags);
	sock_skb_set_dropcount(sk, skb);
	__skb_queue_tail(list, skb);
	spin_unlock_irqrestore(&list->lock, flags);

	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk);
	return 0;
}

int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	int err;

	err = sk_filter(sk, skb);
	if (err)
		return err;
	return __sock_queue_rcv_skb(sk, skb);
}

bool sk_rcvqueues_full(const struct sock *sk, unsigned int limit)
{
	unsigned int qsize = sk->sk_backlog.len + sk->sk_rmem_alloc.read();

	return qsize > limit;
}

static void __sk_add_backlog(struct sock *sk, struct sk_buff *skb)
{
	skb_dst_force(skb);
	if (!sk->sk_backlog.tail)
		sk->sk_backlog.head = skb;
	else
		sk->sk_backlog.tail->next = skb;
	sk->sk_backlog.tail = skb;
	skb->next = nullptr;
}

int sk_add_backlog(struct sock *sk, struct sk_buff *skb, unsigned int limit)
{
	if (sk_rcvqueues_full(sk, limit))
		return -ENOBUFS;
	/* A reserve buffer only for a socket that may use the reserve. */
	if (skb->pfmemalloc && !sock_flag(sk, SOCK_MEMALLOC))
		return -ENOMEM;
	__sk_add_backlog(sk, skb);
	sk->sk_backlog.len += skb->truesize;
	return 0;
}

int __sk_receive_skb(struct sock *sk, struct sk_buff *skb, const int nested,
		     unsigned int trim_cap, bool refcounted) __no_thread_safety_analysis
{
	int rc = 0;

	if (sk_filter_trim_cap(sk, skb, trim_cap))
		goto discard_and_relse;

	skb->dev = nullptr;
	if (sk_rcvqueues_full(sk, sk->sk_rcvbuf)) {
		sk->sk_drops.inc();
		goto discard_and_relse;
	}
	spin_lock(&sk->sk_lock.slock);
	if (!sock_owned_by_user(sk)) {
		rc = sk_backlog_rcv(sk, skb);
	} else if (sk_add_backlog(sk, skb, sk->sk_rcvbuf)) {
		spin_unlock(&sk->sk_lock.slock);
		sk->sk_drops.inc();
		goto discard_and_relse;
	}
	spin_unlock(&sk->sk_lock.slock);
out:
	if (refcounted)
		sock_put(sk);
	return rc;
discard_and_relse:
	kfree_skb(skb);
	goto out;
}

int __sk_backlog_rcv(struct sock *sk, struct sk_buff *skb)
{
	unsigned int pflags = current->flags;
	int ret;

	BUG_ON(!sock_flag(sk, SOCK_MEMALLOC));
	current->flags |= PF_MEMALLOC;
	ret = sk->sk_backlog_rcv(sk, skb);
	current->flags = (current->flags & ~PF_MEMALLOC) | (pflags & PF_MEMALLOC);
	return ret;
}

/* ------------------------------------------------------------ the lock */

void lock_sock_nested(struct sock *sk, int subclass) __no_thread_safety_analysis
{
	cond_resched();
	spin_lock_bh(&sk->sk_lock.slock);
	while (sk->sk_lock.owned) {
		DEFINE_WAIT(wait);

		for (;;) {
			prepare_to_wait_exclusive(&sk->sk_lock.wq, &wait, TASK_UNINTERRUPTIBLE);
			spin_unlock_bh(&sk->sk_lock.slock);
			schedule();
			spin_lock_bh(&sk->sk_lock.slock);
			if (!sock_owned_by_user(sk))
				break;
		}
		finish_wait(&sk->sk_lock.wq, &wait);
	}
	sk->sk_lock.owned = 1;
	spin_unlock_bh(&sk->sk_lock.slock);
}

/* Entered and left with slock held; drops it while delivering. */
static void __release_sock(struct sock *sk) __no_thread_safety_analysis
{
	struct sk_buff *skb, *next;

	while ((skb = sk->sk_backlog.head) != nullptr) {
		sk->sk_backlog.head = sk->sk_backlog.tail = nullptr;
		spin_unlock_bh(&sk->sk_lock.slock);
		do {
			next = skb->next;
			skb->next = nullptr;
			WARN_ON_ONCE(skb_dst_is_noref(skb));
			sk_backlog_rcv(sk, skb);
			cond_resched();
			skb = next;
		} while (skb != nullptr);
		spin_lock_bh(&sk->sk_lock.slock);
	}
	/* Producers stay bounded by the receive-buffer check until the
	 * backlog is empty. */
	sk->sk_backlog.len = 0;
}

void __sk_flush_backlog(struct sock *sk) __no_thread_safety_analysis
{
	spin_lock_bh(&sk->sk_lock.slock);
	__release_sock(sk);
	spin_unlock_bh(&sk->sk_lock.slock);
}

void release_sock(struct sock *sk) __no_thread_safety_analysis
{
	spin_lock_bh(&sk->sk_lock.slock);
	if (sk->sk_backlog.tail)
		__release_sock(sk);
	if (sk->sk_prot->release_cb)
		sk->sk_prot->release_cb(sk);
	sk->sk_lock.owned = 0;
	if (waitqueue_active(&sk->sk_lock.wq))
		wake_up(&sk->sk_lock.wq);
	spin_unlock_bh(&sk->sk_lock.slock);
}

bool lock_sock_fast(struct sock *sk) __no_thread_safety_analysis
{
	spin_lock_bh(&sk->sk_lock.slock);
	if (!sk->sk_lock.owned)
		return false;	/* fast: slock stays held, bottom halves off */
	spin_unlock_bh(&sk->sk_lock.slock);
	lock_sock(sk);
	return true;
}

int sk_wait_data(struct sock *sk, long *timeo, const struct sk_buff *skb)
{
	DEFINE_WAIT(wait);
	int rc;

	prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	sk_assign_bit(SOCKWQ_ASYNC_WAITDATA, sk, true);
	release_sock(sk);
	if (skb_peek_tail(&sk->sk_receive_queue) == skb)
		*timeo = schedule_timeout(*timeo);
	lock_sock(sk);
	rc = skb_peek_tail(&sk->sk_receive_queue) != skb;
	sk_assign_bit(SOCKWQ_ASYNC_WAITDATA, sk, false);
	finish_wait(sk_sleep(sk), &wait);
	return rc;
}

KOVRA_END_DECLS
