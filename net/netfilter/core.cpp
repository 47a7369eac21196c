/* The packet-filter hook core: per-namespace hook lists ordered by
 * priority, their traversal and verdicts, the per-family helpers, the
 * tracking indirections, and the namespace set-up the socket layer
 * starts. */
#include <kovra/netfilter.h>
#include <kovra/netfilter_queue.h>
#include <kovra/netfilter_log.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/nf_conntrack.h>
#include <kovra/skbuff.h>
#include <kovra/bottom_half.h>
#include <kovra/rtnetlink.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file_net.h>
#include <kovra/mutex.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

const struct nf_afinfo __rcu *nf_afinfo[NFPROTO_NUMPROTO];
EXPORT_SYMBOL(nf_afinfo);

static DEFINE_MUTEX(afinfo_mutex);

int nf_register_afinfo(const struct nf_afinfo *afinfo)
{
	mutex_lock(&afinfo_mutex);
	rcu_assign_pointer(nf_afinfo[afinfo->family], afinfo);
	mutex_unlock(&afinfo_mutex);
	return 0;
}
EXPORT_SYMBOL_GPL(nf_register_afinfo);

void nf_unregister_afinfo(const struct nf_afinfo *afinfo)
{
	mutex_lock(&afinfo_mutex);
	RCU_INIT_POINTER(nf_afinfo[afinfo->family], nullptr);
	mutex_unlock(&afinfo_mutex);
	synchronize_rcu();
}
EXPORT_SYMBOL_GPL(nf_unregister_afinfo);

struct static_key nf_hooks_needed[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
EXPORT_SYMBOL(nf_hooks_needed);

static DEFINE_MUTEX(nf_hook_mutex);
/* Registrations made for every namespace; RTNL guards it. */
static LIST_HEAD(nf_hook_list);

static struct nf_hook_entry __rcu **nf_hook_entry_head(struct net *net,
						       const struct nf_hook_ops *reg)
{
	if (reg->pf != NFPROTO_NETDEV) {
		if (reg->pf >= NFPROTO_NUMPROTO || reg->hooknum >= NF_MAX_HOOKS)
			return nullptr;
		return &net->nf.hooks[reg->pf][reg->hooknum];
	}
	if (reg->hooknum == NF_NETDEV_INGRESS && reg->dev && net_eq(dev_net(reg->dev), net))
		return &reg->dev->nf_hooks_ingress;
	return nullptr;
}

int nf_register_net_hook(struct net *net, const struct nf_hook_ops *reg)
{
	struct nf_hook_entry __rcu **pp;
	struct nf_hook_entry *entry, *p;

	pp = nf_hook_entry_head(net, reg);
	if (!pp)
		return -EINVAL;

	entry = (struct nf_hook_entry *)kmalloc(sizeof(*entry), GFP_KERNEL);
	if (!entry)
		return -ENOMEM;
	entry->orig_ops = reg;
	entry->ops = *reg;
	RCU_INIT_POINTER(entry->next, nullptr);

	mutex_lock(&nf_hook_mutex);
	/* Equal priorities keep their order of registration. */
	while ((p = rcu_dereference_protected(*pp, 1)) != nullptr) {
		if (reg->priority < p->orig_ops->priority)
			break;
		pp = &p->next;
	}
	RCU_INIT_POINTER(entry->next, p);
	rcu_assign_pointer(*pp, entry);
	mutex_unlock(&nf_hook_mutex);

	if (reg->pf == NFPROTO_NETDEV && reg->hooknum == NF_NETDEV_INGRESS)
		net_inc_ingress_queue();
	static_key_slow_inc(&nf_hooks_needed[reg->pf][reg->hooknum]);
	return 0;
}
EXPORT_SYMBOL(nf_register_net_hook);

void nf_unregister_net_hook(struct net *net, const struct nf_hook_ops *reg)
{
	struct nf_hook_entry __rcu **pp;
	struct nf_hook_entry *p;

	pp = nf_hook_entry_head(net, reg);
	if (WARN_ON_ONCE(!pp))
		return;

	mutex_lock(&nf_hook_mutex);
	while ((p = rcu_dereference_protected(*pp, 1)) != nullptr) {
		if (p->orig_ops == reg) {
			rcu_assign_pointer(*pp, rcu_dereference_protected(p->next, 1));
			break;
		}
		pp = &p->next;
	}
	mutex_unlock(&nf_hook_mutex);
	if (!p) {
		WARN(1, "nf_unregister_net_hook: hook not found!\n");
		return;
	}

	if (reg->pf == NFPROTO_NETDEV && reg->hooknum == NF_NETDEV_INGRESS)
		net_dec_ingress_queue();
	static_key_slow_dec(&nf_hooks_needed[reg->pf][reg->hooknum]);

	synchronize_net();
	nf_queue_nf_hook_drop(net, p);
	/* A verdict being handled on another CPU may still use the entry. */
	synchronize_net();
	kfree(p);
}
EXPORT_SYMBOL(nf_unregister_net_hook);

int nf_register_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n)
{
	unsigned int i;
	int err = 0;

	for (i = 0; i < n; i++) {
		err = nf_register_net_hook(net, &reg[i]);
		if (err)
			goto err;
	}
	return err;

err:
	if (i > 0)
		nf_unregister_net_hooks(net, reg, i);
	return err;
}
EXPORT_SYMBOL(nf_register_net_hooks);

