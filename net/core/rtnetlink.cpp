/* Routing netlink: the RTNL mutex, the handler table by (family, message
 * type), the dispatcher behind the protocol-0 kernel socket, the registry
 * of link types and per-family link extensions, the notification helpers
 * and the translation of device events into link notifications. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>
#include <kovra/wait.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/capability.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/sprintf.h>
#include <kovra/netlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/dst.h>
#include <kovra/jiffies.h>
#include <kovra/tcp.h>
#include <kovra/socket.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(rtnl_mutex);
/* Buffers whose freeing waits for the release of RTNL. */
static struct sk_buff *defer_kfree_skb_list;

/* Taken and released in different functions, as RTNL's users pair them. */
void rtnl_lock(void) __no_thread_safety_analysis
{
	mutex_lock(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_lock);

void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail)
{
	if (head && tail) {
		tail->next = defer_kfree_skb_list;
		defer_kfree_skb_list = head;
	}
}
EXPORT_SYMBOL(rtnl_kfree_skbs);

/* Long chains are freed outside the lock, yielding between buffers. */
void __rtnl_unlock(void) __no_thread_safety_analysis
{
	struct sk_buff *head = defer_kfree_skb_list;

	defer_kfree_skb_list = nullptr;
	mutex_unlock(&rtnl_mutex);
	while (head) {
		struct sk_buff *next = head->next;

		kfree_skb(head);
		cond_resched();
		head = next;
	}
}

/* The device layer finishes the teardowns queued under the lock. */
void rtnl_unlock(void) __no_thread_safety_analysis
{
	netdev_run_todo();
}
EXPORT_SYMBOL(rtnl_unlock);

int rtnl_trylock(void) __no_thread_safety_analysis
{
	return mutex_trylock(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_trylock);

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_is_locked);

/* ---------------------------------------------------------------- handler table */

struct rtnl_link {
	rtnl_doit_func doit;
	rtnl_dumpit_func dumpit;
	rtnl_calcit_func calcit;
};

#define RTNL_FAMILY_MAX 129
static struct rtnl_link *rtnl_msg_handlers[RTNL_FAMILY_MAX + 1];

static inline int rtm_msgindex(int msgtype)
{
	int msgindex = msgtype - RTM_BASE;

	BUG_ON(msgindex < 0 || msgindex >= RTM_NR_MSGTYPES);
	return msgindex;
}

int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		    rtnl_calcit_func calcit)
{
	struct rtnl_link *tab;
	int msgindex;

	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	msgindex = rtm_msgindex(msgtype);

	tab = rtnl_msg_handlers[protocol];
	if (!tab) {
		tab = (struct rtnl_link *)kcalloc(RTM_NR_MSGTYPES, sizeof(*tab), GFP_KERNEL);
		if (!tab)
			return -ENOBUFS;
		rtnl_msg_handlers[protocol] = tab;
	}
	if (doit)
		tab[msgindex].doit = doit;
	if (dumpit)
		tab[msgindex].dumpit = dumpit;
	if (calcit)
		tab[msgindex].calcit = calcit;
	return 0;
}
EXPORT_SYMBOL_GPL(__rtnl_register);

void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		   rtnl_calcit_func calcit)
{
	if (__rtnl_register(protocol, msgtype, doit, dumpit, calcit) < 0)
		panic("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n",
		      protocol, msgtype);
}
EXPORT_SYMBOL_GPL(rtnl_register);

int rtnl_unregister(int protocol, int msgtype)
{
	int msgindex;

	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	msgindex = rtm_msgindex(msgtype);
	if (!rtnl_msg_handlers[protocol])
		return -ENOENT;
	rtnl_msg_handlers[protocol][msgindex].doit = nullptr;
	rtnl_msg_handlers[protocol][msgindex].dumpit = nullptr;
	rtnl_msg_handlers[protocol][msgindex].calcit = nullptr;
	return 0;
}
EXPORT_SYMBOL_GPL(rtnl_unregister);

void rtnl_unregister_all(int protocol)
{
	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	kfree(rtnl_msg_handlers[protocol]);
	rtnl_msg_handlers[protocol] = nullptr;
}
EXPORT_SYMBOL_GPL(rtnl_unregister_all);

enum rtnl_fn { RTNL_DOIT, RTNL_DUMPIT, RTNL_CALCIT };

static bool rtnl_has(const struct rtnl_link *link, enum rtnl_fn fn)
{
	switch (fn) {
	case RTNL_DOIT:
		return link->doit;
	case RTNL_DUMPIT:
		return link->dumpit;
	case RTNL_CALCIT:
		return link->calcit;
	}
	return false;
}

