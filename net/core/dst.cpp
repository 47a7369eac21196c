/* Destination entries: allocation, reference counting, the garbage list
 * for entries that their family unhooked while they were still in use,
 * device events, copy-on-write metrics and metadata entries.
 *
 * A cached entry is never freed by the release that drops it to zero: its
 * family unhooks it with __dst_free, and the garbage task destroys it
 * once nobody holds it.  The task backs off while what it keeps finding
 * stays referenced, so that a leaked reference costs little. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/mutex.h>
#include <kovra/workqueue.h>
#include <kovra/notifier.h>
#include <kovra/bottom_half.h>
#include <kovra/rcupdate.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/dst_cache.h>
#include <kovra/dst_metadata.h>
#include <kovra/lwtunnel.h>
#include "dst_internal.h"

KOVRA_BEGIN_DECLS

/* Back-off of the garbage task, in ticks. */
#define DST_GC_MIN	(HZ / 10)
#define DST_GC_INC	(HZ / 2)
#define DST_GC_MAX	(120 * HZ)

struct dst_garbage_state dst_garbage = {
	.lock = __SPIN_LOCK_UNLOCKED(dst_garbage.lock),
	.list = nullptr,
	.timer_inc = DST_GC_MAX,
	.timer_expires = 0,
};

struct dst_entry *dst_busy_list;
DEFINE_MUTEX(dst_gc_mutex);
DECLARE_DELAYED_WORK(dst_gc_work, dst_gc_task);

/* The last word is a guard: nothing may read past the 16 metrics. */
const u32 dst_default_metrics[RTAX_MAX + 1] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xdeadbeef,
};
EXPORT_SYMBOL(dst_default_metrics);

