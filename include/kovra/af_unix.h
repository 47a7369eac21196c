/* Local sockets: the socket object, its names, the messages queued on it
 * and the accounting of descriptors in flight inside those messages. */
#ifndef KOVRA_AF_UNIX_H
#define KOVRA_AF_UNIX_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/fs.h>
#include <kovra/net.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <uapi/kovra/un.h>

struct pid;
struct scm_fp_list;
struct user_struct;
struct file;

/* Buckets 0 to 255 hold bound sockets, 256 to 511 unbound ones. */
#define UNIX_HASH_SIZE	256
#define UNIX_HASH_BITS	8

/* A bound name, shared by a listener and the sockets it accepted. */
struct unix_address {
	atomic_t refcnt;
	int len;
	unsigned int hash;	/* below 256: abstract or automatic name */
	struct sockaddr_un name[];
};
static_assert(sizeof(struct unix_address) == 12);

/* What every buffer on a local socket carries in its control block. */
struct unix_skb_parms {
	struct pid *pid;
	kuid_t uid;
	kgid_t gid;
	struct scm_fp_list *fp;
	u32 secid;
	u32 consumed;
};
static_assert(sizeof(struct unix_skb_parms) <= sizeof(((struct sk_buff *)nullptr)->cb));

#define UNIXCB(skb)	(*(struct unix_skb_parms *)&((skb)->cb))

/* gc_flags bits */
#define UNIX_GC_CANDIDATE	0
#define UNIX_GC_MAYBE_CYCLE	1

struct unix_sock {
	struct sock sk;
	struct unix_address *addr;
	struct path path;
	struct mutex iolock;
	struct mutex bindlock;
	struct sock *peer;
	struct list_head link;
	atomic_long_t inflight;
	spinlock_t lock;
	u8 recursion_level;
	unsigned long gc_flags;
	struct socket_wq peer_wq;
	wait_queue_t peer_wake;
};

#define peer_wait peer_wq.wait

static inline struct unix_sock *unix_sk(const struct sock *sk)
{
	return (struct unix_sock *)sk;
}

#define unix_peer(sk)	(unix_sk(sk)->peer)

/* The state lock guards peer, sk_state, sk_shutdown and the checks made
 * before queueing to the socket. */
static inline void unix_state_lock(struct sock *s) __no_thread_safety_analysis
{
	spin_lock(&unix_sk(s)->lock);
}

static inline void unix_state_unlock(struct sock *s) __no_thread_safety_analysis
{
	spin_unlock(&unix_sk(s)->lock);
}

/* A receive queue counts as full once it holds more than the backlog. */
static inline bool unix_recvq_full(const struct sock *sk)
{
	return skb_queue_len(&sk->sk_receive_queue) > sk->sk_max_ack_backlog;
}

/* osk takes messages from sk: it has no peer, or sk is its peer. */
static inline bool unix_may_send(struct sock *sk, struct sock *osk)
{
	return unix_sk(osk)->peer == nullptr || unix_sk(osk)->peer == sk;
}

/* The unread bytes of a stream buffer. */
static inline unsigned int unix_skb_len(const struct sk_buff *skb)
{
	return skb->len - UNIXCB(skb).consumed;
}


KOVRA_BEGIN_DECLS
extern struct hlist_head unix_socket_table[2 * UNIX_HASH_SIZE];
extern spinlock_t unix_table_lock;
extern atomic_long_t unix_nr_socks;
extern struct proto unix_proto;
extern const struct proto_ops unix_stream_ops;
extern const struct proto_ops unix_dgram_ops;
extern const struct proto_ops unix_seqpacket_ops;

/* Names and connections (net/unix/af_unix.cpp). */
int unix_mkname(struct sockaddr_un *sunaddr, int len, unsigned int *hashp);
int unix_autobind(struct socket *sock);
struct sock *unix_find_other(struct net *net, struct sockaddr_un *sunname, int len, int type,
			     unsigned int hash, int *error);
struct sock *unix_peer_get(struct sock *s);
void unix_state_double_lock(struct sock *sk1, struct sock *sk2);
void unix_state_double_unlock(struct sock *sk1, struct sock *sk2);
void unix_dgram_disconnected(struct sock *sk, struct sock *other);
void unix_release_addr(struct unix_address *addr);
int unix_release(struct socket *sock);
int unix_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len);
int unix_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int unix_dgram_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags);
int unix_socketpair(struct socket *socka, struct socket *sockb);
int unix_accept(struct socket *sock, struct socket *newsock, int flags);
int unix_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer);
int unix_listen(struct socket *sock, int backlog);
int unix_shutdown(struct socket *sock, int mode);

/* Data transfer (net/unix/unix_data.cpp). */
long unix_wait_for_peer(struct sock *other, long timeo);
int unix_dgram_peer_wake_relay(wait_queue_t *q, unsigned int mode, int flags, void *key);
void unix_dgram_peer_wake_disconnect(struct sock *sk, struct sock *other);
void unix_dgram_peer_wake_disconnect_wakeup(struct sock *sk, struct sock *other);
void unix_write_space(struct sock *sk);
int unix_stream_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_dgram_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_seqpacket_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_stream_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int unix_dgram_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int unix_seqpacket_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
ssize_t unix_stream_sendpage(struct socket *socket, struct page *page, int offset, size_t size,
			     int flags);
ssize_t unix_stream_splice_read(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe,
				size_t size, unsigned int flags);
int unix_set_peek_off(struct sock *sk, int val);
unsigned int unix_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
unsigned int unix_dgram_poll(struct file *file, struct socket *sock,
			     struct poll_table_struct *wait);
int unix_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
long unix_inq_len(struct sock *sk);
long unix_outq_len(struct sock *sk);

/* Descriptors in flight (net/unix/garbage.cpp). */
extern unsigned int unix_tot_inflight;
extern spinlock_t unix_gc_lock;
struct sock *unix_get_socket(struct file *filp);
void unix_inflight(struct user_struct *user, struct file *fp);
void unix_notinflight(struct user_struct *user, struct file *fp);
void wait_for_unix_gc(void);
void unix_gc(void);

/* The namespace's net.unix table (net/unix/sysctl_net_unix.cpp). */
int unix_sysctl_register(struct net *net);
void unix_sysctl_unregister(struct net *net);
KOVRA_END_DECLS

#endif
