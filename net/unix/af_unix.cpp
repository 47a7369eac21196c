/* Local sockets: the family, its names (file-system, abstract and
 * automatic), connections through listening sockets, datagram default
 * peers, socket pairs, shutdown and release, and /proc/net/unix. */
#include <kovra/kernel.h>
#include <kovra/af_unix.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/err.h>
#include <kovra/mount.h>
#include <kovra/in.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/cred.h>
#include <kovra/pid.h>
#include <kovra/file.h>
#include <kovra/namei.h>
#include <kovra/dcache.h>
#include <kovra/fs_struct.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/scm.h>
#include <kovra/socket.h>
#include <kovra/net_namespace.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/printk.h>
#include <kovra/bottom_half.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/stat.h>
#include <uapi/kovra/openflags.h>
#include <asm/checksum.h>

KOVRA_BEGIN_DECLS

struct hlist_head unix_socket_table[2 * UNIX_HASH_SIZE];
DEFINE_SPINLOCK(unix_table_lock);
atomic_long_t unix_nr_socks;
EXPORT_SYMBOL_GPL(unix_socket_table);
EXPORT_SYMBOL_GPL(unix_table_lock);

static struct hlist_head *unix_sockets_unbound(void *addr)
{
	unsigned long hash = (unsigned long)addr;

	hash ^= hash >> 16;
	hash ^= hash >> 8;
	hash %= UNIX_HASH_SIZE;
	return &unix_socket_table[UNIX_HASH_SIZE + hash];
}

#define UNIX_ABSTRACT(sk)	(unix_sk(sk)->addr->hash < UNIX_HASH_SIZE)

static unsigned int unix_hash_fold(__sum16 n)
{
	unsigned int hash = (unsigned int)(u16)n;

	hash ^= hash >> 8;
	return hash & (UNIX_HASH_SIZE - 1);
}

/* The file behind a name on a stacked file system is the real one. */
static struct inode *unix_real_inode(struct dentry *dentry)
{
	if (dentry->d_op && dentry->d_op->d_real)
		return d_inode(dentry->d_op->d_real(dentry, nullptr, 0));
	return d_inode(dentry);
}

struct sock *unix_peer_get(struct sock *s)
{
	struct sock *peer;

	unix_state_lock(s);
	peer = unix_sk(s)->peer;
	if (peer)
		sock_hold(peer);
	unix_state_unlock(s);
	return peer;
}
EXPORT_SYMBOL_GPL(unix_peer_get);

void unix_state_double_lock(struct sock *sk1, struct sock *sk2) __no_thread_safety_analysis
{
	if (unlikely(sk1 == sk2) || !sk2) {
		unix_state_lock(sk1);
		return;
	}
	if (sk1 < sk2) {
		unix_state_lock(sk1);
		unix_state_lock(sk2);
	} else {
		unix_state_lock(sk2);
		unix_state_lock(sk1);
	}
}

void unix_state_double_unlock(struct sock *sk1, struct sock *sk2) __no_thread_safety_analysis
{
	if (unlikely(sk1 == sk2) || !sk2) {
		unix_state_unlock(sk1);
		return;
	}
	unix_state_unlock(sk1);
	unix_state_unlock(sk2);
}

void unix_release_addr(struct unix_address *addr)
{
	if (addr->refcnt.dec_and_test())
		kfree(addr);
}