void nf_unregister_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n)
{
	while (n-- > 0)
		nf_unregister_net_hook(net, &reg[n]);
}
EXPORT_SYMBOL(nf_unregister_net_hooks);

int _nf_register_hook(struct nf_hook_ops *reg)
{
	struct net *net, *last;
	int ret;

	ASSERT_RTNL();
	list_for_each_entry(net, &net_namespace_list, list) {
		ret = nf_register_net_hook(net, reg);
		if (ret && ret != -ENOENT)
			goto rollback;
	}
	list_add_tail(&reg->list, &nf_hook_list);
	return 0;

rollback:
	last = net;
	list_for_each_entry(net, &net_namespace_list, list) {
		if (net == last)
			break;
		nf_unregister_net_hook(net, reg);
	}
	return ret;
}
EXPORT_SYMBOL(_nf_register_hook);

void _nf_unregister_hook(struct nf_hook_ops *reg)
{
	struct net *net;

	ASSERT_RTNL();
	list_del(&reg->list);
	list_for_each_entry(net, &net_namespace_list, list)
		nf_unregister_net_hook(net, reg);
}
EXPORT_SYMBOL(_nf_unregister_hook);

int nf_register_hook(struct nf_hook_ops *reg)
{
	int ret;

	rtnl_lock();
	ret = _nf_register_hook(reg);
	rtnl_unlock();
	return ret;
}
EXPORT_SYMBOL(nf_register_hook);

void nf_unregister_hook(struct nf_hook_ops *reg)
{
	rtnl_lock();
	_nf_unregister_hook(reg);
	rtnl_unlock();
}
EXPORT_SYMBOL(nf_unregister_hook);

int nf_register_hooks(struct nf_hook_ops *reg, unsigned int n)
{
	unsigned int i;
	int err = 0;

	for (i = 0; i < n; i++) {
		err = nf_register_hook(&reg[i]);
		if (err)
			goto err;
	}
	return err;

err:
	if (i > 0)
		nf_unregister_hooks(reg, i);
	return err;
}
EXPORT_SYMBOL(nf_register_hooks);

void nf_unregister_hooks(struct nf_hook_ops *reg, unsigned int n)
{
	while (n-- > 0)
		nf_unregister_hook(&reg[n]);
}
EXPORT_SYMBOL(nf_unregister_hooks);

int _nf_register_hooks(struct nf_hook_ops *reg, unsigned int n)
{
	unsigned int i;
	int err = 0;

	for (i = 0; i < n; i++) {
		err = _nf_register_hook(&reg[i]);
		if (err)
			goto err;
	}
	return err;

err:
	if (i > 0)
		_nf_unregister_hooks(reg, i);
	return err;
}
EXPORT_SYMBOL(_nf_register_hooks);

void _nf_unregister_hooks(struct nf_hook_ops *reg, unsigned int n)
{
	while (n-- > 0)
		_nf_unregister_hook(&reg[n]);
}
EXPORT_SYMBOL(_nf_unregister_hooks);

unsigned int nf_iterate(struct sk_buff *skb, struct nf_hook_state *state,
			struct nf_hook_entry **entryp)
{
	unsigned int verdict;

	while (*entryp) {
		if (state->thresh > (*entryp)->ops.priority) {
			*entryp = rcu_dereference((*entryp)->next);
			continue;
		}
repeat:
		verdict = (*entryp)->ops.hook((*entryp)->ops.priv, skb, state);
		if (verdict != NF_VERDICT_ACCEPT) {
			if (verdict != NF_VERDICT_REPEAT)
				return verdict;
			goto repeat;
		}
		*entryp = rcu_dereference((*entryp)->next);
	}
	return NF_VERDICT_ACCEPT;
}
EXPORT_SYMBOL(nf_iterate);

/* Runs under the caller's RCU read side. */
int nf_hook_slow(struct sk_buff *skb, struct nf_hook_state *state)
{
	struct nf_hook_entry *entry;
	unsigned int verdict;
	int ret;

	entry = state->hook_entries;
next_hook:
	verdict = nf_iterate(skb, state, &entry);
	switch (verdict & NF_VERDICT_MASK) {
	case NF_VERDICT_ACCEPT:
	case NF_VERDICT_STOP:
		ret = 1;
		break;
	case NF_VERDICT_DROP:
		kfree_skb(skb);
		ret = -(int)(verdict >> NF_VERDICT_QBITS);
		if (ret == 0)
			ret = -EPERM;
		break;
	case NF_VERDICT_QUEUE:
		ret = nf_queue(skb, state, &entry, verdict);
		if (ret == 1 && entry)
			goto next_hook;
		break;
	default:
		/* Stolen, or a verdict we do not know: the hook has it. */
		ret = 0;
		break;
	}
	return ret;
}
EXPORT_SYMBOL(nf_hook_slow);

