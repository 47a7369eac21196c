/* Hierarchical, lock-free page counters: a charge counts at the counter
 * and at every ancestor, and is refused when any of them would pass its
 * limit. */
#ifndef KOVRA_PAGE_COUNTER_H
#define KOVRA_PAGE_COUNTER_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct page_counter {
	atomic_long_t count;
	unsigned long limit;
	struct page_counter *parent;
	unsigned long watermark;	/* highest count since the last reset */
	unsigned long failcnt;		/* charges refused at this counter */
};

/* The largest signed 64-bit byte count, in 4096-byte pages. */
#define PAGE_COUNTER_UNLIMITED 0x7ffffffffffffUL
static_assert(PAGE_COUNTER_UNLIMITED == 0x7fffffffffffffffUL / 4096);

static inline void page_counter_init(struct page_counter *counter, struct page_counter *parent)
{
	counter->count.set(0);
	counter->limit = PAGE_COUNTER_UNLIMITED;
	counter->parent = parent;
}

static inline unsigned long page_counter_read(struct page_counter *counter)
{
	return (unsigned long)counter->count.read();
}

static inline void page_counter_reset_watermark(struct page_counter *counter)
{
	counter->watermark = page_counter_read(counter);
}

KOVRA_BEGIN_DECLS
void page_counter_cancel(struct page_counter *counter, unsigned long nr_pages);
void page_counter_charge(struct page_counter *counter, unsigned long nr_pages);
[[nodiscard]] bool page_counter_try_charge(struct page_counter *counter, unsigned long nr_pages,
					   struct page_counter **fail);
void page_counter_uncharge(struct page_counter *counter, unsigned long nr_pages);
[[nodiscard]] int page_counter_limit(struct page_counter *counter, unsigned long limit);
/* Parses a limit written to a file: the keyword means unlimited, else a
 * byte count with an optional K/M/G/T/P/E suffix, rounded down to pages. */
[[nodiscard]] int page_counter_memparse(const char *buf, const char *max, unsigned long *nr_pages);
KOVRA_END_DECLS

#endif
