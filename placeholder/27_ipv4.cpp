/* IPv4: the parts that are not built yet.
 *
 * IPv4 sockets: not built yet.  A socket of the family carries the
 * default setting: multicast is looped back.
 *
 * IP tunnel core: not built yet.  No tunnel driver reads whether received
 * packets need tunnel metadata, so the count of users has no reader.
 *
 * Multicast group membership: not built yet.  Devices keep no group
 * state and sockets can join no group (-EOPNOTSUPP).
 *
 * Per-device configuration files: not built yet.  No sysctl files exist
 * for the configuration sets; registering one succeeds without files.

 * IPv4 policy rules: not built yet.  A namespace keeps the default rules
 * only, which the plain lookup of the main and default tables answers;
 * custom rules never appear, so the rule lookup finds no route.
 *
 * Route query messages: not built yet; RTM_GETROUTE is refused
 * (-EOPNOTSUPP).
 *
 * Multicast membership tests: no group is ever joined, so no multicast
 * route is local.
 *
 * IPv4 transports other than UDP, reassembly and multicast routing: not
 * built yet.  Their start-up steps succeed doing nothing.  The
 * transports' records are valid but make no socket (-EPROTONOSUPPORT),
 * except that the kernel's own raw sockets (ICMP's control sockets) can
 * be made; their receive handlers drop every packet; raw and ping sockets
 * receive nothing; nothing is counted in TIME-WAIT or reassembly.
 *
 * Forwarding: not built yet.  A packet routed to another host is dropped.
 *
 * Fragmentation, reassembly and IP options: not built yet.  Every
 * received fragment is dropped and counted as a reassembly failure; a
 * packet larger than its MTU is refused (-EMSGSIZE); received options are
 * accepted unread, sent headers and replies carry none.
 *
 * Corked datagram building: not built yet.  One datagram is one buffer,
 * never fragmented, refused with -EMSGSIZE when larger than the route's
 * MTU; the one-shot builder and page appends are refused (-EOPNOTSUPP).
 *
 * IPv4 socket options and datagram connect: not built yet.  No IP-level
 * option exists (-ENOPROTOOPT), control messages are refused, no error
 * is queued, connect of a datagram socket is refused (-EOPNOTSUPP) and a
 * connected socket's stale route is not rebuilt.
 */
#include <kovra/errno.h>
#include <kovra/inet_sock.h>
#include <kovra/ip_tunnels.h>
#include <kovra/inetdevice.h>
#include <kovra/neighbour.h>
#include <kovra/arp.h>
#include <kovra/igmp.h>
#include <kovra/ip_fib.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

bool inet_sk_mc_loop(const struct sock *sk)
{
	return true;
}

void ip_tunnel_need_metadata(void) {}

void ip_tunnel_unneed_metadata(void) {}

int igmp_mc_init(void)
{
	return 0;
}

void ip_mc_init_dev(struct in_device *in_dev) {}
void ip_mc_up(struct in_device *in_dev) {}
void ip_mc_down(struct in_device *in_dev) {}
void ip_mc_destroy_dev(struct in_device *in_dev) {}
void ip_mc_unmap(struct in_device *in_dev) {}
void ip_mc_remap(struct in_device *in_dev) {}

int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr)
{
	return -EOPNOTSUPP;
}

int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr)
{
	return -EOPNOTSUPP;
}

void ip_mc_drop_socket(struct sock *sk) {}

/* No socket holds a membership, so none has a source filter to apply. */
int ip_mc_sf_allow(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	return 1;
}

int __devinet_sysctl_register(struct net *net, const char *dev_name, int ifindex,
			      struct ipv4_devconf *p)
{
	return 0;
}

void __devinet_sysctl_unregister(struct ipv4_devconf *cnf) {}

int devinet_sysctl_register(struct in_device *idev)
{
	return 0;
}

void devinet_sysctl_unregister(struct in_device *idev) {}

int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res,
		 unsigned int flags)
{
	return -ENETUNREACH;
}

int fib4_rules_init(struct net *net)
{
	return 0;
}

void fib4_rules_exit(struct net *net) {}

KOVRA_END_DECLS

#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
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
#include <kovra/ip.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/socket.h>

KOVRA_BEGIN_DECLS

static int transport_missing(struct sock *sk)
{
	return -EPROTONOSUPPORT;
}

static void transport_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}

#define IPV4_TRANSPORT_PLACEHOLDER(var, pname)                                         \
	struct proto var = {                                                          \
		.close = transport_close,                                              \
		.init = transport_missing,                                             \
		.hash = transport_missing,                                             \
		.obj_size = sizeof(struct inet_sock),                                  \
		.name = pname,                                                         \
	}

