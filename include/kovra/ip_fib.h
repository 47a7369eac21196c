/* The IPv4 forwarding information base: forwarding tables kept as
 * level-compressed tries of route entries, the shared route attributes
 * (fib_info) those entries point to, the per-namespace table registry, the
 * lookup entry points and the routes that follow interface addresses.
 * Tables change under RTNL; lookups run under RCU. */
#ifndef KOVRA_IP_FIB_H
#define KOVRA_IP_FIB_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/notifier.h>
#include <kovra/flow.h>
#include <kovra/fib_rules.h>
#include <uapi/kovra/rtnetlink.h>

struct net;
struct net_device;
struct sk_buff;
struct sock;
struct nlattr;
struct nla_policy;
struct nlmsghdr;
struct netlink_callback;
struct in_ifaddr;
struct rtable;
struct lwtunnel_state;
struct neighbour;

/* fib_flags, nh_flags, and the flags of route messages. */
#define NH_FLAG_DEAD		1
#define NH_FLAG_PERVASIVE	2
#define NH_FLAG_ONLINK		4
#define NH_FLAG_OFFLOAD		8
#define NH_FLAG_LINKDOWN	16
/* Flags that say how a next hop is doing, not what it is: two records
 * that differ only in them are the same route. */
#define NH_FLAG_COMPARE_MASK	(NH_FLAG_DEAD | NH_FLAG_LINKDOWN | NH_FLAG_OFFLOAD)

/* Lookup flags (FIB_LOOKUP_F_NOREF, 1, is the rule framework's). */
#define FIB_LOOKUP_F_IGNORE_LINKSTATE	0x2

/* Who asked for a change and how to answer. */
struct nl_info {
	struct nlmsghdr *nlh;
	struct net *nl_net;
	u32 portid;
};

/* A route request, from netlink or the old ioctls. */
struct fib_config {
	u8 fc_dst_len;
	u8 fc_tos;
	u8 fc_protocol;
	u8 fc_scope;
	u8 fc_type;
	u32 fc_table;
	__be32 fc_dst;
	__be32 fc_gw;
	int fc_oif;
	u32 fc_flags;
	u32 fc_priority;
	__be32 fc_prefsrc;
	struct nlattr *fc_mx;
	int fc_mx_len;
	struct rtnexthop *fc_mp;
	int fc_mp_len;
	u32 fc_flow;
	u32 fc_nlflags;
	struct nl_info fc_nlinfo;
	struct nlattr *fc_encap;
	u16 fc_encap_type;
};

/* The exception table of a next hop: 2048 buckets. */
#define FNHE_HASH_SHIFT		11
#define FNHE_HASH_SIZE		(1 << FNHE_HASH_SHIFT)
/* A chain longer than this recycles its oldest entry. */
#define FNHE_RECLAIM_DEPTH	5

/* What one destination behind a next hop has taught us. */
struct fib_nh_exception {
	struct fib_nh_exception __rcu *fnhe_next;
	int fnhe_genid;			/* namespace fnhe_genid when stored */
	__be32 fnhe_daddr;
	u32 fnhe_pmtu;			/* 0 = none */
	__be32 fnhe_gw;			/* 0 = none */
	unsigned long fnhe_expires;	/* jiffies, 0 = never */
	struct rtable __rcu *fnhe_rth_input;
	struct rtable __rcu *fnhe_rth_output;
	unsigned long fnhe_stamp;	/* last use or update */
	struct rcu_head rcu;
};

struct fnhe_hash_bucket {
	struct fib_nh_exception __rcu *chain;
};

struct fib_info;

/* One next hop of a route. */
struct fib_nh {
	struct net_device *nh_dev;	/* referenced */
	struct hlist_node nh_hash;	/* in fib_info_devhash, by nh_oif */
	struct fib_info *nh_parent;
	u32 nh_flags;
	u8 nh_scope;
	int nh_weight;
	atomic_t nh_upper_bound;	/* multipath: highest hash that picks it */
	u32 nh_tclassid;
	int nh_oif;
	__be32 nh_gw;
	__be32 nh_saddr;		/* cached preferred source ... */
	int nh_saddr_genid;		/* ... valid under this dev_addr_genid */
	struct rtable **nh_pcpu_rth_output;	/* per CPU */
	struct rtable *nh_rth_input;
	struct fnhe_hash_bucket *nh_exceptions;
	struct lwtunnel_state *nh_lwtstate;
};

