/* The generic network socket: the protocol-independent state every
 * family keeps per socket, the transport protocol records it is built
 * from, its memory accounting against the protocol's limits, the
 * ownership of packet buffers, and the socket lock. */
#ifndef KOVRA_SOCK_H
#define KOVRA_SOCK_H

#include <kovra/types.h>
#include <kovra/jump_label.h>
#include <kovra/list.h>
#include <kovra/wait.h>
#include <kovra/timer.h>
#include <kovra/skbuff.h>
#include <kovra/cred.h>
#include <kovra/page_frag.h>
#include <kovra/spinlock.h>
#include <kovra/net.h>
#include <kovra/errno.h>
#include <kovra/list_nulls.h>
#include <kovra/tcp_states.h>

struct sock;
struct net;
struct sk_buff;
struct socket;
struct socket_wq;
struct cmsghdr;
struct proto;
struct module;
struct kmem_cache;
struct percpu_counter;
struct dst_entry;
struct sk_filter;
struct xfrm_policy;
struct mem_cgroup;
struct pid;
struct msghdr;
struct page;
struct user_namespace;
struct seq_file;
struct sockaddr;
struct request_sock;

/* The socket's control group: one word holding either a pointer to a
 * group of the default hierarchy (bit 0 clear; 0 is the root group), or,
 * with bit 0 set, the network priority and class controllers' packed
 * record (byte 0 the flag, bytes 2-3 the priority index, bytes 4-7 the
 * class id), in which case the socket counts as in the root group. */
struct sock_cgroup_data {
	u64 val;
};

/* sk_userlocks */
#define SOCK_SNDBUF_LOCK	1
#define SOCK_RCVBUF_LOCK	2
#define SOCK_BINDADDR_LOCK	4
#define SOCK_BINDPORT_LOCK	8

/* sk_shutdown */
#define RCV_SHUTDOWN		1
#define SEND_SHUTDOWN		2
#define SHUTDOWN_MASK		3

/* Smallest buffers: two 2048-byte packets with their heads; half that. */
#define SOCK_MIN_SNDBUF		4608
#define SOCK_MIN_RCVBUF		2304

/* Accounting in whole pages. */
#define SK_MEM_QUANTUM		4096
#define SK_MEM_QUANTUM_SHIFT	12
#define SK_MEM_SEND		0
#define SK_MEM_RECV		1
/* Forward allocation an uncharge leaves above this is cut back by
 * SK_RECLAIM_CHUNK. */
#define SK_RECLAIM_THRESHOLD	(1 << 21)
#define SK_RECLAIM_CHUNK	(1 << 20)

/* In-use counter slots per namespace; the last is shared on overflow. */
#define PROTO_INUSE_NR		64

/* Page fragments a socket builds buffers from. */
#define SKB_FRAG_PAGE_ORDER	3

enum sock_flags {
	SOCK_DEAD,
	SOCK_DONE,
	SOCK_URGINLINE,
	SOCK_KEEPOPEN,
	SOCK_LINGER,
	SOCK_DESTROY,
	SOCK_BROADCAST,
	SOCK_TIMESTAMP,
	SOCK_ZAPPED,
	SOCK_USE_WRITE_QUEUE,
	SOCK_DBG,
	SOCK_RCVTSTAMP,
	SOCK_RCVTSTAMPNS,
	SOCK_LOCALROUTE,
	SOCK_QUEUE_SHRUNK,
	SOCK_MEMALLOC,
	SOCK_TIMESTAMPING_RX_SOFTWARE,
	SOCK_FASYNC,
	SOCK_RXQ_OVFL,
	SOCK_ZEROCOPY,
	SOCK_WIFI_STATUS,
	SOCK_NOFCS,
	SOCK_FILTER_LOCKED,
	SOCK_SELECT_ERR_QUEUE,
	SOCK_RCU_FREE,
};
static_assert(SOCK_RCU_FREE == 24 && SOCK_MEMALLOC == 15 && SOCK_FASYNC == 17);

