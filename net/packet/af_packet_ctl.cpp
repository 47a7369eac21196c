/* Packet sockets, the control side: options at level SOL_PACKET, the
 * interface memberships a socket holds, statistics, ioctls and the
 * /proc/net/packet listing. */
#include <kovra/kernel.h>
#include <kovra/if_packet.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/net_namespace.h>
#include <kovra/rculist.h>
#include <kovra/rtnetlink.h>
#include <kovra/inet_sock.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/user_namespace.h>
#include <kovra/fs.h>
#include <uapi/kovra/ioctls.h>
#include <uapi/kovra/sockios.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ memberships */

static int packet_dev_mc(struct net_device *dev, struct packet_mclist *i, int what)
{
	switch (i->type) {
	case PACKET_MR_MULTICAST:
		if (i->alen != dev->addr_len)
			return -EINVAL;
		if (what > 0)
			return dev_mc_add(dev, i->addr);
		return dev_mc_del(dev, i->addr);
	case PACKET_MR_PROMISC:
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	case PACKET_MR_UNICAST:
		if (i->alen != dev->addr_len)
			return -EINVAL;
		if (what > 0)
			return dev_uc_add(dev, i->addr);
		return dev_uc_del(dev, i->addr);
	default:
		break;
	}
	return 0;
}

void packet_dev_mclist_delete(struct net_device *dev, struct packet_mclist **mlp)
{
	struct packet_mclist *ml;

	while ((ml = *mlp) != nullptr) {
		if (ml->ifindex == dev->ifindex) {
			packet_dev_mc(dev, ml, -1);
			*mlp = ml->next;
			kfree(ml);
		} else {
			mlp = &ml->next;
		}
	}
}

static int packet_mc_add(struct sock *sk, struct packet_mreq_max *mreq)
{
	struct packet_sock *po = pkt_sk(sk);
	struct packet_mclist *ml, *i;
	struct net_device *dev;
	int err;

	rtnl_lock();

	err = -ENODEV;
	dev = __dev_get_by_index(sock_net(sk), mreq->mr_ifindex);
	if (!dev)
		goto done;

	err = -EINVAL;
	if (mreq->mr_alen > dev->addr_len)
		goto done;

	err = -ENOBUFS;
	i = (struct packet_mclist *)kmalloc(sizeof(*i), GFP_KERNEL);
	if (i == nullptr)
		goto done;

	err = 0;
	for (ml = po->mclist; ml; ml = ml->next) {
		if (ml->ifindex == mreq->mr_ifindex && ml->type == mreq->mr_type &&
		    ml->alen == mreq->mr_alen && memcmp(ml->addr, mreq->mr_address, ml->alen) == 0) {
			ml->count++;
			/* Already held: one more count, no second device change. */
			kfree(i);
			goto done;
		}
	}

	i->type = mreq->mr_type;
	i->ifindex = mreq->mr_ifindex;
	i->alen = mreq->mr_alen;
	memset(i->addr, 0, sizeof(i->addr));
	memcpy(i->addr, mreq->mr_address, i->alen);
	i->count = 1;
	i->next = po->mclist;
	po->mclist = i;
	err = packet_dev_mc(dev, i, 1);
	if (err) {
		po->mclist = i->next;
		kfree(i);
	}

done:
	rtnl_unlock();
	return err;
}

static int packet_mc_drop(struct sock *sk, struct packet_mreq_max *mreq)
{
	struct packet_mclist *ml, **mlp;

	rtnl_lock();

	for (mlp = &pkt_sk(sk)->mclist; (ml = *mlp) != nullptr; mlp = &ml->next) {
		if (ml->ifindex == mreq->mr_ifindex && ml->type == mreq->mr_type &&
		    ml->alen == mreq->mr_alen && memcmp(ml->addr, mreq->mr_address, ml->alen) == 0) {
			if (--ml->count == 0) {
				struct net_device *dev;

				*mlp = ml->next;
				dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
				if (dev)
					packet_dev_mc(dev, ml, -1);
				kfree(ml);
			}
			break;
		}
	}
	rtnl_unlock();
	return 0;
}

void packet_flush_mclist(struct sock *sk)
{
	struct packet_sock *po = pkt_sk(sk);
	struct packet_mclist *ml;

	if (!po->mclist)
		return;

	rtnl_lock();
	while ((ml = po->mclist) != nullptr) {
		struct net_device *dev;

		po->mclist = ml->next;
		dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
		if (dev != nullptr)
			packet_dev_mc(dev, ml, -1);
		kfree(ml);
	}
	rtnl_unlock();
}

/* ------------------------------------------------------------ options */

static bool packet_has_ring(const struct packet_sock *po)
{
	return po->rx_ring.pg_vec || po->tx_ring.pg_vec;
}