/* The family's handlers for a message type when they have that function,
 * else the family-0 fallback's. */
static struct rtnl_link *rtnl_slot(int family, int msgindex, enum rtnl_fn fn)
{
	struct rtnl_link *tab = nullptr;

	if (family >= 0 && family <= RTNL_FAMILY_MAX)
		tab = rtnl_msg_handlers[family];
	if (tab && rtnl_has(&tab[msgindex], fn))
		return &tab[msgindex];
	tab = rtnl_msg_handlers[AF_UNSPEC];
	if (tab && rtnl_has(&tab[msgindex], fn))
		return &tab[msgindex];
	return nullptr;
}

/* ---------------------------------------------------------------- link types */

static LIST_HEAD(link_ops);

static const struct rtnl_link_ops *rtnl_link_ops_find(const char *kind)
{
	const struct rtnl_link_ops *ops;

	list_for_each_entry(ops, &link_ops, list) {
		if (!strcmp(ops->kind, kind))
			return ops;
	}
	return nullptr;
}

const struct rtnl_link_ops *rtnl_link_ops_get(const char *kind)
{
	return rtnl_link_ops_find(kind);
}

int __rtnl_link_register(struct rtnl_link_ops *ops)
{
	if (rtnl_link_ops_find(ops->kind))
		return -EEXIST;
	/* A type that only sets devices up is deleted like any device. */
	if (ops->setup && !ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}
EXPORT_SYMBOL_GPL(__rtnl_link_register);

int rtnl_link_register(struct rtnl_link_ops *ops)
{
	int err;

	rtnl_lock();
	err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL_GPL(rtnl_link_register);

static void __rtnl_kill_links(struct net *net, struct rtnl_link_ops *ops)
{
	struct net_device *dev;
	LIST_HEAD(list_kill);

	for_each_netdev(net, dev) {
		if (dev->rtnl_link_ops == ops)
			ops->dellink(dev, &list_kill);
	}
	unregister_netdevice_many(&list_kill);
}

void __rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	struct net *net;

	list_for_each_entry(net, &net_namespace_list, list)
		__rtnl_kill_links(net, ops);
	list_del(&ops->list);
}
EXPORT_SYMBOL_GPL(__rtnl_link_unregister);

static bool rtnl_unreg_pending(void)
{
	struct net *net;

	list_for_each_entry(net, &net_namespace_list, list) {
		if (net->dev_unreg_count > 0)
			return true;
	}
	return false;
}

/* Returns holding RTNL at a moment when no namespace has unregistrations
 * in flight, so that none of the type's devices escapes the kill. */
static void rtnl_lock_unregistering_all(void) __no_thread_safety_analysis
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);

	add_wait_queue(&netdev_unregistering_wq, &wait);
	for (;;) {
		rtnl_lock();
		if (!rtnl_unreg_pending())
			break;
		__rtnl_unlock();
		wait_woken(&wait, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	}
	remove_wait_queue(&netdev_unregistering_wq, &wait);
}

void rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	mutex_lock(&net_mutex);
	rtnl_lock_unregistering_all();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
	mutex_unlock(&net_mutex);
}
EXPORT_SYMBOL_GPL(rtnl_link_unregister);

static LIST_HEAD(rtnl_af_ops);

struct list_head *rtnl_af_list(void)
{
	return &rtnl_af_ops;
}

const struct rtnl_af_ops *rtnl_af_lookup(int family)
{
	const struct rtnl_af_ops *ops;

	list_for_each_entry(ops, &rtnl_af_ops, list) {
		if (ops->family == family)
			return ops;
	}
	return nullptr;
}

void rtnl_af_register(struct rtnl_af_ops *ops)
{
	rtnl_lock();
	list_add_tail(&ops->list, &rtnl_af_ops);
	rtnl_unlock();
}
EXPORT_SYMBOL_GPL(rtnl_af_register);

void __rtnl_af_unregister(struct rtnl_af_ops *ops)
{
	list_del(&ops->list);
}
EXPORT_SYMBOL_GPL(__rtnl_af_unregister);

void rtnl_af_unregister(struct rtnl_af_ops *ops)
{
	rtnl_lock();
	__rtnl_af_unregister(ops);
	rtnl_unlock();
}
EXPORT_SYMBOL_GPL(rtnl_af_unregister);

/* ---------------------------------------------------------------- sending */

