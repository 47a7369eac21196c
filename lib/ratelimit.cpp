/* Rate limiting of noisy messages.  The limiter never spins: when another
 * CPU holds the state, the message is simply suppressed (and not counted,
 * since nobody could count it). */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	unsigned long flags;
	int ret;

	if (!rs->interval)
		return 1;

	if (!raw_spin_trylock_irqsave(&rs->lock, flags))
		return 0;

	if (!rs->begin)
		rs->begin = jiffies;

	/* The interval has passed: report what was missed and start anew. */
	if ((long)(rs->begin + rs->interval - jiffies) < 0) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = jiffies;
		rs->printed = 0;
	}

	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	raw_spin_unlock_irqrestore(&rs->lock, flags);
	return ret;
}
EXPORT_SYMBOL(___ratelimit);

KOVRA_END_DECLS
