/* Ping sockets.  The echo identifier is the port: each socket owns one,
 * picked like an ephemeral port or bound by hand, and echo replies and
 * ICMP errors quoting an echo request are delivered by it.  Opening one
 * needs no privilege, only a group inside the namespace's ping group
 * range, so the kernel builds the echo header itself and lets the user
 * choose only type 8, the code, the sequence and the data. */
#include <kovra/ping.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/ip_fib.h>
#include <kovra/l3mdev.h>
#include <kovra/in.h>
#include <kovra/udp.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <kovra/cred.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/user_namespace.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/slab.h>
#include <kovra/errqueue.h>
#include <kovra/l3mdev.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

#define PING_HTABLE_SIZE	64
#define PING_HTABLE_MASK	(PING_HTABLE_SIZE - 1)

/* The identifier table of every namespace: lookups read it under the
 * lock, so a plain chain serves. */
struct ping_table {
	struct hlist_head hash[PING_HTABLE_SIZE];
	rwlock_t lock;
};

static struct ping_table ping_table = {
	.hash = {},
	.lock = __RW_LOCK_UNLOCKED(ping_table.lock),
};
static u16 ping_port_rover;

static struct hlist_head *ping_hashslot(struct net *net, unsigned int num)
{
	unsigned int mix = (unsigned int)((unsigned long)net >> 6);

	return &ping_table.hash[(num + mix) & PING_HTABLE_MASK];
}

static bool ping_supported(int family, int type, int code)
{
	return (family == AF_INET && type == ICMP_ECHO && code == 0) ||
	       (family == AF_INET6 && type == 128 && code == 0);
}

int ping_get_port(struct sock *sk, unsigned short ident)
{
	struct inet_sock *isk = inet_sk(sk);
	struct hlist_head *hlist;
	struct sock *sk2;

	write_lock_bh(&ping_table.lock);
	if (ident == 0) {
		u16 result = (u16)(ping_port_rover + 1);
		u32 i;

		for (i = 0; i < (1u << 16); i++, result++) {
			bool used = false;

			if (!result)
				result++;
			hlist = ping_hashslot(sock_net(sk), result);
			hlist_for_each_entry(sk2, hlist, sk_node) {
				if (inet_sk(sk2)->inet_num == result) {
					used = true;
					break;
				}
			}
			if (!used)
				break;
		}
		if (i >= (1u << 16))
			goto fail;
		ping_port_rover = ident = result;
	} else {
		hlist = ping_hashslot(sock_net(sk), ident);
		hlist_for_each_entry(sk2, hlist, sk_node) {
			if (inet_sk(sk2)->inet_num == ident && sk2 != sk &&
			    (!sk2->sk_reuse || !sk->sk_reuse))
				goto fail;
		}
	}

	isk->inet_num = ident;
	if (hlist_unhashed(&sk->sk_node)) {
		sock_hold(sk);
		hlist_add_head(&sk->sk_node, hlist);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	}
	write_unlock_bh(&ping_table.lock);
	return 0;

fail:
	write_unlock_bh(&ping_table.lock);
	return 1;
}
EXPORT_SYMBOL_GPL(ping_get_port);

int ping_hash(struct sock *sk)
{
	/* The family hashes only sockets that own a number at creation,
	 * which a ping socket never does. */
	pr_err("ping_hash: called for a ping socket\n");
	BUG();
}
EXPORT_SYMBOL_GPL(ping_hash);