/* The part shared with request and time-wait sockets. */
struct sock_common {
	union {
		u64 skc_addrpair;
		struct {
			__be32 skc_daddr;
			__be32 skc_rcv_saddr;
		};
	};
	union {
		unsigned int skc_hash;
		u16 skc_u16hashes[2];
	};
	union {
		u32 skc_portpair;
		struct {
			__be16 skc_dport;
			u16 skc_num;
		};
	};
	unsigned short skc_family;
	volatile unsigned char skc_state;
	unsigned char skc_reuse : 4;
	unsigned char skc_reuseport : 1;
	unsigned char skc_ipv6only : 1;
	unsigned char skc_net_refcnt : 1;
	int skc_bound_dev_if;
	union {
		struct hlist_node skc_bind_node;
		struct hlist_node skc_portaddr_node;
	};
	struct proto *skc_prot;
	struct net *skc_net;
	u8 skc_v6_daddr[16];
	u8 skc_v6_rcv_saddr[16];
	atomic64_t skc_cookie;
	union {
		unsigned long skc_flags;
		struct sock *skc_listener;
		void *skc_tw_dr;
	};
	/* Not copied by sk_clone_lock, from here to skc_dontcopy_end. */
	int skc_dontcopy_begin[0];
	union {
		struct hlist_node skc_node;
		struct hlist_nulls_node skc_nulls_node;
	};
	int skc_tx_queue_mapping;
	union {
		int skc_incoming_cpu;
		u32 skc_rcv_wnd;
		u32 skc_tw_rcv_nxt;
	};
	atomic_t skc_refcnt;
	int skc_dontcopy_end[0];
	union {
		u32 skc_rxhash;
		u32 skc_window_clamp;
		u32 skc_tw_snd_nxt;
	};
};

/* The socket lock: a process owns the socket like a mutex (owned), while
 * softirq receivers take only slock and park buffers in the backlog. */
typedef struct {
	spinlock_t slock;
	int owned;
	wait_queue_head_t wq;
} socket_lock_t;

