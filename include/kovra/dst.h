/* Cached routes, as the packet buffers that carry them see them. */
#ifndef KOVRA_DST_H
#define KOVRA_DST_H

#include <kovra/types.h>

struct dst_entry;

KOVRA_BEGIN_DECLS
/* Takes and drops a reference on a route (null ignored by release). */
void dst_hold(struct dst_entry *dst);
void dst_release(struct dst_entry *dst);
KOVRA_END_DECLS

#endif
