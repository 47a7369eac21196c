/* The PF_INET family: IPv4 start-up, the protocol switch that maps a
 * socket type and protocol to a transport, socket creation and the
 * socket calls shared by the stream, datagram and raw tables. */
#include <kovra/inet_sock.h>
#include <kovra/inetdevice.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/capability.h>
#include <kovra/kmod.h>
#include <kovra/spinlock.h>
#include <kovra/rculist.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/snmp.h>
#include <kovra/percpu.h>
#include <kovra/dst.h>
#include <kovra/cpumask.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/arp.h>
#include <kovra/igmp.h>
#include <kovra/protocol.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/raw.h>
#include <kovra/ping.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/inetpeer.h>
#include <kovra/mroute.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/l3mdev.h>
#include <kovra/ktime.h>
#include <kovra/wait.h>
#include <kovra/user_namespace.h>
#include <kovra/export.h>
#include <kovra/socket.h>
#include <uapi/kovra/openflags.h>
#include <kovra/ip_tunnels.h>
#include <kovra/printk.h>
#include <uapi/kovra/sockios.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

static struct list_head inetsw[SOCK_MAX];
static DEFINE_SPINLOCK(inetsw_lock);

void inet_sock_destruct(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);

	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	sk_mem_reclaim(sk);

	if (sk->sk_type == SOCK_STREAM && sk->sk_state != TCP_CLOSE) {
		pr_err("IPv4: Attempt to release TCP socket in state %d %p\n", sk->sk_state, sk);
		return;
	}
	if (!sock_flag(sk, SOCK_DEAD)) {
		pr_err("IPv4: Attempt to release alive inet socket %p\n", sk);
		return;
	}
	WARN_ON(sk_rmem_alloc_get(sk));
	WARN_ON(sk->sk_wmem_alloc.read());
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);

	kfree(rcu_dereference_protected(inet->inet_opt, 1));
	dst_release(rcu_dereference_protected(sk->sk_dst_cache, 1));
	dst_release(sk->sk_rx_dst);
}
EXPORT_SYMBOL(inet_sock_destruct);

int inet_autobind(struct sock *sk)
{
	struct inet_sock *inet;

	lock_sock(sk);
	inet = inet_sk(sk);
	if (!inet->inet_num) {
		if (sk->sk_prot->get_port(sk, 0)) {
			release_sock(sk);
			return -EAGAIN;
		}
		inet->inet_sport = htons(inet->inet_num);
	}
	release_sock(sk);
	return 0;
}

/* Entry e answers a request for protocol; *adopt receives the protocol
 * the socket takes. */
static bool protosw_matches(const struct inet_protosw *e, int protocol, int *adopt)
{
	if (protocol == e->protocol) {
		if (protocol != 0) {
			*adopt = protocol;
			return true;
		}
		return false;
	}
	if (protocol == 0) {
		*adopt = e->protocol;
		return true;
	}
	if (e->protocol == 0) {
		*adopt = protocol;
		return true;
	}
	return false;
}

static int inet_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	struct sock *sk;
	struct inet_protosw *answer;
	struct inet_sock *inet;
	struct proto *answer_prot;
	unsigned char answer_flags;
	int try_loading_module = 0;
	int err;

	if (protocol < 0 || protocol >= IPPROTO_MAX)
		return -EINVAL;

	sock->state = SS_UNCONNECTED;