int unix_mkname(struct sockaddr_un *sunaddr, int len, unsigned int *hashp)
{
	if (len <= (int)sizeof(short) || len > (int)sizeof(*sunaddr))
		return -EINVAL;
	if (!sunaddr || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (sunaddr->sun_path[0]) {
		/* The socket layer copies addresses into a buffer larger
		 * than sockaddr_un, so the byte at len always exists. */
		((char *)sunaddr)[len] = 0;
		return (int)strlen(sunaddr->sun_path) + 1 + (int)sizeof(short);
	}
	*hashp = unix_hash_fold(csum_fold(csum_partial(sunaddr, len, 0)));
	return len;
}

static void __unix_remove_socket(struct sock *sk)
{
	hlist_del_init(&sk->sk_node);
}

static void __unix_insert_socket(struct hlist_head *list, struct sock *sk)
{
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	hlist_add_head(&sk->sk_node, list);
}

static void unix_remove_socket(struct sock *sk)
{
	spin_lock(&unix_table_lock);
	if (!hlist_unhashed(&sk->sk_node)) {
		__unix_remove_socket(sk);
		__sock_put(sk);
	}
	spin_unlock(&unix_table_lock);
}

static void unix_insert_socket(struct hlist_head *list, struct sock *sk)
{
	spin_lock(&unix_table_lock);
	__unix_insert_socket(list, sk);
	sock_hold(sk);
	spin_unlock(&unix_table_lock);
}

static struct sock *__unix_find_socket_byname(struct net *net, struct sockaddr_un *sunname,
					      int len, int type, unsigned int hash)
{
	struct sock *s;

	hlist_for_each_entry(s, &unix_socket_table[hash ^ (unsigned int)type], sk_node) {
		struct unix_sock *u = unix_sk(s);

		if (!net_eq(sock_net(s), net))
			continue;
		if (u->addr->len == len && !memcmp(u->addr->name, sunname, (size_t)len))
			return s;
	}
	return nullptr;
}

static struct sock *unix_find_socket_byname(struct net *net, struct sockaddr_un *sunname,
					    int len, int type, unsigned int hash)
{
	struct sock *s;

	spin_lock(&unix_table_lock);
	s = __unix_find_socket_byname(net, sunname, len, type, hash);
	if (s)
		sock_hold(s);
	spin_unlock(&unix_table_lock);
	return s;
}

static struct sock *unix_find_socket_byinode(struct inode *i)
{
	struct sock *s;

	spin_lock(&unix_table_lock);
	hlist_for_each_entry(s, &unix_socket_table[i->i_ino & (UNIX_HASH_SIZE - 1)], sk_node) {
		struct dentry *dentry = unix_sk(s)->path.dentry;

		if (dentry && unix_real_inode(dentry) == i) {
			sock_hold(s);
			goto found;
		}
	}
	s = nullptr;
found:
	spin_unlock(&unix_table_lock);
	return s;
}

/* ------------------------------------------------------------ creation */

static void unix_sock_destructor(struct sock *sk)
{
	struct unix_sock *u = unix_sk(sk);

	skb_queue_purge(&sk->sk_receive_queue);

	WARN_ON(sk->sk_wmem_alloc.read());
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	WARN_ON(sk->sk_socket);
	if (!sock_flag(sk, SOCK_DEAD)) {
		pr_info("unix: Attempt to release alive unix socket: %p\n", sk);
		return;
	}

	if (u->addr)
		unix_release_addr(u->addr);

	unix_nr_socks.dec();
	local_bh_disable();
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	local_bh_enable();
}

static struct sock *unix_create1(struct net *net, struct socket *sock, int kern)
{
	struct sock *sk = nullptr;
	struct unix_sock *u;

	unix_nr_socks.inc();
	if (unix_nr_socks.read() > 2 * (long)get_max_files())
		goto out;

	sk = sk_alloc(net, AF_UNIX, GFP_KERNEL, &unix_proto, kern);
	if (!sk)
		goto out;

	sock_init_data(sock, sk);

	sk->sk_allocation = GFP_KERNEL_ACCOUNT;
	sk->sk_write_space = unix_write_space;
	sk->sk_max_ack_backlog = (u32)net->unx.sysctl_max_dgram_qlen;
	sk->sk_destruct = unix_sock_destructor;
	u = unix_sk(sk);
	u->addr = nullptr;
	u->peer = nullptr;
	u->path.dentry = nullptr;
	u->path.mnt = nullptr;
	u->recursion_level = 0;
	u->gc_flags = 0;
	spin_lock_init(&u->lock);
	u->inflight.set(0);
	INIT_LIST_HEAD(&u->link);
	mutex_init(&u->iolock);
	mutex_init(&u->bindlock);
	init_waitqueue_head(&u->peer_wait);
	u->peer_wq.fasync_list = nullptr;
	u->peer_wq.flags = 0;
	init_waitqueue_func_entry(&u->peer_wake, unix_dgram_peer_wake_relay);
	INIT_LIST_HEAD(&u->peer_wake.task_list);
	unix_insert_socket(unix_sockets_unbound(sk), sk);
out:
	if (sk == nullptr) {
		unix_nr_socks.dec();
	} else {
		local_bh_disable();
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
		local_bh_enable();
	}
	return sk;
}

static int unix_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	if (protocol && protocol != AF_UNIX)
		return -EPROTONOSUPPORT;

	sock->state = SS_UNCONNECTED;

	switch (sock->type) {
	case SOCK_STREAM:
		sock->ops = &unix_stream_ops;
		break;
	case SOCK_RAW:
		/* Raw is accepted as a synonym of datagram. */
		sock->type = SOCK_DGRAM;
		[[fallthrough]];
	case SOCK_DGRAM:
		sock->ops = &unix_dgram_ops;
		break;
	case SOCK_SEQPACKET:
		sock->ops = &unix_seqpacket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}

	return unix_create1(net, sock, kern) ? 0 : -ENOMEM;
}

