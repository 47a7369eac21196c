/* Packet sockets (family 17): the socket record, its memberships and the
 * hooks that rings and fanout groups plug into. */
#ifndef KOVRA_IF_PACKET_H
#define KOVRA_IF_PACKET_H

#include <kovra/sock.h>
#include <kovra/netdevice.h>
#include <kovra/mutex.h>
#include <uapi/kovra/if_packet.h>

struct packet_fanout;
struct packet_rollover;

union tpacket_req_u {
	struct tpacket_req req;
	struct tpacket_req3 req3;
};

/* One interface membership held by a socket. */
struct packet_mclist {
	struct packet_mclist *next;
	int ifindex;
	int count;	/* how many times this socket added it */
	unsigned short type;
	unsigned short alen;
	unsigned char addr[32];
};

/* A receive or transmit ring: pg_vec is null while there is none. */
struct packet_ring_buffer {
	char **pg_vec;
	unsigned int *pending_refcnt;		/* transmit ring only */
};

union tpacket_stats_u {
	struct tpacket_stats stats1;
	struct tpacket_stats_v3 stats3;
};

struct packet_sock {
	struct sock sk;	/* first: a packet_sock is a sock */
	struct packet_fanout *fanout;
	union tpacket_stats_u stats;
	struct packet_ring_buffer rx_ring;
	struct packet_ring_buffer tx_ring;
	int copy_thresh;
	spinlock_t bind_lock;
	struct mutex pg_vec_lock;
	unsigned int running : 1;
	unsigned int auxdata : 1;
	unsigned int origdev : 1;
	unsigned int has_vnet_hdr : 1;
	int pressure;
	int ifindex;	/* 0 all interfaces, -1 the bound one was unregistered */
	__be16 num;	/* bound protocol; 0 receives nothing */
	struct packet_rollover *rollover;
	struct packet_mclist *mclist;
	atomic_t mapped;
	enum tpacket_versions tp_version;
	unsigned int tp_hdrlen;
	unsigned int tp_reserve;
	unsigned int tp_loss : 1;
	unsigned int tp_tx_has_off : 1;
	unsigned int tp_tstamp;
	struct net_device __rcu *cached_dev;
	int (*xmit)(struct sk_buff *skb);
	struct packet_type prot_hook;
};

static inline struct packet_sock *pkt_sk(struct sock *sk)
{
	return (struct packet_sock *)sk;
}

KOVRA_BEGIN_DECLS
extern struct proto packet_proto;
extern const struct proto_ops packet_ops;
extern const struct proto_ops packet_ops_spkt;

void register_prot_hook(struct sock *sk);
void __unregister_prot_hook(struct sock *sk, bool sync);
int packet_direct_xmit(struct sk_buff *skb);
int packet_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
	       struct net_device *orig_dev);

/* Options, memberships, ioctls and /proc/net/packet (af_packet_ctl.cpp). */
int packet_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		      unsigned int optlen);
int packet_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
		      int __user *optlen);
int compat_packet_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
			     unsigned int optlen);
int packet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
void packet_flush_mclist(struct sock *sk);
void packet_dev_mclist_delete(struct net_device *dev, struct packet_mclist **mlp);
extern const struct file_operations packet_seq_fops;

/* Rings and fanout groups. */
int packet_set_ring(struct sock *sk, union tpacket_req_u *req_u, int closing, int tx_ring);
int tpacket_snd(struct packet_sock *po, struct msghdr *msg);
unsigned int packet_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
int packet_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
int fanout_add(struct sock *sk, u16 id, u16 type_flags);
struct packet_fanout *fanout_release(struct sock *sk);
void fanout_release_data(struct packet_fanout *f);
int fanout_set_data(struct packet_sock *po, char __user *data, unsigned int len);
void __fanout_link(struct sock *sk, struct packet_sock *po);
void __fanout_unlink(struct sock *sk, struct packet_sock *po);
KOVRA_END_DECLS

#endif
