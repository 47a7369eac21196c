/* Destination entries (release, the garbage task's back-off, device
 * events, metrics, metadata entries), the per-CPU destination cache,
 * lightweight-tunnel types and the netevent chain, on a test family of
 * entries whose destroy and ifdown operations count their calls. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>
#include <kovra/delay.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/workqueue.h>
#include <kovra/notifier.h>
#include <kovra/ratelimit.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/rtnetlink.h>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/dst_cache.h>
#include <kovra/dst_metadata.h>
#include <kovra/lwtunnel.h>
#include <kovra/netevent.h>
#include "../../net/core/dst_internal.h"
#include "kt_netdev.h"
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static int kt_dst_destroyed;
static int kt_dst_ifdowns[2];	/* by the unregister flag */
static bool kt_dst_valid = true;

static void kt_dst_destroy(struct dst_entry *dst)
{
	kt_dst_destroyed++;
}

static void kt_dst_ifdown(struct dst_entry *dst, struct net_device *dev, int how)
{
	kt_dst_ifdowns[!!how]++;
}

static struct dst_entry *kt_dst_check(struct dst_entry *dst, u32 cookie)
{
	return kt_dst_valid ? dst : nullptr;
}

static struct dst_ops kt_dst_ops = {
	.family = 0,
	.gc_thresh = 0,
	.gc = nullptr,
	.check = kt_dst_check,
	.default_advmss = nullptr,
	.mtu = nullptr,
	.cow_metrics = dst_cow_metrics_generic,
	.destroy = kt_dst_destroy,
	.ifdown = kt_dst_ifdown,
};

/* The test family's slab cache and entry counter, made once. */
static bool kt_dst_setup(struct kselftest_ctx *__kst_ctx)
{
	if (kt_dst_ops.kmem_cachep)
		return true;
	if (percpu_counter_init(&kt_dst_ops.pcpuc_entries, 0, GFP_KERNEL)) {
		KT_SKIP("no entry counter");
		return false;
	}
	kt_dst_ops.kmem_cachep = kmem_cache_create("kt_dst", sizeof(struct dst_entry), 0, 0,
						   nullptr);
	if (!kt_dst_ops.kmem_cachep) {
		percpu_counter_destroy(&kt_dst_ops.pcpuc_entries);
		KT_SKIP("no slab cache");
		return false;
	}
	return true;
}

static int kt_input_ok(struct sk_buff *skb)
{
	return 0;
}

/* Runs the garbage task here and now, with no run of its own pending. */
static void kt_gc_run(void)
{
	cancel_delayed_work_sync(&dst_gc_work);
	dst_gc_task(&dst_gc_work.work);
}

KST_IN_TASK(dst_release_rules)
{
	struct dst_entry *dst;
	int destroyed;

	if (!kt_dst_setup(__kst_ctx))
		return;
	dst_release(nullptr);

	dst = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1, DST_OBS_NONE, 0);
	if (!KT_EXPECT(dst))
		return;
	KT_EXPECT_EQ(percpu_counter_sum(&kt_dst_ops.pcpuc_entries), 1);
	KT_EXPECT(dst->path == dst);
	KT_EXPECT(dst->input == dst_discard);
	KT_EXPECT(dst_metrics_read_only(dst));
	KT_EXPECT(dst_metrics_ptr(dst) == dst_default_metrics);

	/* A cached entry dropped to zero stays for its family to unhook. */
	destroyed = kt_dst_destroyed;
	dst_release(dst);
	rcu_barrier_sched();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed);

	/* One release too many is reported and frees nothing. */
	net_ratelimit_state.begin = 0;
	kt_capture(true);
	dst_release(dst);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "dst_release: dst:"));
	KT_EXPECT(strstr(kt_log_text, " refcnt:-1\n"));
	rcu_barrier_sched();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed);
	dst->__refcnt.set(0);
	KT_EXPECT(dst_destroy(dst) == nullptr);
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 1);
	KT_EXPECT_EQ(percpu_counter_sum(&kt_dst_ops.pcpuc_entries), 0);

	/* An uncached, uncounted entry goes with its last reference. */
	dst = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 2, DST_OBS_NONE,
					    DST_FLAG_NO_CACHE | DST_FLAG_NO_COUNT);
	if (!KT_EXPECT(dst))
		return;
	KT_EXPECT_EQ(percpu_counter_sum(&kt_dst_ops.pcpuc_entries), 0);
	dst_release(dst);
	rcu_barrier_sched();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 1);
	dst_release(dst);
	rcu_barrier_sched();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 2);
	KT_EXPECT_EQ(percpu_counter_sum(&kt_dst_ops.pcpuc_entries), 0);
}

