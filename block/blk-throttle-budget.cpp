/* Throttling budgets: a group may dispatch in each 25-jiffy slice what
 * its bytes-per-second and I/Os-per-second limits allow since the slice
 * began; whole slices that passed stop counting against it. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/jiffies.h>
#include "blk-throttle.h"

KOVRA_BEGIN_DECLS

static inline unsigned long throtl_roundup(unsigned long x, unsigned long y)
{
	return (x + y - 1) / y * y;
}

void throtl_start_new_slice(struct throtl_grp *tg, int rw, unsigned long now)
{
	tg->bytes_disp[rw] = 0;
	tg->io_disp[rw] = 0;
	tg->slice_start[rw] = now;
	tg->slice_end[rw] = now + THROTL_SLICE;
}

/* Bandwidth left unused since start may be spent: keep the older start. */
void throtl_start_new_slice_with_credit(struct throtl_grp *tg, int rw, unsigned long start,
					unsigned long now)
{
	tg->bytes_disp[rw] = 0;
	tg->io_disp[rw] = 0;
	if (time_after_eq(start, tg->slice_start[rw]))
		tg->slice_start[rw] = start;
	tg->slice_end[rw] = now + THROTL_SLICE;
}

void throtl_extend_slice(struct throtl_grp *tg, int rw, unsigned long end)
{
	tg->slice_end[rw] = throtl_roundup(end, THROTL_SLICE);
}

bool throtl_slice_used(const struct throtl_grp *tg, int rw, unsigned long now)
{
	return !(time_after_eq(now, tg->slice_start[rw]) && time_before_eq(now, tg->slice_end[rw]));
}

void throtl_trim_slice_at(struct throtl_grp *tg, int rw, unsigned long now)
{
	unsigned long nr_slices, time_elapsed;
	u64 bytes_trim, tmp;
	unsigned long io_trim;

	BUG_ON(time_before(tg->slice_end[rw], tg->slice_start[rw]));

	if (throtl_slice_used(tg, rw, now))
		return;

	throtl_extend_slice(tg, rw, now + THROTL_SLICE);

	time_elapsed = now - tg->slice_start[rw];
	nr_slices = time_elapsed / THROTL_SLICE;
	if (!nr_slices)
		return;

	tmp = tg->bps[rw] * THROTL_SLICE * nr_slices;
	bytes_trim = tmp / HZ;
	io_trim = (unsigned long)(((u64)tg->iops[rw] * THROTL_SLICE * nr_slices) / HZ);
	if (!bytes_trim && !io_trim)
		return;

	tg->bytes_disp[rw] = tg->bytes_disp[rw] >= bytes_trim ? tg->bytes_disp[rw] - bytes_trim : 0;
	tg->io_disp[rw] = tg->io_disp[rw] >= io_trim ? tg->io_disp[rw] - (unsigned int)io_trim : 0;
	tg->slice_start[rw] += nr_slices * THROTL_SLICE;
}

static bool tg_within_iops_limit(struct throtl_grp *tg, int rw, unsigned long now,
				 unsigned long jiffy_elapsed_rnd, unsigned long *wait)
{
	unsigned long jiffy_elapsed = now - tg->slice_start[rw];
	unsigned long jiffy_wait;
	u64 tmp;
	unsigned int io_allowed;

	tmp = (u64)tg->iops[rw] * jiffy_elapsed_rnd / HZ;
	io_allowed = tmp > UINT_MAX ? UINT_MAX : (unsigned int)tmp;

	if ((u64)tg->io_disp[rw] + 1 <= io_allowed) {
		*wait = 0;
		return true;
	}

	jiffy_wait = (unsigned long)(((u64)tg->io_disp[rw] + 1) * HZ / tg->iops[rw] + 1);
	if (jiffy_wait > jiffy_elapsed)
		jiffy_wait = jiffy_wait - jiffy_elapsed;
	else
		jiffy_wait = 1;
	*wait = jiffy_wait;
	return false;
}

static bool tg_within_bps_limit(struct throtl_grp *tg, int rw, unsigned int size,
				unsigned long now, unsigned long jiffy_elapsed_rnd,
				unsigned long *wait)
{
	unsigned long jiffy_elapsed = now - tg->slice_start[rw];
	u64 bytes_allowed, extra_bytes, tmp;
	unsigned long jiffy_wait;

	/* Only the other limit is set: the product below would wrap. */
	if (tg->bps[rw] == U64_MAX) {
		*wait = 0;
		return true;
	}

	tmp = tg->bps[rw] * jiffy_elapsed_rnd / HZ;
	bytes_allowed = tmp;

	if (tg->bytes_disp[rw] + size <= bytes_allowed) {
		*wait = 0;
		return true;
	}

	extra_bytes = tg->bytes_disp[rw] + size - bytes_allowed;
	jiffy_wait = (unsigned long)(extra_bytes * HZ / tg->bps[rw]);
	if (!jiffy_wait)
		jiffy_wait = 1;
	/* The rest of the rounded window must pass as well. */
	jiffy_wait = jiffy_wait + (jiffy_elapsed_rnd - jiffy_elapsed);
	*wait = jiffy_wait;
	return false;
}

bool throtl_may_dispatch_at(struct throtl_grp *tg, int rw, unsigned int size, bool queued,
			    unsigned long now, unsigned long *wait)
{
	unsigned long bps_wait = 0, iops_wait = 0, max_wait;
	unsigned long jiffy_elapsed, jiffy_elapsed_rnd;

	if (tg->bps[rw] == U64_MAX && tg->iops[rw] == UINT_MAX) {
		*wait = 0;
		return true;
	}

	if (throtl_slice_used(tg, rw, now) && !queued)
		throtl_start_new_slice(tg, rw, now);
	else if (time_before(tg->slice_end[rw], now + THROTL_SLICE))
		throtl_extend_slice(tg, rw, now + THROTL_SLICE);

	jiffy_elapsed = now - tg->slice_start[rw];
	jiffy_elapsed_rnd = jiffy_elapsed ? throtl_roundup(jiffy_elapsed, THROTL_SLICE) : THROTL_SLICE;

	if (tg_within_bps_limit(tg, rw, size, now, jiffy_elapsed_rnd, &bps_wait) &&
	    tg_within_iops_limit(tg, rw, now, jiffy_elapsed_rnd, &iops_wait)) {
		*wait = 0;
		return true;
	}

	max_wait = bps_wait > iops_wait ? bps_wait : iops_wait;
	*wait = max_wait;
	if (time_before(tg->slice_end[rw], now + max_wait))
		throtl_extend_slice(tg, rw, now + max_wait);
	return false;
}

void throtl_charge(struct throtl_grp *tg, int rw, unsigned int size)
{
	tg->bytes_disp[rw] += size;
	tg->io_disp[rw]++;
}

KOVRA_END_DECLS