IPV4_TRANSPORT_PLACEHOLDER(tcp_prot, "TCP");
IPV4_TRANSPORT_PLACEHOLDER(udplite_prot, "UDP-Lite");
/* Raw sockets: only the kernel's own (the ICMP control sockets, which
 * only send) can be made; they are in no table. */
static int raw_kernel_only(struct sock *sk)
{
	return sk->sk_net_refcnt ? -EPROTONOSUPPORT : 0;
}

static void raw_unhash_missing(struct sock *sk) {}

struct proto raw_prot = {
	.close = transport_close,
	.init = raw_kernel_only,
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.hash = raw_kernel_only,
	.unhash = raw_unhash_missing,
	.obj_size = sizeof(struct inet_sock),
	.name = "RAW",
};
IPV4_TRANSPORT_PLACEHOLDER(ping_prot, "PING");

struct inet_timewait_death_row tcp_death_row = {};

/* The transports' receive handlers take each packet and drop it. */
static int transport_rcv_missing(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

const struct net_protocol tcp_protocol = {
	.early_demux = nullptr, .handler = transport_rcv_missing, .err_handler = nullptr,
	.no_policy = 1, .netns_ok = 1, .icmp_strict_tag_validation = 1,
};
const struct net_protocol igmp_protocol = {
	.early_demux = nullptr, .handler = transport_rcv_missing, .err_handler = nullptr,
	.no_policy = 0, .netns_ok = 1, .icmp_strict_tag_validation = 0,
};

unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return 0;
}

ssize_t tcp_splice_read(struct socket *sk, loff_t *ppos, struct pipe_inode_info *pipe,
			size_t len, unsigned int flags)
{
	return -EOPNOTSUPP;
}

int tcp_peek_len(struct socket *sock)
{
	return 0;
}

int tcp_read_sock(struct sock *sk, struct read_descriptor_t *desc,
		  int (*recv_actor)(struct read_descriptor_t *, struct sk_buff *, unsigned int,
				    size_t))
{
	return -EOPNOTSUPP;
}

int inet_csk_listen_start(struct sock *sk, int backlog)
{
	return -EOPNOTSUPP;
}

void tcp_v4_init(void) {}
void tcp_init(void) {}
void udplite4_register(void) {}
void ping_init(void) {}
void ipfrag_init(void) {}
void ip_tunnel_core_init(void) {}

int tcp4_proc_init(void)
{
	return 0;
}

void tcp4_proc_exit(void) {}

int raw_proc_init(void)
{
	return 0;
}

void raw_proc_exit(void) {}

int ping_proc_init(void)
{
	return 0;
}

void ping_proc_exit(void) {}

int ip_mr_init(void)
{
	return 0;
}

unsigned int ip_frag_mem(struct net *net)
{
	return 0;
}

/* Raw sockets see no received packet and no error. */
bool raw_local_deliver(struct sk_buff *skb, int protocol)
{
	return false;
}

int raw_rcv(struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info) {}

/* Ping sockets: echo replies find no socket, errors no sender. */
bool ping_rcv(struct sk_buff *skb)
{
	return false;
}

void ping_err(struct sk_buff *skb, int offset, u32 info) {}

/* Reassembly: every fragment is dropped and counted as a failure. */
int ip_defrag(struct net *net, struct sk_buff *skb, u32 user)
{
	IP_INC_STATS(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}

/* Fragmentation: a packet that does not fit is refused. */
int ip_fragment(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
		int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	kfree_skb(skb);
	return -EMSGSIZE;
}

/* Options: received ones are accepted unread (no source route is ever
 * seen), sent headers carry none, replies echo none. */
int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb)
{
	return 0;
}

int ip_options_rcv_srr(struct sk_buff *skb)
{
	return 0;
}

void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr,
		      struct rtable *rt, int is_frag)
{
}

int ip_options_echo(struct ip_options *dopt, struct sk_buff *skb)
{
	memset(dopt, 0, sizeof(*dopt));
	return 0;
}

/* The corked builder: one buffer per datagram, never fragmented; a
 * datagram larger than the route's MTU is refused with -EMSGSIZE.  The
 * buffer waits on the socket's write queue with the route attached. */
int ip_append_data(struct sock *sk, struct flowi4 *fl4,
		   int getfrag(void *from, char *to, int offset, int len, int odd,
			       struct sk_buff *skb),
		   void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
		   struct rtable **rtp, unsigned int flags)
{
	struct rtable *rt = *rtp;
	struct net_device *dev = rt->dst.dev;
	unsigned int hh_len = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	unsigned int optlen = ipc->opt ? ipc->opt->opt.optlen : 0;
	unsigned int mtu = rt->dst.ops->mtu(&rt->dst);
	struct sk_buff *skb;