lookup_protocol:
	err = -ESOCKTNOSUPPORT;
	answer = nullptr;
	rcu_read_lock();
	if (sock->type >= 0 && sock->type < SOCK_MAX) {
		struct inet_protosw *e;

		list_for_each_entry_rcu(e, &inetsw[sock->type], list) {
			int adopt;

			err = 0;
			if (protosw_matches(e, protocol, &adopt)) {
				protocol = adopt;
				answer = e;
				break;
			}
			err = -EPROTONOSUPPORT;
		}
	}

	if (unlikely(!answer)) {
		if (try_loading_module < 2) {
			rcu_read_unlock();
			if (++try_loading_module == 1)
				request_module("net-pf-%d-proto-%d-type-%d", AF_INET, protocol,
					       sock->type);
			else
				request_module("net-pf-%d-proto-%d", AF_INET, protocol);
			goto lookup_protocol;
		}
		goto out_rcu_unlock;
	}

	err = -EPERM;
	if (sock->type == SOCK_RAW && !kern && !ns_capable(net->user_ns, CAP_NET_RAW))
		goto out_rcu_unlock;

	sock->ops = answer->ops;
	answer_prot = answer->prot;
	answer_flags = answer->flags;
	rcu_read_unlock();

	WARN_ON(!answer_prot->slab);

	err = -ENOBUFS;
	sk = sk_alloc(net, AF_INET, GFP_KERNEL, answer_prot, kern);
	if (!sk)
		goto out;

	err = 0;
	if (answer_flags & INET_PROTOSW_REUSE)
		sk->sk_reuse = 1;

	inet = inet_sk(sk);
	inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
	inet->nodefrag = 0;

	if (sock->type == SOCK_RAW) {
		inet->inet_num = (u16)protocol;
		if (protocol == IPPROTO_RAW)
			inet->hdrincl = 1;
	}

	inet->pmtudisc = net->ipv4.sysctl_ip_no_pmtu_disc ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;
	inet->inet_id = 0;

	sock_init_data(sock, sk);

	sk->sk_destruct = inet_sock_destruct;
	sk->sk_protocol = (unsigned int)protocol;
	sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;

	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_all = 1;
	inet->mc_index = 0;
	inet->mc_list = nullptr;
	inet->rcv_tos = 0;

	if (inet->inet_num) {
		/* A raw socket is bound to its protocol from the start, so
		 * that it hears packets at once. */
		inet->inet_sport = htons(inet->inet_num);
		err = sk->sk_prot->hash(sk);
		if (err) {
			sk_common_release(sk);
			goto out;
		}
	}

	if (sk->sk_prot->init) {
		err = sk->sk_prot->init(sk);
		if (err)
			sk_common_release(sk);
	}
out:
	return err;
out_rcu_unlock:
	rcu_read_unlock();
	goto out;
}

int inet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;

	if (sk) {
		long timeout = 0;

		ip_mc_drop_socket(sk);
		if (sock_flag(sk, SOCK_LINGER) && !(current->flags & PF_EXITING))
			timeout = (long)sk->sk_lingertime;
		sock->sk = nullptr;
		sk->sk_prot->close(sk, timeout);
	}
	return 0;
}
EXPORT_SYMBOL(inet_release);

int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sockaddr_in *addr = (struct sockaddr_in *)uaddr;
	struct sock *sk = sock->sk;
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	unsigned short snum;
	unsigned int chk_addr_ret;
	u32 tb_id = RT_TABLE_LOCAL;
	int err;

	if (sk->sk_prot->bind)
		return sk->sk_prot->bind(sk, uaddr, addr_len);

	if (addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;

	if (addr->sin_family != AF_INET) {
		/* AF_UNSPEC with the any address is taken as AF_INET for
		 * programs that never set the family. */
		if (addr->sin_family != AF_UNSPEC || addr->sin_addr.s_addr != htonl(INADDR_ANY))
			return -EAFNOSUPPORT;
	}

	tb_id = l3mdev_fib_table_by_index(net, sk->sk_bound_dev_if) ?: tb_id;
	chk_addr_ret = inet_addr_type_table(net, addr->sin_addr.s_addr, tb_id);

	if (!net->ipv4.sysctl_ip_nonlocal_bind && !(inet->freebind || inet->transparent) &&
	    addr->sin_addr.s_addr != htonl(INADDR_ANY) && chk_addr_ret != RTN_LOCAL &&
	    chk_addr_ret != RTN_MULTICAST && chk_addr_ret != RTN_BROADCAST)
		return -EADDRNOTAVAIL;

	snum = ntohs(addr->sin_port);
	if (snum && snum < PROT_SOCK && !ns_capable(net->user_ns, CAP_NET_BIND_SERVICE))
		return -EACCES;

	lock_sock(sk);

	err = -EINVAL;
	if (sk->sk_state != TCP_CLOSE || inet->inet_num)
		goto out_release_sock;

	inet->inet_rcv_saddr = inet->inet_saddr = addr->sin_addr.s_addr;
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->inet_saddr = 0;

	if ((snum || !inet->bind_address_no_port) && sk->sk_prot->get_port(sk, snum)) {
		inet->inet_saddr = inet->inet_rcv_saddr = 0;
		err = -EADDRINUSE;
		goto out_release_sock;
	}

	if (inet->inet_rcv_saddr)
		sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
	inet->inet_sport = htons(inet->inet_num);
	inet->inet_daddr = 0;
	inet->inet_dport = 0;
	sk_dst_reset(sk);
	sk_tx_queue_clear(sk);
	err = 0;
out_release_sock:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_bind);

