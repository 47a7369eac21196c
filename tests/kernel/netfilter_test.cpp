/* Self-tests of the packet-filter hook core and logging: test hooks at
 * chosen priorities with scripted verdicts, a test queue handler with a
 * test family helper, test socket-option records and test loggers. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/netfilter.h>
#include <kovra/netfilter_log.h>
#include <kovra/netfilter_queue.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/rcupdate.h>
#include <kovra/rtnetlink.h>
#include <kovra/bottom_half.h>
#include <kovra/byteorder.h>
#include <kovra/sched.h>
#include <kovra/skbuff.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/sched.h>
#include <asm/uaccess.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include "log_capture.h"

/* Nothing in the system uses this family, so the tests own its lists. */
#define KT_PF		NFPROTO_DECNET
#define KT_HOOK		1

struct kt_nf_hook {
	struct nf_hook_ops ops;
	int id;
	int calls;
	/* Verdicts answered in turn; the last one repeats. */
	unsigned int script[4];
	int nscript;
};

static int kt_nf_order[8];
static int kt_nf_norder;
static int kt_nf_okfn_calls;

static unsigned int kt_nf_hookfn(void *priv, struct sk_buff *skb, const struct nf_hook_state *state)
{
	struct kt_nf_hook *h = (struct kt_nf_hook *)priv;
	int i = h->calls < h->nscript ? h->calls : h->nscript - 1;

	h->calls++;
	if (kt_nf_norder < (int)ARRAY_SIZE(kt_nf_order))
		kt_nf_order[kt_nf_norder++] = h->id;
	return h->nscript ? h->script[i] : NF_VERDICT_ACCEPT;
}

static int kt_nf_okfn(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kt_nf_okfn_calls++;
	kfree_skb(skb);
	return 0;
}

static void kt_nf_hook_init(struct kt_nf_hook *h, int id, int priority)
{
	memset(h, 0, sizeof(*h));
	h->id = id;
	h->ops.hook = kt_nf_hookfn;
	h->ops.priv = h;
	h->ops.pf = KT_PF;
	h->ops.hooknum = KT_HOOK;
	h->ops.priority = priority;
}

static void kt_nf_reset(struct kt_nf_hook *hooks, int n)
{
	for (int i = 0; i < n; i++)
		hooks[i].calls = 0;
	kt_nf_norder = 0;
	kt_nf_okfn_calls = 0;
}

static int kt_nf_run(struct sk_buff *skb)
{
	return NF_HOOK(KT_PF, KT_HOOK, &init_net, nullptr, skb, nullptr, nullptr, kt_nf_okfn);
}

KT_TASK_TEST(nf_hook_priority_order)
{
	struct kt_nf_hook h[4];
	static const int prio[4] = { 0, -100, 0, 100 };
	struct sk_buff *skb;
	int i;

	for (i = 0; i < 4; i++) {
		kt_nf_hook_init(&h[i], i, prio[i]);
		KT_EXPECT_EQ(nf_register_net_hook(&init_net, &h[i].ops), 0);
	}
	kt_nf_reset(h, 4);
	skb = alloc_skb(64, GFP_KERNEL);
	KT_EXPECT(skb);
	if (skb) {
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		KT_EXPECT_EQ(kt_nf_okfn_calls, 1);
		KT_EXPECT_EQ(kt_nf_norder, 4);
		KT_EXPECT(kt_nf_order[0] == 1 && kt_nf_order[1] == 0 && kt_nf_order[2] == 2 &&
			  kt_nf_order[3] == 3);
	}
	for (i = 0; i < 4; i++)
		nf_unregister_net_hook(&init_net, &h[i].ops);
	KT_EXPECT(!rcu_access_pointer(init_net.nf.hooks[KT_PF][KT_HOOK]));

	/* A record that is not registered changes nothing. */
	KT_EXPECT_WARNING("net/netfilter/core");
	nf_unregister_net_hook(&init_net, &h[0].ops);

	/* No hook left: the caller goes on at once. */
	skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		kt_nf_reset(h, 4);
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		KT_EXPECT_EQ(kt_nf_okfn_calls, 1);
		KT_EXPECT_EQ(kt_nf_norder, 0);
	}
}