int rtnetlink_send(struct sk_buff *skb, struct net *net, u32 pid, unsigned int group, int echo)
{
	struct sock *rtnl = net->rtnl;
	int err = 0;

	NETLINK_CB(skb).dst_group = group;
	if (echo)
		skb_get(skb);
	netlink_broadcast(rtnl, skb, pid, group, GFP_KERNEL);
	if (echo)
		err = netlink_unicast(rtnl, skb, pid, MSG_DONTWAIT);
	return err;
}

int rtnl_unicast(struct sk_buff *skb, struct net *net, u32 pid)
{
	int err = netlink_unicast(net->rtnl, skb, pid, MSG_DONTWAIT);

	return err > 0 ? 0 : err;
}
EXPORT_SYMBOL(rtnl_unicast);

void rtnl_notify(struct sk_buff *skb, struct net *net, u32 pid, u32 group, struct nlmsghdr *nlh,
		 gfp_t flags)
{
	int report = 0;

	if (nlh)
		report = nlmsg_report(nlh);
	nlmsg_notify(net->rtnl, skb, pid, group, report, flags);
}
EXPORT_SYMBOL(rtnl_notify);

void rtnl_set_sk_err(struct net *net, u32 group, int error)
{
	netlink_set_err(net->rtnl, 0, group, error);
}
EXPORT_SYMBOL(rtnl_set_sk_err);

int rtnetlink_put_metrics(struct sk_buff *skb, u32 *metrics)
{
	struct nlattr *mx;
	int i, valid = 0;

	mx = nla_nest_start(skb, RTA_METRICS);
	if (!mx)
		return -ENOBUFS;

	for (i = 0; i < RTAX_MAX; i++) {
		if (!metrics[i])
			continue;
		if (i == RTAX_CC_ALGO - 1) {
			char tmp[TCP_CA_NAME_MAX], *name;

			name = tcp_ca_get_name_by_key(metrics[i], tmp);
			if (!name)
				continue;
			if (nla_put_string(skb, i + 1, name))
				goto nla_put_failure;
		} else if (i == RTAX_FEATURES - 1) {
			u32 user_features = metrics[i] & RTAX_FEATURE_MASK;

			if (!user_features)
				continue;
			if (nla_put_u32(skb, i + 1, user_features))
				goto nla_put_failure;
		} else {
			if (nla_put_u32(skb, i + 1, metrics[i]))
				goto nla_put_failure;
		}
		valid++;
	}

	if (!valid) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);

nla_put_failure:
	nla_nest_cancel(skb, mx);
	return -EMSGSIZE;
}
EXPORT_SYMBOL(rtnetlink_put_metrics);

int rtnl_put_cacheinfo(struct sk_buff *skb, struct dst_entry *dst, u32 id, long expires,
		       u32 error)
{
	struct rta_cacheinfo ci = {};

	ci.rta_lastuse = jiffies_to_clock_t(jiffies - dst->lastuse);
	ci.rta_used = dst->__use;
	ci.rta_clntref = dst->__refcnt.read();
	ci.rta_error = error;
	ci.rta_id = id;
	if (expires) {
		unsigned long clock;

		clock = jiffies_to_clock_t(expires > 0 ? expires : -expires);
		clock = min_t(unsigned long, clock, INT_MAX);
		ci.rta_expires = (expires > 0) ? (s32)clock : -(s32)clock;
	}
	return nla_put(skb, RTA_CACHEINFO, sizeof(ci), &ci);
}
EXPORT_SYMBOL_GPL(rtnl_put_cacheinfo);

/* ---------------------------------------------------------------- dispatch */

int rtnl_dump_all(struct sk_buff *skb, struct netlink_callback *cb)
{
	int idx;
	int s_idx = cb->family;

	if (s_idx == 0)
		s_idx = 1;
	for (idx = 1; idx <= RTNL_FAMILY_MAX; idx++) {
		int type = cb->nlh->nlmsg_type - RTM_BASE;

		if (idx < s_idx || idx == AF_PACKET)
			continue;
		if (!rtnl_msg_handlers[idx] || !rtnl_msg_handlers[idx][type].dumpit)
			continue;
		if (idx > s_idx) {
			memset(&cb->args[0], 0, sizeof(cb->args));
			cb->prev_seq = 0;
			cb->seq = 0;
		}
		if (rtnl_msg_handlers[idx][type].dumpit(skb, cb))
			break;
	}
	cb->family = idx;
	return skb->len;
}