/* A bundle: destroying the parent takes an unhashed child that nobody
 * else holds with it, and hands back one still held. */
KST_IN_TASK(dst_destroy_bundle)
{
	struct dst_entry *parent, *child;
	int destroyed = kt_dst_destroyed;

	if (!kt_dst_setup(__kst_ctx))
		return;
	for (int held = 0; held < 2; held++) {
		parent = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 0, DST_OBS_NONE, 0);
		child = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1 + held, DST_OBS_NONE,
						      DST_FLAG_NO_HASH);
		if (!KT_EXPECT(parent && child))
			return;
		parent->child = child;
		if (held) {
			KT_EXPECT(dst_destroy(parent) == child);
			KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 1);
			KT_EXPECT_EQ(child->__refcnt.read(), 1);
			child->__refcnt.set(0);
			KT_EXPECT(dst_destroy(child) == nullptr);
		} else {
			KT_EXPECT(dst_destroy(parent) == nullptr);
		}
		KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 2);
		destroyed += 2;
	}
	KT_EXPECT_EQ(percpu_counter_sum(&kt_dst_ops.pcpuc_entries), 0);
}

/* The garbage task's next run as queued, taken back at once so that the
 * test alone runs the task. */
struct kt_gc_next {
	bool pending;
	unsigned long at;
};

static struct kt_gc_next kt_gc_take_next(void)
{
	struct kt_gc_next n = { delayed_work_pending(&dst_gc_work), dst_gc_work.timer.expires };

	cancel_delayed_work_sync(&dst_gc_work);
	return n;
}

/* Entries that stay referenced: the task runs after 25, 150, 400 and 775
 * ticks, then at delays rounded to whole seconds up to 120 s; a new free
 * brings it back to 25 ticks, and once the list drains it stops. */
KST_IN_TASK(dst_gc_backoff)
{
	struct dst_entry *a, *b;
	struct kt_gc_next next;
	unsigned long want = 25, inc = 125, before, after;
	int destroyed;

	if (!kt_dst_setup(__kst_ctx))
		return;
	kt_gc_run();
	if (dst_busy_list || dst_garbage.list) {
		KT_SKIP("entries of others on the garbage lists");
		return;
	}
	KT_EXPECT_EQ(dst_garbage.timer_inc, 30000);
	KT_EXPECT(!delayed_work_pending(&dst_gc_work));

	a = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1, DST_OBS_NONE, 0);
	b = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1, DST_OBS_NONE, 0);
	if (!KT_EXPECT(a && b))
		return;
	a->input = kt_input_ok;
	before = jiffies;
	__dst_free(a);
	next = kt_gc_take_next();
	KT_EXPECT(next.pending);
	KT_EXPECT(time_after_eq(next.at, before + 25) && time_before_eq(next.at, jiffies + 25));
	/* No device: dead and discarding. */
	KT_EXPECT_EQ(a->obsolete, DST_OBS_DEAD);
	KT_EXPECT(a->input == dst_discard);
	KT_EXPECT(a->output == dst_discard_out);
	KT_EXPECT_EQ(dst_garbage.timer_inc, 125);
	KT_EXPECT_EQ(dst_garbage.timer_expires, 25);

	for (int run = 0; run < 40; run++) {
		want += inc;
		if (want > 30000)
			want = 30000;
		inc += 125;
		before = jiffies;
		dst_gc_task(&dst_gc_work.work);
		next = kt_gc_take_next();
		after = jiffies;
		KT_EXPECT_EQ(dst_garbage.timer_expires, want);
		if (!KT_EXPECT(next.pending))
			break;
		if (want <= 1000) {
			KT_EXPECT(time_after_eq(next.at, before + want) &&
				  time_before_eq(next.at, after + want));
		} else {
			/* Rounded to a second boundary. */
			KT_EXPECT(time_after(next.at, before) &&
				  time_before_eq(next.at, after + want + HZ));
			KT_EXPECT(time_after_eq(next.at + HZ, before + want));
		}
	}
	KT_EXPECT_EQ(dst_garbage.timer_expires, 30000);
	KT_EXPECT(dst_busy_list == a);

	/* A new free while backed off: 25 ticks again. */
	before = jiffies;
	__dst_free(b);
	next = kt_gc_take_next();
	KT_EXPECT(next.pending && time_before_eq(next.at, jiffies + 25));
	KT_EXPECT(time_after_eq(next.at, before + 25));
	KT_EXPECT_EQ(dst_garbage.timer_inc, 125);
	KT_EXPECT_EQ(dst_garbage.timer_expires, 25);

	/* Released: both destroyed, and the task stops re-arming. */
	destroyed = kt_dst_destroyed;
	dst_release(a);
	dst_release(b);
	kt_gc_run();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 2);
	KT_EXPECT(!dst_busy_list);
	KT_EXPECT_EQ(dst_garbage.timer_inc, 30000);
	KT_EXPECT(!delayed_work_pending(&dst_gc_work));
}

