/* Generic netlink: families of commands and multicast groups sharing
 * netlink protocol 16, each under an id the controller "nlctrl" resolves
 * by name. */
#ifndef KOVRA_GENETLINK_H
#define KOVRA_GENETLINK_H

#include <kovra/netlink.h>
#include <kovra/list.h>
#include <kovra/moduleparam.h>
#include <uapi/kovra/genetlink.h>

struct genl_info;

/* A named multicast group of a family. */
struct genl_multicast_group {
	char name[GENL_NAMSIZ];
};

/* A family; ops, mcgrps and module are set by genl_register_family. */
struct genl_family {
	unsigned int id;	/* 0: allocate one */
	unsigned int hdrsize;
	char name[GENL_NAMSIZ];
	unsigned int version;
	unsigned int maxattr;
	bool netnsok;
	bool parallel_ops;
	int (*pre_doit)(const struct genl_ops *ops, struct sk_buff *skb, struct genl_info *info);
	void (*post_doit)(const struct genl_ops *ops, struct sk_buff *skb, struct genl_info *info);
	int (*mcast_bind)(struct net *net, int group);
	void (*mcast_unbind)(struct net *net, int group);
	struct nlattr **attrbuf;
	const struct genl_ops *ops;
	const struct genl_multicast_group *mcgrps;
	unsigned int n_ops;
	unsigned int n_mcgrps;
	unsigned int mcgrp_offset;
	struct list_head family_list;
	struct module *module;
};

/* What a command's doit is handed. */
struct genl_info {
	u32 snd_seq;
	u32 snd_portid;
	struct nlmsghdr *nlhdr;
	struct genlmsghdr *genlhdr;
	void *userhdr;
	struct nlattr **attrs;
	struct net *_net;
	void *user_ptr[2];
};

static inline struct net *genl_info_net(struct genl_info *info)
{
	return info->_net;
}

/* One command of a family. */
struct genl_ops {
	const struct nla_policy *policy;
	int (*doit)(struct sk_buff *skb, struct genl_info *info);
	int (*start)(struct netlink_callback *cb);
	int (*dumpit)(struct sk_buff *skb, struct netlink_callback *cb);
	int (*done)(struct netlink_callback *cb);
	u8 cmd;
	u8 internal_flags;
	u8 flags;	/* GENL_ADMIN_PERM, GENL_UNS_ADMIN_PERM */
};

KOVRA_BEGIN_DECLS
int __genl_register_family(struct genl_family *family);
int genl_unregister_family(struct genl_family *family);
static inline int _genl_register_family_with_ops_grps(struct genl_family *family,
						      const struct genl_ops *ops, size_t n_ops,
						      const struct genl_multicast_group *mcgrps,
						      size_t n_mcgrps, struct module *module)
{
	family->module = module;
	family->ops = ops;
	family->n_ops = (unsigned int)n_ops;
	family->mcgrps = mcgrps;
	family->n_mcgrps = (unsigned int)n_mcgrps;
	return __genl_register_family(family);
}
#define genl_register_family_with_ops_groups(family, ops, grps)                          \
	_genl_register_family_with_ops_grps((family), (ops), ARRAY_SIZE(ops), (grps),      \
					    ARRAY_SIZE(grps), THIS_MODULE)
#define genl_register_family_with_ops(family, ops) \
	_genl_register_family_with_ops_grps((family), (ops), ARRAY_SIZE(ops), nullptr, 0, THIS_MODULE)

/* Appends a generic message header; the family header, or null. */
void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, struct genl_family *family,
		  int flags, u8 cmd);
void genl_notify(struct genl_family *family, struct sk_buff *skb, struct genl_info *info,
		 u32 group, gfp_t flags);
int genlmsg_multicast_allns(struct genl_family *family, struct sk_buff *skb, u32 portid,
			    unsigned int group, gfp_t flags);
void genl_lock(void);
void genl_unlock(void);

static inline void *genlmsg_data(const struct genlmsghdr *gnlh)
{
	return (unsigned char *)gnlh + GENL_HDRLEN;
}
static inline int genlmsg_msg_size(int payload)
{
	return GENL_HDRLEN + payload;
}
static inline int genlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(genlmsg_msg_size(payload));
}
static inline struct sk_buff *genlmsg_new(size_t payload, gfp_t flags)
{
	return nlmsg_new((size_t)genlmsg_total_size((int)payload), flags);
}
static inline void genlmsg_end(struct sk_buff *skb, void *hdr)
{
	nlmsg_end(skb, (struct nlmsghdr *)((char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
static inline void genlmsg_cancel(struct sk_buff *skb, void *hdr)
{
	if (hdr)
		nlmsg_cancel(skb, (struct nlmsghdr *)((char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
/* Answers a request's sender. */
int genlmsg_reply(struct sk_buff *skb, struct genl_info *info);
/* The family header of a reply to a doit request. */
static inline void *genlmsg_put_reply(struct sk_buff *skb, struct genl_info *info,
				      struct genl_family *family, int flags, u8 cmd)
{
	return genlmsg_put(skb, info->snd_portid, info->snd_seq, family, flags, cmd);
}
KOVRA_END_DECLS

#endif