int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;

	if (addr_len < (int)sizeof(uaddr->sa_family))
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC)
		return sk->sk_prot->disconnect(sk, flags);
	if (!inet_sk(sk)->inet_num && inet_autobind(sk))
		return -EAGAIN;
	return sk->sk_prot->connect(sk, uaddr, addr_len);
}
EXPORT_SYMBOL(inet_dgram_connect);

int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct inet_sock *inet = inet_sk(sk);
	struct sockaddr_in *sin = (struct sockaddr_in *)uaddr;

	sin->sin_family = AF_INET;
	if (peer) {
		if (!inet->inet_dport ||
		    (((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_SYN_SENT)) && peer == 1))
			return -ENOTCONN;
		sin->sin_port = inet->inet_dport;
		sin->sin_addr.s_addr = inet->inet_daddr;
	} else {
		__be32 addr = inet->inet_rcv_saddr;

		if (!addr)
			addr = inet->inet_saddr;
		sin->sin_port = inet->inet_sport;
		sin->sin_addr.s_addr = addr;
	}
	memset(sin->__pad, 0, sizeof(sin->__pad));
	*uaddr_len = sizeof(*sin);
	return 0;
}
EXPORT_SYMBOL(inet_getname);

int inet_shutdown(struct socket *sock, int how)
{
	struct sock *sk = sock->sk;
	int err = 0;

	/* 0, 1, 2 become the receive, send and both bits. */
	how++;
	if ((how & ~SHUTDOWN_MASK) || !how)
		return -EINVAL;

	lock_sock(sk);
	if (sock->state == SS_CONNECTING) {
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV | TCPF_CLOSE))
			sock->state = SS_DISCONNECTING;
		else
			sock->state = SS_CONNECTED;
	}

	switch (sk->sk_state) {
	case TCP_CLOSE:
		err = -ENOTCONN;
		[[fallthrough]];
	default:
		sk->sk_shutdown |= (u8)how;
		if (sk->sk_prot->shutdown)
			sk->sk_prot->shutdown(sk, how);
		break;
	case TCP_LISTEN:
		if (!(how & RCV_SHUTDOWN))
			break;
		[[fallthrough]];
	case TCP_SYN_SENT:
		err = sk->sk_prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		break;
	}

	sk->sk_state_change(sk);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_shutdown);

/* The error queue of a socket of the family: IPv4's reader (IPv6 sockets
 * bring their own when that family exists). */
int inet_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	if (sk->sk_family == AF_INET)
		return ip_recv_error(sk, msg, len, addr_len);
	return -EINVAL;
}
EXPORT_SYMBOL(inet_recv_error);

int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	void __user *p = (void __user *)arg;

	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, p);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, p);
	case SIOCADDRT:
	case SIOCDELRT:
	case SIOCRTMSG:
		return ip_rt_ioctl(net, cmd, p);
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl(net, cmd, p);
	case SIOCGIFADDR:
	case SIOCSIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCSIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCSIFNETMASK:
	case SIOCGIFDSTADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFPFLAGS:
	case SIOCGIFPFLAGS:
	case SIOCSIFFLAGS:
		return devinet_ioctl(net, cmd, p);
	default:
		if (sk->sk_prot->ioctl)
			return sk->sk_prot->ioctl(sk, (int)cmd, arg);
		return -ENOIOCTLCMD;
	}
}
EXPORT_SYMBOL(inet_ioctl);

int inet_compat_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;

	if (sk->sk_prot->compat_ioctl)
		return sk->sk_prot->compat_ioctl(sk, cmd, arg);
	return -ENOIOCTLCMD;
}

