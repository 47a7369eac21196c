/* IPsec security paths, as the packet buffers that carry them see them. */
#ifndef KOVRA_XFRM_H
#define KOVRA_XFRM_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct sec_path {
	atomic_t refcnt;
};

KOVRA_BEGIN_DECLS
/* Frees a path whose last reference went, releasing its states. */
void __secpath_destroy(struct sec_path *sp);

static inline struct sec_path *secpath_get(struct sec_path *sp)
{
	if (sp)
		sp->refcnt.inc();
	return sp;
}
static inline void secpath_put(struct sec_path *sp)
{
	if (sp && sp->refcnt.dec_and_test())
		__secpath_destroy(sp);
}
KOVRA_END_DECLS

#endif
