/* The SOL_SOCKET options of every socket, and the time-stamp switches and
 * queries they share with the families' ioctls. */
#include <kovra/kernel.h>
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/pid.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/tcp.h>
#include <kovra/in.h>
#include <kovra/rcupdate.h>
#include <kovra/security.h>
#include <kovra/random.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/net_utils.h>
#include <kovra/printk.h>
#include <kovra/uaccess.h>
#include <kovra/scm.h>
#include <kovra/errqueue.h>
#include <kovra/err.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* One tick is 1/250 s. */
#define SOCK_HZ		250
/* The ancillary loads socket filters know. */
#define SKF_AD_MAX	64

struct sock_linger {
	int l_onoff;
	int l_linger;
};
static_assert(sizeof(struct sock_linger) == 8);

struct sock_timeval {
	s64 tv_sec;
	s64 tv_usec;
};
static_assert(sizeof(struct sock_timeval) == 16);

static int sock_set_timeout(long *timeo_p, char __user *optval, unsigned int optlen)
{
	struct sock_timeval tv;

	if (optlen < sizeof(tv))
		return -EINVAL;
	if (copy_from_user(&tv, optval, sizeof(tv)))
		return -EFAULT;
	if (tv.tv_usec < 0 || tv.tv_usec >= 1000000)
		return -EDOM;

	if (tv.tv_sec < 0) {
		static int warned;

		*timeo_p = 0;
		if (warned < 10 && net_ratelimit()) {
			warned++;
			pr_info("sock: %s: `%s' (pid %d) tries to set negative timeout\n", __func__,
				current->comm, task_pid_nr(current));
		}
		return 0;
	}
	*timeo_p = LONG_MAX;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	if (tv.tv_sec < (LONG_MAX / SOCK_HZ - 1))
		*timeo_p = (long)(tv.tv_sec * SOCK_HZ +
				  (tv.tv_usec + (1000000 / SOCK_HZ - 1)) / (1000000 / SOCK_HZ));
	return 0;
}

void __sock_tx_timestamp(u16 tsflags, u8 *tx_flags)
{
	u8 flags = *tx_flags;

	if (tsflags & SOF_TIMESTAMPING_TX_HARDWARE)
		flags |= SKBTX_HW_TSTAMP;

	if (tsflags & SOF_TIMESTAMPING_TX_SOFTWARE)
		flags |= SKBTX_SW_TSTAMP;

	if (tsflags & SOF_TIMESTAMPING_TX_SCHED)
		flags |= SKBTX_SCHED_TSTAMP;

	*tx_flags = flags;
}

/* The last packet's time: ENOENT before any; one that came unstamped is
 * given the time of asking. */
static int sock_get_stamp(struct sock *sk, struct timespec *ts)
{
	if (!sock_flag(sk, SOCK_TIMESTAMP))
		sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	*ts = ns_to_timespec(ktime_to_ns(sk->sk_stamp));
	if (ts->tv_sec == -1)
		return -ENOENT;
	if (ts->tv_sec == 0) {
		sk->sk_stamp = ktime_get_real();
		*ts = ns_to_timespec(ktime_to_ns(sk->sk_stamp));
	}
	return 0;
}

int sock_get_timestamp(struct sock *sk, void __user *userstamp)
{
	struct timespec ts;
	struct sock_timeval tv;
	int err = sock_get_stamp(sk, &ts);

	if (err)
		return err;
	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return copy_to_user(userstamp, &tv, sizeof(tv)) ? -EFAULT : 0;
}

int sock_get_timestampns(struct sock *sk, void __user *userstamp)
{
	struct timespec ts;
	int err = sock_get_stamp(sk, &ts);

	if (err)
		return err;
	return copy_to_user(userstamp, &ts, sizeof(ts)) ? -EFAULT : 0;
}