/* Dead entries on a device: kept working while it is up, discarding once
 * it goes down, moved to lo when it is unregistered. */
KST_IN_TASK(dst_device_events)
{
	struct net_device *dev, *lo = init_net.loopback_dev;
	struct dst_entry *dst;
	int lo_refs, destroyed, downs, unregs;

	if (!kt_dst_setup(__kst_ctx))
		return;
	dev = kt_netdev_alloc("ktdst%d", nullptr);
	if (!KT_EXPECT(dev))
		return;
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		return;
	}
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();

	dst = (struct dst_entry *)dst_alloc(&kt_dst_ops, dev, 1, DST_OBS_NONE, 0);
	if (!KT_EXPECT(dst))
		return;
	dst->input = kt_input_ok;
	__dst_free(dst);
	KT_EXPECT_EQ(dst->obsolete, DST_OBS_DEAD);
	KT_EXPECT(dst->input == kt_input_ok);

	downs = kt_dst_ifdowns[0];
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_dst_ifdowns[0], downs + 1);
	KT_EXPECT(dst->input == dst_discard);
	KT_EXPECT(dst->dev == dev);

	lo_refs = netdev_refcnt_read(lo);
	unregs = kt_dst_ifdowns[1];
	/* Would wait for ever if the entry kept its reference. */
	kt_netdev_destroy(dev);
	KT_EXPECT_EQ(kt_dst_ifdowns[1], unregs + 1);
	KT_EXPECT(dst->dev == lo);
	KT_EXPECT_EQ(netdev_refcnt_read(lo), lo_refs + 1);

	destroyed = kt_dst_destroyed;
	dst_release(dst);
	kt_gc_run();
	KT_EXPECT_EQ(kt_dst_destroyed, destroyed + 1);
	KT_EXPECT_EQ(netdev_refcnt_read(lo), lo_refs);
}

KST_IN_TASK(dst_metrics_cow)
{
	struct dst_entry *dst;
	unsigned long ro;
	u32 *mine, other[RTAX_MAX] = {};

	if (!kt_dst_setup(__kst_ctx))
		return;
	dst = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1, DST_OBS_NONE, 0);
	if (!KT_EXPECT(dst))
		return;
	ro = dst->_metrics;
	KT_EXPECT_EQ(dst_metric_raw(dst, RTAX_MTU), 0);
	dst_metric_set(dst, RTAX_MTU, 1400);
	mine = dst_metrics_ptr(dst);
	KT_EXPECT(!dst_metrics_read_only(dst));
	KT_EXPECT(mine != dst_default_metrics);
	KT_EXPECT_EQ(dst_metric_raw(dst, RTAX_MTU), 1400);
	KT_EXPECT_EQ(dst_default_metrics[RTAX_MTU - 1], 0);
	KT_EXPECT_EQ(dst_default_metrics[RTAX_MAX], 0xdeadbeef);

	/* Losing the race: the winner's array, or none if it is shared. */
	KT_EXPECT(dst_cow_metrics_generic(dst, ro) == mine);
	KT_EXPECT(dst->_metrics == (unsigned long)mine);
	__dst_destroy_metrics_generic(dst, dst->_metrics);
	KT_EXPECT(dst->_metrics == ro);
	dst_init_metrics(dst, other, true);
	KT_EXPECT(dst_cow_metrics_generic(dst, ro) == nullptr);
	KT_EXPECT(dst_metrics_ptr(dst) == other);

	dst->__refcnt.set(0);
	dst_destroy(dst);
}