/* ------------------------------------------------------------ release */

static void init_peercred(struct sock *sk)
{
	put_pid(sk->sk_peer_pid);
	if (sk->sk_peer_cred)
		put_cred(sk->sk_peer_cred);
	sk->sk_peer_pid = get_task_pid(current->group_leader, PIDTYPE_PID);
	sk->sk_peer_cred = get_cred(current_cred());
}

static void copy_peercred(struct sock *sk, struct sock *peersk)
{
	put_pid(sk->sk_peer_pid);
	if (sk->sk_peer_cred)
		put_cred(sk->sk_peer_cred);
	sk->sk_peer_pid = get_pid(peersk->sk_peer_pid);
	sk->sk_peer_cred = peersk->sk_peer_cred ? get_cred(peersk->sk_peer_cred) : nullptr;
}

static void unix_release_sock(struct sock *sk, int embrion)
{
	struct unix_sock *u = unix_sk(sk);
	struct path path;
	struct sock *skpair;
	struct sk_buff *skb;
	int state;

	unix_remove_socket(sk);

	unix_state_lock(sk);
	sock_orphan(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;
	path = u->path;
	u->path.dentry = nullptr;
	u->path.mnt = nullptr;
	state = sk->sk_state;
	sk->sk_state = TCP_CLOSE;
	unix_state_unlock(sk);

	wake_up_interruptible_all(&u->peer_wait);

	skpair = unix_peer(sk);
	if (skpair != nullptr) {
		if (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET) {
			unix_state_lock(skpair);
			skpair->sk_shutdown = SHUTDOWN_MASK;
			if (!skb_queue_empty(&sk->sk_receive_queue) || embrion)
				skpair->sk_err = ECONNRESET;
			unix_state_unlock(skpair);
			skpair->sk_state_change(skpair);
			sk_wake_async(skpair, SOCK_WAKE_WAITD, POLL_HUP);
		}
		unix_dgram_peer_wake_disconnect(sk, skpair);
		sock_put(skpair);
		unix_peer(sk) = nullptr;
	}

	/* Pending connections of a listener are embryos: release them. */
	while ((skb = skb_dequeue(&sk->sk_receive_queue)) != nullptr) {
		if (state == TCP_LISTEN)
			unix_release_sock(skb->sk, 1);
		/* Nothing of it counts as unread any more. */
		UNIXCB(skb).consumed = skb->len;
		kfree_skb(skb);
	}

	if (path.dentry)
		path_put(&path);

	sock_put(sk);

	if (unix_tot_inflight)
		unix_gc();
}

int unix_release(struct socket *sock)
{
	struct sock *sk = sock->sk;

	if (!sk)
		return 0;
	unix_release_sock(sk, 0);
	sock->sk = nullptr;
	return 0;
}

/* ------------------------------------------------------------ binding */

int unix_autobind(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	static u32 ordernum = 1;
	struct unix_address *addr;
	int err;
	unsigned int retries = 0;

	err = mutex_lock_interruptible(&u->bindlock);
	if (err)
		return err;

	err = 0;
	if (u->addr)
		goto out;

	err = -ENOMEM;
	addr = (struct unix_address *)kzalloc(sizeof(*addr) + sizeof(short) + 16, GFP_KERNEL);
	if (!addr)
		goto out;

	addr->name->sun_family = AF_UNIX;
	addr->refcnt.set(1);

retry:
	addr->len = snprintf(addr->name->sun_path + 1, 6, "%05x", ordernum) + 1 +
		    (int)sizeof(short);
	addr->hash = unix_hash_fold(csum_fold(csum_partial(addr->name, addr->len, 0)));

	spin_lock(&unix_table_lock);
	ordernum = (ordernum + 1) & 0xFFFFF;

	if (__unix_find_socket_byname(net, addr->name, addr->len, sock->type, addr->hash)) {
		spin_unlock(&unix_table_lock);
		cond_resched();
		/* Give up once every name has been tried. */
		if (retries++ == 0xFFFFF) {
			err = -ENOSPC;
			kfree(addr);
			goto out;
		}
		goto retry;
	}
	addr->hash ^= (unsigned int)sk->sk_type;

	__unix_remove_socket(sk);
	__atomic_store_n(&u->addr, addr, __ATOMIC_RELEASE);
	__unix_insert_socket(&unix_socket_table[addr->hash], sk);
	spin_unlock(&unix_table_lock);
	err = 0;

out:
	mutex_unlock(&u->bindlock);
	return err;
}

struct sock *unix_find_other(struct net *net, struct sockaddr_un *sunname, int len, int type,
			     unsigned int hash, int *error)
{
	struct sock *u;
	struct path path;
	int err = 0;

	if (sunname->sun_path[0]) {
		struct inode *inode;

		err = kern_path(sunname->sun_path, LK_FOLLOW, &path);
		if (err)
			goto fail;
		inode = d_inode(path.dentry);
		err = inode_permission(inode, PERM_WRITE);
		if (err)
			goto put_fail;

		err = -ECONNREFUSED;
		if (!S_ISSOCK(inode->i_mode))
			goto put_fail;
		u = unix_find_socket_byinode(inode);
		if (!u)
			goto put_fail;

		if (u->sk_type == type)
			touch_atime(&path);

		path_put(&path);

		err = -EPROTOTYPE;
		if (u->sk_type != type) {
			sock_put(u);
			goto fail;
		}
	} else {
		err = -ECONNREFUSED;
		u = unix_find_socket_byname(net, sunname, len, type, hash);
		if (u) {
			struct dentry *dentry = unix_sk(u)->path.dentry;

			if (dentry)
				touch_atime(&unix_sk(u)->path);
		} else {
			goto fail;
		}
	}
	return u;

put_fail:
	path_put(&path);
fail:
	*error = err;
	return nullptr;
}

static int unix_mknod(const char *sun_path, umode_t mode, struct path *res)
{
	struct dentry *dentry;
	struct path path;
	int err = 0;

	dentry = kern_path_create(AT_FDCWD, sun_path, &path, 0);
	err = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		return err;

	err = security_path_mknod(&path, dentry, mode, 0);
	if (!err) {
		err = vfs_mknod(d_inode(path.dentry), dentry, mode, 0);
		if (!err) {
			res->mnt = mntget(path.mnt);
			res->dentry = dget(dentry);
		}
	}
	done_path_create(&path, dentry);
	return err;
}

int unix_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;
	char *sun_path = sunaddr->sun_path;
	int err;
	unsigned int hash = 0;
	struct unix_address *addr;
	struct hlist_head *list;
	struct path path = {nullptr, nullptr};

	err = -EINVAL;
	if (addr_len < (int)sizeof(short) ||
	    sunaddr->sun_family != AF_UNIX)
		goto out;

	if (addr_len == (int)sizeof(short)) {
		err = unix_autobind(sock);
		goto out;
	}

	err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		goto out;
	addr_len = err;

	if (sun_path[0]) {
		umode_t mode = (umode_t)(S_IFSOCK |
					 (SOCK_INODE(sock)->i_mode & ~(umode_t)current_umask()));

		err = unix_mknod(sun_path, mode, &path);
		if (err) {
			if (err == -EEXIST)
				err = -EADDRINUSE;
			goto out;
		}
	}

	err = mutex_lock_interruptible(&u->bindlock);
	if (err)
		goto out_put;

	err = -EINVAL;
	if (u->addr)
		goto out_up;

	err = -ENOMEM;
	addr = (struct unix_address *)kmalloc(sizeof(*addr) + (size_t)addr_len, GFP_KERNEL);
	if (!addr)
		goto out_up;

	memcpy(addr->name, sunaddr, (size_t)addr_len);
	addr->len = addr_len;
	addr->hash = hash ^ (unsigned int)sk->sk_type;
	addr->refcnt.set(1);

	if (sun_path[0]) {
		addr->hash = UNIX_HASH_SIZE;
		hash = (unsigned int)unix_real_inode(path.dentry)->i_ino & (UNIX_HASH_SIZE - 1);
		spin_lock(&unix_table_lock);
		u->path = path;
		list = &unix_socket_table[hash];
	} else {
		spin_lock(&unix_table_lock);
		err = -EADDRINUSE;
		if (__unix_find_socket_byname(net, sunaddr, addr_len, sk->sk_type, hash)) {
			unix_release_addr(addr);
			goto out_unlock;
		}
		list = &unix_socket_table[addr->hash];
	}

	err = 0;
	__unix_remove_socket(sk);
	__atomic_store_n(&u->addr, addr, __ATOMIC_RELEASE);
	__unix_insert_socket(list, sk);

out_unlock:
	spin_unlock(&unix_table_lock);
out_up:
	mutex_unlock(&u->bindlock);
out_put:
	if (err && path.dentry)
		path_put(&path);
out:
	return err;
}