void ping_unhash(struct sock *sk)
{
	struct inet_sock *isk = inet_sk(sk);

	write_lock_bh(&ping_table.lock);
	if (!hlist_unhashed(&sk->sk_node)) {
		hlist_del_init(&sk->sk_node);
		/* The caller still holds its own reference. */
		__sock_put(sk);
		isk->inet_num = 0;
		isk->inet_sport = 0;
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	write_unlock_bh(&ping_table.lock);
}
EXPORT_SYMBOL_GPL(ping_unhash);

struct sock *ping_lookup(struct net *net, struct sk_buff *skb, u16 ident)
{
	struct hlist_head *hslot = ping_hashslot(net, ident);
	int dif = skb->dev->ifindex;
	struct sock *sk;

	read_lock_bh(&ping_table.lock);
	hlist_for_each_entry(sk, hslot, sk_node) {
		struct inet_sock *isk = inet_sk(sk);

		if (sock_net(sk) != net || isk->inet_num != ident)
			continue;
		if (skb->protocol == htons(ETH_P_IP) && sk->sk_family == AF_INET) {
			if (isk->inet_rcv_saddr && isk->inet_rcv_saddr != ip_hdr(skb)->daddr)
				continue;
		} else {
			/* IPv6 sockets are matched by their own family's rules,
			 * which are not part of this image. */
			continue;
		}
		if (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dif)
			continue;
		sock_hold(sk);
		read_unlock_bh(&ping_table.lock);
		return sk;
	}
	read_unlock_bh(&ping_table.lock);
	return nullptr;
}
EXPORT_SYMBOL_GPL(ping_lookup);

int ping_init_sock(struct sock *sk)
{
	struct net *net = sock_net(sk);
	kgid_t group = current_egid();
	struct group_info *group_info;
	kgid_t low, high;
	unsigned int seq;
	int i, ret = -EACCES;

	if (sk->sk_family == AF_INET6)
		sk->sk_ipv6only = 1;

	do {
		seq = read_seqbegin(&net->ipv4.ping_group_range.lock);
		low = net->ipv4.ping_group_range.range[0];
		high = net->ipv4.ping_group_range.range[1];
	} while (read_seqretry(&net->ipv4.ping_group_range.lock, seq));

	if (!gid_lt(group, low) && !gid_gt(group, high))
		return 0;

	group_info = get_group_info(current_cred()->group_info);
	for (i = 0; i < group_info->ngroups; i++) {
		kgid_t gid = group_info->gid[i];

		if (!gid_lt(gid, low) && !gid_gt(gid, high)) {
			ret = 0;
			break;
		}
	}
	put_group_info(group_info);
	return ret;
}
EXPORT_SYMBOL_GPL(ping_init_sock);

void ping_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}
EXPORT_SYMBOL_GPL(ping_close);

/* The IPv4 address checks of a bind. */
static int ping_check_bind_addr(struct sock *sk, const struct sockaddr_in *addr, int addr_len)
{
	struct inet_sock *isk = inet_sk(sk);
	struct net *net = sock_net(sk);
	u32 tb_id = RT_TABLE_LOCAL;
	unsigned int chk_addr_ret;

	if (addr_len < (int)sizeof(*addr))
		return -EINVAL;
	if (addr->sin_family != AF_INET &&
	    !(addr->sin_family == AF_UNSPEC && addr->sin_addr.s_addr == htonl(INADDR_ANY)))
		return -EAFNOSUPPORT;
	if (addr->sin_addr.s_addr == htonl(INADDR_ANY))
		return 0;

	if (sk->sk_bound_dev_if) {
		u32 dev_tb = l3mdev_fib_table_by_index(net, sk->sk_bound_dev_if);

		if (dev_tb)
			tb_id = dev_tb;
	}
	chk_addr_ret = inet_addr_type_table(net, addr->sin_addr.s_addr, tb_id);
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	if (chk_addr_ret != RTN_LOCAL && !net->ipv4.sysctl_ip_nonlocal_bind &&
	    !(isk->freebind || isk->transparent))
		return -EADDRNOTAVAIL;
	return 0;
}

