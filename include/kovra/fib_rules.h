/* The policy-rule framework: one ordered rule list per (namespace,
 * family), walked by lookups to choose a routing table, served over
 * routing netlink.  Each family supplies a fib_rules_ops template with its
 * rule size, matching, actions and attributes. */
#ifndef KOVRA_FIB_RULES_H
#define KOVRA_FIB_RULES_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/atomic.h>
#include <kovra/rcupdate.h>
#include <kovra/flow.h>
#include <uapi/kovra/fib_rules.h>

struct net;
struct sk_buff;
struct nlattr;
struct nlmsghdr;
struct nla_policy;
struct module;

struct fib_rule {
	struct list_head list;		/* in ops->rules_list (RCU) */
	int iifindex;			/* 0 any; -1 named device absent */
	int oifindex;
	u32 mark;
	u32 mark_mask;
	u32 flags;			/* RULE_FLAG_PERMANENT, RULE_FLAG_INVERT */
	u32 table;
	u8 action;			/* FR_ACT_* */
	u8 l3mdev;			/* table from the flow's L3 master */
	u32 target;			/* goto: the target's priority */
	__be64 tun_id;			/* 0 any */
	struct fib_rule __rcu *ctarget;	/* the resolved goto target */
	struct net *fr_net;
	atomic_t refcnt;
	u32 pref;			/* lower is examined first */
	int suppress_ifgroup;		/* -1 off */
	int suppress_prefixlen;		/* -1 off */
	char iifname[16];		/* empty: any */
	char oifname[16];
	struct rcu_head rcu;
};

/* fib_lookup_arg.flags. */
#define FIB_LOOKUP_F_NOREF	0x1	/* no reference on the deciding rule */

struct fib_lookup_arg {
	void *lookup_ptr;
	void *result;		/* family data */
	struct fib_rule *rule;	/* out: the rule that decided */
	u32 table;		/* chosen by an L3 master device */
	int flags;
};

struct fib_rules_ops {
	int family;
	struct list_head list;		/* in the namespace's rules_ops */
	int rule_size;
	int addr_size;
	int unresolved_rules;
	int nr_goto_rules;

	/* 0, -EAGAIN (go on with the next rule) or another error. */
	int (*action)(struct fib_rule *rule, struct flowi *fl, int flags,
		      struct fib_lookup_arg *arg);
	/* True discards a result (optional). */
	bool (*suppress)(struct fib_rule *rule, struct fib_lookup_arg *arg);
	int (*match)(struct fib_rule *rule, struct flowi *fl, int flags);
	int (*configure)(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh,
			 struct nlattr **tb);
	int (*delete_)(struct fib_rule *rule);			/* optional */
	/* Non-zero when the rule equals the request. */
	int (*compare)(struct fib_rule *rule, struct fib_rule_hdr *frh, struct nlattr **tb);
	int (*fill)(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh);
	size_t (*nlmsg_payload)(struct fib_rule *rule);		/* optional */
	void (*flush_cache)(struct fib_rules_ops *ops);		/* optional */

	int nlgroup;
	const struct nla_policy *policy;
	struct list_head rules_list;
	struct module *owner;
	struct net *fro_net;
	struct rcu_head rcu;
};

KOVRA_BEGIN_DECLS
/* The namespace's copy of tmpl, or an error pointer (-ENOMEM, -EINVAL,
 * -EEXIST). */
struct fib_rules_ops *fib_rules_register(const struct fib_rules_ops *tmpl, struct net *net);
void fib_rules_unregister(struct fib_rules_ops *ops);
/* Appends a to-table rule while ops is not yet visible: 0 or -ENOMEM. */
int fib_default_rule_add(struct fib_rules_ops *ops, u32 pref, u32 table, u32 flags);
/* The deciding rule's action result (the rule in arg->rule), or -ESRCH. */
int fib_rules_lookup(struct fib_rules_ops *ops, struct flowi *fl, int flags,
		     struct fib_lookup_arg *arg);
/* Routing-netlink handlers (RTNL held). */
int fib_nl_newrule(struct sk_buff *skb, struct nlmsghdr *nlh);
int fib_nl_delrule(struct sk_buff *skb, struct nlmsghdr *nlh);

static inline void fib_rule_get(struct fib_rule *rule)
{
	rule->refcnt.inc();
}

/* Drops a reference; the last frees the rule after a grace period. */
void fib_rule_put(struct fib_rule *rule);
KOVRA_END_DECLS

#endif