/* One scripted hook first, a counting one after it. */
KT_TASK_TEST(nf_hook_verdicts)
{
	static const struct {
		const char *what;
		unsigned int script[3];
		int nscript;
		int ret;		/* of nf_hook_slow */
		int first_calls;
		int second_calls;
		bool freed;
	} cases[] = {
		{ "accept", { NF_VERDICT_ACCEPT }, 1, 1, 1, 1, false },
		{ "repeat until accept", { NF_VERDICT_REPEAT, NF_VERDICT_REPEAT, NF_VERDICT_ACCEPT }, 3, 1, 3, 1, false },
		{ "drop with error 13", { NF_DROP_ERR(-13) }, 1, -13, 1, 0, true },
		{ "plain drop", { NF_VERDICT_DROP }, 1, -EPERM, 1, 0, true },
		{ "stop", { NF_VERDICT_STOP }, 1, 1, 1, 0, false },
		{ "stolen", { NF_VERDICT_STOLEN }, 1, 0, 1, 0, false },
		{ "queue 5 with bypass, no handler", { NF_QUEUE_NR(5) | NF_VERDICT_QUEUE_BYPASS_BIT }, 1, 1, 1, 1, false },
		{ "queue 5 without bypass, no handler", { NF_QUEUE_NR(5) }, 1, 0, 1, 0, true },
	};
	struct kt_nf_hook h[2];

	kt_nf_hook_init(&h[0], 0, -5);
	kt_nf_hook_init(&h[1], 1, 5);
	KT_EXPECT_EQ(nf_register_net_hook(&init_net, &h[0].ops), 0);
	KT_EXPECT_EQ(nf_register_net_hook(&init_net, &h[1].ops), 0);
	KT_EXPECT(!rcu_access_pointer(init_net.nf.queue_handler));

	for (const auto &c : cases) {
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		int ret;

		if (!KT_EXPECT(skb))
			break;
		memcpy(h[0].script, c.script, sizeof(c.script));
		h[0].nscript = c.nscript;
		kt_nf_reset(h, 2);
		skb_get(skb);
		rcu_read_lock();
		ret = nf_hook_thresh(KT_PF, KT_HOOK, &init_net, nullptr, skb, nullptr, nullptr,
				     kt_nf_okfn, NF_IP_PRI_FIRST);
		rcu_read_unlock();
		kselftest_checkf(__kst_ctx, ret == c.ret && h[0].calls == c.first_calls &&
				 h[1].calls == c.second_calls,
				 __FILE__, __LINE__, "%s: ret %d, calls %d/%d", c.what, ret,
				 h[0].calls, h[1].calls);
		kselftest_checkf(__kst_ctx, (skb->users.read() == 1) == c.freed, __FILE__, __LINE__,
				 "%s: %d users", c.what, skb->users.read());
		while (skb->users.read() > 1)
			kfree_skb(skb);
		kfree_skb(skb);
	}

	/* Queueing with bypass at the last hook goes on to the caller. */
	h[0].script[0] = NF_VERDICT_ACCEPT;
	h[0].nscript = 1;
	h[1].script[0] = NF_QUEUE_NR(5) | NF_VERDICT_QUEUE_BYPASS_BIT;
	h[1].nscript = 1;
	kt_nf_reset(h, 2);
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		KT_EXPECT_EQ(kt_nf_okfn_calls, 1);
	}

	/* A threshold skips the hooks below it. */
	h[1].nscript = 0;
	kt_nf_reset(h, 2);
	skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		rcu_read_lock();
		KT_EXPECT_EQ(nf_hook_thresh(KT_PF, KT_HOOK, &init_net, nullptr, skb, nullptr, nullptr,
					    kt_nf_okfn, 0), 1);
		rcu_read_unlock();
		KT_EXPECT(h[0].calls == 0 && h[1].calls == 1);
		kfree_skb(skb);
	}

	nf_unregister_net_hook(&init_net, &h[0].ops);
	nf_unregister_net_hook(&init_net, &h[1].ops);
}