int ping_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	const struct sockaddr_in *addr = (const struct sockaddr_in *)uaddr;
	struct inet_sock *isk = inet_sk(sk);
	int dif = sk->sk_bound_dev_if;
	unsigned short snum;
	int err;

	if (sk->sk_family != AF_INET)
		return -EAFNOSUPPORT;
	err = ping_check_bind_addr(sk, addr, addr_len);
	if (err)
		return err;

	lock_sock(sk);
	err = -EINVAL;
	if (isk->inet_num != 0)
		goto out;

	err = -EADDRINUSE;
	isk->inet_rcv_saddr = isk->inet_saddr = addr->sin_addr.s_addr;
	snum = ntohs(addr->sin_port);
	if (ping_get_port(sk, snum) != 0) {
		sk->sk_bound_dev_if = dif;
		isk->inet_rcv_saddr = isk->inet_saddr = 0;
		goto out;
	}

	if (addr->sin_addr.s_addr)
		sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
	isk->inet_sport = htons(isk->inet_num);
	isk->inet_daddr = 0;
	isk->inet_dport = 0;
	sk_dst_reset(sk);
	err = 0;
out:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL_GPL(ping_bind);

/* ---------------------------------------------------------------- receive */

int ping_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(ping_queue_rcv_skb);

bool ping_rcv(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);
	struct icmphdr *icmph = icmp_hdr(skb);
	struct sock *sk;

	/* The reader gets the whole message, header included. */
	skb_push(skb, (unsigned int)(skb->data - (u8 *)icmph));

	sk = ping_lookup(net, skb, ntohs(icmph->un.echo.id));
	if (!sk)
		return false;
	{
		struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);

		if (skb2)
			ping_queue_rcv_skb(sk, skb2);
	}
	sock_put(sk);
	return true;
}
EXPORT_SYMBOL_GPL(ping_rcv);

void ping_err(struct sk_buff *skb, int offset, u32 info)
{
	struct net *net = dev_net(skb->dev);
	struct inet_sock *inet_sock;
	struct icmphdr *icmph;
	bool harderr = false;
	int type, code, err = 0;
	struct sock *sk;

	if (skb->protocol != htons(ETH_P_IP))
		return;
	type = icmp_hdr(skb)->type;
	code = icmp_hdr(skb)->code;
	icmph = (struct icmphdr *)(skb->data + offset);

	if (!ping_supported(AF_INET, icmph->type, icmph->code))
		return;

	sk = ping_lookup(net, skb, ntohs(icmph->un.echo.id));
	if (!sk)
		return;
	inet_sock = inet_sk(sk);

	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		err = EREMOTEIO;
		break;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet_sock->pmtudisc != IP_PMTUDISC_DONT) {
				err = EMSGSIZE;
				harderr = true;
				break;
			}
			goto out;
		}
		err = EHOSTUNREACH;
		if (code <= NR_ICMP_UNREACH) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_;
		}
		break;
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		err = EREMOTEIO;
		break;
	}

	if (!inet_sock->recverr) {
		if (!harderr || sk->sk_state != TCP_ESTABLISHED)
			goto out;
	} else {
		ip_icmp_error(sk, skb, err, 0, info, (u8 *)icmph);
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
out:
	sock_put(sk);
}
EXPORT_SYMBOL_GPL(ping_err);

/* ---------------------------------------------------------------- send */

