/* Controls of the page-allocator host stand-ins: the NUMA distance table,
 * the counts of bad-page reports and of the calls the allocator made to
 * its neighbours. */
#ifndef BUDDY_ENV_H
#define BUDDY_ENV_H

#include <kovra/mmzone.h>

namespace kovra {
/* distance[a][b]; 10 on the diagonal. */
extern int buddy_host_distance[MAX_NUMNODES][MAX_NUMNODES];
extern int buddy_host_bad_pages;
/* The reason given with the last page dump. */
extern const char *buddy_host_last_reason;
extern int buddy_host_slowpath_calls;
} // namespace kovra

#endif
