/* Stateless replies: a TCP reset or ACK for a segment that no full socket
 * answers leaves through a per-CPU control socket, built like a one-shot
 * datagram of that socket. */
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/route.h>
#include <kovra/flow.h>
#include <kovra/dst.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/checksum.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/socket.h>

KOVRA_BEGIN_DECLS

/* The reply's bytes come from kernel memory; their sum goes into the
 * packet's, rotated for an odd offset. */
static int ip_reply_glue_bits(void *dptr, char *to, int offset, int len, int odd,
			      struct sk_buff *skb)
{
	__wsum csum = csum_partial_copy_nocheck((const char *)dptr + offset, to, len, 0);

	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

void ip_send_unicast_reply(struct sock *sk, struct sk_buff *skb, const struct ip_options *sopt,
			   __be32 daddr, __be32 saddr, const struct ip_reply_arg *arg,
			   unsigned int len)
{
	struct ip_options_data replyopts;
	struct ipcm_cookie ipc;
	struct flowi4 fl4;
	struct rtable *rt = skb_rtable(skb);
	struct net *net = sock_net(sk);
	struct sk_buff *nskb;
	int err;
	int oif;

	if (__ip_options_echo(&replyopts.opt.opt, skb, sopt))
		return;

	memset(&ipc, 0, sizeof(ipc));
	ipc.addr = daddr;
	ipc.ttl = 0;
	ipc.tos = -1;
	ipc.tx_flags = 0;
	if (replyopts.opt.opt.optlen) {
		ipc.opt = &replyopts.opt;
		if (replyopts.opt.opt.srr)
			daddr = replyopts.opt.opt.faddr;
	}

	oif = arg->bound_dev_if;
	if (!oif && skb->dev && (skb->dev->priv_flags & IFF_L3MDEV_MASTER))
		oif = skb->skb_iif;

	memset(&fl4, 0, sizeof(fl4));
	fl4.flowi4_oif = oif;
	fl4.flowi4_mark = net->ipv4.sysctl_fwmark_reflect ? skb->mark : 0;
	fl4.flowi4_tos = (u8)RT_TOS(arg->tos);
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = ip_hdr(skb)->protocol;
	fl4.flowi4_flags = (arg->flags & IP_REPLY_ARG_NOSRCCHECK) ? FLOW_FLAG_ANY_SOURCE : 0;
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	/* The reply's ports are the received ones swapped. */
	fl4.fl4_dport = ((const __be16 *)skb_transport_header(skb))[0];
	fl4.fl4_sport = ((const __be16 *)skb_transport_header(skb))[1];
	rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return;

	inet_sk(sk)->tos = arg->tos;
	sk->sk_priority = skb->priority;
	sk->sk_protocol = ip_hdr(skb)->protocol;
	sk->sk_bound_dev_if = arg->bound_dev_if;
	sk->sk_sndbuf = (int)sysctl_wmem_default;
	sk->sk_mark = fl4.flowi4_mark;
	err = ip_append_data(sk, &fl4, ip_reply_glue_bits, arg->iov->iov_base, (int)len, 0, &ipc,
			     &rt, MSG_DONTWAIT);
	if (unlikely(err)) {
		ip_flush_pending_frames(sk);
		goto out;
	}

	nskb = skb_peek(&sk->sk_write_queue);
	if (nskb) {
		if (arg->csumoffset >= 0)
			*((__sum16 *)skb_transport_header(nskb) + arg->csumoffset) =
				csum_fold(csum_add(nskb->csum, arg->csum));
		nskb->ip_summed = CHECKSUM_NONE;
		ip_push_pending_frames(sk, &fl4);
	}
out:
	ip_rt_put(rt);
}
EXPORT_SYMBOL(ip_send_unicast_reply);

KOVRA_END_DECLS
