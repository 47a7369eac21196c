/* Neighbour tables and their state machine, with a test family in the
 * spare table slot over the crossed pair np0/np1: entries resolve np1's
 * address for frames np0 sends, the family counts its solicitations and
 * error reports, and the table's timers are shortened through its
 * parameters. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "../modules/kst_netpair.h"
#include <kovra/neighbour.h>
#include <kovra/neighbour_sysctl.h>
#include <kovra/kstrtox.h>
#include <kovra/uaccess.h>
#include <kovra/socket.h>
#include <kovra/in.h>
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/netlink.h>
#include <kovra/net_namespace.h>
#include <kovra/jhash.h>
#include <kovra/delay.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/dst.h>
#include <kovra/bottom_half.h>
#include <kovra/seq_file.h>

/* A local experimental EtherType for the frames the entries carry. */
#define KT_NEIGH_P 0x88B5
#define KT_NEIGH_SLOT NEIGH_DN_TABLE

static struct neigh_table kt_tbl;
static atomic_t kt_solicits, kt_solicit_clones, kt_reports, kt_redos;
static u8 kt_report_ids[64];
static atomic_t kt_rx;
static u8 kt_rx_ids[64];

static u32 kt_neigh_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;

	memcpy(&k, pkey, sizeof(k));
	return jhash_1word(k, rnd[0] ^ (dev ? (u32)dev->ifindex : 0));
}

static bool kt_neigh_key_eq(const struct neighbour *n, const void *pkey)
{
	return !memcmp(n->primary_key, pkey, 4);
}

static void kt_solicit(struct neighbour *n, struct sk_buff *skb)
{
	kt_solicits.inc();
	if (skb)
		kt_solicit_clones.inc();
}

static void kt_error_report(struct neighbour *n, struct sk_buff *skb)
{
	int i = kt_reports.fetch_inc();

	if (i < 64 && skb->len)
		kt_report_ids[i] = skb->data[0];
	kfree_skb(skb);
}

static const struct neigh_ops kt_neigh_ops = {
	.family = 12,
	.solicit = kt_solicit,
	.error_report = kt_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

static int kt_neigh_constructor(struct neighbour *n)
{
	n->ops = &kt_neigh_ops;
	n->output = kt_neigh_ops.output;
	return 0;
}

static void kt_proxy_redo(struct sk_buff *skb)
{
	kt_redos.inc();
	kfree_skb(skb);
}

static int kt_rx_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		     struct net_device *orig_dev)
{
	int i = kt_rx.read();

	if (i < 64 && skb->len)
		kt_rx_ids[i] = skb->data[0];
	kt_rx.inc();
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

/* Waits with the guest's clock for a condition; false after 20 s. */
template <typename F> static bool kt_wait(F cond)
{
	for (int i = 0; i < 20000 && !cond(); i++)
		msleep(1);
	return cond();
}
#define KT_WAIT(c) kt_wait([&]() -> bool { return (c); })

struct kt_neigh_env {
	struct net_device *np0, *np1;
	struct packet_type pt;
	bool up;
};

/* The table with short, quiet defaults: no timer fires for 100 s unless a
 * test shortens it. */
static void kt_tbl_init(void)
{
	memset(&kt_tbl, 0, sizeof(kt_tbl));
	kt_tbl.family = 12;
	kt_tbl.key_len = 4;
	kt_tbl.protocol = cpu_to_be16(KT_NEIGH_P);
	kt_tbl.hash = kt_neigh_hash;
	kt_tbl.key_eq = kt_neigh_key_eq;
	kt_tbl.constructor = kt_neigh_constructor;
	kt_tbl.proxy_redo = kt_proxy_redo;
	kt_tbl.id = "kt_neigh_cache";
	kt_tbl.parms.tbl = &kt_tbl;
	kt_tbl.parms.data[NEIGH_VAR_MCAST_PROBES] = 3;
	kt_tbl.parms.data[NEIGH_VAR_UCAST_PROBES] = 3;
	kt_tbl.parms.data[NEIGH_VAR_RETRANS_TIME] = 100 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_BASE_REACHABLE_TIME] = 100 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_DELAY_PROBE_TIME] = 100 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_GC_STALETIME] = 60 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_QUEUE_LEN_BYTES] = 65536;
	kt_tbl.parms.data[NEIGH_VAR_PROXY_QLEN] = 64;
	kt_tbl.parms.data[NEIGH_VAR_ANYCAST_DELAY] = HZ;
	kt_tbl.parms.data[NEIGH_VAR_PROXY_DELAY] = 100 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_LOCKTIME] = HZ;
	kt_tbl.gc_interval = 30 * HZ;
	kt_tbl.gc_thresh1 = 128;
	kt_tbl.gc_thresh2 = 512;
	kt_tbl.gc_thresh3 = 1024;
	neigh_table_init(KT_NEIGH_SLOT, &kt_tbl);
	kt_solicits.set(0);
	kt_solicit_clones.set(0);
	kt_reports.set(0);
	kt_redos.set(0);
	kt_rx.set(0);
}