int inet_sendmsg(struct socket *sock, struct msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;

	if (!inet_sk(sk)->inet_num && !sk->sk_prot->no_autobind && inet_autobind(sk))
		return -EAGAIN;
	return sk->sk_prot->sendmsg(sk, msg, size);
}
EXPORT_SYMBOL(inet_sendmsg);

ssize_t inet_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;

	if (!inet_sk(sk)->inet_num && !sk->sk_prot->no_autobind && inet_autobind(sk))
		return -EAGAIN;
	if (sk->sk_prot->sendpage)
		return sk->sk_prot->sendpage(sk, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}
EXPORT_SYMBOL(inet_sendpage);

int inet_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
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
EXPORT_SYMBOL(inet_recvmsg);

int inet_listen(struct socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	int err = -EINVAL;

	lock_sock(sk);
	if (sock->state != SS_UNCONNECTED || sock->type != SOCK_STREAM)
		goto out;
	if (!((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
		goto out;
	if (sk->sk_state != TCP_LISTEN) {
		err = inet_csk_listen_start(sk, backlog);
		if (err)
			goto out;
	}
	sk->sk_max_ack_backlog = (u32)backlog;
	err = 0;
out:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_listen);

int inet_accept(struct socket *sock, struct socket *newsock, int flags)
{
	struct sock *sk1 = sock->sk;
	int err = -EINVAL;
	struct sock *sk2 = sk1->sk_prot->accept(sk1, flags, &err);

	if (!sk2)
		return err;
	lock_sock(sk2);
	WARN_ON(!((1 << sk2->sk_state) &
		  (TCPF_ESTABLISHED | TCPF_SYN_RECV | TCPF_CLOSE_WAIT | TCPF_CLOSE)));
	sock_graft(sk2, newsock);
	newsock->state = SS_CONNECTED;
	release_sock(sk2);
	return 0;
}
EXPORT_SYMBOL(inet_accept);

/* Sleeps while the handshake runs; returns the time left. */
static long inet_wait_for_connect(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);

	prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	sk->sk_write_pending++;
	while ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		release_sock(sk);
		timeo = schedule_timeout(timeo);
		lock_sock(sk);
		if (signal_pending(current) || !timeo)
			break;
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	}
	finish_wait(sk_sleep(sk), &wait);
	sk->sk_write_pending--;
	return timeo;
}

int __inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	int err;
	long timeo;

	if (addr_len < (int)sizeof(uaddr->sa_family))
		return -EINVAL;

	if (uaddr->sa_family == AF_UNSPEC) {
		err = sk->sk_prot->disconnect(sk, flags);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		return err;
	}

	switch (sock->state) {
	default:
		return -EINVAL;
	case SS_CONNECTED:
		return -EISCONN;
	case SS_CONNECTING:
		err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		if (sk->sk_state != TCP_CLOSE)
			return -EISCONN;
		err = sk->sk_prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			return err;
		sock->state = SS_CONNECTING;
		err = -EINPROGRESS;
		break;
	}

	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);
	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (!timeo)
			return err;
		timeo = inet_wait_for_connect(sk, timeo);
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			return err;
		if (signal_pending(current))
			return sock_intr_errno(timeo);
	}

	if (sk->sk_state == TCP_CLOSE) {
		err = sock_error(sk) ?: -ECONNABORTED;
		sock->state = SS_UNCONNECTED;
		if (sk->sk_prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		return err;
	}
	sock->state = SS_CONNECTED;
	return 0;
}
EXPORT_SYMBOL(__inet_stream_connect);

int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	int err;

	lock_sock(sock->sk);
	err = __inet_stream_connect(sock, uaddr, addr_len, flags);
	release_sock(sock->sk);
	return err;
}
EXPORT_SYMBOL(inet_stream_connect);

int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type,
			 unsigned char protocol, struct net *net)
{
	struct socket *sock;
	int rc = __sock_create(net, family, type, protocol, &sock, 1);

	if (rc == 0) {
		*sk = sock->sk;
		(*sk)->sk_allocation = GFP_ATOMIC;
		/* A control socket sends only: keep it out of every lookup. */
		(*sk)->sk_prot->unhash(*sk);
	}
	return rc;
}
EXPORT_SYMBOL(inet_ctl_sock_create);