static int sock_setbindtodevice(struct sock *sk, char __user *optval, int optlen)
{
	struct net *net = sock_net(sk);
	char devname[IFNAMSIZ];
	int index;

	if (!ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (optlen < 0)
		return -EINVAL;

	/* Bind this socket to a particular device like "eth0", as specified
	 * in the passed interface name.  An empty name unbinds. */
	if (optlen > IFNAMSIZ - 1)
		optlen = IFNAMSIZ - 1;
	memset(devname, 0, sizeof(devname));

	if (copy_from_user(devname, optval, (unsigned long)optlen))
		return -EFAULT;

	index = 0;
	if (devname[0] != '\0') {
		struct net_device *dev;

		rcu_read_lock();
		dev = dev_get_by_name_rcu(net, devname);
		if (dev)
			index = dev->ifindex;
		rcu_read_unlock();
		if (!dev)
			return -ENODEV;
	}

	lock_sock(sk);
	sk->sk_bound_dev_if = index;
	sk_dst_reset(sk);
	release_sock(sk);
	return 0;
}

static int sock_getbindtodevice(struct sock *sk, char __user *optval, int __user *optlen,
				int len)
{
	char devname[IFNAMSIZ];
	int ret;

	if (sk->sk_bound_dev_if == 0) {
		len = 0;
		goto zero;
	}

	if (len < IFNAMSIZ)
		return -EINVAL;

	ret = netdev_get_name(sock_net(sk), devname, sk->sk_bound_dev_if);
	if (ret)
		return ret;

	len = (int)strlen(devname) + 1;
	if (copy_to_user(optval, devname, (unsigned long)len))
		return -EFAULT;

zero:
	if (put_user(len, optlen))
		return -EFAULT;
	return 0;
}

/* A bad route reported by the user: a new flow hash, and the route's own
 * replacement if it has one. */
static void sock_cnx_advice(struct sock *sk)
{
	struct dst_entry *dst;

	if (sk->sk_txhash) {
		u32 hash;

		do {
			hash = prandom_u32();
		} while (!hash);
		sk->sk_txhash = hash;
	}
	dst = rcu_dereference_protected(sk->sk_dst_cache, 1);
	if (dst && dst->ops->negative_advice) {
		struct dst_entry *ndst = dst->ops->negative_advice(dst);

		if (ndst != dst) {
			rcu_assign_pointer(sk->sk_dst_cache, ndst);
			sk_tx_queue_clear(sk);
		}
	}
}

/* Send and receive buffers: twice what was asked, at least the minimum;
 * the forced forms skip the sysctl cap. */
static void sock_set_sndbuf(struct sock *sk, u32 val)
{
	sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
	sk->sk_sndbuf = (int)max_t(u32, val * 2, SOCK_MIN_SNDBUF);
	sk->sk_write_space(sk);
}

static void sock_set_rcvbuf(struct sock *sk, u32 val)
{
	sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
	sk->sk_rcvbuf = (int)max_t(u32, val * 2, SOCK_MIN_RCVBUF);
}

int sock_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		    unsigned int optlen)
{
	struct sock *sk = sock->sk;
	int val;
	int valbool;
	struct sock_linger ling;
	int ret = 0;

	if (optname == SO_BINDTODEVICE)
		return sock_setbindtodevice(sk, optval, (int)optlen);

	if (optlen < sizeof(int))
		return -EINVAL;

	if (get_user(val, (int __user *)optval))
		return -EFAULT;

	valbool = val ? 1 : 0;

	lock_sock(sk);

	switch (optname) {
	case SO_DEBUG:
		if (val && !capable(CAP_NET_ADMIN))
			ret = -EACCES;
		else
			sock_valbool_flag(sk, SOCK_DBG, valbool);
		break;
	case SO_REUSEADDR:
		sk->sk_reuse = (unsigned char)valbool;
		break;
	case SO_REUSEPORT:
		sk->sk_reuseport = (unsigned char)valbool;
		break;
	case SO_DONTROUTE:
		sock_valbool_flag(sk, SOCK_LOCALROUTE, valbool);
		break;
	case SO_BROADCAST:
		sock_valbool_flag(sk, SOCK_BROADCAST, valbool);
		break;
	case SO_SNDBUF:
		/* Taken unsigned: a negative value asks for the most. */
		sock_set_sndbuf(sk, min_t(u32, (u32)val, sysctl_wmem_max));
		break;
	case SO_SNDBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
		sk->sk_sndbuf = max_t(int, val * 2, SOCK_MIN_SNDBUF);
		sk->sk_write_space(sk);
		break;
	case SO_RCVBUF:
		sock_set_rcvbuf(sk, min_t(u32, (u32)val, sysctl_rmem_max));
		break;
	case SO_RCVBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
		sk->sk_rcvbuf = max_t(int, val * 2, SOCK_MIN_RCVBUF);
		break;
	case SO_KEEPALIVE:
		if (sk->sk_protocol == IPPROTO_TCP && sk->sk_type == SOCK_STREAM)
			tcp_set_keepalive(sk, valbool);
		sock_valbool_flag(sk, SOCK_KEEPOPEN, valbool);
		break;
	case SO_OOBINLINE:
		sock_valbool_flag(sk, SOCK_URGINLINE, valbool);
		break;
	case SO_NO_CHECK:
		sk->sk_no_check_tx = (unsigned int)valbool;
		break;
	case SO_PRIORITY:
		if ((val >= 0 && val <= 6) || ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			sk->sk_priority = (u32)val;
		else
			ret = -EPERM;
		break;
	case SO_LINGER:
		if (optlen < sizeof(ling)) {
			ret = -EINVAL;
			break;
		}
		if (copy_from_user(&ling, optval, sizeof(ling))) {
			ret = -EFAULT;
			break;
		}
		if (!ling.l_onoff) {
			sock_reset_flag(sk, SOCK_LINGER);
		} else {
			sk->sk_lingertime = (u32)ling.l_linger * (u32)SOCK_HZ;
			sock_set_flag(sk, SOCK_LINGER);
		}
		break;
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("setsockopt");
		break;
	case SO_PASSCRED:
		if (valbool)
			set_bit(SOCK_PASSCRED, &sock->flags);
		else
			clear_bit(SOCK_PASSCRED, &sock->flags);
		break;
	case SO_TIMESTAMP:
	case SO_TIMESTAMPNS:
		if (valbool) {
			if (optname == SO_TIMESTAMP)
				sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
			else
				sock_set_flag(sk, SOCK_RCVTSTAMPNS);
			sock_set_flag(sk, SOCK_RCVTSTAMP);
			sock_enable_timestamp(sk, SOCK_TIMESTAMP);
		} else {
			sock_reset_flag(sk, SOCK_RCVTSTAMP);
			sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
		}
		break;
	case SO_TIMESTAMPING:
		if (val & ~SOF_TIMESTAMPING_MASK) {
			ret = -EINVAL;
			break;
		}
		if (val & SOF_TIMESTAMPING_OPT_ID && !(sk->sk_tsflags & SOF_TIMESTAMPING_OPT_ID)) {
			if (sk->sk_protocol == IPPROTO_TCP && sk->sk_type == SOCK_STREAM) {
				if ((1 << sk->sk_state) & ((1 << TCP_CLOSE) | (1 << TCP_LISTEN))) {
					ret = -EINVAL;
					break;
				}
				sk->sk_tskey = tcp_snd_una(sk);
			} else {
				sk->sk_tskey = 0;
			}
		}
		sk->sk_tsflags = (u16)val;
		if (val & SOF_TIMESTAMPING_RX_SOFTWARE)
			sock_enable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
		else
			sock_disable_timestamp(sk, 1UL << SOCK_TIMESTAMPING_RX_SOFTWARE);
		break;
	case SO_RCVLOWAT:
		if (val < 0)
			val = INT_MAX;
		sk->sk_rcvlowat = val ? : 1;
		break;
	case SO_RCVTIMEO:
		ret = sock_set_timeout(&sk->sk_rcvtimeo, optval, optlen);
		break;
	case SO_SNDTIMEO:
		ret = sock_set_timeout(&sk->sk_sndtimeo, optval, optlen);
		break;
	case SO_PASSSEC:
		if (valbool)
			set_bit(SOCK_PASSSEC, &sock->flags);
		else
			clear_bit(SOCK_PASSSEC, &sock->flags);
		break;
	case SO_MARK:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			ret = -EPERM;
		else
			sk->sk_mark = (u32)val;
		break;
	case SO_RXQ_OVFL:
		sock_valbool_flag(sk, SOCK_RXQ_OVFL, valbool);
		break;
	case SO_WIFI_STATUS:
		sock_valbool_flag(sk, SOCK_WIFI_STATUS, valbool);
		break;
	case SO_PEEK_OFF:
		if (sock->ops->set_peek_off)
			ret = sock->ops->set_peek_off(sk, val);
		else
			ret = -EOPNOTSUPP;
		break;
	case SO_NOFCS:
		sock_valbool_flag(sk, SOCK_NOFCS, valbool);
		break;
	case SO_LOCK_FILTER:
		/* A locked filter stays locked. */
		if (sock_flag(sk, SOCK_FILTER_LOCKED) && !valbool)
			ret = -EPERM;
		else
			sock_valbool_flag(sk, SOCK_FILTER_LOCKED, valbool);
		break;
	case SO_SELECT_ERR_QUEUE:
		sock_valbool_flag(sk, SOCK_SELECT_ERR_QUEUE, valbool);
		break;
	case SO_BUSY_POLL:
		/* Raising the busy-poll time is an administrator's choice. */
		if ((unsigned int)val > sk->sk_ll_usec && !capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
		} else {
			if (val < 0)
				ret = -EINVAL;
			else
				sk->sk_ll_usec = (unsigned int)val;
		}
		break;
	case SO_MAX_PACING_RATE:
		sk->sk_max_pacing_rate = (u32)val;
		sk->sk_pacing_rate = min(sk->sk_pacing_rate, sk->sk_max_pacing_rate);
		break;
	case SO_INCOMING_CPU:
		sk->sk_incoming_cpu = val;
		break;
	case SO_CNX_ADVICE:
		if (val == 1)
			sock_cnx_advice(sk);
		break;
	/* Filters cannot be attached until socket filters exist. */
	default:
		ret = -ENOPROTOOPT;
		break;
	}
	release_sock(sk);
	return ret;
}

static void cred_to_ucred(struct pid *pid, const struct cred *cred, struct ucred *ucred)
{
	ucred->pid = (u32)pid_vnr(pid);
	ucred->uid = ucred->gid = (u32)-1;
	if (cred) {
		struct user_namespace *current_ns = current_user_ns();

		ucred->uid = from_kuid_munged(current_ns, cred->euid);
		ucred->gid = from_kgid_munged(current_ns, cred->egid);
	}
}

int sock_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
		    int __user *optlen)
{
	struct sock *sk = sock->sk;

	union {
		int val;
		struct sock_linger ling;
		struct sock_timeval tm;
	} v;

	int lv = sizeof(int);
	int len;

	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	memset(&v, 0, sizeof(v));

	switch (optname) {
	case SO_DEBUG:
		v.val = sock_flag(sk, SOCK_DBG);
		break;
	case SO_DONTROUTE:
		v.val = sock_flag(sk, SOCK_LOCALROUTE);
		break;
	case SO_BROADCAST:
		v.val = sock_flag(sk, SOCK_BROADCAST);
		break;
	case SO_SNDBUF:
		v.val = sk->sk_sndbuf;
		break;
	case SO_RCVBUF:
		v.val = sk->sk_rcvbuf;
		break;
	case SO_REUSEADDR:
		v.val = sk->sk_reuse;
		break;
	case SO_REUSEPORT:
		v.val = sk->sk_reuseport;
		break;
	case SO_KEEPALIVE:
		v.val = sock_flag(sk, SOCK_KEEPOPEN);
		break;
	case SO_TYPE:
		v.val = sk->sk_type;
		break;
	case SO_PROTOCOL:
		v.val = sk->sk_protocol;
		break;
	case SO_DOMAIN:
		v.val = sk->sk_family;
		break;
	case SO_ERROR:
		v.val = -sock_error(sk);
		if (v.val == 0)
			v.val = __atomic_exchange_n(&sk->sk_err_soft, 0, __ATOMIC_SEQ_CST);
		break;
	case SO_OOBINLINE:
		v.val = sock_flag(sk, SOCK_URGINLINE);
		break;
	case SO_NO_CHECK:
		v.val = sk->sk_no_check_tx;
		break;
	case SO_PRIORITY:
		v.val = (int)sk->sk_priority;
		break;
	case SO_LINGER:
		lv = sizeof(v.ling);
		v.ling.l_onoff = sock_flag(sk, SOCK_LINGER);
		v.ling.l_linger = (int)(sk->sk_lingertime / SOCK_HZ);
		break;
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("getsockopt");
		break;
	case SO_TIMESTAMP:
		v.val = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPNS:
		v.val = sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPING:
		v.val = sk->sk_tsflags;
		break;
	case SO_RCVTIMEO:
	case SO_SNDTIMEO: {
		long timeo = optname == SO_RCVTIMEO ? sk->sk_rcvtimeo : sk->sk_sndtimeo;

		lv = sizeof(struct sock_timeval);
		if (timeo == LONG_MAX) {
			v.tm.tv_sec = 0;
			v.tm.tv_usec = 0;
		} else {
			v.tm.tv_sec = timeo / SOCK_HZ;
			v.tm.tv_usec = ((timeo % SOCK_HZ) * 1000000) / SOCK_HZ;
		}
		break;
	}
	case SO_RCVLOWAT:
		v.val = sk->sk_rcvlowat;
		break;
	case SO_SNDLOWAT:
		v.val = 1;
		break;
	case SO_PASSCRED:
		v.val = !!test_bit(SOCK_PASSCRED, &sock->flags);
		break;
	case SO_PEERCRED: {
		struct ucred peercred;

		if (len > (int)sizeof(peercred))
			len = sizeof(peercred);
		cred_to_ucred(sk->sk_peer_pid, sk->sk_peer_cred, &peercred);
		if (copy_to_user(optval, &peercred, (unsigned long)len))
			return -EFAULT;
		goto lenout;
	}
	case SO_PEERNAME: {
		struct sockaddr_storage address;

		if (sock->ops->getname(sock, (struct sockaddr *)&address, &lv, 2))
			return -ENOTCONN;
		if (lv < len)
			return -EINVAL;
		if (copy_to_user(optval, &address, (unsigned long)len))
			return -EFAULT;
		goto lenout;
	}
	case SO_BINDTODEVICE:
		return sock_getbindtodevice(sk, optval, optlen, len);
	case SO_ACCEPTCONN:
		v.val = sk->sk_state == TCP_LISTEN;
		break;
	case SO_PASSSEC:
		v.val = !!test_bit(SOCK_PASSSEC, &sock->flags);
		break;
	case SO_PEERSEC:
		return security_socket_getpeersec_stream(sock, optval, optlen, (unsigned int)len);
	case SO_MARK:
		v.val = (int)sk->sk_mark;
		break;
	case SO_RXQ_OVFL:
		v.val = sock_flag(sk, SOCK_RXQ_OVFL);
		break;
	case SO_WIFI_STATUS:
		v.val = sock_flag(sk, SOCK_WIFI_STATUS);
		break;
	case SO_PEEK_OFF:
		if (!sock->ops->set_peek_off)
			return -EOPNOTSUPP;
		v.val = sk->sk_peek_off;
		break;
	case SO_NOFCS:
		v.val = sock_flag(sk, SOCK_NOFCS);
		break;
	case SO_LOCK_FILTER:
		v.val = sock_flag(sk, SOCK_FILTER_LOCKED);
		break;
	case SO_BPF_EXTENSIONS:
		v.val = SKF_AD_MAX;
		break;
	case SO_SELECT_ERR_QUEUE:
		v.val = sock_flag(sk, SOCK_SELECT_ERR_QUEUE);
		break;
	case SO_BUSY_POLL:
		v.val = (int)sk->sk_ll_usec;
		break;
	case SO_MAX_PACING_RATE:
		v.val = (int)sk->sk_max_pacing_rate;
		break;
	case SO_INCOMING_CPU:
		v.val = sk->sk_incoming_cpu;
		break;
	/* The attached filter cannot be read until socket filters exist. */
	default:
		return -ENOPROTOOPT;
	}

	if (len > lv)
		len = lv;
	if (copy_to_user(optval, &v, (unsigned long)len))
		return -EFAULT;
lenout:
	if (put_user(len, optlen))
		return -EFAULT;
	return 0;
}