int packet_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		      unsigned int optlen)
{
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	int val;

	if (level != SOL_PACKET)
		return -ENOPROTOOPT;

	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP: {
		struct packet_mreq_max mreq;
		unsigned int len = optlen;

		memset(&mreq, 0, sizeof(mreq));
		if (len < sizeof(struct packet_mreq))
			return -EINVAL;
		if (len > sizeof(mreq))
			len = sizeof(mreq);
		if (copy_from_user(&mreq, optval, len))
			return -EFAULT;
		if (len < mreq.mr_alen + __builtin_offsetof(struct packet_mreq_max, mr_address))
			return -EINVAL;
		if (optname == PACKET_ADD_MEMBERSHIP)
			return packet_mc_add(sk, &mreq);
		return packet_mc_drop(sk, &mreq);
	}

	case PACKET_RX_RING:
	case PACKET_TX_RING: {
		union tpacket_req_u req_u;
		unsigned int len = po->tp_version == TPACKET_V3 ? sizeof(struct tpacket_req3)
								  : sizeof(struct tpacket_req);

		if (optlen < len)
			return -EINVAL;
		memset(&req_u, 0, sizeof(req_u));
		if (copy_from_user(&req_u, optval, len))
			return -EFAULT;
		return packet_set_ring(sk, &req_u, 0, optname == PACKET_TX_RING);
	}

	case PACKET_COPY_THRESH:
		if (optlen != sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		po->copy_thresh = val;
		return 0;

	case PACKET_VERSION:
		if (optlen != sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		switch (val) {
		case TPACKET_V1:
		case TPACKET_V2:
		case TPACKET_V3:
			break;
		default:
			return -EINVAL;
		}
		lock_sock(sk);
		if (packet_has_ring(po)) {
			release_sock(sk);
			return -EBUSY;
		}
		po->tp_version = (enum tpacket_versions)val;
		release_sock(sk);
		return 0;

	case PACKET_RESERVE:
	case PACKET_LOSS:
	case PACKET_TX_HAS_OFF: {
		unsigned int uval;

		if (optlen != sizeof(uval))
			return -EINVAL;
		if (packet_has_ring(po))
			return -EBUSY;
		if (copy_from_user(&uval, optval, sizeof(uval)))
			return -EFAULT;
		if (optname == PACKET_RESERVE)
			po->tp_reserve = uval;
		else if (optname == PACKET_LOSS)
			po->tp_loss = !!uval;
		else
			po->tp_tx_has_off = !!uval;
		return 0;
	}

	case PACKET_AUXDATA:
	case PACKET_ORIGDEV:
		if (optlen < sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		if (optname == PACKET_AUXDATA)
			po->auxdata = !!val;
		else
			po->origdev = !!val;
		return 0;

	case PACKET_VNET_HDR:
		if (sock->type != SOCK_RAW)
			return -EINVAL;
		if (packet_has_ring(po))
			return -EBUSY;
		if (optlen < sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		po->has_vnet_hdr = !!val;
		return 0;

	case PACKET_TIMESTAMP:
		if (optlen != sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		po->tp_tstamp = (unsigned int)val;
		return 0;

	case PACKET_FANOUT:
		if (optlen != sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		return fanout_add(sk, (u16)(val & 0xffff), (u16)((unsigned int)val >> 16));

	case PACKET_FANOUT_DATA:
		if (!po->fanout)
			return -EINVAL;
		return fanout_set_data(po, optval, optlen);

	case PACKET_QDISC_BYPASS:
		if (optlen != sizeof(val))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof(val)))
			return -EFAULT;
		__atomic_store_n(&po->xmit, val ? &packet_direct_xmit : &dev_queue_xmit,
				 __ATOMIC_RELEASE);
		return 0;

	default:
		return -ENOPROTOOPT;
	}
}

int compat_packet_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			     unsigned int optlen)
{
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	/* Only a group's classic program differs for 32-bit callers, and a
	 * socket can be in no group here. */
	return packet_setsockopt(sock, level, optname, optval, optlen);
}

int packet_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
		      int __user *optlen)
{
	int len;
	int val, lv = sizeof(val);
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	void *data = &val;
	union tpacket_stats_u st;

	if (level != SOL_PACKET)
		return -ENOPROTOOPT;

	if (copy_from_user(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	switch (optname) {
	case PACKET_STATISTICS:
		spin_lock_bh(&sk->sk_receive_queue.lock);
		memcpy(&st, &po->stats, sizeof(st));
		memset(&po->stats, 0, sizeof(po->stats));
		spin_unlock_bh(&sk->sk_receive_queue.lock);

		if (po->tp_version == TPACKET_V3) {
			lv = sizeof(struct tpacket_stats_v3);
			st.stats3.tp_packets += st.stats3.tp_drops;
			data = &st.stats3;
		} else {
			lv = sizeof(struct tpacket_stats);
			st.stats1.tp_packets += st.stats1.tp_drops;
			data = &st.stats1;
		}
		break;
	case PACKET_AUXDATA:
		val = po->auxdata;
		break;
	case PACKET_ORIGDEV:
		val = po->origdev;
		break;
	case PACKET_VNET_HDR:
		val = po->has_vnet_hdr;
		break;
	case PACKET_VERSION:
		val = po->tp_version;
		break;
	case PACKET_HDRLEN:
		if (len > (int)sizeof(int))
			len = sizeof(int);
		val = 0;
		if (copy_from_user(&val, optval, (unsigned long)len))
			return -EFAULT;
		switch (val) {
		case TPACKET_V1:
		case TPACKET_V2:
			val = TPACKET2_HDRLEN;
			break;
		case TPACKET_V3:
			val = TPACKET3_HDRLEN;
			break;
		default:
			return -EINVAL;
		}
		break;
	case PACKET_RESERVE:
		val = (int)po->tp_reserve;
		break;
	case PACKET_LOSS:
		val = po->tp_loss;
		break;
	case PACKET_TIMESTAMP:
		val = (int)po->tp_tstamp;
		break;
	case PACKET_FANOUT:
		/* No group can be joined here. */
		val = 0;
		break;
	case PACKET_TX_HAS_OFF:
		val = po->tp_tx_has_off;
		break;
	case PACKET_QDISC_BYPASS:
		val = __atomic_load_n(&po->xmit, __ATOMIC_ACQUIRE) == packet_direct_xmit;
		break;
	case PACKET_ROLLOVER_STATS:
		/* Rollover state exists only inside a fanout group. */
		return -EINVAL;
	default:
		return -ENOPROTOOPT;
	}

	if (len > lv)
		len = lv;
	if (copy_to_user(optlen, &len, sizeof(len)))
		return -EFAULT;
	if (copy_to_user(optval, data, (unsigned long)len))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------------ ioctls */

int packet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;

	switch (cmd) {
	case TIOCOUTQ: {
		int amount = sk->sk_wmem_alloc.read() - 1;

		return copy_to_user((void __user *)arg, &amount, sizeof(amount)) ? -EFAULT : 0;
	}
	case FIONREAD: {
		struct sk_buff *skb;
		int amount = 0;

		spin_lock_bh(&sk->sk_receive_queue.lock);
		skb = skb_peek(&sk->sk_receive_queue);
		if (skb)
			amount = (int)skb->len;
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		return copy_to_user((void __user *)arg, &amount, sizeof(amount)) ? -EFAULT : 0;
	}
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, (void __user *)arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, (void __user *)arg);

	case 0x890B: /* routes */
	case 0x890C:
	case 0x8914: /* interface flags, addresses, masks */
	case 0x8915:
	case 0x8916:
	case 0x8917:
	case 0x8918:
	case 0x8919:
	case 0x891A:
	case 0x891B:
	case 0x891C:
	case 0x8953: /* ARP */
	case 0x8954:
	case 0x8955:
		return inet_dgram_ops.ioctl(sock, cmd, arg);

	default:
		return -ENOIOCTLCMD;
	}
}

/* ------------------------------------------------------------ /proc/net/packet */

static void *packet_seq_start(struct seq_file *seq, loff_t *pos) __acquires_rcu
{
	struct net *net = seq_file_net(seq);

	rcu_read_lock();
	return seq_hlist_start_head_rcu(&net->packet.sklist, *pos);
}

static void *packet_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct net *net = seq_file_net(seq);

	return seq_hlist_next_rcu(v, &net->packet.sklist, pos);
}

static void packet_seq_stop(struct seq_file *seq, void *v) __releases_rcu
{
	rcu_read_unlock();
}

static int packet_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
	} else {
		struct sock *s = hlist_entry((struct hlist_node *)v, struct sock, sk_node);
		const struct packet_sock *po = pkt_sk(s);

		seq_printf(seq, "%pK %-6d %-4d %04x   %-5d %1d %-6u %-6u %-6lu\n", s,
			   (int)s->sk_refcnt.read(), (int)s->sk_type, (unsigned int)ntohs(po->num),
			   po->ifindex, (int)po->running, (unsigned int)s->sk_rmem_alloc.read(),
			   from_kuid_munged(seq_user_ns(seq), sock_i_uid(s)), sock_i_ino(s));
	}
	return 0;
}

static const struct seq_operations packet_seq_ops = {
	.start = packet_seq_start,
	.stop = packet_seq_stop,
	.next = packet_seq_next,
	.show = packet_seq_show,
};

static int packet_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &packet_seq_ops, sizeof(struct seq_net_private));
}

const struct file_operations packet_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = packet_seq_open,
	.release = seq_release_net,
};

KOVRA_END_DECLS
