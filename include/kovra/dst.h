/* Destination entries: the cached result of a route or policy lookup.
 * Families embed struct dst_entry first in their own route records and
 * give their behaviour through a dst_ops table; this layer owns the
 * generic life cycle (counting, the garbage list for entries unhooked
 * while still referenced, device events) and the copy-on-write metrics. */
#ifndef KOVRA_DST_H
#define KOVRA_DST_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/percpu_counter.h>
#include <uapi/kovra/rtnetlink.h>

struct dst_entry;
struct net_device;
struct net;
struct sock;
struct sk_buff;
struct neighbour;
struct xfrm_state;
struct lwtunnel_state;
struct kmem_cache;

/* flags. */
#define DST_FLAG_HOST		0x0001	/* host route */
#define DST_FLAG_NO_XFRM	0x0002	/* no IPsec transforms on this entry */
#define DST_FLAG_NO_POLICY	0x0004	/* no IPsec input policy check */
#define DST_FLAG_NO_HASH	0x0008	/* in no family table */
#define DST_FLAG_NO_CACHE	0x0010	/* freed by the release that drops it to 0 */
#define DST_FLAG_NO_COUNT	0x0020	/* not counted in pcpuc_entries */
#define DST_FLAG_XFRM_TUNNEL	0x0080	/* IPsec bundle layer in tunnel mode */
#define DST_FLAG_XFRM_QUEUE	0x0100	/* IPsec placeholder that queues packets */
#define DST_FLAG_METADATA	0x0200	/* a metadata_dst from the general allocator */

/* obsolete: any non-zero value makes cached users call ops->check. */
#define DST_OBS_NONE		0
#define DST_OBS_DEAD		2	/* unhooked: users must drop it */
#define DST_OBS_CHECK		-1	/* check before every reuse */
#define DST_OBS_KILLED		-2	/* killed by its family */

/* The low bits of _metrics. */
#define DST_METRICS_FLAG_RO	0x1UL	/* a shared array: copy before writing */
#define DST_METRICS_FLAGS	0x3UL

/* The operations of one family or kind of entry.  Any may be null; the
 * generic code tests gc, destroy and ifdown, and calls check on every
 * entry whose obsolete is non-zero. */
struct dst_ops {
	u16 family;
	u32 gc_thresh;	/* entry count above which dst_alloc runs gc */

