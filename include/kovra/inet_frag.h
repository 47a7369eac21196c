/* The fragment-queue core shared by the IP families: a hash table of
 * reassembly queues, a per-namespace memory account with high and low
 * thresholds, a timer per queue and an eviction worker. */
#ifndef KOVRA_INET_FRAG_H
#define KOVRA_INET_FRAG_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/seqlock.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/percpu_counter.h>
#include <kovra/netns_frags.h>
#include <kovra/atomic.h>

struct net;
struct sk_buff;
struct kmem_cache;


/* flags of a queue */
#define INET_FRAG_FIRST_IN	1
#define INET_FRAG_LAST_IN	2
#define INET_FRAG_COMPLETE	4	/* unlinked and finished */

/* One datagram being reassembled. */
struct inet_frag_queue {
	spinlock_t lock;
	struct timer_list timer;
	struct hlist_node list;		/* in its bucket */
	atomic_t refcnt;
	struct sk_buff *fragments;	/* in offset order */
	struct sk_buff *fragments_tail;
	ktime_t stamp;			/* receive time of the last fragment */
	int len;			/* end of the datagram, as far as known */
	int meat;			/* payload bytes held */
	u8 flags;
	u16 max_size;			/* largest fragment, header included */
	struct netns_frags *net;
	struct hlist_node list_evictor;	/* on the worker's list while evicted */
};

#define INETFRAGS_HASHSZ	1024
/* Longest bucket chain before new fragments of it are refused. */
#define INETFRAGS_MAXDEPTH	128

struct inet_frag_bucket {
	struct hlist_head chain;
	spinlock_t chain_lock;
};

/* The table and operations of one family. */
struct inet_frags {
	struct inet_frag_bucket hash[INETFRAGS_HASHSZ];
	struct work_struct frags_work;
	unsigned int next_bucket;
	unsigned long last_rebuild_jiffies;
	bool rebuild;
	u32 rnd;			/* hash secret */
	seqlock_t rnd_seqlock;
	int qsize;			/* bytes of the family's queue record */

	unsigned int (*hashfn)(const struct inet_frag_queue *q);
	bool (*match)(const struct inet_frag_queue *q, const void *arg);
	void (*constructor)(struct inet_frag_queue *q, const void *arg);
	void (*destructor)(struct inet_frag_queue *q);
	void (*frag_expire)(unsigned long data);
	struct kmem_cache *frags_cachep;
	const char *frags_cache_name;
};

/* Per-CPU batch of the memory counter. */
#define INET_FRAG_MEM_BATCH	130000

KOVRA_BEGIN_DECLS
[[nodiscard]] int inet_frags_init(struct inet_frags *f);
void inet_frags_fini(struct inet_frags *f);
/* Evicts every queue of the namespace and frees its counter. */
void inet_frags_exit_net(struct netns_frags *nf, struct inet_frags *f);
/* The queue matching key with a reference taken, null (over the memory
 * limit) or ERR_PTR(-ENOBUFS) (bucket chain too long). */
struct inet_frag_queue *inet_frag_find(struct netns_frags *nf, struct inet_frags *f, void *key,
				       unsigned int hash);
void inet_frag_kill(struct inet_frag_queue *q, struct inet_frags *f);
void inet_frag_destroy(struct inet_frag_queue *q, struct inet_frags *f);
void inet_frag_maybe_warn_overflow(struct inet_frag_queue *q, const char *prefix);

static inline int init_frag_mem_limit(struct netns_frags *nf)
{
	return percpu_counter_init(&nf->mem, 0, GFP_KERNEL);
}

static inline void inet_frag_put(struct inet_frag_queue *q, struct inet_frags *f)
{
	if (q->refcnt.dec_and_test())
		inet_frag_destroy(q, f);
}

static inline int frag_mem_limit(struct netns_frags *nf)
{
	return (int)percpu_counter_read(&nf->mem);
}

static inline void sub_frag_mem_limit(struct netns_frags *nf, int i)
{
	__percpu_counter_add(&nf->mem, -i, INET_FRAG_MEM_BATCH);
}

static inline void add_frag_mem_limit(struct netns_frags *nf, int i)
{
	__percpu_counter_add(&nf->mem, i, INET_FRAG_MEM_BATCH);
}

/* The exact charge. */
int sum_frag_mem_limit(struct netns_frags *nf);
KOVRA_END_DECLS

#endif
