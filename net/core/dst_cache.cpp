/* The per-CPU cache of one destination entry.  Each CPU reads and writes
 * only its own slot, with preemption disabled by the caller; a reset by
 * the owner (reset_ts = now) makes every slot stale at once without
 * touching it. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/jiffies.h>
#include <kovra/dst.h>
#include <kovra/dst_cache.h>
#include <kovra/ip6_fib.h>

KOVRA_BEGIN_DECLS

static void dst_cache_per_cpu_dst_set(struct dst_cache_pcpu *dst_cache, struct dst_entry *dst,
				      u32 cookie)
{
	dst_release(dst_cache->dst);
	if (dst)
		dst_hold(dst);
	dst_cache->cookie = cookie;
	dst_cache->dst = dst;
}

static struct dst_entry *dst_cache_per_cpu_get(struct dst_cache *dst_cache,
					       struct dst_cache_pcpu *idst)
{
	struct dst_entry *dst = idst->dst;

	if (!dst)
		goto fail;
	dst_hold(dst);
	if (!time_after(idst->refresh_ts, dst_cache->reset_ts) ||
	    (dst->obsolete && !dst->ops->check(dst, idst->cookie))) {
		dst_cache_per_cpu_dst_set(idst, nullptr, 0);
		dst_release(dst);
		goto fail;
	}
	return dst;

fail:
	/* Only a miss moves refresh_ts, so that what the caller stores
	 * after it stays valid until the next reset. */
	idst->refresh_ts = jiffies;
	return nullptr;
}

struct dst_entry *dst_cache_get(struct dst_cache *dst_cache)
{
	if (!dst_cache->cache)
		return nullptr;
	return dst_cache_per_cpu_get(dst_cache, this_cpu_ptr(dst_cache->cache));
}
EXPORT_SYMBOL(dst_cache_get);

struct dst_entry *dst_cache_get_ip4(struct dst_cache *dst_cache, __be32 *saddr)
{
	struct dst_cache_pcpu *idst;
	struct dst_entry *dst;

	if (!dst_cache->cache)
		return nullptr;
	idst = this_cpu_ptr(dst_cache->cache);
	dst = dst_cache_per_cpu_get(dst_cache, idst);
	if (!dst)
		return nullptr;
	*saddr = idst->in_saddr.s_addr;
	return dst;
}
EXPORT_SYMBOL(dst_cache_get_ip4);

struct dst_entry *dst_cache_get_ip6(struct dst_cache *dst_cache, struct in6_addr *saddr)
{
	struct dst_cache_pcpu *idst;
	struct dst_entry *dst;

	if (!dst_cache->cache)
		return nullptr;
	idst = this_cpu_ptr(dst_cache->cache);
	dst = dst_cache_per_cpu_get(dst_cache, idst);
	if (!dst)
		return nullptr;
	*saddr = idst->in6_saddr;
	return dst;
}
EXPORT_SYMBOL(dst_cache_get_ip6);

void dst_cache_set_ip4(struct dst_cache *dst_cache, struct dst_entry *dst, __be32 saddr)
{
	struct dst_cache_pcpu *idst;

	if (!dst_cache->cache)
		return;
	idst = this_cpu_ptr(dst_cache->cache);
	dst_cache_per_cpu_dst_set(idst, dst, 0);
	idst->in_saddr.s_addr = saddr;
}
EXPORT_SYMBOL(dst_cache_set_ip4);

void dst_cache_set_ip6(struct dst_cache *dst_cache, struct dst_entry *dst,
		       const struct in6_addr *saddr)
{
	struct dst_cache_pcpu *idst;

	if (!dst_cache->cache)
		return;
	idst = this_cpu_ptr(dst_cache->cache);
	dst_cache_per_cpu_dst_set(idst, dst, dst ? rt6_get_cookie(dst) : 0);
	idst->in6_saddr = *saddr;
}
EXPORT_SYMBOL(dst_cache_set_ip6);

int dst_cache_init(struct dst_cache *dst_cache, gfp_t gfp)
{
	dst_cache->cache = (struct dst_cache_pcpu *)__alloc_percpu_gfp(sizeof(struct dst_cache_pcpu),
									8, gfp);
	if (!dst_cache->cache)
		return -ENOMEM;
	dst_cache_reset(dst_cache);
	return 0;
}
EXPORT_SYMBOL(dst_cache_init);

void dst_cache_destroy(struct dst_cache *dst_cache)
{
	int cpu;

	if (!dst_cache->cache)
		return;
	for_each_possible_cpu(cpu)
		dst_release(per_cpu_ptr(dst_cache->cache, cpu)->dst);
	free_percpu(dst_cache->cache);
}
EXPORT_SYMBOL(dst_cache_destroy);

KOVRA_END_DECLS