KST_IN_TASK(dst_cache_slots)
{
	struct dst_cache cache;
	struct dst_entry *dst, *got;
	__be32 saddr = 0;
	unsigned long t;

	if (!kt_dst_setup(__kst_ctx))
		return;
	if (!KT_EXPECT_EQ(dst_cache_init(&cache, GFP_KERNEL), 0))
		return;
	dst = (struct dst_entry *)dst_alloc(&kt_dst_ops, nullptr, 1, DST_OBS_NONE, 0);
	if (!KT_EXPECT(dst))
		return;

	/* A slot is fresh only after a miss later than the reset. */
	t = jiffies;
	while (!time_after(jiffies, t))
		msleep(1);
	preempt_disable();
	KT_EXPECT(dst_cache_get(&cache) == nullptr);
	dst_cache_set_ip4(&cache, dst, 0x0a000001);
	KT_EXPECT_EQ(dst->__refcnt.read(), 2);
	got = dst_cache_get_ip4(&cache, &saddr);
	KT_EXPECT(got == dst);
	KT_EXPECT_EQ(saddr, 0x0a000001);
	KT_EXPECT_EQ(dst->__refcnt.read(), 3);
	dst_release(got);

	/* Right after a reset the held entry is stale: dropped, a miss. */
	dst_cache_reset(&cache);
	KT_EXPECT(dst_cache_get(&cache) == nullptr);
	KT_EXPECT_EQ(dst->__refcnt.read(), 1);
	preempt_enable();

	/* An entry its family no longer vouches for misses too. */
	t = jiffies;
	while (!time_after(jiffies, t))
		msleep(1);
	preempt_disable();
	KT_EXPECT(dst_cache_get(&cache) == nullptr);
	dst_cache_set_ip4(&cache, dst, 0);
	dst->obsolete = DST_OBS_CHECK;
	kt_dst_valid = false;
	KT_EXPECT(dst_cache_get(&cache) == nullptr);
	kt_dst_valid = true;
	KT_EXPECT_EQ(dst->__refcnt.read(), 1);
	dst_cache_set_ip4(&cache, dst, 0);
	preempt_enable();

	dst_cache_destroy(&cache);
	KT_EXPECT_EQ(dst->__refcnt.read(), 1);
	dst->__refcnt.set(0);
	dst_destroy(dst);
}

KST_IN_TASK(dst_metadata_entries)
{
	struct metadata_dst *md = metadata_dst_alloc(8, GFP_KERNEL);
	struct sk_buff *skb;
	u8 zero[sizeof(md->u.tun_info) + 8] = {};

	if (!KT_EXPECT(md))
		return;
	KT_EXPECT_EQ(md->dst.flags, 0x230);
	KT_EXPECT_EQ(md->dst.__refcnt.read(), 1);
	KT_EXPECT(md->dst.ops == &md_dst_ops);
	KT_EXPECT(!memcmp(&md->u.tun_info, zero, sizeof(zero)));

	/* Never used to send: the packet goes, with one warning. */
	skb = alloc_skb(64, GFP_KERNEL);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_WARNING("net/core/dst");
		KT_EXPECT_EQ(md->dst.output(&init_net, nullptr, skb), 0);
	}
	metadata_dst_free(md);

	md = metadata_dst_alloc(0, GFP_KERNEL);
	if (!KT_EXPECT(md))
		return;
	KT_EXPECT(!memcmp(&md->u.tun_info, zero, sizeof(md->u.tun_info)));
	/* Uncached: the last release frees it. */
	dst_release(&md->dst);
	rcu_barrier_sched();
}