/* ------------------------------------------------------------ connecting */

int unix_dgram_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)addr;
	struct sock *other;
	unsigned int hash = 0;
	int err;

	err = -EINVAL;
	if (alen < (int)sizeof(short))
		goto out;

	if (addr->sa_family != AF_UNSPEC) {
		err = unix_mkname(sunaddr, alen, &hash);
		if (err < 0)
			goto out;
		alen = err;

		if (test_bit(SOCK_PASSCRED, &sock->flags) && !unix_sk(sk)->addr) {
			err = unix_autobind(sock);
			if (err)
				goto out;
		}

restart:
		other = unix_find_other(net, sunaddr, alen, sock->type, hash, &err);
		if (!other)
			goto out;

		unix_state_double_lock(sk, other);

		/* A target that died meanwhile is looked up again. */
		if (sock_flag(other, SOCK_DEAD)) {
			unix_state_double_unlock(sk, other);
			sock_put(other);
			goto restart;
		}

		err = -EPERM;
		if (!unix_may_send(sk, other))
			goto out_unlock;

		err = security_unix_may_send(sk->sk_socket, other->sk_socket);
		if (err)
			goto out_unlock;
	} else {
		/* Family AF_UNSPEC: forget the peer. */
		other = nullptr;
		unix_state_double_lock(sk, other);
	}

	if (unix_peer(sk)) {
		struct sock *old_peer = unix_peer(sk);

		unix_peer(sk) = other;
		unix_dgram_peer_wake_disconnect_wakeup(sk, old_peer);

		unix_state_double_unlock(sk, other);

		if (other != old_peer)
			unix_dgram_disconnected(sk, old_peer);
		sock_put(old_peer);
	} else {
		unix_peer(sk) = other;
		unix_state_double_unlock(sk, other);
	}
	return 0;

