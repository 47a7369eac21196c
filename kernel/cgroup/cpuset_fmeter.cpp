/* The per-cpuset memory-pressure meter: direct-reclaim events per second,
 * filtered so that a steady rate of r events a second settles near
 * r * 1000 and a quiet cpuset halves its reading in about ten seconds.
 * Integer only; events within one second only add to the count. */
#include "cpuset-internal.h"
#include <kovra/spinlock.h>
#include <kovra/ktime.h>

KOVRA_BEGIN_DECLS

void fmeter_init(struct fmeter *fmp)
{
	fmp->cnt = 0;
	fmp->val = 0;
	fmp->time = 0;
	spin_lock_init(&fmp->lock);
}

/* Folds the events of past seconds into the rate.  Caller holds the lock. */
static void fmeter_update(struct fmeter *fmp)
{
	time64_t now = ktime_get_seconds();
	u32 ticks = (u32)(now - fmp->time);

	if (ticks == 0)
		return;
	ticks = ticks < FM_MAXTICKS ? ticks : FM_MAXTICKS;
	while (ticks-- > 0)
		fmp->val = (FM_COEF * fmp->val) / FM_SCALE;
	fmp->time = now;
	fmp->val += ((FM_SCALE - FM_COEF) * fmp->cnt) / FM_SCALE;
	fmp->cnt = 0;
}

void fmeter_markevent(struct fmeter *fmp)
{
	spin_lock(&fmp->lock);
	fmeter_update(fmp);
	fmp->cnt = fmp->cnt + FM_SCALE < FM_MAXCNT ? fmp->cnt + FM_SCALE : FM_MAXCNT;
	spin_unlock(&fmp->lock);
}

int fmeter_getrate(struct fmeter *fmp)
{
	int val;

	spin_lock(&fmp->lock);
	fmeter_update(fmp);
	val = fmp->val;
	spin_unlock(&fmp->lock);
	return val;
}

KOVRA_END_DECLS
