/* Bad-block lists.  Writers hold the sequence lock with interrupts off,
 * so that completion paths may record failures; readers never block and
 * retry when a writer got in between. */
#include <kovra/kernel.h>
#include <kovra/badblocks.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static void bb_write_lock(struct badblocks *bb, unsigned long *flags) __acquires(&bb->lock)
	__no_thread_safety_analysis
{
	local_irq_save(*flags);
	write_seqlock(&bb->lock);
}

static void bb_write_unlock(struct badblocks *bb, unsigned long flags) __releases(&bb->lock)
	__no_thread_safety_analysis
{
	write_sequnlock(&bb->lock);
	local_irq_restore(flags);
}

/* Bisects the sorted table: lo ends on the last entry that starts before
 * bound (or on 0), hi on the one after it; an empty table gives lo == hi. */
static void bb_bisect(const u64 *p, int count, u64 bound, int *lo, int *hi)
{
	*lo = 0;
	*hi = count;
	while (*hi - *lo > 1) {
		int mid = (*lo + *hi) / 2;

		if (BB_OFFSET(p[mid]) < bound)
			*lo = mid;
		else
			*hi = mid;
	}
}

int badblocks_check(struct badblocks *bb, u64 s, int sectors, u64 *first_bad, int *bad_sectors)
{
	u64 *p = bb->page;
	u64 target = s + (u64)sectors;
	unsigned int seq;
	int rv, lo, hi;

	if (bb->shift > 0) {
		/* Any block the range touches counts. */
		s >>= bb->shift;
		target += (1ULL << bb->shift) - 1;
		target >>= bb->shift;
	}
retry:
	seq = read_seqbegin(&bb->lock);
	rv = 0;
	/* The last entry that starts before the end of the range. */
	bb_bisect(p, bb->count, target, &lo, &hi);
	if (hi > lo) {
		/* Walking back reports the earliest overlapping entry. */
		while (lo >= 0 && BB_OFFSET(p[lo]) + (u64)BB_LEN(p[lo]) > s) {
			if (BB_OFFSET(p[lo]) < target) {
				if (rv != -1 && BB_ACK(p[lo]))
					rv = 1;
				else
					rv = -1;
				*first_bad = BB_OFFSET(p[lo]);
				*bad_sectors = BB_LEN(p[lo]);
			}
			lo--;
		}
	}
	if (read_seqretry(&bb->lock, seq))
		goto retry;
	return rv;
}
EXPORT_SYMBOL_GPL(badblocks_check);

/* Under the write lock. */
static void badblocks_update_acked(struct badblocks *bb)
{
	bb->unacked_exist = 0;
	for (int i = 0; i < bb->count; i++) {
		if (!BB_ACK(bb->page[i])) {
			bb->unacked_exist = 1;
			return;
		}
	}
}