int rtnetlink_rcv_msg(struct sk_buff *skb, struct nlmsghdr *nlh) __no_thread_safety_analysis
{
	struct net *net = sock_net(skb->sk);
	struct rtnl_link *link;
	int family, type, kind;

	type = nlh->nlmsg_type;
	if (type > RTM_MAX)
		return -EOPNOTSUPP;
	type -= RTM_BASE;

	/* A request without even a family byte asks for nothing. */
	if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtgenmsg)))
		return 0;

	family = ((struct rtgenmsg *)nlmsg_data(nlh))->rtgen_family;
	kind = type & 3;

	if (kind != 2 && !netlink_net_capable(skb, CAP_NET_ADMIN))
		return -EPERM;

	if (kind == 2 && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		struct sock *rtnl;
		u16 min_dump_alloc = 0;
		int err;

		link = rtnl_slot(family, type, RTNL_DUMPIT);
		if (!link)
			return -EOPNOTSUPP;
		rtnl_dumpit_func dumpit = link->dumpit;

		link = rtnl_slot(family, type, RTNL_CALCIT);
		if (link)
			min_dump_alloc = link->calcit(skb, nlh);

		__rtnl_unlock();
		rtnl = net->rtnl;
		{
			struct netlink_dump_control c = {};

			c.dump = dumpit;
			c.min_dump_alloc = min_dump_alloc;
			err = netlink_dump_start(rtnl, skb, nlh, &c);
		}
		rtnl_lock();
		return err;
	}

	link = rtnl_slot(family, type, RTNL_DOIT);
	if (!link)
		return -EOPNOTSUPP;
	return link->doit(skb, nlh);
}

void rtnetlink_rcv(struct sk_buff *skb)
{
	rtnl_lock();
	netlink_rcv_skb(skb, &rtnetlink_rcv_msg);
	rtnl_unlock();
}

/* ---------------------------------------------------------------- device events */

static int rtnetlink_event(struct notifier_block *self, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);

	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
	case NETDEV_PRE_UP:
	case NETDEV_POST_INIT:
	case NETDEV_REGISTER:
	case NETDEV_CHANGE:
	case NETDEV_PRE_TYPE_CHANGE:
	case NETDEV_GOING_DOWN:
	case NETDEV_UNREGISTER:
	case NETDEV_UNREGISTER_FINAL:
	case NETDEV_RELEASE:
	case NETDEV_JOIN:
	case NETDEV_BONDING_INFO:
		break;
	default:
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block rtnetlink_dev_notifier = {
	.notifier_call = rtnetlink_event,
};

/* ---------------------------------------------------------------- namespaces */

static int rtnetlink_net_init(struct net *net)
{
	struct sock *sk;
	struct netlink_kernel_cfg cfg = {};

	cfg.groups = RTNLGRP_MAX;
	cfg.input = rtnetlink_rcv;
	cfg.cb_mutex = &rtnl_mutex;
	cfg.flags = NL_CFG_F_NONROOT_RECV;

	sk = netlink_kernel_create(net, NETLINK_ROUTE, &cfg);
	if (!sk)
		return -ENOMEM;
	net->rtnl = sk;
	return 0;
}

static void rtnetlink_net_exit(struct net *net)
{
	netlink_kernel_release(net->rtnl);
	net->rtnl = nullptr;
}

static struct pernet_operations rtnetlink_net_ops = {
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};

void __init rtnetlink_init(void)
{
	if (register_pernet_subsys(&rtnetlink_net_ops))
		panic("rtnetlink_init: cannot initialize rtnetlink\n");

	register_netdevice_notifier(&rtnetlink_dev_notifier);

	rtnl_register(AF_UNSPEC, RTM_GETLINK, rtnl_getlink, rtnl_dump_ifinfo, rtnl_calcit);
	rtnl_register(AF_UNSPEC, RTM_SETLINK, rtnl_setlink, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_NEWLINK, rtnl_newlink, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELLINK, rtnl_dellink, nullptr, nullptr);

	rtnl_register(AF_UNSPEC, RTM_GETADDR, nullptr, rtnl_dump_all, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETROUTE, nullptr, rtnl_dump_all, nullptr);

	rtnl_register(PF_BRIDGE, RTM_NEWNEIGH, rtnl_fdb_add, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_DELNEIGH, rtnl_fdb_del, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_GETNEIGH, nullptr, rtnl_fdb_dump, nullptr);

	rtnl_register(PF_BRIDGE, RTM_GETLINK, nullptr, rtnl_bridge_getlink, nullptr);
	rtnl_register(PF_BRIDGE, RTM_DELLINK, rtnl_bridge_dellink, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_SETLINK, rtnl_bridge_setlink, nullptr, nullptr);

	rtnl_register(AF_UNSPEC, RTM_GETSTATS, rtnl_stats_get, rtnl_stats_dump, nullptr);
}

KOVRA_END_DECLS