/* Receive-side control messages */

#define SCM_TIMESTAMP		SO_TIMESTAMP
#define SCM_TIMESTAMPNS		SO_TIMESTAMPNS
#define SCM_TIMESTAMPING	SO_TIMESTAMPING
#define SCM_WIFI_STATUS		SO_WIFI_STATUS

void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	bool need_software_tstamp = sock_flag(sk, SOCK_RCVTSTAMP);
	struct timespec ts[3];
	int empty = 1;
	struct skb_shared_hwtstamps *shhwtstamps = skb_hwtstamps(skb);

	/* A receiver that asked for stamps gets one even for a packet that
	 * came without. */
	if (need_software_tstamp && skb->tstamp == 0)
		skb->tstamp = ktime_get_real();

	if (need_software_tstamp) {
		if (!sock_flag(sk, SOCK_RCVTSTAMPNS)) {
			struct sock_timeval tv;
			struct timeval t = ns_to_timeval(ktime_to_ns(skb->tstamp));

			tv.tv_sec = t.tv_sec;
			tv.tv_usec = t.tv_usec;
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof(tv), &tv);
		} else {
			struct timespec t = ns_to_timespec(ktime_to_ns(skb->tstamp));

			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof(t), &t);
		}
	}

	memset(ts, 0, sizeof(ts));
	if ((sk->sk_tsflags & SOF_TIMESTAMPING_SOFTWARE) && skb->tstamp) {
		ts[0] = ns_to_timespec(ktime_to_ns(skb->tstamp));
		empty = 0;
	}
	if ((sk->sk_tsflags & SOF_TIMESTAMPING_RAW_HARDWARE) && shhwtstamps->hwtstamp) {
		ts[2] = ns_to_timespec(ktime_to_ns(shhwtstamps->hwtstamp));
		empty = 0;
	}
	if (!empty)
		put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof(ts), &ts);
}

