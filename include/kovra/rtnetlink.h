/* Routing netlink: the RTNL mutex that serialises network configuration,
 * the handler table of (family, message type) pairs, link types and
 * per-family link extensions, link messages and notifications, and the
 * helpers other configuration code uses to answer and announce. */
#ifndef KOVRA_RTNETLINK_H
#define KOVRA_RTNETLINK_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/rcupdate.h>
#include <uapi/kovra/rtnetlink.h>
#include <uapi/kovra/if_link.h>

struct net_device;
struct sk_buff;
struct nlmsghdr;
struct nlattr;
struct nla_policy;
struct netlink_callback;
struct net;
struct dst_entry;
struct ndmsg;

typedef int (*rtnl_doit_func)(struct sk_buff *skb, struct nlmsghdr *nlh);
typedef int (*rtnl_dumpit_func)(struct sk_buff *skb, struct netlink_callback *cb);
typedef u16 (*rtnl_calcit_func)(struct sk_buff *skb, struct nlmsghdr *nlh);

/* A link type that routing netlink creates devices of. */
struct rtnl_link_ops {
	struct list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	int maxtype;
	const struct nla_policy *policy;
	int (*validate)(struct nlattr *tb[], struct nlattr *data[]);
	int (*newlink)(struct net *src_net, struct net_device *dev, struct nlattr *tb[],
		       struct nlattr *data[]);
	int (*changelink)(struct net_device *dev, struct nlattr *tb[], struct nlattr *data[]);
	/* Queues dev for deletion on head (unregister_netdevice_queue). */
	void (*dellink)(struct net_device *dev, struct list_head *head);
	size_t (*get_size)(const struct net_device *dev);
	int (*fill_info)(struct sk_buff *skb, const struct net_device *dev);
	size_t (*get_xstats_size)(const struct net_device *dev);
	int (*fill_xstats)(struct sk_buff *skb, const struct net_device *dev);
	unsigned int (*get_num_tx_queues)(void);
	unsigned int (*get_num_rx_queues)(void);
	int slave_maxtype;
	const struct nla_policy *slave_policy;
	int (*slave_validate)(struct nlattr *tb[], struct nlattr *data[]);
	int (*slave_changelink)(struct net_device *dev, struct net_device *slave_dev,
				struct nlattr *tb[], struct nlattr *data[]);
	size_t (*get_slave_size)(const struct net_device *dev, const struct net_device *slave_dev);
	int (*fill_slave_info)(struct sk_buff *skb, const struct net_device *dev,
			       const struct net_device *slave_dev);
	struct net *(*get_link_net)(const struct net_device *dev);
	size_t (*get_linkxstats_size)(const struct net_device *dev, int attr);
	int (*fill_linkxstats)(struct sk_buff *skb, const struct net_device *dev, int *prividx,
			       int attr);
};

/* A per-address-family extension of link messages (IFLA_AF_SPEC). */
struct rtnl_af_ops {
	struct list_head list;
	int family;
	int (*fill_link_af)(struct sk_buff *skb, const struct net_device *dev, u32 ext_filter_mask);
	size_t (*get_link_af_size)(const struct net_device *dev, u32 ext_filter_mask);
	int (*validate_link_af)(const struct net_device *dev, const struct nlattr *attr);
	int (*set_link_af)(struct net_device *dev, const struct nlattr *attr);
};

/* What a driver reports of one virtual function (ndo_get_vf_config). */
struct ifla_vf_info {
	u32 vf;
	u8 mac[32];
	u32 vlan;
	u32 qos;
	u32 spoofchk;
	u32 linkstate;
	u32 min_tx_rate;
	u32 max_tx_rate;
	u32 rss_query_en;
	u32 trusted;
	__be16 vlan_proto;
};

/* A virtual function's counters (ndo_get_vf_stats). */
struct ifla_vf_stats {
	u64 rx_packets;
	u64 tx_packets;
	u64 rx_bytes;
	u64 tx_bytes;
	u64 broadcast;
	u64 multicast;
};

/* A pointer that RTNL protects. */
#define rtnl_dereference(p) rcu_dereference_protected(p, rtnl_is_locked())

/* Family numbers the core registers handlers for. */
#define PF_BRIDGE 7

KOVRA_BEGIN_DECLS
/* The lock. */
void rtnl_lock(void);
/* Releases RTNL; the device layer's deferred teardown runs first. */
void rtnl_unlock(void);
/* Releases RTNL without running the teardown (the teardown's own). */
void __rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
/* Frees a list of buffers once RTNL is released. */
void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail);

/* Handler table. */
int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		    rtnl_calcit_func calcit);
void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		   rtnl_calcit_func calcit);
int rtnl_unregister(int protocol, int msgtype);
void rtnl_unregister_all(int protocol);