/* A packet re-injected at ingress goes on where the hooks left it: past
 * the taps it already reached and past the hooks themselves. */
static int nf_ingress_okfn(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	skb->tc_verd |= SKB_TC_NCLS;
	return netif_receive_skb(skb);
}

int nf_hook_ingress(struct sk_buff *skb)
{
	struct nf_hook_entry *e = rcu_dereference(skb->dev->nf_hooks_ingress);
	struct nf_hook_state state;
	int ret;

	if (unlikely(!e))
		return 0;
	state = (struct nf_hook_state){
		.hook = NF_NETDEV_INGRESS,
		.thresh = NF_IP_PRI_FIRST,
		.pf = NFPROTO_NETDEV,
		.in = skb->dev,
		.out = nullptr,
		.sk = nullptr,
		.net = dev_net(skb->dev),
		.hook_entries = e,
		.okfn = nf_ingress_okfn,
	};
	ret = nf_hook_slow(skb, &state);
	if (ret == 1)
		return 0;
	/* Stolen or queued packets are gone as much as dropped ones. */
	return ret < 0 ? ret : -1;
}

int skb_make_writable(struct sk_buff *skb, unsigned int writable_len)
{
	if (writable_len > skb->len)
		return 0;

	/* A packet shared with a clone must be copied first. */
	if (!skb_cloned(skb)) {
		if (writable_len <= skb_headlen(skb))
			return 1;
	} else if (skb_clone_writable(skb, writable_len)) {
		return 1;
	}

	if (writable_len <= skb_headlen(skb))
		writable_len = 0;
	else
		writable_len -= skb_headlen(skb);
	return !!__pskb_pull_tail(skb, (int)writable_len);
}
EXPORT_SYMBOL(skb_make_writable);

void (*ip_ct_attach)(struct sk_buff *, const struct sk_buff *) __rcu;
EXPORT_SYMBOL(ip_ct_attach);

void nf_ct_attach(struct sk_buff *new_, const struct sk_buff *skb)
{
	void (*attach)(struct sk_buff *, const struct sk_buff *);

	if (skb->nfct) {
		rcu_read_lock();
		attach = rcu_dereference(ip_ct_attach);
		if (attach)
			attach(new_, skb);
		rcu_read_unlock();
	}
}
EXPORT_SYMBOL(nf_ct_attach);

void (*nf_ct_destroy)(struct nf_conntrack *) __rcu;
EXPORT_SYMBOL(nf_ct_destroy);

void nf_conntrack_destroy(struct nf_conntrack *nfct)
{
	void (*destroy)(struct nf_conntrack *);

	rcu_read_lock();
	destroy = rcu_dereference(nf_ct_destroy);
	/* Only a tracking module makes these, and it set the pointer. */
	if (!WARN_ON_ONCE(!destroy))
		destroy(nfct);
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_conntrack_destroy);

static int netfilter_net_init(struct net *net)
{
	struct nf_hook_ops *ops;
	int ret = 0;
	int i, h;

	for (i = 0; i < NFPROTO_NUMPROTO; i++)
		for (h = 0; h < NF_MAX_HOOKS; h++)
			RCU_INIT_POINTER(net->nf.hooks[i][h], nullptr);

	net->nf.proc_netfilter = proc_net_mkdir(net, "netfilter", net->proc_net);
	if (!net->nf.proc_netfilter) {
		if (!net_eq(net, &init_net))
			pr_err("cannot create netfilter proc entry");
		return -ENOMEM;
	}

	rtnl_lock();
	list_for_each_entry(ops, &nf_hook_list, list) {
		ret = nf_register_net_hook(net, ops);
		if (ret && ret != -ENOENT)
			goto out_undo;
	}
	rtnl_unlock();
	return 0;

out_undo:
	list_for_each_entry_continue_reverse(ops, &nf_hook_list, list)
		nf_unregister_net_hook(net, ops);
	rtnl_unlock();
	remove_proc_entry("netfilter", net->proc_net);
	return ret;
}

static void netfilter_net_exit(struct net *net)
{
	struct nf_hook_ops *ops;

	rtnl_lock();
	list_for_each_entry(ops, &nf_hook_list, list)
		nf_unregister_net_hook(net, ops);
	rtnl_unlock();
	remove_proc_entry("netfilter", net->proc_net);
}

static struct pernet_operations netfilter_net_ops = {
	.init = netfilter_net_init,
	.exit = netfilter_net_exit,
};

int __init netfilter_init(void)
{
	int ret;

	ret = register_pernet_subsys(&netfilter_net_ops);
	if (ret < 0)
		return ret;
	ret = netfilter_log_init();
	if (ret < 0) {
		unregister_pernet_subsys(&netfilter_net_ops);
		return ret;
	}
	return 0;
}

KOVRA_END_DECLS