__be32 inet_current_timestamp(void)
{
	u32 secs;
	u32 msecs;
	struct timespec ts;

	getnstimeofday64(&ts);
	secs = (u32)(ts.tv_sec % 86400);
	msecs = secs * 1000;
	msecs += (u32)(ts.tv_nsec / 1000000);
	return htonl(msecs);
}
EXPORT_SYMBOL(inet_current_timestamp);

void inet_register_protosw(struct inet_protosw *p)
{
	struct list_head *lh;
	struct inet_protosw *answer;
	int protocol = p->protocol;
	struct list_head *last_perm;

	spin_lock_bh(&inetsw_lock);

	if (p->type >= SOCK_MAX) {
		spin_unlock_bh(&inetsw_lock);
		pr_err("IPv4: Ignoring attempt to register invalid socket type %d\n", p->type);
		return;
	}

	/* Leading permanent entries cannot be overridden; the new entry
	 * goes right behind them, ahead of every other. */
	last_perm = &inetsw[p->type];
	list_for_each(lh, &inetsw[p->type]) {
		answer = list_entry(lh, struct inet_protosw, list);
		if (!(answer->flags & INET_PROTOSW_PERMANENT))
			break;
		if (protocol == answer->protocol) {
			spin_unlock_bh(&inetsw_lock);
			pr_err("IPv4: Attempt to override permanent protocol %d\n", protocol);
			return;
		}
		last_perm = lh;
	}
	list_add_rcu(&p->list, last_perm);
	spin_unlock_bh(&inetsw_lock);
}
EXPORT_SYMBOL(inet_register_protosw);

void inet_unregister_protosw(struct inet_protosw *p)
{
	if (INET_PROTOSW_PERMANENT & p->flags) {
		pr_err("IPv4: Attempt to unregister permanent protocol %d\n", p->protocol);
		return;
	}
	spin_lock_bh(&inetsw_lock);
	list_del_rcu(&p->list);
	spin_unlock_bh(&inetsw_lock);
	synchronize_net();
}
EXPORT_SYMBOL(inet_unregister_protosw);

const struct proto_ops inet_stream_ops = {
	.family = AF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = tcp_poll,
	.ioctl = inet_ioctl,
	.compat_ioctl = inet_compat_ioctl,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = compat_sock_common_setsockopt,
	.compat_getsockopt = compat_sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
	.splice_read = tcp_splice_read,
	.set_peek_off = nullptr,
	.peek_len = tcp_peek_len,
	.read_sock = tcp_read_sock,
};
EXPORT_SYMBOL(inet_stream_ops);

const struct proto_ops inet_dgram_ops = {
	.family = AF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = udp_poll,
	.ioctl = inet_ioctl,
	.compat_ioctl = inet_compat_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = compat_sock_common_setsockopt,
	.compat_getsockopt = compat_sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
	.splice_read = nullptr,
	.set_peek_off = sk_set_peek_off,
	.peek_len = nullptr,
	.read_sock = nullptr,
};
EXPORT_SYMBOL(inet_dgram_ops);

/* Raw sockets poll like datagram sockets but without UDP's checksum
 * peek. */