/* The test queue handler keeps one packet; the test family stores a mark
 * with it and re-routes as told. */
static struct nf_queue_entry *kt_nf_queued;
static unsigned int kt_nf_queuenum;
static int kt_nf_reroute_result;
static int kt_nf_hook_drops;

static int kt_nf_outfn(struct nf_queue_entry *entry, unsigned int queuenum)
{
	if (kt_nf_queued)
		return -ENOSPC;
	kt_nf_queued = entry;
	kt_nf_queuenum = queuenum;
	return 0;
}

static void kt_nf_hook_drop(struct net *net, const struct nf_hook_entry *hook)
{
	kt_nf_hook_drops++;
	if (kt_nf_queued && kt_nf_queued->state.hook_entries == hook) {
		struct nf_queue_entry *e = kt_nf_queued;

		kt_nf_queued = nullptr;
		nf_reinject(e, NF_VERDICT_DROP);
	}
}

static const struct nf_queue_handler kt_nf_qh = {
	.outfn = kt_nf_outfn,
	.nf_hook_drop = kt_nf_hook_drop,
};

static void kt_nf_saveroute(const struct sk_buff *skb, struct nf_queue_entry *entry)
{
	*(u64 *)nf_queue_entry_reroute(entry) = 0x5eed;
}

static int kt_nf_reroute(struct net *net, struct sk_buff *skb, const struct nf_queue_entry *entry)
{
	return kt_nf_reroute_result;
}

static const struct nf_afinfo kt_nf_afinfo = {
	.family = KT_PF,
	.checksum = nullptr,
	.checksum_partial = nullptr,
	.route = nullptr,
	.saveroute = kt_nf_saveroute,
	.reroute = kt_nf_reroute,
	.route_key_size = 8,
};