struct sock {
	struct sock_common __sk_common;
#define sk_node			__sk_common.skc_node
#define sk_nulls_node		__sk_common.skc_nulls_node
#define sk_refcnt		__sk_common.skc_refcnt
#define sk_tx_queue_mapping	__sk_common.skc_tx_queue_mapping
#define sk_dontcopy_begin	__sk_common.skc_dontcopy_begin
#define sk_dontcopy_end		__sk_common.skc_dontcopy_end
#define sk_hash			__sk_common.skc_hash
#define sk_portpair		__sk_common.skc_portpair
#define sk_num			__sk_common.skc_num
#define sk_dport		__sk_common.skc_dport
#define sk_addrpair		__sk_common.skc_addrpair
#define sk_daddr		__sk_common.skc_daddr
#define sk_rcv_saddr		__sk_common.skc_rcv_saddr
#define sk_family		__sk_common.skc_family
#define sk_state		__sk_common.skc_state
#define sk_reuse		__sk_common.skc_reuse
#define sk_reuseport		__sk_common.skc_reuseport
#define sk_ipv6only		__sk_common.skc_ipv6only
#define sk_net_refcnt		__sk_common.skc_net_refcnt
#define sk_bound_dev_if		__sk_common.skc_bound_dev_if
#define sk_bind_node		__sk_common.skc_bind_node
#define sk_prot			__sk_common.skc_prot
#define sk_net			__sk_common.skc_net
#define sk_v6_daddr		__sk_common.skc_v6_daddr
#define sk_v6_rcv_saddr		__sk_common.skc_v6_rcv_saddr
#define sk_cookie		__sk_common.skc_cookie
#define sk_incoming_cpu		__sk_common.skc_incoming_cpu
#define sk_flags		__sk_common.skc_flags
#define sk_rxhash		__sk_common.skc_rxhash
	socket_lock_t sk_lock;
	struct sk_buff_head sk_receive_queue;
	struct {
		atomic_t rmem_alloc;
		int len;
		struct sk_buff *head;
		struct sk_buff *tail;
	} sk_backlog;
#define sk_rmem_alloc sk_backlog.rmem_alloc
	int sk_forward_alloc;
	u32 sk_txhash;
	unsigned int sk_napi_id;
	unsigned int sk_ll_usec;
	atomic_t sk_drops;
	int sk_rcvbuf;
	struct sk_filter __rcu *sk_filter;
	struct socket_wq __rcu *sk_wq;
	struct xfrm_policy __rcu *sk_policy[2];
	struct dst_entry *sk_rx_dst;
	struct dst_entry __rcu *sk_dst_cache;
	atomic_t sk_wmem_alloc;
	atomic_t sk_omem_alloc;
	int sk_sndbuf;
	struct sk_buff_head sk_write_queue;
	unsigned int sk_padding : 2;
	unsigned int sk_no_check_tx : 1;
	unsigned int sk_no_check_rx : 1;
	unsigned int sk_userlocks : 4;
	unsigned int sk_protocol : 8;
	unsigned int sk_type : 16;
	int sk_wmem_queued;
	gfp_t sk_allocation;
	u32 sk_pacing_rate;
	u32 sk_max_pacing_rate;
	u64 sk_route_caps;
	u64 sk_route_nocaps;
	int sk_gso_type;
	unsigned int sk_gso_max_size;
	u16 sk_gso_max_segs;
	int sk_rcvlowat;
	unsigned long sk_lingertime;
	struct sk_buff_head sk_error_queue;
	struct proto *sk_prot_creator;
	rwlock_t sk_callback_lock;
	int sk_err;
	int sk_err_soft;
	u32 sk_ack_backlog;
	u32 sk_max_ack_backlog;
	u32 sk_priority;
	u32 sk_mark;
	struct pid *sk_peer_pid;
	const struct cred *sk_peer_cred;
	long sk_rcvtimeo;
	long sk_sndtimeo;
	struct timer_list sk_timer;
	ktime_t sk_stamp;
	u16 sk_tsflags;
	u8 sk_shutdown;
	u32 sk_tskey;
	struct socket *sk_socket;
	void *sk_user_data;
	struct page_frag sk_frag;
	struct sk_buff *sk_send_head;
	s32 sk_peek_off;
	int sk_write_pending;
	void *sk_security;
	struct sock_cgroup_data sk_cgrp_data;
	struct mem_cgroup *sk_memcg;
	void (*sk_state_change)(struct sock *sk);
	void (*sk_data_ready)(struct sock *sk);
	void (*sk_write_space)(struct sock *sk);
	void (*sk_error_report)(struct sock *sk);
	int (*sk_backlog_rcv)(struct sock *sk, struct sk_buff *skb);
	void (*sk_destruct)(struct sock *sk);
	void __rcu *sk_reuseport_cb;
	struct rcu_head sk_rcu;
};

/* One transport protocol. */
struct proto {
	void (*close)(struct sock *sk, long timeout);
	int (*connect)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
	int (*disconnect)(struct sock *sk, int flags);
	struct sock *(*accept)(struct sock *sk, int flags, int *err);
	int (*ioctl)(struct sock *sk, int cmd, unsigned long arg);
	int (*init)(struct sock *sk);
	void (*destroy)(struct sock *sk);
	void (*shutdown)(struct sock *sk, int how);
	int (*setsockopt)(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *option);
	int (*compat_setsockopt)(struct sock *sk, int level, int optname, char __user *optval,
				 unsigned int optlen);
	int (*compat_getsockopt)(struct sock *sk, int level, int optname, char __user *optval,
				 int __user *option);
	int (*compat_ioctl)(struct sock *sk, unsigned int cmd, unsigned long arg);
	int (*sendmsg)(struct sock *sk, struct msghdr *msg, size_t len);
	int (*recvmsg)(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len);
	int (*sendpage)(struct sock *sk, struct page *page, int offset, size_t size, int flags);
	int (*bind)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
	int (*backlog_rcv)(struct sock *sk, struct sk_buff *skb);
	void (*release_cb)(struct sock *sk);
	int (*hash)(struct sock *sk);
	void (*unhash)(struct sock *sk);
	void (*rehash)(struct sock *sk);
	int (*get_port)(struct sock *sk, unsigned short snum);
	unsigned int inuse_idx;
	bool (*stream_memory_free)(const struct sock *sk);
	void (*enter_memory_pressure)(struct sock *sk);
	atomic_long_t *memory_allocated;
	struct percpu_counter *sockets_allocated;
	int *memory_pressure;
	long *sysctl_mem;
	int *sysctl_wmem;
	int *sysctl_rmem;
	int max_header;
	bool no_autobind;
	struct kmem_cache *slab;
	unsigned int obj_size;
	int slab_flags;
	struct percpu_counter *orphan_count;
	struct request_sock_ops *rsk_prot;
	struct timewait_sock_ops *twsk_prot;
	void *h;
	struct module *owner;
	char name[32];
	struct list_head node;
	int (*diag_destroy)(struct sock *sk, int err);
};

