/* Releasing reserved memory to the page allocator: until vmstat lands.
 * Without a page allocator to take them, the pages stay reserved and
 * none is reported freed. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	return 0;
}

KOVRA_END_DECLS
