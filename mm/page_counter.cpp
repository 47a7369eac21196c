/* Lock-free hierarchical page counters and the parser of limit texts. */
#include <kovra/page_counter.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include <kovra/cmdline.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

void page_counter_cancel(struct page_counter *counter, unsigned long nr_pages)
{
	static bool warned;
	long new_ = counter->count.sub_return((long)nr_pages);

	/* More was uncharged than charged: keep the value so the imbalance
	 * stays visible, and say so once. */
	if (unlikely(new_ < 0) && !warned) {
		warned = true;
		warn_slowpath_null("mm/page_counter", 26);
	}
}

void page_counter_charge(struct page_counter *counter, unsigned long nr_pages)
{
	for (struct page_counter *c = counter; c; c = c->parent) {
		long new_ = c->count.add_return((long)nr_pages);

		/* A racy maximum: the watermark is a statistic only. */
		if ((unsigned long)new_ > c->watermark)
			c->watermark = (unsigned long)new_;
	}
}

bool page_counter_try_charge(struct page_counter *counter, unsigned long nr_pages,
			     struct page_counter **fail)
{
	struct page_counter *c;

	for (c = counter; c; c = c->parent) {
		long new_ = c->count.add_return((long)nr_pages);

		if ((unsigned long)new_ > c->limit) {
			c->count.sub((long)nr_pages);
			c->failcnt++;
			*fail = c;
			goto failed;
		}
		if ((unsigned long)new_ > c->watermark)
			c->watermark = (unsigned long)new_;
	}
	return true;

failed:
	for (c = counter; c != *fail; c = c->parent)
		page_counter_cancel(c, nr_pages);
	return false;
}

void page_counter_uncharge(struct page_counter *counter, unsigned long nr_pages)
{
	for (struct page_counter *c = counter; c; c = c->parent)
		page_counter_cancel(c, nr_pages);
}

int page_counter_limit(struct page_counter *counter, unsigned long limit)
{
	for (;;) {
		long count = counter->count.read();

		if ((unsigned long)count > limit)
			return -EBUSY;
		/* The exchange is a full barrier: a charger that read the old
		 * limit before it is caught by the second read below. */
		unsigned long old = __atomic_exchange_n(&counter->limit, limit, __ATOMIC_SEQ_CST);

		if (counter->count.read() <= count)
			return 0;
		__atomic_store_n(&counter->limit, old, __ATOMIC_SEQ_CST);
		cond_resched();
	}
}

int page_counter_memparse(const char *buf, const char *max, unsigned long *nr_pages)
{
	char *end;
	unsigned long long bytes;

	if (!strcmp(buf, max)) {
		*nr_pages = PAGE_COUNTER_UNLIMITED;
		return 0;
	}
	bytes = memparse(buf, &end);
	if (*end != '\0')
		return -EINVAL;
	bytes /= 4096;
	*nr_pages = bytes < PAGE_COUNTER_UNLIMITED ? (unsigned long)bytes : PAGE_COUNTER_UNLIMITED;
	return 0;
}

KOVRA_END_DECLS