out_unlock:
	unix_state_double_unlock(sk, other);
	sock_put(other);
out:
	return err;
}

void unix_dgram_disconnected(struct sock *sk, struct sock *other)
{
	if (!skb_queue_empty(&sk->sk_receive_queue)) {
		skb_queue_purge(&sk->sk_receive_queue);
		wake_up_interruptible_all(&unix_sk(sk)->peer_wait);

		/* A peer that still points here learns that its messages
		 * were thrown away. */
		if (!sock_flag(other, SOCK_DEAD) && unix_peer(other) == sk) {
			other->sk_err = ECONNRESET;
			other->sk_error_report(other);
		}
	}
}

int unix_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
	__no_thread_safety_analysis
{
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk), *newu, *otheru;
	struct sock *newsk = nullptr;
	struct sock *other = nullptr;
	struct sk_buff *skb = nullptr;
	unsigned int hash = 0;
	int st;
	int err;
	long timeo;

	err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		goto out;
	addr_len = err;

	if (test_bit(SOCK_PASSCRED, &sock->flags) && !u->addr) {
		err = unix_autobind(sock);
		if (err)
			goto out;
	}

	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);

	/* The server side of the connection is made before any lock is
	 * taken, so that nothing below has to sleep for memory. */
	err = -ENOMEM;
	newsk = unix_create1(sock_net(sk), nullptr, 0);
	if (newsk == nullptr)
		goto out;

	skb = sock_wmalloc(newsk, 1, 0, GFP_KERNEL);
	if (skb == nullptr)
		goto out;

