/* IPv4 multicast group membership of devices and sockets. */
#ifndef KOVRA_IGMP_H
#define KOVRA_IGMP_H

#include <kovra/types.h>
#include <kovra/in.h>
#include <kovra/atomic.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>
#include <kovra/rcupdate.h>

struct in_device;
struct sock;

/* A membership request: group, interface address, interface index. */
struct ip_mreqn {
	struct in_addr imr_multiaddr;
	struct in_addr imr_address;
	int imr_ifindex;
};
static_assert(sizeof(struct ip_mreqn) == 12);

/* Source filter modes. */
#define MCAST_EXCLUDE	0
#define MCAST_INCLUDE	1

/* A whole source filter of a group (IP_MSFILTER): 16 bytes, then the
 * sources. */
struct ip_msfilter {
	__be32 imsf_multiaddr;
	__be32 imsf_interface;
	u32 imsf_fmode;
	u32 imsf_numsrc;
	__be32 imsf_slist[1];
};
#define IP_MSFILTER_SIZE(numsrc) \
	(sizeof(struct ip_msfilter) - sizeof(__be32) + (numsrc) * sizeof(__be32))
static_assert(IP_MSFILTER_SIZE(0) == 16);

/* The protocol-independent requests (MCAST_*) carry their addresses in
 * 128-byte slots of any family. */
struct __kernel_sockaddr_storage {
	unsigned short ss_family;
	char __data[128 - sizeof(unsigned short)];
} __attribute__((aligned(8)));

struct group_req {
	u32 gr_interface;
	struct __kernel_sockaddr_storage gr_group;
};
static_assert(sizeof(struct group_req) == 136);

struct group_source_req {
	u32 gsr_interface;
	struct __kernel_sockaddr_storage gsr_group;
	struct __kernel_sockaddr_storage gsr_source;
};
static_assert(sizeof(struct group_source_req) == 264);

struct group_filter {
	u32 gf_interface;
	struct __kernel_sockaddr_storage gf_group;
	u32 gf_fmode;
	u32 gf_numsrc;
	struct __kernel_sockaddr_storage gf_slist[1];
};
#define GROUP_FILTER_SIZE(numsrc) \
	(sizeof(struct group_filter) - sizeof(struct __kernel_sockaddr_storage) + \
	 (numsrc) * sizeof(struct __kernel_sockaddr_storage))
static_assert(GROUP_FILTER_SIZE(0) == 144);

/* IGMP messages (network order). */
struct igmphdr {
	u8 type;
	u8 code;		/* version 2: maximum response time, 1/10 s */
	u16 csum;		/* Internet checksum */
	__be32 group;
};
static_assert(sizeof(struct igmphdr) == 8);

struct igmpv3_grec {
	u8 grec_type;
	u8 grec_auxwords;
	__be16 grec_nsrcs;
	__be32 grec_mca;
	__be32 grec_src[];
};
static_assert(sizeof(struct igmpv3_grec) == 8);

struct igmpv3_report {
	u8 type;
	u8 resv1;
	u16 csum;		/* Internet checksum */
	__be16 resv2;
	__be16 ngrec;
	struct igmpv3_grec grec[];
};
static_assert(sizeof(struct igmpv3_report) == 8);

struct igmpv3_query {
	u8 type;
	u8 code;
	u16 csum;		/* Internet checksum */
	__be32 group;
	u8 qrv : 3, suppress : 1, resv : 4;
	u8 qqic;
	__be16 nsrcs;
	__be32 srcs[];
};
static_assert(sizeof(struct igmpv3_query) == 12);

/* One source of a device group. */
struct ip_sf_list {
	struct ip_sf_list *sf_next;
	unsigned long sf_count[2];	/* filters naming it, per mode */
	__be32 sf_inaddr;
	unsigned char sf_gsresp;	/* named in a pending group-and-source query */
	unsigned char sf_oldin;		/* was included before this change */
	unsigned char sf_crcount;	/* change reports still to send */
};

/* One group on one device. */
struct ip_mc_list {
	struct in_device *interface;
	__be32 multiaddr;
	unsigned int sfmode;
	struct ip_sf_list *sources;
	struct ip_sf_list *tomb;
	unsigned long sfcount[2];
	union {
		struct ip_mc_list *next;
		struct ip_mc_list __rcu *next_rcu;
	};
	struct ip_mc_list __rcu *next_hash;
	struct timer_list timer;
	int users;
	atomic_t refcnt;
	spinlock_t lock;
	char tm_running;
	char reporter;
	char unsolicit_count;
	char loaded;
	unsigned char gsquery;
	unsigned char crcount;
	struct rcu_head rcu;
};

/* A socket's source list of one membership; grows 10 slots at a time. */
struct ip_sf_socklist {
	unsigned int sl_max;
	unsigned int sl_count;
	struct rcu_head rcu;
	__be32 sl_addr[];
};
#define IP_SFLSIZE(count) (sizeof(struct ip_sf_socklist) + (count) * sizeof(__be32))
#define IP_SFBLOCK 10

/* One membership of a socket. */
struct ip_mc_socklist {
	struct ip_mc_socklist __rcu *next_rcu;
	struct ip_mreqn multi;
	unsigned int sfmode;
	struct ip_sf_socklist __rcu *sflist;
	struct rcu_head rcu;
};

struct ip_mreq_source;

struct sk_buff;

KOVRA_BEGIN_DECLS
int igmp_mc_init(void);
/* The receive handler of IP protocol 2; always 0. */
int igmp_rcv(struct sk_buff *skb);
/* 0 when skb is a valid IPv4 IGMP packet (-EINVAL malformed, -ENOMSG not
 * IGMP or an unknown type); *skb_trimmed, if asked for, is skb cut to its
 * IP length, a clone the caller frees when it differs from skb. */
int ip_mc_check_igmp(struct sk_buff *skb, struct sk_buff **skb_trimmed);
/* A device's group state over its life. */
void ip_mc_init_dev(struct in_device *in_dev);
void ip_mc_up(struct in_device *in_dev);
void ip_mc_down(struct in_device *in_dev);
void ip_mc_destroy_dev(struct in_device *in_dev);
void ip_mc_unmap(struct in_device *in_dev);
void ip_mc_remap(struct in_device *in_dev);
/* A socket's memberships. */
int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr);
void ip_mc_drop_socket(struct sock *sk);
int ip_mc_source(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex);
int ip_mc_msfilter(struct sock *sk, struct ip_msfilter *msf, int ifindex);
int ip_mc_msfget(struct sock *sk, struct ip_msfilter *msf, struct ip_msfilter __user *optval,
		 int __user *optlen);
int ip_mc_gsfget(struct sock *sk, struct group_filter *gsf, struct group_filter __user *optval,
		 int __user *optlen);
/* A device's users of a group (RTNL). */
void ip_mc_inc_group(struct in_device *in_dev, __be32 addr);
void ip_mc_dec_group(struct in_device *in_dev, __be32 addr);
/* Whether this host listens to mc_addr on the device for src and proto
 * (under RCU). */
int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto);
/* Whether the socket's source filters let a datagram from rmt_addr to
 * loc_addr on interface dif through. */
int ip_mc_sf_allow(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif);
KOVRA_END_DECLS

#endif
