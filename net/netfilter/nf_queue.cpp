/* Packets handed to a user-space queue: the per-namespace queue handler,
 * queueing with the references a waiting packet needs, and re-injection
 * with the handler's verdict. */
#include <kovra/netfilter_queue.h>
#include <kovra/netdevice.h>
#include <kovra/nf_conntrack.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/bottom_half.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

void nf_register_queue_handler(struct net *net, const struct nf_queue_handler *qh)
{
	/* One queueing back end at a time; a second one replaces it. */
	WARN_ON(rcu_access_pointer(net->nf.queue_handler));
	rcu_assign_pointer(net->nf.queue_handler, qh);
}
EXPORT_SYMBOL(nf_register_queue_handler);

void nf_unregister_queue_handler(struct net *net)
{
	RCU_INIT_POINTER(net->nf.queue_handler, nullptr);
}
EXPORT_SYMBOL(nf_unregister_queue_handler);

void nf_queue_entry_release_refs(struct nf_queue_entry *entry)
{
	struct nf_hook_state *state = &entry->state;
	struct nf_bridge_info *nf_bridge = entry->skb->nf_bridge;

	if (state->in)
		dev_put(state->in);
	if (state->out)
		dev_put(state->out);
	if (state->sk)
		sock_put(state->sk);
	if (nf_bridge) {
		if (nf_bridge->physindev)
			dev_put(nf_bridge->physindev);
		if (nf_bridge->physoutdev)
			dev_put(nf_bridge->physoutdev);
	}
}
EXPORT_SYMBOL_GPL(nf_queue_entry_release_refs);

void nf_queue_entry_get_refs(struct nf_queue_entry *entry)
{
	struct nf_hook_state *state = &entry->state;
	struct nf_bridge_info *nf_bridge = entry->skb->nf_bridge;

	if (state->in)
		dev_hold(state->in);
	if (state->out)
		dev_hold(state->out);
	if (state->sk)
		sock_hold(state->sk);
	if (nf_bridge) {
		if (nf_bridge->physindev)
			dev_hold(nf_bridge->physindev);
		if (nf_bridge->physoutdev)
			dev_hold(nf_bridge->physoutdev);
	}
}
EXPORT_SYMBOL_GPL(nf_queue_entry_get_refs);

void nf_queue_nf_hook_drop(struct net *net, const struct nf_hook_entry *entry)
{
	const struct nf_queue_handler *qh;

	rcu_read_lock();
	qh = rcu_dereference(net->nf.queue_handler);
	if (qh)
		qh->nf_hook_drop(net, entry);
	rcu_read_unlock();
}

static int __nf_queue(struct sk_buff *skb, const struct nf_hook_state *state,
		      unsigned int queuenum)
{
	struct nf_queue_entry *entry = nullptr;
	const struct nf_queue_handler *qh;
	const struct nf_afinfo *afinfo;
	int status;

	qh = rcu_dereference(state->net->nf.queue_handler);
	if (!qh)
		return -ESRCH;
	afinfo = nf_get_afinfo(state->pf);
	if (!afinfo)
		return -ENOENT;

	entry = (struct nf_queue_entry *)kmalloc(sizeof(*entry) + (size_t)afinfo->route_key_size,
						 GFP_ATOMIC);
	if (!entry)
		return -ENOMEM;
	INIT_LIST_HEAD(&entry->list);
	entry->skb = skb;
	entry->id = 0;
	entry->state = *state;
	entry->size = (u16)(sizeof(*entry) + (size_t)afinfo->route_key_size);

	nf_queue_entry_get_refs(entry);
	/* The packet may wait longer than an RCU-protected route lives. */
	skb_dst_force(skb);
	if (afinfo->saveroute)
		afinfo->saveroute(skb, entry);
	status = qh->outfn(entry, queuenum);
	if (status < 0) {
		nf_queue_entry_release_refs(entry);
		kfree(entry);
		return status;
	}
	return 0;
}

int nf_queue(struct sk_buff *skb, struct nf_hook_state *state, struct nf_hook_entry **entryp,
	     unsigned int verdict)
{
	struct nf_hook_entry *entry = *entryp;
	int ret;

	/* Where re-injection resumes. */
	state->hook_entries = entry;
	ret = __nf_queue(skb, state, verdict >> NF_VERDICT_QBITS);
	if (ret < 0) {
		if (ret == -ESRCH && (verdict & NF_VERDICT_QUEUE_BYPASS_BIT)) {
			*entryp = rcu_dereference(entry->next);
			return 1;
		}
		kfree_skb(skb);
	}
	return 0;
}

void nf_reinject(struct nf_queue_entry *entry, unsigned int verdict)
{
	struct nf_hook_entry *hook_entry = entry->state.hook_entries;
	struct sk_buff *skb = entry->skb;
	const struct nf_afinfo *afinfo;
	struct nf_hook_ops *elem = &hook_entry->ops;
	int err;

	rcu_read_lock();
	nf_queue_entry_release_refs(entry);

	if (verdict == NF_VERDICT_REPEAT)
		verdict = elem->hook(elem->priv, skb, &entry->state);

	if (verdict == NF_VERDICT_ACCEPT) {
		afinfo = nf_get_afinfo(entry->state.pf);
		if (!afinfo || afinfo->reroute(entry->state.net, skb, entry) < 0)
			verdict = NF_VERDICT_DROP;
	}

	entry->state.thresh = NF_IP_PRI_FIRST;
	if (verdict == NF_VERDICT_ACCEPT) {
		hook_entry = rcu_dereference(hook_entry->next);
		if (hook_entry)
next_hook:
			verdict = nf_iterate(skb, &entry->state, &hook_entry);
	}

	switch (verdict & NF_VERDICT_MASK) {
	case NF_VERDICT_ACCEPT:
	case NF_VERDICT_STOP:
okfn:
		local_bh_disable();
		entry->state.okfn(entry->state.net, entry->state.sk, skb);
		local_bh_enable();
		break;
	case NF_VERDICT_QUEUE:
		err = nf_queue(skb, &entry->state, &hook_entry, verdict);
		if (err == 1) {
			if (hook_entry)
				goto next_hook;
			goto okfn;
		}
		break;
	case NF_VERDICT_STOLEN:
		break;
	default:
		kfree_skb(skb);
		break;
	}
	rcu_read_unlock();
	kfree(entry);
}
EXPORT_SYMBOL(nf_reinject);

KOVRA_END_DECLS
