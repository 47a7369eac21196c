/* The reservation map: sorted, non-overlapping huge-page index ranges.
 * An add is prepared by region_chg, which counts the new pages and makes
 * sure a descriptor waits in the cache, so that region_add, run after the
 * caller has charged the pool, cannot fail. */
#include <kovra/hugetlb_resv.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <limits.h>

KOVRA_BEGIN_DECLS

static struct file_region *first_region_ending_at_or_after(struct resv_map *resv, long f)
{
	struct file_region *rg;

	list_for_each_entry(rg, &resv->regions, link)
		if (f <= rg->to)
			return rg;
	return nullptr;
}

long region_add(struct resv_map *resv, long f, long t)
{
	struct file_region *rg, *nrg, *trg;
	long add = 0;

	spin_lock(&resv->lock);
	rg = first_region_ending_at_or_after(resv, f);
	if (!rg || t < rg->from) {
		/* region_chg left a descriptor in the cache for this. */
		nrg = list_first_entry(&resv->region_cache, struct file_region, link);
		list_del(&nrg->link);
		resv->region_cache_count--;
		nrg->from = f;
		nrg->to = t;
		list_add_tail(&nrg->link, rg ? &rg->link : &resv->regions);
		add = t - f;
		goto out;
	}

	if (f > rg->from)
		f = rg->from;
	nrg = rg;
	list_for_each_entry_safe_from(rg, trg, &resv->regions, link) {
		if (rg->from > t)
			break;
		if (rg->to > t)
			t = rg->to;
		if (rg != nrg) {
			add -= rg->to - rg->from;
			list_del(&rg->link);
			kfree(rg);
		}
	}
	add += (nrg->from - f) + (t - nrg->to);
	nrg->from = f;
	nrg->to = t;
out:
	resv->adds_in_progress--;
	spin_unlock(&resv->lock);
	return add;
}

long region_chg(struct resv_map *resv, long f, long t)
{
	struct file_region *rg, *nrg = nullptr;
	long chg = 0;

retry:
	spin_lock(&resv->lock);
retry_locked:
	resv->adds_in_progress++;

	/* Every prepared add must be able to complete from the cache. */
	if (resv->adds_in_progress > resv->region_cache_count) {
		struct file_region *trg;

		resv->adds_in_progress--;
		spin_unlock(&resv->lock);
		trg = (struct file_region *)kmalloc(sizeof(*trg), GFP_KERNEL);
		if (!trg) {
			kfree(nrg);
			return -ENOMEM;
		}
		spin_lock(&resv->lock);
		list_add(&trg->link, &resv->region_cache);
		resv->region_cache_count++;
		goto retry_locked;
	}

	rg = first_region_ending_at_or_after(resv, f);
	if (!rg || t < rg->from) {
		if (!nrg) {
			resv->adds_in_progress--;
			spin_unlock(&resv->lock);
			nrg = (struct file_region *)kmalloc(sizeof(*nrg), GFP_KERNEL);
			if (!nrg)
				return -ENOMEM;
			nrg->from = f;
			nrg->to = f;
			INIT_LIST_HEAD(&nrg->link);
			goto retry;
		}
		/* The placeholder keeps the position: region_add finds it by
		 * its end and widens it. */
		list_add_tail(&nrg->link, rg ? &rg->link : &resv->regions);
		chg = t - f;
		spin_unlock(&resv->lock);
		return chg;
	}

	if (f > rg->from)
		f = rg->from;
	chg = t - f;
	list_for_each_entry_from(rg, &resv->regions, link) {
		if (rg->from > t)
			break;
		if (rg->to > t) {
			chg += rg->to - t;
			t = rg->to;
		}
		chg -= rg->to - rg->from;
	}
	spin_unlock(&resv->lock);
	kfree(nrg);
	return chg;
}

void region_abort(struct resv_map *resv, long f, long t)
{
	spin_lock(&resv->lock);
	resv->adds_in_progress--;
	spin_unlock(&resv->lock);
}

long region_del(struct resv_map *resv, long f, long t)
{
	struct file_region *rg, *trg;
	struct file_region *nrg = nullptr;
	long del = 0;

retry:
	spin_lock(&resv->lock);
	list_for_each_entry_safe(rg, trg, &resv->regions, link) {
		/* A placeholder at f belongs to the range. */
		if (rg->to <= f && (rg->to != rg->from || rg->to != f))
			continue;
		if (rg->from >= t)
			break;

		if (f > rg->from && t < rg->to) {
			/* Strictly inside: split, keeping the cache for the
			 * adds already prepared. */
			if (!nrg && resv->region_cache_count > resv->adds_in_progress) {
				nrg = list_first_entry(&resv->region_cache, struct file_region,
						       link);
				list_del(&nrg->link);
				resv->region_cache_count--;
			}
			if (!nrg) {
				spin_unlock(&resv->lock);
				nrg = (struct file_region *)kmalloc(sizeof(*nrg), GFP_KERNEL);
				if (!nrg)
					return -ENOMEM;
				goto retry;
			}
			del += t - f;
			nrg->from = t;
			nrg->to = rg->to;
			INIT_LIST_HEAD(&nrg->link);
			rg->to = f;
			list_add(&nrg->link, &rg->link);
			nrg = nullptr;
			break;
		}

		if (f <= rg->from && t >= rg->to) {
			del += rg->to - rg->from;
			list_del(&rg->link);
			kfree(rg);
			continue;
		}

		if (f <= rg->from) {
			del += t - rg->from;
			rg->from = t;
		} else {
			del += rg->to - f;
			rg->to = f;
		}
	}
	spin_unlock(&resv->lock);
	kfree(nrg);
	return del;
}

long region_count(struct resv_map *resv, long f, long t)
{
	struct file_region *rg;
	long chg = 0;

	spin_lock(&resv->lock);
	list_for_each_entry(rg, &resv->regions, link) {
		long seg_from, seg_to;

		if (rg->to <= f)
			continue;
		if (rg->from >= t)
			break;
		seg_from = rg->from > f ? rg->from : f;
		seg_to = rg->to < t ? rg->to : t;
		chg += seg_to - seg_from;
	}
	spin_unlock(&resv->lock);
	return chg;
}

struct resv_map *resv_map_alloc(void)
{
	struct resv_map *resv_map = (struct resv_map *)kmalloc(sizeof(*resv_map), GFP_KERNEL);
	struct file_region *rg = (struct file_region *)kmalloc(sizeof(*rg), GFP_KERNEL);

	if (!resv_map || !rg) {
		kfree(resv_map);
		kfree(rg);
		return nullptr;
	}
	kref_init(&resv_map->refs);
	spin_lock_init(&resv_map->lock);
	INIT_LIST_HEAD(&resv_map->regions);
	resv_map->adds_in_progress = 0;
	INIT_LIST_HEAD(&resv_map->region_cache);
	list_add(&rg->link, &resv_map->region_cache);
	resv_map->region_cache_count = 1;
	return resv_map;
}

void resv_map_release(struct kref *ref)
{
	struct resv_map *resv_map = container_of(ref, struct resv_map, refs);
	struct file_region *rg, *trg;

	/* Nothing is split from 0 on, so this cannot fail. */
	region_del(resv_map, 0, LONG_MAX);
	list_for_each_entry_safe(rg, trg, &resv_map->region_cache, link) {
		list_del(&rg->link);
		kfree(rg);
	}
	kfree(resv_map);
}

KOVRA_END_DECLS