/* ---- lightweight tunnels ---- */

static int kt_lwt_built, kt_lwt_output_calls;
static int kt_lwt_fill_result;

static int kt_lwt_build(struct net_device *dev, struct nlattr *encap, unsigned int family,
			const void *cfg, struct lwtunnel_state **ts)
{
	struct lwtunnel_state *s = lwtunnel_state_alloc(13);

	if (!s)
		return -ENOMEM;
	s->type = LWTUNNEL_ENCAP_IP;
	s->refcnt.set(1);
	kt_lwt_built++;
	*ts = s;
	return 0;
}

static int kt_lwt_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kt_lwt_output_calls++;
	kfree_skb(skb);
	return 7;
}

static int kt_lwt_fill(struct sk_buff *skb, struct lwtunnel_state *s)
{
	if (kt_lwt_fill_result)
		return kt_lwt_fill_result;
	return nla_put_u32(skb, 1, 0xabcd);
}

static int kt_lwt_size(struct lwtunnel_state *s)
{
	return 13;
}

static int kt_lwt_cmp(struct lwtunnel_state *a, struct lwtunnel_state *b)
{
	return a->data[0] != b->data[0];
}

static const struct lwtunnel_encap_ops kt_lwt_ops = {
	.build_state = kt_lwt_build,
	.output = kt_lwt_output,
	.input = nullptr,
	.fill_encap = kt_lwt_fill,
	.get_encap_size = kt_lwt_size,
	.cmp_encap = kt_lwt_cmp,
	.xmit = nullptr,
	.owner = nullptr,
};

static const struct lwtunnel_encap_ops kt_lwt_other = {};

/* Multipath next hops, each with an optional encapsulation type. */
static int kt_put_nexthop(u8 *buf, int encap_type)
{
	struct rtnexthop *rtnh = (struct rtnexthop *)buf;
	int len = sizeof(*rtnh);

	memset(rtnh, 0, sizeof(*rtnh));
	if (encap_type >= 0) {
		struct nlattr *nla = (struct nlattr *)(buf + len);

		nla->nla_len = NLA_HDRLEN + 2;
		nla->nla_type = RTA_ENCAP_TYPE;
		*(u16 *)nla_data(nla) = encap_type;
		len += NLA_ALIGN(nla->nla_len);
	}
	rtnh->rtnh_len = len;
	return len;
}

