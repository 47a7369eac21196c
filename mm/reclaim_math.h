/* The arithmetic of reclaim's proportions, free of kernel state so that
 * the host tests check the very formulas the kernel runs. */
#ifndef KOVRA_MM_RECLAIM_MATH_H
#define KOVRA_MM_RECLAIM_MATH_H

#include <kovra/types.h>
#include <kovra/math64.h>

KOVRA_BEGIN_DECLS

/* Objects a shrinker is asked to scan for a pass that scanned nr_scanned
 * of nr_eligible LRU pages: pressure proportional to the pages' share,
 * weighted down by how costly the objects are to recreate. */
static inline unsigned long long shrink_slab_delta(unsigned long nr_scanned, int seeks,
						   unsigned long freeable,
						   unsigned long nr_eligible)
{
	unsigned long long delta = (4ULL * nr_scanned) / (unsigned long long)seeks;

	delta *= freeable;
	return delta / (nr_eligible + 1);
}

/* How many times larger than the inactive list the active list may grow
 * for a pair of lists holding this many pages: the square root of ten
 * times their size in GiB. */
static inline unsigned long lru_inactive_ratio(unsigned long pages)
{
	unsigned long gb = pages >> (30 - 12);

	return gb ? int_sqrt(10 * gb) : 1;
}

/* A task's badness from its memory footprint: privileged tasks get 3% off,
 * the adjustment moves it by thousandths of the constrained memory, and
 * an eligible task never scores 0. */
static inline unsigned long oom_badness_points(long points, bool admin, long oom_score_adj,
					       unsigned long totalpages)
{
	if (admin)
		points -= (points * 3) / 100;
	points += oom_score_adj * (long)(totalpages / 1000);
	return points > 0 ? (unsigned long)points : 1;
}

KOVRA_END_DECLS

#endif