int ping_common_sendmsg(int family, struct msghdr *msg, size_t len, void *user_icmph,
			size_t icmph_len)
{
	u8 type, code;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	/* A message must hold at least the whole echo header. */
	if (len < icmph_len)
		return -EINVAL;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (copy_from_iter(user_icmph, icmph_len, &msg->msg_iter) != icmph_len)
		return -EFAULT;

	type = ((const u8 *)user_icmph)[0];
	code = ((const u8 *)user_icmph)[1];
	if (!ping_supported(family, type, code))
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL_GPL(ping_common_sendmsg);

int ping_getfrag(void *from, char *to, int offset, int fraglen, int odd, struct sk_buff *skb)
{
	struct pingfakehdr *pfh = (struct pingfakehdr *)from;

	if (offset == 0) {
		/* The header's room stays empty until the sum is known. */
		fraglen -= (int)sizeof(struct icmphdr);
		if (fraglen < 0)
			return -EINVAL;
		if (csum_and_copy_from_iter(to + sizeof(struct icmphdr), (size_t)fraglen,
					    &pfh->wcheck, &pfh->msg->msg_iter) != (size_t)fraglen)
			return -EFAULT;
	} else if (offset < (int)sizeof(struct icmphdr)) {
		return -EINVAL;
	} else {
		if (csum_and_copy_from_iter(to, (size_t)fraglen, &pfh->wcheck,
					    &pfh->msg->msg_iter) != (size_t)fraglen)
			return -EFAULT;
	}
	if (pfh->family == AF_INET6) {
		skb->csum = pfh->wcheck;
		skb->ip_summed = CHECKSUM_NONE;
		pfh->wcheck = 0;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(ping_getfrag);

static int ping_v4_push_pending_frames(struct sock *sk, struct pingfakehdr *pfh, struct flowi4 *fl4)
{
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);

	if (!skb)
		return 0;
	pfh->wcheck = csum_partial((char *)&pfh->icmph, sizeof(struct icmphdr), pfh->wcheck);
	pfh->icmph.checksum = csum_fold(pfh->wcheck);
	memcpy(icmp_hdr(skb), &pfh->icmph, sizeof(struct icmphdr));
	skb->ip_summed = CHECKSUM_NONE;
	return ip_push_pending_frames(sk, fl4);
}

static int ping_v4_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ip_options_data opt_copy;
	struct icmphdr user_icmph;
	struct pingfakehdr pfh;
	struct ipcm_cookie ipc;
	struct rtable *rt = nullptr;
	struct flowi4 fl4;
	__be32 saddr, daddr, faddr;
	bool free = false;
	u8 tos;
	int err;

	err = ping_common_sendmsg(AF_INET, msg, len, &user_icmph, sizeof(user_icmph));
	if (err)
		return err;

	if (msg->msg_name) {
		const struct sockaddr_in *usin = (const struct sockaddr_in *)msg->msg_name;

		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET)
			return -EAFNOSUPPORT;
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->inet_daddr;
	}

	memset(&ipc, 0, sizeof(ipc));
	ipc.sockc.tsflags = sk->sk_tsflags;
	ipc.addr = inet->inet_saddr;
	ipc.opt = nullptr;
	ipc.oif = sk->sk_bound_dev_if;
	ipc.tx_flags = 0;
	ipc.ttl = 0;
	ipc.tos = -1;

	if (msg->msg_controllen) {
		err = ip_cmsg_send(sk, msg, &ipc, false);
		if (unlikely(err)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free = true;
	}
	if (!ipc.opt)
		ip_sock_opt_copy(inet, &ipc, &opt_copy);

	__sock_tx_timestamp(ipc.sockc.tsflags, &ipc.tx_flags);

	saddr = ipc.addr;
	ipc.addr = faddr = daddr;

	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out;
		}
		faddr = ipc.opt->opt.faddr;
	}
	tos = (u8)RT_TOS(ipc.tos >= 0 ? ipc.tos : inet->tos);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->opt.is_strictroute))
		tos |= RTO_ONLINK;

	ip_datagram_pick_oif(inet, daddr, &ipc, &saddr);

	memset(&fl4, 0, sizeof(fl4));
	fl4.flowi4_oif = ipc.oif;
	fl4.flowi4_mark = sk->sk_mark;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = (u8)sk->sk_protocol;
	fl4.flowi4_flags = inet->transparent ? FLOW_FLAG_ANY_SOURCE : 0;
	fl4.daddr = faddr;
	fl4.saddr = saddr;

	rt = ip_datagram_route_output(net, &fl4, sk);
	if (IS_ERR(rt)) {
		err = (int)PTR_ERR(rt);
		rt = nullptr;
		goto out;
	}

	if (ip_datagram_confirm(rt, msg, len)) {
		err = 0;
		goto out;
	}

	if (!ipc.addr)
		ipc.addr = fl4.daddr;

	lock_sock(sk);
	pfh.icmph.type = user_icmph.type;
	pfh.icmph.code = user_icmph.code;
	pfh.icmph.checksum = 0;
	pfh.icmph.un.echo.id = inet->inet_sport;
	pfh.icmph.un.echo.sequence = user_icmph.un.echo.sequence;
	pfh.msg = msg;
	pfh.wcheck = 0;
	pfh.family = AF_INET;

	err = ip_append_data(sk, &fl4, ping_getfrag, &pfh, (int)len, 0, &ipc, &rt, msg->msg_flags);
	if (err)
		ip_flush_pending_frames(sk);
	else
		err = ping_v4_push_pending_frames(sk, &pfh, &fl4);
	release_sock(sk);