	/* Non-zero refuses the allocation. */
	int (*gc)(struct dst_ops *ops);
	/* The entry if it is still valid for cookie, else null. */
	struct dst_entry *(*check)(struct dst_entry *dst, u32 cookie);
	unsigned int (*default_advmss)(const struct dst_entry *dst);
	unsigned int (*mtu)(const struct dst_entry *dst);
	u32 *(*cow_metrics)(struct dst_entry *dst, unsigned long old);
	void (*destroy)(struct dst_entry *dst);
	void (*ifdown)(struct dst_entry *dst, struct net_device *dev, int how);
	/* A replacement for an entry the user reports as bad (or the same). */
	struct dst_entry *(*negative_advice)(struct dst_entry *dst);
	void (*link_failure)(struct sk_buff *skb);
	void (*update_pmtu)(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu);
	void (*redirect)(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
	int (*local_out)(struct net *net, struct sock *sk, struct sk_buff *skb);
	struct neighbour *(*neigh_lookup)(const struct dst_entry *dst, struct sk_buff *skb,
					  const void *daddr);

	struct kmem_cache *kmem_cachep;	/* the family's records */
	/* Live counted entries; read unsummed for the threshold test. */
	struct percpu_counter pcpuc_entries __attribute__((__aligned__(64)));
};

struct dst_entry {
	struct rcu_head callback_head;
	struct dst_entry *child;	/* next layer of a bundle; referenced */
	struct net_device *dev;		/* referenced while set */
	struct dst_ops *ops;
	unsigned long _metrics;		/* array address | DST_METRICS_FLAG_* */
	unsigned long expires;		/* jiffies; 0 = never */
	struct dst_entry *path;		/* bottom of a bundle; itself for a route */
	struct dst_entry *from;
	struct xfrm_state *xfrm;
	int (*input)(struct sk_buff *skb);
	int (*output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	unsigned short flags;
	/* An upper layer saw the path work: the next send confirms the
	 * neighbour. */
	unsigned short pending_confirm;
	short error;
	short obsolete;
	unsigned short header_len;
	unsigned short trailer_len;
	u32 tclassid;
	/* Keeps __refcnt on a cache line of its own, away from the
	 * read-mostly members above that every packet reads. */
	long __pad_to_align_refcnt[2];
	atomic_t __refcnt;
	int __use;
	unsigned long lastuse;
	struct lwtunnel_state *lwtstate;	/* referenced, or null */
	union {
		/* Family chains and the garbage lists thread through here. */
		struct dst_entry *next;
	};
};

static_assert(__builtin_offsetof(struct dst_entry, __refcnt) == 128);

KOVRA_BEGIN_DECLS
/* 16 zero metrics and a 0xdeadbeef guard: what every new entry reads. */
extern const u32 dst_default_metrics[RTAX_MAX + 1];

/* A new entry with rc references, or null (never sleeps). */
void *dst_alloc(struct dst_ops *ops, struct net_device *dev, int initial_ref,
		int initial_obsolete, unsigned short flags);
void dst_init(struct dst_entry *dst, struct dst_ops *ops, struct net_device *dev,
	      int initial_ref, int initial_obsolete, unsigned short flags);
/* Drops one reference; null is ignored. */
void dst_release(struct dst_entry *dst);
/* Hands an entry its family unhooked, maybe still referenced, to the
 * garbage task. */
void __dst_free(struct dst_entry *dst);
/* Frees dst (and unreferenced uncached children); returns a child still
 * referenced that must go to the garbage list, or null. */
struct dst_entry *dst_destroy(struct dst_entry *dst);
void dst_destroy_rcu(struct rcu_head *head);
/* Free the packet and return 0: the functions of new and dead entries. */
int dst_discard(struct sk_buff *skb);
int dst_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb);
/* A private copy of the metrics, or null (the entry keeps the old). */
u32 *dst_cow_metrics_generic(struct dst_entry *dst, unsigned long old);
void __dst_destroy_metrics_generic(struct dst_entry *dst, unsigned long old);
/* Start-up: the device notifier that kills entries of vanished devices. */
void dst_subsys_init(void);

static inline void dst_hold(struct dst_entry *dst)
{
	dst->__refcnt.inc();
}

static inline u32 *dst_metrics_ptr(const struct dst_entry *dst)
{
	return (u32 *)(dst->_metrics & ~DST_METRICS_FLAGS);
}

static inline bool dst_metrics_read_only(const struct dst_entry *dst)
{
	return dst->_metrics & DST_METRICS_FLAG_RO;
}

static inline void dst_init_metrics(struct dst_entry *dst, const u32 *src_metrics, bool read_only)
{
	dst->_metrics = (unsigned long)src_metrics | (read_only ? DST_METRICS_FLAG_RO : 0);
}

/* A writable metrics array, copying a shared one first; null when the
 * copy failed. */
static inline u32 *dst_metrics_write_ptr(struct dst_entry *dst)
{
	unsigned long p = dst->_metrics;

	if (p & DST_METRICS_FLAG_RO)
		return dst->ops->cow_metrics(dst, p);
	return (u32 *)(p & ~DST_METRICS_FLAGS);
}

/* metric is an RTAX_* number (1-based). */
static inline u32 dst_metric_raw(const struct dst_entry *dst, int metric)
{
	return dst_metrics_ptr(dst)[metric - 1];
}

static inline void dst_metric_set(struct dst_entry *dst, int metric, u32 val)
{
	u32 *p = dst_metrics_write_ptr(dst);

	if (p)
		p[metric - 1] = val;
}
KOVRA_END_DECLS

#endif