KT_TASK_TEST(nf_queue_reinject)
{
	static const struct {
		const char *what;
		unsigned int verdict;
		int reroute;
		int third_calls;	/* the hook after the queuing one */
		int okfn_calls;
		bool freed;
	} cases[] = {
		{ "accept resumes after the queuing hook", NF_VERDICT_ACCEPT, 0, 1, 1, true },
		{ "accept with a failed re-route drops", NF_VERDICT_ACCEPT, -EHOSTUNREACH, 0, 0, true },
		{ "stop skips the rest", NF_VERDICT_STOP, 0, 0, 1, true },
		{ "drop frees", NF_VERDICT_DROP, 0, 0, 0, true },
		{ "repeat asks the queuing hook again", NF_VERDICT_REPEAT, 0, 0, 0, true },
	};
	struct kt_nf_hook h[3];

	kt_nf_hook_init(&h[0], 0, -10);
	kt_nf_hook_init(&h[1], 1, 0);
	kt_nf_hook_init(&h[2], 2, 10);
	h[1].script[0] = NF_QUEUE_NR(7);
	/* Asked again on a repeat, it drops. */
	h[1].script[1] = NF_VERDICT_DROP;
	h[1].nscript = 2;
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(nf_register_net_hook(&init_net, &h[i].ops), 0);
	nf_register_queue_handler(&init_net, &kt_nf_qh);

	/* Without the family's helpers nothing can be queued. */
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		kt_nf_reset(h, 3);
		skb_get(skb);
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		KT_EXPECT(!kt_nf_queued && skb->users.read() == 1 && h[2].calls == 0);
		kfree_skb(skb);
	}
	nf_register_afinfo(&kt_nf_afinfo);

	for (const auto &c : cases) {
		skb = alloc_skb(64, GFP_KERNEL);
		if (!KT_EXPECT(skb))
			break;
		kt_nf_reset(h, 3);
		kt_nf_reroute_result = c.reroute;
		skb_get(skb);
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		if (!KT_EXPECT(kt_nf_queued)) {
			kfree_skb(skb);
			break;
		}
		struct nf_queue_entry *e = kt_nf_queued;
		KT_EXPECT(e->skb == skb && kt_nf_queuenum == 7);
		KT_EXPECT_EQ(e->size, sizeof(*e) + 8);
		KT_EXPECT_EQ(*(u64 *)nf_queue_entry_reroute(e), 0x5eed);
		KT_EXPECT(e->state.hook_entries && e->state.hook_entries->orig_ops == &h[1].ops);
		KT_EXPECT(h[0].calls == 1 && h[2].calls == 0 && kt_nf_okfn_calls == 0);
		kt_nf_queued = nullptr;
		nf_reinject(e, c.verdict);
		kselftest_checkf(__kst_ctx, h[2].calls == c.third_calls && kt_nf_okfn_calls == c.okfn_calls &&
				 h[0].calls == 1,
				 __FILE__, __LINE__, "%s: calls %d/%d, okfn %d", c.what, h[0].calls,
				 h[2].calls, kt_nf_okfn_calls);
		kselftest_checkf(__kst_ctx, (skb->users.read() == 1) == c.freed, __FILE__, __LINE__,
				 "%s: %d users", c.what, skb->users.read());
		while (skb->users.read() > 1)
			kfree_skb(skb);
		kfree_skb(skb);
	}

	/* Unregistering the queuing hook drops what waits to resume there. */
	skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		kt_nf_reset(h, 3);
		skb_get(skb);
		KT_EXPECT_EQ(kt_nf_run(skb), 0);
		KT_EXPECT(kt_nf_queued);
		kt_nf_hook_drops = 0;
		nf_unregister_net_hook(&init_net, &h[1].ops);
		KT_EXPECT(kt_nf_hook_drops == 1 && !kt_nf_queued);
		KT_EXPECT_EQ(skb->users.read(), 1);
		kfree_skb(skb);
	} else {
		nf_unregister_net_hook(&init_net, &h[1].ops);
	}

	nf_unregister_queue_handler(&init_net);
	nf_unregister_afinfo(&kt_nf_afinfo);
	nf_unregister_net_hook(&init_net, &h[0].ops);
	nf_unregister_net_hook(&init_net, &h[2].ops);
}

/* Legacy registrations follow every namespace; a device hook needs a
 * device of its own namespace. */
KT_TASK_TEST(nf_hook_namespaces)
{
	struct kt_nf_hook legacy, ingress;
	struct net_device *dev;
	struct net *net;

	net = copy_net_ns(CLONE_NEWNET, &init_user_ns, &init_net);
	if (!KT_EXPECT(!IS_ERR(net)))
		return;
	KT_EXPECT(net->nf.proc_netfilter && net->nf.nf_log_dir_header);

	kt_nf_hook_init(&legacy, 0, 0);
	KT_EXPECT_EQ(nf_register_hook(&legacy.ops), 0);
	struct nf_hook_entry *a = rcu_access_pointer(init_net.nf.hooks[KT_PF][KT_HOOK]);
	struct nf_hook_entry *b = rcu_access_pointer(net->nf.hooks[KT_PF][KT_HOOK]);
	KT_EXPECT(a && b && a != b && a->orig_ops == &legacy.ops && b->orig_ops == &legacy.ops);
	nf_unregister_hook(&legacy.ops);
	KT_EXPECT(!rcu_access_pointer(init_net.nf.hooks[KT_PF][KT_HOOK]));
	KT_EXPECT(!rcu_access_pointer(net->nf.hooks[KT_PF][KT_HOOK]));

	dev = kt_netdev_alloc("ktnf%d", nullptr);
	if (KT_EXPECT(dev) && KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		kt_nf_hook_init(&ingress, 1, 0);
		ingress.ops.pf = NFPROTO_NETDEV;
		ingress.ops.hooknum = NF_NETDEV_INGRESS;
		ingress.ops.dev = dev;
		KT_EXPECT_EQ(nf_register_net_hook(net, &ingress.ops), -EINVAL);
		ingress.ops.dev = nullptr;
		KT_EXPECT_EQ(nf_register_net_hook(&init_net, &ingress.ops), -EINVAL);
		ingress.ops.dev = dev;
		ingress.ops.hooknum = 1;
		KT_EXPECT_EQ(nf_register_net_hook(&init_net, &ingress.ops), -EINVAL);
		ingress.ops.hooknum = NF_NETDEV_INGRESS;
		KT_EXPECT_EQ(nf_register_net_hook(&init_net, &ingress.ops), 0);
		KT_EXPECT(rcu_access_pointer(dev->nf_hooks_ingress));
		nf_unregister_net_hook(&init_net, &ingress.ops);
		KT_EXPECT(!rcu_access_pointer(dev->nf_hooks_ingress));
		kt_netdev_destroy(dev);
	}
	put_net(net);
}