/* Route attributes, shared by every trie entry that has them. */
struct fib_info {
	struct hlist_node fib_hash;
	struct hlist_node fib_lhash;
	struct net *fib_net;
	int fib_treeref;		/* trie entries; under fib_info_lock */
	atomic_t fib_clntref;		/* holders; the last frees the record */
	u32 fib_flags;
	u8 fib_dead;
	u8 fib_protocol;
	u8 fib_scope;
	u8 fib_type;
	__be32 fib_prefsrc;
	u32 fib_tb_id;
	u32 fib_priority;
	u32 *fib_metrics;		/* RTAX_MAX values, or dst_default_metrics */
	int fib_nhs;
	int fib_weight;
	unsigned int fib_offload_cnt;
	struct rcu_head rcu;
	struct fib_nh fib_nh[];
};

/* One route entry in a trie leaf. */
struct fib_alias {
	struct hlist_node fa_list;
	struct fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_state;
	u8 fa_slen;		/* 32 - prefix length */
	u32 tb_id;
	s16 fa_default;
	struct rcu_head rcu;
};
#define FA_S_ACCESSED 0x01

/* What a lookup found. */
struct fib_result {
	u8 prefixlen;
	u8 nh_sel;
	u8 type;
	u8 scope;
	u32 tclassid;
	struct fib_info *fi;
	struct fib_table *table;
	struct hlist_head *fa_head;
};

/* A forwarding table. */
struct fib_table {
	struct hlist_node tb_hlist;
	u32 tb_id;
	int tb_num_default;
	struct rcu_head rcu;
	unsigned long *tb_data;		/* the trie: __data, or an alias's */
	unsigned long __data[];
};

/* Type properties: what a lookup returns for a match, and the narrowest
 * scope a route of the type may have. */
struct fib_prop {
	int error;
	u8 scope;
};

#define FIB_TABLE_HASHSZ 256

/* Events of fib_chain. */
enum fib_event_type {
	FIB_EVENT_ENTRY_ADD = 0,
	FIB_EVENT_ENTRY_DEL = 1,
	FIB_EVENT_RULE_ADD = 2,
	FIB_EVENT_RULE_DEL = 3,
};

struct fib_notifier_info {
	struct net *net;
};

struct fib_entry_notifier_info {
	struct fib_notifier_info info;
	u32 dst;		/* host order */
	int dst_len;
	struct fib_info *fi;
	u8 tos;
	u8 type;
	u32 tb_id;
	u32 nlflags;
};

#define FIB_RES_NH(res)		((res).fi->fib_nh[(res).nh_sel])
#define FIB_RES_DEV(res)	(FIB_RES_NH(res).nh_dev)
#define FIB_RES_OIF(res)	(FIB_RES_NH(res).nh_oif)

KOVRA_BEGIN_DECLS
extern const struct fib_prop fib_props[RTN_MAX + 1];

/* The trie. */
struct fib_table *fib_trie_table(u32 id, struct fib_table *alias);
int fib_table_lookup(struct fib_table *tb, const struct flowi4 *flp, struct fib_result *res,
		     int fib_flags);
int fib_table_insert(struct net *net, struct fib_table *tb, struct fib_config *cfg);
int fib_table_delete(struct net *net, struct fib_table *tb, struct fib_config *cfg);
int fib_table_flush(struct net *net, struct fib_table *tb);
void fib_table_flush_external(struct fib_table *tb);
int fib_table_dump(struct fib_table *tb, struct sk_buff *skb, struct netlink_callback *cb);
struct fib_table *fib_trie_unmerge(struct fib_table *oldtb);
void fib_free_table(struct fib_table *tb);
void fib_trie_init(void);
int register_fib_notifier(struct notifier_block *nb);
int unregister_fib_notifier(struct notifier_block *nb);
int call_fib_notifiers(struct net *net, enum fib_event_type event_type,
		       struct fib_notifier_info *info);
int call_fib_entry_notifiers(struct net *net, enum fib_event_type event_type, u32 dst,
			     int dst_len, struct fib_info *fi, u8 tos, u8 type, u32 tb_id,
			     u32 nlflags);