static bool kt_env_up(struct kselftest_ctx *__kst_ctx, struct kt_neigh_env *env)
{
	struct kst_netpair_opts opts = {};

	memset(env, 0, sizeof(*env));
	if (!KT_EXPECT_EQ(kst_netpair_create(&opts, &env->np0, &env->np1), 0))
		return false;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(env->np0), 0);
	KT_EXPECT_EQ(dev_open(env->np1), 0);
	rtnl_unlock();
	env->pt.type = cpu_to_be16(KT_NEIGH_P);
	env->pt.dev = env->np1;
	env->pt.func = kt_rx_rcv;
	dev_add_pack(&env->pt);
	kt_tbl_init();
	env->up = true;
	return true;
}

static void kt_env_down(struct kselftest_ctx *__kst_ctx, struct kt_neigh_env *env)
{
	if (!env->up)
		return;
	/* Flush first and let a timer handler that was already running
	 * finish with the statistics still there. */
	neigh_ifdown(&kt_tbl, nullptr);
	msleep(20);
	neigh_table_clear(KT_NEIGH_SLOT, &kt_tbl);
	KT_EXPECT_EQ(kt_tbl.entries.read(), 0);
	dev_remove_pack(&env->pt);
	kst_netpair_destroy();
}

static unsigned long kt_stat(size_t off)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += *(unsigned long *)((char *)per_cpu_ptr(kt_tbl.stats, cpu) + off);
	return sum;
}
#define KT_STAT(field) kt_stat(__builtin_offsetof(struct neigh_statistics, field))

/* A frame-to-be for the pair: payload byte id, network header at data. */
static struct sk_buff *kt_pkt(struct net_device *dev, u8 id)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	memset(skb_put(skb, 46), id, 46);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(KT_NEIGH_P);
	return skb;
}

static struct neighbour *kt_entry(struct kt_neigh_env *env, u32 key)
{
	struct neighbour *n = __neigh_create(&kt_tbl, &key, env->np0, true);

	return IS_ERR(n) ? nullptr : n;
}

static int kt_send(struct neighbour *n, u8 id)
{
	struct sk_buff *skb = kt_pkt(n->dev, id);

	return skb ? n->output(n, skb) : -ENOMEM;
}

KT_TASK_TEST(neigh_send_queues_solicits_and_resolution_sends_in_order)
{
	struct kt_neigh_env env;
	struct neighbour *n;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	n = kt_entry(&env, 0x0a000001);
	if (KT_EXPECT(n)) {
		KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_NONE);
		/* The first send starts resolution and solicits at once with
		 * a clone of that packet; later ones only queue. */
		KT_EXPECT_EQ(kt_send(n, 1), 0);
		KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_INCOMPLETE);
		KT_EXPECT_EQ(kt_solicits.read(), 1);
		KT_EXPECT_EQ(kt_solicit_clones.read(), 1);
		KT_EXPECT_EQ(kt_send(n, 2), 0);
		KT_EXPECT_EQ(kt_send(n, 3), 0);
		KT_EXPECT_EQ(kt_solicits.read(), 1);
		KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 3u);

		KT_EXPECT_EQ(neigh_update(n, env.np1->dev_addr, NEIGH_STATE_REACHABLE,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_REACHABLE);
		KT_EXPECT(n->output == neigh_connected_output);
		KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 3));
		KT_EXPECT(kt_rx_ids[0] == 1 && kt_rx_ids[1] == 2 && kt_rx_ids[2] == 3);
		KT_EXPECT_EQ(kt_reports.read(), 0);

		/* Connected: the next packet goes straight out; the resolving
		 * output builds the cached header on the way. */
		KT_EXPECT_EQ(kt_send(n, 4), 0);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 4));
		KT_EXPECT_EQ(kt_rx_ids[3], 4);
		KT_EXPECT_EQ(n->hh.hh_len, 0);
		KT_EXPECT_EQ(neigh_resolve_output(n, kt_pkt(env.np0, 5)), 0);
		KT_EXPECT_EQ(n->hh.hh_len, ETH_HLEN);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 5));

		/* A route's confirmation reaches the entry; the cached header
		 * carries the frame. */
		struct dst_entry dst = {};

		dst.pending_confirm = 1;
		n->confirmed = jiffies - 10 * HZ;
		KT_EXPECT_EQ(dst_neigh_output(&dst, n, kt_pkt(env.np0, 6)), 0);
		KT_EXPECT_EQ(dst.pending_confirm, 0);
		KT_EXPECT((long)(jiffies - n->confirmed) < 10 * HZ);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 6));
		KT_EXPECT_EQ(kt_rx_ids[5], 6);
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