int badblocks_set(struct badblocks *bb, u64 s, int sectors, int acknowledged)
{
	unsigned long flags;
	u64 *p;
	u64 left;
	int lo, hi, rv = 0;

	if (bb->shift < 0)
		return 0;
	left = (u64)sectors;
	if (bb->shift) {
		/* Round the start down and the end up. */
		u64 next = s + left;

		s >>= bb->shift;
		next += (1ULL << bb->shift) - 1;
		next >>= bb->shift;
		left = next - s;
	}
	bb_write_lock(bb, &flags);
	p = bb->page;
	/* lo: the last entry starting at or before s; hi: the one after. */
	bb_bisect(p, bb->count, s + 1, &lo, &hi);
	if (hi > lo && BB_OFFSET(p[lo]) > s)
		hi = lo;

	if (hi > lo) {
		u64 a = BB_OFFSET(p[lo]);
		u64 e = a + (u64)BB_LEN(p[lo]);
		int ack = BB_ACK(p[lo]);

		if (e >= s) {
			/* The range continues or overlaps lo. */
			if (s == a && s + left >= e)
				ack = acknowledged;
			else
				ack = ack && acknowledged;
			if (e < s + left)
				e = s + left;
			if (e - a <= BB_MAX_LEN) {
				p[lo] = BB_MAKE(a, e - a, ack);
				s = e;
			} else {
				/* lo is made full; the rest carries on. */
				if (BB_LEN(p[lo]) != BB_MAX_LEN)
					p[lo] = BB_MAKE(a, BB_MAX_LEN, ack);
				s = a + BB_MAX_LEN;
			}
			left = e - s;
		}
	}
	if (left && hi < bb->count) {
		u64 a = BB_OFFSET(p[hi]);
		u64 e = a + (u64)BB_LEN(p[hi]);
		int ack = BB_ACK(p[hi]);

		if (a <= s + left) {
			/* hi starts inside or right after the range. */
			if (e <= s + left) {
				e = s + left;
				ack = acknowledged;
			} else {
				ack = ack && acknowledged;
			}
			a = s;
			if (e - a <= BB_MAX_LEN) {
				p[hi] = BB_MAKE(a, e - a, ack);
				s = e;
			} else {
				p[hi] = BB_MAKE(a, BB_MAX_LEN, ack);
				s = a + BB_MAX_LEN;
			}
			left = e - s;
			lo = hi;
			hi++;
		}
	}
	if (left == 0 && hi < bb->count) {
		/* s is the end of lo: lo and hi may now touch. */
		u64 a = BB_OFFSET(p[hi]);

		if (s >= a) {
			int newlen = BB_LEN(p[lo]) + BB_LEN(p[hi]) - (int)(s - a);

			if (newlen < BB_MAX_LEN) {
				int ack = BB_ACK(p[lo]) && BB_ACK(p[hi]);

				p[lo] = BB_MAKE(BB_OFFSET(p[lo]), newlen, ack);
				memmove(p + hi, p + hi + 1, (size_t)(bb->count - hi - 1) * 8);
				bb->count--;
			}
		}
	}
	while (left) {
		/* What did not merge goes in as new entries before hi, in
		 * ascending order. */
		int this_sectors = left > BB_MAX_LEN ? BB_MAX_LEN : (int)left;

		if (bb->count >= MAX_BADBLOCKS) {
			rv = 1;
			break;
		}
		memmove(p + hi + 1, p + hi, (size_t)(bb->count - hi) * 8);
		bb->count++;
		p[hi] = BB_MAKE(s, this_sectors, acknowledged);
		left -= (u64)this_sectors;
		s += (u64)this_sectors;
		hi++;
	}
	bb->changed = 1;
	if (!acknowledged)
		bb->unacked_exist = 1;
	else
		badblocks_update_acked(bb);
	bb_write_unlock(bb, flags);
	return rv;
}
EXPORT_SYMBOL_GPL(badblocks_set);

int badblocks_clear(struct badblocks *bb, u64 s, int sectors)
{
	unsigned long flags;
	u64 *p;
	u64 target = s + (u64)sectors;
	int lo, hi, rv = 0;

	if (bb->shift > 0) {
		/* Clearing never widens: start up, end down. */
		s += (1ULL << bb->shift) - 1;
		s >>= bb->shift;
		target >>= bb->shift;
	}
	bb_write_lock(bb, &flags);
	p = bb->page;
	/* The last entry that starts before the end of the range. */
	bb_bisect(p, bb->count, target, &lo, &hi);
	if (hi > lo) {
		/* Only lo can reach past the end of the range. */
		if (BB_OFFSET(p[lo]) + (u64)BB_LEN(p[lo]) > target && BB_OFFSET(p[lo]) < target) {
			int ack = BB_ACK(p[lo]);
			u64 a = BB_OFFSET(p[lo]);
			u64 end = a + (u64)BB_LEN(p[lo]);

			if (a < s) {
				/* Both ends survive: the head becomes an
				 * entry of its own. */
				if (bb->count >= MAX_BADBLOCKS) {
					rv = -ENOSPC;
					goto out;
				}
				memmove(p + lo + 1, p + lo, (size_t)(bb->count - lo) * 8);
				bb->count++;
				p[lo] = BB_MAKE(a, s - a, ack);
				lo++;
			}
			p[lo] = BB_MAKE(target, end - target, ack);
			hi = lo;
			lo--;
		}
		while (lo >= 0 && BB_OFFSET(p[lo]) + (u64)BB_LEN(p[lo]) > s &&
		       BB_OFFSET(p[lo]) < target) {
			if (BB_OFFSET(p[lo]) < s) {
				/* Keep the head; nothing before it reaches
				 * the range. */
				int ack = BB_ACK(p[lo]);
				u64 start = BB_OFFSET(p[lo]);

				p[lo] = BB_MAKE(start, s - start, ack);
				break;
			}
			lo--;
		}
		/* Whatever lies between lo and hi was inside the range. */
		if (hi - lo > 1) {
			memmove(p + lo + 1, p + hi, (size_t)(bb->count - hi) * 8);
			bb->count -= hi - lo - 1;
		}
	}
	badblocks_update_acked(bb);
	bb->changed = 1;
out:
	bb_write_unlock(bb, flags);
	return rv;
}
EXPORT_SYMBOL_GPL(badblocks_clear);