/* The request-socket and time-wait operations a protocol brings along
 * with their caches; the caches are made at registration. */
struct request_sock_ops {
	int family;
	unsigned int obj_size;
	struct kmem_cache *slab;
	char *slab_name;
	int (*rtx_syn_ack)(const struct sock *sk, struct request_sock *req);
	void (*send_ack)(const struct sock *sk, struct sk_buff *skb, struct request_sock *req);
	void (*send_reset)(const struct sock *sk, struct sk_buff *skb);
	void (*destructor)(struct request_sock *req);
	void (*syn_ack_timeout)(const struct request_sock *req);
};

struct timewait_sock_ops {
	struct kmem_cache *twsk_slab;
	char *twsk_slab_name;
	unsigned int twsk_obj_size;
	/* 1 when sk may take over the tuple of the TIME-WAIT socket sktw. */
	int (*twsk_unique)(struct sock *sk, struct sock *sktw, void *twp);
	void (*twsk_destructor)(struct sock *sk);
};

KOVRA_BEGIN_DECLS
/* On while some socket may use the emergency reserves. */
DECLARE_STATIC_KEY_FALSE(memalloc_socks);
static __always_inline bool sk_memalloc_socks(void)
{
	return static_branch_unlikely(&memalloc_socks);
}

/* Buffer limits and defaults of sockets (net.core). */
extern u32 sysctl_wmem_max;
extern u32 sysctl_rmem_max;
extern u32 sysctl_wmem_default;
extern u32 sysctl_rmem_default;
/* Option memory (filters, control data) one socket may hold. */
extern int sysctl_optmem_max;
extern int sysctl_tstamp_allow_data;
/* Page fragments a transmitted buffer may carry. */
extern int sysctl_max_skb_frags;

/* ------------------------------------------------------------ flags */

static inline bool sock_flag(const struct sock *sk, enum sock_flags flag)
{
	return __atomic_load_n(&sk->sk_flags, __ATOMIC_RELAXED) & (1UL << flag);
}
static inline void sock_set_flag(struct sock *sk, enum sock_flags flag)
{
	__atomic_fetch_or(&sk->sk_flags, 1UL << flag, __ATOMIC_RELAXED);
}
static inline void sock_reset_flag(struct sock *sk, enum sock_flags flag)
{
	__atomic_fetch_and(&sk->sk_flags, ~(1UL << flag), __ATOMIC_RELAXED);
}
static inline void sock_valbool_flag(struct sock *sk, enum sock_flags bit, int valbool)
{
	if (valbool)
		sock_set_flag(sk, bit);
	else
		sock_reset_flag(sk, bit);
}

/* ------------------------------------------------------------ namespace */

static inline struct net *sock_net(const struct sock *sk)
{
	return sk->sk_net;
}
static inline void sock_net_set(struct sock *sk, struct net *net)
{
	sk->sk_net = net;
}

/* ------------------------------------------------------------ lifetime */

struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot, int kern);
struct sock *sk_clone_lock(const struct sock *sk, const gfp_t priority);
void sk_free(struct sock *sk);
void __sk_free(struct sock *sk);
void sk_destruct(struct sock *sk);
void sk_common_release(struct sock *sk);
void sock_init_data(struct socket *sock, struct sock *sk);
/* What the socket-level control messages of one send asked for. */
struct sockcm_cookie {
	u32 mark;
	u16 tsflags;
};
int __sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct cmsghdr *cmsg,
		     struct sockcm_cookie *sockc);
int sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct sockcm_cookie *sockc);
/* The wait queue of the socket's file. */
static inline wait_queue_head_t *sk_sleep(struct sock *sk)
{
	return &rcu_dereference_raw(sk->sk_wq)->wait;
}
/* Room for more: less than half the send buffer is in flight. */
static inline bool sock_writeable(const struct sock *sk)
{
	return sk->sk_wmem_alloc.read() < (sk->sk_sndbuf >> 1);
}
/* Sets a bit of the socket file's wait flags (none without a file). */
static inline void sk_set_bit(int nr, struct sock *sk)
{
	struct socket_wq *wq = rcu_dereference_raw(sk->sk_wq);

	if (wq)
		__atomic_fetch_or(&wq->flags, 1UL << nr, __ATOMIC_RELAXED);
}
/* Takes the pending error (negative), or 0. */
static inline int sock_error(struct sock *sk)
{
	if (likely(!__atomic_load_n(&sk->sk_err, __ATOMIC_RELAXED)))
		return 0;
	return -__atomic_exchange_n(&sk->sk_err, 0, __ATOMIC_SEQ_CST);
}
/* Receive time-stamping switches: families other than none and local
 * count once per socket towards the system-wide users. */
void sock_enable_timestamp(struct sock *sk, int flag);
void sock_disable_timestamp(struct sock *sk, unsigned long flags);
/* The last packet's time for the families' time-stamp ioctls. */
int sock_get_timestamp(struct sock *sk, void __user *userstamp);
int sock_get_timestampns(struct sock *sk, void __user *userstamp);
/* Adds the transmit flags that tsflags asks for. */
void __sock_tx_timestamp(u16 tsflags, u8 *tx_flags);
/* The receive-queue drop count recorded with a buffer for SO_RXQ_OVFL. */
static inline u32 *sock_skb_dropcount(struct sk_buff *skb)
{
	return (u32 *)&skb->cb[44];
}
/* A borrowed route reference becomes a real one (net/core/sock_mem.cpp). */
void skb_dst_force(struct sk_buff *skb);
/* The SOL_SOCKET options of every socket. */
int sock_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		    unsigned int optlen);
int sock_getsockopt(struct socket *sock, int level, int op, char __user *optval,
		    int __user *optlen);
void sock_efree(struct sk_buff *skb);

static inline void sock_hold(struct sock *sk)
{
	sk->sk_refcnt.inc();
}
/* Drops a reference the caller knows is not the last. */
static inline void __sock_put(struct sock *sk)
{
	sk->sk_refcnt.dec();
}
static inline void sock_put(struct sock *sk)
{
	if (sk->sk_refcnt.dec_and_test())
		sk_free(sk);
}
static inline void sk_tx_queue_clear(struct sock *sk)
{
	sk->sk_tx_queue_mapping = -1;
}
/* Not a request or time-wait socket. */
static inline bool sk_fullsock(const struct sock *sk)
{
	return (1 << sk->sk_state) & ~((1 << TCP_TIME_WAIT) | (1 << TCP_NEW_SYN_RECV));
}
void sock_orphan(struct sock *sk);
/* Peek offsets: where a MSG_PEEK read starts (negative: off), moved on
 * by peeks and back by reads. */
static inline int sk_peek_offset(const struct sock *sk, int flags)
{
	if ((flags & 0x2 /* MSG_PEEK */) && sk->sk_peek_off >= 0)
		return sk->sk_peek_off;
	return 0;
}

static inline void sk_peek_offset_bwd(struct sock *sk, int val)
{
	if (sk->sk_peek_off >= 0) {
		if (sk->sk_peek_off >= val)
			sk->sk_peek_off -= val;
		else
			sk->sk_peek_off = 0;
	}
}

static inline void sk_peek_offset_fwd(struct sock *sk, int val)
{
	if (sk->sk_peek_off >= 0)
		sk->sk_peek_off += val;
}

/* Joins sk to the file-level socket parent (an accepted connection). */
void sock_graft(struct sock *sk, struct socket *parent);

/* Blocking time of a receive or send: none when noblock. */
static inline long sock_rcvtimeo(const struct sock *sk, bool noblock)
{
	return noblock ? 0 : sk->sk_rcvtimeo;
}