KT_TASK_TEST(neigh_exhausted_probes_fail_and_report_each_packet)
{
	struct kt_neigh_env env;
	unsigned long t0;
	struct neighbour *n;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	/* Two multicast probes after the three unicast ones already
	 * counted; a retransmit time below the floor of 125 ticks. */
	kt_tbl.parms.data[NEIGH_VAR_MCAST_PROBES] = 2;
	kt_tbl.parms.data[NEIGH_VAR_RETRANS_TIME] = 10;
	n = kt_entry(&env, 0x0a000002);
	if (KT_EXPECT(n)) {
		t0 = jiffies;
		KT_EXPECT_EQ(kt_send(n, 11), 0);
		KT_EXPECT_EQ(kt_send(n, 12), 0);
		KT_EXPECT_EQ(kt_send(n, 13), 0);
		KT_EXPECT(timer_pending(&n->timer));
		KT_EXPECT((long)(n->timer.expires - t0) >= 125);

		KT_EXPECT(KT_WAIT(READ_ONCE(n->nud_state) == NEIGH_STATE_FAILED));
		/* Two timer runs, each at least 125 ticks after the last. */
		KT_EXPECT((long)(jiffies - t0) >= 250);
		KT_EXPECT(KT_WAIT(kt_reports.read() == 3));
		KT_EXPECT(kt_report_ids[0] == 11 && kt_report_ids[1] == 12 && kt_report_ids[2] == 13);
		KT_EXPECT_EQ(kt_solicits.read(), 2);
		KT_EXPECT_EQ(KT_STAT(res_failed), 1ul);
		KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
		KT_EXPECT_EQ(kt_rx.read(), 0);
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

KT_TASK_TEST(neigh_reachable_ages_to_stale_delay_and_probe)
{
	struct kt_neigh_env env;
	struct neighbour *n;
	unsigned long t;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	kt_tbl.parms.data[NEIGH_VAR_DELAY_PROBE_TIME] = 2 * HZ;
	kt_tbl.parms.data[NEIGH_VAR_RETRANS_TIME] = HZ;
	kt_tbl.parms.reachable_time = 1;
	n = kt_entry(&env, 0x0a000003);
	if (KT_EXPECT(n)) {
		/* Not used lately: the reachable time runs out into STALE. */
		write_lock_bh(&n->lock);
		n->used = jiffies - 10 * HZ;
		write_unlock_bh(&n->lock);
		KT_EXPECT_EQ(neigh_update(n, env.np1->dev_addr, NEIGH_STATE_REACHABLE,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		KT_EXPECT(KT_WAIT(READ_ONCE(n->nud_state) == NEIGH_STATE_STALE));
		KT_EXPECT(!timer_pending(&n->timer));
		KT_EXPECT(n->output == neigh_resolve_output);

		/* A send to a stale entry goes out and starts the delay. */
		t = jiffies;
		KT_EXPECT_EQ(kt_send(n, 21), 0);
		KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_DELAY);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 1));
		KT_EXPECT_EQ(kt_rx_ids[0], 21);

		/* Nobody confirms: probing, unicast, without a queued packet. */
		KT_EXPECT(KT_WAIT(READ_ONCE(n->nud_state) == NEIGH_STATE_PROBE));
		KT_EXPECT((long)(jiffies - t) >= 2 * HZ);
		KT_EXPECT(KT_WAIT(kt_solicits.read() >= 1));
		KT_EXPECT_EQ(kt_solicit_clones.read(), 0);
		/* Three unicast probes, then failure. */
		KT_EXPECT(KT_WAIT(READ_ONCE(n->nud_state) == NEIGH_STATE_FAILED));
		KT_EXPECT_EQ(kt_solicits.read(), 3);
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

/* Updates from a prepared state. */
static const struct {
	const char *what;
	u8 from;		/* reached with an administrative update */
	bool from_addr;		/* ... carrying address A (else none) */
	int addr;		/* 0: none, 1: A, 2: B */
	u8 to;
	u32 flags;
	int ret;
	u8 state;
	int ha;			/* address afterwards: 1 A, 2 B */
} kt_update_cases[] = {
	{ "same address, STALE on REACHABLE keeps it reachable", NEIGH_STATE_REACHABLE, true, 1,
	  NEIGH_STATE_STALE, 0, 0, NEIGH_STATE_REACHABLE, 1 },
	{ "new address, weak override demotes and keeps the old one", NEIGH_STATE_REACHABLE,
	  true, 2, NEIGH_STATE_STALE, NEIGH_UPD_WEAK_OVERRIDE, 0, NEIGH_STATE_STALE, 1 },
	{ "new address, override takes it", NEIGH_STATE_REACHABLE, true, 2, NEIGH_STATE_STALE,
	  NEIGH_UPD_OVERRIDE, 0, NEIGH_STATE_STALE, 2 },
	{ "new address without override changes nothing", NEIGH_STATE_STALE, true, 2,
	  NEIGH_STATE_REACHABLE, 0, 0, NEIGH_STATE_STALE, 1 },
	{ "no address on a failed entry", NEIGH_STATE_FAILED, false, 0, NEIGH_STATE_REACHABLE,
	  NEIGH_UPD_ADMIN, -EINVAL, NEIGH_STATE_FAILED, 0 },
	{ "permanent without admin", NEIGH_STATE_PERMANENT, true, 2, NEIGH_STATE_REACHABLE,
	  NEIGH_UPD_OVERRIDE, -EPERM, NEIGH_STATE_PERMANENT, 1 },
	{ "permanent with admin", NEIGH_STATE_PERMANENT, true, 2, NEIGH_STATE_STALE,
	  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN, 0, NEIGH_STATE_STALE, 2 },
	{ "noarp without admin", NEIGH_STATE_NOARP, true, 0, NEIGH_STATE_FAILED, 0, -EPERM,
	  NEIGH_STATE_NOARP, 1 },
};

KT_TASK_TEST(neigh_update_address_and_state_rules)
{
	static const u8 addr_b[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0xbb };
	struct kt_neigh_env env;
	u32 key = 0x0a000100;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	for (const auto &c : kt_update_cases) {
		const u8 *a = env.np1->dev_addr;
		struct neighbour *n = kt_entry(&env, key++);

		if (!KT_EXPECT(n))
			break;
		KT_EXPECT_EQ(neigh_update(n, c.from_addr ? a : nullptr, c.from,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		if (!KT_EXPECT_EQ(n->nud_state, c.from))
			pr_info("# case: %s\n", c.what);
		int ret = neigh_update(n, c.addr == 1 ? a : c.addr == 2 ? addr_b : nullptr, c.to,
				       c.flags);
		if (!KT_EXPECT_EQ(ret, c.ret) || !KT_EXPECT_EQ(n->nud_state, c.state))
			pr_info("# case: %s\n", c.what);
		if (c.ha && !KT_EXPECT(!memcmp(n->ha, c.ha == 1 ? a : addr_b, ETH_ALEN)))
			pr_info("# case: %s\n", c.what);
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

KT_TASK_TEST(neigh_unresolved_queue_keeps_the_newest_bytes)
{
	struct kt_neigh_env env;
	struct neighbour *n;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	n = kt_entry(&env, 0x0a000004);
	if (KT_EXPECT(n)) {
		for (int i = 0; i < 40; i++) {
			struct sk_buff *skb = kt_pkt(env.np0, (u8)i);

			if (!KT_EXPECT(skb))
				break;
			skb->truesize = 2000;
			KT_EXPECT_EQ(n->output(n, skb), 0);
		}
		KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 32u);
		KT_EXPECT_EQ(n->arp_queue_len_bytes, 64000u);
		KT_EXPECT_EQ(KT_STAT(unres_discards), 8ul);
		KT_EXPECT_EQ(skb_peek(&n->arp_queue)->data[0], 8);
		KT_EXPECT_EQ(skb_peek_tail(&n->arp_queue)->data[0], 39);

		/* One packet above the whole limit pushes everything out. */
		struct sk_buff *big = kt_pkt(env.np0, 99);

		if (KT_EXPECT(big)) {
			big->truesize = 70000;
			KT_EXPECT_EQ(n->output(n, big), 0);
			KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 1u);
			KT_EXPECT_EQ(n->arp_queue_len_bytes, 70000u);
			KT_EXPECT_EQ(KT_STAT(unres_discards), 40ul);
		}
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

KT_TASK_TEST(neigh_table_grows_and_refuses_when_full)
{
	static struct neighbour *held[1024];
	struct kt_neigh_env env;
	int made = 0;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	for (; made < 1024; made++) {
		held[made] = kt_entry(&env, 0x0b000000 + made);
		if (!held[made])
			break;
		if (made == 7)
			KT_EXPECT_EQ(kt_tbl.nht->hash_shift, 3u);
		if (made == 8)
			KT_EXPECT_EQ(kt_tbl.nht->hash_shift, 4u);
		if (made == 16)
			KT_EXPECT_EQ(kt_tbl.nht->hash_shift, 5u);
	}
	KT_EXPECT_EQ(made, 1024);
	KT_EXPECT_EQ(kt_tbl.entries.read(), 1024);

	/* Every entry is in use: a collection frees nothing. */
	u32 key = 0x0c000000;
	struct neighbour *n = __neigh_create(&kt_tbl, &key, env.np0, true);

	KT_EXPECT_EQ(PTR_ERR(n), -ENOBUFS);
	KT_EXPECT_EQ(KT_STAT(table_fulls), 1ul);
	KT_EXPECT(KT_STAT(forced_gc_runs) >= 1);
	KT_EXPECT_EQ(kt_tbl.entries.read(), 1024);

	/* Lookups still work, and a permanent entry held only by the
	 * table survives a collection that frees an unused one. */
	key = 0x0b000005;
	struct neighbour *found = neigh_lookup(&kt_tbl, &key, env.np0);

	KT_EXPECT(found == held[5]);
	if (found)
		neigh_release(found);
	KT_EXPECT_EQ(neigh_update(held[0], env.np1->dev_addr, NEIGH_STATE_PERMANENT,
				  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
	neigh_release(held[0]);
	neigh_release(held[1]);
	n = __neigh_create(&kt_tbl, &key, env.np0, true);
	KT_EXPECT(!IS_ERR(n));
	KT_EXPECT(n == held[5]);
	key = 0x0c000000;
	n = __neigh_create(&kt_tbl, &key, env.np0, true);
	if (KT_EXPECT(!IS_ERR(n))) {
		KT_EXPECT_EQ(kt_tbl.entries.read(), 1024);
		neigh_release(n);
	}
	u32 k0 = 0x0b000000, k1 = 0x0b000001;
	struct neighbour *p0 = neigh_lookup(&kt_tbl, &k0, env.np0);

	KT_EXPECT(p0 && p0->nud_state == NEIGH_STATE_PERMANENT);
	if (p0 && !IS_ERR(p0))
		neigh_release(p0);
	KT_EXPECT(!neigh_lookup(&kt_tbl, &k1, env.np0));
	neigh_release(held[5]);
	for (int i = 2; i < made; i++)
		neigh_release(held[i]);
	kt_env_down(__kst_ctx, &env);
}

KSELFTEST(neigh_rand_reach_time_spreads_around_the_base)
{
	unsigned long lo = ~0UL, hi = 0;

	KT_EXPECT_EQ(neigh_rand_reach_time(0), 0ul);
	for (int i = 0; i < 2000; i++) {
		unsigned long t = neigh_rand_reach_time(7500);

		lo = t < lo ? t : lo;
		hi = t > hi ? t : hi;
	}
	KT_EXPECT(lo >= 3750 && hi <= 11249);
	KT_EXPECT(lo < 5000 && hi > 10000);
}

/* Proxy requests arrive on the receive path, with bottom halves off. */
static void kt_proxy_request(struct sk_buff *skb)
{
	local_bh_disable();
	pneigh_enqueue(&kt_tbl, &kt_tbl.parms, skb);
	local_bh_enable();
}

KT_TASK_TEST(neigh_proxy_queue_and_entries)
{
	struct kt_neigh_env env;
	u32 key = 0x0a000009;
	int i;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	/* A queue limit of 64: the queue takes requests while it holds no
	 * more than that, so the one after the 65th is dropped. */
	for (i = 0; i < 66; i++) {
		struct sk_buff *skb = kt_pkt(env.np0, (u8)i);

		if (!KT_EXPECT(skb))
			break;
		kt_proxy_request(skb);
	}
	KT_EXPECT_EQ(skb_queue_len(&kt_tbl.proxy_queue), 65u);
	KT_EXPECT(NEIGH_CB(skb_peek(&kt_tbl.proxy_queue))->flags & PROXY_QUEUED_LOCALLY);
	KT_EXPECT(timer_pending(&kt_tbl.proxy_timer));
	neigh_ifdown(&kt_tbl, env.np0);
	KT_EXPECT_EQ(skb_queue_len(&kt_tbl.proxy_queue), 0u);
	KT_EXPECT_EQ(kt_redos.read(), 0);

	/* Due at once: redone at the next timer run. */
	kt_tbl.parms.data[NEIGH_VAR_PROXY_DELAY] = 1;
	struct sk_buff *skb = kt_pkt(env.np0, 7);

	if (KT_EXPECT(skb)) {
		kt_proxy_request(skb);
		KT_EXPECT(KT_WAIT(kt_redos.read() == 1));
		KT_EXPECT_EQ(skb_queue_len(&kt_tbl.proxy_queue), 0u);
	}

	/* An entry for any device answers on each, and only a delete for
	 * any device removes it. */
	rtnl_lock();
	struct pneigh_entry *pn = pneigh_lookup(&kt_tbl, &init_net, &key, nullptr, 1);

	KT_EXPECT(pn && !pn->dev);
	KT_EXPECT(pneigh_lookup(&kt_tbl, &init_net, &key, env.np0, 0) == pn);
	KT_EXPECT_EQ(pneigh_delete(&kt_tbl, &init_net, &key, env.np0), -ENOENT);
	KT_EXPECT_EQ(pneigh_delete(&kt_tbl, &init_net, &key, nullptr), 0);
	KT_EXPECT(!pneigh_lookup(&kt_tbl, &init_net, &key, env.np0, 0));
	rtnl_unlock();
	kt_env_down(__kst_ctx, &env);
}

KT_TASK_TEST(neigh_xmit_and_messages)
{
	struct kt_neigh_env env;
	u32 key = 0x0a00000a;
	struct neighbour *n;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	/* No table in the slot: refused, the packet freed. */
	KT_EXPECT(!neigh_tables[NEIGH_ND_TABLE]);
	KT_EXPECT_EQ(neigh_xmit(NEIGH_ND_TABLE, env.np0, &key, kt_pkt(env.np0, 1)), -EAFNOSUPPORT);
	KT_EXPECT_EQ(neigh_xmit(7, env.np0, &key, kt_pkt(env.np0, 1)), -EAFNOSUPPORT);

	/* A link-layer address needs no table. */
	KT_EXPECT_EQ(neigh_xmit(NEIGH_LINK_TABLE, env.np0, env.np1->dev_addr, kt_pkt(env.np0, 31)),
		     NET_XMIT_SUCCESS);
	KT_EXPECT(KT_WAIT(kt_rx.read() == 1));
	KT_EXPECT_EQ(kt_rx_ids[0], 31);

	/* Through the table: the entry is made on the way and resolves. */
	KT_EXPECT_EQ(neigh_xmit(KT_NEIGH_SLOT, env.np0, &key, kt_pkt(env.np0, 32)), 0);
	n = neigh_lookup(&kt_tbl, &key, env.np0);
	if (KT_EXPECT(n)) {
		struct sk_buff *msg;

		KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_INCOMPLETE);
		KT_EXPECT_EQ(neigh_update(n, env.np1->dev_addr, NEIGH_STATE_REACHABLE,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		KT_EXPECT(KT_WAIT(kt_rx.read() == 2));
		KT_EXPECT_EQ(kt_rx_ids[1], 32);

		/* Its message: header, key, address, probes, cache info. */
		msg = nlmsg_new(112, GFP_KERNEL);
		if (KT_EXPECT(msg)) {
			KT_EXPECT_EQ(neigh_fill_info(msg, n, 0, 0, RTM_NEWNEIGH, 0), 0);
			struct nlmsghdr *nlh = (struct nlmsghdr *)msg->data;
			struct ndmsg *ndm = (struct ndmsg *)nlmsg_data(nlh);
			struct nlattr *tb[NDA_MAX + 1];

			KT_EXPECT_EQ(ndm->ndm_state, NEIGH_STATE_REACHABLE);
			KT_EXPECT_EQ(ndm->ndm_ifindex, env.np0->ifindex);
			KT_EXPECT_EQ(ndm->ndm_family, 12);
			KT_EXPECT_EQ(nlmsg_parse(nlh, sizeof(*ndm), tb, NDA_MAX, nullptr), 0);
			KT_EXPECT(tb[NDA_DST] && !memcmp(nla_data(tb[NDA_DST]), &key, 4));
			KT_EXPECT(tb[NDA_LLADDR] &&
				  !memcmp(nla_data(tb[NDA_LLADDR]), env.np1->dev_addr, ETH_ALEN));
			KT_EXPECT(tb[NDA_PROBES] && tb[NDA_CACHEINFO]);
			KT_EXPECT(msg->len <= 128u);
			kfree_skb(msg);
		}
		neigh_release(n);
	}
	kt_env_down(__kst_ctx, &env);
}

/* Runs a sysctl entry's handler on text in the task's user page: the
 * handler's result; a read leaves the shown number in *val. */
static int kt_sysctl(struct ctl_table *e, const char *text, long *val)
{
	char buf[32] = {};
	size_t len = text ? strlen(text) : sizeof(buf) - 1;
	loff_t pos = 0;
	int ret;

	if (text && copy_to_user(KT_UDATA, text, len))
		return -EFAULT;
	ret = e->proc_handler(e, text ? 1 : 0, KT_UDATA, &len, &pos);
	if (!text && !ret) {
		if (copy_from_user(buf, KT_UDATA, len < sizeof(buf) - 1 ? len : sizeof(buf) - 1))
			return -EFAULT;
		*val = simple_strtol(buf, nullptr, 10);
	}
	return ret;
}

KT_TASK_TEST(neigh_sysctl_directories_and_defaults)
{
	struct neigh_parms *p0 = nullptr, *p1 = nullptr;
	struct kt_neigh_env env;
	long v = -1;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	/* Only IPv4 and IPv6 tables have directories. */
	KT_EXPECT_EQ(neigh_sysctl_register(nullptr, &kt_tbl.parms, nullptr), -ENOBUFS);
	/* As IPv6's, whose directories no table of the image uses (ARP
	 * owns net/ipv4/neigh/default). */
	kt_tbl.family = AF_INET6;
	p0 = neigh_parms_alloc(env.np0, &kt_tbl);
	p1 = neigh_parms_alloc(env.np1, &kt_tbl);
	if (!KT_EXPECT(p0 && p1))
		goto out;
	KT_EXPECT(list_next_entry(&kt_tbl.parms, list) == p1);
	KT_EXPECT_EQ(neigh_sysctl_register(nullptr, &kt_tbl.parms, nullptr), 0);
	KT_EXPECT_EQ(neigh_sysctl_register(env.np0, p0, nullptr), 0);
	KT_EXPECT_EQ(neigh_sysctl_register(env.np1, p1, nullptr), 0);
	if (!KT_EXPECT(kt_tbl.parms.sysctl_table && p0->sysctl_table && p1->sysctl_table))
		goto out;
	{
		struct ctl_table *dflt = kt_tbl.parms.sysctl_table->neigh_vars;
		struct ctl_table *d0 = p0->sysctl_table->neigh_vars;
		struct ctl_table *d1 = p1->sysctl_table->neigh_vars;

		/* A device directory ends before the table's settings. */
		KT_EXPECT(!d0[NEIGH_VAR_GC_INTERVAL].procname);
		KT_EXPECT_STREQ(dflt[NEIGH_VAR_GC_THRESH3].procname, "gc_thresh3");

		/* Packets of 2090 bytes. */
		KT_EXPECT_EQ(kt_sysctl(&d1[NEIGH_VAR_QUEUE_LEN], "10", nullptr), 0);
		KT_EXPECT_EQ(p1->data[NEIGH_VAR_QUEUE_LEN_BYTES], 20900);
		KT_EXPECT_EQ(kt_sysctl(&d1[NEIGH_VAR_QUEUE_LEN_BYTES], "65536", nullptr), 0);
		KT_EXPECT_EQ(kt_sysctl(&d1[NEIGH_VAR_QUEUE_LEN], nullptr, &v), 0);
		KT_EXPECT_EQ(v, 31);

		/* A refused write still counts as set by hand. */
		KT_EXPECT_EQ(kt_sysctl(&d0[NEIGH_VAR_UCAST_PROBES], "-1", nullptr), -EINVAL);
		KT_EXPECT_EQ(p0->data[NEIGH_VAR_UCAST_PROBES], 3);
		KT_EXPECT_EQ(kt_sysctl(&dflt[NEIGH_VAR_UCAST_PROBES], "7", nullptr), 0);
		KT_EXPECT_EQ(kt_tbl.parms.data[NEIGH_VAR_UCAST_PROBES], 7);
		KT_EXPECT_EQ(p1->data[NEIGH_VAR_UCAST_PROBES], 7);
		KT_EXPECT_EQ(p0->data[NEIGH_VAR_UCAST_PROBES], 3);

		/* Milliseconds, and the randomised time follows the base. */
		KT_EXPECT_EQ(kt_sysctl(&d0[NEIGH_VAR_BASE_REACHABLE_TIME_MS], "1000", nullptr), 0);
		KT_EXPECT_EQ(p0->data[NEIGH_VAR_BASE_REACHABLE_TIME], HZ);
		KT_EXPECT(p0->reachable_time >= HZ / 2 && p0->reachable_time < 3 * HZ / 2);
		KT_EXPECT_EQ(kt_sysctl(&d0[NEIGH_VAR_RETRANS_TIME], nullptr, &v), 0);
		KT_EXPECT_EQ(v, 100 * 100);
		KT_EXPECT_EQ(kt_sysctl(&dflt[NEIGH_VAR_GC_THRESH1], "64", nullptr), 0);
		KT_EXPECT_EQ(kt_tbl.gc_thresh1, 64);
	}
out:
	if (p0) {
		neigh_sysctl_unregister(p0);
		neigh_parms_release(&kt_tbl, p0);
	}
	if (p1) {
		neigh_sysctl_unregister(p1);
		neigh_parms_release(&kt_tbl, p1);
	}
	neigh_sysctl_unregister(&kt_tbl.parms);
	KT_EXPECT(!kt_tbl.parms.sysctl_table);
	rcu_barrier();
	kt_env_down(__kst_ctx, &env);
}

/* Items a listing shows after its header with the given flags. */
static int kt_seq_count(struct seq_file *seq, unsigned int flags, bool *pneigh_last)
{
	loff_t pos = 0;
	int items = 0;
	void *v = neigh_seq_start(seq, &pos, &kt_tbl, flags);

	for (v = v == SEQ_START_TOKEN ? neigh_seq_next(seq, v, &pos) : v; v;
	     v = neigh_seq_next(seq, v, &pos)) {
		items++;
		*pneigh_last = ((struct neigh_seq_state *)seq->private_)->flags & NEIGH_SEQ_IS_PNEIGH;
	}
	neigh_seq_stop(seq, nullptr);
	return items;
}

KT_TASK_TEST(neigh_seq_lists_entries_then_proxies)
{
	struct neigh_seq_state st = {};
	struct seq_file seq = {};
	struct kt_neigh_env env;
	struct neighbour *n[3] = {};
	bool pn_last = false;
	u32 pkey = 0x0a0000ff;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	st.p.net = &init_net;
	seq.private_ = &st;
	for (int i = 0; i < 3; i++)
		n[i] = kt_entry(&env, 0x0a000020 + i);
	if (KT_EXPECT(n[0] && n[1] && n[2])) {
		KT_EXPECT_EQ(neigh_update(n[1], env.np1->dev_addr, NEIGH_STATE_NOARP,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		KT_EXPECT_EQ(neigh_update(n[2], env.np1->dev_addr, NEIGH_STATE_STALE,
					  NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		rtnl_lock();
		KT_EXPECT(pneigh_lookup(&kt_tbl, &init_net, &pkey, env.np0, 1));
		rtnl_unlock();

		KT_EXPECT_EQ(kt_seq_count(&seq, 0, &pn_last), 4);
		KT_EXPECT(pn_last);
		KT_EXPECT_EQ(kt_seq_count(&seq, NEIGH_SEQ_NEIGH_ONLY, &pn_last), 3);
		KT_EXPECT(!pn_last);
		/* NONE and NOARP entries are left out. */
		KT_EXPECT_EQ(kt_seq_count(&seq, NEIGH_SEQ_SKIP_NOARP, &pn_last), 2);

		/* A later start resumes at that item: the fourth is the proxy. */
		loff_t pos = 4;
		void *v = neigh_seq_start(&seq, &pos, &kt_tbl, 0);

		KT_EXPECT(v && v != SEQ_START_TOKEN && (st.flags & NEIGH_SEQ_IS_PNEIGH));
		KT_EXPECT(v && !memcmp(((struct pneigh_entry *)v)->key, &pkey, 4));
		neigh_seq_stop(&seq, v);
		pos = 5;
		KT_EXPECT(!neigh_seq_start(&seq, &pos, &kt_tbl, 0));
		neigh_seq_stop(&seq, nullptr);
	}
	for (int i = 0; i < 3; i++)
		if (n[i])
			neigh_release(n[i]);
	kt_env_down(__kst_ctx, &env);
}

/* A routing-netlink request as the kernel socket would hand it over: the
 * handler's answer. */
static int kt_rtnl(int type, int flags, const void *hdr, int hdrlen, const u8 *dst,
		   const u8 *lladdr, int lllen)
{
	struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);
	struct nlmsghdr *nlh;
	int err;

	if (!skb)
		return -ENOMEM;
	nlh = nlmsg_put(skb, 0, 1, type, hdrlen, NLM_F_REQUEST | flags);
	memcpy(nlmsg_data(nlh), hdr, hdrlen);
	if (dst)
		nla_put(skb, NDA_DST, 4, dst);
	if (lladdr)
		nla_put(skb, NDA_LLADDR, lllen, lladdr);
	nlmsg_end(skb, nlh);
	skb->sk = init_net.rtnl;
	NETLINK_CB(skb).sk = init_net.rtnl;
	NETLINK_CB(skb).flags = NETLINK_SKB_DST;
	rtnl_lock();
	err = rtnetlink_rcv_msg(skb, nlh);
	rtnl_unlock();
	kfree_skb(skb);
	return err;
}

KT_TASK_TEST(neigh_requests_add_change_and_delete)
{
	static const u8 addr_b[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0xbb };
	static const u32 kx = 0x0a000031, ky = 0x0a000032, kz = 0x0a000033, kp = 0x0a000034;
	struct kt_neigh_env env;

	if (!kt_env_up(__kst_ctx, &env))
		return;
	const u8 *a = env.np1->dev_addr;
	const struct {
		const char *what;
		int type, flags;
		u8 ndm_flags;
		u16 state;
		bool any_dev;
		u32 key;
		const u8 *lladdr;
		int lllen;
		int err;
	} cases[] = {
		{ "add", RTM_NEWNEIGH, NLM_F_CREATE, 0, NEIGH_STATE_REACHABLE, false, kx, a, 6, 0 },
		{ "add exclusive", RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, 0, NEIGH_STATE_REACHABLE,
		  false, kx, a, 6, -EEXIST },
		{ "other address, no replace", RTM_NEWNEIGH, 0, 0, NEIGH_STATE_REACHABLE, false, kx,
		  addr_b, 6, 0 },
		{ "short address", RTM_NEWNEIGH, 0, 0, NEIGH_STATE_REACHABLE, false, kx, addr_b, 3,
		  -EINVAL },
		{ "missing without create", RTM_NEWNEIGH, 0, 0, NEIGH_STATE_REACHABLE, false, ky, a, 6,
		  -ENOENT },
		{ "use starts resolution", RTM_NEWNEIGH, NLM_F_CREATE, NEIGH_FLAG_USE, 0, false, kz,
		  nullptr, 0, 0 },
		{ "proxy for any device", RTM_NEWNEIGH, NLM_F_CREATE, NEIGH_FLAG_PROXY, 0, true, kp,
		  nullptr, 0, 0 },
		{ "no device", RTM_NEWNEIGH, NLM_F_CREATE, 0, NEIGH_STATE_REACHABLE, true, ky, a, 6,
		  -EINVAL },
		{ "delete", RTM_DELNEIGH, 0, 0, 0, false, kx, nullptr, 0, 0 },
		{ "delete missing", RTM_DELNEIGH, 0, 0, 0, false, ky, nullptr, 0, -ENOENT },
		{ "delete proxy", RTM_DELNEIGH, 0, NEIGH_FLAG_PROXY, 0, true, kp, nullptr, 0, 0 },
		{ "delete proxy again", RTM_DELNEIGH, 0, NEIGH_FLAG_PROXY, 0, true, kp, nullptr, 0,
		  -ENOENT },
	};
	for (const auto &c : cases) {
		struct ndmsg ndm = {};

		ndm.ndm_family = 12;
		ndm.ndm_ifindex = c.any_dev ? 0 : env.np0->ifindex;
		ndm.ndm_state = c.state;
		ndm.ndm_flags = c.ndm_flags;
		int err = kt_rtnl(c.type, c.flags, &ndm, sizeof(ndm), (const u8 *)&c.key, c.lladdr,
				  c.lllen);

		if (!KT_EXPECT_EQ(err, c.err))
			pr_info("# case: %s\n", c.what);
		struct neighbour *n = neigh_lookup(&kt_tbl, &kx, env.np0);

		if (!strcmp(c.what, "other address, no replace") && KT_EXPECT(n))
			KT_EXPECT(!memcmp(n->ha, a, ETH_ALEN) && n->nud_state == NEIGH_STATE_REACHABLE);
		if (!strcmp(c.what, "delete") && KT_EXPECT(n))
			KT_EXPECT_EQ(n->nud_state, NEIGH_STATE_FAILED);
		if (n)
			neigh_release(n);
		if (!strcmp(c.what, "use starts resolution")) {
			struct neighbour *z = neigh_lookup(&kt_tbl, &kz, env.np0);

			if (KT_EXPECT(z)) {
				KT_EXPECT_EQ(z->nud_state, NEIGH_STATE_INCOMPLETE);
				neigh_release(z);
			}
			KT_EXPECT_EQ(kt_solicits.read(), 1);
		}
		if (!strcmp(c.what, "proxy for any device")) {
			rtnl_lock();
			KT_EXPECT(pneigh_lookup(&kt_tbl, &init_net, &kp, env.np1, 0));
			rtnl_unlock();
		}
	}

	/* Table settings by name: a threshold, and a queue length in
	 * packets of the default set. */
	{
		struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);

		if (KT_EXPECT(skb)) {
			struct ndtmsg ndt = {};
			struct nlmsghdr *nlh = nlmsg_put(skb, 0, 1, RTM_SETNEIGHTBL, sizeof(ndt),
							 NLM_F_REQUEST);

			memcpy(nlmsg_data(nlh), &ndt, sizeof(ndt));
			nla_put_string(skb, NDTA_NAME, "kt_neigh_cache");
			nla_put_u32(skb, NDTA_THRESH1, 77);
			struct nlattr *nest = nla_nest_start(skb, NDTA_PARMS);

			nla_put_u32(skb, NDTPA_QUEUE_LEN, 10);
			nla_nest_end(skb, nest);
			nlmsg_end(skb, nlh);
			skb->sk = init_net.rtnl;
			NETLINK_CB(skb).sk = init_net.rtnl;
			NETLINK_CB(skb).flags = NETLINK_SKB_DST;
			rtnl_lock();
			KT_EXPECT_EQ(rtnetlink_rcv_msg(skb, nlh), 0);
			rtnl_unlock();
			kfree_skb(skb);
			KT_EXPECT_EQ(kt_tbl.gc_thresh1, 77);
			KT_EXPECT_EQ(kt_tbl.parms.data[NEIGH_VAR_QUEUE_LEN_BYTES], 20900);
		}
	}
	kt_env_down(__kst_ctx, &env);
}