void ack_all_badblocks(struct badblocks *bb)
{
	unsigned long flags;

	/* The owner saves the table first: only saved entries count as
	 * acknowledged. */
	if (!bb->page || __atomic_load_n(&bb->changed, __ATOMIC_RELAXED))
		return;
	bb_write_lock(bb, &flags);
	if (!bb->changed && bb->unacked_exist) {
		u64 *p = bb->page;

		for (int i = 0; i < bb->count; i++) {
			if (!BB_ACK(p[i]))
				p[i] = BB_MAKE(BB_OFFSET(p[i]), BB_LEN(p[i]), 1);
		}
		bb->unacked_exist = 0;
	}
	bb_write_unlock(bb, flags);
}
EXPORT_SYMBOL_GPL(ack_all_badblocks);

ssize_t badblocks_show(struct badblocks *bb, char *page, int unack)
{
	u64 *p = bb->page;
	unsigned int seq;
	size_t len;

	if (bb->shift < 0)
		return 0;
retry:
	seq = read_seqbegin(&bb->lock);
	len = 0;
	for (int i = 0; i < bb->count && len < BB_PAGE_BYTES - 1; i++) {
		u64 e = p[i];

		if (unack && BB_ACK(e))
			continue;
		len += (size_t)scnprintf(page + len, BB_PAGE_BYTES - len, "%llu %u\n",
					 (unsigned long long)(BB_OFFSET(e) << bb->shift),
					 (unsigned int)BB_LEN(e) << bb->shift);
	}
	if (unack && len == 0)
		bb->unacked_exist = 0;
	if (read_seqretry(&bb->lock, seq))
		goto retry;
	return (ssize_t)len;
}
EXPORT_SYMBOL_GPL(badblocks_show);

ssize_t badblocks_store(struct badblocks *bb, const char *page, size_t len, int unack)
{
	unsigned long long sector;
	int length;
	char newline;

	switch (sscanf(page, "%llu %d%c", &sector, &length, &newline)) {
	case 3:
		if (newline != '\n')
			return -EINVAL;
		[[fallthrough]];
	case 2:
		if (length <= 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (badblocks_set(bb, sector, length, !unack))
		return -ENOSPC;
	return (ssize_t)len;
}
EXPORT_SYMBOL_GPL(badblocks_store);

static int __badblocks_init(struct device *dev, struct badblocks *bb, int enable)
{
	bb->dev = dev;
	bb->count = 0;
	bb->shift = enable ? 0 : -1;
	if (dev)
		bb->page = (u64 *)devm_kzalloc(dev, BB_PAGE_BYTES, GFP_KERNEL);
	else
		bb->page = (u64 *)kzalloc(BB_PAGE_BYTES, GFP_KERNEL);
	if (!bb->page) {
		bb->shift = -1;
		return -ENOMEM;
	}
	bb->lock.seqcount.sequence = 0;
	spin_lock_init(&bb->lock.lock);
	return 0;
}

int badblocks_init(struct badblocks *bb, int enable)
{
	return __badblocks_init(nullptr, bb, enable);
}
EXPORT_SYMBOL_GPL(badblocks_init);

int devm_init_badblocks(struct device *dev, struct badblocks *bb)
{
	if (!bb)
		return -EINVAL;
	return __badblocks_init(dev, bb, 1);
}
EXPORT_SYMBOL_GPL(devm_init_badblocks);

void badblocks_exit(struct badblocks *bb)
{
	if (!bb)
		return;
	if (bb->dev)
		devm_kfree(bb->dev, bb->page);
	else
		kfree(bb->page);
	bb->page = nullptr;
}
EXPORT_SYMBOL_GPL(badblocks_exit);

KOVRA_END_DECLS
