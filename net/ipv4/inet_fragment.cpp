/* The fragment-queue core shared by the IP families: a hash table of
 * queues common to every namespace, each namespace's memory account, the
 * queue timers and the worker that evicts queues under memory pressure
 * and renews the hash secret when a chain grows too long. */
#include <kovra/inet_frag.h>
#include <kovra/skbuff.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/random.h>
#include <kovra/jiffies.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

#define INETFRAGS_EVICT_BUCKETS	128
#define INETFRAGS_EVICT_MAX	512
/* The hash secret is renewed at most this often. */
#define INETFRAGS_MIN_REBUILD_INTERVAL	(5 * HZ)

static unsigned int inet_frag_hashfn(const struct inet_frags *f, const struct inet_frag_queue *q)
{
	return f->hashfn(q) & (INETFRAGS_HASHSZ - 1);
}

static bool inet_frag_may_rebuild(struct inet_frags *f)
{
	return time_after(jiffies, f->last_rebuild_jiffies + INETFRAGS_MIN_REBUILD_INTERVAL);
}

/* A new secret, and every queue moved to its new bucket. */
static void inet_frag_secret_rebuild(struct inet_frags *f)
{
	int i;

	local_bh_disable();
	write_seqlock(&f->rnd_seqlock);

	if (!inet_frag_may_rebuild(f))
		goto out;

	get_random_bytes(&f->rnd, sizeof(u32));

	for (i = 0; i < INETFRAGS_HASHSZ; i++) {
		struct inet_frag_bucket *hb = &f->hash[i];
		struct inet_frag_queue *q;
		struct hlist_node *n;

		spin_lock(&hb->chain_lock);
		hlist_for_each_entry_safe(q, n, &hb->chain, list) {
			unsigned int hval = inet_frag_hashfn(f, q);

			if (hval != (unsigned int)i) {
				struct inet_frag_bucket *hb_dest = &f->hash[hval];

				hlist_del(&q->list);
				/* The only place two bucket locks are held. */
				spin_lock(&hb_dest->chain_lock);
				hlist_add_head(&q->list, &hb_dest->chain);
				spin_unlock(&hb_dest->chain_lock);
			}
		}
		spin_unlock(&hb->chain_lock);
	}

	f->rebuild = false;
	f->last_rebuild_jiffies = jiffies;
out:
	write_sequnlock(&f->rnd_seqlock);
	local_bh_enable();
}

static bool inet_fragq_should_evict(const struct inet_frag_queue *q)
{
	return q->net->low_thresh == 0 || frag_mem_limit(q->net) >= q->net->low_thresh;
}

static unsigned int inet_evict_bucket(struct inet_frags *f, struct inet_frag_bucket *hb)
{
	struct inet_frag_queue *fq;
	struct hlist_node *n;
	unsigned int evicted = 0;
	HLIST_HEAD(expired);

	spin_lock(&hb->chain_lock);
	hlist_for_each_entry_safe(fq, n, &hb->chain, list) {
		if (!inet_fragq_should_evict(fq))
			continue;
		if (!del_timer(&fq->timer))
			continue;
		hlist_add_head(&fq->list_evictor, &expired);
		++evicted;
	}
	spin_unlock(&hb->chain_lock);

	hlist_for_each_entry_safe(fq, n, &expired, list_evictor)
		f->frag_expire((unsigned long)fq);
	return evicted;
}

static void inet_frag_worker(struct work_struct *work)
{
	unsigned int budget = INETFRAGS_EVICT_BUCKETS;
	unsigned int i, evicted = 0;
	struct inet_frags *f = container_of(work, struct inet_frags, frags_work);

	local_bh_disable();
	for (i = __atomic_load_n(&f->next_bucket, __ATOMIC_RELAXED); budget; --budget) {
		evicted += inet_evict_bucket(f, &f->hash[i]);
		i = (i + 1) & (INETFRAGS_HASHSZ - 1);
		if (evicted > INETFRAGS_EVICT_MAX)
			break;
	}
	f->next_bucket = i;
	local_bh_enable();

	if (f->rebuild && inet_frag_may_rebuild(f))
		inet_frag_secret_rebuild(f);
}

