/* Small fixed-capacity arrays of address ranges [start, end), used by
 * start-up and firmware code.  A slot whose end is 0 is empty. */
#ifndef KOVRA_RANGE_H
#define KOVRA_RANGE_H

#include <kovra/types.h>

struct range {
	u64 start;
	u64 end;
};

KOVRA_BEGIN_DECLS
int add_range(struct range *range, int az, int nr_range, u64 start, u64 end);
int add_range_with_merge(struct range *range, int az, int nr_range, u64 start, u64 end);
void subtract_range(struct range *range, int az, u64 start, u64 end);
int clean_sort_range(struct range *range, int az);
void sort_range(struct range *range, int nr_range);
KOVRA_END_DECLS

#endif