/* A device's ingress hooks see a received packet before the protocol
 * handlers; one they drop, steal or queue goes no further, and one
 * re-injected with an accept reaches the handlers after all. */
#define KT_INGRESS_PROTO	0x88B6

static int kt_ingress_handled;

static int kt_ingress_handler(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
			      struct net_device *orig_dev)
{
	kt_ingress_handled++;
	consume_skb(skb);
	return NET_RX_SUCCESS;
}

static unsigned int kt_ingress_hookfn(void *priv, struct sk_buff *skb,
				      const struct nf_hook_state *state)
{
	unsigned int verdict = kt_nf_hookfn(priv, skb, state);

	/* A stealing hook owns the packet from here. */
	if (verdict == NF_VERDICT_STOLEN)
		kfree_skb(skb);
	return verdict;
}

static const struct nf_afinfo kt_nf_netdev_afinfo = {
	.family = NFPROTO_NETDEV,
	.checksum = nullptr,
	.checksum_partial = nullptr,
	.route = nullptr,
	.saveroute = nullptr,
	.reroute = kt_nf_reroute,
	.route_key_size = 0,
};

static void kt_ingress_send(struct net_device *dev)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	if (!skb)
		return;
	skb_put(skb, 20);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(KT_INGRESS_PROTO);
	skb_reset_mac_header(skb);
	local_bh_disable();
	netif_receive_skb(skb);
	local_bh_enable();
}

KT_TASK_TEST(nf_hook_ingress_path)
{
	static const struct {
		const char *what;
		unsigned int verdict;
		int handled;
	} cases[] = {
		{ "accept", NF_VERDICT_ACCEPT, 1 },
		{ "drop", NF_VERDICT_DROP, 0 },
		{ "stolen", NF_VERDICT_STOLEN, 0 },
		{ "queue without a handler", NF_QUEUE_NR(1), 0 },
	};
	struct packet_type pt = {};
	struct kt_nf_hook h;
	struct net_device *dev;

	dev = kt_netdev_alloc("ktnfi%d", nullptr);
	if (!KT_EXPECT(dev))
		return;
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		return;
	}
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	pt.type = cpu_to_be16(KT_INGRESS_PROTO);
	pt.func = kt_ingress_handler;
	dev_add_pack(&pt);

	kt_nf_hook_init(&h, 0, 0);
	h.ops.hook = kt_ingress_hookfn;
	h.ops.pf = NFPROTO_NETDEV;
	h.ops.hooknum = NF_NETDEV_INGRESS;
	h.ops.dev = dev;
	h.nscript = 1;
	KT_EXPECT_EQ(nf_register_net_hook(&init_net, &h.ops), 0);

	for (const auto &c : cases) {
		h.script[0] = c.verdict;
		h.calls = 0;
		kt_ingress_handled = 0;
		kt_ingress_send(dev);
		kselftest_checkf(__kst_ctx, h.calls == 1 && kt_ingress_handled == c.handled,
				 __FILE__, __LINE__, "%s: hook %d, handled %d", c.what, h.calls,
				 kt_ingress_handled);
	}

	/* Queued, then re-injected: the handlers get it, the hook not again. */
	nf_register_queue_handler(&init_net, &kt_nf_qh);
	nf_register_afinfo(&kt_nf_netdev_afinfo);
	kt_nf_reroute_result = 0;
	h.script[0] = NF_QUEUE_NR(1);
	h.calls = 0;
	kt_ingress_handled = 0;
	kt_ingress_send(dev);
	KT_EXPECT(kt_nf_queued && kt_ingress_handled == 0);
	if (kt_nf_queued) {
		struct nf_queue_entry *e = kt_nf_queued;

		kt_nf_queued = nullptr;
		KT_EXPECT(e->state.in == dev && e->state.pf == NFPROTO_NETDEV);
		nf_reinject(e, NF_VERDICT_ACCEPT);
		KT_EXPECT(kt_ingress_handled == 1 && h.calls == 1);
	}
	nf_unregister_queue_handler(&init_net);
	nf_unregister_afinfo(&kt_nf_netdev_afinfo);

	nf_unregister_net_hook(&init_net, &h.ops);
	dev_remove_pack(&pt);
	kt_netdev_destroy(dev);
}