restart:
	other = unix_find_other(net, sunaddr, addr_len, sk->sk_type, hash, &err);
	if (!other)
		goto out;

	unix_state_lock(other);

	if (sock_flag(other, SOCK_DEAD)) {
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}

	err = -ECONNREFUSED;
	if (other->sk_state != TCP_LISTEN)
		goto out_unlock;
	if (other->sk_shutdown & RCV_SHUTDOWN)
		goto out_unlock;

	if (unix_recvq_full(other)) {
		err = -EAGAIN;
		if (!timeo)
			goto out_unlock;

		timeo = unix_wait_for_peer(other, timeo);

		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			goto out;
		sock_put(other);
		goto restart;
	}

	st = sk->sk_state;

	switch (st) {
	case TCP_CLOSE:
		break;
	case TCP_ESTABLISHED:
		err = -EISCONN;
		goto out_unlock;
	default:
		err = -EINVAL;
		goto out_unlock;
	}

	unix_state_lock(sk);

	if (sk->sk_state != st) {
		unix_state_unlock(sk);
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}

	err = security_unix_stream_connect(sk, other, newsk);
	if (err) {
		unix_state_unlock(sk);
		goto out_unlock;
	}

	sock_hold(sk);
	unix_peer(newsk) = sk;
	newsk->sk_state = TCP_ESTABLISHED;
	newsk->sk_type = sk->sk_type;
	init_peercred(newsk);
	newu = unix_sk(newsk);
	RCU_INIT_POINTER(newsk->sk_wq, &newu->peer_wq);
	otheru = unix_sk(other);

	if (otheru->addr) {
		otheru->addr->refcnt.inc();
		newu->addr = otheru->addr;
	}
	if (otheru->path.dentry) {
		path_get(&otheru->path);
		newu->path = otheru->path;
	}

	copy_peercred(sk, other);

	sock->state = SS_CONNECTED;
	sk->sk_state = TCP_ESTABLISHED;
	sock_hold(newsk);

	/* The new socket is complete before the connector points at it. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	unix_peer(sk) = newsk;

	unix_state_unlock(sk);

	spin_lock(&other->sk_receive_queue.lock);
	__skb_queue_tail(&other->sk_receive_queue, skb);
	spin_unlock(&other->sk_receive_queue.lock);
	unix_state_unlock(other);
	other->sk_data_ready(other);
	sock_put(other);
	return 0;

out_unlock:
	if (other)
		unix_state_unlock(other);

out:
	kfree_skb(skb);
	if (newsk)
		unix_release_sock(newsk, 0);
	if (other)
		sock_put(other);
	return err;
}

int unix_socketpair(struct socket *socka, struct socket *sockb)
{
	struct sock *ska = socka->sk, *skb = sockb->sk;

	sock_hold(ska);
	sock_hold(skb);
	unix_peer(ska) = skb;
	unix_peer(skb) = ska;
	init_peercred(ska);
	init_peercred(skb);

	if (ska->sk_type != SOCK_DGRAM) {
		ska->sk_state = TCP_ESTABLISHED;
		skb->sk_state = TCP_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

static void unix_sock_inherit_flags(const struct socket *old, struct socket *new_)
{
	if (test_bit(SOCK_PASSCRED, &old->flags))
		set_bit(SOCK_PASSCRED, &new_->flags);
	if (test_bit(SOCK_PASSSEC, &old->flags))
		set_bit(SOCK_PASSSEC, &new_->flags);
}

int unix_accept(struct socket *sock, struct socket *newsock, int flags)
{
	struct sock *sk = sock->sk;
	struct sock *tsk;
	struct sk_buff *skb;
	int err;

	err = -EOPNOTSUPP;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		goto out;

	err = -EINVAL;
	if (sk->sk_state != TCP_LISTEN)
		goto out;

	/* The queued buffers of a listener stand for its pending
	 * connections: each is owned by the server side. */
	skb = skb_recv_datagram(sk, 0, flags & O_NONBLOCK, &err);
	if (!skb) {
		if (err == 0)
			err = -EINVAL;
		goto out;
	}

	tsk = skb->sk;
	skb_free_datagram(sk, skb);
	wake_up_interruptible(&unix_sk(sk)->peer_wait);

	unix_state_lock(tsk);
	newsock->state = SS_CONNECTED;
	unix_sock_inherit_flags(sock, newsock);
	sock_graft(tsk, newsock);
	unix_state_unlock(tsk);
	return 0;