out:
	ip_rt_put(rt);
	if (free)
		kfree(ipc.opt);
	if (!err) {
		icmp_out_count(net, user_icmph.type);
		return (int)len;
	}
	return err;
}

int ping_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		 int *addr_len)
{
	struct inet_sock *isk = inet_sk(sk);
	struct sk_buff *skb;
	size_t copied;
	int err = -EOPNOTSUPP;

	if (flags & MSG_OOB)
		return err;
	if (flags & MSG_ERRQUEUE)
		return inet_recv_error(sk, msg, (int)len, addr_len);

	skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (!skb)
		return err;

	copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}

	/* No checksum check: the ICMP receive path verified it. */
	err = skb_copy_datagram_msg(skb, 0, msg, (int)copied);
	if (err)
		goto done;

	__sock_recv_timestamp(msg, sk, skb);

	if (sk->sk_family == AF_INET) {
		struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;

		if (sin) {
			sin->sin_family = AF_INET;
			sin->sin_port = 0;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
			memset(sin->__pad, 0, sizeof(sin->__pad));
			*addr_len = sizeof(*sin);
		}
		if (isk->cmsg_flags)
			ip_cmsg_recv(msg, skb);
	}
	err = (int)copied;
done:
	skb_free_datagram(sk, skb);
	return err;
}
EXPORT_SYMBOL_GPL(ping_recvmsg);

struct proto ping_prot = {
	.close = ping_close,
	.connect = ip4_datagram_connect,
	.disconnect = __udp_disconnect,
	.init = ping_init_sock,
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.sendmsg = ping_v4_sendmsg,
	.recvmsg = ping_recvmsg,
	.bind = ping_bind,
	.backlog_rcv = ping_queue_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = ping_hash,
	.unhash = ping_unhash,
	.get_port = ping_get_port,
	.obj_size = sizeof(struct inet_sock),
	.name = "PING",
};
EXPORT_SYMBOL(ping_prot);

void ping_init(void)
{
	int i;

	for (i = 0; i < PING_HTABLE_SIZE; i++)
		INIT_HLIST_HEAD(&ping_table.hash[i]);
	rwlock_init(&ping_table.lock);
}

/* ---------------------------------------------------------------- /proc/net/icmp */

struct ping_iter_state {
	struct seq_net_private p;
	int bucket;
	sa_family_t family;
};

static struct ping_iter_state *ping_seq_private(struct seq_file *seq)
{
	return (struct ping_iter_state *)seq->private_;
}

static bool ping_seq_wants(struct seq_file *seq, struct sock *sk)
{
	return sock_net(sk) == seq_file_net(seq) && sk->sk_family == ping_seq_private(seq)->family;
}

static struct sock *ping_get_first(struct seq_file *seq, int start)
{
	struct ping_iter_state *state = ping_seq_private(seq);

	for (state->bucket = start; state->bucket < PING_HTABLE_SIZE; ++state->bucket) {
		struct sock *sk;

		hlist_for_each_entry(sk, &ping_table.hash[state->bucket], sk_node)
			if (ping_seq_wants(seq, sk))
				return sk;
	}
	return nullptr;
}