void __sock_recv_wifi_status(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	int ack;

	if (!sock_flag(sk, SOCK_WIFI_STATUS))
		return;
	if (!skb->wifi_acked_valid)
		return;

	ack = skb->wifi_acked;

	put_cmsg(msg, SOL_SOCKET, SCM_WIFI_STATUS, sizeof(ack), &ack);
}

static bool sock_wants_recv_timestamp(struct sock *sk, struct sk_buff *skb)
{
	return sock_flag(sk, SOCK_RCVTSTAMP) || (sk->sk_tsflags & SOF_TIMESTAMPING_RX_SOFTWARE) ||
	       (skb->tstamp && (sk->sk_tsflags & SOF_TIMESTAMPING_SOFTWARE)) ||
	       (skb_hwtstamps(skb)->hwtstamp &&
		(sk->sk_tsflags & SOF_TIMESTAMPING_RAW_HARDWARE));
}

/* Time stamp and Wi-Fi status, as both receive paths give them. */
static void sock_recv_ts_and_status(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	if (sock_wants_recv_timestamp(sk, skb))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->sk_stamp = skb->tstamp;

	if (sock_flag(sk, SOCK_WIFI_STATUS) && skb->wifi_acked_valid)
		__sock_recv_wifi_status(msg, sk, skb);
}