	if (!skb_queue_empty(&sk->sk_write_queue) || length < transhdrlen ||
	    sizeof(struct iphdr) + optlen + (unsigned int)length > mtu)
		return -EMSGSIZE;
	skb = alloc_skb(hh_len + sizeof(struct iphdr) + optlen + length, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	skb_reserve(skb, (int)(hh_len + sizeof(struct iphdr) + optlen));
	skb_reset_transport_header(skb);
	skb->csum = 0;
	/* The transport header's room stays for the caller to fill. */
	if (getfrag(from, (char *)skb_put(skb, length) + transhdrlen, 0, length - transhdrlen, 0,
		    skb) < 0) {
		kfree_skb(skb);
		return -EFAULT;
	}
	dst_hold(&rt->dst);
	skb_dst_set(skb, &rt->dst);
	skb->sk = sk;
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	__skb_queue_tail(&sk->sk_write_queue, skb);
	return 0;
}

int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4)
{
	struct sk_buff *skb = __skb_dequeue(&sk->sk_write_queue);
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct rtable *rt;
	struct iphdr *iph;
	int ttl, err;

	if (!skb)
		return 0;
	rt = skb_rtable(skb);
	skb->sk = nullptr;
	skb_push(skb, sizeof(struct iphdr));
	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = inet->pmtudisc >= IP_PMTUDISC_DO ? htons(IP_DF) : 0;
	ttl = inet->uc_ttl >= 0 ? inet->uc_ttl : (int)dst_metric_raw(&rt->dst, RTAX_HOPLIMIT);
	iph->ttl = (u8)(ttl ? ttl : net->ipv4.sysctl_ip_default_ttl);
	iph->protocol = (u8)sk->sk_protocol;
	iph->saddr = fl4->saddr;
	iph->daddr = fl4->daddr;
	__ip_select_ident(net, iph, 1);
	if (iph->protocol == IPPROTO_ICMP)
		icmp_out_count(net, *skb_transport_header(skb));
	err = ip_local_out(net, nullptr, skb);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	return err;
}

void ip_flush_pending_frames(struct sock *sk)
{
	__skb_queue_purge(&sk->sk_write_queue);
}

ssize_t ip_append_page(struct sock *sk, struct flowi4 *fl4, struct page *page, int offset,
		       size_t size, int flags)
{
	return -EOPNOTSUPP;
}

struct sk_buff *__ip_make_skb(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue,
			      struct inet_cork *cork)
{
	__skb_queue_purge(queue);
	return nullptr;
}

struct sk_buff *ip_make_skb(struct sock *sk, struct flowi4 *fl4,
			    int getfrag(void *from, char *to, int offset, int len, int odd,
					struct sk_buff *skb),
			    void *from, int length, int transhdrlen, struct ipcm_cookie *ipc,
			    struct rtable **rtp, unsigned int flags)
{
	return (struct sk_buff *)ERR_PTR(-EOPNOTSUPP);
}

int ip_send_skb(struct net *net, struct sk_buff *skb)
{
	int err = ip_local_out(net, skb->sk, skb);

	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	return err;
}

int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	return -EFAULT;
}


/* IPv4 socket options, control messages, error queue and datagram
 * connect: no option of the IP level exists, control messages are
 * refused, no error is ever queued, and datagram sockets cannot connect. */
const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};

int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	return -EAGAIN;
}

int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  unsigned int optlen)
{
	return -ENOPROTOOPT;
}

int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  int __user *optlen)
{
	return -ENOPROTOOPT;
}

int compat_ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 unsigned int optlen)
{
	return -ENOPROTOOPT;
}

int compat_ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 int __user *optlen)
{
	return -ENOPROTOOPT;
}

int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool allow_ipv6)
{
	return msg->msg_controllen ? -EINVAL : 0;
}

void ip_cmsg_recv_offset(struct msghdr *msg, struct sk_buff *skb, int tlen, int offset) {}

int ip_ra_control(struct sock *sk, unsigned char on, void (*destructor)(struct sock *))
{
	return -EINVAL;
}

void ip_icmp_error(struct sock *sk, struct sk_buff *skb, int err, __be16 port, u32 info,
		   u8 *payload)
{
}

void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 dport, u32 info) {}

void ipv4_pktinfo_prepare(const struct sock *sk, struct sk_buff *skb) {}

int __ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	return -EOPNOTSUPP;
}

int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	return -EOPNOTSUPP;
}

void ip4_datagram_release_cb(struct sock *sk) {}

int inet_sk_rebuild_header(struct sock *sk)
{
	return __sk_dst_check(sk, 0) ? 0 : -EHOSTUNREACH;
}

/* Forwarding: a packet routed to another host is dropped. */
int ip_forward(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	return 0;
}

int ip_mr_input(struct sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh)
{
	return -EOPNOTSUPP;
}

KOVRA_END_DECLS