out:
	return err;
}

int unix_listen(struct socket *sock, int backlog)
{
	int err;
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);

	err = -EOPNOTSUPP;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		goto out;
	err = -EINVAL;
	if (!u->addr)
		goto out;
	unix_state_lock(sk);
	if (sk->sk_state != TCP_CLOSE && sk->sk_state != TCP_LISTEN)
		goto out_unlock;
	if (backlog > (int)sk->sk_max_ack_backlog)
		wake_up_interruptible_all(&u->peer_wait);
	sk->sk_max_ack_backlog = (u32)backlog;
	sk->sk_state = TCP_LISTEN;
	init_peercred(sk);
	err = 0;

out_unlock:
	unix_state_unlock(sk);
out:
	return err;
}

int unix_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u;
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;
	int err = 0;

	if (peer) {
		sk = unix_peer_get(sk);

		err = -ENOTCONN;
		if (!sk)
			goto out;
		err = 0;
	} else {
		sock_hold(sk);
	}

	u = unix_sk(sk);
	unix_state_lock(sk);
	if (!u->addr) {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		*uaddr_len = (int)sizeof(short);
	} else {
		struct unix_address *addr = u->addr;

		*uaddr_len = addr->len;
		memcpy(sunaddr, addr->name, (size_t)*uaddr_len);
	}
	unix_state_unlock(sk);
	sock_put(sk);
out:
	return err;
}

int unix_shutdown(struct socket *sock, int mode)
{
	struct sock *sk = sock->sk;
	struct sock *other;

	if (mode < SHUT_RD || mode > SHUT_RDWR)
		return -EINVAL;
	/* 0 -> RCV_SHUTDOWN, 1 -> SEND_SHUTDOWN, 2 -> both */
	++mode;

	unix_state_lock(sk);
	sk->sk_shutdown |= (u8)mode;
	other = unix_peer(sk);
	if (other)
		sock_hold(other);
	unix_state_unlock(sk);
	sk->sk_state_change(sk);

	if (other && (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET)) {
		int peer_mode = 0;

		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		unix_state_lock(other);
		other->sk_shutdown |= (u8)peer_mode;
		unix_state_unlock(other);
		other->sk_state_change(other);
		if (peer_mode == SHUTDOWN_MASK)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode & RCV_SHUTDOWN)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_IN);
	}
	if (other)
		sock_put(other);

	return 0;
}

/* ------------------------------------------------------------ tables */

const struct proto_ops unix_stream_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_stream_sendmsg,
	.recvmsg = unix_stream_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = unix_stream_sendpage,
	.splice_read = unix_stream_splice_read,
	.set_peek_off = unix_set_peek_off,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

const struct proto_ops unix_dgram_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_dgram_connect,
	.socketpair = unix_socketpair,
	.accept = sock_no_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_dgram_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = unix_set_peek_off,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

const struct proto_ops unix_seqpacket_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_seqpacket_sendmsg,
	.recvmsg = unix_seqpacket_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = unix_set_peek_off,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

struct proto unix_proto = {
	.obj_size = sizeof(struct unix_sock),
	.owner = nullptr,
	.name = "UNIX",
};

static const struct net_proto_family unix_family_ops = {
	.family = AF_UNIX,
	.create = unix_create,
	.owner = nullptr,
};

/* ------------------------------------------------------------ /proc/net/unix */

#define BUCKET_SPACE (BITS_PER_LONG - (UNIX_HASH_BITS + 1) - 1)

#define get_bucket(x) ((x) >> BUCKET_SPACE)
#define get_offset(x) ((x) & ((1L << BUCKET_SPACE) - 1))
#define set_bucket_offset(b, o) ((b) << BUCKET_SPACE | (o))

static struct sock *unix_from_bucket(struct seq_file *seq, loff_t *pos)
{
	unsigned long offset = get_offset(*pos);
	unsigned long bucket = get_bucket(*pos);
	struct sock *sk;
	unsigned long count = 0;