static void inet_frag_schedule_worker(struct inet_frags *f)
{
	if (!work_pending(&f->frags_work))
		schedule_work(&f->frags_work);
}

int inet_frags_init(struct inet_frags *f)
{
	int i;

	INIT_WORK(&f->frags_work, inet_frag_worker);
	for (i = 0; i < INETFRAGS_HASHSZ; i++) {
		struct inet_frag_bucket *hb = &f->hash[i];

		spin_lock_init(&hb->chain_lock);
		INIT_HLIST_HEAD(&hb->chain);
	}
	f->rnd_seqlock.seqcount.sequence = 0;
	spin_lock_init(&f->rnd_seqlock.lock);
	f->last_rebuild_jiffies = 0;
	f->frags_cachep = kmem_cache_create(f->frags_cache_name, f->qsize, 0, 0, nullptr);
	if (!f->frags_cachep)
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(inet_frags_init);

void inet_frags_fini(struct inet_frags *f)
{
	cancel_work_sync(&f->frags_work);
	kmem_cache_destroy(f->frags_cachep);
}
EXPORT_SYMBOL(inet_frags_fini);

int sum_frag_mem_limit(struct netns_frags *nf)
{
	s64 res;

	local_bh_disable();
	res = percpu_counter_sum(&nf->mem);
	local_bh_enable();
	return (int)res;
}
EXPORT_SYMBOL(sum_frag_mem_limit);

void inet_frags_exit_net(struct netns_frags *nf, struct inet_frags *f)
{
	unsigned int seq;
	int i;

	nf->low_thresh = 0;

evict_again:
	local_bh_disable();
	seq = read_seqbegin(&f->rnd_seqlock);
	for (i = 0; i < INETFRAGS_HASHSZ; i++)
		inet_evict_bucket(f, &f->hash[i]);
	local_bh_enable();
	cond_resched();

	if (read_seqretry(&f->rnd_seqlock, seq) || sum_frag_mem_limit(nf))
		goto evict_again;

	percpu_counter_destroy(&nf->mem);
}
EXPORT_SYMBOL(inet_frags_exit_net);

/* The bucket of fq, locked, found under the secret's sequence lock.
 * (The analysis cannot follow a lock returned held.) */
static struct inet_frag_bucket *get_frag_bucket_locked(struct inet_frag_queue *fq,
						       struct inet_frags *f) __no_thread_safety_analysis
{
	struct inet_frag_bucket *hb;
	unsigned int seq, hash;

restart:
	seq = read_seqbegin(&f->rnd_seqlock);
	hash = inet_frag_hashfn(f, fq);
	hb = &f->hash[hash];
	spin_lock(&hb->chain_lock);
	if (read_seqretry(&f->rnd_seqlock, seq)) {
		spin_unlock(&hb->chain_lock);
		goto restart;
	}
	return hb;
}

static void fq_unlink(struct inet_frag_queue *fq, struct inet_frags *f) __no_thread_safety_analysis
{
	struct inet_frag_bucket *hb = get_frag_bucket_locked(fq, f);

	hlist_del(&fq->list);
	fq->flags |= INET_FRAG_COMPLETE;
	spin_unlock(&hb->chain_lock);
}

void inet_frag_kill(struct inet_frag_queue *fq, struct inet_frags *f)
{
	if (del_timer(&fq->timer))
		fq->refcnt.dec();
	if (!(fq->flags & INET_FRAG_COMPLETE)) {
		fq_unlink(fq, f);
		fq->refcnt.dec();
	}
}
EXPORT_SYMBOL(inet_frag_kill);

void inet_frag_destroy(struct inet_frag_queue *q, struct inet_frags *f)
{
	struct sk_buff *fp;
	struct netns_frags *nf;
	unsigned int sum, sum_truesize = 0;

	WARN_ON(!(q->flags & INET_FRAG_COMPLETE));
	WARN_ON(del_timer(&q->timer) != 0);

	fp = q->fragments;
	nf = q->net;
	while (fp) {
		struct sk_buff *xp = fp->next;

		sum_truesize += fp->truesize;
		kfree_skb(fp);
		fp = xp;
	}
	sum = sum_truesize + f->qsize;

	if (f->destructor)
		f->destructor(q);
	kmem_cache_free(f->frags_cachep, q);

	sub_frag_mem_limit(nf, (int)sum);
}
EXPORT_SYMBOL(inet_frag_destroy);

static struct inet_frag_queue *inet_frag_intern(struct netns_frags *nf,
						struct inet_frag_queue *qp_in,
						struct inet_frags *f,
						void *arg) __no_thread_safety_analysis
{
	struct inet_frag_bucket *hb = get_frag_bucket_locked(qp_in, f);
	struct inet_frag_queue *qp;

	/* Another CPU may have made the same queue while this one was
	 * being built: use that one. */
	hlist_for_each_entry(qp, &hb->chain, list) {
		if (qp->net == nf && f->match(qp, arg)) {
			qp->refcnt.inc();
			spin_unlock(&hb->chain_lock);
			qp_in->flags |= INET_FRAG_COMPLETE;
			inet_frag_put(qp_in, f);
			return qp;
		}
	}
	qp = qp_in;
	if (!mod_timer(&qp->timer, jiffies + nf->timeout))
		qp->refcnt.inc();

	qp->refcnt.inc();
	hlist_add_head(&qp->list, &hb->chain);
	spin_unlock(&hb->chain_lock);
	return qp;
}

static struct inet_frag_queue *inet_frag_alloc(struct netns_frags *nf, struct inet_frags *f,
					       void *arg)
{
	struct inet_frag_queue *q;

	if (!nf->high_thresh || frag_mem_limit(nf) > nf->high_thresh) {
		inet_frag_schedule_worker(f);
		return nullptr;
	}

	q = (struct inet_frag_queue *)kmem_cache_zalloc(f->frags_cachep, GFP_ATOMIC);
	if (!q)
		return nullptr;

	q->net = nf;
	f->constructor(q, arg);
	add_frag_mem_limit(nf, f->qsize);

	setup_timer(&q->timer, f->frag_expire, (unsigned long)q);
	spin_lock_init(&q->lock);
	INIT_HLIST_NODE(&q->list);
	INIT_HLIST_NODE(&q->list_evictor);
	q->refcnt.set(1);
	return q;
}

static struct inet_frag_queue *inet_frag_create(struct netns_frags *nf, struct inet_frags *f,
						void *arg)
{
	struct inet_frag_queue *q = inet_frag_alloc(nf, f, arg);

	if (!q)
		return nullptr;
	return inet_frag_intern(nf, q, f, arg);
}

struct inet_frag_queue *inet_frag_find(struct netns_frags *nf, struct inet_frags *f, void *key,
				       unsigned int hash)
{
	struct inet_frag_bucket *hb;
	struct inet_frag_queue *q;
	int depth = 0;

	if (frag_mem_limit(nf) > nf->low_thresh)
		inet_frag_schedule_worker(f);

	hash &= (INETFRAGS_HASHSZ - 1);
	hb = &f->hash[hash];

	spin_lock(&hb->chain_lock);
	hlist_for_each_entry(q, &hb->chain, list) {
		if (q->net == nf && f->match(q, key)) {
			q->refcnt.inc();
			spin_unlock(&hb->chain_lock);
			return q;
		}
		depth++;
	}
	spin_unlock(&hb->chain_lock);

	if (depth <= INETFRAGS_MAXDEPTH)
		return inet_frag_create(nf, f, key);

	if (inet_frag_may_rebuild(f)) {
		if (!f->rebuild)
			f->rebuild = true;
		inet_frag_schedule_worker(f);
	}
	return (struct inet_frag_queue *)ERR_PTR(-ENOBUFS);
}
EXPORT_SYMBOL(inet_frag_find);

void inet_frag_maybe_warn_overflow(struct inet_frag_queue *q, const char *prefix)
{
	static const char msg[] = "inet_frag_find: Fragment hash bucket list length grew over limit "
				  "128. Dropping fragment.\n";

	if (PTR_ERR(q) == -ENOBUFS && net_ratelimit())
		pr_debug("%s%s", prefix, msg);
}
EXPORT_SYMBOL(inet_frag_maybe_warn_overflow);

KOVRA_END_DECLS