static struct sock *ping_get_next(struct seq_file *seq, struct sock *sk)
{
	struct ping_iter_state *state = ping_seq_private(seq);

	do {
		sk = hlist_entry_safe(sk->sk_node.next, struct sock, sk_node);
	} while (sk && !ping_seq_wants(seq, sk));
	if (!sk)
		return ping_get_first(seq, state->bucket + 1);
	return sk;
}

static struct sock *ping_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = ping_get_first(seq, 0);

	if (sk)
		while (pos && (sk = ping_get_next(seq, sk)) != nullptr)
			--pos;
	return pos ? nullptr : sk;
}

void *ping_seq_start(struct seq_file *seq, loff_t *pos, sa_family_t family)
	__no_thread_safety_analysis
{
	struct ping_iter_state *state = ping_seq_private(seq);

	state->bucket = 0;
	state->family = family;
	read_lock_bh(&ping_table.lock);
	return *pos ? ping_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}
EXPORT_SYMBOL_GPL(ping_seq_start);

static void *ping_v4_seq_start(struct seq_file *seq, loff_t *pos)
{
	return ping_seq_start(seq, pos, AF_INET);
}

void *ping_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk;

	if (v == SEQ_START_TOKEN)
		sk = ping_get_idx(seq, 0);
	else
		sk = ping_get_next(seq, (struct sock *)v);
	++*pos;
	return sk;
}
EXPORT_SYMBOL_GPL(ping_seq_next);

void ping_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	read_unlock_bh(&ping_table.lock);
}
EXPORT_SYMBOL_GPL(ping_seq_stop);

static int ping_v4_seq_show(struct seq_file *seq, void *v)
{
	seq_setwidth(seq, 127);
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode ref pointer drops");
	else
		udp4_format_sock((struct sock *)v, seq, ping_seq_private(seq)->bucket);
	seq_pad(seq, '\n');
	return 0;
}

static const struct seq_operations ping_v4_seq_ops = {
	.start = ping_v4_seq_start,
	.stop = ping_seq_stop,
	.next = ping_seq_next,
	.show = ping_v4_seq_show,
};

int ping_seq_open(struct inode *inode, struct file *file)
{
	struct ping_seq_afinfo *afinfo = (struct ping_seq_afinfo *)PDE_DATA(inode);

	return seq_open_net(inode, file, afinfo->seq_ops, sizeof(struct ping_iter_state));
}
EXPORT_SYMBOL_GPL(ping_seq_open);

static const struct file_operations ping_v4_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ping_seq_open,
	.release = seq_release_net,
};

static struct ping_seq_afinfo ping_v4_seq_afinfo = {
	.name = "icmp",
	.family = AF_INET,
	.seq_fops = &ping_v4_seq_fops,
	.seq_ops = &ping_v4_seq_ops,
};

int ping_proc_register(struct net *net, struct ping_seq_afinfo *afinfo)
{
	if (!proc_create_data(afinfo->name, 0444, net->proc_net, afinfo->seq_fops, afinfo))
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL_GPL(ping_proc_register);

void ping_proc_unregister(struct net *net, struct ping_seq_afinfo *afinfo)
{
	remove_proc_entry(afinfo->name, net->proc_net);
}
EXPORT_SYMBOL_GPL(ping_proc_unregister);

static int ping_v4_proc_init_net(struct net *net)
{
	return ping_proc_register(net, &ping_v4_seq_afinfo);
}

static void ping_v4_proc_exit_net(struct net *net)
{
	ping_proc_unregister(net, &ping_v4_seq_afinfo);
}

static struct pernet_operations ping_v4_net_ops = {
	.init = ping_v4_proc_init_net,
	.exit = ping_v4_proc_exit_net,
};

int ping_proc_init(void)
{
	return register_pernet_subsys(&ping_v4_net_ops);
}

void ping_proc_exit(void)
{
	unregister_pernet_subsys(&ping_v4_net_ops);
}

KOVRA_END_DECLS