int dst_discard(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(dst_discard);

int dst_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(dst_discard_out);

static void dst_entries_add(struct dst_ops *ops, int val)
{
	local_bh_disable();
	percpu_counter_add(&ops->pcpuc_entries, val);
	local_bh_enable();
}

void dst_init(struct dst_entry *dst, struct dst_ops *ops, struct net_device *dev, int initial_ref,
	      int initial_obsolete, unsigned short flags)
{
	dst->child = nullptr;
	dst->dev = dev;
	if (dev)
		dev_hold(dev);
	dst->ops = ops;
	dst_init_metrics(dst, dst_default_metrics, true);
	dst->expires = 0;
	dst->path = dst;
	dst->from = nullptr;
	dst->xfrm = nullptr;
	dst->input = dst_discard;
	dst->output = dst_discard_out;
	dst->error = 0;
	dst->obsolete = initial_obsolete;
	dst->header_len = 0;
	dst->trailer_len = 0;
	dst->tclassid = 0;
	dst->lwtstate = nullptr;
	dst->__refcnt.set(initial_ref);
	dst->__use = 0;
	dst->lastuse = jiffies;
	dst->flags = flags;
	dst->pending_confirm = 0;
	dst->next = nullptr;
	if (!(flags & DST_FLAG_NO_COUNT))
		dst_entries_add(ops, 1);
}
EXPORT_SYMBOL(dst_init);

void *dst_alloc(struct dst_ops *ops, struct net_device *dev, int initial_ref,
		int initial_obsolete, unsigned short flags)
{
	struct dst_entry *dst;

	if (ops->gc && percpu_counter_read_positive(&ops->pcpuc_entries) > ops->gc_thresh) {
		if (ops->gc(ops))
			return nullptr;
	}
	dst = (struct dst_entry *)kmem_cache_alloc(ops->kmem_cachep, GFP_ATOMIC);
	if (!dst)
		return nullptr;
	dst_init(dst, ops, dev, initial_ref, initial_obsolete, flags);
	return dst;
}
EXPORT_SYMBOL(dst_alloc);

/* Readers on other CPUs load input and output once each. */
static void dst_set_discard(struct dst_entry *dst)
{
	__atomic_store_n(&dst->input, &dst_discard, __ATOMIC_RELAXED);
	__atomic_store_n(&dst->output, &dst_discard_out, __ATOMIC_RELAXED);
}

static void ___dst_free(struct dst_entry *dst)
{
	/* An entry on a device that is up keeps working until its users
	 * notice that it is dead and look up again. */
	if (!dst->dev || !(dst->dev->flags & IFF_UP))
		dst_set_discard(dst);
	dst->obsolete = DST_OBS_DEAD;
}

void __dst_free(struct dst_entry *dst)
{
	spin_lock_bh(&dst_garbage.lock);
	___dst_free(dst);
	dst->next = dst_garbage.list;
	dst_garbage.list = dst;
	if (dst_garbage.timer_inc > DST_GC_INC) {
		dst_garbage.timer_inc = DST_GC_INC;
		dst_garbage.timer_expires = DST_GC_MIN;
		mod_delayed_work(system_wq, &dst_gc_work, dst_garbage.timer_expires);
	}
	spin_unlock_bh(&dst_garbage.lock);
}
EXPORT_SYMBOL(__dst_free);

struct dst_entry *dst_destroy(struct dst_entry *dst)
{
	struct dst_entry *child;

again:
	child = dst->child;
	if (!(dst->flags & DST_FLAG_NO_COUNT))
		dst_entries_add(dst->ops, -1);
	if (dst->ops->destroy)
		dst->ops->destroy(dst);
	if (dst->dev)
		dev_put(dst->dev);
	lwtstate_put(dst->lwtstate);
	if (dst->flags & DST_FLAG_METADATA)
		metadata_dst_free((struct metadata_dst *)dst);
	else
		kmem_cache_free(dst->ops->kmem_cachep, dst);

	dst = child;
	if (dst) {
		bool nohash = dst->flags & DST_FLAG_NO_HASH;

		if (dst->__refcnt.dec_and_test()) {
			/* Nobody else knows an unhashed child: it goes with
			 * its parent. */
			if (nohash)
				goto again;
		} else if (nohash) {
			return dst;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(dst_destroy);

void dst_destroy_rcu(struct rcu_head *head)
{
	struct dst_entry *dst = container_of(head, struct dst_entry, callback_head);

	dst = dst_destroy(dst);
	if (dst)
		__dst_free(dst);
}
EXPORT_SYMBOL(dst_destroy_rcu);

void dst_release(struct dst_entry *dst)
{
	int newrefcnt;

	if (!dst)
		return;
	newrefcnt = dst->__refcnt.dec_return();
	if (newrefcnt < 0) {
		net_warn_ratelimited("%s: dst:%p refcnt:%d\n", "dst_release", dst, newrefcnt);
		return;
	}
	if (!newrefcnt && (dst->flags & DST_FLAG_NO_CACHE))
		call_rcu_sched(&dst->callback_head, dst_destroy_rcu);
}
EXPORT_SYMBOL(dst_release);

void dst_gc_task(struct work_struct *work)
{
	int delayed = 0;
	int work_performed = 0;
	struct dst_entry *dst, *next;
	struct dst_entry *busy = nullptr;
	struct dst_entry **tail = &busy;
	unsigned long expires;

	mutex_lock(&dst_gc_mutex);
	next = dst_busy_list;

loop:
	while ((dst = next) != nullptr) {
		next = dst->next;
		cond_resched();
		if (dst->__refcnt.read()) {
			delayed++;
			*tail = dst;
			tail = &dst->next;
			continue;
		}
		work_performed++;
		dst = dst_destroy(dst);
		if (dst) {
			/* A child that is already dead is on a list of its
			 * own. */
			if (dst->obsolete > 0)
				continue;
			___dst_free(dst);
			dst->next = next;
			next = dst;
		}
	}

	spin_lock_bh(&dst_garbage.lock);
	next = dst_garbage.list;
	if (next) {
		dst_garbage.list = nullptr;
		spin_unlock_bh(&dst_garbage.lock);
		goto loop;
	}
	*tail = nullptr;
	dst_busy_list = busy;
	if (!dst_busy_list) {
		dst_garbage.timer_inc = DST_GC_MAX;
	} else {
		/* Little freed for much kept: wait longer next time. */
		if (work_performed <= delayed / 10) {
			dst_garbage.timer_expires += dst_garbage.timer_inc;
			if (dst_garbage.timer_expires > DST_GC_MAX)
				dst_garbage.timer_expires = DST_GC_MAX;
			dst_garbage.timer_inc += DST_GC_INC;
		} else {
			dst_garbage.timer_inc = DST_GC_INC;
			dst_garbage.timer_expires = DST_GC_MIN;
		}
		expires = dst_garbage.timer_expires;
		if (expires > 4 * HZ)
			expires = round_jiffies_relative(expires);
		queue_delayed_work(system_wq, &dst_gc_work, expires);
	}
	spin_unlock_bh(&dst_garbage.lock);
	mutex_unlock(&dst_gc_mutex);
}

static void dst_ifdown(struct dst_entry *dst, struct net_device *dev, int unregister)
{
	if (dst->ops->ifdown)
		dst->ops->ifdown(dst, dev, unregister);
	if (dev != dst->dev)
		return;
	if (!unregister) {
		dst_set_discard(dst);
	} else {
		/* The device must be able to go: its entries keep a device
		 * that lives as long as the namespace. */
		struct net_device *lo = dev_net(dev)->loopback_dev;

		dev_hold(lo);
		__atomic_store_n(&dst->dev, lo, __ATOMIC_RELAXED);
		dev_put(dev);
	}
}

int dst_dev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct dst_entry *dst, *last = nullptr;
	int unregister;

	if (event != NETDEV_DOWN && event != NETDEV_UNREGISTER_FINAL)
		return NOTIFY_DONE;
	unregister = event == NETDEV_UNREGISTER_FINAL;

	mutex_lock(&dst_gc_mutex);
	for (dst = dst_busy_list; dst; dst = dst->next) {
		last = dst;
		dst_ifdown(dst, dev, unregister);
	}

	spin_lock_bh(&dst_garbage.lock);
	dst = dst_garbage.list;
	dst_garbage.list = nullptr;
	spin_unlock_bh(&dst_garbage.lock);

	if (last)
		last->next = dst;
	else
		dst_busy_list = dst;
	for (; dst; dst = dst->next)
		dst_ifdown(dst, dev, unregister);
	mutex_unlock(&dst_gc_mutex);
	return NOTIFY_DONE;
}

/* After the other network notifiers, which may still unhook entries. */
struct notifier_block dst_dev_notifier = {
	.notifier_call = dst_dev_event,
	.next = nullptr,
	.priority = -10,
};

void dst_subsys_init(void)
{
	register_netdevice_notifier(&dst_dev_notifier);
}

u32 *dst_cow_metrics_generic(struct dst_entry *dst, unsigned long old)
{
	u32 *p = (u32 *)kmalloc(sizeof(u32) * RTAX_MAX, GFP_ATOMIC);

	if (p) {
		u32 *old_p = (u32 *)(old & ~DST_METRICS_FLAGS);
		unsigned long prev = old;

		memcpy(p, old_p, sizeof(u32) * RTAX_MAX);
		if (!__atomic_compare_exchange_n(&dst->_metrics, &prev, (unsigned long)p, false,
						 __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
			/* Someone else installed an array first: use theirs,
			 * unless it is a shared one again. */
			kfree(p);
			p = (u32 *)(prev & ~DST_METRICS_FLAGS);
			if (prev & DST_METRICS_FLAG_RO)
				p = nullptr;
		}
	}
	return p;
}
EXPORT_SYMBOL(dst_cow_metrics_generic);

void __dst_destroy_metrics_generic(struct dst_entry *dst, unsigned long old)
{
	unsigned long prev = old;
	unsigned long def = (unsigned long)dst_default_metrics | DST_METRICS_FLAG_RO;

	if (__atomic_compare_exchange_n(&dst->_metrics, &prev, def, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST))
		kfree((void *)(old & ~DST_METRICS_FLAGS));
}
EXPORT_SYMBOL(__dst_destroy_metrics_generic);

/* ---- metadata entries ---- */

struct dst_ops md_dst_ops = {
	.family = 0,
};

static int dst_md_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	WARN_ONCE(1, "Attempting to call output on metadata dst\n");
	kfree_skb(skb);
	return 0;
}

static int dst_md_discard(struct sk_buff *skb)
{
	WARN_ONCE(1, "Attempting to call input on metadata dst\n");
	kfree_skb(skb);
	return 0;
}

static void __metadata_dst_init(struct metadata_dst *md_dst, u8 optslen)
{
	struct dst_entry *dst = &md_dst->dst;

	dst_init(dst, &md_dst_ops, nullptr, 1, DST_OBS_NONE,
		 DST_FLAG_METADATA | DST_FLAG_NO_CACHE | DST_FLAG_NO_COUNT);
	dst->input = dst_md_discard;
	dst->output = dst_md_discard_out;
	memset(dst + 1, 0, sizeof(*md_dst) + optslen - sizeof(*dst));
}

struct metadata_dst *metadata_dst_alloc(u8 optslen, gfp_t flags)
{
	struct metadata_dst *md_dst;

	md_dst = (struct metadata_dst *)kmalloc(sizeof(*md_dst) + optslen, flags);
	if (!md_dst)
		return nullptr;
	__metadata_dst_init(md_dst, optslen);
	return md_dst;
}
EXPORT_SYMBOL(metadata_dst_alloc);

struct metadata_dst *metadata_dst_alloc_percpu(u8 optslen, gfp_t flags)
{
	int cpu;
	struct metadata_dst *md_dst;

	md_dst = (struct metadata_dst *)__alloc_percpu_gfp(sizeof(*md_dst) + optslen, 8, flags);
	if (!md_dst)
		return nullptr;
	for_each_possible_cpu(cpu)
		__metadata_dst_init(per_cpu_ptr(md_dst, cpu), optslen);
	return md_dst;
}
EXPORT_SYMBOL(metadata_dst_alloc_percpu);

void metadata_dst_free(struct metadata_dst *md_dst)
{
	dst_cache_destroy(&md_dst->u.tun_info.dst_cache);
	kfree(md_dst);
}
EXPORT_SYMBOL(metadata_dst_free);

KOVRA_END_DECLS