static inline long sock_sndtimeo(const struct sock *sk, bool noblock)
{
	return noblock ? 0 : sk->sk_sndtimeo;
}

/* Bytes a receive waits for: all with MSG_WAITALL, else the low-water
 * mark, at least one. */
static inline int sock_rcvlowat(const struct sock *sk, int waitall, int len)
{
	int v = waitall ? len : (sk->sk_rcvlowat < len ? sk->sk_rcvlowat : len);

	return v ? v : 1;
}

/* The error of a wait cut short by a signal: restartable only without a
 * time limit. */
static inline int sock_intr_errno(long timeo)
{
	return timeo == __LONG_MAX__ ? -ERESTARTSYS : -EINTR;
}

/* ------------------------------------------------------------ protocols */

[[nodiscard]] int proto_register(struct proto *prot, int alloc_slab);
void proto_unregister(struct proto *prot);
void sock_prot_inuse_add(struct net *net, struct proto *prot, int inc);
int sock_prot_inuse_get(struct net *net, struct proto *prot);

/* Common socket operations of sock-based families. */
int sock_common_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
			   int __user *optlen);
int sock_common_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			   unsigned int optlen);
/* The 32-bit entries: the transport's compat handler when it has one. */
int compat_sock_common_getsockopt(struct socket *sock, int level, int optname,
				  char __user *optval, int __user *optlen);
int compat_sock_common_setsockopt(struct socket *sock, int level, int optname,
				  char __user *optval, unsigned int optlen);
int sock_common_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);

/* ------------------------------------------------------------ helpers */

/* The cached output route. */
void sk_dst_set(struct sock *sk, struct dst_entry *dst);
void __sk_dst_reset(struct sock *sk);
void sk_dst_reset(struct sock *sk);
struct dst_entry *__sk_dst_check(struct sock *sk, u32 cookie);
struct dst_entry *sk_dst_check(struct sock *sk, u32 cookie);
void sk_setup_caps(struct sock *sk, struct dst_entry *dst);

void sk_reset_timer(struct sock *sk, struct timer_list *timer, unsigned long expires);
void sk_stop_timer(struct sock *sk, struct timer_list *timer);
void sk_send_sigurg(struct sock *sk);
int sk_set_peek_off(struct sock *sk, int val);
/* Multicast this socket sends is looped back to the host. */
bool sk_mc_loop(struct sock *sk);
kuid_t sock_i_uid(struct sock *sk);
unsigned long sock_i_ino(struct sock *sk);
bool sk_ns_capable(const struct sock *sk, struct user_namespace *user_ns, int cap);
bool sk_capable(const struct sock *sk, int cap);
bool sk_net_capable(const struct sock *sk, int cap);
void sk_set_memalloc(struct sock *sk);
void sk_clear_memalloc(struct sock *sk);
void sock_warn_obsolete_bsdism(const char *name);
/* Asynchronous notification of the socket's file owners (SOCK_FASYNC). */
void sk_wake_async(const struct sock *sk, int how, int band);
/* The socket's wait queue has sleepers (full barrier first). */
bool skwq_has_sleeper(struct socket_wq *wq);

/* ------------------------------------------------------------ memory */

static inline int sk_mem_pages(int amt)
{
	return (amt + SK_MEM_QUANTUM - 1) >> SK_MEM_QUANTUM_SHIFT;
}
static inline bool sk_has_account(const struct sock *sk)
{
	return !!sk->sk_prot->memory_allocated;
}
static inline long sk_prot_mem_limits(const struct sock *sk, int index)
{
	return sk->sk_prot->sysctl_mem[index];
}
static inline long sk_memory_allocated(const struct sock *sk)
{
	return sk->sk_prot->memory_allocated->read();
}
bool sk_under_memory_pressure(const struct sock *sk);
static inline int sk_wmem_alloc_get(const struct sock *sk)
{
	return sk->sk_wmem_alloc.read() - 1;
}
static inline int sk_rmem_alloc_get(const struct sock *sk)
{
	return sk->sk_rmem_alloc.read();
}

int __sk_mem_schedule(struct sock *sk, int size, int kind);
void __sk_mem_reclaim(struct sock *sk, int amount);