const struct proto_ops inet_sockraw_ops = {
	.family = AF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = datagram_poll,
	.ioctl = inet_ioctl,
	.compat_ioctl = inet_compat_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = compat_sock_common_setsockopt,
	.compat_getsockopt = compat_sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

const struct net_proto_family inet_family_ops = {
	.family = AF_INET,
	.create = inet_create,
	.owner = nullptr,
};

static struct inet_protosw inetsw_array[] = {
	{ .list = {}, .type = SOCK_STREAM, .protocol = IPPROTO_TCP, .prot = &tcp_prot,
	  .ops = &inet_stream_ops, .flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK },
	{ .list = {}, .type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &udp_prot,
	  .ops = &inet_dgram_ops, .flags = INET_PROTOSW_PERMANENT },
	{ .list = {}, .type = SOCK_DGRAM, .protocol = IPPROTO_ICMP, .prot = &ping_prot,
	  .ops = &inet_dgram_ops, .flags = INET_PROTOSW_REUSE },
	{ .list = {}, .type = SOCK_RAW, .protocol = IPPROTO_IP, .prot = &raw_prot,
	  .ops = &inet_sockraw_ops, .flags = INET_PROTOSW_REUSE },
};

/* Per-namespace defaults of the family. */
static int inet_init_net(struct net *net)
{
	net->ipv4.ip_local_ports.lock.seqcount.sequence = 0;
	spin_lock_init(&net->ipv4.ip_local_ports.lock.lock);
	net->ipv4.ip_local_ports.range[0] = 32768;
	net->ipv4.ip_local_ports.range[1] = 60999;

	/* An empty range: nobody may open ping sockets until it is set. */
	net->ipv4.ping_group_range.lock.seqcount.sequence = 0;
	spin_lock_init(&net->ipv4.ping_group_range.lock.lock);
	net->ipv4.ping_group_range.range[0] = make_kgid(&init_user_ns, 1);
	net->ipv4.ping_group_range.range[1] = make_kgid(&init_user_ns, 0);

	net->ipv4.sysctl_ip_default_ttl = IPDEFTTL;
	net->ipv4.sysctl_ip_dynaddr = 0;
	net->ipv4.sysctl_ip_early_demux = 1;
	return 0;
}

static void inet_exit_net(struct net *net) {}

static struct pernet_operations af_inet_ops = {
	.list = {},
	.init = inet_init_net,
	.exit = inet_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

unsigned long snmp_get_cpu_field(void *mib, int cpu, int offt)
{
	return *(((unsigned long *)per_cpu_ptr(mib, cpu)) + offt);
}
EXPORT_SYMBOL(snmp_get_cpu_field);

unsigned long snmp_fold_field(void *mib, int offt)
{
	unsigned long res = 0;
	int i;

	for_each_possible_cpu(i)
		res += snmp_get_cpu_field(mib, i, offt);
	return res;
}
EXPORT_SYMBOL(snmp_fold_field);

/* 64-bit stores do not tear here: the sequence counter is not needed. */
u64 snmp_get_cpu_field64(void *mib, int cpu, int offt, size_t syncp_offset)
{
	return *(((u64 *)per_cpu_ptr(mib, cpu)) + offt);
}
EXPORT_SYMBOL(snmp_get_cpu_field64);

u64 snmp_fold_field64(void *mib, int offt, size_t syncp_offset)
{
	u64 res = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		res += snmp_get_cpu_field64(mib, cpu, offt, syncp_offset);
	return res;
}
EXPORT_SYMBOL(snmp_fold_field64);

static int ipv4_mib_init_net(struct net *net)
{
	net->mib.tcp_statistics = alloc_percpu(struct tcp_mib);
	if (!net->mib.tcp_statistics)
		goto err_tcp_mib;
	net->mib.ip_statistics = alloc_percpu(struct ipstats_mib);
	if (!net->mib.ip_statistics)
		goto err_ip_mib;
	net->mib.net_statistics = alloc_percpu(struct kovra_mib);
	if (!net->mib.net_statistics)
		goto err_net_mib;
	net->mib.udp_statistics = alloc_percpu(struct udp_mib);
	if (!net->mib.udp_statistics)
		goto err_udp_mib;
	net->mib.udplite_statistics = alloc_percpu(struct udp_mib);
	if (!net->mib.udplite_statistics)
		goto err_udplite_mib;
	net->mib.icmp_statistics = alloc_percpu(struct icmp_mib);
	if (!net->mib.icmp_statistics)
		goto err_icmp_mib;
	net->mib.icmpmsg_statistics =
		(struct icmpmsg_mib *)kzalloc(sizeof(struct icmpmsg_mib), GFP_KERNEL);
	if (!net->mib.icmpmsg_statistics)
		goto err_icmpmsg_mib;

	/* The fixed TCP values: Van Jacobson's algorithm, its bounds in
	 * milliseconds, and no connection limit. */
	TCP_ADD_STATS(net, TCP_MIB_RTOALGORITHM, 1);
	TCP_ADD_STATS(net, TCP_MIB_RTOMIN, 200);
	TCP_ADD_STATS(net, TCP_MIB_RTOMAX, 120000);
	TCP_ADD_STATS(net, TCP_MIB_MAXCONN, -1);
	return 0;

err_icmpmsg_mib:
	free_percpu(net->mib.icmp_statistics);
err_icmp_mib:
	free_percpu(net->mib.udplite_statistics);
err_udplite_mib:
	free_percpu(net->mib.udp_statistics);
err_udp_mib:
	free_percpu(net->mib.net_statistics);
err_net_mib:
	free_percpu(net->mib.ip_statistics);
err_ip_mib:
	free_percpu(net->mib.tcp_statistics);
err_tcp_mib:
	return -ENOMEM;
}

static void ipv4_mib_exit_net(struct net *net)
{
	kfree(net->mib.icmpmsg_statistics);
	free_percpu(net->mib.icmp_statistics);
	free_percpu(net->mib.udplite_statistics);
	free_percpu(net->mib.udp_statistics);
	free_percpu(net->mib.net_statistics);
	free_percpu(net->mib.ip_statistics);
	free_percpu(net->mib.tcp_statistics);
}

static struct pernet_operations ipv4_mib_ops = {
	.list = {},
	.init = ipv4_mib_init_net,
	.exit = ipv4_mib_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

static struct packet_type ip_packet_type = {
	.type = __builtin_bswap16(ETH_P_IP),
	.dev = nullptr,
	.func = ip_rcv,
	.id_match = nullptr,
	.af_packet_priv = nullptr,
	.list = {},
};

void ip_init(void)
{
	ip_rt_init();
	inet_initpeers();
	igmp_mc_init();
}

/* The /proc files of the transports and the counters, in order; a
 * failure removes the ones made before it. */
static void inet_proc_init(void)
{
	if (raw_proc_init())
		return;
	if (tcp4_proc_init())
		goto out_tcp;
	if (udp4_proc_init())
		goto out_udp;
	if (ping_proc_init())
		goto out_ping;
	if (ip_misc_proc_init())
		goto out_misc;
	return;
out_misc:
	ping_proc_exit();
out_ping:
	udp4_proc_exit();
out_udp:
	tcp4_proc_exit();
out_tcp:
	raw_proc_exit();
}

static int __init inet_init(void)
{
	struct inet_protosw *q;
	int rc;

	rc = proto_register(&tcp_prot, 1);
	if (rc)
		goto out;
	rc = proto_register(&udp_prot, 1);
	if (rc)
		goto out_unregister_tcp_proto;
	rc = proto_register(&raw_prot, 1);
	if (rc)
		goto out_unregister_udp_proto;
	rc = proto_register(&ping_prot, 1);
	if (rc)
		goto out_unregister_raw_proto;

	(void)sock_register(&inet_family_ops);

	ip_static_sysctl_init();

	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		pr_crit("IPv4: %s: Cannot add ICMP protocol\n", __func__);
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		pr_crit("IPv4: %s: Cannot add UDP protocol\n", __func__);
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		pr_crit("IPv4: %s: Cannot add TCP protocol\n", __func__);
	if (inet_add_protocol(&igmp_protocol, IPPROTO_IGMP) < 0)
		pr_crit("IPv4: %s: Cannot add IGMP protocol\n", __func__);

	for (int i = 0; i < SOCK_MAX; i++)
		INIT_LIST_HEAD(&inetsw[i]);
	for (q = inetsw_array; q < &inetsw_array[ARRAY_SIZE(inetsw_array)]; ++q)
		inet_register_protosw(q);

	arp_init();
	ip_init();
	tcp_v4_init();
	tcp_init();
	udp_init();
	udplite4_register();
	ping_init();

	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");

	if (ip_mr_init())
		pr_crit("IPv4: %s: Cannot init ipv4 mroute\n", __func__);

	if (register_pernet_subsys(&af_inet_ops))
		pr_crit("IPv4: %s: Cannot init ipv4 inet pernet ops\n", __func__);
	if (register_pernet_subsys(&ipv4_mib_ops))
		pr_crit("IPv4: %s: Cannot init ipv4 mibs\n", __func__);

	inet_proc_init();

	ipfrag_init();
	dev_add_pack(&ip_packet_type);
	ip_tunnel_core_init();
	rc = 0;
out:
	return rc;
out_unregister_raw_proto:
	proto_unregister(&raw_prot);
out_unregister_udp_proto:
	proto_unregister(&udp_prot);
out_unregister_tcp_proto:
	proto_unregister(&tcp_prot);
	goto out;
}
fs_initcall(inet_init);

KOVRA_END_DECLS