/* Route attributes and next hops. */
struct fib_info *fib_create_info(struct fib_config *cfg);
void fib_release_info(struct fib_info *fi);
void free_fib_info(struct fib_info *fi);
/* Drops a holder's reference; the last frees the record. */
static inline void fib_info_put(struct fib_info *fi)
{
	if (fi->fib_clntref.dec_and_test())
		free_fib_info(fi);
}
int fib_nh_match(struct fib_config *cfg, struct fib_info *fi);
void fib_select_path(struct net *net, struct fib_result *res, struct flowi4 *fl4, int mp_hash);
void fib_select_multipath(struct fib_result *res, int hash);
void fib_select_default(const struct flowi4 *flp, struct fib_result *res);
int fib_sync_down_dev(struct net_device *dev, unsigned long event, bool force);
int fib_sync_down_addr(struct net_device *dev, __be32 local);
int fib_sync_up(struct net_device *dev, unsigned int nh_flags);
__be32 fib_info_update_nh_saddr(struct net *net, struct fib_nh *nh);
/* The preferred source of a lookup's result: the route's own, else its
 * next hop's, recomputed when the namespace's addresses changed. */
__be32 fib_result_prefsrc(struct net *net, struct fib_result *res);
int ip_fib_check_default(__be32 gw, struct net_device *dev);
int fib_dump_info(struct sk_buff *skb, u32 portid, u32 seq, int event, u32 tb_id, u32 type,
		  __be32 dst, int dst_len, u8 tos, struct fib_info *fi, unsigned int flags);
void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
	       struct nl_info *info, unsigned int nlm_flags);
/* Whether a link-down next hop should be passed over: its device says so. */
bool fib_nh_linkdown_ignored(const struct fib_nh *nh);
/* The weights-to-bounds arithmetic of multipath balancing (RTNL held). */
void fib_rebalance(struct fib_info *fi);
/* Key of the multipath hash, drawn when the first multipath route is made. */
extern u32 fib_multipath_secret;

/* Tables, requests and address routes. */
struct fib_table *fib_get_table(struct net *net, u32 id);
struct fib_table *fib_new_table(struct net *net, u32 id);
int fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags);
/* The attribute policy of IPv4 route messages (requests and queries). */
extern const struct nla_policy rtm_ipv4_policy[RTA_MAX + 1];
int inet_rtm_newroute(struct sk_buff *skb, struct nlmsghdr *nlh);
int inet_rtm_delroute(struct sk_buff *skb, struct nlmsghdr *nlh);
int inet_dump_fib(struct sk_buff *skb, struct netlink_callback *cb);
int ip_rt_ioctl(struct net *net, unsigned int cmd, void __user *arg);
void fib_add_ifaddr(struct in_ifaddr *ifa);
void fib_del_ifaddr(struct in_ifaddr *ifa, struct in_ifaddr *iprim);
unsigned int inet_addr_type(struct net *net, __be32 addr);
unsigned int inet_addr_type_table(struct net *net, __be32 addr, u32 tb_id);
unsigned int inet_dev_addr_type(struct net *net, const struct net_device *dev, __be32 addr);
unsigned int inet_addr_type_dev_table(struct net *net, const struct net_device *dev,
				      __be32 addr);
__be32 fib_compute_spec_dst(struct sk_buff *skb);
void fib_flush(struct net *net);
int fib_unmerge(struct net *net);
void fib_disable_ip(struct net_device *dev, unsigned long event, bool force);
void ip_fib_init(void);

/* Later parts of the IPv4 stack that the tables call. */
void rt_cache_flush(struct net *net);
void rt_flush_dev(struct net_device *dev);
/* The rule-driven lookup, used once custom rules exist: 0 or an error
 * (-ENETUNREACH when no rule gave a result); res->tclassid is the
 * deciding rule's realm. */
int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res,
		 unsigned int flags);
/* Per-namespace policy rules of the family: the default rules of the
 * local, main and default tables. */
int fib4_rules_init(struct net *net);
void fib4_rules_exit(struct net *net);
/* The routing /proc files of a namespace. */
int fib_proc_init(struct net *net);
void fib_proc_exit(struct net *net);
KOVRA_END_DECLS

#endif