KST_IN_TASK(lwtunnel_registry)
{
	struct lwtunnel_state *a = nullptr, *b = nullptr;
	struct sk_buff *skb;
	u8 buf[64];
	int len;

	if (!KT_EXPECT_EQ(lwtunnel_encap_add_ops(&kt_lwt_ops, LWTUNNEL_ENCAP_IP), 0))
		return;
	KT_EXPECT_EQ(lwtunnel_encap_add_ops(&kt_lwt_other, LWTUNNEL_ENCAP_IP), -1);
	KT_EXPECT_EQ(lwtunnel_encap_del_ops(&kt_lwt_other, LWTUNNEL_ENCAP_IP), -1);
	KT_EXPECT_EQ(lwtunnel_encap_add_ops(&kt_lwt_ops, 5), -ERANGE);
	KT_EXPECT_EQ(lwtunnel_encap_del_ops(&kt_lwt_ops, 0), -ERANGE);
	KT_EXPECT_EQ(lwtunnel_encap_del_ops(&kt_lwt_ops, 5), -ERANGE);

	rtnl_lock();
	KT_EXPECT_EQ(lwtunnel_valid_encap_type(LWTUNNEL_ENCAP_NONE), -EINVAL);
	KT_EXPECT_EQ(lwtunnel_valid_encap_type(5), -EINVAL);
	KT_EXPECT_EQ(lwtunnel_valid_encap_type(LWTUNNEL_ENCAP_IP), 0);
	/* Asks for "rtnl-lwt-ILA", which registers nothing here. */
	KT_EXPECT_EQ(lwtunnel_valid_encap_type(LWTUNNEL_ENCAP_ILA), -EOPNOTSUPP);
	KT_EXPECT(rtnl_is_locked());

	static const struct {
		int types[3];		/* -1: no type attribute; -2: none */
		int cut;		/* bytes taken off the end */
		int want;
	} mp[] = {
		{ { LWTUNNEL_ENCAP_IP, -1, -2 }, 0, 0 },
		{ { -1, LWTUNNEL_ENCAP_MPLS, -2 }, 0, -EOPNOTSUPP },
		{ { LWTUNNEL_ENCAP_IP, LWTUNNEL_ENCAP_ILA, -2 }, 0, -EOPNOTSUPP },
		/* A record longer than what remains ends the walk. */
		{ { LWTUNNEL_ENCAP_IP, LWTUNNEL_ENCAP_ILA, -2 }, 4, 0 },
	};
	for (const auto &c : mp) {
		len = 0;
		for (int i = 0; i < 3 && c.types[i] != -2; i++)
			len += kt_put_nexthop(buf + len, c.types[i]);
		KT_EXPECT_EQ(lwtunnel_valid_encap_type_attr((struct nlattr *)buf, len - c.cut),
			     c.want);
	}
	rtnl_unlock();

	KT_EXPECT_EQ(lwtunnel_build_state(nullptr, LWTUNNEL_ENCAP_NONE, nullptr, 2, nullptr, &a),
		     -EINVAL);
	KT_EXPECT_EQ(lwtunnel_build_state(nullptr, LWTUNNEL_ENCAP_MPLS, nullptr, 2, nullptr, &a),
		     -EOPNOTSUPP);
	KT_EXPECT_EQ(lwtunnel_build_state(nullptr, LWTUNNEL_ENCAP_IP, nullptr, 2, nullptr, &a), 0);
	KT_EXPECT_EQ(lwtunnel_build_state(nullptr, LWTUNNEL_ENCAP_IP, nullptr, 2, nullptr, &b), 0);
	if (!KT_EXPECT(a && b))
		return;

	KT_EXPECT_EQ(lwtunnel_get_encap_size(a), 20);
	KT_EXPECT_EQ(lwtunnel_get_encap_size(nullptr), 0);
	KT_EXPECT_EQ(lwtunnel_cmp_encap(nullptr, a), 1);
	KT_EXPECT_EQ(lwtunnel_cmp_encap(nullptr, nullptr), 0);
	KT_EXPECT_EQ(lwtunnel_cmp_encap(a, b), 0);
	b->data[0] = 1;
	KT_EXPECT_EQ(lwtunnel_cmp_encap(a, b), 1);
	b->type = LWTUNNEL_ENCAP_IP6;
	KT_EXPECT_EQ(lwtunnel_cmp_encap(a, b), 1);
	b->type = LWTUNNEL_ENCAP_IP;

	skb = alloc_skb(256, GFP_KERNEL);
	if (KT_EXPECT(skb)) {
		struct nlattr *nest = (struct nlattr *)skb->data;

		KT_EXPECT_EQ(lwtunnel_fill_encap(skb, a), 0);
		KT_EXPECT_EQ(skb->len, 20);	/* nest with a u32, then the type */
		KT_EXPECT_EQ(nest->nla_type, RTA_ENCAP);
		KT_EXPECT_EQ(nest->nla_len, 12);
		KT_EXPECT_EQ(((struct nlattr *)(skb->data + 12))->nla_type, RTA_ENCAP_TYPE);
		KT_EXPECT_EQ(*(u16 *)(skb->data + 16), LWTUNNEL_ENCAP_IP);
		/* A type that cannot dump: nothing written, no error. */
		kt_lwt_fill_result = -EOPNOTSUPP;
		KT_EXPECT_EQ(lwtunnel_fill_encap(skb, a), 0);
		KT_EXPECT_EQ(skb->len, 20);
		kt_lwt_fill_result = -EMSGSIZE;
		KT_EXPECT_EQ(lwtunnel_fill_encap(skb, a), -EMSGSIZE);
		KT_EXPECT_EQ(skb->len, 20);
		kt_lwt_fill_result = 0;
		kfree_skb(skb);
	}

	/* Data path: by the state of the packet's route. */
	{
		struct dst_entry dst = {};
		int calls = kt_lwt_output_calls;

		dst.lwtstate = a;
		skb = alloc_skb(64, GFP_KERNEL);
		if (KT_EXPECT(skb))
			KT_EXPECT_EQ(lwtunnel_output(&init_net, nullptr, skb), -EINVAL);
		skb = alloc_skb(64, GFP_KERNEL);
		if (KT_EXPECT(skb)) {
			skb_dst_set_noref_raw(skb, (unsigned long)&dst | SKB_DST_NOREF);
			KT_EXPECT_EQ(lwtunnel_output(&init_net, nullptr, skb), 7);
			KT_EXPECT_EQ(kt_lwt_output_calls, calls + 1);
		}
		skb = alloc_skb(64, GFP_KERNEL);
		if (KT_EXPECT(skb)) {
			skb_dst_set_noref_raw(skb, (unsigned long)&dst | SKB_DST_NOREF);
			KT_EXPECT_EQ(lwtunnel_xmit(skb), -EOPNOTSUPP);
		}
		skb = alloc_skb(64, GFP_KERNEL);
		if (KT_EXPECT(skb)) {
			skb_dst_set_noref_raw(skb, (unsigned long)&dst | SKB_DST_NOREF);
			KT_EXPECT_EQ(lwtunnel_input(skb), -EOPNOTSUPP);
		}
	}

	lwtstate_put(a);
	lwtstate_put(b);
	KT_EXPECT_EQ(lwtunnel_encap_del_ops(&kt_lwt_ops, LWTUNNEL_ENCAP_IP), 0);
	rtnl_lock();
	/* IP is the tunnel core's to register: an empty slot is a fault. */
	KT_EXPECT_WARNING("net/core/lwtunnel");
	KT_EXPECT_EQ(lwtunnel_valid_encap_type(LWTUNNEL_ENCAP_IP), -EOPNOTSUPP);
	rtnl_unlock();
}