void __sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb)
{
	sock_recv_ts_and_status(msg, sk, skb);

	if (sock_flag(sk, SOCK_RXQ_OVFL) && *sock_skb_dropcount(skb))
		put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof(u32), sock_skb_dropcount(skb));
}

struct sk_buff *sock_dequeue_err_copy(struct sock *sk, struct msghdr *msg, int len, int *copied)
{
	struct sk_buff *skb;
	int err;

	skb = sock_dequeue_err_skb(sk);
	if (skb == nullptr)
		return (struct sk_buff *)ERR_PTR(-EAGAIN);

	*copied = (int)skb->len;
	if (*copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		*copied = len;
	}
	err = skb_copy_datagram_msg(skb, 0, msg, *copied);
	if (err) {
		kfree_skb(skb);
		return (struct sk_buff *)ERR_PTR(err);
	}
	return skb;
}

int sock_recv_errqueue(struct sock *sk, struct msghdr *msg, int len, int level, int type)
{
	struct sock_exterr_skb *serr;
	struct sk_buff *skb;
	int copied;

	skb = sock_dequeue_err_copy(sk, msg, len, &copied);
	if (IS_ERR(skb))
		return (int)PTR_ERR(skb);

	sock_recv_ts_and_status(msg, sk, skb);

	serr = SKB_EXT_ERR(skb);
	put_cmsg(msg, level, type, sizeof(serr->ee), &serr->ee);

	msg->msg_flags |= MSG_ERRQUEUE;
	kfree_skb(skb);
	return copied;
}

KOVRA_END_DECLS