/* Link types and family extensions. */
int __rtnl_link_register(struct rtnl_link_ops *ops);
int rtnl_link_register(struct rtnl_link_ops *ops);
void __rtnl_link_unregister(struct rtnl_link_ops *ops);
void rtnl_link_unregister(struct rtnl_link_ops *ops);
const struct rtnl_link_ops *rtnl_link_ops_get(const char *kind);
void rtnl_af_register(struct rtnl_af_ops *ops);
void __rtnl_af_unregister(struct rtnl_af_ops *ops);
void rtnl_af_unregister(struct rtnl_af_ops *ops);
/* The registered extension of a family, or null (RTNL held). */
const struct rtnl_af_ops *rtnl_af_lookup(int family);
/* The list of registered extensions, in registration order. */
struct list_head *rtnl_af_list(void);

/* Sending. */
int rtnetlink_send(struct sk_buff *skb, struct net *net, u32 pid, unsigned int group, int echo);
int rtnl_unicast(struct sk_buff *skb, struct net *net, u32 pid);
void rtnl_notify(struct sk_buff *skb, struct net *net, u32 pid, u32 group, struct nlmsghdr *nlh,
		 gfp_t flags);
void rtnl_set_sk_err(struct net *net, u32 group, int error);
int rtnetlink_put_metrics(struct sk_buff *skb, u32 *metrics);
int rtnl_put_cacheinfo(struct sk_buff *skb, struct dst_entry *dst, u32 id, long expires,
		       u32 error);

/* Dispatch and start-up. */
int rtnetlink_rcv_msg(struct sk_buff *skb, struct nlmsghdr *nlh);
void rtnetlink_rcv(struct sk_buff *skb);
int rtnl_dump_all(struct sk_buff *skb, struct netlink_callback *cb);
u16 rtnl_calcit(struct sk_buff *skb, struct nlmsghdr *nlh);
void rtnetlink_init(void);

/* Link messages. */
extern const struct nla_policy ifla_policy[IFLA_MAX + 1];
extern const struct nla_policy ifla_info_policy[IFLA_INFO_MAX + 1];
int rtnl_fill_ifinfo(struct sk_buff *skb, struct net_device *dev, int type, u32 pid, u32 seq,
		     u32 change, unsigned int flags, u32 ext_filter_mask);
size_t if_nlmsg_size(const struct net_device *dev, u32 ext_filter_mask);
int rtnl_nla_parse_ifla(struct nlattr **tb, const struct nlattr *head, int len);
struct sk_buff *rtmsg_ifinfo_build_skb(int type, struct net_device *dev, unsigned int change,
				       gfp_t flags);
void rtmsg_ifinfo_send(struct sk_buff *skb, struct net_device *dev, gfp_t flags);
/* Announces a device's new state (change: the flags that changed). */
void rtmsg_ifinfo(int type, struct net_device *dev, unsigned int change, gfp_t flags);

/* Link requests. */
int rtnl_newlink(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_setlink(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_dellink(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_getlink(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_dump_ifinfo(struct sk_buff *skb, struct netlink_callback *cb);
struct net_device *rtnl_create_link(struct net *net, const char *ifname,
				    unsigned char name_assign_type,
				    const struct rtnl_link_ops *ops, struct nlattr *tb[]);
int rtnl_configure_link(struct net_device *dev, const struct ifinfomsg *ifm);
int rtnl_delete_link(struct net_device *dev);
struct net *rtnl_link_get_net(struct net *src_net, struct nlattr *tb[]);

/* Forwarding database, bridge links and statistics. */
int rtnl_fdb_add(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_fdb_del(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_fdb_dump(struct sk_buff *skb, struct netlink_callback *cb);
int ndo_dflt_fdb_add(struct ndmsg *ndm, struct nlattr *tb[], struct net_device *dev,
		     const unsigned char *addr, u16 vid, u16 flags);
int ndo_dflt_fdb_del(struct ndmsg *ndm, struct nlattr *tb[], struct net_device *dev,
		     const unsigned char *addr, u16 vid);
int ndo_dflt_fdb_dump(struct sk_buff *skb, struct netlink_callback *cb, struct net_device *dev,
		      struct net_device *filter_dev, int *idx);
int rtnl_bridge_getlink(struct sk_buff *skb, struct netlink_callback *cb);
int rtnl_bridge_setlink(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_bridge_dellink(struct sk_buff *skb, struct nlmsghdr *nlh);
int ndo_dflt_bridge_getlink(struct sk_buff *skb, u32 pid, u32 seq, struct net_device *dev,
			    u16 mode, u32 flags, u32 mask, int nlflags, u32 filter_mask,
			    int (*vlan_fill)(struct sk_buff *skb, struct net_device *dev,
					     u32 filter_mask));
int rtnl_stats_get(struct sk_buff *skb, struct nlmsghdr *nlh);
int rtnl_stats_dump(struct sk_buff *skb, struct netlink_callback *cb);
KOVRA_END_DECLS

#endif