	hlist_for_each_entry(sk, &unix_socket_table[bucket], sk_node) {
		if (sock_net(sk) != seq_file_net(seq))
			continue;
		if (++count == offset)
			break;
	}
	return sk;
}

static struct sock *unix_next_socket(struct seq_file *seq, struct sock *sk, loff_t *pos)
{
	unsigned long bucket;

	while (sk > (struct sock *)SEQ_START_TOKEN) {
		sk = hlist_entry_safe(sk->sk_node.next, struct sock, sk_node);
		if (!sk)
			goto next_bucket;
		if (sock_net(sk) == seq_file_net(seq))
			return sk;
	}

	do {
		sk = unix_from_bucket(seq, pos);
		if (sk)
			return sk;

next_bucket:
		bucket = get_bucket(*pos) + 1;
		*pos = set_bucket_offset(bucket, 1);
	} while (bucket < ARRAY_SIZE(unix_socket_table));

	return nullptr;
}

static void *unix_seq_start(struct seq_file *seq, loff_t *pos) __acquires(&unix_table_lock)
	__no_thread_safety_analysis
{
	spin_lock(&unix_table_lock);

	if (!*pos)
		return SEQ_START_TOKEN;

	if ((unsigned long)get_bucket(*pos) >= ARRAY_SIZE(unix_socket_table))
		return nullptr;

	return unix_next_socket(seq, nullptr, pos);
}

static void *unix_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return unix_next_socket(seq, (struct sock *)v, pos);
}

static void unix_seq_stop(struct seq_file *seq, void *v) __releases(&unix_table_lock)
	__no_thread_safety_analysis
{
	spin_unlock(&unix_table_lock);
}

static int unix_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Num       RefCount Protocol Flags    Type St Inode Path\n");
	} else {
		struct sock *s = (struct sock *)v;
		struct unix_sock *u = unix_sk(s);

		unix_state_lock(s);

		seq_printf(seq, "%pK: %08X %08X %08X %04X %02X %5lu", s,
			   (unsigned int)s->sk_refcnt.read(), 0,
			   s->sk_state == TCP_LISTEN ? 0x10000u : 0u, (unsigned int)s->sk_type,
			   s->sk_socket ? (s->sk_state == TCP_ESTABLISHED ? SS_CONNECTED : SS_UNCONNECTED)
					: (s->sk_state == TCP_ESTABLISHED ? SS_CONNECTING
									   : SS_DISCONNECTING),
			   sock_i_ino(s));

		if (u->addr) {
			int i, len;

			seq_putc(seq, ' ');

			i = 0;
			len = u->addr->len - (int)sizeof(short);
			if (!UNIX_ABSTRACT(s)) {
				len--;
			} else {
				seq_putc(seq, '@');
				i++;
			}
			for (; i < len; i++)
				seq_putc(seq, u->addr->name->sun_path[i] ?: '@');
		}
		unix_state_unlock(s);
		seq_putc(seq, '\n');
	}
	return 0;
}

static const struct seq_operations unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

static int unix_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &unix_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations unix_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unix_seq_open,
	.release = seq_release_net,
};

/* ------------------------------------------------------------ start-up */

static int unix_net_init(struct net *net)
{
	int error = -ENOMEM;

	net->unx.sysctl_max_dgram_qlen = 10;
	if (unix_sysctl_register(net))
		goto out;

	if (!proc_create("unix", 0, net->proc_net, &unix_seq_fops)) {
		unix_sysctl_unregister(net);
		goto out;
	}
	error = 0;
out:
	return error;
}

static void unix_net_exit(struct net *net)
{
	unix_sysctl_unregister(net);
	remove_proc_entry("unix", net->proc_net);
}

static struct pernet_operations unix_net_ops = {
	.init = unix_net_init,
	.exit = unix_net_exit,
};

static int __init af_unix_init(void)
{
	int rc;

	rc = proto_register(&unix_proto, 1);
	if (rc != 0) {
		pr_crit("unix: %s: Cannot create unix_sock SLAB cache!\n", __func__);
		goto out;
	}

	sock_register(&unix_family_ops);
	register_pernet_subsys(&unix_net_ops);
out:
	return rc;
}
fs_initcall(af_unix_init);

KOVRA_END_DECLS
