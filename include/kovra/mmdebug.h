/* Names of page, memory-area and allocation flags, for "%pG". */
#ifndef KOVRA_MMDEBUG_H
#define KOVRA_MMDEBUG_H

#include <kovra/types.h>

/* One named flag (or group of flags); a table ends with a null name. */
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

/* Page flags occupy the low bits of a page's flag word; the zone and node
 * numbers sit above them. */
#define NR_PAGEFLAGS 23

struct page;

KOVRA_BEGIN_DECLS
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags vmaflag_names[];
extern const struct trace_print_flags gfpflag_names[];
/* Prints a page's descriptor words and flag names, and the reason. */
void __dump_page(struct page *page, const char *reason);
void dump_page(struct page *page, const char *reason);
KOVRA_END_DECLS

#endif