static int kt_sockopt_last;

static int kt_sockopt_set(struct sock *sk, int optval, void __user *user, unsigned int len)
{
	kt_sockopt_last = optval;
	return 100 + (int)len;
}

static int kt_sockopt_get(struct sock *sk, int optval, void __user *user, int *len)
{
	kt_sockopt_last = -optval;
	return 200;
}

KT_TASK_TEST(nf_sockopt_ranges)
{
	static struct nf_sockopt_ops ops[4];
	static const struct {
		u8 pf;
		int min, max;
		int ret;
	} regs[4] = {
		{ KT_PF, 64, 68, 0 },
		{ KT_PF, 68, 70, 0 },
		{ KT_PF, 67, 70, -EBUSY },
		{ NFPROTO_ARP, 64, 68, 0 },
	};
	int len = 4;

	for (int i = 0; i < 4; i++) {
		memset(&ops[i], 0, sizeof(ops[i]));
		ops[i].pf = regs[i].pf;
		ops[i].set_optmin = ops[i].get_optmin = regs[i].min;
		ops[i].set_optmax = ops[i].get_optmax = regs[i].max;
		ops[i].set = kt_sockopt_set;
		ops[i].get = kt_sockopt_get;
		KT_EXPECT_EQ(nf_register_sockopt(&ops[i]), regs[i].ret);
	}
	/* Only the get range overlapping is enough to refuse. */
	struct nf_sockopt_ops get_only = {};
	get_only.pf = KT_PF;
	get_only.set_optmin = 80;
	get_only.set_optmax = 90;
	get_only.get_optmin = 69;
	get_only.get_optmax = 71;
	KT_EXPECT_EQ(nf_register_sockopt(&get_only), -EBUSY);

	KT_EXPECT_EQ(nf_setsockopt(nullptr, KT_PF, 67, nullptr, 3), 103);
	KT_EXPECT_EQ(kt_sockopt_last, 67);
	KT_EXPECT_EQ(nf_getsockopt(nullptr, KT_PF, 69, nullptr, &len), 200);
	KT_EXPECT_EQ(kt_sockopt_last, -69);
	KT_EXPECT_EQ(compat_nf_setsockopt(nullptr, KT_PF, 64, nullptr, 1), 101);
	KT_EXPECT_EQ(nf_setsockopt(nullptr, KT_PF, 70, nullptr, 0), -ENOPROTOOPT);
	KT_EXPECT_EQ(nf_getsockopt(nullptr, KT_PF, 63, nullptr, &len), -ENOPROTOOPT);
	KT_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 65, nullptr, 0), -ENOPROTOOPT);

	nf_unregister_sockopt(&ops[0]);
	nf_unregister_sockopt(&ops[1]);
	nf_unregister_sockopt(&ops[3]);
	KT_EXPECT_EQ(nf_setsockopt(nullptr, KT_PF, 65, nullptr, 0), -ENOPROTOOPT);
}