/* ---- netevents ---- */

static int kt_netevent_order[4], kt_netevent_n;
static void *kt_netevent_data;

static int kt_netevent_a(struct notifier_block *nb, unsigned long event, void *ptr)
{
	kt_netevent_order[kt_netevent_n++] = 'a';
	kt_netevent_data = ptr;
	return NOTIFY_OK;
}

static int kt_netevent_b(struct notifier_block *nb, unsigned long event, void *ptr)
{
	kt_netevent_order[kt_netevent_n++] = (int)event;
	return NOTIFY_DONE;
}

KSELFTEST(netevent_chain)
{
	struct notifier_block a = { .notifier_call = kt_netevent_a, .next = nullptr, .priority = 0 };
	struct notifier_block b = { .notifier_call = kt_netevent_b, .next = nullptr, .priority = 5 };
	struct netevent_redirect redirect = {};

	KT_EXPECT_EQ(register_netevent_notifier(&a), 0);
	KT_EXPECT_EQ(register_netevent_notifier(&b), 0);
	kt_netevent_n = 0;
	/* Priority order; the last callback's answer. */
	KT_EXPECT_EQ(call_netevent_notifiers(NETEVENT_REDIRECT, &redirect), NOTIFY_OK);
	KT_EXPECT_EQ(kt_netevent_n, 2);
	KT_EXPECT_EQ(kt_netevent_order[0], NETEVENT_REDIRECT);
	KT_EXPECT_EQ(kt_netevent_order[1], 'a');
	KT_EXPECT(kt_netevent_data == &redirect);
	KT_EXPECT_EQ(unregister_netevent_notifier(&a), 0);
	KT_EXPECT_EQ(call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, nullptr), NOTIFY_DONE);
	KT_EXPECT_EQ(kt_netevent_n, 3);
	KT_EXPECT_EQ(unregister_netevent_notifier(&b), 0);
}

KOVRA_END_DECLS