static inline bool sk_wmem_schedule(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}
static inline bool sk_rmem_schedule(struct sock *sk, struct sk_buff *skb, int size)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV) ||
	       skb->pfmemalloc;
}
static inline void sk_mem_reclaim(struct sock *sk)
{
	if (!sk_has_account(sk))
		return;
	if (sk->sk_forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc);
}
static inline void sk_mem_charge(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return;
	sk->sk_forward_alloc -= size;
}
static inline void sk_mem_uncharge(struct sock *sk, int size)
{
	if (!sk_has_account(sk))
		return;
	sk->sk_forward_alloc += size;
	/* One socket may not hoard a large reserve after a burst. */
	if (unlikely(sk->sk_forward_alloc >= SK_RECLAIM_THRESHOLD))
		__sk_mem_reclaim(sk, SK_RECLAIM_CHUNK);
}
static inline void sk_stream_moderate_sndbuf(struct sock *sk)
{
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK)) {
		int half = sk->sk_wmem_queued >> 1;

		int sndbuf = sk->sk_sndbuf < half ? sk->sk_sndbuf : half;

		sk->sk_sndbuf = sndbuf > SOCK_MIN_SNDBUF ? sndbuf : SOCK_MIN_SNDBUF;
	}
}

/* ------------------------------------------------------------ buffer ownership */

void skb_set_owner_w(struct sk_buff *skb, struct sock *sk);
void sock_wfree(struct sk_buff *skb);
void __sock_wfree(struct sk_buff *skb);
void sock_rfree(struct sk_buff *skb);
void sock_edemux(struct sk_buff *skb);
void skb_orphan_partial(struct sk_buff *skb);

static inline void skb_set_owner_r(struct sk_buff *skb, struct sock *sk)
{
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rfree;
	sk->sk_rmem_alloc.add(skb->truesize);
	sk_mem_charge(sk, skb->truesize);
}

struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority);
struct sk_buff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len,
				     unsigned long data_len, int noblock, int *errcode,
				     int max_page_order);
struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock,
				    int *errcode);

void *sock_kmalloc(struct sock *sk, int size, gfp_t priority);
void sock_kfree_s(struct sock *sk, void *mem, int size);
void sock_kzfree_s(struct sock *sk, void *mem, int size);

bool skb_page_frag_refill(unsigned int sz, struct page_frag *pfrag, gfp_t gfp);
bool sk_page_frag_refill(struct sock *sk, struct page_frag *pfrag);

/* ------------------------------------------------------------ receive */

int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int __sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int __sk_receive_skb(struct sock *sk, struct sk_buff *skb, const int nested,
		     unsigned int trim_cap, bool refcounted);
int __sk_backlog_rcv(struct sock *sk, struct sk_buff *skb);
/* Whether receive memory and backlog together exceed limit. */
bool sk_rcvqueues_full(const struct sock *sk, unsigned int limit);
/* Parks skb in the backlog of a socket a process owns: 0, -ENOBUFS when
 * full, -ENOMEM for a reserve buffer the socket may not use. */
int sk_add_backlog(struct sock *sk, struct sk_buff *skb, unsigned int limit);

static inline int sk_backlog_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (sk_memalloc_socks() && skb->pfmemalloc)
		return __sk_backlog_rcv(sk, skb);
	return sk->sk_backlog_rcv(sk, skb);
}

/* ------------------------------------------------------------ the lock */

void lock_sock_nested(struct sock *sk, int subclass);
static inline void lock_sock(struct sock *sk)
{
	lock_sock_nested(sk, 0);
}
void release_sock(struct sock *sk);
bool lock_sock_fast(struct sock *sk);
static inline void unlock_sock_fast(struct sock *sk, bool slow) __no_thread_safety_analysis
{
	if (slow)
		release_sock(sk);
	else
		spin_unlock_bh(&sk->sk_lock.slock);
}
static inline bool sock_owned_by_user(const struct sock *sk)
{
	return sk->sk_lock.owned;
}
void __sk_flush_backlog(struct sock *sk);
int sk_wait_data(struct sock *sk, long *timeo, const struct sk_buff *skb);
KOVRA_END_DECLS

#endif