static int kt_log_calls;
static char kt_log_prefix[160];
static const struct nf_loginfo *kt_log_li;

static void kt_logfn(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
		     const struct net_device *in, const struct net_device *out,
		     const struct nf_loginfo *li, const char *prefix)
{
	kt_log_calls++;
	kt_log_li = li;
	strscpy(kt_log_prefix, prefix, sizeof(kt_log_prefix));
}

static struct nf_logger kt_logger = { "ktlog", NF_LOG_TYPE_LOG, kt_logfn, nullptr };
static struct nf_logger kt_logger2 = { "ktother", NF_LOG_TYPE_LOG, kt_logfn, nullptr };
static struct nf_logger kt_ulogger = { "ktulog", NF_LOG_TYPE_ULOG, kt_logfn, nullptr };

/* A read or write of net.netfilter.nf_log.<pf> of init_net. */
static int kt_nf_log_sysctl(int pf, int write, char *buf, size_t len)
{
	struct ctl_table *t = &init_net.nf.nf_log_dir_header->ctl_table_arg[pf];
	mm_segment_t fs = get_fs();
	loff_t pos = 0;
	int err;

	set_fs(KERNEL_DS);
	err = t->proc_handler(t, write, kt_user(buf), &len, &pos);
	set_fs(fs);
	return err;
}

static int kt_nf_log_write(int pf, const char *value)
{
	char buf[64];

	strscpy(buf, value, sizeof(buf));
	return kt_nf_log_sysctl(pf, 1, buf, strlen(buf));
}

static const char *kt_nf_log_read(int pf, char *buf, size_t size)
{
	memset(buf, 0, size);
	if (kt_nf_log_sysctl(pf, 0, buf, size - 1))
		return "(error)";
	return buf;
}

