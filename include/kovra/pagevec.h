/* Page vectors: small batches of pages (with their indices when looked up
 * as entries) that page-cache walks fill, work on, and release at once. */
#ifndef KOVRA_PAGEVEC_H
#define KOVRA_PAGEVEC_H

#include <kovra/types.h>

#define PAGEVEC_SIZE 14

struct page;
struct address_space;

struct pagevec {
	unsigned long nr;
	bool cold;
	struct page *pages[PAGEVEC_SIZE];
};

KOVRA_BEGIN_DECLS
/* Fills pvec with up to nr_entries entries from start (pages referenced,
 * exceptional entries as they are) and their indices: the count. */
unsigned int pagevec_lookup_entries(struct pagevec *pvec, struct address_space *mapping,
				    unsigned long start, unsigned int nr_entries,
				    unsigned long *indices);
/* Drops the exceptional entries of pvec, keeping the pages in order. */
void pagevec_remove_exceptionals(struct pagevec *pvec);
/* Up to nr_pages pages tagged tag from *index on; *index moves past the
 * last one. */
unsigned int pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping,
				unsigned long *index, int tag, unsigned int nr_pages);
/* Drops the reference of every page and empties pvec. */
void __pagevec_release(struct pagevec *pvec);

static inline void pagevec_init(struct pagevec *pvec, bool cold)
{
	pvec->nr = 0;
	pvec->cold = cold;
}

static inline unsigned int pagevec_count(const struct pagevec *pvec)
{
	return (unsigned int)pvec->nr;
}

static inline void pagevec_release(struct pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
KOVRA_END_DECLS

#endif