KT_TASK_TEST(nf_log_registry)
{
	struct nf_loginfo li = {};
	char buf[64];
	char prefix[201];

	KT_EXPECT_EQ(nf_log_register(KT_PF, &kt_logger), 0);
	KT_EXPECT_EQ(nf_log_register(KT_PF, &kt_logger2), -EEXIST);
	/* All families or none. */
	KT_EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &kt_logger2), -EEXIST);
	li.type = NF_LOG_TYPE_LOG;
	kt_log_calls = 0;
	nf_log_packet(&init_net, NFPROTO_ARP, 0, nullptr, nullptr, nullptr, &li, "x");
	KT_EXPECT_EQ(kt_log_calls, 0);
	KT_EXPECT_EQ(nf_log_register(NFPROTO_NUMPROTO, &kt_logger2), -EINVAL);
	KT_EXPECT_EQ(nf_log_register(KT_PF, &kt_ulogger), 0);

	/* No default yet: a caller naming no logger logs nothing. */
	nf_log_packet(&init_net, KT_PF, 0, nullptr, nullptr, nullptr, nullptr, "x");
	KT_EXPECT_EQ(kt_log_calls, 0);
	KT_EXPECT_STREQ(kt_nf_log_read(KT_PF, buf, sizeof(buf)), "NONE\n");
	KT_EXPECT_EQ(nf_log_set(&init_net, NFPROTO_UNSPEC, &kt_logger), -EOPNOTSUPP);
	KT_EXPECT_EQ(nf_log_set(&init_net, KT_PF, &kt_logger), 0);
	KT_EXPECT_EQ(nf_log_set(&init_net, KT_PF, &kt_ulogger), 0);
	KT_EXPECT_STREQ(kt_nf_log_read(KT_PF, buf, sizeof(buf)), "ktlog\n");

	/* The prefix is cut to 127 characters. */
	memset(prefix, 'p', 200);
	prefix[200] = 0;
	nf_log_packet(&init_net, KT_PF, 0, nullptr, nullptr, nullptr, nullptr, "%s", prefix);
	KT_EXPECT(kt_log_calls == 1 && !kt_log_li);
	KT_EXPECT_EQ(strlen(kt_log_prefix), 127);
	li.type = NF_LOG_TYPE_ULOG;
	nf_log_packet(&init_net, KT_PF, 0, nullptr, nullptr, nullptr, &li, "u");
	KT_EXPECT(kt_log_calls == 2 && kt_log_li == &li);

	/* "NONE" removes the default; names match by prefix in any case. */
	static const struct {
		const char *write;
		int ret;
		const char *reads;
	} writes[] = {
		{ "NONE", 0, "NONE\n" },
		{ "KTULOG", 0, "ktulog\n" },
		{ "ktlog-and-more", 0, "ktlog\n" },
		{ "nomatch", -ENOENT, "ktlog\n" },
		{ "NONE\n", 0, "NONE\n" },
	};
	for (const auto &w : writes) {
		int ret = kt_nf_log_write(KT_PF, w.write);

		kselftest_checkf(__kst_ctx, ret == w.ret, __FILE__, __LINE__, "write \"%s\": %d",
				 w.write, ret);
		KT_EXPECT_STREQ(kt_nf_log_read(KT_PF, buf, sizeof(buf)), w.reads);
	}
	KT_EXPECT_EQ(kt_nf_log_write(NFPROTO_IPV4, "ktlog"), -ENOENT);

	KT_EXPECT_EQ(nf_log_bind_pf(&init_net, KT_PF, &kt_ulogger), 0);
	KT_EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_IPV4, &kt_ulogger), -ENOENT);
	nf_log_unset(&init_net, &kt_ulogger);
	KT_EXPECT_STREQ(kt_nf_log_read(KT_PF, buf, sizeof(buf)), "NONE\n");

	KT_EXPECT_EQ(nf_logger_find_get(KT_PF, NF_LOG_TYPE_LOG), 0);
	nf_logger_put(KT_PF, NF_LOG_TYPE_LOG);

	nf_log_unregister(&kt_logger);
	nf_log_unregister(&kt_ulogger);
	/* Registered for every family, it takes every slot of its type. */
	KT_EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &kt_logger2), 0);
	kt_log_calls = 0;
	li.type = NF_LOG_TYPE_LOG;
	nf_log_packet(&init_net, NFPROTO_ARP, 0, nullptr, nullptr, nullptr, &li, "x");
	KT_EXPECT_EQ(kt_log_calls, 1);
	nf_log_unregister(&kt_logger2);
	nf_log_packet(&init_net, NFPROTO_ARP, 0, nullptr, nullptr, nullptr, &li, "x");
	KT_EXPECT_EQ(kt_log_calls, 1);
}

static int kt_count(const char *text, const char *what)
{
	int n = 0;

	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

KSELFTEST(nf_log_buf_cut)
{
	static char line[1100];
	struct nf_log_buf *m;
	static const char warning[] = "netfilter please increase S_SIZE";

	kt_capture(true);
	/* 1018 characters fit. */
	memset(line, 'a', 1018);
	line[1018] = 0;
	m = nf_log_buf_open();
	KT_EXPECT_EQ(nf_log_buf_add(m, "%s", line), 0);
	KT_EXPECT_EQ(m->count, 1018);
	nf_log_buf_close(m);

	/* 1019 do not: the line is cut, once with a warning. */
	for (int i = 0; i < 2; i++) {
		memset(line, 'b', 1019);
		line[1019] = 0;
		m = nf_log_buf_open();
		KT_EXPECT_EQ(nf_log_buf_add(m, "%.10s", line), 0);
		KT_EXPECT_EQ(nf_log_buf_add(m, "%s", line + 10), -1);
		KT_EXPECT_EQ(m->count, S_SIZE);
		KT_EXPECT_EQ(nf_log_buf_add(m, "more"), -1);
		nf_log_buf_close(m);
	}
	kt_capture(false);
	KT_EXPECT_EQ(kt_count(kt_log_text, warning), 1);
}
